#include "base/Async.h"
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/runner/URLSessionLocalExecutionPolicyController.h"
#include "platform/ChildProcess.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace varrow;
using namespace varrow::test;
using namespace std::chrono_literals;

namespace {

const QString deviceID = QStringLiteral("varrow-macos-paired");
// Prefix of the message when an activation did not take; rows append the cause, such as the bridge
// code and text of a refused registration, or the different-policy reason.
const QString notActive = QStringLiteral("Dangerous Mode was saved but did not become active. ");
const QString stopped = QStringLiteral(
    "Dangerous Mode stopped. Varrow returned to the standard Standard protection policy.");
// Prefix of the message when a stop was refused by the runner; the refusal text (`refused`)
// follows it, and in one row the not-saved text follows that.
const QString stoppedUnconfirmed =
    QStringLiteral("Dangerous Mode is stopped locally. Varrow could not confirm local Stop; "
                   "restarting services remains fail-closed. ");
const QString policyNotSaved = QStringLiteral("Varrow could not save this local execution policy.");
// Expected when switching ChatGPT off works in memory but the save fails.
const QString offNotSaved = QStringLiteral(
    "ChatGPT connections and standing full access are off for now, but Varrow could not save "
    "that choice. They may come back on the next time Varrow starts; check Settings then.");
const QString off = QStringLiteral("ChatGPT connections and standing full access are off. Pairing "
                                   "is retained, but this computer is unreachable from ChatGPT.");
// The text of a runner refusal as it is expected to appear inside the model's message.
const QString refused = QStringLiteral("REFUSED: The runner refused this on purpose.");

// The short waits for a runner that was just started run in real time, twice as long, so that the
// stand-in comes up on a busy machine too; the long ones (recovery, stability) wait for the test,
// and so do the short ones while `holdShortSleeps` is set.
QCoro::Task<void> sleepFor(ManualSleeper* sleeper, std::shared_ptr<bool> holdShortSleeps,
                           std::chrono::milliseconds duration, async::CancellationToken token)
{
    // Short waits under one second sleep for real at twice their length; for example, a 250 ms
    // retry pause takes 500 ms. Waits of one second or more, and short ones while the flag is set,
    // go to the manual sleeper and only end when a test releases them, as with release(1s) for
    // recovery.
    if (duration < 1s && !*holdShortSleeps) {
        co_await async::sleepFor(2 * duration, std::move(token));
    } else {
        co_await sleeper->sleep(duration, std::move(token));
    }
}

// True when any authority has a status other than "revoked", and false for an empty list; used to
// assert that the runner holds no live authority.
bool anyUnended(const LocalExecutionPolicyStatus& status)
{
    for (const LocalExecutionPolicyAuthority& authority : status.authorities) {
        if (authority.status != QLatin1String("revoked")) {
            return true;
        }
    }
    return false;
}

// The production execution-policy client, with one call held on the way when the test asks: the
// first call of an operation made after a call of another one (or after the test asked) waits
// behind a gate before it goes out, or fails without going out.
class HoldingController final : public LocalExecutionPolicyControlling {
public:
    explicit HoldingController(quint16 port)
        : m_client(port)
    {}

    // The next call of `operation` ("status", "activate"), once `after` was called (at once when
    // empty), waits for release(); with `fail` it fails instead, without reaching the runner.
    void holdNext(QString operation, QString after = {}, bool fail = false)
    {
        // Re-arming replaces the previous target. With an empty `after`, the next matching call is
        // caught at once; otherwise the matching calls that come before `after` pass.
        m_operation = std::move(operation);
        m_after = std::move(after);
        m_afterSeen = m_after.isEmpty();
        m_fail = fail;
        m_armed = true;
    }
    // True only while a held call waits on the gate; the isHeld checks in the tests poll it.
    bool holding() const { return m_holding; }
    // Opens the gate that held calls wait on. The same Gate object is kept for the controller's
    // lifetime.
    void release() { m_gate->open(); }

    // Each override names its operation for pass() with the same strings holdNext is given, then
    // delegates to the production client with the arguments unchanged.
    QCoro::Task<LocalExecutionPolicyStatus> status(QString stateDirectory) override
    {
        co_await pass(QStringLiteral("status"));
        co_return co_await m_client.status(std::move(stateDirectory));
    }
    QCoro::Task<LocalExecutionPolicyActivation>
    activate(QString stateDirectory, ExecutionPolicy policy, LocationRoots locationRoots,
             QString reason, LocalExecutionPolicyApproval approval) override
    {
        co_await pass(QStringLiteral("activate"));
        co_return co_await m_client.activate(std::move(stateDirectory), std::move(policy),
                                             std::move(locationRoots), std::move(reason),
                                             std::move(approval));
    }
    QCoro::Task<LocalExecutionPolicyAuthority> stop(QString stateDirectory, QString authorityID,
                                                    QString authorityToken, QString reason) override
    {
        co_await pass(QStringLiteral("stop"));
        co_return co_await m_client.stop(std::move(stateDirectory), std::move(authorityID),
                                         std::move(authorityToken), std::move(reason));
    }
    QCoro::Task<LocalExecutionPolicyAuthority>
    stopActive(QString stateDirectory, QString authorityID, QString reason) override
    {
        co_await pass(QStringLiteral("stop-active"));
        co_return co_await m_client.stopActive(std::move(stateDirectory), std::move(authorityID),
                                               std::move(reason));
    }
    QCoro::Task<void> invalidate(QString stateDirectory, QString reason) override
    {
        co_await pass(QStringLiteral("invalidate"));
        co_await m_client.invalidate(std::move(stateDirectory), std::move(reason));
    }

private:
    // Example: holdNext("status", "activate"). Status calls before activate pass, the activate
    // call itself passes and marks `after` as seen, and the next status call is held. The
    // controller disarms before holding, so only one call is caught. The local copy keeps the Gate
    // alive while the call waits. With `fail`, it throws an invalid-response error before the
    // runner is reached and without setting m_holding.
    QCoro::Task<void> pass(const QString& operation)
    {
        if (!m_armed) {
            co_return;
        }
        if (!m_afterSeen) {
            m_afterSeen = operation == m_after;
            co_return;
        }
        if (operation != m_operation) {
            co_return;
        }
        m_armed = false;
        const std::shared_ptr<Gate> gate = m_gate;
        if (m_fail) {
            throw LocalExecutionPolicyControlError::invalidResponse();
        }
        m_holding = true;
        co_await gate->wait();
        m_holding = false;
    }

    URLSessionLocalExecutionPolicyController m_client;
    QString m_operation;
    QString m_after;
    // Starts true so that, unarmed or with no `after`, nothing waits for a preceding call.
    bool m_afterSeen = true;
    bool m_fail = false;
    bool m_armed = false;
    bool m_holding = false;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

// A signed-in, paired computer on Standard protection (or `profile`) whose runner is the loopback
// stand-in: a real Node process that holds Dangerous Mode authorities in memory until they are
// stopped or the process ends, whatever policy it was started with, spoken to over loopback HTTP
// by the production execution-policy client.
struct RealRunner {
    // Starts on `profile` with ChatGPT connections off. A `treeStop` replaces the supervisor in
    // both the harness field and the collaborators before the model is made. Bridge steps succeed
    // by default, and the profile step reports activeSecurity. The port is taken before the
    // checkout is handed over, because the controller needs it.
    explicit RealRunner(CapabilityProfile profile = CapabilityProfile::activeSecurity,
                        RunnerSupervisor::TreeStop treeStop = {})
        : checkout(QStringLiteral("loopback-runner.mjs"))
    {
        if (treeStop) {
            h.supervisor = std::make_shared<RunnerSupervisor>(std::move(treeStop));
            h.collaborators.runnerSupervisor = h.supervisor;
        }
        port = checkout.serveOnFreePort();
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.profile = profile;
        metadata.executionPolicy = ExecutionPolicy::preset(profile);
        metadata.gptConnectionEnabled = false;
        h.metadataStore->stored = metadata;
        h.answerDeviceSessions(deviceID);
        h.bridge->registerLocalPolicyActivationScript.setStanding([] {});
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.bridge->updateProfileScript.setStanding([] { return CapabilityProfile::activeSecurity; });
        controller = std::make_shared<HoldingController>(port);
        h.collaborators.localExecutionPolicyController = controller;
        ManualSleeper* sleeper = &h.sleeper;
        // Captures the sleeper pointer and the shared flag by value, so a test can flip
        // holdShortSleeps after construction and the hook sees it.
        h.environment.sleep = [sleeper, hold = holdShortSleeps](std::chrono::milliseconds duration,
                                                                async::CancellationToken token) {
            return sleepFor(sleeper, hold, duration, std::move(token));
        };
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::paired());
    }

    // What the runner that runs now reports, asked directly; waits for a runner just started.
    std::optional<LocalExecutionPolicyStatus> runnerStatus()
    {
        // Polls up to 40 times, 100 ms apart (about four seconds), swallowing every exception. It
        // returns nullopt if no runner answered, which the tests reject with QVERIFY.
        URLSessionLocalExecutionPolicyController client(port);
        for (int attempt = 0; attempt < 40; ++attempt) {
            try {
                return test::await(client.status(checkout.stateDirectoryPath()));
            } catch (...) {
            }
            QTest::qWait(100);
        }
        return std::nullopt;
    }

    // The execution policy the runner that started last was given.
    QString lastLaunchedPolicyID() const
    {
        // Reads the environment of the last "started" event and parses the policy JSON in it.
        // There is an empty id when no runner started or the JSON does not parse to an object with
        // an id.
        const QList<QJsonObject> started = checkout.runnerEvents(QStringLiteral("started"));
        if (started.isEmpty()) {
            return {};
        }
        const QString json = started.last()
                                 .value(QStringLiteral("environment"))
                                 .toObject()
                                 .value(QStringLiteral("VARROW_EXECUTION_POLICY_JSON"))
                                 .toString();
        return QJsonDocument::fromJson(json.toUtf8())
            .object()
            .value(QStringLiteral("id"))
            .toString();
    }

    RunnerCheckout checkout;
    quint16 port = 0;
    // Shared with the sleep hook installed in the constructor; setting it moves short waits to the
    // manual sleeper.
    std::shared_ptr<bool> holdShortSleeps = std::make_shared<bool>(false);
    std::shared_ptr<HoldingController> controller;
    // Declared last, so the harness is destroyed before the controller and the checkout.
    AppModelHarness h;
};

// The steps that end the runner's process tree: stopping local services, restarting them, and
// choosing another policy.
void endRunnerTree(VarrowAppModel& model, const QString& step)
{
    // Any step other than "stop" or "restart" chooses the activeSecurity preset. The first two
    // calls are not awaited here; callers poll with QTRY for their outcome.
    if (step == QLatin1String("stop")) {
        model.stopRunner();
    } else if (step == QLatin1String("restart")) {
        model.startRunner();
    } else {
        test::await(model.activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
    }
}

} // namespace

class AppModelLocalAuthorityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void uncertainStepsEndWithNoLiveAuthority_data();
    void uncertainStepsEndWithNoLiveAuthority();
    void restartsDropTheAuthorityAndReadTheStatus_data();
    void restartsDropTheAuthorityAndReadTheStatus();
    void activationOvertakenByAnotherPolicy_data();
    void activationOvertakenByAnotherPolicy();
    void stopOvertakenByAnotherPolicy_data();
    void stopOvertakenByAnotherPolicy();
    void messagesEndWithDangerousMode_data();
    void messagesEndWithDangerousMode();
    void runnerThatOutlivesItsStopKeepsItsAuthority_data();
    void runnerThatOutlivesItsStopKeepsItsAuthority();
    void runnerThatEndsAfterTheBoundIsShownStopped_data();
    void runnerThatEndsAfterTheBoundIsShownStopped();
};

void AppModelLocalAuthorityTest::init()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

void AppModelLocalAuthorityTest::uncertainStepsEndWithNoLiveAuthority_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<bool>("saveFails");
    // The message begins with this.
    QTest::addColumn<QString>("message");

    const QString lost = QStringLiteral("lose-reply");
    const QString refuse = QStringLiteral("refuse");
    const QString lostWhileHolding = QStringLiteral("lose-reply-while-holding");
    const QString refuseWhileHolding = QStringLiteral("refuse-while-holding");
    const QJsonObject noFaults;

    // Activation: the runner granted, then something went wrong.
    QTest::newRow("activate: reply lost after the grant")
        << "activate" << QJsonObject{{"activate", lost}} << false << notActive;
    QTest::newRow("activate: reply lost, stop refused")
        << "activate" << QJsonObject{{"activate", lost}, {"stop-active", refuse}} << false
        << notActive;
    QTest::newRow("activate: reply lost, status unreadable")
        << "activate" << QJsonObject{{"activate", lost}, {"status", refuseWhileHolding}} << false
        << notActive;
    QTest::newRow("activate: confirming status lost")
        << "activate" << QJsonObject{{"status", lostWhileHolding}} << false << notActive;
    // The operation string carries a suffix the test checks with endsWith to make the bridge
    // refuse registration; the refusal code and text then follow the notActive prefix.
    QTest::newRow("activate: registration refused, stop reply lost")
        << "activate, registration refused" << QJsonObject{{"stop", lost}} << false
        << notActive + "DEVICE_MISMATCH: no such activation";
    QTest::newRow("activate: registration refused, stop refused")
        << "activate, registration refused" << QJsonObject{{"stop", refuse}} << false
        << notActive + "DEVICE_MISMATCH: no such activation";

    // Another policy chosen while Dangerous Mode is active.
    QTest::newRow("another policy: saved")
        << "another policy" << noFaults << false
        << QStringLiteral("Interactive hardening is now the saved local policy");
    QTest::newRow("another policy: not saved, stop reply lost")
        << "another policy" << QJsonObject{{"stop", lost}} << true << policyNotSaved;
    QTest::newRow("another policy: not saved, stop refused")
        << "another policy" << QJsonObject{{"stop", refuse}} << true << policyNotSaved;
    QTest::newRow("another policy: not saved, status unreadable")
        << "another policy" << QJsonObject{{"status", refuseWhileHolding}} << true
        << policyNotSaved;

    // Stop Dangerous Mode.
    QTest::newRow("stop: nothing fails") << "stop" << noFaults << false << stopped;
    QTest::newRow("stop: reply lost after the stop")
        << "stop" << QJsonObject{{"stop", lost}} << false << stopped;
    QTest::newRow("stop: reply lost after the stop, not saved")
        << "stop" << QJsonObject{{"stop", lost}} << true << policyNotSaved;
    QTest::newRow("stop: refused")
        << "stop" << QJsonObject{{"stop", refuse}} << false << stoppedUnconfirmed + refused;
    QTest::newRow("stop: refused, not saved")
        << "stop" << QJsonObject{{"stop", refuse}} << true
        << stoppedUnconfirmed + refused + " " + policyNotSaved;
    QTest::newRow("stop: refused, status unreadable")
        << "stop" << QJsonObject{{"stop", refuse}, {"status", refuseWhileHolding}} << false
        << stoppedUnconfirmed + refused;

    // The ChatGPT connection switched off.
    QTest::newRow("switch off: invalidation reply lost")
        << "switch off" << QJsonObject{{"invalidate", lost}} << false << off;
    QTest::newRow("switch off: invalidation refused")
        << "switch off" << QJsonObject{{"invalidate", refuse}} << false << off;
    QTest::newRow("switch off: invalidation refused, not saved")
        << "switch off" << QJsonObject{{"invalidate", refuse}} << true << offNotSaved;
    QTest::newRow("switch off: invalidation refused, status unreadable")
        << "switch off" << QJsonObject{{"invalidate", refuse}, {"status", refuseWhileHolding}}
        << false << off;
}

// Activation rows inject faults before activating and confirm the runner granted once. Other rows
// first activate cleanly with no faults, confirm one live authority, then inject faults and the
// save failure before the step. Every row ends with the same checks: no live authority, nothing
// shown, the runner running, and the model's status, if any, equal to the runner's.
void AppModelLocalAuthorityTest::uncertainStepsEndWithNoLiveAuthority()
{
    QFETCH(QString, operation);
    QFETCH(QJsonObject, faults);
    QFETCH(bool, saveFails);
    QFETCH(QString, message);

    RealRunner r;
    VarrowAppModel& model = r.h.model();
    if (operation.startsWith(QLatin1String("activate"))) {
        if (operation.endsWith(QLatin1String("registration refused"))) {
            r.h.bridge->registerLocalPolicyActivationScript.setFailure(BridgeError::rejectedService(
                QStringLiteral("DEVICE_MISMATCH"), QStringLiteral("no such activation")));
        }
        r.checkout.setFaults(faults);
        test::await(model.activateDangerousMode());
        // The runner did grant one.
        QCOMPARE(r.checkout.runnerEvents(QStringLiteral("authority-granted")).size(), 1);
    } else {
        test::await(model.activateDangerousMode());
        QVERIFY2(model.dangerousModeActive(), qPrintable(model.message().value_or(QString())));
        QCOMPARE(r.checkout.liveAuthorities().size(), 1);
        r.checkout.setFaults(faults);
        r.h.metadataStore->failSave = saveFails;
        if (operation == QLatin1String("another policy")) {
            test::await(model.activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
        } else if (operation == QLatin1String("stop")) {
            test::await(model.stopDangerousMode());
        } else {
            test::await(model.setGPTConnectionEnabled(false));
        }
    }

    // Only the start is compared, because messages may carry more text after the expected part.
    QVERIFY2(model.message().value_or(QString()).startsWith(message),
             qPrintable(model.message().value_or(QString())));
    // The runner did break where it was told to.
    if (!faults.isEmpty()) {
        // Confirms that the injected fault actually fired, so a row does not pass on a clean path
        // by accident.
        QVERIFY(!r.checkout.runnerEvents(QStringLiteral("reply-lost")).isEmpty() ||
                !r.checkout.runnerEvents(QStringLiteral("refused")).isEmpty());
    }
    // No authority lives on in a runner process.
    QCOMPARE(r.checkout.liveAuthorities(), QStringList());
    // What is shown matches: no banner, no token, no receipt, and a status, when there is one,
    // that is what the runner running now reports.
    QVERIFY(!model.dangerousModeActive());
    QVERIFY(!r.h.probe().localPolicyAuthorityToken());
    QVERIFY(!model.localPolicyActivationReceipt());
    // In every row the runner is still running afterwards, so the empty authority list comes from
    // a live process, not a stopped one.
    QVERIFY(r.h.supervisor->health().isRunning());
    const std::optional<LocalExecutionPolicyStatus> actual = r.runnerStatus();
    QVERIFY(actual);
    QVERIFY(!anyUnended(*actual));
    if (model.localExecutionPolicyStatus()) {
        QCOMPARE(*model.localExecutionPolicyStatus(), *actual);
    }
    QVERIFY(!model.isWorking());
}

void AppModelLocalAuthorityTest::restartsDropTheAuthorityAndReadTheStatus_data()
{
    QTest::addColumn<QString>("restart");
    // Each row is a different event that restarts the runner while it holds an authority.
    QTest::newRow("monitoring switched") << "monitoring switched";
    QTest::newRow("computer resumed") << "computer resumed";
    QTest::newRow("sign-in expired") << "sign-in expired";
    QTest::newRow("runner ended unexpectedly") << "runner ended unexpectedly";
    QTest::newRow("restart services") << "restart services";
}

void AppModelLocalAuthorityTest::restartsDropTheAuthorityAndReadTheStatus()
{
    QFETCH(QString, restart);

    // Uses a plain checkout and harness instead of RealRunner; RunnerLocalAuthority grants the
    // authority whose token, receipt and status are planted on the model.
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.storePairedState(deviceID);
    h.answerDeviceSessions(deviceID);
    h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
    h.currentTime = QDateTime::currentDateTimeUtc();
    h.make();
    h.probe().setLifecycle(LifecycleState::paired());
    test::await(h.probe().createSessionAndStartRunner(deviceID));
    // The pid before the restart, so the test can tell that a new process came up.
    const std::optional<qint32> before = h.supervisor->health().pid();

    // Dangerous Mode shows for an authority the running runner holds.
    RunnerLocalAuthority runner(h, deviceID);
    h.probe().setLocalPolicyAuthorityToken(runner.grant());
    h.probe().setLocalPolicyActivationReceipt(
        LocalExecutionPolicyActivationReceipt{QStringLiteral("receipt")});
    h.probe().setLocalExecutionPolicyStatus(runner.status());
    QVERIFY(h.model().dangerousModeActive());
    // The number of status reads so far; the test later waits for one more, proving the status was
    // read afresh after the restart.
    const int reads = h.executionPolicy->statusScript.calls();

    VarrowAppModel& model = h.model();
    if (restart == QLatin1String("monitoring switched")) {
        test::await(model.setMonitoringEnabled(!model.monitoringEnabled()));
    } else if (restart == QLatin1String("computer resumed")) {
        model.reconcileServicesAfterWake();
    } else if (restart == QLatin1String("sign-in expired")) {
        h.probe().expireMarquenSessionPreservingDeviceBinding();
    } else if (restart == QLatin1String("runner ended unexpectedly")) {
        ::kill(*before, SIGKILL);
        // Gone with its process, before any recovery.
        QTRY_VERIFY(!model.dangerousModeActive());
        QVERIFY(!h.probe().localPolicyAuthorityToken());
        QTRY_VERIFY(h.probe().hasRunnerRecoveryTask());
        QVERIFY(h.sleeper.release(1s));
    } else {
        model.startRunner();
    }

    // A new runner, whose status was read afresh and shows nothing of the old authority.
    QTRY_VERIFY(h.supervisor->health().isRunning() && h.supervisor->health().pid() != before);
    QTRY_VERIFY(h.executionPolicy->statusScript.calls() > reads && !model.isWorking());
    QVERIFY(!runner.live());
    QVERIFY(!model.dangerousModeActive());
    QVERIFY(!h.probe().localPolicyAuthorityToken());
    QVERIFY(!model.localPolicyActivationReceipt());
    QCOMPARE(model.localExecutionPolicyStatus(), std::optional(runner.status()));
    // The activation that ended with the old runner is withdrawn at the control plane too.
    QTRY_COMPARE(h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")),
                 (QList<RecordedCall>{
                     {"revokeLocalPolicyActivation",
                      {"device-credential", "authority-1",
                       "The Varrow local runner ended, so this Dangerous Mode activation ended "
                       "with it."}}}));
}

// `held` names the activation wait at which the user picks another policy. `laterFails` is empty
// when that later choice goes through, or is "save"/"level" when it fails. `faults` break the
// runner's replies.
void AppModelLocalAuthorityTest::activationOvertakenByAnotherPolicy_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<CapabilityProfile>("startingProfile");
    QTest::addColumn<ExecutionPolicyPreset>("chosen");
    // Where the later choice fails ("save", "level"), leaving Dangerous Mode saved; empty when it
    // goes through.
    QTest::addColumn<QString>("laterFails");
    QTest::addColumn<QJsonObject>("faults");

    const auto standard = CapabilityProfile::activeSecurity;
    const auto interactive = ExecutionPolicyPreset::activeSecurity;
    const auto monitoring = ExecutionPolicyPreset::monitoringOnly;
    const QJsonObject noFaults;
    const QJsonObject replyLost{{"activate", "lose-reply"}};
    const QJsonObject stopsRefused{{"stop", "refuse"}, {"stop-active", "refuse"}};
    // Each wait of the activation, in the order it meets them.
    QTest::newRow("protection level at the bridge")
        << "protection level" << CapabilityProfile::monitoringOnly << monitoring << QString()
        << noFaults;
    QTest::newRow("device session for the restart")
        << "device session" << standard << interactive << QString() << noFaults;
    QTest::newRow("first status of the restarted runner")
        << "status" << standard << interactive << QString() << noFaults;
    QTest::newRow("pause before the status is read again")
        << "retry pause" << standard << interactive << QString() << noFaults;
    QTest::newRow("activation") << "activate" << standard << interactive << QString() << noFaults;
    QTest::newRow("activation, another level chosen")
        << "activate" << standard << monitoring << QString() << noFaults;
    QTest::newRow("registration at the control plane")
        << "registration" << standard << interactive << QString() << noFaults;
    QTest::newRow("confirming status")
        << "confirming status" << standard << interactive << QString() << noFaults;

    // The activation goes out and is granted; the later choice fails, so Dangerous Mode stays
    // saved, and what the runner granted must not outlive it.
    QTest::newRow("activation reply lost, later policy not saved")
        << "activate" << standard << interactive << "save" << replyLost;
    QTest::newRow("activation reply lost, later level refused at the bridge")
        << "activate" << standard << monitoring << "level" << replyLost;
    QTest::newRow("activation granted, stops refused, later policy not saved")
        << "activate" << standard << interactive << "save" << stopsRefused;
    QTest::newRow("first status, later level refused at the bridge")
        << "status" << standard << monitoring << "level" << noFaults;
}

void AppModelLocalAuthorityTest::activationOvertakenByAnotherPolicy()
{
    QFETCH(QString, held);
    QFETCH(CapabilityProfile, startingProfile);
    QFETCH(ExecutionPolicyPreset, chosen);
    QFETCH(QString, laterFails);
    QFETCH(QJsonObject, faults);

    RealRunner r(startingProfile);
    r.checkout.setFaults(faults);
    VarrowAppModel& model = r.h.model();
    const ExecutionPolicy policy = ExecutionPolicy::preset(chosen);
    // The bridge records the level asked for: Dangerous Mode's when the activation changes it,
    // else the chosen policy's.
    const CapabilityProfile recorded = startingProfile == policy.baseProfile
                                           ? CapabilityProfile::activeSecurity
                                           : policy.baseProfile;
    r.h.bridge->updateProfileScript.setStanding([recorded] { return recorded; });
    // The runner is started before the activation, so the first status and activate calls reach a
    // live process.
    test::await(r.h.probe().createSessionAndStartRunner(deviceID));
    QVERIFY(r.h.supervisor->health().isRunning());

    const auto gate = std::make_shared<Gate>();
    std::function<bool()> isHeld;
    if (held == QLatin1String("protection level")) {
        r.h.bridge->updateProfileScript.holdCalls(gate);
        isHeld = [&r] { return r.h.bridge->updateProfileScript.calls() == 1; };
    } else if (held == QLatin1String("device session")) {
        r.h.bridge->createDeviceSessionScript.holdCalls(gate);
        isHeld = [&r] { return r.h.bridge->createDeviceSessionScript.calls() == 1; };
    } else if (held == QLatin1String("registration")) {
        r.h.bridge->registerLocalPolicyActivationScript.holdCalls(gate);
        isHeld = [&r] { return r.h.bridge->registerLocalPolicyActivationScript.calls() == 1; };
    } else if (held == QLatin1String("retry pause")) {
        // The first status call fails without reaching the runner, and short sleeps are held in
        // the manual sleeper; the activation is held once a retry pause under one second is
        // pending.
        r.controller->holdNext(QStringLiteral("status"), {}, true);
        *r.holdShortSleeps = true;
        isHeld = [&r] {
            const QList<ManualSleeper::Request> pending = r.h.sleeper.pending();
            return std::any_of(pending.begin(), pending.end(),
                               [](const auto& request) { return request.duration < 1s; });
        };
    } else {
        if (held == QLatin1String("confirming status")) {
            // Status calls before the activate call pass; the status read that follows activation
            // is the one held.
            r.controller->holdNext(QStringLiteral("status"), QStringLiteral("activate"));
        } else {
            r.controller->holdNext(held);
        }
        isHeld = [&r] { return r.controller->holding(); };
    }

    // Dangerous Mode confirmed; while its activation waits, the user picks another policy.
    QCoro::Task<void> activation = model.activateDangerousMode();
    QTRY_VERIFY(isHeld());
    // Hold settings are cleared before the later choice so its own bridge calls are not caught by
    // the gate.
    r.h.bridge->updateProfileScript.holdCalls(nullptr);
    r.h.bridge->createDeviceSessionScript.holdCalls(nullptr);
    r.h.bridge->registerLocalPolicyActivationScript.holdCalls(nullptr);
    if (laterFails == QLatin1String("save")) {
        r.h.metadataStore->failSave = true;
    } else if (laterFails == QLatin1String("level")) {
        r.h.bridge->updateProfileScript.setFailure(
            BridgeError::rejectedService(QStringLiteral("E_BUSY"), QStringLiteral("Busy.")));
    }
    // The later choice runs to completion while the activation is still blocked.
    test::await(model.activateExecutionPolicyPreset(chosen));
    const QString saved = policy.title + QStringLiteral(" is now the saved local policy");
    const std::optional<QString> said = model.message();
    if (laterFails.isEmpty()) {
        QVERIFY2(said.value_or(QString()).startsWith(saved), qPrintable(said.value_or(QString())));
    } else if (laterFails == QLatin1String("save")) {
        QCOMPARE(said, policyNotSaved);
    } else {
        QCOMPARE(model.lifecycle().kind(), LifecycleState::Kind::error);
    }

    // Opens both gates, sends short sleeps back to real time and releases 250 ms waits already
    // queued in the manual sleeper, so the held activation can finish and be awaited.
    gate->open();
    r.controller->release();
    *r.holdShortSleeps = false;
    r.h.sleeper.release(250ms);
    test::await(std::move(activation));
    QTRY_VERIFY(r.h.supervisor->health().isRunning() && !model.isWorking());

    // On success, the chosen policy is what is saved, shown, used as the profile and launched. On
    // failure, Dangerous Mode stays saved, yet no authority may be left live.
    if (laterFails.isEmpty()) {
        // The policy in force, saved and in the runner, is the one chosen last.
        QCOMPARE(r.h.metadataStore->stored->executionPolicy, policy);
        QCOMPARE(model.executionPolicy(), policy);
        QCOMPARE(model.profile(), policy.baseProfile);
        QTRY_COMPARE(r.lastLaunchedPolicyID(), policy.id);
    } else {
        // Nothing of the later choice was saved.
        const ExecutionPolicy dangerous =
            ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
        QCOMPARE(r.h.metadataStore->stored->executionPolicy, dangerous);
        QCOMPARE(model.executionPolicy(), dangerous);
    }
    if (!faults.isEmpty()) {
        // The runner did grant the activation, and broke where it was told to.
        QCOMPARE(r.checkout.runnerEvents(QStringLiteral("authority-granted")).size(), 1);
        QVERIFY(!r.checkout.runnerEvents(QStringLiteral("reply-lost")).isEmpty() ||
                !r.checkout.runnerEvents(QStringLiteral("refused")).isEmpty());
    }
    // No authority lives for the policy the user left, and none shows.
    QCOMPARE(r.checkout.liveAuthorities(), QStringList());
    QVERIFY(!model.dangerousModeActive());
    QVERIFY(!r.h.probe().localPolicyAuthorityToken());
    QVERIFY(!model.localPolicyActivationReceipt());
    // What the user reads is what the later choice said; a level the bridge refused says so
    // elsewhere, and the line no longer says the activation is under way.
    if (laterFails == QLatin1String("level")) {
        QCOMPARE(model.message(),
                 notActive + QStringLiteral("The user selected a different Varrow execution "
                                            "policy."));
    } else {
        QCOMPARE(model.message(), said);
    }
    // The message counts as a failure exactly when the later choice failed.
    QCOMPARE(model.messageIsFailure(), !laterFails.isEmpty());
    const std::optional<LocalExecutionPolicyStatus> actual = r.runnerStatus();
    QVERIFY(actual);
    QVERIFY(!anyUnended(*actual));
    if (model.localExecutionPolicyStatus()) {
        QCOMPARE(*model.localExecutionPolicyStatus(), *actual);
    }
}

void AppModelLocalAuthorityTest::stopOvertakenByAnotherPolicy_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("local stop") << "stop";
    QTest::newRow("withdrawal at the control plane") << "withdrawal";
}

// Dangerous Mode is stopped, and the stop is held either at the local runner stop or at the
// control-plane revoke; meanwhile Full access is chosen and must stay in force.
void AppModelLocalAuthorityTest::stopOvertakenByAnotherPolicy()
{
    QFETCH(QString, held);

    RealRunner r;
    VarrowAppModel& model = r.h.model();
    test::await(model.activateDangerousMode());
    QVERIFY2(model.dangerousModeActive(), qPrintable(model.message().value_or(QString())));

    const auto gate = std::make_shared<Gate>();
    std::function<bool()> isHeld;
    if (held == QLatin1String("stop")) {
        r.controller->holdNext(QStringLiteral("stop"));
        isHeld = [&r] { return r.controller->holding(); };
    } else {
        r.h.bridge->revokeLocalPolicyActivationScript.holdCalls(gate);
        isHeld = [&r] { return r.h.bridge->revokeLocalPolicyActivationScript.calls() == 1; };
    }
    // Stop Dangerous Mode; while it waits, the user picks Full access.
    QCoro::Task<void> stopping = model.stopDangerousMode();
    QTRY_VERIFY(isHeld());
    // Cleared before the later choice so any revoke it makes is not held.
    r.h.bridge->revokeLocalPolicyActivationScript.holdCalls(nullptr);
    test::await(model.activateExecutionPolicyPreset(ExecutionPolicyPreset::fullAccess));
    gate->open();
    r.controller->release();
    test::await(std::move(stopping));

    // The stop does not put the standard policy over the later choice.
    const ExecutionPolicy fullAccess = ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess);
    QCOMPARE(r.h.metadataStore->stored->executionPolicy, fullAccess);
    QVERIFY(model.standingFullAccessEnabled());
    QTRY_VERIFY(r.h.supervisor->health().isRunning() && !model.isWorking());
    QTRY_COMPARE(r.lastLaunchedPolicyID(), fullAccess.id);
    QCOMPARE(r.checkout.liveAuthorities(), QStringList());
    QVERIFY(!model.dangerousModeActive());
    QVERIFY2(model.message().value_or(QString()).startsWith(
                 QStringLiteral("Full access is now the saved local policy")),
             qPrintable(model.message().value_or(QString())));
}

void AppModelLocalAuthorityTest::messagesEndWithDangerousMode_data()
{
    // An empty `message` (the revoked row) is checked only for not claiming that Dangerous Mode is
    // active.
    QTest::addColumn<QString>("ending");
    // What the message line says afterwards: exactly this, or at least not that Dangerous Mode
    // is active when empty.
    QTest::addColumn<QString>("message");

    const QString noLonger = QStringLiteral("Dangerous Mode is no longer active on this computer.");
    QTest::newRow("stopped") << "stop" << stopped;
    QTest::newRow("another policy saved")
        << "another policy"
        << QStringLiteral("Interactive hardening is now the saved local policy on this computer.");
    QTest::newRow("another policy not saved") << "another policy, not saved" << policyNotSaved;
    // The profile step for monitoringOnly is refused at the bridge, which leaves the lifecycle in
    // error.
    QTest::newRow("another level, its profile step fails")
        << "another level, profile step fails" << noLonger;
    QTest::newRow("ChatGPT switched off") << "switch off" << off;
    QTest::newRow("signed out") << "sign-out" << noLonger;
    QTest::newRow("sign-in expired") << "sign-in expired" << noLonger;
    QTest::newRow("device revoked") << "revoked" << QString();
    QTest::newRow("restart services") << "restart services" << noLonger;
    QTest::newRow("computer resumed")
        << "computer resumed" << QStringLiteral("Computer resumed. Reconnecting Varrow services…");
    QTest::newRow("local services stopped")
        << "stop services"
        << QStringLiteral(
               "Varrow local services are stopped until you restart them or reopen the app.");
    QTest::newRow("runner ended unexpectedly")
        << "runner ended" << QStringLiteral("Varrow services reconnected automatically.");
}

void AppModelLocalAuthorityTest::messagesEndWithDangerousMode()
{
    QFETCH(QString, ending);
    QFETCH(QString, message);

    RealRunner r;
    VarrowAppModel& model = r.h.model();
    test::await(model.activateDangerousMode());
    QVERIFY2(model.dangerousModeActive(), qPrintable(model.message().value_or(QString())));
    const QString active = QStringLiteral("Dangerous Mode is active on this computer.");
    QVERIFY(model.message().value_or(QString()).startsWith(active));
    const std::optional<qint32> before = r.h.supervisor->health().pid();

    if (ending == QLatin1String("stop")) {
        test::await(model.stopDangerousMode());
    } else if (ending == QLatin1String("another policy")) {
        test::await(model.activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
    } else if (ending == QLatin1String("another policy, not saved")) {
        r.h.metadataStore->failSave = true;
        test::await(model.activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity));
    } else if (ending == QLatin1String("another level, profile step fails")) {
        r.h.bridge->updateProfileScript.setFailure(
            BridgeError::rejectedService(QStringLiteral("E_BUSY"), QStringLiteral("Busy.")));
        test::await(model.activateExecutionPolicyPreset(ExecutionPolicyPreset::monitoringOnly));
        QCOMPARE(model.lifecycle().kind(), LifecycleState::Kind::error);
    } else if (ending == QLatin1String("switch off")) {
        test::await(model.setGPTConnectionEnabled(false));
    } else if (ending == QLatin1String("sign-out")) {
        test::await(model.signOut());
    } else if (ending == QLatin1String("sign-in expired")) {
        r.h.probe().expireMarquenSessionPreservingDeviceBinding();
    } else if (ending == QLatin1String("revoked")) {
        r.h.bridge->registerDeviceScript.setFailure(BridgeError::revoked());
        test::await(model.refreshControlRequests());
        QCOMPARE(model.lifecycle().kind(), LifecycleState::Kind::revoked);
    } else if (ending == QLatin1String("restart services")) {
        model.startRunner();
    } else if (ending == QLatin1String("computer resumed")) {
        model.reconcileServicesAfterWake();
    } else if (ending == QLatin1String("stop services")) {
        model.stopRunner();
    } else {
        ::kill(*before, SIGKILL);
        QTRY_VERIFY(r.h.probe().hasRunnerRecoveryTask());
        QVERIFY(r.h.sleeper.release(1s));
        QTRY_VERIFY(!r.h.probe().hasRunnerRecoveryTask());
    }
    // The ways that restart services end with another runner.
    const QStringList keepRunner = {QStringLiteral("stop services"), QStringLiteral("revoked"),
                                    QStringLiteral("another policy, not saved"),
                                    QStringLiteral("another level, profile step fails")};
    // These four endings are not waited on for a new pid; every other ending must bring up a
    // runner with a different pid.
    if (!keepRunner.contains(ending)) {
        QTRY_VERIFY(r.h.supervisor->health().isRunning() &&
                    r.h.supervisor->health().pid() != before);
    }
    // Waits until the model is idle and the runner holds no authority, then checks the banner and
    // the message line.
    QTRY_VERIFY(!model.isWorking() && r.checkout.liveAuthorities().isEmpty());

    QVERIFY(!model.dangerousModeActive());
    const QString said = model.message().value_or(QString());
    QVERIFY2(!said.contains(active), qPrintable(said));
    if (!message.isEmpty()) {
        QCOMPARE(said, message);
    }
}

void AppModelLocalAuthorityTest::runnerThatOutlivesItsStopKeepsItsAuthority_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("stop local services") << "stop";
    QTest::newRow("restart services") << "restart";
    QTest::newRow("another policy") << "another policy";
}

// While `outlives` is set, the tree stop reports failure without touching the runner, so it keeps
// running with its authority. The scope guard clears the flag on any exit so the final teardown
// really ends the process.
void AppModelLocalAuthorityTest::runnerThatOutlivesItsStopKeepsItsAuthority()
{
    QFETCH(QString, step);

    // A process layer that, while `outlives` is set, reports the runner's tree still alive after
    // the bound (and sends it nothing, so it is).
    const auto outlives = std::make_shared<bool>(false);
    RealRunner r(CapabilityProfile::activeSecurity,
                 [outlives](platform::ChildProcess& runner, std::chrono::milliseconds bound) {
                     return !*outlives && RunnerSupervisor::stopTree(runner, bound);
                 });
    // Whatever happens below, the runner is stopped for real at the end.
    const auto ends = qScopeGuard([outlives] { *outlives = false; });
    VarrowAppModel& model = r.h.model();
    test::await(model.activateDangerousMode());
    QVERIFY2(model.dangerousModeActive(), qPrintable(model.message().value_or(QString())));
    const std::optional<qint32> runner = r.h.supervisor->health().pid();
    const std::optional<LocalExecutionPolicyActivationReceipt> receipt =
        model.localPolicyActivationReceipt();

    const QString notStopped =
        QStringLiteral("The Varrow local runner did not stop in time and may still be running. "
                       "Choose Restart services to try again.");
    // The same step is taken twice: once while the runner outlives its stop, once when it ends.
    const auto take = [&] { endRunnerTree(model, step); };
    *outlives = true;
    take();
    // QTRY because the step may finish asynchronously; the message tells the user the runner may
    // still be running.
    QTRY_COMPARE(model.message(), notStopped);

    // Shown as it is: the runner runs, with the authority it holds.
    QCOMPARE(r.h.supervisor->health(), RunnerHealth::running(*runner));
    QCOMPARE(r.checkout.liveAuthorities().size(), 1);
    QVERIFY(model.dangerousModeActive());
    QVERIFY(model.messageIsFailure());
    // Choosing another policy drops the token on the way, so only the stop and restart steps keep
    // the token and the same receipt.
    if (step != QLatin1String("another policy")) {
        // Choosing another policy lets go of the token itself; a failed stop lets go of nothing.
        QVERIFY(r.h.probe().localPolicyAuthorityToken());
        QCOMPARE(model.localPolicyActivationReceipt(), receipt);
    }

    // The next try sees it end.
    *outlives = false;
    take();
    // After stopRunner, health is checked without polling; the other two steps are polled until a
    // new pid is running and the model is idle.
    if (step == QLatin1String("stop")) {
        QCOMPARE(r.h.supervisor->health(), RunnerHealth::stopped());
    } else {
        QTRY_VERIFY(r.h.supervisor->health().isRunning() &&
                    r.h.supervisor->health().pid() != runner && !model.isWorking());
    }
    QCOMPARE(r.checkout.liveAuthorities(), QStringList());
    QVERIFY(!model.dangerousModeActive());
    QVERIFY(!r.h.probe().localPolicyAuthorityToken());
    QVERIFY(!model.localPolicyActivationReceipt());
    QVERIFY(model.message() != notStopped);
}

void AppModelLocalAuthorityTest::runnerThatEndsAfterTheBoundIsShownStopped_data()
{
    runnerThatOutlivesItsStopKeepsItsAuthority_data();
}

// The real tree stop runs, so the process ends, but the first call after `late` is set reports
// failure. std::exchange clears the flag, so only one report is false and `reportedLate` counts
// it.
void AppModelLocalAuthorityTest::runnerThatEndsAfterTheBoundIsShownStopped()
{
    QFETCH(QString, step);

    // A process layer that, once `late` is set, ends the runner's tree but reports the bound
    // passed first: the stop does not see the end, which comes as the process's own exit.
    const auto late = std::make_shared<bool>(false);
    const auto reportedLate = std::make_shared<int>(0);
    RealRunner r(
        CapabilityProfile::activeSecurity,
        [late, reportedLate](platform::ChildProcess& runner, std::chrono::milliseconds bound) {
            const bool ended = RunnerSupervisor::stopTree(runner, bound);
            if (std::exchange(*late, false)) {
                ++*reportedLate;
                return false;
            }
            return ended;
        });
    VarrowAppModel& model = r.h.model();
    test::await(model.activateDangerousMode());
    QVERIFY2(model.dangerousModeActive(), qPrintable(model.message().value_or(QString())));

    *late = true;
    endRunnerTree(model, step);
    // The tree's end is seen, and nothing starts a runner again.
    QTRY_VERIFY(r.h.supervisor->health() == RunnerHealth::stopped() && !model.isWorking());
    // Exactly one late report proves the scripted failure was hit once, not skipped or repeated.
    QCOMPARE(*reportedLate, 1);

    // Shown as it is now: stopped, without the authority that ended with it, and the line says
    // so instead of going blank.
    QCOMPARE(model.message(),
             QStringLiteral(
                 "Varrow local services are stopped until you restart them or reopen the app."));
    QVERIFY(!model.messageIsFailure());
    QCOMPARE(r.checkout.liveAuthorities(), QStringList());
    QVERIFY(!model.dangerousModeActive());
    QVERIFY(!r.h.probe().localPolicyAuthorityToken());
    QVERIFY(!model.localPolicyActivationReceipt());
    QVERIFY(!model.localExecutionPolicyStatus());
}

QTEST_GUILESS_MAIN(AppModelLocalAuthorityTest)
#include "tst_appmodellocalauthority.moc"
