/*
 * Polls the bridge for pending control requests and keeps the channel status, lifecycle, request
 * list and grant list in step with what it returns. refreshControlRequests lets only one pass run
 * per access generation and hands off to refreshControlRequestsGuarded. That pass restores or
 * registers the device channel, fetches requests, and posts a notification for each request ID not
 * seen before. It then refreshes grants and the emergency-authority state. After each suspension
 * the pass checks that the model is alive and access is unchanged before writing; bridge failures
 * go to handleBridgePollFailure, which chooses between sign-in, revocation and a degraded status.
 */
#include "core/app/VarrowAppModel.h"

#include "core/app/ControlRequestNotifying.h"
#include "core/credentials/CredentialStoring.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/VarrowBridgeClient.h"

namespace varrow {

QCoro::Task<void> VarrowAppModel::refreshControlRequests()
{
    if (!m_metadata.gptConnectionEnabled) {
        publish(m_controlChannelStatus, ControlChannelStatus::disabled());
        co_return;
    }
    if (m_credentialAccessNeedsRetry) {
        publish(m_controlChannelStatus,
                ControlChannelStatus::degraded(QStringLiteral(
                    "Unlock your login keyring, then retry Varrow account access.")));
        co_return;
    }
    // A pass of access that has ended since publishes nothing more and does not hold up this one.
    if (m_isRefreshingControlRequests && m_refreshingAccessGeneration == m_accessGeneration) {
        co_return;
    }
    // A pass still running for an older generation does not block this one: e.g. an old pass at
    // generation 3 with access now at 4 lets this pass run and record 4.
    m_isRefreshingControlRequests = true;
    const quint64 access = m_accessGeneration;
    m_refreshingAccessGeneration = access;
    const QPointer<VarrowAppModel> alive(this);
    co_await refreshControlRequestsGuarded();
    // The flag is cleared only if no newer pass has claimed it since, so a stale pass that
    // finishes late cannot release a current one.
    if (alive && m_refreshingAccessGeneration == access) {
        m_isRefreshingControlRequests = false;
    }
}

QCoro::Task<void> VarrowAppModel::refreshControlRequestsGuarded()
{
    const QPointer<VarrowAppModel> alive(this);
    // Access that ends while the pass waits ends the pass: nothing it learns afterwards is
    // published, and nothing more is sent with the credential it started with.
    const quint64 access = m_accessGeneration;
    const auto ended = [&alive, this, access] { return !alive || m_accessGeneration != access; };

    // A revoked device is offered a fresh start: the machine moves to awaiting a connection, and
    // that state is published before the sign-in check.
    if (m_lifecycle.kind() == LifecycleState::Kind::revoked) {
        if (m_machine.state().kind() == LifecycleState::Kind::revoked) {
            m_machine = DeviceLifecycle(LifecycleState::awaitingConnection(
                QStringLiteral("Varrow is ready for a new connection request from ChatGPT.")));
        }
        publish(m_lifecycle, m_machine.state());
    }
    const LifecycleState::Kind lifecycle = m_lifecycle.kind();
    if (lifecycle == LifecycleState::Kind::signedOut ||
        lifecycle == LifecycleState::Kind::signingIn) {
        publish(m_controlChannelStatus, ControlChannelStatus::signInRequired());
        co_return;
    }

    markControlChannelCheckingIfStale(now());

    // The flag is set before asking, so a pass that ends during the request does not ask again.
    if (!m_hasRequestedNotificationAuthorization) {
        m_hasRequestedNotificationAuthorization = true;
        co_await m_controlRequestNotifier->requestAuthorizationIfNeeded();
        if (ended()) {
            co_return;
        }
    }

    DeviceIdentity identity;
    std::shared_ptr<VarrowBridgeClient> bridge;
    QList<IncomingControlRequest> requests;
    std::exception_ptr failure;
    try {
        identity = ensureDeviceIdentity();
        bridge = m_bridgeClientFactory(m_configuration);

        // Only a device awaiting its first connection tries to restore a session before
        // registering.
        if (!m_isControlChannelRegistered &&
            m_lifecycle.kind() == LifecycleState::Kind::awaitingConnection) {
            // An earlier approval of this device comes back as a fresh session.
            std::exception_ptr restoreFailure;
            try {
                const DeviceSession session =
                    co_await bridge->createDeviceSession(identity.credential, identity.deviceID);
                if (ended()) {
                    co_return;
                }
                m_credentials->write(session.value, CredentialKey::deviceSession);
                setLifecycle(LifecycleState::paired());
                m_isControlChannelRegistered = true;
                setMessage(QStringLiteral("Restored this computer’s existing Varrow connection."));
            } catch (...) {
                restoreFailure = std::current_exception();
            }
            if (ended()) {
                co_return;
            }
            // Unauthorized: the bridge holds no approval for this device; register instead.
            if (restoreFailure &&
                bridgeErrorKind(restoreFailure) != BridgeError::Kind::unauthorized) {
                // Any other restore error fails the pass; a successful restore marks the channel
                // registered, so the registration below is skipped.
                std::rethrow_exception(restoreFailure);
            }
        }

        if (!m_isControlChannelRegistered) {
            co_await registerControlChannel(bridge, identity);
            if (ended()) {
                co_return;
            }
            m_isControlChannelRegistered = true;
        }

        requests = co_await bridge->controlRequests(identity.credential);
        if (ended()) {
            co_return;
        }
        publish(m_incomingControlRequests, requests);
        m_lastSuccessfulControlChannelPoll = now();
        publish(m_controlChannelStatus, requests.isEmpty()
                                            ? ControlChannelStatus::ready()
                                            : ControlChannelStatus::approvalPending());
    } catch (...) {
        // co_await is not allowed inside a handler, so the error is kept and handled after the try
        // block.
        failure = std::current_exception();
    }
    if (ended()) {
        co_return;
    }
    if (failure) {
        co_await handleBridgePollFailure(failure);
        co_return;
    }

    for (const IncomingControlRequest& request : requests) {
        if (m_notifiedControlRequestIDs.contains(request.requestID)) {
            continue;
        }
        // The ID is recorded before posting, so a post that fails is not repeated on a later pass.
        m_notifiedControlRequestIDs.insert(request.requestID);
        co_await m_controlRequestNotifier->post(request);
        if (ended()) {
            co_return;
        }
    }

    std::optional<QList<CapabilityGrantRecord>> grants;
    try {
        grants = co_await bridge->capabilityGrants(identity.credential);
    } catch (...) {
        // Grants that cannot be fetched show as none rather than as a list that may no longer
        // hold; the next pass asks again.
    }
    if (ended()) {
        co_return;
    }
    publish(m_capabilityGrants, grants.value_or(QList<CapabilityGrantRecord>()));

    std::exception_ptr emergencyFailure;
    try {
        co_await refreshEmergencyAuthorityState(bridge, identity);
    } catch (...) {
        emergencyFailure = std::current_exception();
    }
    if (ended()) {
        co_return;
    }
    // A failure here only sets a message; the channel status published above stays as it was.
    if (emergencyFailure) {
        setRecurringFailureMessage(
            QStringLiteral("Emergency-response status could not be refreshed. ") +
            safeMessage(emergencyFailure));
    }
}

QCoro::Task<void> VarrowAppModel::handleBridgePollFailure(std::exception_ptr error)
{
    const std::optional<BridgeError::Kind> kind = bridgeErrorKind(error);
    // The registration is cleared so that a pass after the next sign-in restores or registers
    // again.
    if (kind == BridgeError::Kind::unauthorized) {
        m_isControlChannelRegistered = false;
        publish(m_controlChannelStatus, ControlChannelStatus::signInRequired());
        expireMarquenSessionPreservingDeviceBinding();
        setFailureMessage(QStringLiteral(
            "Sign-in expired. Sign in again to receive Varrow connection requests."));
        co_return;
    }
    if (kind == BridgeError::Kind::revoked) {
        publish(m_controlChannelStatus, ControlChannelStatus::degraded(QStringLiteral(
                                            "This computer’s Varrow device access was revoked.")));
        co_await handleDeviceRevoked();
        co_return;
    }
    // Any other error degrades the channel with its message and leaves the registration as it was.
    const QString text = safeMessage(error);
    publish(m_controlChannelStatus, ControlChannelStatus::degraded(text));
    setRecurringFailureMessage(text);
}

} // namespace varrow
