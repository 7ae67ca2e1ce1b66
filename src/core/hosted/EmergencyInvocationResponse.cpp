/*
 * Converts the emergency invocation list and the single-invocation reply between JSON and structs,
 * handing each invocation to EmergencyInvocation's own fromJson and toJson. The decoders read the
 * keys "invocations" and "invocation", and each toJson writes exactly that key back.
 */
#include "core/hosted/EmergencyInvocationResponse.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

#include <QJsonArray>

namespace varrow {

EmergencyInvocationList EmergencyInvocationList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyInvocations"));
    // Order is kept; an element that is not an object fails with the label "invocations[]", and
    // one failing element fails the whole list.
    return EmergencyInvocationList{reader.list<EmergencyInvocation>(
        QStringLiteral("invocations"), [](const QJsonValue& element) {
            return EmergencyInvocation::fromJson(
                json::toObject(element, QStringLiteral("invocations[]")));
        })};
}

QJsonObject EmergencyInvocationList::toJson() const
{
    // An empty list still writes the key, holding an empty array.
    QJsonArray array;
    for (const EmergencyInvocation& invocation : invocations) {
        array.append(invocation.toJson());
    }
    return QJsonObject{{QStringLiteral("invocations"), array}};
}

bool operator==(const EmergencyInvocationList& a, const EmergencyInvocationList& b)
{
    return record::equal(a.invocations, b.invocations);
}

EmergencyInvocationResponse EmergencyInvocationResponse::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyInvocationResponse"));
    // The invocation is the reply's only member; any other key in the object is not read.
    return EmergencyInvocationResponse{
        EmergencyInvocation::fromJson(reader.object(QStringLiteral("invocation")))};
}

QJsonObject EmergencyInvocationResponse::toJson() const
{
    return QJsonObject{{QStringLiteral("invocation"), invocation.toJson()}};
}

bool operator==(const EmergencyInvocationResponse& a, const EmergencyInvocationResponse& b)
{
    return a.invocation == b.invocation;
}

} // namespace varrow
