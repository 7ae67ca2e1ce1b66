/*
 * Decodes the control-request poll reply and the reply to an answer from the service's JSON, and
 * compares them field by field. Each decoder builds a json::ObjectReader labelled with the reply's
 * name and hands nested objects to the domain types' own fromJson.
 */
#include "core/hosted/ControlRequestResponse.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

ControlRequestList ControlRequestList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("controlRequests"));
    // The array keeps the service's order; each element must be an object, and toObject is given
    // "requests[]" as its label.
    return ControlRequestList{reader.list<IncomingControlRequest>(
        QStringLiteral("requests"), [](const QJsonValue& element) {
            return IncomingControlRequest::fromJson(
                json::toObject(element, QStringLiteral("requests[]")));
        })};
}

bool operator==(const ControlRequestList& a, const ControlRequestList& b)
{
    return record::equal(a.requests, b.requests);
}

ControlRequestResponse ControlRequestResponse::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("controlRequestResponse"));
    ControlRequestResponse response;
    // The request is required; every member after it is optional and stays empty when its key is
    // absent.
    response.request = IncomingControlRequest::fromJson(reader.object(QStringLiteral("request")));
    if (const auto connection = reader.optionalObject(QStringLiteral("connection"))) {
        response.connection = ConnectionReceipt::fromJson(*connection);
    }
    if (const auto grant = reader.optionalObject(QStringLiteral("grant"))) {
        response.grant = CapabilityGrantReceipt::fromJson(*grant);
    }
    if (const auto approval = reader.optionalObject(QStringLiteral("delegatedApproval"))) {
        response.delegatedApproval = DelegatedApprovalReceipt::fromJson(*approval);
    }
    response.deviceSession = reader.optionalString(QStringLiteral("deviceSession"));
    response.expiresAt =
        reader.optionalDate(QStringLiteral("expiresAt"), iso8601::Fraction::forbidden);
    response.deviceID = reader.optionalString(QStringLiteral("deviceId"));
    response.identityID = reader.optionalString(QStringLiteral("identityId"));
    return response;
}

bool operator==(const ControlRequestResponse& a, const ControlRequestResponse& b)
{
    // The request uses its own ==; every optional member goes through record::equal.
    return a.request == b.request && record::equal(a.connection, b.connection) &&
           record::equal(a.grant, b.grant) &&
           record::equal(a.delegatedApproval, b.delegatedApproval) &&
           record::equal(a.deviceSession, b.deviceSession) &&
           record::equal(a.expiresAt, b.expiresAt) && record::equal(a.deviceID, b.deviceID) &&
           record::equal(a.identityID, b.identityID);
}

} // namespace varrow
