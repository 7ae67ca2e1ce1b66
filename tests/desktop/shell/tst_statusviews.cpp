/*
 * Checks how connection status and the local runner are presented. ConnectionBadge maps a
 * lifecycle state and a control-channel status to a label and colour, both as a widget and through
 * static helpers. MainWindowHeader reads the device name and channel from the model on update, and
 * RunnerPanel shows a status, colour, restart buttons and notes from the model on refresh. The
 * harness probe sets model state directly, so each test changes state and then calls update or
 * refresh before reading the widgets. One test starts a real runner and is skipped without node.
 */
#include "core/runner/RunnerSupervisor.h"
#include "desktop/shell/ConnectionBadge.h"
#include "desktop/shell/MainWindowHeader.h"
#include "desktop/shell/RunnerPanel.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Theme.h"
#include "support/AppModelHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using varrow::test::AppModelHarness;
using varrow::test::RunnerCheckout;

// Both types are registered so they can travel in QTest data columns.
Q_DECLARE_METATYPE(varrow::LifecycleState)
Q_DECLARE_METATYPE(varrow::ControlChannelStatus)

namespace {

// An active authority in assisted mode, issued and expiring an hour apart, used to put the model
// into emergency access.
EmergencyAuthority activeAuthority()
{
    EmergencyAuthority authority;
    authority.authorityID = QStringLiteral("authority-1");
    authority.mode = EmergencyAccessMode::assisted;
    authority.state = EmergencyAuthorityState::active;
    authority.issuedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
    authority.expiresAt = QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    return authority;
}

} // namespace

class StatusViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // The lifecycle is read first. Revoked or error gives red Needs attention whatever the
    // channel, awaiting connection gives green Ready locally even with a degraded channel, and
    // signed out and signing in have their own labels. In these rows only paired falls through to
    // the channel: a degraded status with any reason is red Needs attention, while approval
    // pending and checking are orange.
    void badgeFollowsLifecycleThenChannel_data()
    {
        QTest::addColumn<LifecycleState>("lifecycle");
        QTest::addColumn<ControlChannelStatus>("channel");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("color");
        const QColor red = ui::colors::red();
        const QColor green = ui::colors::green();
        const QColor orange = ui::colors::orange();
        const QColor secondary = ui::colors::secondary();
        QTest::newRow("revoked, channel ready")
            << LifecycleState::revoked("gone") << ControlChannelStatus::ready() << "Needs attention"
            << red;
        QTest::newRow("error") << LifecycleState::error("x") << ControlChannelStatus::disabled()
                               << "Needs attention" << red;
        QTest::newRow("awaiting connection")
            << LifecycleState::awaitingConnection() << ControlChannelStatus::degraded("x")
            << "Ready locally" << green;
        QTest::newRow("signed out") << LifecycleState::signedOut() << ControlChannelStatus::ready()
                                    << "Start here" << secondary;
        QTest::newRow("signing in, channel ready")
            << LifecycleState::signingIn() << ControlChannelStatus::ready()
            << QStringLiteral("Signing in\u2026") << ui::colors::blue();
        QTest::newRow("paired, off")
            << LifecycleState::paired() << ControlChannelStatus::disabled() << "Off" << secondary;
        QTest::newRow("paired, sign in required")
            << LifecycleState::paired() << ControlChannelStatus::signInRequired()
            << "Sign in required" << red;
        QTest::newRow("paired, checking")
            << LifecycleState::paired() << ControlChannelStatus::checking()
            << QStringLiteral("Checking\u2026") << orange;
        QTest::newRow("paired, ready")
            << LifecycleState::paired() << ControlChannelStatus::ready() << "Ready" << green;
        QTest::newRow("paired, approval pending")
            << LifecycleState::paired() << ControlChannelStatus::approvalPending()
            << "Approval needed" << orange;
        QTest::newRow("paired, degraded")
            << LifecycleState::paired() << ControlChannelStatus::degraded("anything at all")
            << "Needs attention" << red;
    }

    void badgeFollowsLifecycleThenChannel()
    {
        QFETCH(LifecycleState, lifecycle);
        QFETCH(ControlChannelStatus, channel);
        QFETCH(QString, label);
        QFETCH(QColor, color);
        // The widget and the static helpers are checked against the same row, so both must give
        // the same label and colour.
        ConnectionBadge badge(lifecycle, channel);
        QCOMPARE(badge.text(), label);
        QCOMPARE(badge.color(), color);
        QCOMPARE(ConnectionBadge::labelFor(lifecycle, channel), label);
        QCOMPARE(ConnectionBadge::colorFor(lifecycle, channel), color);
    }

    void headerReadsNameAndChannel()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        MainWindowHeader header;
        // State is changed through the probe first and update then reads it; the accessible name
        // joins the device name with the badge label.
        h.probe().setLifecycle(LifecycleState::paired());
        h.probe().setControlChannelStatus(ControlChannelStatus::degraded("the bridge said no"));
        header.update(model);
        QCOMPARE(header.deviceNameLabel()->text(), model.deviceDisplayName());
        QCOMPARE(header.accessibleName(),
                 QStringLiteral("This computer: ") + model.deviceDisplayName() +
                     QStringLiteral(". ChatGPT connection: Needs attention."));
        QCOMPARE(header.badge()->text(), QStringLiteral("Needs attention"));

        // After the channel changes, a second update moves both the badge and the accessible name
        // to Off.
        h.probe().setControlChannelStatus(ControlChannelStatus::disabled());
        header.update(model);
        QVERIFY(header.accessibleName().endsWith(QStringLiteral(". ChatGPT connection: Off.")));
        QCOMPARE(header.badge()->text(), QStringLiteral("Off"));
        // An empty name leaves nothing between the colon and the full stop.
        QCOMPARE(MainWindowHeader::accessibleLabel(QString(), ControlChannelStatus::checking()),
                 QStringLiteral("This computer: . ChatGPT connection: Checking\u2026."));
    }

    void runnerPanelWaitsForSetupWhileSignedOutAndDown()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        RunnerPanel panel(model);
        // A fresh harness model is signed out with the runner down, so the panel waits for setup:
        // grey, no restart buttons, no emergency note, and a note asking the user to sign in.
        QCOMPARE(panel.statusLabel(), QStringLiteral("Starts during setup"));
        QCOMPARE(panel.color(), ui::colors::gray());
        QVERIFY(panel.findChild<QPushButton*>("restartServicesButton")->isHidden());
        QVERIFY(panel.findChild<QPushButton*>("restartButton")->isHidden());
        QVERIFY(panel.findChild<QLabel*>("emergencyNote")->isHidden());
        QVERIFY(
            panel.findChild<QLabel*>("runnerNote")->text().startsWith("Sign in to finish setup."));
    }

    // A copy without node or the runner checkout says so, in grey, and offers nothing that
    // could not start.
    void runnerPanelWithoutARuntimeOffersNothing_data()
    {
        // The result must be the same whether signed out or paired: with no runtime, the lifecycle
        // does not matter.
        QTest::addColumn<LifecycleState>("lifecycle");
        QTest::newRow("signed out") << LifecycleState::signedOut();
        QTest::newRow("paired") << LifecycleState::paired();
    }

    void runnerPanelWithoutARuntimeOffersNothing()
    {
        QFETCH(LifecycleState, lifecycle);
        AppModelHarness h;
        h.useNoRunnerRuntime();
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(lifecycle);
        RunnerPanel panel(model);
        panel.refresh();
        QCOMPARE(panel.statusLabel(), QStringLiteral("Not installed with this copy"));
        QCOMPARE(panel.color(), ui::colors::gray());
        QVERIFY(panel.findChild<QPushButton*>("restartServicesButton")->isHidden());
        QVERIFY(panel.findChild<QPushButton*>("restartButton")->isHidden());
        QVERIFY(panel.findChild<QLabel*>("runnerNote")
                    ->text()
                    .contains(QStringLiteral("not installed with this copy of Varrow")));
    }

    void runnerPanelOffersRestartWhenStoppedEvenDuringEmergency()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(LifecycleState::paired());
        // Paired, stopped and under emergency access: Restart services is offered, and the
        // emergency note stays hidden because it only replaces Restart, which a stopped runner
        // does not show.
        h.probe().setEmergencyAuthorities({activeAuthority()});
        RunnerPanel panel(model);
        panel.refresh();
        QCOMPARE(panel.statusLabel(), QStringLiteral("Stopped"));
        QCOMPARE(panel.color(), ui::colors::gray());
        QVERIFY(!panel.findChild<QPushButton*>("restartServicesButton")->isHidden());
        QVERIFY(panel.findChild<QPushButton*>("restartButton")->isHidden());
        QVERIFY(panel.findChild<QLabel*>("emergencyNote")->isHidden());
        QVERIFY(panel.findChild<QLabel*>("runnerNote")->text().startsWith("Keeps the local CLI"));
    }

    void runnerPanelFollowsARealRunner()
    {
        // Skips rather than fails when node is missing, since this test launches the runner for
        // real.
        if (!RunnerCheckout::nodeAvailable()) {
            QSKIP("node is not installed");
        }
        AppModelHarness h;
        RunnerCheckout checkout;
        checkout.setExitStatus(QStringLiteral("sleep"));
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        RunnerPanel panel(model);
        // Signed out with the local-only runner up: running, with the long note.
        model.startRunner();
        // Allows up to 30 seconds for the process to come up before the panel is refreshed.
        QTRY_VERIFY_WITH_TIMEOUT(model.runnerSupervisor().health().isRunning(), 30000);
        panel.refresh();
        QCOMPARE(panel.statusLabel(), QStringLiteral("Running"));
        QCOMPARE(panel.color(), ui::colors::green());
        // Running shows Restart, while Restart services stays hidden.
        QVERIFY(!panel.findChild<QPushButton*>("restartButton")->isHidden());
        QVERIFY(panel.findChild<QPushButton*>("restartServicesButton")->isHidden());
        QVERIFY(panel.findChild<QLabel*>("runnerNote")->text().startsWith("Keeps the local CLI"));

        // During emergency access the note replaces "Restart".
        h.probe().setEmergencyAuthorities({activeAuthority()});
        panel.refresh();
        QVERIFY(panel.findChild<QPushButton*>("restartButton")->isHidden());
        QCOMPARE(panel.findChild<QLabel*>("emergencyNote")->text(),
                 QStringLiteral("Use \u201cStop access now\u201d above"));
        QVERIFY(!panel.findChild<QLabel*>("emergencyNote")->isHidden());
        // Stops the runner and waits for it to be down, so no process outlives the test.
        model.stopRunner();
        QTRY_VERIFY(!model.runnerSupervisor().health().isRunning());
    }

    void restartCallsStartRunner()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(LifecycleState::paired());
        RunnerPanel panel(model);
        panel.refresh();
        // Paired with the runner stopped, so Restart services is the visible button.
        QPushButton* restartServices = panel.findChild<QPushButton*>("restartServicesButton");
        QVERIFY(!restartServices->isHidden());
        // startRunner stops the runner first, synchronously visible as a health notice, then
        // starts it again in a task of its own.
        QSignalSpy notices(&model.runnerSupervisor(), &RunnerSupervisor::healthChanged);
        restartServices->click();
        // QTRY, since any notice after the click is enough; the number of notices is not fixed.
        QTRY_VERIFY(notices.count() > 0);
    }
};

QTEST_MAIN(StatusViewsTest)
#include "tst_statusviews.moc"
