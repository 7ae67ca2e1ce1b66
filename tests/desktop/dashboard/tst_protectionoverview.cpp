/*
 * Tests the protection overview as pure mapping functions and as a widget. presentationState maps
 * lifecycle, runner health and whether the runner runtime is present to one
 * LocalServicesPresentationState. header and the tile functions then turn that state, plus one
 * input each, into a title or value and a colour. The widget tests build a ProtectionOverview on
 * an AppModelHarness model, publish changes through the probe, and call settle() before reading
 * the header, tiles, restart button and channel warning. Tests that need a runner call useRunner
 * with a RunnerCheckout before make().
 */
#include "WidgetTexts.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/dashboard/ProtectionOverview.h"
#include "support/AppModelHarness.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
namespace po = protectionOverview;
using State = po::LocalServicesPresentationState;
namespace colors = ui::colors;

// Registering these types lets them go into QTest data columns and come out through QFETCH.
Q_DECLARE_METATYPE(varrow::LifecycleState)
Q_DECLARE_METATYPE(varrow::RunnerHealth)
Q_DECLARE_METATYPE(varrow::protectionOverview::LocalServicesPresentationState)

class ProtectionOverviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // Each row gives lifecycle, runner health, the expected state and whether the runtime exists.
    // In these rows a running runner is onDuty even when signed out or revoked. Signed out with a
    // stopped or starting runner gives startsDuringSetup. Paired while starting gives startingUp,
    // and other non-running cases past sign-out need attention; a missing runtime always gives
    // notInstalled.
    void presentationState_data()
    {
        QTest::addColumn<LifecycleState>("lifecycle");
        QTest::addColumn<RunnerHealth>("health");
        QTest::addColumn<State>("expected");
        QTest::addColumn<bool>("runtime");
        QTest::newRow("signed out, running locally")
            << LifecycleState::signedOut() << RunnerHealth::running(7) << State::onDuty << true;
        QTest::newRow("signed out, stopped")
            << LifecycleState::signedOut() << RunnerHealth::stopped() << State::startsDuringSetup
            << true;
        QTest::newRow("signed out, starting")
            << LifecycleState::signedOut() << RunnerHealth::starting() << State::startsDuringSetup
            << true;
        QTest::newRow("paired, starting")
            << LifecycleState::paired() << RunnerHealth::starting() << State::startingUp << true;
        QTest::newRow("paired, stopped")
            << LifecycleState::paired() << RunnerHealth::stopped() << State::needsAttention << true;
        QTest::newRow("awaiting, failed")
            << LifecycleState::awaitingConnection() << RunnerHealth::failed(QStringLiteral("x"))
            << State::needsAttention << true;
        QTest::newRow("signing in, stopped")
            << LifecycleState::signingIn() << RunnerHealth::stopped() << State::needsAttention
            << true;
        QTest::newRow("revoked, running") << LifecycleState::revoked(QStringLiteral("r"))
                                          << RunnerHealth::running(1) << State::onDuty << true;
        // A copy without the runner runtime: nothing starts, during setup or after it.
        QTest::newRow("no runtime, signed out")
            << LifecycleState::signedOut() << RunnerHealth::stopped() << State::notInstalled
            << false;
        QTest::newRow("no runtime, paired")
            << LifecycleState::paired() << RunnerHealth::stopped() << State::notInstalled << false;
    }

    // Runs once per row; the second comparison ties the orange header colour to needsAttention and
    // to no other state in the table.
    void presentationState()
    {
        QFETCH(LifecycleState, lifecycle);
        QFETCH(RunnerHealth, health);
        QFETCH(State, expected);
        QFETCH(bool, runtime);
        QCOMPARE(po::presentationState(lifecycle, health, runtime), expected);
        QCOMPARE(po::header(expected).color == colors::orange(), expected == State::needsAttention);
    }

    // Checks the header title, symbol and colour for three states, then each tile function with
    // worked inputs: the same input can give a different value and colour depending on the
    // presentation state.
    void headersAndTiles()
    {
        QCOMPARE(po::header(State::onDuty).title, QStringLiteral("Local Varrow is on duty"));
        QCOMPARE(po::header(State::onDuty).systemImage, QStringLiteral("checkmark.shield.fill"));
        QCOMPARE(po::header(State::startingUp).title,
                 QStringLiteral("Varrow services are starting"));
        QCOMPARE(po::header(State::needsAttention).color, colors::orange());
        QCOMPARE(po::header(State::needsAttention).systemImage,
                 QStringLiteral("exclamationmark.shield.fill"));

        using T = po::TileValue;
        // Monitoring: on duty shows On in green or Off in grey by the flag, while startingUp,
        // startsDuringSetup and needsAttention show grey texts of their own.
        QCOMPARE(po::monitoringOverview(State::onDuty, true), (T{"On", colors::green()}));
        QCOMPARE(po::monitoringOverview(State::onDuty, false), (T{"Off", colors::secondary()}));
        QCOMPARE(po::monitoringOverview(State::startingUp, true),
                 (T{"Starting", colors::secondary()}));
        QCOMPARE(po::monitoringOverview(State::startsDuringSetup, false),
                 (T{"Not selected", colors::secondary()}));
        QCOMPARE(po::monitoringOverview(State::needsAttention, true),
                 (T{"Selected, not running", colors::secondary()}));

        // Cloud delivery while on duty with the flag set follows the channel status: checking and
        // approval are orange, ready is green, and sign-in and degraded are red; with the flag
        // cleared it is Off.
        const auto ready = ControlChannelStatus::ready();
        QCOMPARE(po::cloudDeliveryOverview(State::onDuty, false, ControlChannelStatus::disabled()),
                 (T{"Off", colors::secondary()}));
        QCOMPARE(po::cloudDeliveryOverview(State::onDuty, true, ControlChannelStatus::checking()),
                 (T{QStringLiteral("Checking\u2026"), colors::orange()}));
        QCOMPARE(
            po::cloudDeliveryOverview(State::onDuty, true, ControlChannelStatus::signInRequired()),
            (T{"Sign in required", colors::red()}));
        QCOMPARE(po::cloudDeliveryOverview(State::onDuty, true, ready),
                 (T{"Ready", colors::green()}));
        QCOMPARE(
            po::cloudDeliveryOverview(State::onDuty, true, ControlChannelStatus::approvalPending()),
            (T{"Approval needed", colors::orange()}));
        QCOMPARE(po::cloudDeliveryOverview(State::onDuty, true,
                                           ControlChannelStatus::degraded(QStringLiteral("m"))),
                 (T{"Needs attention", colors::red()}));
        // The same ready status gives "Waiting for services" while starting, "Turned off" with the
        // flag cleared, and "Not connected" during setup.
        QCOMPARE(po::cloudDeliveryOverview(State::startingUp, true, ready),
                 (T{"Waiting for services", colors::secondary()}));
        QCOMPARE(po::cloudDeliveryOverview(State::startingUp, false, ready),
                 (T{"Turned off", colors::secondary()}));
        QCOMPARE(po::cloudDeliveryOverview(State::startsDuringSetup, true, ready),
                 (T{"Not connected", colors::secondary()}));
        QCOMPARE(po::cloudDeliveryOverview(State::needsAttention, true,
                                           ControlChannelStatus::degraded(QStringLiteral("m"))),
                 (T{"Unavailable while stopped", colors::orange()}));

        // Protection keeps the posture's colour while on duty or needing attention (emergency
        // stays red), but is grey during setup.
        QCOMPARE(po::protectionTile(State::onDuty, ProtectionPosture::fullAccess),
                 (T{"Full access", colors::green()}));
        QCOMPARE(po::protectionTile(State::onDuty, ProtectionPosture::incidentResponse),
                 (T{"Incident response", ui::yellowColor()}));
        QCOMPARE(po::protectionTile(State::needsAttention, ProtectionPosture::emergencyResponse),
                 (T{"Emergency response", colors::red()}));
        QCOMPARE(po::protectionTile(State::startsDuringSetup, ProtectionPosture::emergencyResponse),
                 (T{"Emergency response", colors::secondary()}));

        // Local tools: under needsAttention a failed runner is red and a stopped one grey; a
        // running runner on duty is green.
        QCOMPARE(po::localToolsOverview(State::needsAttention, RunnerHealth::failed("x")),
                 (T{"Needs attention", colors::red()}));
        QCOMPARE(po::localToolsOverview(State::needsAttention, RunnerHealth::stopped()),
                 (T{"Stopped", colors::secondary()}));
        QCOMPARE(po::localToolsOverview(State::onDuty, RunnerHealth::running(1)),
                 (T{"Running", colors::green()}));
    }

    // A fresh model is signed out with a stopped runner, so it shows the setup header, no restart
    // button, a grey third tile and no channel warning.
    void signedOutOverview()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        ProtectionOverview overview(model);
        QCOMPARE(overview.headerTitle(), QStringLiteral("Varrow services start during setup"));
        QVERIFY(!overview.restartButton());
        QStringList titles, values;
        for (auto* tile : overview.tiles()) {
            titles << tile->title();
            values << tile->value();
        }
        // The third tile is titled "Selected protection" here and "Protection level" once paired,
        // as the next test shows.
        QCOMPARE(titles, (QStringList{"Monitoring", "ChatGPT connection", "Selected protection",
                                      "Local tools"}));
        QCOMPARE(values.at(1), QStringLiteral("Not connected"));
        QCOMPARE(values.at(3), QStringLiteral("Starts during setup"));
        QCOMPARE(overview.tiles().at(2)->color(), colors::secondary());
        QCOMPARE(overview.tiles().at(0)->systemImage(), QStringLiteral("waveform.path.ecg"));
        QVERIFY(!named(&overview, QStringLiteral("protectionOverview.channelWarning")));
    }

    // Paired with a stopped runner needs attention and offers a restart button; the degraded
    // channel appears as a separate orange warning line.
    void stoppedWhilePairedOffersRestart()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::paired());
        probe.setControlChannelStatus(
            ControlChannelStatus::degraded(QStringLiteral("Bridge slow.")));
        ProtectionOverview overview(model);
        QCOMPARE(overview.headerTitle(), QStringLiteral("Varrow services need attention"));
        QVERIFY(overview.restartButton());
        QCOMPARE(overview.restartButton()->text(), QStringLiteral("Restart services"));
        QCOMPARE(overview.tiles().at(2)->title(), QStringLiteral("Protection level"));
        QCOMPARE(overview.tiles().at(3)->value(), QStringLiteral("Stopped"));
        // The warning line shows the message; the tile follows the stopped state.
        auto* warning = overview.findChild<ui::SymbolLabel*>(
            QStringLiteral("protectionOverview.channelWarning"));
        QVERIFY(warning);
        QCOMPARE(warning->text(), QStringLiteral("Bridge slow."));
        QCOMPARE(warning->symbol()->color(), colors::orange());
        QVERIFY(overview.tiles().at(1)->value() != QStringLiteral("Needs attention"));

        // The published change redraws it on the next turn.
        probe.setControlChannelStatus(ControlChannelStatus::ready());
        // After ready is published and settled, the warning line is gone.
        settle();
        QVERIFY(!overview.findChild<ui::SymbolLabel*>(
            QStringLiteral("protectionOverview.channelWarning")));

        // "Restart services" reaches the coordinator, which stops the runner first.
        QSignalSpy healthChanges(h.supervisor.get(), &RunnerSupervisor::healthChanged);
        overview.restartButton()->click();
        QCOMPARE(healthChanges.count(), 0); // never inside the click
        // Allows up to five seconds for the restart queued by the click to change runner health.
        QVERIFY(QTest::qWaitFor([&] { return healthChanges.count() > 0; }, 5000));
    }

    // A publication of something the overview does not show leaves its tiles as they are; one it
    // shows replaces them.
    void rebuiltOnlyForWhatItShows()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        ProtectionOverview overview(model);
        // A QPointer turns null when its tile is deleted, which is how the test detects a rebuild.
        const QPointer<StatusTile> first = overview.tiles().at(0);
        // The message, working flag and incoming requests are not shown by the overview, so the
        // first tile must survive them.
        probe.setMessage(QStringLiteral("Saved."));
        probe.setWorking(true);
        probe.setIncomingControlRequests({});
        settle();
        QVERIFY(first);
        QCOMPARE(overview.tiles().at(0), first.data());

        probe.setControlChannelStatus(
            ControlChannelStatus::degraded(QStringLiteral("Bridge slow.")));
        settle();
        QVERIFY(overview.findChild<ui::SymbolLabel*>(
            QStringLiteral("protectionOverview.channelWarning")));
        // The channel change rebuilt the tiles, which deleted the old first tile.
        QVERIFY(!first);
    }

    // The widget is shown, then resized: 200 gives 1 column, 430 gives 2 and 800 gives 4, so the
    // step to 2 columns lies in (200, 430] and the step to 4 in (430, 800].
    void tilesFollowTheWidth()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        ProtectionOverview overview(model);
        overview.show();
        overview.resize(200, 400);
        QCOMPARE(overview.tileColumns(), 1);
        overview.resize(800, 400);
        QCOMPARE(overview.tileColumns(), 4);
        overview.resize(430, 400);
        QCOMPARE(overview.tileColumns(), 2);
    }

    // The unique_ptr owns the returned note and deletes it; the note holds a single text and the
    // lock.shield symbol.
    void boundaryNoteText()
    {
        std::unique_ptr<QWidget> note(makeBoundaryNote());
        QCOMPARE(widgetTexts(note.get()),
                 QStringList{QStringLiteral(
                     "Your protection policy limits which tools can run and which files they can "
                     "reach. Any temporary incident or emergency access stays visible while it is "
                     "active.")});
        QCOMPARE(symbolNames(note.get()), QStringList{QStringLiteral("lock.shield")});
    }
};

// QTEST_MAIN creates the application object and runs the slots in declaration order.
QTEST_MAIN(ProtectionOverviewTest)
#include "tst_protectionoverview.moc"
