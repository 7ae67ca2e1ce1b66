/*
 * Converts emergency invocations and their signed result payloads between QJsonObject and typed
 * records, and compares them field by field. Each fromJson builds a json::ObjectReader named after
 * the record and reads every field through it. Dates in the record use the one iso8601::Fraction
 * setting the caller passes, and the free-form JSON members go through requiredValue. Each toJson
 * writes dates through the same timestamp helper, so the payload JSON is the exact text that gets
 * signed. An invocation's receipt is decoded by the receipt envelope's own fromJson with the same
 * date setting.
 */
#include "core/domain/EmergencyInvocation.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/RecordEquality.h"

namespace varrow {

namespace {

// Every date this file writes goes through here, so payload and invocation JSON share one
// timestamp format; changing it changes the text that is signed.
QString timestamp(const QDateTime& instant)
{
    return json::canonicalTimestamp(instant);
}

// A member that must be present but may hold any JSON value, null included.
JSONValue requiredValue(const json::ObjectReader& reader, const QString& key)
{
    // Presence is checked with contains, not by the value, so {"parameters": null} passes and
    // gives a null JSONValue, while a missing key is reported through the reader's fail with the
    // key's name.
    if (!reader.contains(key)) {
        reader.fail(key, QStringLiteral("required key is missing"));
    }
    return JSONValue::fromJson(reader.object().value(key));
}

} // namespace

EmergencyInvocationResultPayload
EmergencyInvocationResultPayload::fromJson(const QJsonObject& object, iso8601::Fraction dates)
{
    // The context name "payload" labels decoding errors; every key is required, and dates applies
    // only to completedAt.
    const json::ObjectReader reader(object, QStringLiteral("payload"));
    EmergencyInvocationResultPayload payload;
    payload.type = reader.string(QStringLiteral("type"));
    payload.invocationID = reader.string(QStringLiteral("invocationId"));
    payload.authorityID = reader.string(QStringLiteral("authorityId"));
    payload.deviceID = reader.string(QStringLiteral("deviceId"));
    payload.capabilityID = reader.string(QStringLiteral("capabilityId"));
    payload.outcome = reader.string(QStringLiteral("outcome"));
    payload.completedAt = reader.date(QStringLiteral("completedAt"), dates);
    payload.opaqueResult = requiredValue(reader, QStringLiteral("opaqueResult"));
    return payload;
}

// Writes all eight keys with none omitted; opaqueResult goes out as whatever JSON it holds, null
// included, matching what fromJson demands on the way back.
QJsonObject EmergencyInvocationResultPayload::toJson() const
{
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("invocationId"), invocationID},
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("capabilityId"), capabilityID},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("completedAt"), timestamp(completedAt)},
        {QStringLiteral("opaqueResult"), opaqueResult.toJson()},
    };
}

// Every field takes part; the plain fields go through record::equal, while opaqueResult uses
// JSONValue's own operator==.
bool operator==(const EmergencyInvocationResultPayload& a,
                const EmergencyInvocationResultPayload& b)
{
    return record::equal(a.type, b.type) && record::equal(a.invocationID, b.invocationID) &&
           record::equal(a.authorityID, b.authorityID) && record::equal(a.deviceID, b.deviceID) &&
           record::equal(a.capabilityID, b.capabilityID) && record::equal(a.outcome, b.outcome) &&
           record::equal(a.completedAt, b.completedAt) && a.opaqueResult == b.opaqueResult;
}

// Comparison is exact and case-sensitive against four literals, so any other text, "Succeeded" or
// "claimed" for instance, counts as not terminal.
bool EmergencyInvocation::isTerminal() const
{
    return state == QLatin1StringView("succeeded") || state == QLatin1StringView("failed") ||
           state == QLatin1StringView("cancelled") || state == QLatin1StringView("expired");
}

EmergencyInvocation EmergencyInvocation::fromJson(const QJsonObject& object,
                                                  iso8601::Fraction dates)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyInvocation"));
    EmergencyInvocation invocation;
    invocation.invocationID = reader.string(QStringLiteral("invocationId"));
    invocation.authorityID = reader.string(QStringLiteral("authorityId"));
    invocation.deviceID = reader.string(QStringLiteral("deviceId"));
    invocation.capabilityID = reader.string(QStringLiteral("capabilityId"));
    invocation.parameters = requiredValue(reader, QStringLiteral("parameters"));
    invocation.state = reader.string(QStringLiteral("state"));
    invocation.expiresAt = reader.date(QStringLiteral("expiresAt"), dates);
    invocation.createdAt = reader.date(QStringLiteral("createdAt"), dates);
    invocation.claimedAt = reader.optionalDate(QStringLiteral("claimedAt"), dates);
    invocation.claimExpiresAt = reader.optionalDate(QStringLiteral("claimExpiresAt"), dates);
    invocation.completedAt = reader.optionalDate(QStringLiteral("completedAt"), dates);
    invocation.receiptDigest = reader.optionalString(QStringLiteral("receiptDigest"));
    // The receipt is decoded only when an object sits under "receipt", and it gets the same dates
    // setting, so its completedAt follows the same fraction rule as the invocation's own dates.
    if (const auto receipt = reader.optionalObject(QStringLiteral("receipt"))) {
        invocation.receipt = EmergencyInvocationReceipt::fromJson(*receipt, dates);
    }
    return invocation;
}

QJsonObject EmergencyInvocation::toJson() const
{
    QJsonObject object{
        {QStringLiteral("invocationId"), invocationID},
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("capabilityId"), capabilityID},
        {QStringLiteral("parameters"), parameters.toJson()},
        {QStringLiteral("state"), state},
        {QStringLiteral("expiresAt"), timestamp(expiresAt)},
        {QStringLiteral("createdAt"), timestamp(createdAt)},
    };
    // Absent optionals are left out of the object rather than written as null.
    if (claimedAt) {
        object.insert(QStringLiteral("claimedAt"), timestamp(*claimedAt));
    }
    if (claimExpiresAt) {
        object.insert(QStringLiteral("claimExpiresAt"), timestamp(*claimExpiresAt));
    }
    if (completedAt) {
        object.insert(QStringLiteral("completedAt"), timestamp(*completedAt));
    }
    if (receiptDigest) {
        object.insert(QStringLiteral("receiptDigest"), *receiptDigest);
    }
    if (receipt) {
        object.insert(QStringLiteral("receipt"), receipt->toJson());
    }
    return object;
}

// The receipt is included, so two invocations that differ only in their signed receipt compare
// unequal.
bool operator==(const EmergencyInvocation& a, const EmergencyInvocation& b)
{
    return record::equal(a.invocationID, b.invocationID) &&
           record::equal(a.authorityID, b.authorityID) && record::equal(a.deviceID, b.deviceID) &&
           record::equal(a.capabilityID, b.capabilityID) && a.parameters == b.parameters &&
           record::equal(a.state, b.state) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.createdAt, b.createdAt) && record::equal(a.claimedAt, b.claimedAt) &&
           record::equal(a.claimExpiresAt, b.claimExpiresAt) &&
           record::equal(a.completedAt, b.completedAt) &&
           record::equal(a.receiptDigest, b.receiptDigest) && record::equal(a.receipt, b.receipt);
}

} // namespace varrow
