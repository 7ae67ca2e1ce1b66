#pragma once

#include "base/Async.h"
#include "core/hosted/BridgeConfiguration.h"
#include "core/hosted/VarrowBridgeClient.h"

#include <QString>
#include <QUrl>

namespace varrow {

// The bridge client on the process's shared access manager (net::send: one attempt, redirects not
// followed, no cache, TLS verification on, 60-second time-out). Every operation runs one
// pipeline: the configuration is validated, the operation's arguments are checked, identifiers
// become single percent-encoded path segments, the body is canonical JSON, the authorisation
// value must be usable, the path is resolved under the control-plane URL, one request is sent,
// the answer passes the response check, the reply is decoded strictly (dates in whole seconds)
// and checked against what was asked. Nothing is sent when a step before the send fails.
//
// The value keeps nothing but its configuration and cancellation token, both copied into each
// call, so it may be destroyed while calls it started are still running.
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

private:
    QCoro::Task<void> registration(QString accessToken, QString deviceCredential, QString deviceID,
                                   QString deviceName, CapabilityProfile profile,
                                   std::optional<EmergencyAuthorityKeyRegistration> key) const;

    BridgeConfiguration m_configuration;
    async::CancellationToken m_cancellation;
};

} // namespace varrow
