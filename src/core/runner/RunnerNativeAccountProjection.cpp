/*
 * Encodes the account projection as a JSON object with its document type, its enum fields through
 * rawValue and both flags; "deviceId" is inserted only when a device identifier is set.
 */
#include "core/runner/RunnerNativeAccountProjection.h"

namespace varrow {

QJsonObject RunnerNativeAccountProjection::toJson() const
{
    QJsonObject object{
        {QStringLiteral("type"), documentType},
        {QStringLiteral("availability"), rawValue(availability)},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("profile"), rawValue(profile)},
        {QStringLiteral("signedIn"), signedIn},
        {QStringLiteral("paired"), paired},
    };
    if (deviceID) {
        object.insert(QStringLiteral("deviceId"), *deviceID);
    }
    return object;
}

} // namespace varrow
