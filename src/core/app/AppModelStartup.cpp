/*
 * Brings the app model up at launch and recovers it later. bootstrap restores lifecycle,
 * control-channel status and recovery flags from stored metadata and credentials. It then queues a
 * startup task that starts a runner session, but only if the restore succeeded, and always waits
 * for runner readiness before provisioning automatic updates. When restore returns false, because
 * it threw or because a legacy recovery is pending, a local-only runner launches first.
 * handleRestoreFailure maps a thrown restore into a legacy sign-in recovery state or a plain retry
 * state, and retryCredentialBootstrap acts on the retry flag. Each coroutine holds a QPointer and
 * returns once the model is destroyed across an await.
 */
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/UnavailableLegacyCredentialRetiring.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/update/LocalNubelRestartControlling.h"

#include <QFileInfo>
#include <QThreadPool>

namespace varrow {

namespace {

// Total time the startup task keeps polling for readiness; with the 100 ms pause below that is at
// most about 50 polls, fewer when each readiness check itself takes time.
constexpr std::chrono::seconds readinessWindow{5};
constexpr std::chrono::milliseconds readinessPollInterval{100};

} // namespace

// Static previews skip startup entirely. The restore runs before the task is queued, so the
// lifecycle and status it publishes are already set when the queued task runs.
void VarrowAppModel::bootstrap()
{
    if (isStaticPreview()) {
        return;
    }
    if (restoreCredentialBackedState()) {
        startupTask(true);
    } else {
        // Without a restored credential state the runner still starts, under the local-only device
        // identifier with both optional launch arguments empty.
        startLocalOnlyRunner();
        startupTask(false);
    }
}

// Reads the access token once on the global thread pool and discards both the value and any error.
// The lambda captures m_credentials by value rather than this, so the pool work never reaches
// through the model.
void VarrowAppModel::readCredentialsAhead()
{
    if (isStaticPreview()) {
        return;
    }
    QThreadPool::globalInstance()->start([credentials = m_credentials] {
        try {
            (void)credentials->read(CredentialKey::marquenAccessToken);
        } catch (...) {
            // bootstrap() reads again and reports what went wrong.
        }
    });
}

// Queued with Qt::QueuedConnection so the task starts only after bootstrap has returned to the
// event loop.
void VarrowAppModel::startupTask(bool restored)
{
    // Runs on a later turn of the event loop, like any task the model starts; let go: nothing
    // keeps its handle and nothing cancels it.
    QMetaObject::invokeMethod(
        this, [this, restored] { async::letGo(runStartupTask(restored)); }, Qt::QueuedConnection);
}

// A restored state starts a session only when the supervisor reports no running runner, so a
// runner already up is left alone; the readiness wait runs in both the restored and local-only
// cases.
QCoro::Task<void> VarrowAppModel::runStartupTask(bool restored)
{
    const QPointer<VarrowAppModel> alive(this);
    if (restored && !m_runnerSupervisor->health().isRunning()) {
        co_await createSessionAndStartRunner(verifiedPairedDeviceID());
        // The session start can outlive the model; returning here keeps the readiness wait from
        // touching a destroyed object.
        if (!alive) {
            co_return;
        }
    }
    co_await provisionAutomaticUpdatesAfterRunnerReadiness();
}

// Returns true only when the normal restore path finished. Both a thrown failure, turned into an
// error state, and the legacy recovery branch return false, which sends bootstrap down the
// local-only path.
bool VarrowAppModel::restoreCredentialBackedState()
{
    try {
        return restoreCredentialBackedStateThrowing();
    } catch (...) {
        handleRestoreFailure(std::current_exception());
        return false;
    }
}

bool VarrowAppModel::restoreCredentialBackedStateThrowing()
{
    // Metadata is loaded and its profile published before any credential read. A later throw
    // therefore still leaves the profile shown, while a throw from load itself leaves m_metadata
    // unchanged.
    DeviceMetadata metadata = m_metadataStore->load();
    m_metadata = metadata;
    publish(m_profile, m_metadata.profile);

    // Only stores that implement the legacy-retiring interface take this branch. A pending
    // recovery state is bound to this device's identifier, and a binding that leaves no state is
    // treated as invalid protected storage.
    if (auto* retiring = dynamic_cast<UnavailableLegacyCredentialRetiring*>(m_credentials.get())) {
        if (retiring->unavailableLegacyRecoveryState()) {
            retiring->bindUnavailableLegacyDeviceID(m_metadata.deviceID);
            const std::optional<UnavailableLegacyRecoveryState> bound =
                retiring->unavailableLegacyRecoveryState();
            if (!bound) {
                throw CredentialStoreError::protectedStorageInvalid();
            }
            // A still-readable access token decides whether the user may retry the retirement or
            // must sign in again, and which error text is shown.
            const bool hasAccessToken =
                m_credentials->read(CredentialKey::marquenAccessToken).has_value();
            // The bound device identifier is saved, so a later launch knows which binding still
            // awaits retirement.
            m_metadata.credentialRecoveryDeviceID = bound->deviceID;
            m_metadataStore->save(m_metadata);
            publish(m_credentialRecoveryNeedsSignIn, true);
            publish(m_credentialRecoveryCanRetry, hasAccessToken);
            publish(m_credentialAccessNeedsRetry, true);
            setLifecycle(LifecycleState::error(
                hasAccessToken
                    ? QStringLiteral("Varrow needs to finish retiring its older device binding.")
                    : QStringLiteral("Varrow needs you to sign in again to replace its older "
                                     "local credential generation.")));
            publish(m_controlChannelStatus,
                    ControlChannelStatus::degraded(
                        QStringLiteral("Cloud access stays blocked until the prior Varrow device "
                                       "binding is retired.")));
            // False here keeps bootstrap on the local-only runner path while the recovery is
            // pending.
            return false;
        }
    }

    // Each credential key is read once. A read that throws ends the restore through
    // handleRestoreFailure before any lifecycle is set.
    const bool hasAccessToken = m_credentials->read(CredentialKey::marquenAccessToken).has_value();
    const bool hasDeviceCredential =
        m_credentials->read(CredentialKey::deviceCredential).has_value();
    const bool hasDeviceSession = m_credentials->read(CredentialKey::deviceSession).has_value();
    const bool hasOAuthState = m_credentials->read(CredentialKey::oauthState).has_value();
    const bool hasOAuthVerifier = m_credentials->read(CredentialKey::oauthVerifier).has_value();

    // A stored policy that fails its rules, or was built for another protection level, gives
    // way to the preset of the level.
    bool policyConsistent = m_metadata.executionPolicy.baseProfile == m_metadata.profile;
    if (policyConsistent) {
        try {
            // validate reports failure by throwing; any exception counts as an inconsistent
            // policy.
            m_metadata.executionPolicy.validate();
        } catch (...) {
            policyConsistent = false;
        }
    }
    if (!policyConsistent) {
        m_metadata.executionPolicy = ExecutionPolicy::preset(m_metadata.profile);
        // The replacement preset is saved, so the next launch finds a consistent policy.
        m_metadataStore->save(m_metadata);
    }

    // With the GPT connection off, the channel shows disabled whether or not the user is signed
    // in.
    const bool gptOn = m_metadata.gptConnectionEnabled;
    const ControlChannelStatus signedInStatus =
        gptOn ? ControlChannelStatus::checking() : ControlChannelStatus::disabled();
    const ControlChannelStatus signedOutStatus =
        gptOn ? ControlChannelStatus::signInRequired() : ControlChannelStatus::disabled();

    if (hasAccessToken) {
        // Paired needs all three: a stored device ID, its credential and a session. Example: an ID
        // and a credential with no session fails both tests and falls to the last branch, which
        // keeps the ID and awaits a connection.
        if (m_metadata.deviceID && hasDeviceCredential && hasDeviceSession) {
            setLifecycle(LifecycleState::paired());
        } else if (m_metadata.deviceID && !hasDeviceCredential) {
            // A device ID whose credential is gone is dropped together with its session, so
            // pairing starts over.
            m_metadata.deviceID.reset();
            m_metadataStore->save(m_metadata);
            m_credentials->remove(CredentialKey::deviceSession);
            setLifecycle(LifecycleState::awaitingConnection());
        } else {
            setLifecycle(LifecycleState::awaitingConnection());
        }
        publish(m_controlChannelStatus, signedInStatus);
    } else {
        if (hasOAuthState && hasOAuthVerifier) {
            // An OAuth flow left with both state and verifier stored resumes as signing in, but
            // only from signedOut; any other current lifecycle is kept as is.
            setLifecycle(m_machine.state().kind() == LifecycleState::Kind::signedOut
                             ? LifecycleState::signingIn()
                             : m_machine.state());
        } else {
            setLifecycle(LifecycleState::signedOut());
        }
        publish(m_controlChannelStatus, signedOutStatus);
    }

    // A successful restore clears every recovery and retry flag an earlier failure may have
    // raised, so retryCredentialBootstrap has nothing left to act on.
    publish(m_credentialAccessNeedsRetry, false);
    publish(m_credentialRecoveryNeedsSignIn, false);
    publish(m_credentialRecoveryCanRetry, false);
    return true;
}

// Rethrows the captured exception to dispatch on its type. Only a CredentialStoreError of kind
// legacyCredentialsUnavailable gets the sign-in recovery state; every other error falls through to
// the generic retry state at the end.
void VarrowAppModel::handleRestoreFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CredentialStoreError& storeError) {
        if (storeError.kind() == CredentialStoreError::Kind::legacyCredentialsUnavailable) {
            // A recovery identifier already recorded is kept. Otherwise the current device ID,
            // which may be empty, becomes the binding to retire.
            if (!m_metadata.credentialRecoveryDeviceID) {
                m_metadata.credentialRecoveryDeviceID = m_metadata.deviceID;
                try {
                    m_metadataStore->save(m_metadata);
                } catch (...) {
                    // Kept in memory for this run; the next save writes it.
                }
            }
            if (auto* retiring =
                    dynamic_cast<UnavailableLegacyCredentialRetiring*>(m_credentials.get())) {
                try {
                    retiring->bindUnavailableLegacyDeviceID(m_metadata.credentialRecoveryDeviceID);
                } catch (...) {
                    // The recovery still needs a sign-in, which binds it then.
                }
            }
            publish(m_credentialRecoveryNeedsSignIn, true);
            // Retry stays off here regardless of any stored token, so only a fresh sign-in moves
            // this state on.
            publish(m_credentialRecoveryCanRetry, false);
            publish(m_credentialAccessNeedsRetry, true);
            setLifecycle(LifecycleState::error(QStringLiteral(
                "Varrow needs you to sign in again to replace its older local credential "
                "generation.")));
            publish(
                m_controlChannelStatus,
                ControlChannelStatus::degraded(QStringLiteral(
                    "The prior device binding is preserved until a fresh sign-in retires it.")));
            return;
        }
    } catch (...) {
        // Any other failure is the retry state below.
    }
    // The generic path raises only the retry flag; the two recovery flags keep whatever values
    // they already had.
    publish(m_credentialAccessNeedsRetry, true);
    setLifecycle(LifecycleState::error(
        QStringLiteral("Varrow could not access its local credential store.")));
    publish(m_controlChannelStatus,
            ControlChannelStatus::degraded(QStringLiteral(
                "Varrow could not access the local credentials needed for ChatGPT connections.")));
}

// The working flag brackets the whole attempt and is cleared on every exit. When the existing
// runner process tree cannot be ended, nothing is launched.
void VarrowAppModel::startLocalOnlyRunner()
{
    publish(m_isWorking, true);
    if (!endRunnerProcessTree()) {
        publish(m_isWorking, false);
        return;
    }
    try {
        launchRunner(localOnlyDeviceID, std::nullopt, std::nullopt);
    } catch (...) {
        // A launch failure while a runner runtime exists is shown as a failure message; without a
        // runtime it is recorded as a missing runtime instead.
        if (hasRunnerRuntime()) {
            setFailureMessage(safeMessage(std::current_exception()));
        } else {
            noteMissingRunnerRuntime();
        }
    }
    publish(m_isWorking, false);
}

// Polls readiness on the monotonic clock until the runner is ready, termination begins, or five
// seconds pass. Once ready, it runs the installer on the thread pool and publishes its
// provisioning state once.
QCoro::Task<void> VarrowAppModel::provisionAutomaticUpdatesAfterRunnerReadiness()
{
    const QPointer<VarrowAppModel> alive(this);
    const auto deadline = m_environment.monotonicNow() + readinessWindow;
    while (!m_isTerminating && m_environment.monotonicNow() < deadline) {
        const bool ready =
            co_await m_localNubelRestartController->runnerIsReady(runnerStateDirectory());
        if (!alive) {
            co_return;
        }
        if (ready) {
            // The installer, bundle path and home directory are captured by value, so the pool
            // work never touches the model; any exception from the installer becomes the failed
            // state.
            auto install = [installer = m_environment.installAutomaticUpdates,
                            bundlePath = mainBundlePath(),
                            homeDirectory = m_environment.homeDirectory] {
                try {
                    return installer(bundlePath, homeDirectory);
                } catch (...) {
                    return VarrowNubelAutomaticScheduler::ProvisioningState::failed;
                }
            };
            const auto state = co_await async::runOnThreadPool(std::move(install));
            if (!alive) {
                co_return;
            }
            // Skipped if termination began while the install ran.
            if (!m_isTerminating) {
                publish(m_nubelAutomaticSchedulerState, state);
            }
            co_return;
        }
        try {
            // Cancelling the termination token ends the pause with CancellationError, which stops
            // the wait without publishing anything.
            co_await m_environment.sleep(readinessPollInterval, m_terminationToken);
        } catch (const async::CancellationError&) {
            co_return;
        }
        if (!alive) {
            co_return;
        }
    }
    // Reached on timeout or once m_isTerminating is set; only the timeout publishes a state.
    if (!m_isTerminating) {
        // Without any runner runtime the runner could never have become ready: automatic updates
        // are not available to this copy, which no restart changes.
        publish(m_nubelAutomaticSchedulerState,
                hasRunnerRuntime() ? VarrowNubelAutomaticScheduler::ProvisioningState::failed
                                   : VarrowNubelAutomaticScheduler::ProvisioningState::unavailable);
    }
}

// A bundle path from the build identity wins. Otherwise the executable's absolute directory is
// used; for example, an executable at a/b/varrow gives the absolute path of a/b.
QString VarrowAppModel::mainBundlePath() const
{
    const platform::BuildIdentity& identity = m_environment.identity;
    if (identity.bundlePath) {
        return *identity.bundlePath;
    }
    return QFileInfo(identity.executablePath).absolutePath();
}

// A forced restart ends the runner tree first and stops if that fails. A session then starts only
// when no runner is running, so without force a healthy runner is left as is.
QCoro::Task<void> VarrowAppModel::reconcileServices(bool forceRestart)
{
    if (forceRestart && !endRunnerProcessTree()) {
        co_return;
    }
    if (!m_runnerSupervisor->health().isRunning()) {
        co_await createSessionAndStartRunner(verifiedPairedDeviceID());
    }
}

// Acts only while the retry flag is set, and stops if the restore fails again or needs recovery.
// Unlike bootstrap, this always ends the runner tree and creates a new session, whatever the
// runner's current health.
QCoro::Task<void> VarrowAppModel::retryCredentialBootstrap()
{
    if (isStaticPreview() || !m_credentialAccessNeedsRetry) {
        co_return;
    }
    if (!restoreCredentialBackedState()) {
        co_return;
    }
    if (!endRunnerProcessTree()) {
        co_return;
    }
    co_await createSessionAndStartRunner(verifiedPairedDeviceID());
}

} // namespace varrow
