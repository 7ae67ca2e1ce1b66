#include "core/hosted/EmergencyAuthorityResponse.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

EmergencyAuthorityResponse EmergencyAuthorityResponse::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorityResponse"));
    EmergencyAuthorityResponse response;
    response.request =
        EmergencyAuthorityRequest::fromJson(reader.object(QStringLiteral("request")));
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
    return a.request == b.request && record::equal(a.authority, b.authority);
}

} // namespace varrow
