/*
 * Reads and writes the device session record as JSON under "deviceSession", "expiresAt" and
 * "deviceId", and compares two records; toJson writes the same three keys that fromJson requires.
 */
#include "core/hosted/DeviceSession.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

DeviceSession DeviceSession::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("deviceSession"));
    DeviceSession session;
    session.value = reader.string(QStringLiteral("deviceSession"));
    // Forbidding fractions here pairs with formatWholeSeconds in toJson, so what is written can be
    // read back.
    session.expiresAt = reader.date(QStringLiteral("expiresAt"), iso8601::Fraction::forbidden);
    session.deviceID = reader.string(QStringLiteral("deviceId"));
    return session;
}

QJsonObject DeviceSession::toJson() const
{
    return QJsonObject{
        {QStringLiteral("deviceSession"), value},
        {QStringLiteral("expiresAt"), iso8601::formatWholeSeconds(expiresAt)},
        {QStringLiteral("deviceId"), deviceID},
    };
}

bool operator==(const DeviceSession& a, const DeviceSession& b)
{
    return record::equal(a.value, b.value) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.deviceID, b.deviceID);
}

} // namespace varrow
