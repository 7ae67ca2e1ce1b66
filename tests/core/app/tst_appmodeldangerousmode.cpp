/*
 * Tests the app model's Dangerous Mode flow against scripted fakes: activation, failures before
 * and after the runner grants an authority, the location roots sent to the runner, a failed switch
 * to another policy, and stopping. Each test builds a Dangerous fixture, which wires an
 * AppModelHarness to a runner checkout, a paired device and standing script answers. It then
 * awaits activateDangerousMode, activateExecutionPolicyPreset or stopDangerousMode. The checks
 * compare the recorded runner-controller calls and bridge calls with expected sequences, then
 * inspect the saved metadata, the held authority token, the activation receipt and the runner's
 * health. Every test is skipped when Node.js is not present.
 */
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
using namespace std::chrono_literals;

namespace {

// The device the harness pairs as. A runner status naming any other device fails the binding check
// (see the "another device" row).
const QString deviceID = QStringLiteral("varrow-macos-paired");
// A 64-character lowercase hex receipt digest. The activation message shows only its first 12
// characters followed by an ellipsis, so "0123456789ab…".
const QString digest =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// The reason that activation() expects as the third argument of the runner's activate call.
const QString activationReason =
    QStringLiteral("The user explicitly enabled Dangerous Mode from the Varrow desktop.");
// The stop reason expected when the control plane refuses to register an activation the runner
// already granted.
const QString failClosedReason = QStringLiteral(
    "Varrow could not bind this activation to the hosted connection, so it failed closed.");
// The stop reason expected when a granted authority, the device credential or the fresh status
// after the grant cannot be confirmed.
const QString unconfirmedReason =
    QStringLiteral("Varrow could not confirm this activation, so it failed closed.");
// The reason a user stop passes both to the runner's stop or stopActive call and to the hosted
// revocation.
const QString stopReason =
    QStringLiteral("The user stopped Dangerous Mode from the Varrow desktop.");
// The stop reason expected when a switch to another preset fails while Dangerous Mode holds an
// authority.
const QString differentPolicyReason =
    QStringLiteral("The user selected a different Varrow execution policy.");
// The trailing space lets the failure's own text, appended by the rows, read as a second sentence.
const QString notActive = QStringLiteral("Dangerous Mode was saved but did not become active. ");
const QString invalidReply =
    QStringLiteral("Varrow received an invalid reply from its local runner.");

using Token = VarrowAppModel::LocalPolicyAuthorityToken;

// Builds a runner authority record with a fixed policy digest. Activation forwards that digest as
// the last argument of the hosted registration, so the rows that clear it fail before registering.
LocalExecutionPolicyAuthority authority(const QString& id, const QString& status = "active",
                                        const QString& mode = "dangerous_policy")
{
    LocalExecutionPolicyAuthority authority;
    authority.authorityID = id;
    authority.mode = mode;
    authority.status = status;
    authority.policyDigest = QStringLiteral("policy-digest");
    return authority;
}

// Builds a runner status report. Its session ID "session-1" ends up in the held token and in the
// registration, while a different device or bound=false makes the binding check fail.
LocalExecutionPolicyStatus status(QList<LocalExecutionPolicyAuthority> authorities = {},
                                  const QString& device = deviceID, bool bound = true)
{
    LocalExecutionPolicyStatus status;
    status.type = QStringLiteral("varrow.local-execution-policy-status.v1");
    status.deviceID = device;
    status.runnerSessionID = QStringLiteral("session-1");
    status.appBindingActive = bound;
    status.authorities = std::move(authorities);
    return status;
}

// Wraps a granted authority as the runner's activate reply. Its token "authority-token" is the one
// the held Token keeps and the failure stop later passes back.
LocalExecutionPolicyActivation activationOf(LocalExecutionPolicyAuthority granted)
{
    LocalExecutionPolicyActivation activation;
    activation.type = QStringLiteral("varrow.local-execution-policy-activation.v1");
    activation.authority = std::move(granted);
    activation.authorityToken = QStringLiteral("authority-token");
    activation.activationReceipt.receiptDigest = digest;
    return activation;
}

// A signed-in, paired Mac on Standard protection with ChatGPT connections off and a runner
// checkout whose runner keeps running.
struct Dangerous {
    // The stores, scripts and clock are set before h.make() builds the model, and the lifecycle is
    // set after it. Every profile update answers Standard, registration and revocation succeed,
    // and every status lists no authority unless a test overrides it.
    explicit Dangerous(CapabilityProfile start = CapabilityProfile::activeSecurity)
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        // Copies the metadata that storePairedState saved, then forces the starting level, that
        // level's preset policy and the ChatGPT connection off. Activation's switch to on is
        // therefore visible in activation().
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.profile = start;
        metadata.executionPolicy = ExecutionPolicy::preset(start);
        metadata.gptConnectionEnabled = false;
        h.metadataStore->stored = metadata;
        h.answerDeviceSessions(deviceID);
        h.bridge->updateProfileScript.setStanding([] { return CapabilityProfile::activeSecurity; });
        h.bridge->registerLocalPolicyActivationScript.setStanding([] {});
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.executionPolicy->statusScript.setStanding([] { return status(); });
        // Lets the model's waits complete by themselves. Their durations stay recorded for
        // statusWaits.
        h.sleeper.setAutomatic(true);
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::paired());
    }
    // The runner answers at once, activates and then reports the authority active.
    void scriptActivation()
    {
        // Queues three answers in order: an empty status for the check before activation, a grant
        // of authority-1, and a fresh status that lists authority-1 as active.
        h.executionPolicy->statusScript.enqueue([] { return status(); });
        h.executionPolicy->activateScript.setStanding(
            [] { return activationOf(authority(QStringLiteral("authority-1"))); });
        h.executionPolicy->statusScript.enqueue(
            [] { return status({authority(QStringLiteral("authority-1"))}); });
    }
    // Keeps only the 250 ms durations, the status retry waits, and drops any other sleep. For
    // example, four failed status reads followed by a success leave four entries.
    QList<std::chrono::milliseconds> statusWaits() const
    {
        QList<std::chrono::milliseconds> waits;
        for (const auto duration : h.sleeper.durations()) {
            if (duration == 250ms) {
                waits.append(duration);
            }
        }
        return waits;
    }
    // Reduces the recorded controller calls to their operation names, so a whole sequence can be
    // compared as one list.
    QStringList controllerCalls() const
    {
        QStringList names;
        for (const RecordedCall& call : h.executionPolicy->calls) {
            names.append(call.operation);
        }
        return names;
    }

    // Supplies stateDirectoryPath, the first argument of each controller call, and repositoryPath,
    // the expected workspace root.
    RunnerCheckout checkout;
    AppModelHarness h;
};

} // namespace

class AppModelDangerousModeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void activationNeedsAPairedMac_data();
    void activationNeedsAPairedMac();
    void activation();
    void activationFromAnotherLevel();
    void policyNotSavedStopsEarly();
    void activationFailures_data();
    void activationFailures();
    void failureAfterTheRunnerGrantedStopsIt_data();
    void failureAfterTheRunnerGrantedStopsIt();
    void locationRoots();

    void anotherPolicyThatFailsStopsTheAuthority_data();
    void anotherPolicyThatFailsStopsTheAuthority();

    void stopChoosesTheLocalCall_data();
    void stopChoosesTheLocalCall();
    void stopFailures_data();
    void stopFailures();
};

// Runs before every test function and skips it when the runner checkout cannot find Node.js.
void AppModelDangerousModeTest::init()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

void AppModelDangerousModeTest::activationNeedsAPairedMac_data()
{
    // true keeps the device ID but moves the lifecycle back to awaiting a connection. false keeps
    // the paired lifecycle but removes the device ID. Both rows must be refused.
    QTest::addColumn<bool>("paired");
    QTest::newRow("signed in, not paired") << true;
    QTest::newRow("paired without device identifier") << false;
}

void AppModelDangerousModeTest::activationNeedsAPairedMac()
{
    QFETCH(bool, paired);
    Dangerous d;
    if (paired) {
        d.h.probe().setLifecycle(LifecycleState::awaitingConnection());
    } else {
        DeviceMetadata metadata = d.h.probe().metadata();
        metadata.deviceID.reset();
        d.h.probe().setMetadata(metadata);
    }
    // The save count is taken first, so the comparison below proves the refusal saved nothing.
    const int saves = d.h.metadataStore->saves;
    test::await(d.h.model().activateDangerousMode());
    QCOMPARE(
        d.h.model().message(),
        QStringLiteral("Dangerous Mode needs this computer to be signed in and paired before it "
                       "can be activated locally."));
    QCOMPARE(d.h.metadataStore->saves, saves);
    QCOMPARE(d.h.model().executionPolicy(),
             ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
    // Neither the runner controller nor the bridge was called: the check comes before any save or
    // remote call.
    QVERIFY(d.h.executionPolicy->calls.isEmpty());
    QVERIFY(d.h.bridge->calls.isEmpty());
}

void AppModelDangerousModeTest::activation()
{
    Dangerous d;
    // The restarted runner answers the status read on its fifth attempt.
    for (int i = 0; i < 4; ++i) {
        // These failures are queued ahead of scriptActivation's answers, so the first four reads
        // fail and the fifth gets the empty status.
        d.h.executionPolicy->statusScript.enqueueFailure(
            LocalExecutionPolicyControlError::unsafeRunnerToken());
    }
    d.scriptActivation();

    test::await(d.h.model().activateDangerousMode());

    const ExecutionPolicy dangerous = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
    QCOMPARE(d.h.model().message(),
             QStringLiteral("Dangerous Mode is active on this computer. The local runner recorded "
                            "activation receipt 0123456789ab…; use Stop Dangerous Mode when "
                            "finished."));
    // Saved with the ChatGPT connection on, standing full access off.
    QCOMPARE(d.h.metadataStore->stored->executionPolicy, dangerous);
    QVERIFY(d.h.metadataStore->stored->gptConnectionEnabled);
    QVERIFY(!d.h.metadataStore->stored->standingFullAccessEnabled);
    // Four waits of 250 ms, then the activation and a fresh status.
    QCOMPARE(d.statusWaits(), QList<std::chrono::milliseconds>(4, 250ms));
    // Five reads, four failed and one successful, then one activate, then the fresh read that
    // confirms authority-1 is listed.
    QCOMPARE(d.controllerCalls(),
             QStringList({"status", "status", "status", "status", "status", "activate", "status"}));
    // Index 5 is the activate call, which receives the state directory, the preset's runner name
    // and activationReason.
    QCOMPARE(d.h.executionPolicy->calls.at(5).arguments,
             QStringList({d.checkout.stateDirectoryPath(), "dangerous_mode", activationReason}));
    // The approval record that the controller received with the activate call.
    const LocalExecutionPolicyApproval approval = *d.h.executionPolicy->lastApproval;
    QVERIFY(approval.approved);
    QCOMPARE(approval.approvedBy, QStringLiteral("macos-native-user"));
    // The approval ID must be a lowercase UUID in 8-4-4-4-12 form. \A and \z anchor the match to
    // the whole string.
    QVERIFY(
        QRegularExpression(
            QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"))
            .match(approval.approvalID)
            .hasMatch());
    QVERIFY(approval.warningVisible && approval.stopControlPresent &&
            approval.revocationControlPresent);
    // Registered at the control plane after the runner session was created.
    QCOMPARE(d.h.bridge->callNames(),
             QStringList({"createDeviceSession", "registerLocalPolicyActivation"}));
    // The registration carries the device credential, the granted authority ID, the runner session
    // from the status, the receipt digest and the authority's policy digest, in that order.
    QCOMPARE(
        d.h.bridge->callsOf(QStringLiteral("registerLocalPolicyActivation")).first().arguments,
        QStringList({"device-credential", "authority-1", "session-1", digest, "policy-digest"}));
    // The held token joins the authority ID from the grant, the session ID from the status and the
    // token string from the activate reply.
    QCOMPARE(d.h.probe().localPolicyAuthorityToken(),
             std::optional<Token>(Token{QStringLiteral("authority-1"), QStringLiteral("session-1"),
                                        QStringLiteral("authority-token")}));
    QCOMPARE(d.h.model().localPolicyActivationReceipt()->receiptDigest, digest);
    QVERIFY(d.h.model().dangerousModeActive());
    // Activation does not stop or replace the running runner.
    QVERIFY(d.h.supervisor->health().isRunning());
}

void AppModelDangerousModeTest::activationFromAnotherLevel()
{
    // Starts from the lowest level. Activation must first raise the profile, and the fixture's
    // update script answers Standard.
    Dangerous d(CapabilityProfile::monitoringOnly);
    d.scriptActivation();
    test::await(d.h.model().activateDangerousMode());
    QCOMPARE(d.h.bridge->callsOf(QStringLiteral("updateProfile")).first().arguments.last(),
             QStringLiteral("active_security"));
    QCOMPARE(d.h.model().profile(), CapabilityProfile::activeSecurity);
    QVERIFY(d.h.model().dangerousModeActive());

    // A later stop keeps that level and returns to its standard policy.
    d.h.executionPolicy->stopScript.setStanding(
        [] { return authority(QStringLiteral("authority-1"), QStringLiteral("revoked")); });
    // The stop script answers with authority-1 revoked, which is the confirmation a successful
    // stop needs.
    test::await(d.h.model().stopDangerousMode());
    // The stop keeps the level that activation raised to and does not go back to the original one.
    QCOMPARE(d.h.model().profile(), CapabilityProfile::activeSecurity);
    QCOMPARE(d.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
}

void AppModelDangerousModeTest::policyNotSavedStopsEarly()
{
    Dangerous d;
    // The policy is saved before any runner or bridge call. A failed save therefore ends
    // activation with no remote effects.
    d.h.metadataStore->failSave = true;
    test::await(d.h.model().activateDangerousMode());
    QCOMPARE(d.h.model().message(),
             QStringLiteral("Varrow could not save this local execution policy."));
    QVERIFY(d.h.executionPolicy->calls.isEmpty());
    QVERIFY(d.h.bridge->calls.isEmpty());
}

void AppModelDangerousModeTest::activationFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("controllerCalls");

    // For "runner never answers", every status read fails, and the model gives up after 12 reads
    // with 11 waits between them (see the check at the end of the test).
    QStringList twelve;
    for (int i = 0; i < 12; ++i) {
        twelve.append(QStringLiteral("status"));
    }
    QTest::newRow("runner never answers")
        << "runner never answers" << notActive + "RUNNER_DOWN: not yet" << twelve;
    // With no status read succeeding, the message carries the last rejection's code and text.
    QTest::newRow("another device")
        << "another device"
        << notActive +
               "APP_BINDING_REVOKED: The local runner is not bound to this signed-in Varrow device."
        << QStringList({"status"});
    // Like a status for another device, an unbound status ends activation after one read, before
    // any activate call.
    QTest::newRow("binding inactive")
        << "binding inactive"
        << notActive +
               "APP_BINDING_REVOKED: The local runner is not bound to this signed-in Varrow device."
        << QStringList({"status"});
    // Once an activation went out, the runner's status says whether anything was granted.
    QTest::newRow("activation refused") << "activation refused" << notActive + "POLICY_REFUSED: no"
                                        << QStringList({"status", "activate", "status"});
}

void AppModelDangerousModeTest::activationFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QFETCH(QStringList, controllerCalls);

    Dangerous d;
    auto& statusScript = d.h.executionPolicy->statusScript;
    auto& activateScript = d.h.executionPolicy->activateScript;
    // The standing grant is never reached by the rows that fail at the status check. For the
    // refusal row it is replaced by a failure.
    activateScript.setStanding(
        [] { return activationOf(authority(QStringLiteral("authority-1"))); });
    if (failure == QLatin1String("runner never answers")) {
        statusScript.setFailure(LocalExecutionPolicyControlError::rejected(
            QStringLiteral("RUNNER_DOWN"), QStringLiteral("not yet")));
    } else if (failure == QLatin1String("another device")) {
        statusScript.setStanding([] { return status({}, QStringLiteral("varrow-macos-other")); });
    } else if (failure == QLatin1String("binding inactive")) {
        statusScript.setStanding([] { return status({}, deviceID, false); });
    } else if (failure == QLatin1String("activation refused")) {
        activateScript.setFailure(LocalExecutionPolicyControlError::rejected(
            QStringLiteral("POLICY_REFUSED"), QStringLiteral("no")));
    }

    // Each row changes only the one script its failure needs.
    test::await(d.h.model().activateDangerousMode());

    QCOMPARE(d.h.model().message(), message);
    // Nothing was granted, so nothing is stopped.
    QCOMPARE(d.controllerCalls(), controllerCalls);
    // The model either has no status yet or has one that lists no authority.
    QVERIFY(!d.h.model().localExecutionPolicyStatus() ||
            d.h.model().localExecutionPolicyStatus()->authorities.isEmpty());
    QVERIFY(!d.h.probe().localPolicyAuthorityToken());
    QVERIFY(!d.h.model().localPolicyActivationReceipt());
    QVERIFY(!d.h.model().dangerousModeActive());
    // The policy stays saved; the runner keeps running.
    QCOMPARE(d.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode));
    QVERIFY(d.h.supervisor->health().isRunning());
    if (failure == QLatin1String("runner never answers")) {
        // 12 reads leave 11 retry waits, because no wait follows the last failed read.
        QCOMPARE(d.statusWaits(), QList<std::chrono::milliseconds>(11, 250ms));
    }
}

void AppModelDangerousModeTest::failureAfterTheRunnerGrantedStopsIt_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    // Registered at the control plane before the failure, so withdrawn there too.
    QTest::addColumn<bool>("registered");
    // The runner did not confirm the stop, so its process tree was ended and started again.
    QTest::addColumn<bool>("restarted");

    // Mode, status and policy-digest problems in the grant, and a failed or unbound fresh status,
    // are all reported as an invalid runner reply.
    const QString invalid = notActive + invalidReply;
    // These rows fail on the grant itself, before the hosted registration, so nothing is withdrawn
    // there.
    QTest::newRow("not a dangerous authority")
        << "not a dangerous authority" << invalid << unconfirmedReason << false << false;
    QTest::newRow("authority not active")
        << "authority not active" << invalid << unconfirmedReason << false << false;
    QTest::newRow("no policy digest")
        << "no policy digest" << invalid << unconfirmedReason << false << false;
    // The device credential vanishes after activation begins, so the registration cannot be sent
    // and the message reports the lost authorization.
    QTest::newRow("no device credential")
        << "no device credential" << notActive + "The sign-in session is no longer authorized."
        << unconfirmedReason << false << false;
    // The control plane refuses, so registered is false and no hosted withdrawal is expected. The
    // stop uses failClosedReason.
    QTest::newRow("registration refused")
        << "registration refused" << notActive + "DEVICE_MISMATCH: no such activation"
        << failClosedReason << false << false;
    // The failure comes after a successful registration, so the hosted activation must be
    // withdrawn as well.
    QTest::newRow("fresh status read fails")
        << "fresh status read fails" << invalid << unconfirmedReason << true << false;
    QTest::newRow("fresh status without the binding")
        << "fresh status without the binding" << invalid << unconfirmedReason << true << false;
    // The only row in which the runner refuses the stop, and so the only one that expects a new
    // runner process.
    QTest::newRow("registration refused, runner refuses the stop")
        << "registration refused, runner refuses the stop"
        << notActive + "DEVICE_MISMATCH: no such activation" << failClosedReason << false << true;
}

void AppModelDangerousModeTest::failureAfterTheRunnerGrantedStopsIt()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(bool, registered);
    QFETCH(bool, restarted);

    Dangerous d;
    RunnerLocalAuthority runner(d.h, deviceID);
    auto& statusScript = d.h.executionPolicy->statusScript;
    if (failure == QLatin1String("not a dangerous authority")) {
        runner.granted.mode = QStringLiteral("standing");
    } else if (failure == QLatin1String("authority not active")) {
        runner.granted.status = QStringLiteral("pending");
    } else if (failure == QLatin1String("no policy digest")) {
        runner.granted.policyDigest.reset();
    } else if (failure == QLatin1String("no device credential")) {
        // Gone after the restart's device session was made.
        d.h.bridge->createDeviceSessionScript.enqueue([&d] {
            // Erasing the credential inside the device-session script removes it only after the
            // restart's session exists, so the failure is reached later in activation.
            d.h.vault->values.erase(CredentialKey::deviceCredential);
            DeviceSession session;
            session.value = QStringLiteral("fresh-session");
            session.deviceID = deviceID;
            // The session is valid for 900 seconds from now, so expiry plays no part in this row.
            session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(900);
            return session;
        });
    } else if (failure.startsWith(QLatin1String("registration refused"))) {
        d.h.bridge->registerLocalPolicyActivationScript.setFailure(BridgeError::rejectedService(
            QStringLiteral("DEVICE_MISMATCH"), QStringLiteral("no such activation")));
        // Only the row whose name ends in "stop" makes the runner refuse stops.
        runner.refusesStops = failure.endsWith(QLatin1String("stop"));
    } else if (failure == QLatin1String("fresh status read fails")) {
        // The first queued answer serves the status check before the grant. The second makes the
        // fresh read after the grant fail.
        statusScript.enqueue([&runner] { return runner.status(); });
        statusScript.enqueueFailure(LocalExecutionPolicyControlError::rejected(
            QStringLiteral("RUNNER_BUSY"), QStringLiteral("later")));
    } else if (failure == QLatin1String("fresh status without the binding")) {
        statusScript.enqueue([&runner] { return runner.status(); });
        // The fresh read after the grant reports the binding as inactive.
        statusScript.enqueue([&runner] {
            LocalExecutionPolicyStatus unbound = runner.status();
            unbound.appBindingActive = false;
            return unbound;
        });
    }

    // Every row's failure comes after the runner granted authority-1, so the model must stop that
    // authority.
    test::await(d.h.model().activateDangerousMode());

    QCOMPARE(d.h.model().message(), message);
    // The runner's status was read, the granted authority stopped with its own token, and the
    // status read again (after the restart when the stop was not confirmed).
    const QList<RecordedCall>& calls = d.h.executionPolicy->calls;
    QVERIFY(calls.size() >= 3);
    QCOMPARE(calls.at(calls.size() - 3).operation, QStringLiteral("status"));
    QCOMPARE(
        calls.at(calls.size() - 2),
        (RecordedCall{
            "stop", {d.checkout.stateDirectoryPath(), "authority-1", "authority-token", reason}}));
    QCOMPARE(calls.last().operation, QStringLiteral("status"));
    QList<RecordedCall> withdrawals;
    if (registered) {
        withdrawals.append(
            {"revokeLocalPolicyActivation", {"device-credential", "authority-1", reason}});
    }
    QCOMPARE(d.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")), withdrawals);
    // No live authority, and no banner.
    QVERIFY(!runner.live());
    QVERIFY(!d.h.model().dangerousModeActive());
    // The runner's PID differs from the one holding the grant only when an unconfirmed stop forced
    // a restart.
    QCOMPARE(d.h.supervisor->health().pid() != runner.grantedTo(), restarted);
    QVERIFY(!d.h.probe().localPolicyAuthorityToken());
    QVERIFY(!d.h.model().localPolicyActivationReceipt());
    // The failure does not undo the saved Dangerous Mode policy.
    QCOMPARE(d.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode));
    QVERIFY(d.h.supervisor->health().isRunning());
}

void AppModelDangerousModeTest::locationRoots()
{
    Dangerous d;
    // A home folder that does not exist is left out; a trailing slash is dropped.
    d.h.release();
    // The model is torn down first so that the environment and configuration changes take effect
    // in the rebuilt one. The lifecycle must then be set again.
    d.h.environment.homeDirectory = QStringLiteral("/nonexistent/home");
    BridgeConfiguration configuration = *d.h.configurationStore->stored;
    // A trailing slash is added here, but the expected workspace root has none.
    configuration.varrowRepositoryPath = d.checkout.repositoryPath() + QStringLiteral("/");
    d.h.configurationStore->stored = configuration;
    d.h.make();
    d.h.probe().setLifecycle(LifecycleState::paired());
    d.scriptActivation();
    test::await(d.h.model().activateDangerousMode());

    LocalExecutionPolicyControlling::LocationRoots expected;
    expected[ExecutionPolicyLocation::workspace] = {d.checkout.repositoryPath()};
    // Only the system roots that exist on this host are expected, /usr first and then /System.
    for (const QString& path : {QStringLiteral("/usr"), QStringLiteral("/System")}) {
        if (QFileInfo::exists(path)) {
            expected[ExecutionPolicyLocation::system].append(path);
        }
    }
    // The tool-cache root is the checkout's state directory.
    expected[ExecutionPolicyLocation::toolCache] = {d.checkout.stateDirectoryPath()};
    QCOMPARE(d.h.executionPolicy->lastLocationRoots, std::optional(expected));
    // The home directory does not exist, so no home location is sent at all.
    QVERIFY(!d.h.executionPolicy->lastLocationRoots->contains(ExecutionPolicyLocation::home));
}

void AppModelDangerousModeTest::stopChoosesTheLocalCall_data()
{
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<RecordedCall>("localCall");
    QTest::addColumn<QString>("hostedAuthority");

    const QString dir = QStringLiteral("<state>");
    // With a held token and no different listing, the stop uses stop with the token. A listed
    // authority other than the token's, or no token at all, is stopped by name through stopActive.
    // With neither, no local call is made and nothing is revoked on the hosted side.
    QTest::newRow("token, nothing listed")
        << true << QString() << RecordedCall{"stop", {dir, "authority-1", "token-1", stopReason}}
        << "authority-1";
    QTest::newRow("token, same authority listed")
        << true << "authority-1"
        << RecordedCall{"stop", {dir, "authority-1", "token-1", stopReason}} << "authority-1";
    QTest::newRow("token, another authority listed")
        << true << "authority-2" << RecordedCall{"stopActive", {dir, "authority-2", stopReason}}
        << "authority-2";
    QTest::newRow("no token, authority listed")
        << false << "authority-2" << RecordedCall{"stopActive", {dir, "authority-2", stopReason}}
        << "authority-2";
    QTest::newRow("neither") << false << QString() << RecordedCall{} << QString();
}

void AppModelDangerousModeTest::stopChoosesTheLocalCall()
{
    QFETCH(bool, token);
    QFETCH(QString, listed);
    QFETCH(RecordedCall, localCall);
    QFETCH(QString, hostedAuthority);

    // The level stays Checks + safe probes while the Dangerous Mode policy is written straight
    // into the metadata.
    Dangerous d(CapabilityProfile::monitoringAndProbes);
    DeviceMetadata metadata = d.h.probe().metadata();
    metadata.executionPolicy = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
    d.h.probe().setMetadata(metadata);
    if (token) {
        d.h.probe().setLocalPolicyAuthorityToken(Token{
            QStringLiteral("authority-1"), QStringLiteral("session-1"), QStringLiteral("token-1")});
        d.h.probe().setLocalPolicyActivationReceipt(LocalExecutionPolicyActivationReceipt{digest});
    }
    // A non-empty listing is installed as the model's last known runner status.
    if (!listed.isEmpty()) {
        d.h.probe().setLocalExecutionPolicyStatus(status({authority(listed)}));
    }
    // The reply names the authority that was asked for.
    const QString asked = token && (listed.isEmpty() || listed == QLatin1String("authority-1"))
                              ? QStringLiteral("authority-1")
                              : listed;
    // The reply names the requested authority as revoked. For example, with a token and
    // authority-2 listed, the stop is stopActive on authority-2, and authority-2 is also what the
    // reply must name.
    const auto revoked = [asked] { return authority(asked, QStringLiteral("revoked")); };
    d.h.executionPolicy->stopScript.setStanding(revoked);
    d.h.executionPolicy->stopActiveScript.setStanding(revoked);
    d.h.logRunnerHealth();

    test::await(d.h.model().stopDangerousMode());

    QList<RecordedCall> expectedCalls;
    // The "neither" row expects no local stop call.
    if (!localCall.operation.isEmpty()) {
        localCall.arguments[0] = d.checkout.stateDirectoryPath();
        expectedCalls.append(localCall);
    }
    // The restart drops the status it showed and reads it again, and the stop reads it once more.
    if (!listed.isEmpty()) {
        expectedCalls.append({"status", {d.checkout.stateDirectoryPath()}});
    }
    expectedCalls.append({"status", {d.checkout.stateDirectoryPath()}});
    QCOMPARE(d.h.executionPolicy->calls, expectedCalls);
    QList<RecordedCall> hosted;
    // The hosted revocation names the same authority that the local stop targeted.
    if (!hostedAuthority.isEmpty()) {
        hosted.append(
            {"revokeLocalPolicyActivation", {"device-credential", hostedAuthority, stopReason}});
    }
    QCOMPARE(d.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")), hosted);
    // Back to the standard policy of the level in force, with a restart and a fresh status.
    QCOMPARE(d.h.model().profile(), CapabilityProfile::monitoringAndProbes);
    QCOMPARE(d.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::monitoringAndProbes));
    // The timeline shows that the runner came back up after the restart for the standard policy.
    QVERIFY(d.h.timeline.contains(QStringLiteral("runner:running")));
    // The fresh status lists no authority.
    QCOMPARE(d.h.model().localExecutionPolicyStatus(), std::optional(status()));
    QVERIFY(!d.h.probe().localPolicyAuthorityToken());
    QVERIFY(!d.h.model().localPolicyActivationReceipt());
    QCOMPARE(d.h.model().message(),
             QStringLiteral("Dangerous Mode stopped. Varrow returned to the standard Checks + "
                            "safe probes policy."));
}

void AppModelDangerousModeTest::stopFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    // The message is the prefix, then the local part if the runner's stop was not confirmed, then
    // the cloud part if the hosted revocation failed. When both fail, the local part and its error
    // come before the cloud part.
    const QString prefix = QStringLiteral("Dangerous Mode is stopped locally. ");
    const QString local = QStringLiteral(
        "Varrow could not confirm local Stop; restarting services remains fail-closed. ");
    const QString cloud = QStringLiteral("Varrow could not confirm cloud cleanup yet: ");
    QTest::newRow("reply not revoked") << "reply not revoked" << prefix + local + invalidReply;
    QTest::newRow("reply for another authority")
        << "reply for another authority" << prefix + local + invalidReply;
    QTest::newRow("stop refused") << "stop refused" << prefix + local + "GONE: already stopped";
    QTest::newRow("hosted revocation fails")
        << "hosted revocation fails" << prefix + cloud + "offline";
    QTest::newRow("both fail") << "both fail"
                               << prefix + local + "GONE: already stopped " + cloud + "offline";
}

void AppModelDangerousModeTest::stopFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    Dangerous d;
    // A runner is started with a device session first, so there is a running process to hold the
    // authority.
    test::await(d.h.probe().createSessionAndStartRunner(deviceID));
    // The running runner holds the authority; a stop it does not confirm leaves it live there,
    // and so does the stop by name that follows.
    RunnerLocalAuthority runner(d.h, deviceID);
    d.h.probe().setLocalPolicyAuthorityToken(runner.grant());
    d.h.probe().setLocalExecutionPolicyStatus(runner.status());
    // Every row except the hosted failure makes the local stop unconfirmed, so the runner keeps
    // refusing.
    const bool localFails = failure != QLatin1String("hosted revocation fails");
    runner.refusesStops = localFails;
    if (failure == QLatin1String("reply not revoked")) {
        // The reply still reports authority-1 as active, which does not confirm the stop.
        d.h.executionPolicy->stopScript.setStanding(
            [] { return authority(QStringLiteral("authority-1"), QStringLiteral("active")); });
    } else if (failure == QLatin1String("reply for another authority")) {
        // The reply confirms a revocation, but for the wrong authority.
        d.h.executionPolicy->stopScript.setStanding(
            [] { return authority(QStringLiteral("authority-9"), QStringLiteral("revoked")); });
    }
    if (failure == QLatin1String("stop refused") || failure == QLatin1String("both fail")) {
        d.h.executionPolicy->stopScript.setFailure(LocalExecutionPolicyControlError::rejected(
            QStringLiteral("GONE"), QStringLiteral("already stopped")));
    }
    d.h.logRunnerHealth();
    if (failure == QLatin1String("hosted revocation fails") ||
        failure == QLatin1String("both fail")) {
        d.h.bridge->revokeLocalPolicyActivationScript.setFailure(
            BridgeError::transport(QStringLiteral("offline")));
    }

    test::await(d.h.model().stopDangerousMode());

    // When the local stop fails, the timeline records two runner starts and two stop calls.
    // Otherwise it records one start and one stop call.
    QCOMPARE(d.h.model().message(), message);
    // An unconfirmed stop ended the runner's process tree at once, before the standard policy's
    // own restart.
    QCOMPARE(d.h.timeline.count(QStringLiteral("runner:running")), localFails ? 2 : 1);
    // The runner's status still listed it, so it was asked once more with its token.
    QCOMPARE(d.h.executionPolicy->stopScript.calls(), localFails ? 2 : 1);
    // The standard policy is saved and the runner restarted all the same.
    QCOMPARE(d.h.metadataStore->stored->executionPolicy,
             ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
    // The runner ends up running no matter which row failed.
    QVERIFY(d.h.supervisor->health().isRunning());
    QVERIFY(!runner.live());
    QVERIFY(!d.h.model().dangerousModeActive());
}

void AppModelDangerousModeTest::anotherPolicyThatFailsStopsTheAuthority_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<ExecutionPolicyPreset>("preset");
    QTest::addColumn<bool>("tokenHeld");
    QTest::addColumn<QString>("localCall");
    QTest::addColumn<bool>("restarted");

    // The switch fails on the hosted profile change, on saving the changed profile, or on saving
    // the new policy.
    QTest::newRow("protection level refused")
        << "protection level refused" << ExecutionPolicyPreset::monitoringOnly << true << "stop"
        << false;
    QTest::newRow("protection level not saved")
        << "protection level not saved" << ExecutionPolicyPreset::monitoringOnly << true << "stop"
        << false;
    QTest::newRow("policy not saved")
        << "policy not saved" << ExecutionPolicyPreset::activeSecurity << true << "stop" << false;
    // Without a held token, the authority must be stopped by name through stopActive, and there is
    // no hosted revocation to send.
    QTest::newRow("policy not saved, activated by an earlier run")
        << "policy not saved" << ExecutionPolicyPreset::activeSecurity << false << "stopActive"
        << false;
    // The runner cannot confirm the stop: its process tree ends, and the authority with it.
    QTest::newRow("policy not saved, runner refuses the stop")
        << "runner refuses the stop" << ExecutionPolicyPreset::activeSecurity << true << "stop"
        << true;
}

void AppModelDangerousModeTest::anotherPolicyThatFailsStopsTheAuthority()
{
    QFETCH(QString, failure);
    QFETCH(ExecutionPolicyPreset, preset);
    QFETCH(bool, tokenHeld);
    QFETCH(QString, localCall);
    QFETCH(bool, restarted);

    Dangerous d;
    RunnerLocalAuthority runner(d.h, deviceID);
    test::await(d.h.model().activateDangerousMode());
    QVERIFY(runner.live());
    QVERIFY(d.h.model().dangerousModeActive());
    if (!tokenHeld) {
        // Dropping the held token leaves only the runner's listing to identify the authority.
        d.h.probe().setLocalPolicyAuthorityToken(std::nullopt);
    }
    // The recorded calls are cleared so that the counts below cover only the failed switch.
    d.h.executionPolicy->calls.clear();
    d.h.bridge->calls.clear();
    if (failure == QLatin1String("protection level refused")) {
        d.h.bridge->updateProfileScript.setFailure(
            BridgeError::transport(QStringLiteral("offline")));
    } else if (failure == QLatin1String("protection level not saved")) {
        // The hosted profile change succeeds, but saving it fails.
        d.h.bridge->updateProfileScript.setStanding(
            [] { return CapabilityProfile::monitoringOnly; });
        d.h.metadataStore->failSave = true;
    } else {
        d.h.metadataStore->failSave = true;
        runner.refusesStops = failure == QLatin1String("runner refuses the stop");
    }

    test::await(d.h.model().activateExecutionPolicyPreset(preset));

    // The other policy did not take over. The runner's status was read, the authority stopped,
    // and the status read again (after the restart when the stop was not confirmed).
    QCOMPARE(d.h.probe().metadata().executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode));
    // Exactly three calls: a status read, the stop or stopActive for authority-1 with
    // differentPolicyReason, and a final status read.
    const QList<RecordedCall>& calls = d.h.executionPolicy->calls;
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls.first().operation, QStringLiteral("status"));
    QCOMPARE(calls.at(1).operation, localCall);
    QCOMPARE(calls.at(1).arguments.at(1), QStringLiteral("authority-1"));
    QCOMPARE(calls.at(1).arguments.last(), differentPolicyReason);
    QCOMPARE(calls.last().operation, QStringLiteral("status"));
    // The hosted revocation is sent only when the token was held.
    QCOMPARE(d.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")).size(),
             tokenHeld ? 1 : 0);
    // No live authority, and no banner.
    QVERIFY(!runner.live());
    QVERIFY(!d.h.model().dangerousModeActive());
    // The PID changes only in the row where the runner refused the stop.
    QCOMPARE(d.h.supervisor->health().pid() != runner.grantedTo(), restarted);
    QVERIFY(d.h.supervisor->health().isRunning());
    QVERIFY(!d.h.probe().localPolicyAuthorityToken());
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(AppModelDangerousModeTest)
#include "tst_appmodeldangerousmode.moc"
