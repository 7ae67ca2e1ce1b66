/*
 * Converts a queue item to and from its JSON document and compares two items field by field.
 * Decoding reads all eight keys through one object reader and refuses fractional seconds in both
 * dates. Encoding writes each date back in whole seconds, so the decoder accepts the document it
 * produces.
 */
#include "core/credentials/EmergencySignerQueueItem.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

EmergencySignerQueueItem EmergencySignerQueueItem::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencySignerQueueItem"));
    EmergencySignerQueueItem item;
    item.type = reader.string(QStringLiteral("type"));
    item.invocationID = reader.string(QStringLiteral("invocationId"));
    item.authorityID = reader.string(QStringLiteral("authorityId"));
    item.deviceID = reader.string(QStringLiteral("deviceId"));
    item.claimToken = reader.string(QStringLiteral("claimToken"));
    item.outcome = reader.string(QStringLiteral("outcome"));
    // The payload's own dates are also read with fractions forbidden, so the whole document keeps
    // to whole seconds.
    item.receiptPayload = EmergencyInvocationResultPayload::fromJson(
        reader.object(QStringLiteral("receiptPayload")), iso8601::Fraction::forbidden);
    item.createdAt = reader.date(QStringLiteral("createdAt"), iso8601::Fraction::forbidden);
    return item;
}

QJsonObject EmergencySignerQueueItem::toJson() const
{
    // completedAt is inserted over whatever the payload's toJson wrote, so the document carries it
    // in whole seconds even when the payload holds a fraction.
    QJsonObject payload = receiptPayload.toJson();
    payload.insert(QStringLiteral("completedAt"),
                   iso8601::formatWholeSeconds(receiptPayload.completedAt));
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("invocationId"), invocationID},
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("claimToken"), claimToken},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("receiptPayload"), payload},
        {QStringLiteral("createdAt"), iso8601::formatWholeSeconds(createdAt)},
    };
}

bool operator==(const EmergencySignerQueueItem& a, const EmergencySignerQueueItem& b)
{
    // Plain fields go through record::equal, and the payload uses its own operator==.
    return record::equal(a.type, b.type) && record::equal(a.invocationID, b.invocationID) &&
           record::equal(a.authorityID, b.authorityID) && record::equal(a.deviceID, b.deviceID) &&
           record::equal(a.claimToken, b.claimToken) && record::equal(a.outcome, b.outcome) &&
           a.receiptPayload == b.receiptPayload && record::equal(a.createdAt, b.createdAt);
}

} // namespace varrow
