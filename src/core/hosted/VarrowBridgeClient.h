#pragma once

#include "core/domain/CapabilityProfile.h"
#include "core/domain/ControlRequest.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/domain/EmergencyInvocation.h"
#include "core/domain/HostedReceipts.h"
#include "core/hosted/ControlRequestResponse.h"
#include "core/hosted/DeviceSession.h"
#include "core/hosted/EmergencyAuthorityResponse.h"
#include "core/hosted/HostedDevice.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The control plane ("bridge") as the coordinator sees it: nineteen operations, each a strict gate
// that checks its arguments before anything is sent and the reply before anything is returned.
// Failures it detects are BridgeError; transport errors and cancellation reach the caller as they
// are. Arguments are taken by value so a call never refers to the caller's objects once started.
//
// The five operations every implementation must supply are pure; the others have fallbacks for
// test doubles and previews: the two long forms forward to their short forms, the rest fail with
// BridgeError::invalidResponse without doing anything. A double that overrides one overload of
// registerDevice or respondToControlRequest brings the other in with a using-declaration.
class VarrowBridgeClient {
public:
    virtual ~VarrowBridgeClient();

    // Every device of the account, as listed.
    virtual QCoro::Task<QList<HostedDevice>> devices(QString accessToken) const;
    virtual QCoro::Task<void> revokeDevice(QString accessToken, QString deviceID) const;
    virtual QCoro::Task<void> registerDevice(QString accessToken, QString deviceCredential,
                                             QString deviceID, QString deviceName,
                                             CapabilityProfile profile) const = 0;
    // Fallback: the short form, without the key.
    virtual QCoro::Task<void>
    registerDevice(QString accessToken, QString deviceCredential, QString deviceID,
                   QString deviceName, CapabilityProfile profile,
                   EmergencyAuthorityKeyRegistration emergencyAuthorityKey) const;
    // The pending, unexpired control requests, in the service's order.
    virtual QCoro::Task<QList<IncomingControlRequest>>
    controlRequests(QString deviceCredential) const = 0;
    virtual QCoro::Task<QList<CapabilityGrantRecord>>
    capabilityGrants(QString deviceCredential) const;
    virtual QCoro::Task<CapabilityGrantRecord>
    revokeCapabilityGrant(QString deviceCredential, QString grantID, QString reason) const;
    virtual QCoro::Task<void> registerLocalPolicyActivation(QString deviceCredential,
                                                            QString authorityID,
                                                            QString runnerSessionID,
                                                            QString activationReceiptDigest,
                                                            QString policyDigest) const;
    virtual QCoro::Task<void> revokeLocalPolicyActivation(QString deviceCredential,
                                                          QString authorityID,
                                                          QString reason) const;
    virtual QCoro::Task<ControlRequestResponse>
    respondToControlRequest(QString deviceCredential, QString requestID,
                            ControlRequestDecision decision) const = 0;
    // Fallback: the short form, dropping the three grant options.
    virtual QCoro::Task<ControlRequestResponse> respondToControlRequest(
        QString deviceCredential, QString requestID, ControlRequestDecision decision,
        std::optional<CapabilityGrantDuration> grantDuration, std::optional<qint64> grantTtlSeconds,
        std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence) const;
    virtual QCoro::Task<DeviceSession> createDeviceSession(QString deviceCredential,
                                                           QString deviceID) const = 0;
    // The profile now in force at the service.
    virtual QCoro::Task<CapabilityProfile> updateProfile(QString deviceSession, QString deviceID,
                                                         CapabilityProfile profile) const = 0;
    virtual QCoro::Task<QList<EmergencyAuthorityRequest>>
    emergencyAuthorityRequests(QString deviceCredential) const;
    virtual QCoro::Task<EmergencyAuthorityResponse> respondToEmergencyAuthorityRequest(
        QString deviceCredential, QString requestID, ControlRequestDecision decision,
        std::optional<EmergencyAuthorityReceipt> authorityReceipt) const;
    virtual QCoro::Task<QList<EmergencyAuthority>>
    emergencyAuthorities(QString deviceCredential) const;
    virtual QCoro::Task<EmergencyAuthority>
    revokeEmergencyAuthority(QString deviceCredential, QString authorityID, QString reason) const;
    virtual QCoro::Task<QList<EmergencyInvocation>> emergencyInvocations(QString deviceCredential,
                                                                         qint64 limit) const;
    virtual QCoro::Task<EmergencyInvocation>
    postEmergencyInvocationReceipt(QString deviceCredential, QString invocationID,
                                   QString claimToken, QString outcome,
                                   EmergencyInvocationReceipt receipt) const;
};

} // namespace varrow
