/*
 * Reads the hosted service's control requests from JSON and checks whether a delegated-approval
 * binding has an acceptable shape. fromJson on IncomingControlRequest reads the request itself and
 * hands the optional nested objects to the readers of RequestedCapabilityGrant and
 * RequestedDelegatedApproval. The readers store values as given, without checking them.
 * hasValidExactBinding is a separate check over the fields already read, made of the small
 * character and length tests at the top.
 */
#include "core/domain/ControlRequest.h"

#include "base/Json.h"
#include "base/RecordEquality.h"
#include "base/Text.h"

#include <algorithm>
#include <iterator>

namespace varrow {

namespace {

// Applies in two units: graphemes in isBoundedIdentifier, UTF-16 code units in
// isSubjectIdentifier.
constexpr qsizetype maximumIdentifierLength = 200;

bool isBoundedIdentifier(const QString& text)
{
    // Counted in graphemes, so an identifier made of multi-unit characters may span more than 200
    // code units and still pass. The empty text fails.
    return !text.isEmpty() && text::graphemeCount(text) <= maximumIdentifierLength;
}

bool isAsciiLetter(char16_t c)
{
    // ASCII only: accented and other non-Latin letters fail.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// ^[A-Za-z][A-Za-z0-9._~-]{2,199}$ over the whole text (a trailing line break does not pass).
bool isSubjectIdentifier(const QString& text)
{
    // Counted in UTF-16 units, which equal characters here because every accepted character is
    // ASCII. For example, "ab" fails and "a.1" passes.
    if (text.size() < 3 || text.size() > maximumIdentifierLength) {
        return false;
    }
    if (!isAsciiLetter(text[0].unicode())) {
        return false;
    }
    // Starts at 1 because the first character was checked as a letter above.
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'.' && c != u'_' && c != u'~' &&
            c != u'-') {
            return false;
        }
    }
    return true;
}

bool isLowercaseSha256Hex(const QString& text)
{
    // 64 hex digits encode 32 bytes.
    if (text.size() != 64) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // Uppercase digits fail: "A" is outside both ranges.
        if (!isAsciiDigit(unit) && !(unit >= u'a' && unit <= u'f')) {
            return false;
        }
    }
    return true;
}

} // namespace

RequestedCapabilityGrant RequestedCapabilityGrant::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("requestedGrant"));
    RequestedCapabilityGrant grant;
    // Missing optional fields become nullopt, or false for the two flags.
    grant.connectionID = reader.optionalString(QStringLiteral("connectionId"));
    grant.scopes = reader.stringList(QStringLiteral("scopes"));
    grant.bundleID = reader.optionalString(QStringLiteral("bundleId"));
    grant.hasConsequentialCapabilities =
        reader.optionalBoolean(QStringLiteral("hasConsequentialCapabilities")).value_or(false);
    grant.allowsGrantWindow =
        reader.optionalBoolean(QStringLiteral("allowsGrantWindow")).value_or(false);

    std::optional<CapabilityGrantDuration> kind;
    std::optional<qint64> nestedSeconds;
    // A present "duration" is read as an object with a "kind". Its lifetime falls back to the
    // top-level one when absent. For example, {"kind":"time_bound","expiresInSeconds":600} with a
    // top-level 1800 gives 600. Without "duration", 1800 gives oneHour with 1800, and with neither
    // value the result is oneHour with 3600.
    if (reader.has(QStringLiteral("duration"))) {
        const json::ObjectReader envelope = reader.nested(QStringLiteral("duration"));
        kind = envelope.enumeration<CapabilityGrantDuration>(QStringLiteral("kind"));
        nestedSeconds = envelope.optionalInteger(QStringLiteral("expiresInSeconds"));
    }
    const std::optional<qint64> topLevelSeconds =
        reader.optionalInteger(QStringLiteral("expiresInSeconds"));

    grant.duration = kind.value_or(CapabilityGrantDuration::oneHour);
    grant.expiresInSeconds = nestedSeconds.value_or(topLevelSeconds.value_or(3600));
    return grant;
}

bool operator==(const RequestedCapabilityGrant& a, const RequestedCapabilityGrant& b)
{
    // Compares every field, so two grants that differ only in duration kind are unequal.
    return record::equal(a.connectionID, b.connectionID) && record::equal(a.scopes, b.scopes) &&
           a.expiresInSeconds == b.expiresInSeconds && record::equal(a.bundleID, b.bundleID) &&
           a.hasConsequentialCapabilities == b.hasConsequentialCapabilities &&
           a.allowsGrantWindow == b.allowsGrantWindow && a.duration == b.duration;
}

bool RequestedDelegatedApproval::hasValidExactBinding() const
{
    // Exact, case-sensitive matches only.
    static const QString actions[] = {QStringLiteral("remote_session"),
                                      QStringLiteral("remote_capability"),
                                      QStringLiteral("remote_deployment")};
    // capabilityID may be absent, but when present it must be non-empty and bounded. The time to
    // live is inclusive at both ends: 60 and 900 pass, while 59 and 901 fail.
    return isBoundedIdentifier(targetDeviceID) && isBoundedIdentifier(approverDeviceID) &&
           std::find(std::begin(actions), std::end(actions), action) != std::end(actions) &&
           isSubjectIdentifier(subjectID) && isLowercaseSha256Hex(requestDigest) &&
           isLowercaseSha256Hex(parametersDigest) &&
           (!capabilityID || isBoundedIdentifier(*capabilityID)) && approvalTTLSeconds >= 60 &&
           approvalTTLSeconds <= 900;
}

RequestedDelegatedApproval RequestedDelegatedApproval::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("requestedDelegatedApproval"));
    RequestedDelegatedApproval approval;
    // All fields except capabilityID are read as required. Nothing is validated here; callers use
    // hasValidExactBinding.
    approval.targetDeviceID = reader.string(QStringLiteral("targetDeviceId"));
    approval.approverDeviceID = reader.string(QStringLiteral("approverDeviceId"));
    approval.action = reader.string(QStringLiteral("action"));
    approval.subjectID = reader.string(QStringLiteral("subjectId"));
    approval.requestDigest = reader.string(QStringLiteral("requestDigest"));
    approval.parametersDigest = reader.string(QStringLiteral("parametersDigest"));
    approval.capabilityID = reader.optionalString(QStringLiteral("capabilityId"));
    approval.approvalTTLSeconds = reader.integer(QStringLiteral("approvalTtlSeconds"));
    return approval;
}

bool operator==(const RequestedDelegatedApproval& a, const RequestedDelegatedApproval& b)
{
    return record::equal(a.targetDeviceID, b.targetDeviceID) &&
           record::equal(a.approverDeviceID, b.approverDeviceID) &&
           record::equal(a.action, b.action) && record::equal(a.subjectID, b.subjectID) &&
           record::equal(a.requestDigest, b.requestDigest) &&
           record::equal(a.parametersDigest, b.parametersDigest) &&
           record::equal(a.capabilityID, b.capabilityID) &&
           a.approvalTTLSeconds == b.approvalTTLSeconds;
}

bool IncomingControlRequest::isExpired(const QDateTime& now) const
{
    // Uses <=, so a request whose expiresAt equals now is already expired.
    return expiresAt <= now;
}

IncomingControlRequest IncomingControlRequest::fromJson(const QJsonObject& object)
{
    // Both dates are read with fractional seconds forbidden.
    constexpr auto wholeSeconds = iso8601::Fraction::forbidden;
    const json::ObjectReader reader(object, QStringLiteral("controlRequest"));
    IncomingControlRequest request;
    request.requestID = reader.string(QStringLiteral("requestId"));
    request.kind = reader.enumeration<ControlRequestKind>(QStringLiteral("kind"));
    request.clientLabel = reader.string(QStringLiteral("clientLabel"));
    request.displayFingerprint = reader.optionalString(QStringLiteral("displayFingerprint"));
    request.state = reader.enumeration<ControlRequestState>(QStringLiteral("state"));
    request.targetState = reader.optionalString(QStringLiteral("targetState"));
    request.requestedAt = reader.optionalDate(QStringLiteral("requestedAt"), wholeSeconds);
    request.expiresAt = reader.date(QStringLiteral("expiresAt"), wholeSeconds);
    // Each nested record is parsed only when its key is present, whatever the kind says.
    if (const auto grant = reader.optionalObject(QStringLiteral("requestedGrant"))) {
        request.requestedGrant = RequestedCapabilityGrant::fromJson(*grant);
    }
    if (const auto approval = reader.optionalObject(QStringLiteral("requestedDelegatedApproval"))) {
        request.requestedDelegatedApproval = RequestedDelegatedApproval::fromJson(*approval);
    }
    return request;
}

bool operator==(const IncomingControlRequest& a, const IncomingControlRequest& b)
{
    // Compares every field, including both nested records.
    return record::equal(a.requestID, b.requestID) && a.kind == b.kind &&
           record::equal(a.clientLabel, b.clientLabel) &&
           record::equal(a.displayFingerprint, b.displayFingerprint) && a.state == b.state &&
           record::equal(a.targetState, b.targetState) &&
           record::equal(a.requestedAt, b.requestedAt) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.requestedGrant, b.requestedGrant) &&
           record::equal(a.requestedDelegatedApproval, b.requestedDelegatedApproval);
}

} // namespace varrow
