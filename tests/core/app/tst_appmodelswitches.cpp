/*
 * Tests the three switches on the app model: monitoring, the connection switch and standing full
 * access. They run against a paired, signed-in harness that launches a runner fixture script.
 * Switches builds that starting state, and switchValue and setSwitch let one table test drive any
 * of the three. Each test flips a switch, awaits the returned task, then checks saved metadata,
 * the published message, runner health and process id, recorded bridge and policy calls, and the
 * harness timeline for ordering. init skips every test when the runner runtime is missing.
 */
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QJsonObject>
#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

const QString deviceID = QStringLiteral("varrow-macos-paired");
// Reason text passed to both the hosted withdrawal and the runner's invalidation when the
// connection is turned off.
const QString offReason = QStringLiteral("ChatGPT connections were turned off on this computer.");
// Message after turning the connection off whenever the save succeeds, whatever else failed.
const QString offMessage =
    QStringLiteral("ChatGPT connections and standing full access are off. "
                   "Pairing is retained, but this computer is unreachable from "
                   "ChatGPT.");

enum class Switch { monitoring, gptConnection, standingFullAccess };

// A signed-in, paired Mac with ChatGPT connections and monitoring on and a runner checkout.
struct Switches {
    // The fixture script decides how the runner behaves; record-launch.mjs is used where a test
    // reads the launch environment. Metadata is changed before make() so the model loads it. The
    // save count is reset afterwards so each test counts only its own saves.
    explicit Switches(const QString& fixture = QStringLiteral("exit-with-status.mjs"))
        : checkout(fixture)
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.monitoringEnabled = true;
        metadata.gptConnectionEnabled = true;
        h.metadataStore->stored = metadata;
        // Device session requests for this identifier are answered, so runner starts can get a
        // session.
        h.answerDeviceSessions(deviceID);
        // The hosted withdrawal succeeds by default; tests replace this to make it fail.
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::paired());
        h.metadataStore->saves = 0;
    }
    // Starts a session-backed runner, then clears the bridge calls so the session request does not
    // show up in a test's own call checks.
    void startRunner()
    {
        test::await(h.probe().createSessionAndStartRunner(deviceID));
        h.bridge->calls.clear();
    }
    // Process id from the supervisor's health, compared before and after to tell whether the
    // runner was restarted.
    std::optional<qint32> pid() const { return h.supervisor->health().pid(); }
    // Standing full access already on in the published metadata (not saved again).
    void publishStandingFullAccess()
    {
        DeviceMetadata metadata = h.probe().metadata();
        metadata.standingFullAccessEnabled = true;
        h.probe().setMetadata(metadata);
    }
    // Environment the fixture recorded for the last launch.
    QJsonObject launchEnvironment() const
    {
        return checkout.launchRecord().value(QStringLiteral("env")).toObject();
    }
    // Fills the published lists the ChatGPT switch empties.
    void fillLists()
    {
        h.probe().setIncomingControlRequests({IncomingControlRequest{}});
        h.probe().setIncomingEmergencyRequests({EmergencyAuthorityRequest{}});
        h.probe().setLastSuccessfulControlChannelPoll(h.currentTime);
    }
    // Active authority issued at the harness time that ends minutesLeft later; a negative count
    // gives one that has already expired, e.g. -1 ends one minute before now.
    EmergencyAuthority activeAuthority(const QString& id, int minutesLeft) const
    {
        EmergencyAuthority authority;
        authority.authorityID = id;
        authority.deviceID = deviceID;
        authority.state = EmergencyAuthorityState::active;
        authority.issuedAt = h.currentTime;
        authority.expiresAt = h.currentTime.addSecs(60 * minutesLeft);
        return authority;
    }

    RunnerCheckout checkout;
    AppModelHarness h;
};

bool switchValue(VarrowAppModel& model, Switch which)
{
    switch (which) {
    case Switch::monitoring: return model.monitoringEnabled();
    case Switch::gptConnection: return model.gptConnectionEnabled();
    case Switch::standingFullAccess: return model.standingFullAccessEnabled();
    }
    // Only reached for a value outside the enum.
    return false;
}

QCoro::Task<void> setSwitch(VarrowAppModel& model, Switch which, bool enabled)
{
    switch (which) {
    case Switch::monitoring: return model.setMonitoringEnabled(enabled);
    case Switch::gptConnection: return model.setGPTConnectionEnabled(enabled);
    case Switch::standingFullAccess: return model.setStandingFullAccessEnabled(enabled);
    }
    return model.setMonitoringEnabled(enabled);
}

} // namespace

class AppModelSwitchesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void sameValueChangesNothing_data();
    void sameValueChangesNothing();
    void monitoring_data();
    void monitoring();
    void monitoringNotSaved();

    void connectionOn();
    void connectionOnNotSaved();
    void connectionOffWithdrawsEverything();
    void connectionOffFailsClosed_data();
    void connectionOffFailsClosed();

    void fullAccessOnActivatesThePreset();
    void fullAccessOffUnderFullAccessPolicy();
    void fullAccessOffUnderAnotherPolicy();
    void fullAccessOffNotSaved_data();
    void fullAccessOffNotSaved();
};

// Every test here launches a runner fixture, so all of them need the runtime.
void AppModelSwitchesTest::init()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

void AppModelSwitchesTest::sameValueChangesNothing_data()
{
    QTest::addColumn<Switch>("which");
    QTest::newRow("monitoring") << Switch::monitoring;
    QTest::newRow("ChatGPT connection") << Switch::gptConnection;
    QTest::newRow("standing full access") << Switch::standingFullAccess;
}

// With every switch already on, setting it on again saves nothing and says nothing. It also
// restarts nothing, calls neither bridge nor policy, and keeps the held authority token.
void AppModelSwitchesTest::sameValueChangesNothing()
{
    QFETCH(Switch, which);
    Switches s;
    s.startRunner();
    const auto pid = s.pid();
    s.publishStandingFullAccess();
    // Even an empty token counts as held; the final check shows it was not cleared.
    s.h.probe().setLocalPolicyAuthorityToken(VarrowAppModel::LocalPolicyAuthorityToken{});
    test::await(setSwitch(s.h.model(), which, true));
    QVERIFY(switchValue(s.h.model(), which));
    QCOMPARE(s.h.metadataStore->saves, 0);
    QVERIFY(!s.h.model().message());
    QVERIFY(!s.h.model().isWorking());
    QCOMPARE(s.pid(), pid);
    QVERIFY(s.h.bridge->calls.isEmpty());
    QVERIFY(s.h.executionPolicy->calls.isEmpty());
    QVERIFY(s.h.probe().localPolicyAuthorityToken());
}

void AppModelSwitchesTest::monitoring_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("flag");
    QTest::newRow("on") << true << QStringLiteral("Background read-only monitoring is on.")
                        << QStringLiteral("1");
    QTest::newRow("off") << false
                         << QStringLiteral("Background monitoring is off. Varrow will not watch "
                                           "for or record security changes.")
                         << QStringLiteral("0");
}

// The switch starts opposite to the requested value. Setting it saves, publishes the message and
// restarts the runner with the matching "1" or "0" flag in its environment.
void AppModelSwitchesTest::monitoring()
{
    QFETCH(bool, enabled);
    QFETCH(QString, message);
    QFETCH(QString, flag);
    Switches s(QStringLiteral("record-launch.mjs"));
    s.h.probe().setMetadata([&] {
        DeviceMetadata metadata = s.h.probe().metadata();
        metadata.monitoringEnabled = !enabled;
        return metadata;
    }());
    // Runner health changes and metadata saves are appended to the timeline so their order can be
    // checked.
    s.h.logRunnerHealth();
    s.h.logMetadataSaves();

    test::await(s.h.model().setMonitoringEnabled(enabled));

    QCOMPARE(s.h.model().monitoringEnabled(), enabled);
    QCOMPARE(s.h.metadataStore->stored->monitoringEnabled, enabled);
    QCOMPARE(s.h.model().message(), message);
    // Saved first, then the runner restarted with the new switch.
    QCOMPARE(s.h.timelineSteps().mid(0, 4),
             QStringList({"save", "runner:stopped", "runner:starting", "runner:running"}));
    // The fixture writes its record after it launches, so the check retries.
    QTRY_COMPARE(s.launchEnvironment().value(QStringLiteral("VARROW_MONITORING_ENABLED")),
                 QJsonValue(flag));
}

// A failed save leaves monitoring on in memory and the running process untouched, and says so in
// the message.
void AppModelSwitchesTest::monitoringNotSaved()
{
    Switches s;
    s.startRunner();
    const auto pid = s.pid();
    s.h.metadataStore->failSave = true;
    test::await(s.h.model().setMonitoringEnabled(false));
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Varrow could not save the monitoring setting."));
    QVERIFY(s.h.model().monitoringEnabled());
    QCOMPARE(s.pid(), pid);
}

// Turning the connection on saves it and clears the published requests, grants and last poll. It
// sets the channel to checking and restarts the runner with a fresh device session.
void AppModelSwitchesTest::connectionOn()
{
    Switches s(QStringLiteral("record-launch.mjs"));
    s.h.probe().setMetadata([&] {
        DeviceMetadata metadata = s.h.probe().metadata();
        metadata.gptConnectionEnabled = false;
        return metadata;
    }());
    s.fillLists();
    s.h.probe().setControlChannelStatus(ControlChannelStatus::disabled());

    test::await(s.h.model().setGPTConnectionEnabled(true));

    QVERIFY(s.h.metadataStore->stored->gptConnectionEnabled);
    // Standing full access is not turned on with it.
    QVERIFY(!s.h.metadataStore->stored->standingFullAccessEnabled);
    QVERIFY(s.h.model().incomingControlRequests().isEmpty());
    QVERIFY(s.h.model().incomingEmergencyRequests().isEmpty());
    QVERIFY(s.h.model().capabilityGrants().isEmpty());
    QVERIFY(!s.h.probe().lastSuccessfulControlChannelPoll());
    QCOMPARE(s.h.model().controlChannelStatus(), ControlChannelStatus::checking());
    QCOMPARE(s.h.model().message(),
             QStringLiteral("ChatGPT connections are allowed on this computer."));
    QVERIFY(!s.h.model().isWorking());
    // The restart asks for a device session and hands it to the runner.
    QCOMPARE(s.h.bridge->callNames(), QStringList({"createDeviceSession"}));
    QTRY_COMPARE(s.launchEnvironment().value(QStringLiteral("VARROW_GPT_CONNECTION_ENABLED")),
                 QJsonValue(QStringLiteral("1")));
}

// A failed save keeps the connection off, leaves the published lists as they were and starts no
// runner.
void AppModelSwitchesTest::connectionOnNotSaved()
{
    Switches s;
    s.h.probe().setMetadata([&] {
        DeviceMetadata metadata = s.h.probe().metadata();
        metadata.gptConnectionEnabled = false;
        return metadata;
    }());
    s.fillLists();
    s.h.metadataStore->failSave = true;
    test::await(s.h.model().setGPTConnectionEnabled(true));
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Varrow could not save the ChatGPT connection setting."));
    QVERIFY(!s.h.model().gptConnectionEnabled());
    QCOMPARE(s.h.model().incomingControlRequests().size(), 1);
    QCOMPARE(s.h.supervisor->health(), RunnerHealth::stopped());
    QVERIFY(!s.h.model().isWorking());
}

// Turning the connection off withdraws the held authority in the hosted service and in the runner
// and stops the runner before saving. It then revokes each active emergency authority with its own
// restart, clears the published lists and ends with the runner running without a session.
void AppModelSwitchesTest::connectionOffWithdrawsEverything()
{
    Switches s;
    s.startRunner();
    s.h.probe().setMetadata([&] {
        DeviceMetadata metadata = s.h.probe().metadata();
        metadata.executionPolicy = ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess);
        metadata.standingFullAccessEnabled = true;
        return metadata;
    }());
    s.fillLists();
    s.h.probe().setLocalPolicyAuthorityToken(VarrowAppModel::LocalPolicyAuthorityToken{
        QStringLiteral("authority-1"), QStringLiteral("session-1"), QStringLiteral("token-1")});
    // Two active authorities, the one that ends first first; an expired one is left alone.
    const EmergencyAuthority later = s.activeAuthority(QStringLiteral("emergency-later"), 10);
    const EmergencyAuthority sooner = s.activeAuthority(QStringLiteral("emergency-sooner"), 5);
    EmergencyAuthority expired = s.activeAuthority(QStringLiteral("emergency-expired"), -1);
    s.h.probe().setEmergencyAuthorities({later, expired, sooner});
    // A pending recovery is cancelled first.
    s.h.probe().scheduleRunnerRecovery(1);
    QVERIFY(s.h.probe().hasRunnerRecoveryTask());

    QStringList& timeline = s.h.timeline;
    s.h.bridge->revokeLocalPolicyActivationScript.setStanding(
        [&timeline] { timeline.append(QStringLiteral("revokeLocalPolicyActivation")); });
    s.h.executionPolicy->invalidateScript.setStanding(
        [&timeline] { timeline.append(QStringLiteral("invalidate")); });
    // One queued revocation per active authority, in the order expected; each logs its call and
    // hands back the authority as revoked.
    for (EmergencyAuthority revoked : {sooner, later}) {
        revoked.state = EmergencyAuthorityState::revoked;
        s.h.bridge->revokeEmergencyAuthorityScript.enqueue([&timeline, revoked] {
            timeline.append(QStringLiteral("revokeEmergencyAuthority:") + revoked.authorityID);
            return revoked;
        });
    }
    s.h.logRunnerHealth();
    s.h.logMetadataSaves();

    test::await(s.h.model().setGPTConnectionEnabled(false));

    QCOMPARE(
        s.h.timelineSteps(),
        QStringList({// The held authority is withdrawn and the runner stopped before the save.
                     "revokeLocalPolicyActivation", "invalidate", "runner:stopped", "save",
                     // Each active authority is stopped with its own restart, in list order.
                     "revokeEmergencyAuthority:emergency-sooner", "runner:starting",
                     "runner:running", "runner:stopped", "revokeEmergencyAuthority:emergency-later",
                     "runner:starting", "runner:running",
                     // Then one more restart.
                     "runner:stopped", "runner:starting", "runner:running"}));
    // The withdrawal carries the device credential, the held token's authority identifier and the
    // off reason.
    QCOMPARE(s.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")).first().arguments,
             QStringList({"device-credential", "authority-1", offReason}));
    // The runner's policy is invalidated in its state directory with the same reason.
    QCOMPARE(s.h.executionPolicy->calls,
             (QList<RecordedCall>{{"invalidate", {s.checkout.stateDirectoryPath(), offReason}}}));
    QVERIFY(!s.h.probe().localPolicyAuthorityToken());
    QVERIFY(!s.h.probe().hasRunnerRecoveryTask());
    QCOMPARE(s.h.probe().runnerRecoveryFailures(), 0);
    // Off, with standing full access; the saved policy stays Full access; the Mac stays paired.
    QVERIFY(!s.h.metadataStore->stored->gptConnectionEnabled);
    QVERIFY(!s.h.metadataStore->stored->standingFullAccessEnabled);
    QCOMPARE(s.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess));
    QCOMPARE(s.h.probe().metadata().deviceID, std::optional<QString>(deviceID));
    QVERIFY(s.h.stored(CredentialKey::deviceCredential));
    QCOMPARE(s.h.model().lifecycle(), LifecycleState::paired());
    QVERIFY(s.h.model().incomingControlRequests().isEmpty());
    QVERIFY(s.h.model().incomingEmergencyRequests().isEmpty());
    QVERIFY(!s.h.probe().lastSuccessfulControlChannelPoll());
    QCOMPARE(s.h.model().controlChannelStatus(), ControlChannelStatus::disabled());
    QCOMPARE(s.h.model().message(), offMessage);
    QVERIFY(!s.h.model().isWorking());
    // No device session while the connection is off.
    QVERIFY(s.h.bridge->callsOf(QStringLiteral("createDeviceSession")).isEmpty());
    QVERIFY(s.h.supervisor->health().isRunning());
}

// Each row names the steps made to fail; only a failed save changes the message, and any other
// failure still yields the normal off message.
void AppModelSwitchesTest::connectionOffFailsClosed_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QString>("message");
    const QString notSaved = QStringLiteral(
        "ChatGPT connections and standing full access are off for now, but Varrow could not save "
        "that choice. They may come back on the next time Varrow starts; check Settings then.");
    QTest::newRow("nothing fails") << QStringList() << offMessage;
    QTest::newRow("hosted withdrawal fails") << QStringList({"withdrawal"}) << offMessage;
    QTest::newRow("runner refuses the invalidation") << QStringList({"invalidation"}) << offMessage;
    QTest::newRow("setting not saved") << QStringList({"save"}) << notSaved;
    QTest::newRow("emergency revocation refused") << QStringList({"emergency"}) << offMessage;
    QTest::newRow("everything fails")
        << QStringList({"withdrawal", "invalidation", "save", "emergency"}) << notSaved;
}

// Whatever fails, the connection and standing full access end up off in memory and the runner
// holds no Dangerous Mode authority. The lists are cleared, the channel is disabled, and the
// runner comes back without a session. Later polls no longer reach the bridge.
void AppModelSwitchesTest::connectionOffFailsClosed()
{
    QFETCH(QStringList, failures);
    QFETCH(QString, message);

    Switches s;
    s.startRunner();
    s.fillLists();
    s.h.probe().setCapabilityGrants({CapabilityGrantRecord{}});
    s.publishStandingFullAccess();
    // Dangerous Mode live in the runner, and one active emergency authority.
    RunnerLocalAuthority runner(s.h, deviceID);
    s.h.probe().setLocalPolicyAuthorityToken(runner.grant());
    s.h.probe().setLocalExecutionPolicyStatus(runner.status());
    QVERIFY(s.h.model().dangerousModeActive());
    const EmergencyAuthority emergency = s.activeAuthority(QStringLiteral("emergency-1"), 10);
    s.h.probe().setEmergencyAuthorities({emergency});
    EmergencyAuthority revoked = emergency;
    revoked.state = EmergencyAuthorityState::revoked;
    s.h.bridge->revokeEmergencyAuthorityScript.setStanding([revoked] { return revoked; });

    const bool saveFails = failures.contains(QStringLiteral("save"));
    const bool emergencyRefused = failures.contains(QStringLiteral("emergency"));
    if (failures.contains(QStringLiteral("withdrawal"))) {
        s.h.bridge->revokeLocalPolicyActivationScript.setFailure(
            BridgeError::transport(QStringLiteral("offline")));
    }
    // When set, the runner rejects the invalidation request.
    runner.refusesInvalidation = failures.contains(QStringLiteral("invalidation"));
    s.h.metadataStore->failSave = saveFails;
    if (emergencyRefused) {
        s.h.bridge->revokeEmergencyAuthorityScript.setFailure(
            BridgeError::transport(QStringLiteral("offline")));
    }

    test::await(s.h.model().setGPTConnectionEnabled(false));

    QCOMPARE(s.h.model().message(), message);
    // Off in memory whatever was saved.
    QVERIFY(!s.h.model().gptConnectionEnabled());
    QVERIFY(!s.h.model().standingFullAccessEnabled());
    // The stored flag stays on exactly when the save was made to fail.
    QCOMPARE(s.h.metadataStore->stored->gptConnectionEnabled, saveFails);
    // No Dangerous Mode authority lives on in the runner, and none is shown.
    QVERIFY(!runner.live());
    QVERIFY(!s.h.model().dangerousModeActive());
    QVERIFY(!s.h.probe().localPolicyAuthorityToken());
    // The active emergency authority was stopped; one the bridge still holds stays on show.
    QCOMPARE(s.h.bridge->callsOf(QStringLiteral("revokeEmergencyAuthority")).size(), 1);
    QCOMPARE(s.h.model().activeEmergencyAuthorities().size(), emergencyRefused ? 1 : 0);
    QVERIFY(s.h.model().incomingControlRequests().isEmpty());
    QVERIFY(s.h.model().incomingEmergencyRequests().isEmpty());
    QVERIFY(s.h.model().capabilityGrants().isEmpty());
    QCOMPARE(s.h.model().controlChannelStatus(), ControlChannelStatus::disabled());
    // The runner is back without the connection.
    QVERIFY(s.h.supervisor->health().isRunning());
    QVERIFY(s.h.bridge->callsOf(QStringLiteral("createDeviceSession")).isEmpty());
    QVERIFY(!s.h.model().isWorking());

    // The poll no longer talks to the bridge.
    s.h.bridge->calls.clear();
    test::await(s.h.model().refreshControlRequests());
    QVERIFY(s.h.bridge->calls.isEmpty());
    QCOMPARE(s.h.model().controlChannelStatus(), ControlChannelStatus::disabled());
}

// Turning standing full access on saves the flag and makes the Full access preset the saved
// policy, with the runner running.
void AppModelSwitchesTest::fullAccessOnActivatesThePreset()
{
    Switches s;
    test::await(s.h.model().setStandingFullAccessEnabled(true));
    QVERIFY(s.h.metadataStore->stored->standingFullAccessEnabled);
    QCOMPARE(s.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess));
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Full access is now the saved local policy on this computer."));
    QVERIFY(s.h.supervisor->health().isRunning());
}

// Turning it off again while the saved policy is Full access falls back to the active security
// preset.
void AppModelSwitchesTest::fullAccessOffUnderFullAccessPolicy()
{
    Switches s;
    test::await(s.h.model().setStandingFullAccessEnabled(true));
    test::await(s.h.model().setStandingFullAccessEnabled(false));
    QVERIFY(!s.h.metadataStore->stored->standingFullAccessEnabled);
    QCOMPARE(s.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity));
    QCOMPARE(
        s.h.model().message(),
        QStringLiteral("Interactive hardening is now the saved local policy on this computer."));
}

// With an active emergency authority, turning standing full access off saves the active security
// preset and restarts the runner. The message says temporary sessions must be stopped separately,
// and the authority is neither revoked nor hidden.
void AppModelSwitchesTest::fullAccessOffUnderAnotherPolicy()
{
    Switches s;
    s.startRunner();
    const auto pid = s.pid();
    s.publishStandingFullAccess();
    const EmergencyAuthority authority = s.activeAuthority(QStringLiteral("emergency-1"), 5);
    s.h.probe().setEmergencyAuthorities({authority});
    test::await(s.h.model().setStandingFullAccessEnabled(false));
    QVERIFY(!s.h.metadataStore->stored->standingFullAccessEnabled);
    QCOMPARE(s.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity));
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Standing full access is off. Existing temporary emergency sessions "
                            "must still be stopped separately."));
    // Restarted; active emergency authority is not stopped.
    QVERIFY(s.h.supervisor->health().isRunning());
    QVERIFY(s.pid() != pid);
    QVERIFY(s.h.bridge->callsOf(QStringLiteral("revokeEmergencyAuthority")).isEmpty());
    QCOMPARE(s.h.model().activeEmergencyAuthorities().size(), 1);
}

void AppModelSwitchesTest::fullAccessOffNotSaved_data()
{
    QTest::addColumn<ExecutionPolicyPreset>("policy");
    QTest::newRow("under another policy") << ExecutionPolicyPreset::activeSecurity;
    QTest::newRow("under the Full access policy") << ExecutionPolicyPreset::fullAccess;
}

// A failed save still turns standing full access off in memory and publishes a failure message.
// The in-memory policy stays as it was, and the runner keeps its process.
void AppModelSwitchesTest::fullAccessOffNotSaved()
{
    QFETCH(ExecutionPolicyPreset, policy);
    Switches s;
    s.startRunner();
    const auto pid = s.pid();
    s.h.probe().setMetadata([&] {
        DeviceMetadata metadata = s.h.probe().metadata();
        metadata.executionPolicy = ExecutionPolicy::preset(policy);
        metadata.standingFullAccessEnabled = true;
        return metadata;
    }());
    s.h.metadataStore->failSave = true;
    test::await(s.h.model().setStandingFullAccessEnabled(false));
    // Off in memory all the same, and said so; the saved policy stays as it was.
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Standing full access is off for now, but Varrow could not save that "
                            "choice. It may come back on the next time Varrow starts; check "
                            "Settings then."));
    QVERIFY(s.h.model().messageIsFailure());
    QVERIFY(!s.h.model().standingFullAccessEnabled());
    QCOMPARE(s.h.model().executionPolicy(), ExecutionPolicy::preset(policy));
    QCOMPARE(s.pid(), pid);
}

QTEST_GUILESS_MAIN(AppModelSwitchesTest)
#include "tst_appmodelswitches.moc"
