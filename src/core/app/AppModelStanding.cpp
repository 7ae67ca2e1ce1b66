/*
 * Tears down what this device holds when the sign-in expires, the bridge revokes the device, or
 * the user signs out. Credentials are removed in two fixed batches: the sign-in tokens with the
 * one-time OAuth values, and the device credentials. Revocation and sign-out first call
 * invalidateLocalExecutionPolicyRuntime, which revokes the hosted policy activation and then
 * invalidates the runner's policy. clearDeviceBinding then ends the runner process tree and drops
 * the device IDs from metadata. Callers catch store failures, and the lifecycle still moves to
 * signed out or revoked.
 */
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialMutation.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/LocalExecutionPolicyControlling.h"
#include "core/runner/RunnerSupervisor.h"

namespace varrow {

namespace {

const QString revokedReason = QStringLiteral("The Varrow bridge revoked this signed-in device.");
const QString revokedLifecycleMessage = QStringLiteral("The bridge revoked this device.");

const QList<CredentialMutation>& signInBatch()
{
    // Built once on first use and reused by expiry and sign-out.
    static const QList<CredentialMutation> batch = {
        CredentialMutation::remove(CredentialKey::marquenAccessToken),
        CredentialMutation::remove(CredentialKey::marquenRefreshToken),
        CredentialMutation::remove(CredentialKey::oauthState),
        CredentialMutation::remove(CredentialKey::oauthVerifier),
    };
    return batch;
}

const QList<CredentialMutation>& deviceBatch()
{
    // These are the same three keys that finishCredentialRecoveryIfNeeded removes after retiring a
    // legacy binding.
    static const QList<CredentialMutation> batch = {
        CredentialMutation::remove(CredentialKey::deviceCredential),
        CredentialMutation::remove(CredentialKey::deviceSession),
        CredentialMutation::remove(CredentialKey::emergencyAuthorityPrivateKey),
    };
    return batch;
}

} // namespace

// This clears five lists, two more than forgetRemoteRequests: the emergency authorities and
// invocations go as well.
void VarrowAppModel::forgetAccountLists()
{
    publish(m_incomingControlRequests, QList<IncomingControlRequest>());
    publish(m_capabilityGrants, QList<CapabilityGrantRecord>());
    publish(m_incomingEmergencyRequests, QList<EmergencyAuthorityRequest>());
    publish(m_emergencyAuthorities, QList<EmergencyAuthority>());
    publish(m_emergencyInvocations, QList<EmergencyInvocation>());
}

// The device binding survives because deviceBatch is not applied and deviceID stays in metadata.
// Only the sign-in credentials go, and standing full access is turned off.
void VarrowAppModel::expireMarquenSessionPreservingDeviceBinding()
{
    endAccess();
    try {
        mutateCredentialsAtomically(signInBatch());
    } catch (...) {
        setFailureMessage(
            QStringLiteral("Varrow could not clear every expired sign-in credential."));
    }
    forgetAccountLists();
    // Emptying these sets means no request ID is remembered any longer as already notified.
    m_notifiedControlRequestIDs.clear();
    m_notifiedEmergencyRequestIDs.clear();
    m_isControlChannelRegistered = false;
    m_metadata.standingFullAccessEnabled = false;
    try {
        m_metadataStore->save(m_metadata);
    } catch (...) {
        // Signed out in memory whatever the save does; the next save writes it.
    }
    setLifecycle(LifecycleState::signedOut());
    // Signed out, the runner comes back local-only.
    startReconcileTask(true);
}

QCoro::Task<void> VarrowAppModel::invalidateLocalExecutionPolicyRuntime(QString reason)
{
    const QPointer<VarrowAppModel> alive(this);
    // The token is taken out before the first await, so a call that overlaps this one finds none
    // and does not revoke it a second time.
    const std::optional<LocalPolicyAuthorityToken> token =
        std::exchange(m_localPolicyAuthorityToken, std::nullopt);
    publish(m_localPolicyActivationReceipt, std::nullopt);
    if (token) {
        // The sentence this returns on failure is dropped here, so a failed hosted revocation does
        // not stop the local invalidation.
        co_await revokeHostedLocalPolicyActivation(token->authorityID, reason);
        if (!alive) {
            co_return;
        }
    }
    bool invalidated = true;
    // With no runner process there is nothing to invalidate, and the status is cleared at once.
    if (runnerProcessExists()) {
        const std::shared_ptr<LocalExecutionPolicyControlling> controller =
            m_localExecutionPolicyController;
        try {
            co_await controller->invalidate(runnerStateDirectory(), reason);
        } catch (...) {
            invalidated = false;
        }
        if (!alive) {
            co_return;
        }
    }
    // Unconfirmed, the authorities may still be live: they stay on show until the process tree
    // ends, which every caller does next.
    if (invalidated) {
        publish(m_localExecutionPolicyStatus, std::nullopt);
    }
}

// Returns nullopt on success, a failure sentence for the user otherwise, or an empty string if the
// model was destroyed meanwhile.
QCoro::Task<std::optional<QString>>
VarrowAppModel::revokeHostedLocalPolicyActivation(QString authorityID, QString reason)
{
    const QPointer<VarrowAppModel> alive(this);
    std::exception_ptr failure;
    try {
        // requiredCredential throws on a missing or empty credential, so a device without one
        // reports a failure rather than skipping the call.
        const QString credential = requiredCredential(CredentialKey::deviceCredential);
        const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
        co_await bridge->revokeLocalPolicyActivation(credential, authorityID, reason);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return std::nullopt;
    }
    if (!alive) {
        co_return QString();
    }
    co_return QStringLiteral("Varrow could not confirm cloud cleanup yet: ") + safeMessage(failure);
}

void VarrowAppModel::clearDeviceBinding(bool deleteCredentials)
{
    cancelRunnerRecovery();
    // Forgotten with its runner; a runner that outlives its stop keeps what it holds in view.
    const std::optional<LocalPolicyAuthorityToken> held =
        std::exchange(m_localPolicyAuthorityToken, std::nullopt);
    if (endRunnerProcessTree()) {
        publish(m_localPolicyActivationReceipt, std::nullopt);
        publish(m_localExecutionPolicyStatus, std::nullopt);
    } else {
        // The runner tree did not end, so the token it still answers to is put back, and the
        // receipt and status stay published.
        m_localPolicyAuthorityToken = held;
    }
    // signOut passes false because it has already removed deviceBatch within its own atomic call.
    if (deleteCredentials) {
        mutateCredentialsAtomically(deviceBatch());
    }
    m_metadata.deviceID.reset();
    m_metadata.credentialRecoveryDeviceID.reset();
    m_metadata.standingFullAccessEnabled = false;
    // The save may throw; handleDeviceRevoked and signOut each catch it.
    m_metadataStore->save(m_metadata);
}

QCoro::Task<void> VarrowAppModel::handleDeviceRevoked()
{
    endAccess();
    const QPointer<VarrowAppModel> alive(this);
    co_await invalidateLocalExecutionPolicyRuntime(revokedReason);
    if (!alive) {
        co_return;
    }
    try {
        // The lifecycle below moves to revoked even when the credential removal or the save threw.
        clearDeviceBinding(true);
    } catch (...) {
        // Revoked whatever the store does: the binding is refused by the bridge anyway.
    }
    setLifecycle(LifecycleState::revoked(revokedLifecycleMessage));
}

QCoro::Task<void> VarrowAppModel::signOut()
{
    endAccess();
    const QPointer<VarrowAppModel> alive(this);
    co_await invalidateLocalExecutionPolicyRuntime(
        QStringLiteral("The user signed out of Varrow on this Mac."));
    if (!alive) {
        co_return;
    }
    cancelRunnerRecovery();
    // The result is ignored here; clearDeviceBinding checks it again later and keeps the token if
    // the tree still runs.
    endRunnerProcessTree();
    // Nothing of the account stays on screen once it can no longer be answered or stopped.
    forgetAccountLists();

    bool cleared = false;
    try {
        // All seven keys go in one call, so an atomic store removes either all of them or none.
        QList<CredentialMutation> everything = signInBatch();
        everything.append(deviceBatch());
        mutateCredentialsAtomically(everything);
        // Runs only when the removal succeeded; if it throws too, cleared stays false and one
        // failure sentence covers both.
        clearDeviceBinding(false);
        cleared = true;
    } catch (...) {
        // Reported below: not every credential was cleared.
    }
    if (!cleared) {
        setFailureMessage(QStringLiteral("Varrow could not clear every local credential."));
    }
    // All three recovery flags are lowered whether or not clearing succeeded.
    publish(m_credentialAccessNeedsRetry, false);
    publish(m_credentialRecoveryNeedsSignIn, false);
    publish(m_credentialRecoveryCanRetry, false);
    setLifecycle(LifecycleState::signedOut());
    // Unlike the true passed on sign-in expiry, this reconcile is started with false.
    startReconcileTask(false);
}

} // namespace varrow
