/*
 * Tests how the app model restores its state from the credential vault and metadata store at
 * start-up. It also tests how the model brings up the local runner and provisions automatic
 * updates after that. Each test seeds an AppModelHarness (fake vault, metadata store, bridge,
 * restart controller, sleeper), calls make(), then drives the model through probe() or its public
 * methods. The restore tests check the published lifecycle, the control channel status and the
 * three credential recovery flags. The provisioning tests count readiness polls and recorded
 * sleeps and check the published scheduler state. Tests that launch a real runner skip themselves
 * when the runner runtime is missing.
 */
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/hosted/BridgeError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
using namespace std::chrono_literals;

namespace {

using Provisioning = VarrowNubelAutomaticScheduler::ProvisioningState;

// Lifecycle error text expected when an older credential generation is pending and an access token
// is stored; the next one is expected when no token is stored, including the unavailable-legacy
// case.
const QString recoveryWithToken =
    QStringLiteral("Varrow needs to finish retiring its older device binding.");
const QString recoveryWithoutToken = QStringLiteral(
    "Varrow needs you to sign in again to replace its older local credential generation.");
// Lifecycle error text expected after any failing store read or metadata load; the channel-status
// text below pairs with it in the degraded status.
const QString storeFailure = QStringLiteral("Varrow could not access its local credential store.");
const QString storeFailureChannel =
    QStringLiteral("Varrow could not access the local credentials needed for ChatGPT connections.");

// Builds default metadata with a fixed host name, so only the device identifier and the connection
// switch vary between tests; passing std::nullopt leaves the device unpaired.
DeviceMetadata metadataWith(std::optional<QString> deviceID, bool gptConnection = true)
{
    DeviceMetadata metadata =
        DeviceMetadata::defaultMetadata([] { return QStringLiteral("Host"); });
    metadata.deviceID = std::move(deviceID);
    metadata.gptConnectionEnabled = gptConnection;
    return metadata;
}

// The session the fake bridge hands back; its value "fresh-session" is what the bootstrap test
// expects to find stored afterwards.
DeviceSession session(const QString& deviceID, const QDateTime& expiresAt)
{
    DeviceSession result;
    result.value = QStringLiteral("fresh-session");
    result.expiresAt = expiresAt;
    result.deviceID = deviceID;
    return result;
}

} // namespace

class AppModelStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoreTable_data();
    void restoreTable();
    void pendingSignInKeepsAnotherLifecycle();
    void inconsistentPolicyIsReplacedOnce_data();
    void inconsistentPolicyIsReplacedOnce();
    void unavailableLegacyCredentials();
    void unavailableLegacyCredentialsKeepARecordedRecoveryIdentifier();
    void pendingOlderGeneration_data();
    void pendingOlderGeneration();
    void vanishingRecoveryStateIsAStoreFailure();
    void failingMetadataLoadKeepsThePreviousValues();
    void failingCredentialReadIsAStoreFailure();
    void staticPreviewDoesNothing();

    void bootstrapPairedWithConnectionStartsASessionRunner();
    void bootstrapAfterAFailedRestoreStartsALocalRunner();
    void provisioningWaitsForReadiness();
    void provisioningGivesUpAfterTheWindow_data();
    void provisioningGivesUpAfterTheWindow();
    void provisioningDuringQuitPublishesNothing();
    void provisioningFailureBecomesFailed();
    void quittingEndsTheReadinessWait();
    void noRuntimeIsSaidOncePlainly();
    void retryDoesNothingWithoutAFailedRead();
    void retryRestartsTheRunnerAfterASuccessfulRestore();
    void reconcileLeavesARunningRunnerAlone();
};

// Each row says which vault keys exist, whether the metadata holds a device identifier, and the
// connection switch. It then gives the expected lifecycle, channel status, and whether the
// identifier and the stored session survive the restore.
void AppModelStartupTest::restoreTable_data()
{
    QTest::addColumn<bool>("accessToken");
    QTest::addColumn<bool>("deviceID");
    QTest::addColumn<bool>("deviceCredential");
    QTest::addColumn<bool>("deviceSession");
    QTest::addColumn<bool>("oauthState");
    QTest::addColumn<bool>("oauthVerifier");
    QTest::addColumn<bool>("gptConnection");
    QTest::addColumn<LifecycleState>("lifecycle");
    QTest::addColumn<ControlChannelStatus>("status");
    QTest::addColumn<bool>("deviceIDKept");
    QTest::addColumn<bool>("sessionKept");

    const auto paired = LifecycleState::paired();
    const auto awaiting = LifecycleState::awaitingConnection();
    const auto checking = ControlChannelStatus::checking();
    const auto disabled = ControlChannelStatus::disabled();
    const auto signIn = ControlChannelStatus::signInRequired();

    // All pairing pieces present give paired; the connection switch only chooses between checking
    // and disabled.
    QTest::newRow("paired, connection on") << true << true << true << true << false << false << true
                                           << paired << checking << true << true;
    QTest::newRow("paired, connection off") << true << true << true << true << false << false
                                            << false << paired << disabled << true << true;
    // An identifier without its device credential is dropped together with the session, and the
    // device falls back to awaiting a connection.
    QTest::newRow("identifier without credential")
        << true << true << false << true << false << false << true << awaiting << checking << false
        << false;
    // With the credential but no session, the identifier is kept and the device still only awaits
    // a connection.
    QTest::newRow("identifier and credential, no session")
        << true << true << true << false << false << false << true << awaiting << checking << true
        << false;
    // Without an identifier the lifecycle is awaiting connection, yet the stored session is not
    // deleted.
    QTest::newRow("signed in, no identifier") << true << false << true << true << false << false
                                              << false << awaiting << disabled << false << true;
    // State and verifier together make a pending sign-in even with no access token, and the
    // sign-in prompt replaces the channel status.
    QTest::newRow("pending sign-in") << false << true << true << true << true << true << true
                                     << LifecycleState::signingIn() << signIn << true << true;
    // A state without its verifier is not a pending sign-in, so the result is signed out; the
    // connection switch being on asks for sign-in.
    QTest::newRow("state without verifier")
        << false << false << false << false << true << false << true << LifecycleState::signedOut()
        << signIn << false << false;
    // A lone verifier with the connection off is signed out and the channel is simply disabled.
    QTest::newRow("signed out, connection off")
        << false << false << false << false << false << true << false << LifecycleState::signedOut()
        << disabled << false << false;
}

void AppModelStartupTest::restoreTable()
{
    QFETCH(bool, accessToken);
    QFETCH(bool, deviceID);
    QFETCH(bool, deviceCredential);
    QFETCH(bool, deviceSession);
    QFETCH(bool, oauthState);
    QFETCH(bool, oauthVerifier);
    QFETCH(bool, gptConnection);
    QFETCH(LifecycleState, lifecycle);
    QFETCH(ControlChannelStatus, status);
    QFETCH(bool, deviceIDKept);
    QFETCH(bool, sessionKept);

    AppModelHarness h;
    // Absent keys are left out of the vault entirely; presence alone decides each row.
    const auto put = [&h](bool present, CredentialKey key) {
        if (present) {
            // Stored counts, also empty.
            h.vault->values[key] = QString();
        }
    };
    put(accessToken, CredentialKey::marquenAccessToken);
    put(deviceCredential, CredentialKey::deviceCredential);
    put(deviceSession, CredentialKey::deviceSession);
    put(oauthState, CredentialKey::oauthState);
    put(oauthVerifier, CredentialKey::oauthVerifier);
    h.metadataStore->stored = metadataWith(
        deviceID ? std::optional<QString>(QStringLiteral("varrow-macos-x")) : std::nullopt,
        gptConnection);
    h.make();
    // Both flags are set before the restore so that a successful restore is shown to clear them.
    h.probe().setCredentialAccessNeedsRetry(true);
    h.probe().setCredentialRecoveryNeedsSignIn(true);

    QVERIFY(h.probe().restoreCredentialBackedState());
    QCOMPARE(h.model().lifecycle(), lifecycle);
    // The model's published lifecycle and its state machine must agree after the restore.
    QCOMPARE(h.probe().machine().state(), lifecycle);
    QCOMPARE(h.model().controlChannelStatus(), status);
    QCOMPARE(h.probe().metadata().deviceID.has_value(), deviceIDKept);
    QCOMPARE(h.stored(CredentialKey::deviceSession).has_value(), sessionKept);
    QVERIFY(!h.model().credentialAccessNeedsRetry());
    QVERIFY(!h.model().credentialRecoveryNeedsSignIn());
    QVERIFY(!h.model().credentialRecoveryCanRetry());
    QVERIFY(!h.model().message());
    // A dropped identifier must also be written back to the metadata store, not only removed from
    // the in-memory copy.
    if (deviceID && !deviceIDKept) {
        QCOMPARE(h.metadataStore->stored->deviceID, std::nullopt);
    }
}

// A pending sign-in found in the vault does not overwrite a lifecycle already in error, but the
// restore still emits changed.
void AppModelStartupTest::pendingSignInKeepsAnotherLifecycle()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v");
    h.make();
    h.probe().setLifecycle(LifecycleState::error(QStringLiteral("earlier")));
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    QVERIFY(h.probe().restoreCredentialBackedState());
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(QStringLiteral("earlier")));
    QVERIFY(changed.count() > 0);
}

// kind 0 stores the profile's own preset, 1 the preset of another profile, 2 a preset with an
// empty title; saves is the expected number of metadata saves.
void AppModelStartupTest::inconsistentPolicyIsReplacedOnce_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("saves");
    QTest::newRow("consistent") << 0 << 0;
    QTest::newRow("other base profile") << 1 << 1;
    QTest::newRow("fails validation") << 2 << 1;
}

// A policy that does not match the profile or fails validation is replaced by the profile's
// preset, saved exactly once. A consistent one is not saved at all.
void AppModelStartupTest::inconsistentPolicyIsReplacedOnce()
{
    QFETCH(int, kind);
    QFETCH(int, saves);
    DeviceMetadata metadata = metadataWith(std::nullopt);
    metadata.profile = CapabilityProfile::monitoringAndProbes;
    metadata.executionPolicy = ExecutionPolicy::preset(CapabilityProfile::monitoringAndProbes);
    if (kind == 1) {
        metadata.executionPolicy = ExecutionPolicy::preset(CapabilityProfile::activeSecurity);
    } else if (kind == 2) {
        metadata.executionPolicy.title = QString();
    }
    AppModelHarness h;
    h.metadataStore->stored = metadata;
    h.make();
    QVERIFY(h.probe().restoreCredentialBackedState());
    QCOMPARE(h.metadataStore->saves, saves);
    QCOMPARE(h.probe().metadata().executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::monitoringAndProbes));
    QCOMPARE(h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::monitoringAndProbes));
}

// The access-token read fails with legacyCredentialsUnavailable and no recovery is under way. The
// restore fails, records the current identifier as the recovery identifier, binds the vault to it,
// and asks for sign-in without offering a retry.
void AppModelStartupTest::unavailableLegacyCredentials()
{
    AppModelHarness h;
    h.metadataStore->stored = metadataWith(QStringLiteral("varrow-macos-old"));
    h.vault->failNext(QStringLiteral("read"), CredentialKey::marquenAccessToken,
                      CredentialStoreError::legacyCredentialsUnavailable());
    // Clearing the recovery state makes this the first time the unavailable legacy credentials are
    // seen.
    h.vault->recoveryState.reset();
    h.make();
    QVERIFY(!h.probe().restoreCredentialBackedState());
    QCOMPARE(h.metadataStore->stored->credentialRecoveryDeviceID,
             std::optional<QString>(QStringLiteral("varrow-macos-old")));
    QVERIFY(h.vault->callNames().contains(QStringLiteral("bind:varrow-macos-old")));
    QVERIFY(h.model().credentialRecoveryNeedsSignIn());
    QVERIFY(!h.model().credentialRecoveryCanRetry());
    QVERIFY(h.model().credentialAccessNeedsRetry());
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(recoveryWithoutToken));
    QCOMPARE(h.model().controlChannelStatus(),
             ControlChannelStatus::degraded(QStringLiteral(
                 "The prior device binding is preserved until a fresh sign-in retires it.")));
    QVERIFY(!h.model().message());
}

// When a recovery identifier is already recorded, it is the one bound, even though the metadata
// names a newer device.
void AppModelStartupTest::unavailableLegacyCredentialsKeepARecordedRecoveryIdentifier()
{
    AppModelHarness h;
    DeviceMetadata metadata = metadataWith(QStringLiteral("varrow-macos-new"));
    metadata.credentialRecoveryDeviceID = QStringLiteral("varrow-macos-recorded");
    h.metadataStore->stored = metadata;
    h.vault->failNext(QStringLiteral("read"), CredentialKey::marquenAccessToken,
                      CredentialStoreError::legacyCredentialsUnavailable());
    h.make();
    // Saves made during construction are excluded, so the comparison shows the restore saved
    // nothing.
    const int savesBefore = h.metadataStore->saves;
    QVERIFY(!h.probe().restoreCredentialBackedState());
    QCOMPARE(h.metadataStore->saves, savesBefore);
    QVERIFY(h.vault->callNames().contains(QStringLiteral("bind:varrow-macos-recorded")));
}

// Whether an access token is stored decides the error text and whether a retry is offered.
void AppModelStartupTest::pendingOlderGeneration_data()
{
    QTest::addColumn<bool>("accessToken");
    QTest::addColumn<QString>("text");
    QTest::newRow("with a token") << true << recoveryWithToken;
    QTest::newRow("without a token") << false << recoveryWithoutToken;
}

// The vault already reports a pending recovery, so the restore stops after reading the access
// token and the device identifier becomes the recovery identifier.
void AppModelStartupTest::pendingOlderGeneration()
{
    QFETCH(bool, accessToken);
    QFETCH(QString, text);
    AppModelHarness h;
    h.metadataStore->stored = metadataWith(QStringLiteral("varrow-macos-old"));
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(std::nullopt);
    if (accessToken) {
        h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    }
    h.make();
    QVERIFY(!h.probe().restoreCredentialBackedState());
    QCOMPARE(h.metadataStore->stored->credentialRecoveryDeviceID,
             std::optional<QString>(QStringLiteral("varrow-macos-old")));
    QVERIFY(h.model().credentialRecoveryNeedsSignIn());
    QCOMPARE(h.model().credentialRecoveryCanRetry(), accessToken);
    QVERIFY(h.model().credentialAccessNeedsRetry());
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(text));
    QCOMPARE(h.model().controlChannelStatus(),
             ControlChannelStatus::degraded(QStringLiteral(
                 "Cloud access stays blocked until the prior Varrow device binding is retired.")));
    // Nothing past the access token is read.
    QVERIFY(!h.vault->callNames().contains(QStringLiteral("read:deviceCredential")));
}

// The recovery state is pending before the bind but gone after it, and that inconsistency is
// reported as a store failure rather than as a recovery.
void AppModelStartupTest::vanishingRecoveryStateIsAStoreFailure()
{
    AppModelHarness h;
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(std::nullopt);
    h.vault->recoveryStateVanishesAfterBind = true;
    h.make();
    QVERIFY(!h.probe().restoreCredentialBackedState());
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(storeFailure));
    QCOMPARE(h.model().controlChannelStatus(), ControlChannelStatus::degraded(storeFailureChannel));
    QVERIFY(h.model().credentialAccessNeedsRetry());
}

// Metadata loaded during make() stays in place when the restore's own load fails, and no sign-in
// recovery is requested.
void AppModelStartupTest::failingMetadataLoadKeepsThePreviousValues()
{
    AppModelHarness h;
    DeviceMetadata metadata = metadataWith(QStringLiteral("varrow-macos-kept"));
    metadata.profile = CapabilityProfile::adversarialProbing;
    metadata.executionPolicy = ExecutionPolicy::preset(CapabilityProfile::adversarialProbing);
    h.metadataStore->stored = metadata;
    h.make();
    // Set after make() so the first load succeeds and gives the values the test expects to be
    // kept.
    h.metadataStore->failLoad = true;
    QVERIFY(!h.probe().restoreCredentialBackedState());
    QCOMPARE(h.probe().metadata(), metadata);
    QCOMPARE(h.model().profile(), CapabilityProfile::adversarialProbing);
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(storeFailure));
    QCOMPARE(h.model().controlChannelStatus(), ControlChannelStatus::degraded(storeFailureChannel));
    QVERIFY(!h.model().credentialRecoveryNeedsSignIn());
}

// A failing read of a later key, here the device session, is a store failure like any other and
// marks the credential access for retry.
void AppModelStartupTest::failingCredentialReadIsAStoreFailure()
{
    AppModelHarness h;
    h.vault->failAlways(QStringLiteral("read"), CredentialKey::deviceSession,
                        CredentialStoreError::keychain(-25308));
    h.make();
    QVERIFY(!h.probe().restoreCredentialBackedState());
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(storeFailure));
    QVERIFY(h.model().credentialAccessNeedsRetry());
}

// With the preview bundle identifier, bootstrap and retry do nothing. There is no change signal,
// no vault or restart call and no runner, even though a retry is pending.
void AppModelStartupTest::staticPreviewDoesNothing()
{
    AppModelHarness h;
    h.environment.identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow.preview");
    h.make();
    h.probe().setCredentialAccessNeedsRetry(true);
    // Calls made during construction are cleared, so only bootstrap and retry are counted.
    h.vault->calls.clear();
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    h.model().bootstrap();
    test::await(h.model().retryCredentialBootstrap());
    // Runs any deferred start-up work before counting signals.
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 0);
    QVERIFY(h.vault->calls.isEmpty());
    QVERIFY(h.restart->calls.isEmpty());
    QCOMPARE(h.model().runnerSupervisor().health(), RunnerHealth::stopped());
}

// A paired state with the connection on is published synchronously by bootstrap. It then creates a
// device session, stores it, provisions automatic updates once and launches the runner with the
// handoff.
void AppModelStartupTest::bootstrapPairedWithConnectionStartsASessionRunner()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout(QStringLiteral("record-launch.mjs"));
    AppModelHarness h;
    h.useRunner(checkout);
    h.storePairedState(QStringLiteral("varrow-macos-paired"));
    // The standing script reads currentTime when it is called, so the assignment below still
    // applies; the session expires 900 seconds after that time.
    h.bridge->createDeviceSessionScript.setStanding([&h] {
        return session(QStringLiteral("varrow-macos-paired"), h.currentTime.addSecs(900));
    });
    h.currentTime = QDateTime::currentDateTimeUtc();
    h.make().bootstrap();
    QCOMPARE(h.model().lifecycle(), LifecycleState::paired());
    // The start-up task runs on a later turn of the event loop.
    QTRY_COMPARE(h.automaticUpdateInstallations.load(), 1);
    QCOMPARE(h.bridge->callNames(), QStringList({"createDeviceSession"}));
    // The session request carries the stored device credential and the paired identifier, in that
    // order.
    QCOMPARE(h.bridge->calls.first().arguments,
             QStringList({"device-credential", "varrow-macos-paired"}));
    QCOMPARE(h.stored(CredentialKey::deviceSession), QStringLiteral("fresh-session"));
    // The counter moves on the pool thread before the state is published on the main thread.
    QTRY_COMPARE(h.model().nubelAutomaticSchedulerState(), Provisioning::active);
    QTRY_VERIFY(!checkout.launchRecord().isEmpty());
    QCOMPARE(checkout.handoff().value(QStringLiteral("type")).toString(),
             QStringLiteral("varrow.runner-bootstrap.v4"));
    QVERIFY(!h.model().isWorking());
}

// A restore where every read fails (no key given means any key) still starts the local-only runner
// inside bootstrap. Provisioning still runs once, and the bridge is never asked for a session.
void AppModelStartupTest::bootstrapAfterAFailedRestoreStartsALocalRunner()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.vault->failAlways(QStringLiteral("read"), std::nullopt,
                        CredentialStoreError::keychain(-25308));
    h.make().bootstrap();
    // The local-only runner starts at once, before the provisioning task.
    QVERIFY(h.model().runnerSupervisor().health().isRunning());
    QCOMPARE(h.restart->calls.size(), 0);
    QTRY_COMPARE(h.automaticUpdateInstallations.load(), 1);
    QVERIFY(h.bridge->calls.isEmpty());
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(storeFailure));
}

// Readiness is polled until it answers true. Two queued false answers and then the script's
// default give three polls with a 100 ms sleep between each, after which updates are installed
// once.
void AppModelStartupTest::provisioningWaitsForReadiness()
{
    AppModelHarness h;
    // The automatic sleeper returns at once but records each requested duration.
    h.sleeper.setAutomatic(true);
    h.restart->runnerIsReadyScript.enqueue([] { return false; });
    h.restart->runnerIsReadyScript.enqueue([] { return false; });
    h.make();
    test::await(h.probe().provisionAutomaticUpdatesAfterRunnerReadiness());
    QCOMPARE(h.restart->runnerIsReadyScript.calls(), 3);
    QCOMPARE(h.automaticUpdateInstallations.load(), 1);
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({100ms, 100ms}));
    QCOMPARE(h.model().nubelAutomaticSchedulerState(), Provisioning::active);
}

void AppModelStartupTest::provisioningGivesUpAfterTheWindow_data()
{
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<Provisioning>("state");
    // A runner that exists but never got ready is a failure a restart may cure; without any
    // runner runtime automatic updates are simply not available to this copy.
    QTest::newRow("runner never ready") << true << Provisioning::failed;
    QTest::newRow("no runner runtime") << false << Provisioning::unavailable;
}

// When readiness never comes, provisioning stops after 50 polls without installing. The published
// state is failed when a runtime exists and unavailable when it does not.
void AppModelStartupTest::provisioningGivesUpAfterTheWindow()
{
    QFETCH(bool, runtime);
    QFETCH(Provisioning, state);
    if (runtime && !RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    if (runtime) {
        h.useRunner(checkout);
    } else {
        // The configuration points the node path and repository at checkout paths, which gives the
        // no-runtime case of this row.
        BridgeConfiguration configuration =
            BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
        configuration.nodeExecutablePath = checkout.repositoryPath() + QStringLiteral("/node");
        configuration.varrowRepositoryPath = checkout.stateDirectoryPath();
        h.configurationStore->stored = configuration;
    }
    h.sleeper.setAutomatic(true);
    h.restart->runnerIsReadyScript.setStanding([] { return false; });
    h.make();
    test::await(h.probe().provisionAutomaticUpdatesAfterRunnerReadiness());
    QCOMPARE(h.restart->runnerIsReadyScript.calls(), 50);
    QCOMPARE(h.automaticUpdateInstallations.load(), 0);
    QCOMPARE(h.model().nubelAutomaticSchedulerState(), state);
}

// When quit happens while a readiness poll is held at a gate, the task still finishes after the
// gate opens but publishes nothing, so the state stays unavailable.
void AppModelStartupTest::provisioningDuringQuitPublishesNothing()
{
    AppModelHarness h;
    const auto gate = std::make_shared<Gate>();
    // Each readiness call is suspended until the gate opens.
    h.restart->runnerIsReadyScript.holdCalls(gate);
    h.make();
    QCoro::Task<void> provisioning = h.probe().provisionAutomaticUpdatesAfterRunnerReadiness();
    h.model().prepareForTermination();
    gate->open();
    test::await(std::move(provisioning));
    QCOMPARE(h.model().nubelAutomaticSchedulerState(), Provisioning::unavailable);

    // Not ready while quitting: the loop ends without the failed state.
    AppModelHarness never;
    never.restart->runnerIsReadyScript.setStanding([] { return false; });
    never.make().prepareForTermination();
    // Provisioning that starts after quit never polls readiness at all.
    test::await(never.probe().provisionAutomaticUpdatesAfterRunnerReadiness());
    QCOMPARE(never.model().nubelAutomaticSchedulerState(), Provisioning::unavailable);
    QCOMPARE(never.restart->runnerIsReadyScript.calls(), 0);
}

// An installer that throws a bridge error turns into the failed state without any user-facing
// message.
void AppModelStartupTest::provisioningFailureBecomesFailed()
{
    AppModelHarness h;
    h.environment.installAutomaticUpdates = [](const QString&, const QString&) -> Provisioning {
        throw BridgeError::invalidResponse();
    };
    h.make();
    test::await(h.probe().provisionAutomaticUpdatesAfterRunnerReadiness());
    QCOMPARE(h.model().nubelAutomaticSchedulerState(), Provisioning::failed);
    QVERIFY(!h.model().message());
}

// Quit while the start-up waits for the runner to be ready: the wait ends at once, nothing is
// left suspended, and nothing is published for it.
void AppModelStartupTest::quittingEndsTheReadinessWait()
{
    AppModelHarness h;
    h.restart->runnerIsReadyScript.setStanding([] { return false; });
    h.make();
    QCoro::Task<void> provisioning = h.probe().provisionAutomaticUpdatesAfterRunnerReadiness();
    // Waits until the first not-ready poll has led to a pending sleep.
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    h.model().prepareForTermination();
    // prepareForTermination cancels the pending sleep synchronously, before the task itself
    // resumes.
    QCOMPARE(h.sleeper.pendingCount(), 0);
    QTRY_VERIFY(provisioning.isReady());
    QCOMPARE(h.sleeper.activeCount(), 0);
    QCOMPARE(h.model().nubelAutomaticSchedulerState(), Provisioning::unavailable);
    QCOMPARE(h.restart->runnerIsReadyScript.calls(), 1);
}

// Without node and the runner checkout the local runner cannot start: the user reads it once, as
// a notice rather than a failure, however often the start is tried.
void AppModelStartupTest::noRuntimeIsSaidOncePlainly()
{
    AppModelHarness h;
    h.useNoRunnerRuntime();
    h.make();
    QVERIFY(!h.model().hasRunnerRuntime());
    h.model().bootstrap();
    const QString notice =
        QStringLiteral("Local protection is not installed with this copy of Varrow, so local "
                       "checks and the command-line tool are not available.");
    // The notice is published after bootstrap returns, so the check retries.
    QTRY_COMPARE(h.model().message(), notice);
    QVERIFY(!h.model().messageIsFailure());
    // The publication counter is taken so that the later reconciles, one of them after pairing,
    // can be shown not to publish the notice again.
    const quint64 told = h.model().messagePublication();
    test::await(h.model().reconcileServices(true));
    h.probe().setLifecycle(LifecycleState::paired());
    test::await(h.model().reconcileServices(true));
    QCOMPARE(h.model().messagePublication(), told);
    QVERIFY(!h.model().runnerSupervisor().health().isRunning());
}

// Without a failed read marked for retry, retrying emits nothing and touches no vault key.
void AppModelStartupTest::retryDoesNothingWithoutAFailedRead()
{
    AppModelHarness h;
    h.make();
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().retryCredentialBootstrap());
    QCOMPARE(changed.count(), 0);
    QVERIFY(h.vault->calls.isEmpty());
}

// After a successful retried restore the retry flag is cleared and the running runner is replaced
// by a new process.
void AppModelStartupTest::retryRestartsTheRunnerAfterASuccessfulRestore()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    // Starts a local runner with no session and no device identifier to have a process to compare
    // against.
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    const auto firstPid = h.model().runnerSupervisor().health().pid();
    QVERIFY(firstPid);
    h.probe().setCredentialAccessNeedsRetry(true);
    test::await(h.model().retryCredentialBootstrap());
    QVERIFY(!h.model().credentialAccessNeedsRetry());
    QVERIFY(h.model().runnerSupervisor().health().isRunning());
    QVERIFY(h.model().runnerSupervisor().health().pid() != firstPid);
    // Provisioning is not asked again.
    QVERIFY(h.restart->calls.isEmpty());
}

// A reconcile without force keeps the running process; a forced reconcile replaces it with a new
// one.
void AppModelStartupTest::reconcileLeavesARunningRunnerAlone()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    const auto pid = h.model().runnerSupervisor().health().pid();
    test::await(h.model().reconcileServices(false));
    QCOMPARE(h.model().runnerSupervisor().health().pid(), pid);
    test::await(h.model().reconcileServices(true));
    QVERIFY(h.model().runnerSupervisor().health().isRunning());
    QVERIFY(h.model().runnerSupervisor().health().pid() != pid);
}

QTEST_GUILESS_MAIN(AppModelStartupTest)
#include "tst_appmodelstartup.moc"
