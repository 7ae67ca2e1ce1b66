/*
 * Starts and stops the local runner process. createSessionAndStartRunner first ends any existing
 * process tree, then launches in one of three ways: local-only, with a fresh device session from
 * the bridge when the connection switch is on and the pairing is verified, or paired without a
 * session. A start counter lets a start that was superseded while awaiting drop its outcome.
 * makeLaunchConfiguration assembles the launch settings, including an account projection, and
 * includes an update's restart intent only for the copy at the installed location. stopRunner and
 * prepareForTermination cancel recovery and end the process. endRunnerProcessTree reports a failed
 * stop through a message claim that the next try clears.
 */
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialStoring.h"
#include "core/credentials/EmergencyAuthoritySigning.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/update/VarrowInstallationPaths.h"
#include "core/update/VarrowNativeRestartIntentStore.h"
#include "platform/UserProcesses.h"

#include <QUrl>

namespace varrow {

namespace {

QUrl fileURL(const QString& path)
{
    // An empty path gives an empty QUrl rather than a file URL for the working directory.
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

} // namespace

std::optional<QString> VarrowAppModel::verifiedPairedDeviceID() const
{
    // A device ID counts as verified only when credentials are readable, the lifecycle is paired
    // and the stored ID is non-empty.
    if (m_credentialAccessNeedsRetry) {
        return std::nullopt;
    }
    if (m_lifecycle.kind() != LifecycleState::Kind::paired) {
        return std::nullopt;
    }
    if (!m_metadata.deviceID || m_metadata.deviceID->isEmpty()) {
        return std::nullopt;
    }
    return m_metadata.deviceID;
}

RunnerNativeAccountProjection
VarrowAppModel::runnerAccountProjection(const std::optional<QString>& pairedDeviceID) const
{
    RunnerNativeAccountProjection projection;
    projection.displayName = m_metadata.displayName;
    projection.profile = m_profile;
    using Availability = RunnerNativeAccountAvailability;
    // An unreadable credential store outranks every lifecycle state.
    if (m_credentialAccessNeedsRetry) {
        projection.availability = Availability::credentialStoreUnavailable;
        return projection;
    }
    switch (m_lifecycle.kind()) {
    // Signed in and available, but not paired, because no device ID is set in this state.
    case LifecycleState::Kind::awaitingConnection:
        projection.availability = Availability::available;
        projection.signedIn = true;
        break;
    case LifecycleState::Kind::revoked: projection.availability = Availability::revoked; break;
    case LifecycleState::Kind::error: projection.availability = Availability::error; break;
    case LifecycleState::Kind::signedOut: projection.availability = Availability::signedOut; break;
    case LifecycleState::Kind::signingIn: projection.availability = Availability::signingIn; break;
    case LifecycleState::Kind::paired:
        projection.availability = Availability::available;
        projection.signedIn = true;
        // Paired only when the caller passes a verified ID; makeLaunchConfiguration passes nothing
        // when the launch ID differs from the verified one.
        projection.paired = pairedDeviceID.has_value();
        projection.deviceID = pairedDeviceID;
        break;
    }
    return projection;
}

QString VarrowAppModel::runnerID() const
{
    const QString host = m_environment.hostName ? m_environment.hostName() : QString();
    // For example, host "lab" gives "macos-lab"; a missing host function or an empty name gives
    // "macos-varrow".
    return QStringLiteral("macos-") + (host.isEmpty() ? QStringLiteral("varrow") : host);
}

bool VarrowAppModel::hasRunnerRuntime() const
{
    RunnerLaunchConfiguration runtime;
    runtime.nodeExecutableURL = fileURL(m_configuration.nodeExecutablePath);
    runtime.repositoryURL = fileURL(m_configuration.varrowRepositoryPath);
    // A throwaway configuration with only the two paths lets hasRuntime's own check decide.
    return runtime.hasRuntime();
}

RunnerLaunchConfiguration
VarrowAppModel::makeLaunchConfiguration(const QString& deviceID,
                                        const std::optional<QString>& deviceSession,
                                        const std::optional<QDateTime>& sessionExpiresAt)
{
    // The session is passed on only when the switch is on and both the session and its expiry are
    // present.
    const bool withSession = m_metadata.gptConnectionEnabled && deviceSession.has_value() &&
                             sessionExpiresAt.has_value();
    const QString stateDirectory = runnerStateDirectory();

    // Only the copy installed at the fixed location takes over an update's restart intent.
    std::optional<VarrowNativeRestartIntent> successor;
    const QString installedLocation = platform::resolvedPath(
        VarrowInstallationPaths(m_environment.homeDirectory).destinationBundleURL);
    // Compared with the resolved install path, so a copy run from anywhere else starts with no
    // successor handoff.
    if (m_installedAppBundleURL == installedLocation) {
        successor = VarrowNativeRestartIntentStore::load(stateDirectory, m_installedAppBuild);
    }

    RunnerLaunchConfiguration configuration;
    configuration.runnerID = runnerID();
    configuration.stateDirectoryURL = fileURL(stateDirectory);
    configuration.nodeExecutableURL = fileURL(m_configuration.nodeExecutablePath);
    configuration.repositoryURL = fileURL(m_configuration.varrowRepositoryPath);
    configuration.bridgeURL = QUrl(m_configuration.runnerBridgeURL.text(), QUrl::StrictMode);
    configuration.deviceID = deviceID;
    configuration.profile = m_profile;
    configuration.executionPolicyJSON = m_metadata.executionPolicy.normalizedJSON();
    configuration.monitoringEnabled = m_metadata.monitoringEnabled;
    configuration.gptConnectionEnabled = withSession;
    if (withSession) {
        configuration.emergencyAuthorityPublicKeyPEM =
            m_emergencyAuthoritySigner->registration().publicKeyPEM;
        // The owner token and public key are added only for a session launch.
        configuration.ownerAccessToken = requiredCredential(CredentialKey::marquenAccessToken);
    }
    configuration.deviceSession = deviceSession;
    configuration.deviceSessionExpiresAt = sessionExpiresAt;

    const std::optional<QString> verified = verifiedPairedDeviceID();
    // A launch for the local-only ID, or for any ID other than the verified one, is projected as
    // not paired.
    configuration.accountProjection =
        runnerAccountProjection(verified == deviceID ? verified : std::nullopt);

    RunnerNativeAppInstance instance;
    instance.build = m_installedAppBuild;
    instance.instanceID = m_nativeAppInstanceID;
    instance.launchedAt = m_nativeAppLaunchedAt;
    instance.bundlePath = m_installedAppBundleURL;
    instance.successorHandoff = successor;
    configuration.nativeAppInstance = instance;
    return configuration;
}

void VarrowAppModel::launchRunner(const QString& deviceID,
                                  const std::optional<QString>& deviceSession,
                                  const std::optional<QDateTime>& sessionExpiresAt)
{
    // Every launch restarts the stability wait that later resets the recovery failure count.
    m_runnerSupervisor->start(makeLaunchConfiguration(deviceID, deviceSession, sessionExpiresAt));
    scheduleRunnerStabilityReset();
}

QCoro::Task<void> VarrowAppModel::createSessionAndStartRunner(std::optional<QString> deviceID)
{
    const QPointer<VarrowAppModel> alive(this);
    // Marks this start as the newest; any earlier start still awaiting will see a mismatch and
    // drop its outcome.
    const quint64 start = ++m_runnerStartGeneration;
    publish(m_isWorking, true);
    // If the old process did not stop, nothing is launched; endRunnerProcessTree has already set
    // the message.
    if (!endRunnerProcessTree()) {
        publish(m_isWorking, false);
        co_return;
    }

    std::exception_ptr failure;
    bool launched = false;
    try {
        if (!deviceID) {
            // No device ID means a local-only launch with no session.
            launchRunner(localOnlyDeviceID, std::nullopt, std::nullopt);
            launched = true;
        } else if (m_metadata.gptConnectionEnabled && verifiedPairedDeviceID() == deviceID) {
            const QString credential = requiredCredential(CredentialKey::deviceCredential);
            const std::shared_ptr<VarrowBridgeClient> bridge =
                m_bridgeClientFactory(m_configuration);
            const DeviceSession session =
                co_await bridge->createDeviceSession(credential, *deviceID);
            // A later start took over while the bridge answered; it launches with the settings
            // in force now and reports its own outcome.
            if (!alive || m_runnerStartGeneration != start) {
                co_return;
            }
            // The switch or the pairing may have changed while the bridge answered.
            if (m_metadata.gptConnectionEnabled && verifiedPairedDeviceID() == deviceID) {
                m_credentials->write(session.value, CredentialKey::deviceSession);
                launchRunner(*deviceID, session.value, session.expiresAt);
                launched = true;
            }
        } else {
            // Paired without the connection switch, or with an unverified ID, the runner starts
            // with no session.
            launchRunner(*deviceID, std::nullopt, std::nullopt);
            launched = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A superseded start reports nothing and leaves m_isWorking to the newer start.
    if (!alive || m_runnerStartGeneration != start) {
        co_return;
    }
    if (failure) {
        // A revoked device is handled as revocation. A missing runtime gets the one-time notice.
        // Any other failure is shown as a message.
        if (bridgeErrorKind(failure) == BridgeError::Kind::revoked) {
            co_await handleDeviceRevoked();
            if (!alive) {
                co_return;
            }
        } else if (!hasRunnerRuntime()) {
            noteMissingRunnerRuntime();
        } else {
            setFailureMessage(safeMessage(failure));
        }
    }
    // A local authority shown before the stop ended with the old process; what the new one
    // reports takes its place.
    if (launched && m_rereadLocalPolicyStatus) {
        m_rereadLocalPolicyStatus = false;
        co_await readLocalExecutionPolicyStatus();
        if (!alive) {
            co_return;
        }
    }
    // Cleared only by the start that is still current, after any policy status reread.
    publish(m_isWorking, false);
}

void VarrowAppModel::noteMissingRunnerRuntime()
{
    // Not a failure the user could act on, and the same on every start: said once, plainly.
    if (m_toldRunnerRuntimeMissing) {
        // Shown at most once for the model's lifetime.
        return;
    }
    m_toldRunnerRuntimeMissing = true;
    setMessage(QStringLiteral("Local protection is not installed with this copy of Varrow, so "
                              "local checks and the command-line tool are not available."));
}

void VarrowAppModel::startReconcileTask(bool forceRestart)
{
    // Runs on a later turn of the event loop, like any task the model starts, and is let go;
    // dropped when the model is gone by then.
    QMetaObject::invokeMethod(
        this, [this, forceRestart] { async::letGo(reconcileServices(forceRestart)); },
        Qt::QueuedConnection);
}

void VarrowAppModel::startRunner()
{
    // A user-requested start always forces a restart.
    startReconcileTask(true);
}

void VarrowAppModel::reconcileServicesAfterWake()
{
    setMessage(QStringLiteral("Computer resumed. Reconnecting Varrow services…"));
    startReconcileTask(true);
}

bool VarrowAppModel::beginRelaunchAfterUpdate() const
{
    // Never true once termination has begun, even if an update asked for a relaunch.
    return !m_isTerminating && m_shouldRelaunchAfterUpdate;
}

void VarrowAppModel::prepareForTermination()
{
    m_isTerminating = true;
    // Cleared so that quitting after this point does not trigger an update relaunch.
    publish(m_shouldRelaunchAfterUpdate, false);
    stopRunner();
    // Waits of the start-up end now; a wait left suspended would outlive the program.
    m_terminationToken.cancel();
}

void VarrowAppModel::stopRunner()
{
    cancelRunnerRecovery();
    // Forgotten with its runner, without a withdrawal at the control plane.
    const std::optional<LocalPolicyAuthorityToken> held =
        std::exchange(m_localPolicyAuthorityToken, std::nullopt);
    if (!endRunnerProcessTree()) {
        m_localPolicyAuthorityToken = held;
        return;
    }
    // Local authority is forgotten only once the process is known to have ended.
    forgetLocalPolicyAuthority();
    sayServicesStopped();
}

void VarrowAppModel::sayServicesStopped()
{
    setMessage(QStringLiteral(
        "Varrow local services are stopped until you restart them or reopen the app."));
}

bool VarrowAppModel::endRunnerProcessTree()
{
    // This try says its own outcome: an end it sees is not the late end of the last one.
    if (m_messageClaim == MessageClaim::runnerNotStopped) {
        setMessage(std::nullopt);
    }
    // A successful emergency stop lets callers go on to launch or to report the services as
    // stopped.
    if (m_runnerSupervisor->emergencyStop()) {
        return true;
    }
    // Still running as far as anyone can tell: shown so, with its authorities, until a later
    // stop sees it end.
    setFailureMessage(QStringLiteral("The Varrow local runner did not stop in time and may still "
                                     "be running. Choose Restart services to try again."));
    // Claims the message so that the next try can clear it before reporting its own outcome.
    m_messageClaim = MessageClaim::runnerNotStopped;
    return false;
}

} // namespace varrow
