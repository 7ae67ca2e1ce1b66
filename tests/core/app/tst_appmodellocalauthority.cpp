#include "base/Async.h"
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "core/runner/URLSessionLocalExecutionPolicyController.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace varrow;
using namespace varrow::test;
using namespace std::chrono_literals;

namespace {

const QString deviceID = QStringLiteral("varrow-macos-paired");
const QString notActive = QStringLiteral("Dangerous Mode was saved but did not become active. ");
const QString stopped = QStringLiteral(
    "Dangerous Mode stopped. Varrow returned to the standard Standard protection policy.");
const QString stoppedUnconfirmed =
    QStringLiteral("Dangerous Mode is stopped locally. Varrow could not confirm local Stop; "
                   "restarting services remains fail-closed. ");
const QString policyNotSaved = QStringLiteral("Varrow could not save this local execution policy.");
const QString offNotSaved = QStringLiteral(
    "ChatGPT connections and standing full access are off for now, but Varrow could not save "
    "that choice. They may come back on the next time Varrow starts; check Settings then.");
const QString off = QStringLiteral("ChatGPT connections and standing full access are off. Pairing "
                                   "is retained, but this computer is unreachable from ChatGPT.");
const QString refused = QStringLiteral("REFUSED: The runner refused this on purpose.");

// The short waits for a runner that was just started run in real time, twice as long, so that the
// stand-in comes up on a busy machine too; the long ones (recovery, stability) wait for the test.
QCoro::Task<void> sleepFor(ManualSleeper* sleeper, std::chrono::milliseconds duration,
                           async::CancellationToken token)
{
    if (duration < 1s) {
        co_await async::sleepFor(2 * duration, std::move(token));
    } else {
        co_await sleeper->sleep(duration, std::move(token));
    }
}

bool anyUnended(const LocalExecutionPolicyStatus& status)
{
    for (const LocalExecutionPolicyAuthority& authority : status.authorities) {
        if (authority.status != QLatin1String("revoked")) {
            return true;
        }
    }
    return false;
}

// A signed-in, paired computer on Standard protection whose runner is the loopback stand-in: a
// real Node process that holds Dangerous Mode authorities in memory until they are stopped or
// the process ends, spoken to over loopback HTTP by the production execution-policy client.
struct RealRunner {
    RealRunner()
        : checkout(QStringLiteral("loopback-runner.mjs"))
    {
        port = checkout.serveOnFreePort();
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.profile = CapabilityProfile::activeSecurity;
        metadata.executionPolicy = ExecutionPolicy::preset(CapabilityProfile::activeSecurity);
        metadata.gptConnectionEnabled = false;
        h.metadataStore->stored = metadata;
        h.answerDeviceSessions(deviceID);
        h.bridge->registerLocalPolicyActivationScript.setStanding([] {});
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.collaborators.localExecutionPolicyController =
            std::make_shared<URLSessionLocalExecutionPolicyController>(port);
        ManualSleeper* sleeper = &h.sleeper;
        h.environment.sleep = [sleeper](std::chrono::milliseconds duration,
                                        async::CancellationToken token) {
            return sleepFor(sleeper, duration, std::move(token));
        };
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::paired());
    }

    // What the runner that runs now reports, asked directly; waits for a runner just started.
    std::optional<LocalExecutionPolicyStatus> runnerStatus()
    {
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

    RunnerCheckout checkout;
    quint16 port = 0;
    AppModelHarness h;
};

} // namespace

class AppModelLocalAuthorityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void uncertainStepsEndWithNoLiveAuthority_data();
    void uncertainStepsEndWithNoLiveAuthority();
    void restartsDropTheAuthorityAndReadTheStatus_data();
    void restartsDropTheAuthorityAndReadTheStatus();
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

    QVERIFY2(model.message().value_or(QString()).startsWith(message),
             qPrintable(model.message().value_or(QString())));
    // The runner did break where it was told to.
    if (!faults.isEmpty()) {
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
    QTest::newRow("monitoring switched") << "monitoring switched";
    QTest::newRow("computer resumed") << "computer resumed";
    QTest::newRow("sign-in expired") << "sign-in expired";
    QTest::newRow("runner ended unexpectedly") << "runner ended unexpectedly";
    QTest::newRow("restart services") << "restart services";
}

void AppModelLocalAuthorityTest::restartsDropTheAuthorityAndReadTheStatus()
{
    QFETCH(QString, restart);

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
    const std::optional<qint32> before = h.supervisor->health().pid();

    // Dangerous Mode shows for an authority the running runner holds.
    RunnerLocalAuthority runner(h, deviceID);
    h.probe().setLocalPolicyAuthorityToken(runner.grant());
    h.probe().setLocalPolicyActivationReceipt(
        LocalExecutionPolicyActivationReceipt{QStringLiteral("receipt")});
    h.probe().setLocalExecutionPolicyStatus(runner.status());
    QVERIFY(h.model().dangerousModeActive());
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

QTEST_GUILESS_MAIN(AppModelLocalAuthorityTest)
#include "tst_appmodellocalauthority.moc"
