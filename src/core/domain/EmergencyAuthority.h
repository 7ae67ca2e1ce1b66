#pragma once

#include "base/Enum.h"
#include "base/Iso8601.h"
#include "core/domain/CapabilityProfile.h"
#include "core/domain/DeviceSignedEnvelope.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

inline constexpr QLatin1StringView emergencyAuthorityKeyType{"ed25519.v1"};
inline constexpr QLatin1StringView boundedElevationPayloadType{"varrow.bounded-elevation.v1"};

// How an emergency authority may act.
enum class EmergencyAccessMode {
    assisted,
    autonomousContainment,
};

template <>
struct EnumTable<EmergencyAccessMode> {
    static constexpr std::pair<EmergencyAccessMode, std::string_view> entries[] = {
        {EmergencyAccessMode::assisted, "assisted"},
        {EmergencyAccessMode::autonomousContainment, "autonomous_containment"},
    };
};

QString title(EmergencyAccessMode mode);
QString detail(EmergencyAccessMode mode);

// What an elevation is for.
enum class ElevationPurposeKind {
    offroadProbe,
    incidentResponse,
    adversarialTesting,
    emergencyContainment,
};

template <>
struct EnumTable<ElevationPurposeKind> {
    static constexpr std::pair<ElevationPurposeKind, std::string_view> entries[] = {
        {ElevationPurposeKind::offroadProbe, "offroad_probe"},
        {ElevationPurposeKind::incidentResponse, "incident_response"},
        {ElevationPurposeKind::adversarialTesting, "adversarial_testing"},
        {ElevationPurposeKind::emergencyContainment, "emergency_containment"},
    };
};

QString title(ElevationPurposeKind kind);

// When the user is asked while an authority lasts.
enum class ElevationConsentCadence {
    perAction,
    authorityWindow,
};

template <>
struct EnumTable<ElevationConsentCadence> {
    static constexpr std::pair<ElevationConsentCadence, std::string_view> entries[] = {
        {ElevationConsentCadence::perAction, "per_action"},
        {ElevationConsentCadence::authorityWindow, "authority_window"},
    };
};

QString title(ElevationConsentCadence cadence);

// The state of a request or an authority at the hosted service.
enum class EmergencyAuthorityState {
    pending,
    approved,
    denied,
    active,
    expired,
    revoked,
    withdrawn,
};

template <>
struct EnumTable<EmergencyAuthorityState> {
    static constexpr std::pair<EmergencyAuthorityState, std::string_view> entries[] = {
        {EmergencyAuthorityState::pending, "pending"},
        {EmergencyAuthorityState::approved, "approved"},
        {EmergencyAuthorityState::denied, "denied"},
        {EmergencyAuthorityState::active, "active"},
        {EmergencyAuthorityState::expired, "expired"},
        {EmergencyAuthorityState::revoked, "revoked"},
        {EmergencyAuthorityState::withdrawn, "withdrawn"},
    };
};

// Why an authority is asked for.
struct ElevationPurpose {
    ElevationPurposeKind kind = ElevationPurposeKind::incidentResponse;
    QString summary;

    static ElevationPurpose fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const ElevationPurpose& a, const ElevationPurpose& b);
};

// The public half of this Mac's Ed25519 emergency key, as the control plane registers it.
struct EmergencyAuthorityKeyRegistration {
    QString type;         // "ed25519.v1"
    QString keyID;        // "ed25519:" and 64 lowercase hex digits
    QString publicKeyPEM; // SubjectPublicKeyInfo in PEM

    static EmergencyAuthorityKeyRegistration fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthorityKeyRegistration& a,
                           const EmergencyAuthorityKeyRegistration& b);
};

// A request for emergency authority as the hosted service lists it. The records check nothing
// beyond types; the signer and the bridge client apply the limits.
struct EmergencyAuthorityRequest {
    QString requestID;
    QString connectionID;
    QString deviceID;
    QString clientLabel;
    std::optional<QString> displayFingerprint;
    EmergencyAccessMode mode = EmergencyAccessMode::assisted;
    QList<QString> capabilities;
    CapabilityProfile profile = CapabilityProfile::activeSecurity;
    ElevationPurpose purpose;
    QList<QString> requestedRoots;
    ElevationConsentCadence consentCadence = ElevationConsentCadence::perAction;
    qint64 maxActions = 0;
    QString reason;
    qint64 ttlSeconds = 0;
    EmergencyAuthorityState state = EmergencyAuthorityState::pending;
    QDateTime expiresAt;
    QDateTime requestedAt;

    // Construction with the terms last; a purpose, cadence or action limit left out takes the
    // default of the mode (containment: emergency containment with the reason as summary,
    // authority window, 20 actions; assisted: incident response, per action, 100). Decoding
    // never applies these defaults.
    static EmergencyAuthorityRequest
    make(QString requestID, QString connectionID, QString deviceID, QString clientLabel,
         std::optional<QString> displayFingerprint, EmergencyAccessMode mode,
         QList<QString> capabilities, QString reason, qint64 ttlSeconds,
         EmergencyAuthorityState state, QDateTime expiresAt, QDateTime requestedAt,
         CapabilityProfile profile, std::optional<ElevationPurpose> purpose,
         QList<QString> requestedRoots, std::optional<ElevationConsentCadence> consentCadence = {},
         std::optional<qint64> maxActions = {});

    const QString& id() const { return requestID; }

    // Expired at its expiry instant, not only after it.
    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    static EmergencyAuthorityRequest
    fromJson(const QJsonObject& object, iso8601::Fraction dates = iso8601::Fraction::forbidden);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthorityRequest& a, const EmergencyAuthorityRequest& b);
};

// The approval this Mac signs: the request's terms with its folders in canonical form, the new
// authority's identity, its times and a nonce.
struct EmergencyAuthorityPayload {
    QString type; // "varrow.bounded-elevation.v1"
    QString authorityID;
    QString requestID;
    QString connectionID;
    QString deviceID;
    EmergencyAccessMode mode = EmergencyAccessMode::assisted;
    QList<QString> capabilities;
    CapabilityProfile profile = CapabilityProfile::activeSecurity;
    ElevationPurpose purpose;
    QList<QString> canonicalRoots;
    ElevationConsentCadence consentCadence = ElevationConsentCadence::perAction;
    qint64 maxActions = 0;
    QDateTime issuedAt;
    QDateTime expiresAt;
    QString nonce;

    static EmergencyAuthorityPayload
    fromJson(const QJsonObject& object, iso8601::Fraction dates = iso8601::Fraction::forbidden);
    // Dates as canonical timestamps (UTC, milliseconds): the form that is signed.
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthorityPayload& a, const EmergencyAuthorityPayload& b);
};

using EmergencyAuthorityReceipt = DeviceSignedEnvelope<EmergencyAuthorityPayload>;

// A granted authority as the hosted service lists it.
struct EmergencyAuthority {
    QString authorityID;
    QString requestID;
    QString connectionID;
    QString deviceID;
    EmergencyAccessMode mode = EmergencyAccessMode::assisted;
    QList<QString> capabilities;
    CapabilityProfile profile = CapabilityProfile::activeSecurity;
    ElevationPurpose purpose;
    QList<QString> canonicalRoots;
    ElevationConsentCadence consentCadence = ElevationConsentCadence::perAction;
    qint64 maxActions = 0;
    QDateTime issuedAt;
    QDateTime expiresAt;
    EmergencyAuthorityState state = EmergencyAuthorityState::pending;
    std::optional<QDateTime> revokedAt;
    std::optional<QString> revocationReason;
    QString receiptDigest;
    EmergencyAuthorityReceipt receipt;

    const QString& id() const { return authorityID; }

    // Active while its state is `active` and its end lies strictly after `now`.
    bool isActive(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // `dates` applies to the authority's dates and to those inside its receipt.
    static EmergencyAuthority fromJson(const QJsonObject& object,
                                       iso8601::Fraction dates = iso8601::Fraction::forbidden);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthority& a, const EmergencyAuthority& b);
};

} // namespace varrow
