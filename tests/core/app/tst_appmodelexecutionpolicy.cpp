/*
 * Checks how the app model changes the local execution policy: choosing a preset, saving a custom
 * policy, and refreshing the status the runner reports. Every test function builds a Policies
 * fixture. The fixture stores paired device metadata with a starting profile and that profile's
 * preset policy, and points the model at a runner checkout that records its launch environment.
 * Each test then drives one model call and checks the saved metadata, the message line, the bridge
 * calls and the policy the next runner was launched with. Tests that need a held Dangerous Mode
 * authority first call holdDangerousMode, which plants a token, a receipt and a status on the
 * model.
 */
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QJsonObject>
#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// The same id is used for the stored pairing, the answered device sessions and the deviceID of
// every status built by status(), so the reported statuses belong to this device.
const QString deviceID = QStringLiteral("varrow-macos-paired");
// The reason the model is expected to pass as the third argument when it revokes a held authority
// because another preset was chosen.
const QString differentPolicyReason =
    QStringLiteral("The user selected a different Varrow execution policy.");

using Token = VarrowAppModel::LocalPolicyAuthorityToken;

// A signed-in Mac with a runner checkout that records how it was launched.
struct Policies {
    // `paired` only picks the lifecycle set after the model is made. `start` sets both the stored
    // profile and its preset policy, so the two agree before the test's call. The metadata is
    // edited before make(), and the save counter is zeroed last, so setup saves are not counted.
    explicit Policies(bool paired = false,
                      CapabilityProfile start = CapabilityProfile::activeSecurity)
        : checkout(QStringLiteral("record-launch.mjs"))
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        // Dereferences the metadata that storePairedState wrote on the line above; that call has
        // to come first or there is nothing stored to copy.
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.profile = start;
        metadata.executionPolicy = ExecutionPolicy::preset(start);
        h.metadataStore->stored = metadata;
        h.answerDeviceSessions(deviceID);
        // Revocations succeed with no answer unless a test scripts a failure, so a held authority
        // can be withdrawn on the way to another policy.
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(paired ? LifecycleState::paired()
                                      : LifecycleState::awaitingConnection());
        // From here on, `saves` counts only what the call under test wrote; tests compare it with
        // 0 or 1.
        h.metadataStore->saves = 0;
    }
    // The ids planted here ("authority-1", "session-1") are the ones statusRefresh rows match
    // against and the authority id expected in the revoke call. The status starts out
    // default-constructed.
    void holdDangerousMode()
    {
        h.probe().setLocalPolicyAuthorityToken(Token{
            QStringLiteral("authority-1"), QStringLiteral("session-1"), QStringLiteral("token-1")});
        h.probe().setLocalPolicyActivationReceipt(
            LocalExecutionPolicyActivationReceipt{QStringLiteral("receipt")});
        h.probe().setLocalExecutionPolicyStatus(LocalExecutionPolicyStatus{});
    }
    // The policy the runner was last launched with, as it read it from its environment.
    QString launchedPolicy() const
    {
        // Yields an empty string when there is no launch record or no such variable, which is why
        // tests poll it with QTRY_COMPARE until the started runner has written it.
        return checkout.launchRecord()
            .value(QStringLiteral("env"))
            .toObject()
            .value(QStringLiteral("VARROW_EXECUTION_POLICY_JSON"))
            .toString();
    }
    // Deletes launch.json from the checkout's state directory.
    void forgetLaunch() const
    {
        QFile::remove(checkout.stateDirectoryPath() + QStringLiteral("/launch.json"));
    }

    // Declared before the harness, so the harness is destroyed first, before the checkout it was
    // pointed at.
    RunnerCheckout checkout;
    AppModelHarness h;
};

// Builds one authority entry with a fixed digest; `mode` defaults to "dangerous_policy" and is
// overridden by the "any mode" row.
LocalExecutionPolicyAuthority authority(const QString& id, const QString& status,
                                        const QString& mode = QStringLiteral("dangerous_policy"))
{
    LocalExecutionPolicyAuthority authority;
    authority.authorityID = id;
    authority.mode = mode;
    authority.status = status;
    authority.policyDigest = QStringLiteral("policy-digest");
    return authority;
}

// Builds a runner report with a fixed type string and this device's id. Only the session, the
// binding flag and the authorities vary, one per rule that statusRefresh checks.
LocalExecutionPolicyStatus status(const QString& session, bool bound,
                                  QList<LocalExecutionPolicyAuthority> authorities)
{
    LocalExecutionPolicyStatus status;
    status.type = QStringLiteral("varrow.local-execution-policy-status.v1");
    status.deviceID = deviceID;
    status.runnerSessionID = session;
    status.appBindingActive = bound;
    status.authorities = std::move(authorities);
    return status;
}

} // namespace

class AppModelExecutionPolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void dangerousPresetRowOnlyAsks();
    void presetActivation_data();
    void presetActivation();
    void currentPresetAgainSavesAndRestarts();
    void customPolicyIsNeverDangerous_data();
    void customPolicyIsNeverDangerous();
    void invalidPolicyChangesNothing();
    void heldAuthorityIsWithdrawnBeforeTheProfileStep();
    void failedWithdrawalIsNotShown();
    void profileFailureStopsTheActivation();
    void saveFailureKeepsTheOldPolicy();
    void fullAccessFollowsThePreset();
    void statusRefresh_data();
    void statusRefresh();
};

// Each test is skipped without Node, because the runner checkout scripts are run by it.
void AppModelExecutionPolicyTest::init()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

// Choosing the Dangerous Mode preset through the ordinary preset path only prompts. Nothing is
// saved, the starting preset policy stays, and no runner is started.
void AppModelExecutionPolicyTest::dangerousPresetRowOnlyAsks()
{
    Policies p;
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::dangerousMode));
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Dangerous Mode needs the explicit red local confirmation below."));
    QCOMPARE(p.h.metadataStore->saves, 0);
    QCOMPARE(p.h.model().executionPolicy(),
             ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
    QCOMPARE(p.h.supervisor->health(), RunnerHealth::stopped());
}

// One row per preset that this path activates, each with its exact confirmation text; the
// activeSecurity preset is titled "Interactive hardening".
void AppModelExecutionPolicyTest::presetActivation_data()
{
    QTest::addColumn<ExecutionPolicyPreset>("preset");
    QTest::addColumn<QString>("message");
    QTest::newRow("monitoring_only")
        << ExecutionPolicyPreset::monitoringOnly
        << "Monitoring only is now the saved local policy on this computer.";
    QTest::newRow("monitoring_and_probes")
        << ExecutionPolicyPreset::monitoringAndProbes
        << "Monitoring + probes is now the saved local policy on this computer.";
    QTest::newRow("active_security")
        << ExecutionPolicyPreset::activeSecurity
        << "Interactive hardening is now the saved local policy on this computer.";
    QTest::newRow("adversarial_probing")
        << ExecutionPolicyPreset::adversarialProbing
        << "Adversarial probing is now the saved local policy on this computer.";
    QTest::newRow("full_access") << ExecutionPolicyPreset::fullAccess
                                 << "Full access is now the saved local policy on this computer.";
}

// For each preset, the saved policy is the preset itself. Standing full access is set exactly for
// fullAccess. The model's metadata matches what was written, and the next runner reads the
// policy's normalized JSON from its environment.
void AppModelExecutionPolicyTest::presetActivation()
{
    QFETCH(ExecutionPolicyPreset, preset);
    QFETCH(QString, message);
    Policies p;
    const ExecutionPolicy policy = ExecutionPolicy::preset(preset);

    test::await(p.h.model().activateExecutionPolicyPreset(preset));

    QCOMPARE(p.h.model().message(), message);
    QCOMPARE(p.h.metadataStore->stored->executionPolicy, policy);
    QCOMPARE(p.h.metadataStore->stored->standingFullAccessEnabled,
             preset == ExecutionPolicyPreset::fullAccess);
    QCOMPARE(p.h.probe().metadata(), *p.h.metadataStore->stored);
    // The protection level follows the policy's base profile.
    QCOMPARE(p.h.model().profile(), policy.baseProfile);
    // The runner that runs afterwards was started with the saved policy.
    QTRY_COMPARE(p.launchedPolicy(), policy.normalizedJSON());
}

// Choosing the preset already in force is not a no-op: it saves and then restarts the runner. Only
// the first four timeline steps are compared, because later entries follow once the recording
// runner exits.
void AppModelExecutionPolicyTest::currentPresetAgainSavesAndRestarts()
{
    Policies p;
    p.h.logRunnerHealth();
    p.h.logMetadataSaves();
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
    // The recording runner exits by itself afterwards.
    QCOMPARE(p.h.timelineSteps().mid(0, 4),
             QStringList({"save", "runner:stopped", "runner:starting", "runner:running"}));
    QTRY_COMPARE(p.launchedPolicy(),
                 ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity).normalizedJSON());
}

// The `ask` column is what the user asks for and `stored` is what gets saved: "never" is raised to
// "consequential", while the other two are kept.
void AppModelExecutionPolicyTest::customPolicyIsNeverDangerous_data()
{
    QTest::addColumn<ExecutionAskBehavior>("ask");
    QTest::addColumn<ExecutionAskBehavior>("stored");
    QTest::newRow("never") << ExecutionAskBehavior::never << ExecutionAskBehavior::consequential;
    QTest::newRow("always") << ExecutionAskBehavior::always << ExecutionAskBehavior::always;
    QTest::newRow("consequential")
        << ExecutionAskBehavior::consequential << ExecutionAskBehavior::consequential;
}

// Starts from the Dangerous Mode preset and saves it as a custom policy. The expected result keeps
// the edited title, summary and tool list, but forces id "custom", disables arbitrary code, and
// applies the ask rule from the row, so the saved policy does not count as Dangerous Mode.
void AppModelExecutionPolicyTest::customPolicyIsNeverDangerous()
{
    QFETCH(ExecutionAskBehavior, ask);
    QFETCH(ExecutionAskBehavior, stored);
    Policies p;
    ExecutionPolicy edited = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
    edited.title = QStringLiteral("My policy");
    edited.summary = QStringLiteral("Mine.");
    edited.askBeforeAction = ask;
    edited.tools.allow = {QStringLiteral("nmap")};

    test::await(p.h.model().saveCustomExecutionPolicy(edited));

    ExecutionPolicy expected = edited;
    expected.id = QStringLiteral("custom");
    expected.execution.arbitraryCode = false;
    expected.askBeforeAction = stored;
    // The saved activation is expected to be replaced by this fixed value, whatever the dangerous
    // preset carried.
    expected.activation =
        ExecutionPolicyActivation{false, QStringLiteral("persistent"), false, false, true, true};
    QCOMPARE(p.h.metadataStore->stored->executionPolicy, expected);
    QVERIFY(!p.h.metadataStore->stored->executionPolicy.dangerousModeActive());
    // The other three execution switches stay as given.
    QVERIFY(p.h.metadataStore->stored->executionPolicy.execution.downloadNewTools);
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Custom execution policy saved on this computer."));
    QVERIFY(!p.h.metadataStore->stored->standingFullAccessEnabled);
    QTRY_COMPARE(p.launchedPolicy(), expected.normalizedJSON());
}

// A whitespace-only title is rejected before anything else happens. The held token and receipt
// survive, no bridge call goes out, nothing is saved and no runner starts, so validation runs
// ahead of any withdrawal.
void AppModelExecutionPolicyTest::invalidPolicyChangesNothing()
{
    Policies p;
    p.holdDangerousMode();
    ExecutionPolicy edited = ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly);
    edited.title = QStringLiteral("  ");
    test::await(p.h.model().saveCustomExecutionPolicy(edited));
    QCOMPARE(p.h.model().message(), QStringLiteral("The policy needs a short title and summary."));
    QCOMPARE(p.h.metadataStore->saves, 0);
    QVERIFY(p.h.probe().localPolicyAuthorityToken());
    QVERIFY(p.h.model().localPolicyActivationReceipt());
    QCOMPARE(p.h.model().profile(), CapabilityProfile::activeSecurity);
    QVERIFY(p.h.bridge->calls.isEmpty());
    QCOMPARE(p.h.supervisor->health(), RunnerHealth::stopped());
}

// Paired, so the preset change reaches the bridge. The scripted profile call records the state at
// the moment it runs: token and receipt already gone, but the last reported status still present.
// The status is cleared only after the step.
void AppModelExecutionPolicyTest::heldAuthorityIsWithdrawnBeforeTheProfileStep()
{
    Policies p(true);
    p.holdDangerousMode();
    // What the profile step sees: token and receipt withdrawn, the status as the runner last
    // reported it until the restart ends the authority with the old process.
    bool clearedBeforeProfile = false;
    bool statusKeptBeforeProfile = false;
    // The lambda captures these locals by reference; that holds because it only runs inside the
    // awaited call below, while they are still alive.
    VarrowAppModel* model = &p.h.model();
    VarrowAppModelProbe probe = p.h.probe();
    p.h.bridge->updateProfileScript.setStanding([&] {
        clearedBeforeProfile =
            !probe.localPolicyAuthorityToken() && !model->localPolicyActivationReceipt();
        statusKeptBeforeProfile = model->localExecutionPolicyStatus().has_value();
        return CapabilityProfile::monitoringOnly;
    });

    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::monitoringOnly));

    // Expected order: revoke the held authority first, then change the profile, then two
    // device-session calls.
    QCOMPARE(p.h.bridge->callNames(), QStringList({"revokeLocalPolicyActivation", "updateProfile",
                                                   "createDeviceSession", "createDeviceSession"}));
    QCOMPARE(p.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")).first().arguments,
             QStringList({"device-credential", "authority-1", differentPolicyReason}));
    QVERIFY(clearedBeforeProfile);
    QVERIFY(statusKeptBeforeProfile);
    QVERIFY(!p.h.model().localExecutionPolicyStatus());
    QCOMPARE(p.h.model().profile(), CapabilityProfile::monitoringOnly);
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Monitoring only is now the saved local policy on this computer."));
}

// The revoke fails for transport reasons, yet the token is dropped locally anyway and the policy
// is still saved once with the success message. With the lifecycle awaiting connection, the revoke
// is the only bridge call.
void AppModelExecutionPolicyTest::failedWithdrawalIsNotShown()
{
    Policies p;
    p.holdDangerousMode();
    p.h.bridge->revokeLocalPolicyActivationScript.setFailure(
        BridgeError::transport(QStringLiteral("offline")));
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
    QCOMPARE(p.h.bridge->callNames(), QStringList({"revokeLocalPolicyActivation"}));
    QVERIFY(!p.h.probe().localPolicyAuthorityToken());
    QCOMPARE(
        p.h.model().message(),
        QStringLiteral("Interactive hardening is now the saved local policy on this computer."));
    QCOMPARE(p.h.metadataStore->saves, 1);
}

// A bridge failure on the profile step puts the lifecycle into error with the bridge text and
// clears the message. Nothing is saved, the old policy stays and no runner health is logged. The
// token and receipt already withdrawn are not restored.
void AppModelExecutionPolicyTest::profileFailureStopsTheActivation()
{
    Policies p(true);
    p.holdDangerousMode();
    p.h.bridge->updateProfileScript.setFailure(BridgeError::transport(QStringLiteral("offline")));
    p.h.logRunnerHealth();
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::monitoringOnly));
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::error(QStringLiteral("offline")));
    QVERIFY(!p.h.model().message());
    QCOMPARE(p.h.metadataStore->saves, 0);
    QCOMPARE(p.h.model().executionPolicy(),
             ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
    QVERIFY(p.h.timeline.isEmpty());
    // The withdrawal is not undone.
    QVERIFY(!p.h.probe().localPolicyAuthorityToken());
    QVERIFY(!p.h.model().localPolicyActivationReceipt());
}

// Starts on adversarialProbing and chooses fullAccess, whose base profile is activeSecurity (as
// asserted below), so there is a profile step that saves before the policy save.
void AppModelExecutionPolicyTest::saveFailureKeepsTheOldPolicy()
{
    Policies p(false, CapabilityProfile::adversarialProbing);
    p.h.logRunnerHealth();
    // The profile step saves; the policy's own save then fails.
    int saves = 0;
    p.h.metadataStore->onSave = [&saves](const DeviceMetadata&) {
        // Counting saves: the first (the profile step) passes and the second (the policy) throws
        // EIO. Any later save would pass again.
        if (++saves == 2) {
            throw PosixError(EIO, QStringLiteral("scripted failure"));
        }
    };
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::fullAccess));
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Varrow could not save this local execution policy."));
    // The profile change of the first step stays.
    QCOMPARE(p.h.model().profile(), CapabilityProfile::activeSecurity);
    // The in-memory metadata is compared with what is on disk, so the model does not show the
    // unsaved fullAccess policy or its standing full access.
    QCOMPARE(p.h.probe().metadata().profile, CapabilityProfile::activeSecurity);
    QCOMPARE(p.h.probe().metadata().executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
    QVERIFY(!p.h.probe().metadata().standingFullAccessEnabled);
    QCOMPARE(p.h.probe().metadata(), *p.h.metadataStore->stored);
    // Only the profile step's local-only start; no restart with the unsaved policy.
    QCOMPARE(p.h.timeline.count(QStringLiteral("runner:starting")), 1);
}

// Standing full access follows how a policy is chosen, not its content. Choosing the fullAccess
// preset turns it on, saving the same policy as a custom one turns it off, and choosing another
// preset turns it off again.
void AppModelExecutionPolicyTest::fullAccessFollowsThePreset()
{
    Policies p;
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::fullAccess));
    QVERIFY(p.h.model().standingFullAccessEnabled());
    QVERIFY(p.h.metadataStore->stored->standingFullAccessEnabled);

    test::await(p.h.model().saveCustomExecutionPolicy(
        ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess)));
    QVERIFY(!p.h.model().standingFullAccessEnabled());
    QVERIFY(!p.h.metadataStore->stored->standingFullAccessEnabled);

    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::fullAccess));
    QVERIFY(p.h.model().standingFullAccessEnabled());
    test::await(p.h.model().activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
    QVERIFY(!p.h.model().standingFullAccessEnabled());
    // The ChatGPT switch is not this policy's business.
    QVERIFY(p.h.model().gptConnectionEnabled());
}

// `keeps` is true only when the report is for session-1, the binding is active and authority-1 is
// active; the mode does not matter. Any other report drops the token and receipt.
void AppModelExecutionPolicyTest::statusRefresh_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<LocalExecutionPolicyStatus>("reported");
    QTest::addColumn<bool>("keeps");

    const auto active = authority(QStringLiteral("authority-1"), QStringLiteral("active"));
    // Unreadable is not "nothing active": what was known stays until the runner says otherwise.
    QTest::newRow("read fails") << true << LocalExecutionPolicyStatus{} << true;
    QTest::newRow("held and active")
        << false << status(QStringLiteral("session-1"), true, {active}) << true;
    QTest::newRow("any mode") << false
                              << status(QStringLiteral("session-1"), true,
                                        {authority(QStringLiteral("authority-1"),
                                                   QStringLiteral("active"),
                                                   QStringLiteral("standing"))})
                              << true;
    QTest::newRow("another runner session")
        << false << status(QStringLiteral("session-2"), true, {active}) << false;
    QTest::newRow("binding inactive")
        << false << status(QStringLiteral("session-1"), false, {active}) << false;
    QTest::newRow("authority revoked")
        << false
        << status(QStringLiteral("session-1"), true,
                  {authority(QStringLiteral("authority-1"), QStringLiteral("revoked"))})
        << false;
    QTest::newRow("authority missing")
        << false
        << status(QStringLiteral("session-1"), true,
                  {authority(QStringLiteral("authority-2"), QStringLiteral("active"))})
        << false;
}

// Each row makes one status read against the checkout's state directory. The model then shows
// exactly what was reported (or keeps the old status on failure), keeps or drops token and receipt
// together, and writes no message.
void AppModelExecutionPolicyTest::statusRefresh()
{
    QFETCH(bool, fails);
    QFETCH(LocalExecutionPolicyStatus, reported);
    QFETCH(bool, keeps);
    Policies p;
    p.holdDangerousMode();
    if (fails) {
        // An unsafe-runner-token error stands for any failed read here; the row expects nothing to
        // change.
        p.h.executionPolicy->statusScript.setFailure(
            LocalExecutionPolicyControlError::unsafeRunnerToken());
    } else {
        p.h.executionPolicy->statusScript.setStanding([reported] { return reported; });
    }
    test::await(p.h.model().refreshLocalExecutionPolicyStatus());
    QCOMPARE(p.h.executionPolicy->calls,
             (QList<RecordedCall>{{"status", {p.checkout.stateDirectoryPath()}}}));
    QCOMPARE(p.h.model().localExecutionPolicyStatus(),
             std::optional<LocalExecutionPolicyStatus>(reported));
    QCOMPARE(p.h.probe().localPolicyAuthorityToken().has_value(), keeps);
    QCOMPARE(p.h.model().localPolicyActivationReceipt().has_value(), keeps);
    QVERIFY(!p.h.model().message());
}

QTEST_GUILESS_MAIN(AppModelExecutionPolicyTest)
#include "tst_appmodelexecutionpolicy.moc"
