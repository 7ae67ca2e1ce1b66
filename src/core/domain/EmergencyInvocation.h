#pragma once

#include "base/Iso8601.h"
#include "core/domain/DeviceSignedEnvelope.h"
#include "core/domain/JSONValue.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace varrow {

inline constexpr QLatin1StringView emergencyInvocationResultType{
    "varrow.emergency-invocation-result.v1"};

// The result of one invocation, in the form this Mac signs. Values are not checked here: the
// signer and the result queue check `type`, `outcome` and the size of `opaqueResult`.
struct EmergencyInvocationResultPayload {
    QString type; // "varrow.emergency-invocation-result.v1"
    QString invocationID;
    QString authorityID;
    QString deviceID;
    QString capabilityID;
    QString outcome; // "succeeded", "failed" or "cancelled"
    QDateTime completedAt;
    JSONValue opaqueResult; // the key must be present; null is the null value

    static EmergencyInvocationResultPayload
    fromJson(const QJsonObject& object, iso8601::Fraction dates = iso8601::Fraction::forbidden);
    // Dates as canonical timestamps (UTC, milliseconds): the form that is signed.
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyInvocationResultPayload& a,
                           const EmergencyInvocationResultPayload& b);
};

using EmergencyInvocationReceipt = DeviceSignedEnvelope<EmergencyInvocationResultPayload>;

// One invocation as the hosted service lists it. `state` is free text.
struct EmergencyInvocation {
    QString invocationID;
    QString authorityID;
    QString deviceID;
    QString capabilityID;
    JSONValue parameters; // the key must be present; null is the null value
    QString state;
    QDateTime expiresAt;
    QDateTime createdAt;
    std::optional<QDateTime> claimedAt;
    std::optional<QDateTime> claimExpiresAt;
    std::optional<QDateTime> completedAt;
    std::optional<QString> receiptDigest;
    std::optional<EmergencyInvocationReceipt> receipt;

    const QString& id() const { return invocationID; }

    // "succeeded", "failed", "cancelled" or "expired", exactly as written.
    bool isTerminal() const;

    // `dates` applies to the invocation's dates and to those inside its receipt.
    static EmergencyInvocation fromJson(const QJsonObject& object,
                                        iso8601::Fraction dates = iso8601::Fraction::forbidden);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyInvocation& a, const EmergencyInvocation& b);
};

} // namespace varrow
