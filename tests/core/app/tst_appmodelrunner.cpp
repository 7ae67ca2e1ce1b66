/*
 * Exercises how the app model creates a device session, builds the runner's launch configuration
 * and handoff, and restarts the runner process after it exits. Each test scripts the fakes inside
 * AppModelHarness (bridge, vault, metadata store, restart collaborator, sleeper) before make()
 * builds the model. It then drives the model through probe() and reads back what the fixture
 * script recorded at launch, the vault contents and the model's message. The harness sleeper never
 * waits for real: a test releases each pending sleep by its duration, which is how the backoff and
 * stability timings are checked step by step. make() must follow all setup. release() followed by
 * make() rebuilds the model over the same collaborators.
 */
#include "base/Crypto.h"
#include "base/Iso8601.h"
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "core/runner/RunnerLaunchConfiguration.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace varrow;
using namespace varrow::test;
using namespace std::chrono_literals;

namespace {

// Device ID stored as the pairing and returned in every scripted session; the tests expect it back
// in the handoff's account and in the launch environment.
const QString deviceID = QStringLiteral("varrow-macos-paired");
// The lines below are compared exactly with the model's message during runner recovery, so any
// change to that wording in the model must be made here too.
const QString paused = QStringLiteral(
    "Varrow services paused after the computer resumed. Reconnecting automatically…");
const QString reconnected = QStringLiteral("Varrow services reconnected automatically.");
const QString givenUp = QStringLiteral(
    "Varrow services could not reconnect automatically. Choose Restart services to try again.");

// Session returned by the fake bridge: value fresh-session for the given device, expiring 900 s
// after the current UTC time.
DeviceSession sessionFor(const QString& id)
{
    DeviceSession session;
    session.value = QStringLiteral("fresh-session");
    session.deviceID = id;
    session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(900);
    return session;
}

// A missing record or missing env key yields an empty object rather than failing, which is why
// tests first wait for a non-empty launch record.
QJsonObject environmentOf(const RunnerCheckout& checkout)
{
    return checkout.launchRecord().value(QStringLiteral("env")).toObject();
}

// A signed-in, paired harness with a runner checkout.
struct Paired {
    // Order matters: the pairing is stored first, then the metadata is copied out, edited and
    // written back, and make() comes last so the model starts from the finished state. Only after
    // that is the lifecycle forced to paired. gpt sets gptConnectionEnabled, which decides whether
    // a session is created at all.
    explicit Paired(const QString& fixture = QStringLiteral("record-launch.mjs"), bool gpt = true)
        : checkout(fixture)
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.gptConnectionEnabled = gpt;
        h.metadataStore->stored = metadata;
        // Every session-creation call answers with a session for deviceID until a test replaces
        // the script.
        h.bridge->createDeviceSessionScript.setStanding([] { return sessionFor(deviceID); });
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::paired());
    }
    RunnerCheckout checkout;
    AppModelHarness h;
};

} // namespace

class AppModelRunnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void pairedWithConnectionStartsWithASession();
    void pairedWithoutConnectionStartsWithoutSession();
    void sessionWithConnectionOffIsRefusedBySupervisor();
    void accountProjection_data();
    void accountProjection();
    void hostWithoutNameGivesTheDefaultRunnerName();
    void successorIntentOnlyFromTheInstalledLocation();
    void connectionTurnedOffDuringSessionCreation();
    void revokedSessionCreationLosesTheBinding();
    void unauthorizedSessionCreationOnlyReports();
    void invalidPolicyStopsBeforeTheBridge();

    void recoveryBacksOffThenGivesUp();
    void stableRunnerResetsTheCount();
    void exitDuringAPendingRecoveryIsNotCounted();
    void manualRestartMakesTheRecoveryEndQuietly();
    void failedRestartSchedulesTheNextDelay();
    void recoveryEndsWhenTheModelIsGone();
    void stopAndQuit();
    void automaticRestartRequest();
    void wakeRestartsServices();
};

void AppModelRunnerTest::init()
{
    // init runs before every test function, so the whole suite is skipped when nodeAvailable() is
    // false, including tests that never launch the fixture.
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

void AppModelRunnerTest::pairedWithConnectionStartsWithASession()
{
    Paired p;
    // With the connection on, the model asks the bridge for a session, stores it and hands it to
    // the runner in a v4 bootstrap.
    test::await(p.h.probe().createSessionAndStartRunner(deviceID));
    // The launch record is written by the child process, so poll until it exists before reading
    // the handoff or the environment.
    QTRY_VERIFY(!p.checkout.launchRecord().isEmpty());
    QCOMPARE(p.h.stored(CredentialKey::deviceSession), QStringLiteral("fresh-session"));
    const QJsonObject handoff = p.checkout.handoff();
    QCOMPARE(handoff.value(QStringLiteral("type")).toString(),
             QStringLiteral("varrow.runner-bootstrap.v4"));
    const QJsonObject session = handoff.value(QStringLiteral("session")).toObject();
    QCOMPARE(session.value(QStringLiteral("deviceSession")).toString(),
             QStringLiteral("fresh-session"));
    QCOMPARE(session.value(QStringLiteral("ownerAuthorization")).toString(),
             QStringLiteral("Bearer access-token"));
    QCOMPARE(session.value(QStringLiteral("emergencyAuthorityPublicKeyPem")).toString(),
             p.h.signer->key.publicKeyPEM);
    const QJsonObject account = handoff.value(QStringLiteral("account")).toObject();
    QCOMPARE(account.value(QStringLiteral("paired")).toBool(), true);
    QCOMPARE(account.value(QStringLiteral("deviceId")).toString(), deviceID);
    QCOMPARE(account.value(QStringLiteral("availability")).toString(), QStringLiteral("available"));
    const QJsonObject app = handoff.value(QStringLiteral("nativeApp")).toObject();
    // The handoff reports build 42 and the probe's own instance ID.
    QCOMPARE(app.value(QStringLiteral("build")).toInteger(), 42);
    QCOMPARE(app.value(QStringLiteral("instanceId")).toString(), p.h.probe().nativeAppInstanceID());
    // No restart intent file was written, so no successor handoff is offered.
    QVERIFY(!app.contains(QStringLiteral("successorHandoff")));
    const QJsonObject environment = environmentOf(p.checkout);
    QCOMPARE(environment.value(QStringLiteral("VARROW_GPT_CONNECTION_ENABLED")).toString(), "1");
    QCOMPARE(environment.value(QStringLiteral("VARROW_DEVICE_ID")).toString(), deviceID);
    // The runner ID is macos- followed by the harness host name.
    QCOMPARE(environment.value(QStringLiteral("VARROW_RUNNER_ID")).toString(),
             QStringLiteral("macos-Test Host"));
    // A successful start leaves no busy flag and no message.
    QVERIFY(!p.h.model().isWorking());
    QVERIFY(!p.h.model().message());
}

void AppModelRunnerTest::pairedWithoutConnectionStartsWithoutSession()
{
    Paired p(QStringLiteral("record-launch.mjs"), false);
    // With the connection off, no bridge call is made and the handoff drops to v3 without a
    // session block.
    test::await(p.h.probe().createSessionAndStartRunner(p.h.probe().verifiedPairedDeviceID()));
    QTRY_VERIFY(!p.checkout.launchRecord().isEmpty());
    QVERIFY(p.h.bridge->calls.isEmpty());
    const QJsonObject handoff = p.checkout.handoff();
    QCOMPARE(handoff.value(QStringLiteral("type")).toString(),
             QStringLiteral("varrow.runner-bootstrap.v3"));
    QVERIFY(!handoff.contains(QStringLiteral("session")));
    const QJsonObject account = handoff.value(QStringLiteral("account")).toObject();
    QCOMPARE(account.value(QStringLiteral("paired")).toBool(), true);
    QCOMPARE(environmentOf(p.checkout).value(QStringLiteral("VARROW_DEVICE_ID")).toString(),
             deviceID);
    // The flag is present as the string 0, not left out.
    QCOMPARE(environmentOf(p.checkout).value(QStringLiteral("VARROW_GPT_CONNECTION_ENABLED")),
             QJsonValue(QStringLiteral("0")));
}

void AppModelRunnerTest::sessionWithConnectionOffIsRefusedBySupervisor()
{
    Paired p(QStringLiteral("record-launch.mjs"), false);
    try {
        // Passing a session while gptConnectionEnabled is false must throw before anything starts:
        // the supervisor never runs and no stability wait is scheduled.
        p.h.probe().launchRunner(deviceID, QStringLiteral("session"),
                                 QDateTime::currentDateTimeUtc().addSecs(600));
        QFAIL("started");
    } catch (const Error& error) {
        QCOMPARE(
            *error.description(),
            QStringLiteral("The native account projection does not match this runner launch."));
    }
    QVERIFY(!p.h.model().runnerSupervisor().health().isRunning());
    QVERIFY(!p.h.probe().hasRunnerStabilityTask());
}

void AppModelRunnerTest::accountProjection_data()
{
    // Each row is a state with no usable pairing. Every one must launch as the local identity,
    // with no deviceId in the account and no bridge call. The last row shows a paired lifecycle
    // reported as credential_store_unavailable while credential access needs a retry.
    QTest::addColumn<LifecycleState>("lifecycle");
    QTest::addColumn<bool>("credentialAccessNeedsRetry");
    QTest::addColumn<QString>("availability");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("paired");
    QTest::newRow("signed out") << LifecycleState::signedOut() << false << "signed_out" << false
                                << false;
    QTest::newRow("signing in") << LifecycleState::signingIn() << false << "signing_in" << false
                                << false;
    QTest::newRow("awaiting") << LifecycleState::awaitingConnection() << false << "available"
                              << true << false;
    QTest::newRow("revoked") << LifecycleState::revoked(QStringLiteral("r")) << false << "revoked"
                             << false << false;
    QTest::newRow("error") << LifecycleState::error(QStringLiteral("e")) << false << "error"
                           << false << false;
    QTest::newRow("paired, store locked")
        << LifecycleState::paired() << true << "credential_store_unavailable" << false << false;
}

void AppModelRunnerTest::accountProjection()
{
    QFETCH(LifecycleState, lifecycle);
    QFETCH(bool, credentialAccessNeedsRetry);
    QFETCH(QString, availability);
    QFETCH(bool, signedIn);
    QFETCH(bool, paired);
    Paired p;
    p.h.probe().setLifecycle(lifecycle);
    p.h.probe().setCredentialAccessNeedsRetry(credentialAccessNeedsRetry);
    // None of these states yields a verified device ID, so the start falls back to the local
    // identity.
    QVERIFY(!p.h.probe().verifiedPairedDeviceID());
    test::await(p.h.probe().createSessionAndStartRunner(p.h.probe().verifiedPairedDeviceID()));
    QTRY_VERIFY(!p.checkout.launchRecord().isEmpty());
    const QJsonObject account = p.checkout.handoff().value(QStringLiteral("account")).toObject();
    QCOMPARE(account.value(QStringLiteral("availability")).toString(), availability);
    QCOMPARE(account.value(QStringLiteral("signedIn")).toBool(), signedIn);
    QCOMPARE(account.value(QStringLiteral("paired")).toBool(), paired);
    QVERIFY(!account.contains(QStringLiteral("deviceId")));
    QCOMPARE(environmentOf(p.checkout).value(QStringLiteral("VARROW_DEVICE_ID")).toString(),
             QStringLiteral("varrow-local"));
    QVERIFY(p.h.bridge->calls.isEmpty());
}

void AppModelRunnerTest::hostWithoutNameGivesTheDefaultRunnerName()
{
    Paired p;
    // An empty host name gives the runner ID macos-varrow instead of macos- plus the host name.
    p.h.hostName = QString();
    const RunnerLaunchConfiguration configuration = p.h.probe().makeLaunchConfiguration(
        QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    QCOMPARE(configuration.runnerID, QStringLiteral("macos-varrow"));
}

void AppModelRunnerTest::successorIntentOnlyFromTheInstalledLocation()
{
    // Writes a restart intent with mode 0600 into the runner state directory, offering candidate
    // build 42. Each call gets a fresh lowercase UUID in its transaction ID.
    const auto writeIntent = [](const RunnerCheckout& checkout) {
        const QJsonObject intent{
            {QStringLiteral("type"), QStringLiteral("varrow.native-restart-intent.v1")},
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("transactionId"), QStringLiteral("nubel_") + crypto::lowercaseUuid()},
            {QStringLiteral("installedBuild"), 41},
            {QStringLiteral("candidateBuild"), 42},
            {QStringLiteral("acceptedAt"), QStringLiteral("2026-03-14T09:00:00.000Z")},
            {QStringLiteral("requestExpiresAt"), QStringLiteral("2026-03-14T10:00:00.000Z")},
        };
        writeFile(checkout.stateDirectoryPath() + QStringLiteral("/native-restart-intent.json"),
                  QJsonDocument(intent).toJson(QJsonDocument::Compact), 0600);
    };

    {
        Paired installed;
        writeIntent(installed.checkout);
        // The model is rebuilt so that it sees an installed bundle URL under the harness home
        // directory. Only from that location does the configuration carry the successor handoff
        // read from the intent.
        installed.h.release();
        installed.h.collaborators.installedAppBundleURL =
            installed.h.homeDirectory + QStringLiteral("/Applications/Varrow.app");
        installed.h.make();
        const RunnerLaunchConfiguration configuration = installed.h.probe().makeLaunchConfiguration(
            QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
        QVERIFY(configuration.nativeAppInstance->successorHandoff);
        QCOMPARE(configuration.nativeAppInstance->successorHandoff->candidateBuild, 42);
    }
    {
        // Same intent file, default bundle location: the intent is ignored.
        Paired elsewhere;
        writeIntent(elsewhere.checkout);
        const RunnerLaunchConfiguration configuration = elsewhere.h.probe().makeLaunchConfiguration(
            QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
        QVERIFY(!configuration.nativeAppInstance->successorHandoff);
    }
}

void AppModelRunnerTest::connectionTurnedOffDuringSessionCreation()
{
    Paired p;
    const auto gate = std::make_shared<Gate>();
    // Holding the bridge call keeps session creation in flight while the test turns the connection
    // off.
    p.h.bridge->createDeviceSessionScript.holdCalls(gate);
    QCoro::Task<void> start = p.h.probe().createSessionAndStartRunner(deviceID);
    // isWorking is already true while the bridge call is held.
    QVERIFY(p.h.model().isWorking());
    DeviceMetadata metadata = p.h.probe().metadata();
    metadata.gptConnectionEnabled = false;
    p.h.probe().setMetadata(metadata);
    gate->open();
    // The session arrives after the connection was switched off, so it is not kept. The stored
    // session stays the earlier device-session value and the runner stays stopped.
    test::await(std::move(start));
    QCOMPARE(p.h.stored(CredentialKey::deviceSession), QStringLiteral("device-session"));
    QCOMPARE(p.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    QVERIFY(!p.h.model().isWorking());
}

void AppModelRunnerTest::revokedSessionCreationLosesTheBinding()
{
    Paired p;
    // Seeds an emergency key so the test can check that revocation removes it along with the
    // device credential and session.
    p.h.vault->values[CredentialKey::emergencyAuthorityPrivateKey] = QStringLiteral("key");
    p.h.bridge->createDeviceSessionScript.setFailure(BridgeError::revoked());
    test::await(p.h.probe().createSessionAndStartRunner(deviceID));
    // A revoked answer unbinds the device: lifecycle revoked, device ID and all three secrets
    // gone, no separate message.
    QCOMPARE(p.h.model().lifecycle(),
             LifecycleState::revoked(QStringLiteral("The bridge revoked this device.")));
    QVERIFY(!p.h.probe().metadata().deviceID);
    QVERIFY(!p.h.stored(CredentialKey::deviceCredential));
    QVERIFY(!p.h.stored(CredentialKey::deviceSession));
    QVERIFY(!p.h.stored(CredentialKey::emergencyAuthorityPrivateKey));
    QVERIFY(!p.h.model().message());
    QCOMPARE(p.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    QVERIFY(!p.h.model().isWorking());
}

void AppModelRunnerTest::unauthorizedSessionCreationOnlyReports()
{
    Paired p;
    // An unauthorized answer only sets a message; the pairing, the device credential and the
    // paired lifecycle are kept.
    p.h.bridge->createDeviceSessionScript.setFailure(BridgeError::unauthorized());
    test::await(p.h.probe().createSessionAndStartRunner(deviceID));
    QCOMPARE(p.h.model().message(), QStringLiteral("The sign-in session is no longer authorized."));
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::paired());
    QCOMPARE(p.h.stored(CredentialKey::deviceCredential), QStringLiteral("device-credential"));
    QCOMPARE(p.h.model().runnerSupervisor().health(), RunnerHealth::stopped());

    // A missing device credential never reaches the bridge.
    p.h.vault->values.erase(CredentialKey::deviceCredential);
    // Forget the first attempt's call so that the check below sees only the second one.
    p.h.bridge->calls.clear();
    test::await(p.h.probe().createSessionAndStartRunner(deviceID));
    QVERIFY(p.h.bridge->calls.isEmpty());
    QCOMPARE(p.h.model().message(), QStringLiteral("The sign-in session is no longer authorized."));
}

void AppModelRunnerTest::invalidPolicyStopsBeforeTheBridge()
{
    Paired p;
    DeviceMetadata metadata = p.h.probe().metadata();
    // An empty policy title must stop the start with a message before any bridge call, even when
    // no device ID is given.
    metadata.executionPolicy.title = QString();
    p.h.probe().setMetadata(metadata);
    test::await(p.h.probe().createSessionAndStartRunner(std::nullopt));
    QVERIFY(p.h.model().message());
    QCOMPARE(p.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    QVERIFY(p.h.bridge->calls.isEmpty());
}

void AppModelRunnerTest::recoveryBacksOffThenGivesUp()
{
    RunnerCheckout checkout;
    // The fixture ends with this exit status, so every launch dies soon after it starts.
    checkout.setExitStatus(QStringLiteral("3"));
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);

    // Wait before each restart, by failure count: failure 1 waits 1 s, failure 2 waits 5 s,
    // failure 3 waits 15 s, failure 4 waits 60 s. The fifth failure gives up.
    const QList<std::chrono::milliseconds> delays = {1s, 5s, 15s, 60s};
    QTRY_VERIFY(h.probe().hasRunnerRecoveryTask());
    for (int attempt = 0; attempt < 4; ++attempt) {
        // After attempt k the count is k+1. For example, attempt 0 sees 1 failure and releases the
        // 1 s wait, and the restart's exit then makes the count 2.
        QCOMPARE(h.probe().runnerRecoveryFailures(), attempt + 1);
        QVERIFY(h.probe().hasRunnerRecoveryTask());
        QCOMPARE(h.model().message(), paused);
        QVERIFY(!h.probe().hasRunnerStabilityTask());
        // The restart succeeds, then the runner exits again.
        QVERIFY(h.sleeper.release(delays[attempt]));
        QTRY_COMPARE(h.probe().runnerRecoveryFailures(), attempt + 2);
    }
    // After four restarts, the fifth exit ends recovery with the give-up line and no recovery
    // task.
    QTRY_COMPARE(h.model().message(), givenUp);
    QCOMPARE(h.probe().runnerRecoveryFailures(), 5);
    QVERIFY(!h.probe().hasRunnerRecoveryTask());
    // Every start also waited for stability; that wait ended with the next exit.
    QCOMPARE(h.sleeper.durations(),
             QList<std::chrono::milliseconds>({60s, 1s, 60s, 5s, 60s, 15s, 60s, 60s, 60s}));
    // Giving up leaves no sleep pending, neither for recovery nor for stability.
    QCOMPARE(h.sleeper.pendingCount(), 0);

    // A manual restart that dies again only repeats the message.
    h.model().startRunner();
    // The manual start dies too: the count becomes 6, but no new recovery is scheduled.
    QTRY_COMPARE(h.probe().runnerRecoveryFailures(), 6);
    QCOMPARE(h.model().message(), givenUp);
    QVERIFY(!h.probe().hasRunnerRecoveryTask());
}

void AppModelRunnerTest::stableRunnerResetsTheCount()
{
    RunnerCheckout checkout;
    checkout.setExitStatus(QStringLiteral("3"));
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    QTRY_VERIFY(h.probe().hasRunnerRecoveryTask());
    // From now on the fixture keeps running, so the restart after the 1 s wait stays up.
    checkout.setExitStatus(QStringLiteral("sleep"));
    QVERIFY(h.sleeper.release(1s));
    // The reconnected line appears at once, but the count stays 1 until the 60 s stability wait
    // has passed.
    QTRY_COMPARE(h.model().message(), reconnected);
    QCOMPARE(h.probe().runnerRecoveryFailures(), 1);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    // Ending the stability wait resets the count to 0 and ends the stability task.
    QVERIFY(h.sleeper.release(60s));
    QTRY_COMPARE(h.probe().runnerRecoveryFailures(), 0);
    QVERIFY(!h.probe().hasRunnerStabilityTask());

    // The next exit waits 1 second again.
    ::kill(*h.model().runnerSupervisor().health().pid(), SIGTERM);
    QTRY_VERIFY(h.probe().hasRunnerRecoveryTask());
    QCOMPARE(h.sleeper.pending().last().duration, std::chrono::milliseconds(1s));
}

void AppModelRunnerTest::exitDuringAPendingRecoveryIsNotCounted()
{
    AppModelHarness h;
    h.make();
    h.probe().scheduleRunnerRecovery(3);
    // The second call finds a recovery already pending, so it neither counts a failure nor adds a
    // sleep.
    h.probe().scheduleRunnerRecovery(3);
    QCOMPARE(h.probe().runnerRecoveryFailures(), 1);
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({1s}));
}

void AppModelRunnerTest::manualRestartMakesTheRecoveryEndQuietly()
{
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().scheduleRunnerRecovery(3);
    // The runner is started by hand while a recovery waits. When the 1 s wait ends, recovery sees
    // a running runner and ends without relaunching: the pid is unchanged, the paused line stays
    // and the count stays 1.
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    const auto pid = h.model().runnerSupervisor().health().pid();
    QVERIFY(h.sleeper.release(1s));
    QTRY_VERIFY(!h.probe().hasRunnerRecoveryTask());
    QCOMPARE(h.model().runnerSupervisor().health().pid(), pid);
    QCOMPARE(h.model().message(), paused);
    QCOMPARE(h.probe().runnerRecoveryFailures(), 1);
}

void AppModelRunnerTest::failedRestartSchedulesTheNextDelay()
{
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().scheduleRunnerRecovery(3);
    // Removing the runner script makes the restart itself fail. That failure counts as the second
    // one, so the next wait is 5 s.
    QVERIFY(QFile::remove(checkout.repositoryPath() + QStringLiteral("/src/runner.mjs")));
    QVERIFY(h.sleeper.release(1s));
    QTRY_COMPARE(h.probe().runnerRecoveryFailures(), 2);
    QVERIFY(h.probe().hasRunnerRecoveryTask());
    QCOMPARE(h.sleeper.pending().last().duration, std::chrono::milliseconds(5s));
    QCOMPARE(h.model().message(), paused);
}

void AppModelRunnerTest::recoveryEndsWhenTheModelIsGone()
{
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().scheduleRunnerRecovery(3);
    // The model is destroyed while the 1 s wait is pending. The released sleep must end with no
    // active sleeps and must not start the runner.
    h.release();
    QVERIFY(h.sleeper.release(1s));
    QTRY_COMPARE(h.sleeper.activeCount(), 0);
    QCOMPARE(h.supervisor->health(), RunnerHealth::stopped());
}

void AppModelRunnerTest::stopAndQuit()
{
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    h.probe().scheduleRunnerRecovery(3);
    h.probe().setLocalPolicyAuthorityToken(
        VarrowAppModel::LocalPolicyAuthorityToken{"a", "s", "t"});
    h.probe().setLocalPolicyActivationReceipt(LocalExecutionPolicyActivationReceipt{});
    h.probe().setLocalExecutionPolicyStatus(LocalExecutionPolicyStatus{});
    // Stopping clears the policy token, receipt and status, the recovery count and both tasks, and
    // shows the stopped line.
    h.model().stopRunner();
    QCOMPARE(h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    QVERIFY(!h.probe().localPolicyAuthorityToken());
    QVERIFY(!h.model().localPolicyActivationReceipt());
    QVERIFY(!h.model().localExecutionPolicyStatus());
    QCOMPARE(h.probe().runnerRecoveryFailures(), 0);
    QVERIFY(!h.probe().hasRunnerRecoveryTask());
    QVERIFY(!h.probe().hasRunnerStabilityTask());
    QCOMPARE(h.model().message(),
             QStringLiteral("Varrow local services are stopped until you restart them or reopen "
                            "the app."));

    h.probe().setShouldRelaunchAfterUpdate(true);
    // Once termination is prepared, the pending relaunch is dropped and cannot begin again.
    QVERIFY(h.model().beginRelaunchAfterUpdate());
    h.model().prepareForTermination();
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
    QVERIFY(!h.model().beginRelaunchAfterUpdate());
    QVERIFY(h.probe().isTerminating());
}

void AppModelRunnerTest::automaticRestartRequest()
{
    const auto request = [] {
        VarrowNubelRestartRequest result;
        result.transactionID = QStringLiteral("nubel_0f8fad5b-d9cb-469f-a165-70867728950e");
        return std::optional<VarrowNubelRestartRequest>(result);
    };
    {
        AppModelHarness h;
        h.restart->takeRestartRequestScript.setStanding(request);
        h.make();
        // The restart collaborator receives the runner state directory, the installed build as
        // text, and the current time in ISO form with milliseconds.
        test::await(h.model().consumeAutomaticRestartRequest(h.currentTime));
        QCOMPARE(h.restart->calls.first().arguments,
                 QStringList({h.model().configuration().runnerStateDirectoryPath, "42",
                              h.currentTime.toString(Qt::ISODateWithMs)}));
        QVERIFY(h.model().shouldRelaunchAfterUpdate());
        QCOMPARE(h.probe().automaticRestartTransactionID(), request()->transactionID);
        QCOMPARE(h.model().message(),
                 QStringLiteral("A verified automatic update is ready. Varrow is relaunching from "
                                "the installed bundle."));
        // Pending already: not asked again.
        test::await(h.model().consumeAutomaticRestartRequest(h.currentTime));
        QCOMPARE(h.restart->calls.size(), 1);
    }
    {
        AppModelHarness noBuild;
        // With installedAppBuild 0 the request is never taken.
        noBuild.collaborators.installedAppBuild = 0;
        noBuild.make();
        test::await(noBuild.model().consumeAutomaticRestartRequest(noBuild.currentTime));
        QVERIFY(noBuild.restart->calls.isEmpty());
    }
    {
        AppModelHarness quitting;
        // Termination prepared before the call: nothing is asked.
        quitting.make().prepareForTermination();
        test::await(quitting.model().consumeAutomaticRestartRequest(quitting.currentTime));
        QVERIFY(quitting.restart->calls.isEmpty());
    }
    {
        AppModelHarness duringQuit;
        const auto gate = std::make_shared<Gate>();
        duringQuit.restart->takeRestartRequestScript.setStanding(request);
        // The take is held so that termination begins while it is in flight; the request it then
        // returns is not acted on.
        duringQuit.restart->takeRestartRequestScript.holdCalls(gate);
        duringQuit.make();
        QCoro::Task<void> taking =
            duringQuit.model().consumeAutomaticRestartRequest(duringQuit.currentTime);
        duringQuit.model().prepareForTermination();
        gate->open();
        test::await(std::move(taking));
        QVERIFY(!duringQuit.model().shouldRelaunchAfterUpdate());
        QVERIFY(!duringQuit.probe().automaticRestartTransactionID());
    }
    {
        AppModelHarness failing;
        // A failing take stays silent and sets no message.
        failing.restart->takeRestartRequestScript.setFailure(BridgeError::invalidResponse());
        failing.make();
        test::await(failing.model().consumeAutomaticRestartRequest(failing.currentTime));
        QVERIFY(!failing.model().message());
    }
}

void AppModelRunnerTest::wakeRestartsServices()
{
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    const auto pid = h.model().runnerSupervisor().health().pid();
    // After wake the model shows the resume line and replaces the runner; the new process is
    // recognised by a different pid.
    h.model().reconcileServicesAfterWake();
    QCOMPARE(h.model().message(),
             QStringLiteral("Computer resumed. Reconnecting Varrow services…"));
    QTRY_VERIFY(h.model().runnerSupervisor().health().isRunning() &&
                h.model().runnerSupervisor().health().pid() != pid);
}

QTEST_GUILESS_MAIN(AppModelRunnerTest)
#include "tst_appmodelrunner.moc"
