#pragma once

#include "core/domain/ControlRequest.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The service's receipt for an approved connection.
struct ConnectionReceipt {
    QString connectionID;
    QString deviceID;
    QDateTime establishedAt;

    static ConnectionReceipt fromJson(const QJsonObject& object);

    friend bool operator==(const ConnectionReceipt& a, const ConnectionReceipt& b);
};

// The service's receipt for an approved capability grant. "duration" is the bare raw value here;
// an absent or null one means `oneHour`, an absent or null cadence `perAction`.
struct CapabilityGrantReceipt {
    QString grantID;
    QString connectionID;
    QString deviceID;
    QList<QString> scopes;
    std::optional<QString> bundleID;
    CapabilityGrantDuration duration = CapabilityGrantDuration::oneHour;
    CapabilityGrantActionConsentCadence actionConsentCadence =
        CapabilityGrantActionConsentCadence::perAction;
    std::optional<qint64> usesRemaining;
    QDateTime issuedAt;
    std::optional<QDateTime> expiresAt;

    static CapabilityGrantReceipt fromJson(const QJsonObject& object);

    friend bool operator==(const CapabilityGrantReceipt& a, const CapabilityGrantReceipt& b);
};

// The service's receipt for an approved delegated approval: the approved binding with the
// service's identifiers, state and times.
struct DelegatedApprovalReceipt {
    QString approvalID;
    QString requestID;
    QString targetDeviceID;
    QString approverDeviceID;
    QString action;
    QString subjectID;
    QString requestDigest;
    QString parametersDigest;
    std::optional<QString> capabilityID;
    QString state;
    QDateTime issuedAt;
    QDateTime expiresAt;
    QString receiptDigest;

    static DelegatedApprovalReceipt fromJson(const QJsonObject& object);

    friend bool operator==(const DelegatedApprovalReceipt& a, const DelegatedApprovalReceipt& b);
};

// One grant as the service lists it. Unlike the receipt, duration and cadence are required.
struct CapabilityGrantRecord {
    QString grantID;
    QString connectionID;
    QString deviceID;
    QList<QString> scopes;
    std::optional<QString> bundleID;
    CapabilityGrantDuration duration = CapabilityGrantDuration::oneHour;
    CapabilityGrantActionConsentCadence actionConsentCadence =
        CapabilityGrantActionConsentCadence::perAction;
    std::optional<qint64> usesRemaining;
    QDateTime issuedAt;
    std::optional<QDateTime> expiresAt;
    QString state; // the grants panel lists those whose state is "active"

    const QString& id() const { return grantID; }

    static CapabilityGrantRecord fromJson(const QJsonObject& object);

    friend bool operator==(const CapabilityGrantRecord& a, const CapabilityGrantRecord& b);
};

} // namespace varrow
