/*
 * Converts three emergency-authority replies between JSON and structs: the request list, the reply
 * to one answer, and the authority list. Each list decoder reads its array key and decodes every
 * element through the element type's fromJson, so one bad element throws for the whole reply. Each
 * toJson writes the same key back, element by element in order, so that fromJson can read the
 * result. Equality is member-wise.
 */
#include "core/hosted/EmergencyAuthorityResponse.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

#include <QJsonArray>

namespace varrow {

EmergencyAuthorityRequestList EmergencyAuthorityRequestList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorityRequests"));
    // Elements that are not objects fail in toObject with the label "requests[]".
    return EmergencyAuthorityRequestList{reader.list<EmergencyAuthorityRequest>(
        QStringLiteral("requests"), [](const QJsonValue& element) {
            return EmergencyAuthorityRequest::fromJson(
                json::toObject(element, QStringLiteral("requests[]")));
        })};
}

QJsonObject EmergencyAuthorityRequestList::toJson() const
{
    // An empty list writes an empty array under the key rather than leaving the key out.
    QJsonArray array;
    for (const EmergencyAuthorityRequest& request : requests) {
        array.append(request.toJson());
    }
    return QJsonObject{{QStringLiteral("requests"), array}};
}

bool operator==(const EmergencyAuthorityRequestList& a, const EmergencyAuthorityRequestList& b)
{
    return record::equal(a.requests, b.requests);
}

EmergencyAuthorityResponse EmergencyAuthorityResponse::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorityResponse"));
    EmergencyAuthorityResponse response;
    response.request =
        EmergencyAuthorityRequest::fromJson(reader.object(QStringLiteral("request")));
    // A missing "authority" key leaves the member empty, and toJson then leaves the key out again,
    // so the two directions match.
    if (const auto authority = reader.optionalObject(QStringLiteral("authority"))) {
        response.authority = EmergencyAuthority::fromJson(*authority);
    }
    return response;
}

QJsonObject EmergencyAuthorityResponse::toJson() const
{
    QJsonObject object{{QStringLiteral("request"), request.toJson()}};
    if (authority) {
        object.insert(QStringLiteral("authority"), authority->toJson());
    }
    return object;
}

bool operator==(const EmergencyAuthorityResponse& a, const EmergencyAuthorityResponse& b)
{
    // The request uses its own ==; the optional authority goes through record::equal, so absent
    // only equals absent.
    return a.request == b.request && record::equal(a.authority, b.authority);
}

EmergencyAuthorityList EmergencyAuthorityList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorities"));
    // Same shape as the request list, with the array under "authorities" and the element label
    // "authorities[]".
    return EmergencyAuthorityList{reader.list<EmergencyAuthority>(
        QStringLiteral("authorities"), [](const QJsonValue& element) {
            return EmergencyAuthority::fromJson(
                json::toObject(element, QStringLiteral("authorities[]")));
        })};
}

QJsonObject EmergencyAuthorityList::toJson() const
{
    QJsonArray array;
    for (const EmergencyAuthority& authority : authorities) {
        array.append(authority.toJson());
    }
    return QJsonObject{{QStringLiteral("authorities"), array}};
}

bool operator==(const EmergencyAuthorityList& a, const EmergencyAuthorityList& b)
{
    return record::equal(a.authorities, b.authorities);
}

} // namespace varrow
