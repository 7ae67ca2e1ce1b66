/*
 * Decodes the service's receipts and grant listings from JSON objects and compares them field by
 * field. Each fromJson builds a json::ObjectReader labelled with the record's name. It reads
 * required fields with string, date or enumeration calls and optional ones into std::optional.
 * Every timestamp is read with fractions forbidden. Equality uses record::equal for text, lists,
 * optionals and dates, and plain == for the enums and usesRemaining.
 */
#include "core/domain/HostedReceipts.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

namespace {

// Everything here is read from the control plane, which writes whole seconds.
constexpr auto wholeSeconds = iso8601::Fraction::forbidden;

} // namespace

// Reads three required fields and no optional ones.
ConnectionReceipt ConnectionReceipt::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("connectionReceipt"));
    ConnectionReceipt receipt;
    receipt.connectionID = reader.string(QStringLiteral("connectionId"));
    receipt.deviceID = reader.string(QStringLiteral("deviceId"));
    receipt.establishedAt = reader.date(QStringLiteral("establishedAt"), wholeSeconds);
    return receipt;
}

bool operator==(const ConnectionReceipt& a, const ConnectionReceipt& b)
{
    return record::equal(a.connectionID, b.connectionID) && record::equal(a.deviceID, b.deviceID) &&
           record::equal(a.establishedAt, b.establishedAt);
}

CapabilityGrantReceipt CapabilityGrantReceipt::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("grantReceipt"));
    CapabilityGrantReceipt receipt;
    receipt.grantID = reader.string(QStringLiteral("grantId"));
    receipt.connectionID = reader.string(QStringLiteral("connectionId"));
    receipt.deviceID = reader.string(QStringLiteral("deviceId"));
    receipt.scopes = reader.stringList(QStringLiteral("scopes"));
    receipt.bundleID = reader.optionalString(QStringLiteral("bundleId"));
    // Falls back through value_or, so a receipt without a duration still decodes.
    // CapabilityGrantRecord::fromJson reads the same field with no fallback.
    receipt.duration =
        reader.optionalEnumeration<CapabilityGrantDuration>(QStringLiteral("duration"))
            .value_or(CapabilityGrantDuration::oneHour);
    receipt.actionConsentCadence = reader
                                       .optionalEnumeration<CapabilityGrantActionConsentCadence>(
                                           QStringLiteral("actionConsentCadence"))
                                       .value_or(CapabilityGrantActionConsentCadence::perAction);
    // Stays nullopt when the field is absent, which is distinct from a count of zero.
    receipt.usesRemaining = reader.optionalInteger(QStringLiteral("usesRemaining"));
    receipt.issuedAt = reader.date(QStringLiteral("issuedAt"), wholeSeconds);
    // Optional here: a grant receipt may carry no expiry.
    receipt.expiresAt = reader.optionalDate(QStringLiteral("expiresAt"), wholeSeconds);
    return receipt;
}

bool operator==(const CapabilityGrantReceipt& a, const CapabilityGrantReceipt& b)
{
    // The enums and usesRemaining compare with plain ==. For the optional count, two absent values
    // are equal, and an absent value differs from 0.
    return record::equal(a.grantID, b.grantID) && record::equal(a.connectionID, b.connectionID) &&
           record::equal(a.deviceID, b.deviceID) && record::equal(a.scopes, b.scopes) &&
           record::equal(a.bundleID, b.bundleID) && a.duration == b.duration &&
           a.actionConsentCadence == b.actionConsentCadence && a.usesRemaining == b.usesRemaining &&
           record::equal(a.issuedAt, b.issuedAt) && record::equal(a.expiresAt, b.expiresAt);
}

// Reads thirteen fields, and only capabilityId is optional. Both issuedAt and expiresAt are
// required, unlike the grant receipt's optional expiry.
DelegatedApprovalReceipt DelegatedApprovalReceipt::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("delegatedApprovalReceipt"));
    DelegatedApprovalReceipt receipt;
    receipt.approvalID = reader.string(QStringLiteral("approvalId"));
    receipt.requestID = reader.string(QStringLiteral("requestId"));
    receipt.targetDeviceID = reader.string(QStringLiteral("targetDeviceId"));
    receipt.approverDeviceID = reader.string(QStringLiteral("approverDeviceId"));
    receipt.action = reader.string(QStringLiteral("action"));
    receipt.subjectID = reader.string(QStringLiteral("subjectId"));
    // The digests are kept as the strings received; nothing here recomputes or checks them.
    receipt.requestDigest = reader.string(QStringLiteral("requestDigest"));
    receipt.parametersDigest = reader.string(QStringLiteral("parametersDigest"));
    receipt.capabilityID = reader.optionalString(QStringLiteral("capabilityId"));
    // state is kept as the raw string, not parsed into an enumeration.
    receipt.state = reader.string(QStringLiteral("state"));
    receipt.issuedAt = reader.date(QStringLiteral("issuedAt"), wholeSeconds);
    receipt.expiresAt = reader.date(QStringLiteral("expiresAt"), wholeSeconds);
    receipt.receiptDigest = reader.string(QStringLiteral("receiptDigest"));
    return receipt;
}

bool operator==(const DelegatedApprovalReceipt& a, const DelegatedApprovalReceipt& b)
{
    // Compares every field, digests included, so two receipts are equal only when the whole
    // binding matches.
    return record::equal(a.approvalID, b.approvalID) && record::equal(a.requestID, b.requestID) &&
           record::equal(a.targetDeviceID, b.targetDeviceID) &&
           record::equal(a.approverDeviceID, b.approverDeviceID) &&
           record::equal(a.action, b.action) && record::equal(a.subjectID, b.subjectID) &&
           record::equal(a.requestDigest, b.requestDigest) &&
           record::equal(a.parametersDigest, b.parametersDigest) &&
           record::equal(a.capabilityID, b.capabilityID) && record::equal(a.state, b.state) &&
           record::equal(a.issuedAt, b.issuedAt) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.receiptDigest, b.receiptDigest);
}

CapabilityGrantRecord CapabilityGrantRecord::fromJson(const QJsonObject& object)
{
    // Has the same fields as CapabilityGrantReceipt plus state. Duration and cadence are read with
    // enumeration rather than optionalEnumeration, so they have no default.
    const json::ObjectReader reader(object, QStringLiteral("grant"));
    CapabilityGrantRecord grant;
    grant.grantID = reader.string(QStringLiteral("grantId"));
    grant.connectionID = reader.string(QStringLiteral("connectionId"));
    grant.deviceID = reader.string(QStringLiteral("deviceId"));
    grant.scopes = reader.stringList(QStringLiteral("scopes"));
    grant.bundleID = reader.optionalString(QStringLiteral("bundleId"));
    grant.duration = reader.enumeration<CapabilityGrantDuration>(QStringLiteral("duration"));
    grant.actionConsentCadence = reader.enumeration<CapabilityGrantActionConsentCadence>(
        QStringLiteral("actionConsentCadence"));
    grant.usesRemaining = reader.optionalInteger(QStringLiteral("usesRemaining"));
    grant.issuedAt = reader.date(QStringLiteral("issuedAt"), wholeSeconds);
    grant.expiresAt = reader.optionalDate(QStringLiteral("expiresAt"), wholeSeconds);
    grant.state = reader.string(QStringLiteral("state"));
    return grant;
}

bool operator==(const CapabilityGrantRecord& a, const CapabilityGrantRecord& b)
{
    // Same comparison as the grant receipt's, with state added at the end.
    return record::equal(a.grantID, b.grantID) && record::equal(a.connectionID, b.connectionID) &&
           record::equal(a.deviceID, b.deviceID) && record::equal(a.scopes, b.scopes) &&
           record::equal(a.bundleID, b.bundleID) && a.duration == b.duration &&
           a.actionConsentCadence == b.actionConsentCadence && a.usesRemaining == b.usesRemaining &&
           record::equal(a.issuedAt, b.issuedAt) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.state, b.state);
}

} // namespace varrow
