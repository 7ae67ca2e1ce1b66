#pragma once

#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"
#include "support/AppModelFakes.h"
#include "support/ScriptedCalls.h"
#include "support/VarrowAppModelProbe.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace varrow::test {

// A runner checkout whose src/runner.mjs is one of the fixture scripts of tests/fixtures/runner,
// with a state folder beside it. "exit-with-status.mjs" reads the folder's "exit-status" file
// ("sleep" keeps it running); "record-launch.mjs" writes "launch.json" and exits 0.
class RunnerCheckout {
public:
    explicit RunnerCheckout(const QString& fixture = QStringLiteral("exit-with-status.mjs"));

    QString repositoryPath() const;
    QString stateDirectoryPath() const;
    // What exit-with-status.mjs does next: "sleep" or a status.
    void setExitStatus(const QString& status) const;
    // The record of record-launch.mjs, once it ran.
    QJsonObject launchRecord() const;
    // The handoff line the runner read, decoded.
    QJsonObject handoff() const;

    // For "loopback-runner.mjs": has every runner of this checkout serve its local API on a free
    // loopback port instead of 8787, and returns that port.
    quint16 serveOnFreePort() const;
    // For "loopback-runner.mjs": the routes it breaks on purpose from now on (see the script).
    void setFaults(const QJsonObject& faults) const;
    // For "loopback-runner.mjs": the steps its runners recorded, oldest first; only those named
    // `event` when one is given.
    QList<QJsonObject> runnerEvents(const QString& event = {}) const;
    // For "loopback-runner.mjs": the local authorities a runner granted that neither ended there
    // nor ended with its process (which must be gone, not a zombie).
    QStringList liveAuthorities() const;

    static QString nodePath() { return QStringLiteral("/usr/bin/node"); }
    static bool nodeAvailable();

private:
    QTemporaryDir m_dir;
};

// One coordinator wired to fakes, with a manual clock and sleeps. Change the fakes and the
// collaborators before make(); the model is built on the first make().
class AppModelHarness {
public:
    enum class VaultKind { plain, atomic, retiring };

    explicit AppModelHarness(VaultKind vault = VaultKind::retiring);
    ~AppModelHarness();

    std::shared_ptr<CredentialVaultState> vault = std::make_shared<CredentialVaultState>();
    std::shared_ptr<CredentialStoring> credentials;
    std::shared_ptr<FakeDeviceMetadataStore> metadataStore =
        std::make_shared<FakeDeviceMetadataStore>();
    std::shared_ptr<FakeBridgeConfigurationStore> configurationStore =
        std::make_shared<FakeBridgeConfigurationStore>();
    std::shared_ptr<FakeVarrowBridgeClient> bridge = std::make_shared<FakeVarrowBridgeClient>();
    std::shared_ptr<FakeMarquenAuthenticator> authenticator =
        std::make_shared<FakeMarquenAuthenticator>();
    std::shared_ptr<RunnerSupervisor> supervisor = std::make_shared<RunnerSupervisor>();
    std::shared_ptr<FakeNubelCommandRunner> nubel = std::make_shared<FakeNubelCommandRunner>();
    std::shared_ptr<FakeControlRequestNotifier> notifier =
        std::make_shared<FakeControlRequestNotifier>();
    std::shared_ptr<FakeEmergencyAuthoritySigner> signer =
        std::make_shared<FakeEmergencyAuthoritySigner>();
    std::shared_ptr<FakeLocalExecutionPolicyController> executionPolicy =
        std::make_shared<FakeLocalExecutionPolicyController>();
    std::shared_ptr<FakeLocalMonitoringController> monitoring =
        std::make_shared<FakeLocalMonitoringController>();
    std::shared_ptr<FakeLocalSecurityActivityController> activity =
        std::make_shared<FakeLocalSecurityActivityController>();
    std::shared_ptr<FakeLocalDeviceContextController> deviceContext =
        std::make_shared<FakeLocalDeviceContextController>();
    std::shared_ptr<FakeLocalPermissionPolicyV2Controller> permissions =
        std::make_shared<FakeLocalPermissionPolicyV2Controller>();
    std::shared_ptr<FakeLocalPresentationController> presentation =
        std::make_shared<FakeLocalPresentationController>();
    std::shared_ptr<FakeLocalNubelRestartController> restart =
        std::make_shared<FakeLocalNubelRestartController>();
    std::shared_ptr<FakeLocalRunnerTokenFiles> runnerTokens =
        std::make_shared<FakeLocalRunnerTokenFiles>();
    ManualSleeper sleeper;

    // The bridge configurations the factories were asked for.
    QList<BridgeConfiguration> bridgeFactoryCalls;
    int authenticatorFactoryCalls = 0;

    // The current time the model reads; moves only when the test moves it.
    QDateTime currentTime = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);
    QString hostName = QStringLiteral("Test Host");
    QString homeDirectory;
    // Agent installations the model asked for, and what they answer.
    std::atomic<int> automaticUpdateInstallations{0};
    VarrowNubelAutomaticScheduler::ProvisioningState installationResult =
        VarrowNubelAutomaticScheduler::ProvisioningState::active;

    VarrowAppModelCollaborators collaborators;
    VarrowAppModelEnvironment environment;

    // A configuration whose runner paths point at `checkout` and whose bridge is loopback.
    static BridgeConfiguration runnerConfiguration(const RunnerCheckout& checkout);
    void useRunner(const RunnerCheckout& checkout);
    // A copy without the runner runtime: no node executable, no runner checkout.
    void useNoRunnerRuntime();
    // useRunner(checkout) when `present`, useNoRunnerRuntime() otherwise.
    void useRunnerRuntime(bool present, const RunnerCheckout& checkout);
    // Stores the four secrets of a signed-in, paired Mac and its device identifier.
    void storePairedState(const QString& deviceID = QStringLiteral("varrow-macos-paired"));
    // The bridge hands out a device session for `deviceID` that ends in 15 minutes of real time.
    void answerDeviceSessions(const QString& deviceID = QStringLiteral("varrow-macos-paired"));

    // One line per step in the order things happened. Tests append what their scripts see;
    // logRunnerHealth() adds "runner:stopped", "runner:starting", "runner:running" and
    // "runner:failed" for every health the supervisor publishes, and logMetadataSaves() adds
    // "save" for every metadata save (before a scripted failure).
    QStringList timeline;
    void logRunnerHealth();
    void logMetadataSaves();
    // The timeline without runner health lines that repeat the health before them (a stop of a
    // stopped runner), whatever came between.
    QStringList timelineSteps() const;

    VarrowAppModel& make();
    VarrowAppModel& model() { return *m_model; }
    VarrowAppModelProbe probe() { return VarrowAppModelProbe(*m_model); }
    // Destroys the model (its detached tasks must then end without effect).
    void release();

    std::optional<QString> stored(CredentialKey key) const;

private:
    QTemporaryDir m_home;
    std::unique_ptr<VarrowAppModel> m_model;
    QMetaObject::Connection m_healthLog;
};

// The runner's local execution-policy authority as the harness's fake controller plays it:
// `activate` grants `granted` (token "authority-token") to the runner process that runs at that
// moment; a `stop` with its token, a `stopActive` by its identifier or an `invalidate` ends it, and
// so does the end of that process. `status` answers for the running runner (session
// "session-<pid>", bound to `deviceID`) and lists the authority it granted, "revoked" once ended.
// With no runner running every call fails. Install it after the harness's own scripts; queued
// outcomes of the controller's scripts still come first.
class RunnerLocalAuthority {
public:
    RunnerLocalAuthority(AppModelHarness& harness, QString deviceID);

    LocalExecutionPolicyAuthority granted;
    // The runner refuses `stop` and `stopActive`.
    bool refusesStops = false;
    // The runner refuses `invalidate`.
    bool refusesInvalidation = false;

    // Grants `granted` to the running runner now, as an activation would; returns the token the
    // coordinator would hold for it.
    VarrowAppModel::LocalPolicyAuthorityToken grant();
    // An authority lives in the runner process that runs now.
    bool live() const;
    // The runner process the authority was last granted to.
    std::optional<qint32> grantedTo() const { return m_grantedTo; }
    LocalExecutionPolicyStatus status() const;

private:
    std::optional<qint32> runningPid() const;
    LocalExecutionPolicyAuthority end(const QString& authorityID);

    AppModelHarness& h;
    QString m_deviceID;
    std::optional<qint32> m_grantedTo;
    bool m_ended = false;
};

} // namespace varrow::test
