/*
 * Gives the emergency-authority records their JSON forms, their equality and the titles shown to
 * the user. Each fromJson reads its keys through a json::ObjectReader and requires every key
 * except a few optional ones. Each toJson writes the same key spellings back, lists through texts
 * and dates through timestamp, and adds optional keys only when they hold a value. A granted
 * authority nests the signed receipt, whose payload repeats the approved terms. Equality goes
 * field by field, and make is the only path that fills defaults from the mode.
 */
#include "core/domain/EmergencyAuthority.h"

#include "base/JsonWriter.h"

#include <QJsonArray>

namespace varrow {

namespace {

// Keeps list order; an empty list becomes an empty array, never a missing key.
QJsonArray texts(const QList<QString>& list)
{
    return QJsonArray::fromStringList(list);
}

// Every date in these records is written through this one helper, so all of them share the
// canonical form that the payload's signature depends on.
QString timestamp(const QDateTime& instant)
{
    return json::canonicalTimestamp(instant);
}

} // namespace

// Each switch below names every enumerator and has no default, so a compiler warning for unhandled
// values can point out a new enumerator. Q_UNREACHABLE covers values outside the enum, and the
// empty return after it only gives every path a value.
QString title(EmergencyAccessMode mode)
{
    switch (mode) {
    case EmergencyAccessMode::assisted: return QStringLiteral("Assisted response");
    case EmergencyAccessMode::autonomousContainment:
        return QStringLiteral("Autonomous containment");
    }
    Q_UNREACHABLE();
    return {};
}

// User-facing text for each mode; the assisted text promises a prompt before each consequential
// action, matching that mode's per-action default in make.
QString detail(EmergencyAccessMode mode)
{
    switch (mode) {
    case EmergencyAccessMode::assisted:
        return QStringLiteral("Varrow can investigate with these powers, but asks before each "
                              "consequential action.");
    case EmergencyAccessMode::autonomousContainment:
        return QStringLiteral("Varrow may act immediately within these exact powers to contain an "
                              "active incident until access expires or you stop it.");
    }
    Q_UNREACHABLE();
    return {};
}

// Labels for the four purpose kinds. The JSON texts live in EnumTable, not here, so changing a
// label leaves the wire format unchanged.
QString title(ElevationPurposeKind kind)
{
    switch (kind) {
    case ElevationPurposeKind::offroadProbe: return QStringLiteral("Investigate something unusual");
    case ElevationPurposeKind::incidentResponse: return QStringLiteral("Respond to an incident");
    case ElevationPurposeKind::adversarialTesting:
        return QStringLiteral("Authorized adversarial testing");
    case ElevationPurposeKind::emergencyContainment: return QStringLiteral("Emergency containment");
    }
    Q_UNREACHABLE();
    return {};
}

QString title(ElevationConsentCadence cadence)
{
    switch (cadence) {
    case ElevationConsentCadence::perAction: return QStringLiteral("Ask before every action");
    case ElevationConsentCadence::authorityWindow:
        return QStringLiteral("Approve this bounded window");
    }
    Q_UNREACHABLE();
    return {};
}

// Both keys are required; a kind text missing from the EnumTable, such as "probe", fails decoding
// instead of falling back to the member's default.
ElevationPurpose ElevationPurpose::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("purpose"));
    return ElevationPurpose{reader.enumeration<ElevationPurposeKind>(QStringLiteral("kind")),
                            reader.string(QStringLiteral("summary"))};
}

// The kind is written as its EnumTable text, so offroadProbe appears as "offroad_probe".
QJsonObject ElevationPurpose::toJson() const
{
    return QJsonObject{{QStringLiteral("kind"), rawValue(kind)},
                       {QStringLiteral("summary"), summary}};
}

// The summary goes through record::equal like the other text fields, while kind is a plain enum
// comparison.
bool operator==(const ElevationPurpose& a, const ElevationPurpose& b)
{
    return a.kind == b.kind && record::equal(a.summary, b.summary);
}

EmergencyAuthorityKeyRegistration
EmergencyAuthorityKeyRegistration::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorityKey"));
    return EmergencyAuthorityKeyRegistration{reader.string(QStringLiteral("type")),
                                             reader.string(QStringLiteral("keyId")),
                                             reader.string(QStringLiteral("publicKeyPem"))};
}

// Wire keys are spelled keyId and publicKeyPem although the members are keyID and publicKeyPEM; a
// key renamed here must be renamed in fromJson as well, or encoded values stop decoding.
QJsonObject EmergencyAuthorityKeyRegistration::toJson() const
{
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("keyId"), keyID},
                       {QStringLiteral("publicKeyPem"), publicKeyPEM}};
}

bool operator==(const EmergencyAuthorityKeyRegistration& a,
                const EmergencyAuthorityKeyRegistration& b)
{
    return record::equal(a.type, b.type) && record::equal(a.keyID, b.keyID) &&
           record::equal(a.publicKeyPEM, b.publicKeyPEM);
}

// The purpose is resolved before the aggregate is built because the reason is copied into the
// default summary and then moved into the reason field; reversing these steps would leave the
// summary empty. The braced list follows the member declaration order, not the parameter order, so
// profile sits after capabilities here while it comes near the end of the parameters.
EmergencyAuthorityRequest EmergencyAuthorityRequest::make(
    QString requestID, QString connectionID, QString deviceID, QString clientLabel,
    std::optional<QString> displayFingerprint, EmergencyAccessMode mode,
    QList<QString> capabilities, QString reason, qint64 ttlSeconds, EmergencyAuthorityState state,
    QDateTime expiresAt, QDateTime requestedAt, CapabilityProfile profile,
    std::optional<ElevationPurpose> purpose, QList<QString> requestedRoots,
    std::optional<ElevationConsentCadence> consentCadence, std::optional<qint64> maxActions)
{
    // One flag picks all three defaults, so they always agree with each other: containment never
    // gets a per-action cadence by default.
    const bool containment = mode == EmergencyAccessMode::autonomousContainment;
    ElevationPurpose resolvedPurpose =
        purpose ? std::move(*purpose)
                : ElevationPurpose{containment ? ElevationPurposeKind::emergencyContainment
                                               : ElevationPurposeKind::incidentResponse,
                                   reason};
    return EmergencyAuthorityRequest{
        std::move(requestID),
        std::move(connectionID),
        std::move(deviceID),
        std::move(clientLabel),
        std::move(displayFingerprint),
        mode,
        std::move(capabilities),
        profile,
        std::move(resolvedPurpose),
        std::move(requestedRoots),
        consentCadence.value_or(containment ? ElevationConsentCadence::authorityWindow
                                            : ElevationConsentCadence::perAction),
        maxActions.value_or(containment ? 20 : 100),
        std::move(reason),
        ttlSeconds,
        state,
        std::move(expiresAt),
        std::move(requestedAt),
    };
}

// With expiresAt and now both at 12:00:00.000 this returns true, while
// EmergencyAuthority::isActive uses the opposite comparison and returns false at that instant, so
// the two agree on the boundary.
bool EmergencyAuthorityRequest::isExpired(const QDateTime& now) const
{
    return expiresAt <= now;
}

// Unlike make, this requires every term and applies no mode default; only displayFingerprint may
// be missing. ttlSeconds and expiresAt are read independently and not compared with each other.
EmergencyAuthorityRequest EmergencyAuthorityRequest::fromJson(const QJsonObject& object,
                                                              iso8601::Fraction dates)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorityRequest"));
    EmergencyAuthorityRequest request;
    request.requestID = reader.string(QStringLiteral("requestId"));
    request.connectionID = reader.string(QStringLiteral("connectionId"));
    request.deviceID = reader.string(QStringLiteral("deviceId"));
    request.clientLabel = reader.string(QStringLiteral("clientLabel"));
    request.displayFingerprint = reader.optionalString(QStringLiteral("displayFingerprint"));
    request.mode = reader.enumeration<EmergencyAccessMode>(QStringLiteral("mode"));
    request.capabilities = reader.stringList(QStringLiteral("capabilities"));
    request.profile = reader.enumeration<CapabilityProfile>(QStringLiteral("profile"));
    request.purpose = ElevationPurpose::fromJson(reader.object(QStringLiteral("purpose")));
    request.requestedRoots = reader.stringList(QStringLiteral("requestedRoots"));
    request.consentCadence =
        reader.enumeration<ElevationConsentCadence>(QStringLiteral("consentCadence"));
    request.maxActions = reader.integer(QStringLiteral("maxActions"));
    request.reason = reader.string(QStringLiteral("reason"));
    request.ttlSeconds = reader.integer(QStringLiteral("ttlSeconds"));
    request.state = reader.enumeration<EmergencyAuthorityState>(QStringLiteral("state"));
    request.expiresAt = reader.date(QStringLiteral("expiresAt"), dates);
    request.requestedAt = reader.date(QStringLiteral("requestedAt"), dates);
    return request;
}

// Writes the same key spellings fromJson reads, so an encoded request decodes back; enums go out
// as their EnumTable texts and dates through timestamp.
QJsonObject EmergencyAuthorityRequest::toJson() const
{
    QJsonObject object{
        {QStringLiteral("requestId"), requestID},
        {QStringLiteral("connectionId"), connectionID},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("clientLabel"), clientLabel},
        {QStringLiteral("mode"), rawValue(mode)},
        {QStringLiteral("capabilities"), texts(capabilities)},
        {QStringLiteral("profile"), rawValue(profile)},
        {QStringLiteral("purpose"), purpose.toJson()},
        {QStringLiteral("requestedRoots"), texts(requestedRoots)},
        {QStringLiteral("consentCadence"), rawValue(consentCadence)},
        {QStringLiteral("maxActions"), maxActions},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("ttlSeconds"), ttlSeconds},
        {QStringLiteral("state"), rawValue(state)},
        {QStringLiteral("expiresAt"), timestamp(expiresAt)},
        {QStringLiteral("requestedAt"), timestamp(requestedAt)},
    };
    // Written only when present, so a decoded copy keeps this field empty instead of gaining an
    // empty string.
    if (displayFingerprint) {
        object.insert(QStringLiteral("displayFingerprint"), *displayFingerprint);
    }
    return object;
}

// All seventeen fields take part. This operator is written out by hand rather than defaulted, so a
// new member must be added here too.
bool operator==(const EmergencyAuthorityRequest& a, const EmergencyAuthorityRequest& b)
{
    return record::equal(a.requestID, b.requestID) &&
           record::equal(a.connectionID, b.connectionID) && record::equal(a.deviceID, b.deviceID) &&
           record::equal(a.clientLabel, b.clientLabel) &&
           record::equal(a.displayFingerprint, b.displayFingerprint) && a.mode == b.mode &&
           record::equal(a.capabilities, b.capabilities) && a.profile == b.profile &&
           a.purpose == b.purpose && record::equal(a.requestedRoots, b.requestedRoots) &&
           a.consentCadence == b.consentCadence && a.maxActions == b.maxActions &&
           record::equal(a.reason, b.reason) && a.ttlSeconds == b.ttlSeconds &&
           a.state == b.state && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.requestedAt, b.requestedAt);
}

// All fifteen keys are required. The type is read as any string: nothing here compares it with
// boundedElevationPayloadType, and the roots are taken as given under canonicalRoots.
EmergencyAuthorityPayload EmergencyAuthorityPayload::fromJson(const QJsonObject& object,
                                                              iso8601::Fraction dates)
{
    const json::ObjectReader reader(object, QStringLiteral("payload"));
    EmergencyAuthorityPayload payload;
    payload.type = reader.string(QStringLiteral("type"));
    payload.authorityID = reader.string(QStringLiteral("authorityId"));
    payload.requestID = reader.string(QStringLiteral("requestId"));
    payload.connectionID = reader.string(QStringLiteral("connectionId"));
    payload.deviceID = reader.string(QStringLiteral("deviceId"));
    payload.mode = reader.enumeration<EmergencyAccessMode>(QStringLiteral("mode"));
    payload.capabilities = reader.stringList(QStringLiteral("capabilities"));
    payload.profile = reader.enumeration<CapabilityProfile>(QStringLiteral("profile"));
    payload.purpose = ElevationPurpose::fromJson(reader.object(QStringLiteral("purpose")));
    payload.canonicalRoots = reader.stringList(QStringLiteral("canonicalRoots"));
    payload.consentCadence =
        reader.enumeration<ElevationConsentCadence>(QStringLiteral("consentCadence"));
    payload.maxActions = reader.integer(QStringLiteral("maxActions"));
    payload.issuedAt = reader.date(QStringLiteral("issuedAt"), dates);
    payload.expiresAt = reader.date(QStringLiteral("expiresAt"), dates);
    payload.nonce = reader.string(QStringLiteral("nonce"));
    return payload;
}

// Has no optional keys, so every field is always present. This object is what the receipt's
// signature covers, so renaming a key, changing an enum text or changing the timestamp form
// changes the signed content, and existing signatures no longer match it.
QJsonObject EmergencyAuthorityPayload::toJson() const
{
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("requestId"), requestID},
        {QStringLiteral("connectionId"), connectionID},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("mode"), rawValue(mode)},
        {QStringLiteral("capabilities"), texts(capabilities)},
        {QStringLiteral("profile"), rawValue(profile)},
        {QStringLiteral("purpose"), purpose.toJson()},
        {QStringLiteral("canonicalRoots"), texts(canonicalRoots)},
        {QStringLiteral("consentCadence"), rawValue(consentCadence)},
        {QStringLiteral("maxActions"), maxActions},
        {QStringLiteral("issuedAt"), timestamp(issuedAt)},
        {QStringLiteral("expiresAt"), timestamp(expiresAt)},
        {QStringLiteral("nonce"), nonce},
    };
}

// Includes the nonce, so two approvals with the same terms but different nonces are unequal.
bool operator==(const EmergencyAuthorityPayload& a, const EmergencyAuthorityPayload& b)
{
    return record::equal(a.type, b.type) && record::equal(a.authorityID, b.authorityID) &&
           record::equal(a.requestID, b.requestID) &&
           record::equal(a.connectionID, b.connectionID) && record::equal(a.deviceID, b.deviceID) &&
           a.mode == b.mode && record::equal(a.capabilities, b.capabilities) &&
           a.profile == b.profile && a.purpose == b.purpose &&
           record::equal(a.canonicalRoots, b.canonicalRoots) &&
           a.consentCadence == b.consentCadence && a.maxActions == b.maxActions &&
           record::equal(a.issuedAt, b.issuedAt) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.nonce, b.nonce);
}

// Both tests must pass: an approved authority is not yet active, and an active one whose expiresAt
// equals now is already inactive.
bool EmergencyAuthority::isActive(const QDateTime& now) const
{
    return state == EmergencyAuthorityState::active && expiresAt > now;
}

// The dates rule is handed on to the receipt, whose envelope passes it to the payload, so one
// setting governs every date in the record. revokedAt and revocationReason are the only optional
// keys; receiptDigest is read as a string and not recomputed from the receipt here.
EmergencyAuthority EmergencyAuthority::fromJson(const QJsonObject& object, iso8601::Fraction dates)
{
    const json::ObjectReader reader(object, QStringLiteral("emergencyAuthority"));
    EmergencyAuthority authority;
    authority.authorityID = reader.string(QStringLiteral("authorityId"));
    authority.requestID = reader.string(QStringLiteral("requestId"));
    authority.connectionID = reader.string(QStringLiteral("connectionId"));
    authority.deviceID = reader.string(QStringLiteral("deviceId"));
    authority.mode = reader.enumeration<EmergencyAccessMode>(QStringLiteral("mode"));
    authority.capabilities = reader.stringList(QStringLiteral("capabilities"));
    authority.profile = reader.enumeration<CapabilityProfile>(QStringLiteral("profile"));
    authority.purpose = ElevationPurpose::fromJson(reader.object(QStringLiteral("purpose")));
    authority.canonicalRoots = reader.stringList(QStringLiteral("canonicalRoots"));
    authority.consentCadence =
        reader.enumeration<ElevationConsentCadence>(QStringLiteral("consentCadence"));
    authority.maxActions = reader.integer(QStringLiteral("maxActions"));
    authority.issuedAt = reader.date(QStringLiteral("issuedAt"), dates);
    authority.expiresAt = reader.date(QStringLiteral("expiresAt"), dates);
    authority.state = reader.enumeration<EmergencyAuthorityState>(QStringLiteral("state"));
    authority.revokedAt = reader.optionalDate(QStringLiteral("revokedAt"), dates);
    authority.revocationReason = reader.optionalString(QStringLiteral("revocationReason"));
    authority.receiptDigest = reader.string(QStringLiteral("receiptDigest"));
    // Decoding the receipt requires type, algorithm, keyId, payload and signatureBase64url;
    // nothing here checks the signature or that the receipt's payload matches this authority's
    // fields.
    authority.receipt =
        EmergencyAuthorityReceipt::fromJson(reader.object(QStringLiteral("receipt")), dates);
    return authority;
}

// The receipt is nested through its own toJson, so its payload keeps the signed layout inside this
// record.
QJsonObject EmergencyAuthority::toJson() const
{
    QJsonObject object{
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("requestId"), requestID},
        {QStringLiteral("connectionId"), connectionID},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("mode"), rawValue(mode)},
        {QStringLiteral("capabilities"), texts(capabilities)},
        {QStringLiteral("profile"), rawValue(profile)},
        {QStringLiteral("purpose"), purpose.toJson()},
        {QStringLiteral("canonicalRoots"), texts(canonicalRoots)},
        {QStringLiteral("consentCadence"), rawValue(consentCadence)},
        {QStringLiteral("maxActions"), maxActions},
        {QStringLiteral("issuedAt"), timestamp(issuedAt)},
        {QStringLiteral("expiresAt"), timestamp(expiresAt)},
        {QStringLiteral("state"), rawValue(state)},
        {QStringLiteral("receiptDigest"), receiptDigest},
        {QStringLiteral("receipt"), receipt.toJson()},
    };
    // Revocation fields appear only once set, so an unrevoked authority encodes without them and
    // decodes back with both empty.
    if (revokedAt) {
        object.insert(QStringLiteral("revokedAt"), timestamp(*revokedAt));
    }
    if (revocationReason) {
        object.insert(QStringLiteral("revocationReason"), *revocationReason);
    }
    return object;
}

// Covers every field, including the whole receipt through the envelope's own operator==.
bool operator==(const EmergencyAuthority& a, const EmergencyAuthority& b)
{
    return record::equal(a.authorityID, b.authorityID) && record::equal(a.requestID, b.requestID) &&
           record::equal(a.connectionID, b.connectionID) && record::equal(a.deviceID, b.deviceID) &&
           a.mode == b.mode && record::equal(a.capabilities, b.capabilities) &&
           a.profile == b.profile && a.purpose == b.purpose &&
           record::equal(a.canonicalRoots, b.canonicalRoots) &&
           a.consentCadence == b.consentCadence && a.maxActions == b.maxActions &&
           record::equal(a.issuedAt, b.issuedAt) && record::equal(a.expiresAt, b.expiresAt) &&
           a.state == b.state && record::equal(a.revokedAt, b.revokedAt) &&
           record::equal(a.revocationReason, b.revocationReason) &&
           record::equal(a.receiptDigest, b.receiptDigest) && a.receipt == b.receipt;
}

} // namespace varrow
