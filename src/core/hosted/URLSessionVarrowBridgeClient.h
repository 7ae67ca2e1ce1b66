#pragma once

#include "base/Async.h"
#include "core/hosted/BridgeConfiguration.h"
#include "core/hosted/VarrowBridgeClient.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>

namespace varrow {

// The bridge client on the process's shared access manager (net::send: one attempt, redirects not
// followed, no cache, TLS verification on, time-out after 60 idle seconds, net::requestIdleLimit).
// Every operation runs one pipeline: the configuration is validated, the operation's arguments are
// checked, identifiers become single percent-encoded path segments, the body is canonical JSON, the
// authorisation value must be usable, the path is resolved under the control-plane URL, one request
// is sent, the answer passes the response check, the reply is decoded strictly (dates in whole
// seconds) and checked against what was asked. Nothing is sent when a step before the send fails.
//
// The value keeps nothing but its configuration (validated once, as it was made; every operation
// throws its error) and cancellation token, both copied into each call, so it may be destroyed
// while calls it started are still running.
class URLSessionVarrowBridgeClient final : public VarrowBridgeClient {
public:
    // `cancellation` ends every request of this client in flight with async::CancellationError.
    explicit URLSessionVarrowBridgeClient(BridgeConfiguration configuration,
                                          async::CancellationToken cancellation = {});

    const BridgeConfiguration& configuration() const { return m_configuration; }

    // The request URL of `path` ("/v1/…", a query allowed) under the control-plane URL taken as a
    // folder: its path stays, its own query and fragment do not. A path that does not begin with
    // exactly one "/" or that resolves to no URL throws
    // BridgeError::invalidConfiguration("The control-plane endpoint path is malformed.").
    static QUrl controlPlaneEndpoint(const Url& controlPlaneURL, const QString& path);
    // One identifier as one path segment; "", "." and ".." (and text without UTF-8 form) throw
    // BridgeError::invalidConfiguration("The control-plane endpoint identifier is malformed.").
    static QString encodedPathSegment(const QString& identifier);
    // Exactly 64 characters of "0123456789abcdef".
    static bool isSHA256Digest(const QString& text);

    QCoro::Task<QList<HostedDevice>> devices(QString accessToken) const override;
    QCoro::Task<void> revokeDevice(QString accessToken, QString deviceID) const override;
    // Both forms send the same request; only the key form carries "emergencyAuthorityKey". Any
    // 2xx completes a registration; the reply body is not read.
    QCoro::Task<void> registerDevice(QString accessToken, QString deviceCredential,
                                     QString deviceID, QString deviceName,
                                     CapabilityProfile profile) const override;
    QCoro::Task<void>
    registerDevice(QString accessToken, QString deviceCredential, QString deviceID,
                   QString deviceName, CapabilityProfile profile,
                   EmergencyAuthorityKeyRegistration emergencyAuthorityKey) const override;
    // Every request of the reply is vetted (identifier, client label, the exact binding of a
    // delegated approval) before the pending, unexpired ones are kept; one bad request fails all.
    QCoro::Task<QList<IncomingControlRequest>>
    controlRequests(QString deviceCredential) const override;
    // An empty request identifier is an invalid response; the reply must echo the identifier.
    QCoro::Task<ControlRequestResponse>
    respondToControlRequest(QString deviceCredential, QString requestID,
                            ControlRequestDecision decision) const override;
    QCoro::Task<ControlRequestResponse> respondToControlRequest(
        QString deviceCredential, QString requestID, ControlRequestDecision decision,
        std::optional<CapabilityGrantDuration> grantDuration, std::optional<qint64> grantTtlSeconds,
        std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence) const override;
    // The session must be non-empty, for exactly this device, and expire after the reply arrived.
    QCoro::Task<DeviceSession> createDeviceSession(QString deviceCredential,
                                                   QString deviceID) const override;
    // The reply must name the requested profile.
    QCoro::Task<CapabilityProfile> updateProfile(QString deviceSession, QString deviceID,
                                                 CapabilityProfile profile) const override;

    // Argument checks below fail with BridgeError::invalidResponse before anything is sent.

    // Every grant as listed, whatever its state; one with an empty identifier fails all.
    QCoro::Task<QList<CapabilityGrantRecord>>
    capabilityGrants(QString deviceCredential) const override;
    // Identifier and reason must not be empty; the reply grant must carry the same identifier,
    // in any state.
    QCoro::Task<CapabilityGrantRecord>
    revokeCapabilityGrant(QString deviceCredential, QString grantID, QString reason) const override;
    // Both identifiers must not be empty and both digests must be 64 lowercase hex digits; the
    // reply must echo all four values exactly.
    QCoro::Task<void> registerLocalPolicyActivation(QString deviceCredential, QString authorityID,
                                                    QString runnerSessionID,
                                                    QString activationReceiptDigest,
                                                    QString policyDigest) const override;
    // Identifier and reason must not be empty; the reply must name the identifier and carry a
    // revocation time.
    QCoro::Task<void> revokeLocalPolicyActivation(QString deviceCredential, QString authorityID,
                                                  QString reason) const override;
    // Every request of the reply is vetted (identifiers, client label, capabilities present and
    // distinct, a lifetime of 60 to 900 seconds) before the pending, unexpired ones are kept.
    QCoro::Task<QList<EmergencyAuthorityRequest>>
    emergencyAuthorityRequests(QString deviceCredential) const override;
    // Approve or deny only; a receipt goes with an approval and never with a denial. The reply is
    // returned as read once it names the request.
    QCoro::Task<EmergencyAuthorityResponse> respondToEmergencyAuthorityRequest(
        QString deviceCredential, QString requestID, ControlRequestDecision decision,
        std::optional<EmergencyAuthorityReceipt> authorityReceipt) const override;
    // Every authority as listed, once each has its identifiers and capabilities and a receipt
    // that names the same authority and device.
    QCoro::Task<QList<EmergencyAuthority>>
    emergencyAuthorities(QString deviceCredential) const override;
    // Identifier and reason must not be empty; the reply must name the identifier in state
    // revoked.
    QCoro::Task<EmergencyAuthority> revokeEmergencyAuthority(QString deviceCredential,
                                                             QString authorityID,
                                                             QString reason) const override;
    // `limit` 1 to 100, never clamped. Every invocation as listed, once each has its identifiers
    // and any receipt names the same four.
    QCoro::Task<QList<EmergencyInvocation>> emergencyInvocations(QString deviceCredential,
                                                                 qint64 limit) const override;
    // The outcome is "succeeded", "failed" or "cancelled" and the receipt names the invocation
    // and the outcome. The reply must show the invocation in the outcome's state, with the
    // receipt's identifiers, the posted receipt unchanged (times as instants) and a receipt
    // digest.
    QCoro::Task<EmergencyInvocation>
    postEmergencyInvocationReceipt(QString deviceCredential, QString invocationID,
                                   QString claimToken, QString outcome,
                                   EmergencyInvocationReceipt receipt) const override;

private:
    struct Request;

    // The steps every operation shares once its own checks have passed: the authorisation value,
    // the URL and headers, one send, the response check. Returns the body of an answer that may
    // be read. Reads this value only before it first suspends.
    QCoro::Task<QByteArray> send(Request request) const;
    QCoro::Task<void> registration(QString accessToken, QString deviceCredential, QString deviceID,
                                   QString deviceName, CapabilityProfile profile,
                                   std::optional<EmergencyAuthorityKeyRegistration> key) const;

    // Throws what validating the configuration threw, if it did.
    void requireValidConfiguration() const;

    BridgeConfiguration m_configuration;
    std::exception_ptr m_configurationError;
    async::CancellationToken m_cancellation;
};

} // namespace varrow
