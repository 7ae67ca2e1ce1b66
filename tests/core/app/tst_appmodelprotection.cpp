/*
 * Tests how the app model changes the capability profile (protection level), saves endpoint
 * configuration and toggles launch-at-login, using a harness of fakes: a bridge that records
 * calls, metadata and configuration stores that count saves and can fail, a credential vault and a
 * runner supervisor. The Protection fixture prepares stored paired state and a starting profile
 * before make(), then sets lifecycle and control-channel flags through probe() on the built model.
 * Profile changes are coroutines awaited with test::await. Each test then checks the recorded
 * bridge calls, the save counters, the model's message and lifecycle, and the runner pid, which
 * shows whether the runner was started, stopped or left alone.
 */
#include "base/Url.h"
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// Used both for the stored paired state and as the device argument expected in updateProfile
// calls.
const QString deviceID = QStringLiteral("varrow-macos-paired");
// Expected lifecycle error text when the bridge confirms a different level, or when no device
// identifier is known.
const QString invalidResponse = QStringLiteral("The service returned an invalid response.");

// A signed-in Mac (paired or not) with a runner checkout whose runner keeps running.
struct Protection {
    explicit Protection(bool paired, CapabilityProfile start = CapabilityProfile::activeSecurity)
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        // Copies the metadata written by storePairedState and swaps in the start profile and its
        // preset policy, so tests can compare later policies against ExecutionPolicy::preset.
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.profile = start;
        metadata.executionPolicy = ExecutionPolicy::preset(start);
        h.metadataStore->stored = metadata;
        h.answerDeviceSessions(deviceID);
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(paired ? LifecycleState::paired()
                                      : LifecycleState::awaitingConnection());
        h.probe().setControlChannelRegistered(true);
        // Zeroed after setup so save counts include only the action under test; for example,
        // sameLevelDoesNothing expects 0 and a successful paired change expects 1.
        h.metadataStore->saves = 0;
    }
    // The fixture leaves the runner stopped. Tests that need it running call this and record pid()
    // to show later that it was not restarted.
    void startRunner()
    {
        h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    }
    std::optional<qint32> pid() const { return h.supervisor->health().pid(); }

    // Members initialise in declaration order, so checkout exists before the constructor body
    // passes it to useRunner, and it is destroyed after the harness.
    RunnerCheckout checkout;
    AppModelHarness h;
};

} // namespace

// Each slot is a Qt Test function; a slot with a matching _data slot runs once per row.
class AppModelProtectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void sameLevelDoesNothing();
    void pairedChangeTellsTheBridge_data();
    void pairedChangeTellsTheBridge();
    void pairedChangeStartsAStoppedRunner();
    void pairedFailures_data();
    void pairedFailures();
    void pairedChangeWithAnExpiredSession();
    void unpairedChangeRegistersAgain();
    void unpairedSaveFailure();
    void policyOnTheSameLevelStays();

    void configurationRefusedInProduction();
    void configurationSaved();
    void configurationFailures_data();
    void configurationFailures();

    void launchAtLogin();
};

// Runs before every test function, so all tests are skipped without Node.js, including those that
// never start a runner.
void AppModelProtectionTest::init()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

// The fixture starts at activeSecurity, so selecting it again is a no-op: no bridge call, no save,
// no message and no lifecycle change.
void AppModelProtectionTest::sameLevelDoesNothing()
{
    Protection p(true);
    test::await(p.h.model().selectProfile(CapabilityProfile::activeSecurity));
    QVERIFY(p.h.bridge->calls.isEmpty());
    QCOMPARE(p.h.metadataStore->saves, 0);
    QVERIFY(!p.h.model().message());
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::paired());
}

// Pairs each target level with the confirmation message the model shows after a successful change.
void AppModelProtectionTest::pairedChangeTellsTheBridge_data()
{
    QTest::addColumn<CapabilityProfile>("level");
    QTest::addColumn<QString>("message");
    QTest::newRow("monitoringOnly")
        << CapabilityProfile::monitoringOnly << QStringLiteral("Profile changed to Checks only.");
    QTest::newRow("monitoringAndProbes")
        << CapabilityProfile::monitoringAndProbes
        << QStringLiteral("Profile changed to Checks + safe probes.");
    QTest::newRow("activeSecurity") << CapabilityProfile::activeSecurity
                                    << QStringLiteral("Profile changed to Standard protection.");
    QTest::newRow("adversarialProbing") << CapabilityProfile::adversarialProbing
                                        << QStringLiteral("Profile changed to Advanced testing.");
}

void AppModelProtectionTest::pairedChangeTellsTheBridge()
{
    QFETCH(CapabilityProfile, level);
    QFETCH(QString, message);
    // The start always differs from the target: monitoringOnly for every row except the
    // monitoringOnly row, which starts at adversarialProbing.
    const CapabilityProfile start = level == CapabilityProfile::monitoringOnly
                                        ? CapabilityProfile::adversarialProbing
                                        : CapabilityProfile::monitoringOnly;
    Protection p(true, start);
    p.startRunner();
    const auto pid = p.pid();
    // The bridge echoes the requested level. Success depends on this, because the "other level"
    // row shows that a mismatched answer becomes an error.
    p.h.bridge->updateProfileScript.setStanding([level] { return level; });

    test::await(p.h.model().selectProfile(level));

    // Exactly one call, with the "device-session" argument, the device ID and the raw value of the
    // level.
    QCOMPARE(
        p.h.bridge->calls,
        (QList<RecordedCall>{{"updateProfile", {"device-session", deviceID, rawValue(level)}}}));
    QCOMPARE(p.h.model().profile(), level);
    QCOMPARE(p.h.metadataStore->saves, 1);
    QCOMPARE(p.h.metadataStore->stored->profile, level);
    // The policy of the old level gives way to the preset of the new one.
    QCOMPARE(p.h.metadataStore->stored->executionPolicy, ExecutionPolicy::preset(level));
    // The in-memory metadata seen through the probe must equal what was persisted.
    QCOMPARE(p.h.probe().metadata(), *p.h.metadataStore->stored);
    QCOMPARE(p.h.model().message(), message);
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::paired());
    // A running runner is left alone.
    QCOMPARE(p.pid(), pid);
    QVERIFY(!p.h.model().isWorking());
}

// The runner is not started here. After a successful change the model starts it, which appears as
// a createDeviceSession call after updateProfile.
void AppModelProtectionTest::pairedChangeStartsAStoppedRunner()
{
    Protection p(true);
    p.h.bridge->updateProfileScript.setStanding([] { return CapabilityProfile::monitoringOnly; });
    test::await(p.h.model().selectProfile(CapabilityProfile::monitoringOnly));
    QCOMPARE(p.h.bridge->callNames(), QStringList({"updateProfile", "createDeviceSession"}));
    QVERIFY(p.h.supervisor->health().isRunning());
    QCOMPARE(p.h.model().message(), QStringLiteral("Profile changed to Checks only."));
}

// Columns are the injected failure, the expected lifecycle message and how many updateProfile
// calls reach the bridge.
void AppModelProtectionTest::pairedFailures_data()
{
    QTest::addColumn<QString>("failure");
    // The lifecycle afterwards: error, or revoked for "revoked", with this message.
    QTest::addColumn<QString>("lifecycleMessage");
    QTest::addColumn<int>("bridgeCalls");

    QTest::newRow("other level") << "other level" << invalidResponse << 1;
    // Zero calls, because a missing device identifier stops the change before the bridge is
    // contacted.
    QTest::newRow("no device identifier") << "no device identifier" << invalidResponse << 0;
    QTest::newRow("rejected") << "rejected" << QStringLiteral("NOPE: not today") << 1;
    QTest::newRow("revoked") << "revoked" << QStringLiteral("The bridge revoked this device.") << 1;
    QTest::newRow("save fails") << "save fails" << QStringLiteral("Input/output error") << 1;
}

void AppModelProtectionTest::pairedFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, lifecycleMessage);
    QFETCH(int, bridgeCalls);
    // Only "revoked" maps to a revoked lifecycle; every other row expects an error lifecycle with
    // its message.
    const LifecycleState lifecycle = failure == QLatin1String("revoked")
                                         ? LifecycleState::revoked(lifecycleMessage)
                                         : LifecycleState::error(lifecycleMessage);

    Protection p(true);
    p.startRunner();
    const auto pid = p.pid();
    // The default answer matches the requested level, so each row differs only by its injected
    // fault; "other level" overrides this answer.
    p.h.bridge->updateProfileScript.setStanding([] { return CapabilityProfile::monitoringOnly; });
    if (failure == QLatin1String("other level")) {
        p.h.bridge->updateProfileScript.setStanding(
            [] { return CapabilityProfile::adversarialProbing; });
    } else if (failure == QLatin1String("no device identifier")) {
        DeviceMetadata metadata = p.h.probe().metadata();
        metadata.deviceID.reset();
        p.h.probe().setMetadata(metadata);
    } else if (failure == QLatin1String("rejected")) {
        p.h.bridge->updateProfileScript.setFailure(
            BridgeError::rejectedService(QStringLiteral("NOPE"), QStringLiteral("not today")));
    } else if (failure == QLatin1String("revoked")) {
        p.h.bridge->updateProfileScript.setFailure(BridgeError::revoked());
    } else {
        p.h.metadataStore->failSave = true;
    }
    // Snapshot used to prove that a failed change leaves the in-memory metadata untouched.
    const DeviceMetadata before = p.h.probe().metadata();

    test::await(p.h.model().selectProfile(CapabilityProfile::monitoringOnly));

    QCOMPARE(p.h.bridge->callsOf(QStringLiteral("updateProfile")).size(), bridgeCalls);
    QCOMPARE(p.h.model().lifecycle(), lifecycle);
    // The profile stays at the fixture's activeSecurity after every failure, and no confirmation
    // message is set.
    QCOMPARE(p.h.model().profile(), CapabilityProfile::activeSecurity);
    QVERIFY(!p.h.model().message());
    QVERIFY(!p.h.model().isWorking());
    // Revocation clears the device binding, removes the device credential and stops the runner.
    // The other rows keep the same runner process.
    if (failure == QLatin1String("revoked")) {
        QVERIFY(!p.h.probe().metadata().deviceID);
        QVERIFY(!p.h.stored(CredentialKey::deviceCredential));
        QVERIFY(!p.h.supervisor->health().isRunning());
        return;
    }
    // Neither the level nor the policy changes in memory when the save fails.
    QCOMPARE(p.h.probe().metadata(), before);
    QCOMPARE(p.pid(), pid);
}

// Removing the session credential from the vault makes the model sign out before any updateProfile
// call, while the device binding is kept.
void AppModelProtectionTest::pairedChangeWithAnExpiredSession()
{
    Protection p(true);
    p.h.vault->values.erase(CredentialKey::deviceSession);
    test::await(p.h.model().selectProfile(CapabilityProfile::monitoringOnly));
    QVERIFY(p.h.bridge->callsOf(QStringLiteral("updateProfile")).isEmpty());
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Sign-in expired. Sign in again before connecting this computer."));
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::signedOut());
    QCOMPARE(p.h.model().profile(), CapabilityProfile::activeSecurity);
    // The device binding stays.
    QCOMPARE(p.h.probe().metadata().deviceID, std::optional<QString>(deviceID));
}

// Unpaired, the level is saved locally with its preset and no bridge call is made. The registered
// flag set by the fixture is cleared, so the next control-channel registration carries the new
// level.
void AppModelProtectionTest::unpairedChangeRegistersAgain()
{
    Protection p(false);
    test::await(p.h.model().selectProfile(CapabilityProfile::adversarialProbing));
    QVERIFY(p.h.bridge->calls.isEmpty());
    QCOMPARE(p.h.model().profile(), CapabilityProfile::adversarialProbing);
    QCOMPARE(p.h.metadataStore->stored->profile, CapabilityProfile::adversarialProbing);
    QCOMPARE(p.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::adversarialProbing));
    QVERIFY(!p.h.probe().isControlChannelRegistered());
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Protection level saved. Varrow will attach it to this computer’s next "
                            "control-channel registration."));
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::awaitingConnection());
    // The stopped runner is started, local-only while not paired.
    QVERIFY(p.h.supervisor->health().isRunning());
}

// With the lifecycle signed out and saving failing, the model reports a fixed error lifecycle
// instead of a message. It keeps the old profile, keeps the control channel registered and does
// not start the runner.
void AppModelProtectionTest::unpairedSaveFailure()
{
    Protection p(false);
    p.h.probe().setLifecycle(LifecycleState::signedOut());
    p.h.metadataStore->failSave = true;
    const DeviceMetadata before = p.h.probe().metadata();
    test::await(p.h.model().selectProfile(CapabilityProfile::monitoringOnly));
    QCOMPARE(p.h.model().lifecycle(),
             LifecycleState::error(QStringLiteral("Varrow could not save the selected profile.")));
    QVERIFY(!p.h.model().message());
    QCOMPARE(p.h.model().profile(), CapabilityProfile::activeSecurity);
    QCOMPARE(p.h.probe().metadata(), before);
    QVERIFY(p.h.probe().isControlChannelRegistered());
    QVERIFY(!p.h.supervisor->health().isRunning());
}

// The fixture profile is activeSecurity but the custom policy's base is monitoringAndProbes.
// Selecting monitoringAndProbes changes the profile yet keeps the custom policy instead of
// replacing it with the preset.
void AppModelProtectionTest::policyOnTheSameLevelStays()
{
    Protection p(false);
    ExecutionPolicy custom =
        ExecutionPolicy::custom(ExecutionPolicy::preset(CapabilityProfile::monitoringAndProbes));
    QCOMPARE(custom.baseProfile, CapabilityProfile::monitoringAndProbes);
    DeviceMetadata metadata = p.h.probe().metadata();
    metadata.executionPolicy = custom;
    p.h.probe().setMetadata(metadata);
    test::await(p.h.model().selectProfile(CapabilityProfile::monitoringAndProbes));
    QCOMPARE(p.h.metadataStore->stored->executionPolicy, custom);
    QCOMPARE(p.h.metadataStore->stored->profile, CapabilityProfile::monitoringAndProbes);
}

// A production bundle identifier makes saveConfiguration refuse any override: it shows a message,
// never reaches the store and leaves the configuration unchanged.
void AppModelProtectionTest::configurationRefusedInProduction()
{
    AppModelHarness h;
    h.environment.identity.bundleIdentifier = VarrowAppModel::productionBundleIdentifier;
    h.make();
    const BridgeConfiguration before = h.model().configuration();
    BridgeConfiguration candidate = before;
    candidate.varrowRepositoryPath = QStringLiteral("/elsewhere");
    h.model().saveConfiguration(candidate);
    QCOMPARE(h.model().message(),
             QStringLiteral("Production Varrow uses its sealed endpoints and bundled runtime. "
                            "Support overrides are disabled."));
    QCOMPARE(h.configurationStore->saves, 0);
    QCOMPARE(h.model().configuration(), before);
}

// A saved configuration updates the model and the store but leaves the running runner untouched.
void AppModelProtectionTest::configurationSaved()
{
    Protection p(false);
    p.startRunner();
    const auto pid = p.pid();
    BridgeConfiguration candidate = p.h.model().configuration();
    candidate.varrowRepositoryPath = QStringLiteral("/elsewhere");
    p.h.model().saveConfiguration(candidate);
    QCOMPARE(p.h.model().message(), QStringLiteral("Endpoint configuration saved."));
    QCOMPARE(p.h.model().configuration(), candidate);
    QCOMPARE(p.h.configurationStore->stored, std::optional<BridgeConfiguration>(candidate));
    // Used by the next launch, not by a restart now.
    QCOMPARE(p.pid(), pid);
}

void AppModelProtectionTest::configurationFailures_data()
{
    QTest::addColumn<bool>("invalid");
    QTest::newRow("invalid") << true;
    QTest::newRow("not storable") << false;
}

void AppModelProtectionTest::configurationFailures()
{
    QFETCH(bool, invalid);
    AppModelHarness h;
    h.make();
    const BridgeConfiguration before = h.model().configuration();
    BridgeConfiguration candidate = before;
    QString expected;
    if (invalid) {
        // Validation rejects this http control-plane URL. The expected message is taken from the
        // thrown BridgeError, so it matches whatever validate reports.
        candidate.controlPlaneURL = *Url::parse(QStringLiteral("http://bridge.example.com"));
        try {
            candidate.validate();
            QFAIL("the candidate should not validate");
        } catch (const BridgeError& error) {
            expected = *error.description();
        }
    } else {
        candidate.varrowRepositoryPath = QStringLiteral("/elsewhere");
        h.configurationStore->failSave = true;
        expected = QStringLiteral("Input/output error");
    }
    h.model().saveConfiguration(candidate);
    QCOMPARE(h.model().message(), expected);
    QCOMPARE(h.model().configuration(), before);
    // An invalid candidate is rejected before the store, giving 0 saves. A storable candidate
    // reaches the store once, and that save fails.
    QCOMPARE(h.configurationStore->saves, invalid ? 0 : 1);
}

// Toggles the setting and checks it is persisted without a message. With saving set to fail,
// toggling back leaves both the model and the store at the new value and reports an error message.
void AppModelProtectionTest::launchAtLogin()
{
    AppModelHarness h;
    h.make();
    const bool initial = h.model().launchAtLoginEnabled();
    h.model().setLaunchAtLoginEnabled(!initial);
    QCOMPARE(h.model().launchAtLoginEnabled(), !initial);
    QCOMPARE(h.metadataStore->stored->launchAtLoginEnabled, !initial);
    QVERIFY(!h.model().message());

    h.metadataStore->failSave = true;
    h.model().setLaunchAtLoginEnabled(initial);
    QCOMPARE(h.model().launchAtLoginEnabled(), !initial);
    QCOMPARE(h.metadataStore->stored->launchAtLoginEnabled, !initial);
    QCOMPARE(h.model().message(),
             QStringLiteral("Varrow could not save the launch-at-login setting."));
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(AppModelProtectionTest)
#include "tst_appmodelprotection.moc"
