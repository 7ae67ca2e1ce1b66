#pragma once

#include "base/Async.h"
#include "core/domain/CapabilityProfile.h"
#include "core/domain/ControlRequest.h"
#include "core/domain/DeviceMetadata.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/domain/EmergencyInvocation.h"
#include "core/domain/ExecutionPolicy.h"
#include "core/domain/HostedReceipts.h"
#include "core/domain/Lifecycle.h"
#include "core/hosted/BridgeConfiguration.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/HostedDevice.h"
#include "core/local/DeviceContextRecords.h"
#include "core/local/MonitoringRecords.h"
#include "core/local/NativeToolLibraryPresentation.h"
#include "core/local/SecurityActivityRecords.h"
#include "core/permissions/PermissionStoreRecords.h"
#include "core/runner/LocalExecutionPolicyRecords.h"
#include "core/runner/LocalRunnerTokenFiles.h"
#include "core/update/NubelAutomaticUpdatePreferences.h"
#include "core/update/NubelUpdateState.h"
#include "core/update/VarrowNubelAutomaticScheduler.h"
#include "platform/BuildIdentity.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace varrow {

class BridgeConfigurationStoring;
class ControlRequestNotifying;
class CredentialStoring;
enum class CredentialKey;
class DeviceMetadataStoring;
class EmergencyAuthoritySigning;
class LocalDeviceContextControlling;
class LocalExecutionPolicyControlling;
class LocalMonitoringControlling;
class LocalNubelRestartControlling;
class LocalPermissionPolicyV2Controlling;
class LocalPresentationControlling;
class LocalSecurityActivityControlling;
class MarquenAuthenticating;
class NubelCommandRunning;
class RunnerSupervisor;
class VarrowBridgeClient;
struct CredentialMutation;
struct MarquenSession;
struct PermissionPolicyDraft;
struct RunnerLaunchConfiguration;
struct RunnerNativeAccountProjection;

class VarrowAppModelProbe; // tests only

// Everything the coordinator works with, handed over once at construction. The model owns what it
// is given (the supervisor is shared with the views). An absent signer is replaced by the keychain
// signer over `credentials`, absent runner token files by the file system's.
struct VarrowAppModelCollaborators {
    using BridgeClientFactory =
        std::function<std::shared_ptr<VarrowBridgeClient>(const BridgeConfiguration&)>;
    using MarquenAuthenticatorFactory =
        std::function<std::shared_ptr<MarquenAuthenticating>(const BridgeConfiguration&)>;

    std::shared_ptr<CredentialStoring> credentials;
    std::shared_ptr<DeviceMetadataStoring> metadataStore;
    std::shared_ptr<BridgeConfigurationStoring> configurationStore;
    BridgeClientFactory bridgeClientFactory;
    MarquenAuthenticatorFactory marquenAuthenticatorFactory;
    std::shared_ptr<RunnerSupervisor> runnerSupervisor;
    std::shared_ptr<NubelCommandRunning> nubelCommandRunner;
    std::shared_ptr<ControlRequestNotifying> controlRequestNotifier;
    std::shared_ptr<EmergencyAuthoritySigning> emergencyAuthoritySigner;
    std::shared_ptr<LocalExecutionPolicyControlling> localExecutionPolicyController;
    std::shared_ptr<LocalMonitoringControlling> localMonitoringController;
    std::shared_ptr<LocalSecurityActivityControlling> localSecurityActivityController;
    std::shared_ptr<LocalDeviceContextControlling> localDeviceContextController;
    std::shared_ptr<LocalPermissionPolicyV2Controlling> localPermissionPolicyV2Controller;
    std::shared_ptr<LocalPresentationControlling> localPresentationController;
    std::shared_ptr<LocalNubelRestartControlling> localNubelRestartController;
    // Absent: the token files in the runner's state directory (FileSystemRunnerTokenFiles).
    std::shared_ptr<LocalRunnerTokenFiles> runnerTokenFiles;
    // Absent: the running bundle's build number (0 when it has none that parses).
    std::optional<qint64> installedAppBuild;
    // Absent: the running bundle's folder (the executable's folder outside a bundle).
    std::optional<QString> installedAppBundleURL;
    // Seconds; kept at no less than 0.001.
    double controlChannelFreshnessInterval = 20;

    // The production collaborators of a build: the sealed-file vault of its namespace, its
    // settings file, the HTTPS clients, a new runner supervisor, the updater tool of its bundle
    // and the runner clients on port 8787 with the token files they read. No signer: the model
    // makes the keychain signer.
    static VarrowAppModelCollaborators standard(const platform::BuildIdentity& identity,
                                                std::shared_ptr<ControlRequestNotifying> notifier);
};

// What the coordinator asks of the machine it runs on. Tests replace the clock, the sleeps and the
// agent installation so that back-offs and windows run without real waiting.
struct VarrowAppModelEnvironment {
    // Waits `duration` on the boot-time clock; throws async::CancellationError when the token is
    // cancelled first.
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds duration,
                                                    async::CancellationToken token)>;
    // Monotonic time for deadlines (the readiness window).
    using MonotonicClock = std::function<std::chrono::nanoseconds()>;
    // Provisions the automatic-update agent for the bundle and home folder; runs off the main
    // thread; may throw (the caller records `failed`).
    using AutomaticUpdateInstaller = std::function<VarrowNubelAutomaticScheduler::ProvisioningState(
        const QString& bundlePath, const QString& homeDirectory)>;

    // The running program: bundle identifier and build number, arguments and environment.
    platform::BuildIdentity identity;
    QString homeDirectory;
    // The host's name for people; empty when it has none.
    HostNameSource hostName;
    std::function<QDateTime()> currentTime;
    MonotonicClock monotonicNow;
    Sleeper sleep;
    AutomaticUpdateInstaller installAutomaticUpdates;

    // The running process with the real clocks, sleeps and agent installation.
    static VarrowAppModelEnvironment ofCurrentProcess();
    // The same for an explicit identity (a test or a preview build).
    static VarrowAppModelEnvironment forIdentity(platform::BuildIdentity identity);
};

// A background task of the model, let go (async::letGo), as the token that cancels it and the
// generation that tells it from the one that replaced it. Declared outside the model so that its
// member initialisers are complete where the model declares std::optional of it (clang refuses to
// default-construct it otherwise).
struct VarrowAppModelTask {
    async::CancellationToken token;
    quint64 generation = 0;
    void cancel() const { token.cancel(); }
};

// The one coordinator of the application. Lives on the main thread for the life of the process;
// every window and panel reads its published state and changes the system only through its
// methods. `changed()` follows every change of a published field (views recompute from the
// getters). Asynchronous methods resume on the main thread; callers keep the model alive while
// they await one. Its own background tasks (runner recovery, the stability reset) hold it weakly
// and end without effect once it is gone.
class VarrowAppModel : public QObject {
    Q_OBJECT

public:
    using Collaborators = VarrowAppModelCollaborators;
    using Environment = VarrowAppModelEnvironment;

    // This Mac's identity towards the control plane.
    struct DeviceIdentity {
        QString deviceID;   // "varrow-macos-" and a lower-case UUID when made here
        QString credential; // 43 base64url characters when made here
        bool operator==(const DeviceIdentity&) const = default;
    };

    // The Dangerous Mode authority this process activated, kept only in memory.
    struct LocalPolicyAuthorityToken {
        QString authorityID;
        QString runnerSessionID;
        QString token;
        bool operator==(const LocalPolicyAuthorityToken&) const = default;
    };

    static inline const QString localOnlyDeviceID = QStringLiteral("varrow-local");
    static inline const QString productionBundleIdentifier = QStringLiteral("com.brimfold.varrow");

    // Builds the model from its collaborators. Reads the device metadata and the configuration
    // store; starts no task, reads no credential, touches no network, starts no runner.
    explicit VarrowAppModel(Collaborators collaborators,
                            Environment environment = Environment::ofCurrentProcess(),
                            QObject* parent = nullptr);
    ~VarrowAppModel() override;

    VarrowAppModel(const VarrowAppModel&) = delete;
    VarrowAppModel& operator=(const VarrowAppModel&) = delete;

    // ---- Published state -----------------------------------------------------------------------
    const LifecycleState& lifecycle() const { return m_lifecycle; }
    CapabilityProfile profile() const { return m_profile; }
    const BridgeConfiguration& configuration() const { return m_configuration; }
    const std::optional<QString>& message() const { return m_message; }
    // Whether `message` reports an operation that failed (the main window styles it so).
    bool messageIsFailure() const { return m_messageIsFailure; }
    // Counts the messages published: the same words published again are a new message, which
    // the main window shows again even after the user dismissed the earlier one.
    quint64 messagePublication() const { return m_messagePublication; }
    bool isWorking() const { return m_isWorking; }
    bool credentialAccessNeedsRetry() const { return m_credentialAccessNeedsRetry; }
    bool credentialRecoveryNeedsSignIn() const { return m_credentialRecoveryNeedsSignIn; }
    bool credentialRecoveryCanRetry() const { return m_credentialRecoveryCanRetry; }
    const NubelUpdateState& nubelUpdateState() const { return m_nubelUpdateState; }
    bool shouldRelaunchAfterUpdate() const { return m_shouldRelaunchAfterUpdate; }
    VarrowNubelAutomaticScheduler::ProvisioningState nubelAutomaticSchedulerState() const
    {
        return m_nubelAutomaticSchedulerState;
    }
    const std::optional<NubelAutomaticUpdatePreferences>& nubelAutomaticPreferences() const
    {
        return m_nubelAutomaticPreferences;
    }
    const std::optional<QString>& nubelAutomaticPreferencesError() const
    {
        return m_nubelAutomaticPreferencesError;
    }
    bool isLoadingNubelAutomaticPreferences() const { return m_isLoadingNubelAutomaticPreferences; }
    const QList<IncomingControlRequest>& incomingControlRequests() const
    {
        return m_incomingControlRequests;
    }
    const QList<CapabilityGrantRecord>& capabilityGrants() const { return m_capabilityGrants; }
    const QList<EmergencyAuthorityRequest>& incomingEmergencyRequests() const
    {
        return m_incomingEmergencyRequests;
    }
    const QList<EmergencyAuthority>& emergencyAuthorities() const { return m_emergencyAuthorities; }
    const QList<EmergencyInvocation>& emergencyInvocations() const
    {
        return m_emergencyInvocations;
    }
    const ControlChannelStatus& controlChannelStatus() const { return m_controlChannelStatus; }
    const std::optional<LocalExecutionPolicyStatus>& localExecutionPolicyStatus() const
    {
        return m_localExecutionPolicyStatus;
    }
    const std::optional<LocalExecutionPolicyActivationReceipt>& localPolicyActivationReceipt() const
    {
        return m_localPolicyActivationReceipt;
    }
    const std::optional<MonitoringBrief>& monitoringBrief() const { return m_monitoringBrief; }
    const std::optional<SecurityEventProjection>& securityActivity() const
    {
        return m_securityActivity;
    }
    const QList<HostedDevice>& hostedDevices() const { return m_hostedDevices; }
    bool hostedDevicesDegraded() const { return m_hostedDevicesDegraded; }
    const std::optional<QDateTime>& hostedDevicesLoadedAt() const
    {
        return m_hostedDevicesLoadedAt;
    }
    const std::optional<NativeToolLibraryPresentation>& toolLibraryPresentation() const
    {
        return m_toolLibraryPresentation;
    }
    const std::optional<DeviceContext>& deviceContext() const { return m_deviceContext; }
    const QList<PermissionCapability>& permissionCapabilities() const
    {
        return m_permissionCapabilities;
    }
    const std::optional<PermissionPolicyList>& permissionPolicies() const
    {
        return m_permissionPolicies;
    }
    const std::optional<PermissionFolderBindingList>& permissionFolderBindings() const
    {
        return m_permissionFolderBindings;
    }

    // The one runner supervisor; views observe its `health` directly.
    RunnerSupervisor& runnerSupervisor() const { return *m_runnerSupervisor; }

    // ---- Derived presentation state (recomputed on every read) ---------------------------------
    QString deviceDisplayName() const;
    // "…" and the last 8 characters of the device identifier, or "not paired".
    QString deviceIdentifierLabel() const;
    // Host of the control-plane URL, or "Varrow bridge".
    QString bridgeHost() const;
    bool monitoringEnabled() const;
    bool gptConnectionEnabled() const;
    bool standingFullAccessEnabled() const;
    bool launchAtLoginEnabled() const;
    // Whether the configured node executable and runner checkout exist at all: without them this
    // copy has no local protection to start.
    bool hasRunnerRuntime() const;
    // False when this copy knows that the signed update channel cannot work in it (no update
    // tool or no release authority): no check is offered and no settings are read.
    bool nubelUpdatesAvailable() const { return !m_nubelUpdatesKnownUnavailable; }
    ExecutionPolicy executionPolicy() const;
    bool dangerousModePolicySelected() const;
    bool dangerousModeActive() const;
    QString localDeliveryStatus() const;
    ProtectionPosture currentPosture() const;
    // Active and unexpired, the one that ends first first.
    QList<EmergencyAuthority> activeEmergencyAuthorities() const;
    std::optional<IncomingControlRequest> pendingControlRequest() const;
    std::optional<EmergencyAuthorityRequest> pendingEmergencyRequest() const;
    std::optional<MonitoringObservation> pendingMonitoringObservation() const;

    // ---- Start-up and credential restore -------------------------------------------------------
    // Once per process, from the shell's start task. Returns at once in the static preview.
    void bootstrap();
    // Starts the credential store's first read on the thread pool and returns: on a first start
    // that read migrates the store, on any start it has the device key fetched from the keyring,
    // and bootstrap() then finds both done (its reads wait for this one). Whatever it meets,
    // bootstrap() meets again and reports. For the program only: the store must allow reads from
    // any thread, as the protected file store does. Does nothing in the static preview.
    void readCredentialsAhead();
    // The main window's retry after the credential store could not be read.
    QCoro::Task<void> retryCredentialBootstrap();
    // Brings the runner back: with `forceRestart` always, else only when it is not running.
    QCoro::Task<void> reconcileServices(bool forceRestart);

    // ---- Sign-in and credential recovery -------------------------------------------------------
    // The authorization URL to open, or none when no sign-in was started.
    QCoro::Task<std::optional<QString>> beginSignIn();
    QCoro::Task<std::optional<QString>> beginCredentialRecoverySignIn();
    // Forgets the sign-in in progress (its one-time values included, so a late redirect for it
    // is refused) and returns to signed out. Nothing happens in any other state.
    void cancelSignIn();
    // The OAuth redirect handed over by the shell.
    QCoro::Task<void> handleMarquenCallback(QString url);
    QCoro::Task<void> retryCredentialRecovery();
    QCoro::Task<void> signOut();

    // ---- Poll loop, refreshers and the bridge poll ---------------------------------------------
    // Runs until `cancellation` is cancelled; never throws.
    QCoro::Task<void> monitorControlRequests(std::chrono::milliseconds pollInterval,
                                             async::CancellationToken cancellation);
    QCoro::Task<void> consumeAutomaticRestartRequest(QDateTime now);
    QCoro::Task<void> refreshToolLibraryPresentation();
    QCoro::Task<void> refreshDeviceContext();
    QCoro::Task<void> refreshPermissionPolicyV2();
    QCoro::Task<void> refreshSecurityActivity();
    QCoro::Task<void> refreshDevices(bool force);
    QCoro::Task<void> refreshMonitoringBrief();
    QCoro::Task<void> refreshControlRequests();

    // ---- Runner ---------------------------------------------------------------------------------
    // "Restart services": an emergency stop, then a fresh start in a task of its own.
    void startRunner();
    // After the machine woke from sleep.
    void reconcileServicesAfterWake();
    bool beginRelaunchAfterUpdate() const;
    void prepareForTermination();
    void stopRunner();

    // ==== Answers, switches, policies, edits and updates ========================================
    // Built on top of the core above, in their own source files.
    QCoro::Task<void>
    respond(IncomingControlRequest request, ControlRequestDecision decision,
            std::optional<CapabilityGrantDuration> grantDuration,
            std::optional<qint64> grantTtlSeconds,
            std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence);
    QCoro::Task<void> revokeCapabilityGrant(CapabilityGrantRecord grant);
    QCoro::Task<void> respond(EmergencyAuthorityRequest request, ControlRequestDecision decision);
    QCoro::Task<void> stopEmergencyAccess(EmergencyAuthority authority);
    QCoro::Task<void> setMonitoringEnabled(bool enabled);
    QCoro::Task<void> setGPTConnectionEnabled(bool enabled);
    QCoro::Task<void> setStandingFullAccessEnabled(bool enabled);
    void setLaunchAtLoginEnabled(bool enabled);
    QCoro::Task<void> activateExecutionPolicyPreset(ExecutionPolicyPreset preset);
    QCoro::Task<void> saveCustomExecutionPolicy(ExecutionPolicy policy);
    QCoro::Task<void> refreshLocalExecutionPolicyStatus();
    QCoro::Task<void> activateDangerousMode();
    QCoro::Task<void> stopDangerousMode();
    QCoro::Task<void> selectProfile(CapabilityProfile profile);
    void saveConfiguration(BridgeConfiguration configuration);
    QCoro::Task<bool> savePermissionPolicy(PermissionPolicyDraft draft,
                                           std::optional<PermissionPolicy> existing);
    QCoro::Task<void> deletePermissionPolicy(PermissionPolicy policy);
    QCoro::Task<bool> addPermissionFolder(QString path, std::optional<QString> defaultPolicyID);
    QCoro::Task<void> deletePermissionFolder(PermissionFolderBinding binding);
    QCoro::Task<bool> saveDefaultPermissionBinding(PermissionDefaultBinding binding);
    QCoro::Task<bool> addDeviceContextNote(QString title, QString body, QList<QString> tags);
    QCoro::Task<bool> updateDeviceContextNote(DeviceContextNote note, QString title, QString body,
                                              QList<QString> tags);
    QCoro::Task<void> deleteDeviceContextNote(DeviceContextNote note);
    QCoro::Task<std::optional<DeviceContextExport>> exportDeviceContext();
    QCoro::Task<void> acknowledgeMonitoringObservation(MonitoringObservation observation);
    QCoro::Task<void> checkForUpdates();
    QCoro::Task<void> applyCheckedUpdate();
    void retryRelaunchAfterUpdate();
    QCoro::Task<void> relaunchFailedAfterUpdate();
    QCoro::Task<void> loadNubelAutomaticPreferences();
    QCoro::Task<void> setNubelAutomaticUpdatesEnabled(bool enabled);
    QCoro::Task<void> setNubelAutomaticRestartPolicy(NubelAutomaticRestartPolicy policy);
    QCoro::Task<void> setNubelAutomaticCriticalPriority(bool enabled);
    QCoro::Task<void> pinNubelAutomaticUpdatesToInstalledBuild();
    QCoro::Task<void> unpinNubelAutomaticUpdates();

Q_SIGNALS:
    // After every change of a published field.
    void changed();
    // After `hostedDevicesLoadedAt` moved (every successful device fetch, so every 30 seconds
    // while the poll loop runs). Announced apart from changed(): only the Devices page shows it,
    // and a fetch that brings nothing new redraws nothing else.
    void hostedDevicesLoadedAtChanged();

private:
    friend class VarrowAppModelProbe;

    using CancellableTask = VarrowAppModelTask;

    // Every view redraws on changed(): a value equal to the one published announces nothing.
    template <typename T, typename V>
    void publish(T& field, V&& value)
    {
        T next(std::forward<V>(value));
        const bool same = next == field;
        field = std::move(next);
        if (!same) {
            Q_EMIT changed();
        }
    }
    void setLifecycle(LifecycleState state);
    // The status line: an outcome, or (setFailureMessage) a failure. Every call is a new
    // message, also with the words of the one before.
    void setMessage(std::optional<QString> text) { announceMessage(std::move(text), false); }
    void setFailureMessage(QString text) { announceMessage(std::move(text), true); }
    // A failure that every poll pass meets again while it lasts: announced only when it is not
    // the failure shown already, so a dismissed one stays dismissed until something changes.
    void setRecurringFailureMessage(QString text)
    {
        if (!m_messageIsFailure || m_message != text) {
            setFailureMessage(std::move(text));
        }
    }
    void announceMessage(std::optional<QString> text, bool failure)
    {
        if (!text && !m_message) {
            return;
        }
        if (text) {
            ++m_messagePublication;
        }
        m_messageClaim = MessageClaim::none;
        m_messageIsFailure = text && failure;
        m_message = std::move(text);
        Q_EMIT changed();
    }

    QDateTime now() const;
    QString runnerStateDirectory() const;
    std::optional<LocalExecutionPolicyAuthority> activeLocalPolicyAuthority() const;
    bool isStaticPreview() const;

    // ---- Start-up (AppModelStartup.cpp) ----
    bool restoreCredentialBackedState();
    // False when an older credential generation waits to be retired (its state is published).
    bool restoreCredentialBackedStateThrowing();
    void handleRestoreFailure(const std::exception_ptr& error);
    QCoro::Task<void> provisionAutomaticUpdatesAfterRunnerReadiness();
    void startLocalOnlyRunner();
    void startupTask(bool restored);
    QCoro::Task<void> runStartupTask(bool restored);
    // The running bundle's folder (the executable's folder outside a bundle).
    QString mainBundlePath() const;

    // ---- Sign-in and failures (AppModelSignIn.cpp, AppModelFailures.cpp) ----
    QCoro::Task<void> perform(bool transitionOnFailure,
                              std::function<QCoro::Task<void>()> operation);
    // The error's own sentence, or "The requested operation could not be completed.".
    QString safeMessage(const std::exception_ptr& error) const;
    static std::optional<BridgeError::Kind> bridgeErrorKind(const std::exception_ptr& error);
    QCoro::Task<void> completeMarquenSignIn(QString url);
    // Forgets the pending sign-in's one-time values; an exchange still under way keeps nothing.
    void forgetSignInInProgress();
    QCoro::Task<void> completeCredentialRecoveryRetry(QString accessToken);
    QString requiredCredential(CredentialKey key);
    void persistMarquenSession(const MarquenSession& session, bool requireRefreshToken);
    QCoro::Task<void> finishCredentialRecoveryIfNeeded(QString accessToken);
    void mutateCredentialsAtomically(const QList<CredentialMutation>& mutations);

    // ---- Loss of standing (AppModelStanding.cpp) ----
    void expireMarquenSessionPreservingDeviceBinding();
    // Empties the published requests, grants and emergency lists of the account.
    void forgetAccountLists();
    QCoro::Task<void> invalidateLocalExecutionPolicyRuntime(QString reason);
    void clearDeviceBinding(bool deleteCredentials);
    QCoro::Task<std::optional<QString>> revokeHostedLocalPolicyActivation(QString authorityID,
                                                                          QString reason);
    // The revocation order: withdraw the local authority, forget the binding, lifecycle revoked.
    QCoro::Task<void> handleDeviceRevoked();
    // Sign-out, the ChatGPT switch turned off, revocation or sign-in expiry: a bridge poll pass or
    // an answer under way publishes and sends nothing more once it resumes.
    void endAccess() { ++m_accessGeneration; }

    // ---- Local execution-policy authorities (AppModelLocalAuthority.cpp) ----
    // Whether a runner process exists that could hold a local authority.
    bool runnerProcessExists() const;
    // The runner process ended, and every local authority with it: forgets the held token, the
    // receipt and the status, and has the next start read the status again.
    void forgetLocalPolicyAuthority();
    // The same when the supervisor reports that no runner process exists any more; a held
    // activation is also withdrawn at the control plane, best effort, in a task of its own.
    void localPolicyRunnerEnded();
    // One read of the runner's status: published, with the held token kept only while the status
    // shows it active. False when the status could not be read; then nothing changes, since an
    // authority may still be live.
    QCoro::Task<bool> readLocalExecutionPolicyStatus();
    // After an operation on a local authority whose outcome was not confirmed, when none should
    // exist: reads the status and stops every authority it does not report ended (with `token`
    // where it was issued for it). When the status cannot be read, a stop is not confirmed or an
    // authority is still live afterwards, ends the runner's process tree and starts it again.
    // True when it did.
    QCoro::Task<bool>
    endUnwantedLocalPolicyAuthorities(std::optional<LocalPolicyAuthorityToken> token,
                                      QString reason);

    // ---- Poll loop (AppModelPollLoop.cpp) ----
    // Signed in as far as the vault and the bridge go: any lifecycle but signed out and signing
    // in (the vault holds no sign-in token then, but for the moment a finishing sign-in stores
    // its own before it moves on).
    bool signedIn() const;

    // ---- Control channel (AppModelControlChannel.cpp, AppModelBridgePoll.cpp) ----
    void markControlChannelCheckingIfStale(const QDateTime& now);
    DeviceIdentity ensureDeviceIdentity();
    QCoro::Task<void> registerControlChannel(std::shared_ptr<VarrowBridgeClient> bridge,
                                             DeviceIdentity identity);
    QCoro::Task<void> refreshControlRequestsGuarded();
    QCoro::Task<void> handleBridgePollFailure(std::exception_ptr error);

    // ---- Runner (AppModelRunner.cpp, AppModelRecovery.cpp) ----
    void launchRunner(const QString& deviceID, const std::optional<QString>& deviceSession,
                      const std::optional<QDateTime>& sessionExpiresAt);
    // Says once per process, as a plain notice, that this copy has no local protection.
    void noteMissingRunnerRuntime();
    // The emergency stop of the runner's process tree. False, with the user told, when the tree
    // outlived the stop's bound: it is still shown running with what it holds, and the next stop
    // tries again.
    bool endRunnerProcessTree();
    // The line for a runner that stays stopped until the user starts it again.
    void sayServicesStopped();
    RunnerLaunchConfiguration
    makeLaunchConfiguration(const QString& deviceID, const std::optional<QString>& deviceSession,
                            const std::optional<QDateTime>& sessionExpiresAt);
    QCoro::Task<void> createSessionAndStartRunner(std::optional<QString> deviceID);
    std::optional<QString> verifiedPairedDeviceID() const;
    RunnerNativeAccountProjection
    runnerAccountProjection(const std::optional<QString>& pairedDeviceID) const;
    QString runnerID() const;
    void scheduleRunnerRecovery(qint32 exitStatus);
    void scheduleRunnerStabilityReset();
    void cancelRunnerRecovery();
    static QCoro::Task<void> runRunnerRecovery(QPointer<VarrowAppModel> model,
                                               std::chrono::milliseconds delay, qint32 exitStatus,
                                               async::CancellationToken token, quint64 generation);
    static QCoro::Task<void> runRunnerStabilityReset(QPointer<VarrowAppModel> model,
                                                     async::CancellationToken token,
                                                     quint64 generation);
    // reconcileServices(forceRestart) on a later turn of the event loop.
    void startReconcileTask(bool forceRestart);

    // ==== Private operations of the answers, switches, policies and updates =====================
    static QString delegatedApprovalActionLabel(const QString& action);
    // The wrapped steps of the answers (AppModelAnswers.cpp, AppModelEmergencyAnswers.cpp).
    QCoro::Task<void>
    answerControlRequest(IncomingControlRequest request, ControlRequestDecision decision,
                         std::optional<CapabilityGrantDuration> grantDuration,
                         std::optional<qint64> grantTtlSeconds,
                         std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence);
    QCoro::Task<void> revokeCapabilityGrantAtBridge(CapabilityGrantRecord grant);
    QCoro::Task<void> answerEmergencyRequest(EmergencyAuthorityRequest request,
                                             ControlRequestDecision decision,
                                             std::optional<EmergencyAuthorityReceipt> receipt);
    QCoro::Task<void> refuseEmergencyRequest(EmergencyAuthorityRequest request,
                                             std::exception_ptr signingError);
    QCoro::Task<void> revokeEmergencyAuthorityAtBridge(EmergencyAuthority authority);
    // The bridge poll's emergency step and its delivery of queued results.
    QCoro::Task<void> refreshEmergencyAuthorityState(std::shared_ptr<VarrowBridgeClient> bridge,
                                                     DeviceIdentity identity);
    QCoro::Task<QList<EmergencyInvocation>>
    processEmergencyResultQueue(std::shared_ptr<VarrowBridgeClient> bridge, DeviceIdentity identity,
                                QList<EmergencyAuthority> authorities,
                                QList<EmergencyInvocation> invocations);
    void pruneExpiredEmergencyAccess(const QDateTime& now);
    // The choice it took (execution-policy generation), or 0 when the policy did not validate.
    QCoro::Task<quint64> activateExecutionPolicy(ExecutionPolicy policy, QString message);
    QCoro::Task<void>
    endDroppedLocalPolicyAuthority(std::optional<LocalExecutionPolicyAuthority> authority,
                                   std::optional<LocalPolicyAuthorityToken> token);
    // None once another execution policy was chosen after `choice`.
    QCoro::Task<std::optional<LocalExecutionPolicyStatus>>
    waitForLocalExecutionPolicyRunner(quint64 choice);
    // Stops a local execution-policy authority on the runner: with the token when it was issued
    // for that authority, else by name; no call without either. The failure's sentence, or none
    // once the runner confirmed the stop.
    QCoro::Task<std::optional<QString>>
    stopLocalPolicyAuthority(std::optional<LocalExecutionPolicyAuthority> authority,
                             std::optional<LocalPolicyAuthorityToken> token, QString reason);
    // Undoes what a Dangerous Mode activation overtaken by another choice may have made once it
    // went out: its held token, its hosted registration, and in the runner every authority unless
    // both the latest choice and the saved policy are Dangerous Mode, else its own.
    QCoro::Task<void> withdrawOvertakenActivation(bool sent,
                                                  std::optional<LocalPolicyAuthorityToken> granted,
                                                  bool registered);
    QMap<ExecutionPolicyLocation, QList<QString>> defaultLocalPolicyRoots() const;
    void persistProfile(CapabilityProfile profile);
    // The paired half of selectProfile, run inside perform (AppModelProtection.cpp).
    QCoro::Task<void> changeProfileWithBridge(CapabilityProfile profile);
    // The body of setGPTConnectionEnabled, run inside perform (AppModelServiceSwitches.cpp).
    QCoro::Task<void> changeGPTConnection(bool enabled);
    // Saves and adopts the next metadata; false (with the sentence shown) when it was not saved.
    bool adoptMetadata(DeviceMetadata next, const QString& failureMessage);
    void forgetRemoteRequests();
    QCoro::Task<void>
    configureNubelAutomaticPreferences(NubelAutomaticUpdatePreferenceChange change);
    QCoro::Task<void> handleNubelAutomaticPreferenceFailure(std::exception_ptr error);
    QCoro::Task<void>
    finishNubelAutomaticPreferenceWrite(std::optional<NubelAutomaticUpdatePreferences> stored,
                                        std::exception_ptr failure, QString savedMessage);
    // Local-feature edits (AppModelLocalEdits.cpp).
    template <typename Write>
    QCoro::Task<bool> editPermissions(Write write, QString failureSentence);
    QCoro::Task<bool> finishDeviceContextWrite(std::optional<DeviceContext> stored,
                                               QString failureSentence);
    QCoro::Task<std::optional<qint64>> deviceContextRevisionForWrite();

    // ---- Published state ----
    LifecycleState m_lifecycle = LifecycleState::signedOut();
    CapabilityProfile m_profile = CapabilityProfile::monitoringOnly;
    BridgeConfiguration m_configuration;
    std::optional<QString> m_message;
    bool m_messageIsFailure = false;
    quint64 m_messagePublication = 0;
    bool m_isWorking = false;
    bool m_credentialAccessNeedsRetry = false;
    bool m_credentialRecoveryNeedsSignIn = false;
    bool m_credentialRecoveryCanRetry = false;
    NubelUpdateState m_nubelUpdateState = NubelUpdateState::idle();
    bool m_shouldRelaunchAfterUpdate = false;
    VarrowNubelAutomaticScheduler::ProvisioningState m_nubelAutomaticSchedulerState =
        VarrowNubelAutomaticScheduler::ProvisioningState::unavailable;
    std::optional<NubelAutomaticUpdatePreferences> m_nubelAutomaticPreferences;
    std::optional<QString> m_nubelAutomaticPreferencesError;
    bool m_isLoadingNubelAutomaticPreferences = false;
    QList<IncomingControlRequest> m_incomingControlRequests;
    QList<CapabilityGrantRecord> m_capabilityGrants;
    QList<EmergencyAuthorityRequest> m_incomingEmergencyRequests;
    QList<EmergencyAuthority> m_emergencyAuthorities;
    QList<EmergencyInvocation> m_emergencyInvocations;
    ControlChannelStatus m_controlChannelStatus = ControlChannelStatus::disabled();
    std::optional<LocalExecutionPolicyStatus> m_localExecutionPolicyStatus;
    std::optional<LocalExecutionPolicyActivationReceipt> m_localPolicyActivationReceipt;
    std::optional<MonitoringBrief> m_monitoringBrief;
    std::optional<SecurityEventProjection> m_securityActivity;
    QList<HostedDevice> m_hostedDevices;
    bool m_hostedDevicesDegraded = false;
    std::optional<QDateTime> m_hostedDevicesLoadedAt;
    std::optional<NativeToolLibraryPresentation> m_toolLibraryPresentation;
    std::optional<DeviceContext> m_deviceContext;
    QList<PermissionCapability> m_permissionCapabilities;
    std::optional<PermissionPolicyList> m_permissionPolicies;
    std::optional<PermissionFolderBindingList> m_permissionFolderBindings;

    // ---- Collaborators, settings and identity ----
    std::shared_ptr<RunnerSupervisor> m_runnerSupervisor;
    DeviceLifecycle m_machine;
    DeviceMetadata m_metadata;
    std::shared_ptr<CredentialStoring> m_credentials;
    std::shared_ptr<DeviceMetadataStoring> m_metadataStore;
    std::shared_ptr<BridgeConfigurationStoring> m_configurationStore;
    bool m_usesFixedProductionAuthority = false;
    Collaborators::BridgeClientFactory m_bridgeClientFactory;
    Collaborators::MarquenAuthenticatorFactory m_marquenAuthenticatorFactory;
    std::shared_ptr<NubelCommandRunning> m_nubelCommandRunner;
    std::shared_ptr<ControlRequestNotifying> m_controlRequestNotifier;
    std::shared_ptr<EmergencyAuthoritySigning> m_emergencyAuthoritySigner;
    std::shared_ptr<LocalExecutionPolicyControlling> m_localExecutionPolicyController;
    std::shared_ptr<LocalMonitoringControlling> m_localMonitoringController;
    std::shared_ptr<LocalSecurityActivityControlling> m_localSecurityActivityController;
    std::shared_ptr<LocalDeviceContextControlling> m_localDeviceContextController;
    std::shared_ptr<LocalPermissionPolicyV2Controlling> m_localPermissionPolicyV2Controller;
    std::shared_ptr<LocalPresentationControlling> m_localPresentationController;
    std::shared_ptr<LocalNubelRestartControlling> m_localNubelRestartController;
    std::shared_ptr<LocalRunnerTokenFiles> m_runnerTokenFiles;
    qint64 m_installedAppBuild = 0;
    QString m_installedAppBundleURL;
    QString m_nativeAppInstanceID;
    QString m_nativeAppLaunchedAt;

    // ---- Bookkeeping ----
    std::optional<LocalPolicyAuthorityToken> m_localPolicyAuthorityToken;
    bool m_isControlChannelRegistered = false;
    bool m_hasRequestedNotificationAuthorization = false;
    QSet<QString> m_notifiedControlRequestIDs;
    QSet<QString> m_notifiedEmergencyRequestIDs;
    QSet<QString> m_notifiedMonitoringObservationIDs;
    bool m_isRefreshingControlRequests = false;
    std::optional<QDateTime> m_lastSuccessfulControlChannelPoll;
    double m_controlChannelFreshnessInterval = 20;
    std::optional<CancellableTask> m_runnerRecoveryTask;
    std::optional<CancellableTask> m_runnerStabilityTask;
    int m_runnerRecoveryFailures = 0;
    bool m_isTerminating = false;
    // Cancelled when the program ends: start-up waits end with it instead of staying suspended.
    async::CancellationToken m_terminationToken;
    bool m_nubelUpdatesKnownUnavailable = false;
    bool m_toldRunnerRuntimeMissing = false;
    // Counts cancelled sign-ins: an exchange that outlives its sign-in keeps nothing.
    quint64 m_signInGeneration = 0;
    std::optional<QString> m_automaticRestartTransactionID;
    // Moves on whenever access ends (endAccess).
    quint64 m_accessGeneration = 0;
    // The access the bridge poll pass under way started with.
    quint64 m_refreshingAccessGeneration = 0;
    // A local authority was forgotten with its runner: the next start reads the status again.
    bool m_rereadLocalPolicyStatus = false;
    // Moves on with every execution policy chosen: work for an earlier choice stops at its next
    // wait, so the latest choice is the one that goes live.
    quint64 m_executionPolicyGeneration = 0;
    // Whether that latest choice is a Dangerous Mode policy, saved or not.
    bool m_dangerousModeChosen = false;
    // Moves on with every runner start: a start overtaken while it waited launches nothing.
    quint64 m_runnerStartGeneration = 0;
    // What the message says that may stop being true without a step of its own: it goes when
    // the Dangerous Mode authority does; when the runner that did not stop has ended, it says
    // that services are stopped.
    enum class MessageClaim { none, dangerousModeActive, runnerNotStopped };
    MessageClaim m_messageClaim = MessageClaim::none;

    // Answers the runner gave to the poll's refreshers. A pass that asked a runner this program
    // did not start and got none asks again only once the token files are no longer these.
    quint64 m_runnerAnswers = 0;
    std::optional<RunnerTokenStamps> m_unansweredRunnerTokens;

    // ---- The machine ----
    Environment m_environment;
    quint64 m_nextTaskGeneration = 1;
};

} // namespace varrow
