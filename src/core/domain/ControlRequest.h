#pragma once

#include "base/Enum.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

// What the assistant asks of this Mac.
enum class ControlRequestKind {
    connection,
    capabilityGrant,
    delegatedApproval,
};

template <>
struct EnumTable<ControlRequestKind> {
    static constexpr std::pair<ControlRequestKind, std::string_view> entries[] = {
        {ControlRequestKind::connection, "connection"},
        {ControlRequestKind::capabilityGrant, "capability_grant"},
        {ControlRequestKind::delegatedApproval, "delegated_approval"},
    };
};

// The state the hosted service reports; only pending requests reach the user.
enum class ControlRequestState {
    pending,
    approved,
    denied,
    dismissed,
    withdrawn,
    expired,
};

template <>
struct EnumTable<ControlRequestState> {
    static constexpr std::pair<ControlRequestState, std::string_view> entries[] = {
        {ControlRequestState::pending, "pending"},
        {ControlRequestState::approved, "approved"},
        {ControlRequestState::denied, "denied"},
        {ControlRequestState::dismissed, "dismissed"},
        {ControlRequestState::withdrawn, "withdrawn"},
        {ControlRequestState::expired, "expired"},
    };
};

// The user's answer to a control request or an emergency-authority request.
enum class ControlRequestDecision {
    approve,
    deny,
    dismiss,
};

template <>
struct EnumTable<ControlRequestDecision> {
    static constexpr std::pair<ControlRequestDecision, std::string_view> entries[] = {
        {ControlRequestDecision::approve, "approve"},
        {ControlRequestDecision::deny, "deny"},
        {ControlRequestDecision::dismiss, "dismiss"},
    };
};

// How long a grant lasts; `timeBound` travels with a lifetime in seconds.
enum class CapabilityGrantDuration {
    once,
    oneHour,
    timeBound,
    untilRevoked,
};

template <>
struct EnumTable<CapabilityGrantDuration> {
    static constexpr std::pair<CapabilityGrantDuration, std::string_view> entries[] = {
        {CapabilityGrantDuration::once, "once"},
        {CapabilityGrantDuration::oneHour, "one_hour"},
        {CapabilityGrantDuration::timeBound, "time_bound"},
        {CapabilityGrantDuration::untilRevoked, "until_revoked"},
    };
};

// Whether consequential actions under a grant ask again each time or once for the window.
enum class CapabilityGrantActionConsentCadence {
    perAction,
    grantWindow,
};

template <>
struct EnumTable<CapabilityGrantActionConsentCadence> {
    static constexpr std::pair<CapabilityGrantActionConsentCadence, std::string_view> entries[] = {
        {CapabilityGrantActionConsentCadence::perAction, "per_action"},
        {CapabilityGrantActionConsentCadence::grantWindow, "grant_window"},
    };
};

// What a capability-grant request asks for.
struct RequestedCapabilityGrant {
    std::optional<QString> connectionID;
    QList<QString> scopes;
    qint64 expiresInSeconds = 3600;
    std::optional<QString> bundleID;
    bool hasConsequentialCapabilities = false;
    bool allowsGrantWindow = false;
    CapabilityGrantDuration duration = CapabilityGrantDuration::oneHour;

    // "duration" is a nested object {"kind", "expiresInSeconds"}; its lifetime wins over the
    // top-level "expiresInSeconds", which wins over 3600.
    static RequestedCapabilityGrant fromJson(const QJsonObject& object);

    friend bool operator==(const RequestedCapabilityGrant& a, const RequestedCapabilityGrant& b);
};

// The exact binding a delegated-approval request asks this Mac to approve.
struct RequestedDelegatedApproval {
    QString targetDeviceID;
    QString approverDeviceID;
    QString action;
    QString subjectID;
    QString requestDigest;
    QString parametersDigest;
    std::optional<QString> capabilityID;
    qint64 approvalTTLSeconds = 0;

    // The fields alone say whether the binding is one this Mac may approve: bounded device
    // identifiers (counted in graphemes), a known action, a plain subject identifier, lowercase
    // SHA-256 hex digests and a time to live of one to fifteen minutes.
    bool hasValidExactBinding() const;

    static RequestedDelegatedApproval fromJson(const QJsonObject& object);

    friend bool operator==(const RequestedDelegatedApproval& a,
                           const RequestedDelegatedApproval& b);
};

// One request as the hosted service lists it. The reader does not relate `kind` to the nested
// records; the bridge client enforces that.
struct IncomingControlRequest {
    QString requestID;
    ControlRequestKind kind = ControlRequestKind::connection;
    QString clientLabel;
    std::optional<QString> displayFingerprint;
    ControlRequestState state = ControlRequestState::pending;
    std::optional<QString> targetState;
    std::optional<QDateTime> requestedAt;
    QDateTime expiresAt;
    std::optional<RequestedCapabilityGrant> requestedGrant;
    std::optional<RequestedDelegatedApproval> requestedDelegatedApproval;

    const QString& id() const { return requestID; }

    // Expired at its expiry instant, not only after it.
    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // Dates in whole seconds, as the control plane writes them.
    static IncomingControlRequest fromJson(const QJsonObject& object);

    friend bool operator==(const IncomingControlRequest& a, const IncomingControlRequest& b);
};

} // namespace varrow
