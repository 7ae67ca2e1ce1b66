#pragma once

#include "core/domain/CapabilityProfile.h"
#include "core/domain/ControlRequest.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/domain/EmergencyInvocation.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace varrow {

// The bodies of the bridge requests, each as canonical JSON (sorted keys, no whitespace, "/"
// unescaped, dates in UTC with milliseconds). An absent optional member is left out, never written
// as null. A value without JSON form (a NaN inside a receipt) throws json::EncodingError.
struct BridgeRequestEncoder {
    BridgeRequestEncoder() = delete;

    // {"deviceId", "displayName", "emergencyAuthorityKey" (only when given), "profile"}
    static QByteArray deviceRegistration(
        const QString& deviceID, const QString& deviceName, CapabilityProfile profile,
        const std::optional<EmergencyAuthorityKeyRegistration>& emergencyAuthorityKey);
    // {"authorityReceipt" (only when given), "decision"}
    static QByteArray
    emergencyAuthorityResponse(ControlRequestDecision decision,
                               const std::optional<EmergencyAuthorityReceipt>& authorityReceipt);
    // {"reason"}; text alone always has a JSON form, so this one never throws.
    static QByteArray emergencyAuthorityRevocation(const QString& reason);
    // {"claimToken", "outcome", "receipt"}
    static QByteArray emergencyInvocationReceipt(const QString& claimToken, const QString& outcome,
                                                 const EmergencyInvocationReceipt& receipt);
    // {"reason"}
    static QByteArray capabilityGrantRevocation(const QString& reason);
    // {"activationReceiptDigest", "authorityId", "policyDigest", "runnerSessionId"}
    static QByteArray localPolicyActivation(const QString& authorityID,
                                            const QString& runnerSessionID,
                                            const QString& activationReceiptDigest,
                                            const QString& policyDigest);
    // {"reason"}
    static QByteArray localPolicyRevocation(const QString& reason);
    // {"actionConsentCadence", "decision", "grantDuration", "grantTtlSeconds"}, each option only
    // when given.
    static QByteArray
    controlRequestResponse(ControlRequestDecision decision,
                           std::optional<CapabilityGrantDuration> grantDuration,
                           std::optional<qint64> grantTtlSeconds,
                           std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence);
    // {"deviceId"}
    static QByteArray deviceSession(const QString& deviceID);
    // {"profile"}
    static QByteArray profileUpdate(CapabilityProfile profile);
};

} // namespace varrow
