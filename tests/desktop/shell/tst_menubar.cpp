/*
 * Tests for the menu bar extra built on an app model from AppModelHarness. Each slot makes the
 * harness, optionally attaches a runner checkout or runtime, builds the model with make(), and
 * wraps it in a MenuBarExtra whose panel widgets and menu actions are then inspected. Switches and
 * entries are clicked or triggered, posted events are delivered, and the harness timeline, the
 * bridge's recorded calls or the model's own state show what was asked. The helpers build active
 * emergency authorities against one fixed clock and read or find menu actions by their text.
 */
#include "desktop/shell/MenuBarExtra.h"
#include "desktop/shell/VarrowMenuBarView.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"
#include "support/AppModelHarness.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using varrow::test::AppModelHarness;
using varrow::test::RunnerCheckout;

namespace {

// The single reference time that every authority's issue and expiry times are set from, so the
// minutes passed to authority() alone decide which one expires first.
const QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);

// Builds an active authority issued one minute before now and expiring minutesLeft minutes after
// it; 10 gives now plus 600 seconds and 40 gives now plus 2400 seconds, so the 10-minute one
// expires first.
EmergencyAuthority authority(const QString& id, EmergencyAccessMode mode, int minutesLeft)
{
    EmergencyAuthority value;
    value.authorityID = id;
    value.mode = mode;
    value.state = EmergencyAuthorityState::active;
    value.issuedAt = now.addSecs(-60);
    value.expiresAt = now.addSecs(60 * minutesLeft);
    return value;
}

// Collects each action's text in order, so a whole menu layout can be compared as one list.
QStringList titles(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions) {
        texts << action->text();
    }
    return texts;
}

// Returns the first action whose text matches exactly, or null when none does; callers either
// QVERIFY the result or dereference it, so a renamed entry fails the test there.
QAction* actionTitled(const MenuBarExtra& extra, const QString& title)
{
    for (QAction* action : extra.menuActions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

class MenuBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Applied once before any slot, because the dot colour checked below is compared against
    // ui::colors.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void withoutEmergencyAccess()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        // The second argument true builds the interactive extra; staticPreviewReactsToNothing
        // passes false and expects nothing to respond.
        MenuBarExtra extra(model, true);
        VarrowMenuBarView* panel = extra.panel();
        QCOMPARE(panel->postureLabel()->text(), title(model.currentPosture()));
        QVERIFY(panel->stopButtons().isEmpty());
        QCOMPARE(panel->monitoringSwitch()->titleLabel()->text(),
                 QStringLiteral("Background monitoring"));
        QCOMPARE(panel->gptSwitch()->titleLabel()->text(),
                 QStringLiteral("Allow ChatGPT connections"));
        QCOMPARE(panel->monitoringSwitch()->toggle()->isOn(), model.monitoringEnabled());
        QCOMPARE(panel->gptSwitch()->toggle()->isOn(), model.gptConnectionEnabled());
        // A stopped runner: an orange dot that reads the runner's state.
        QCOMPARE(panel->runnerDot()->color(), ui::colors::orange());
        QCOMPARE(panel->runnerDot()->accessibleName(), QStringLiteral("Stopped"));
        // The expected menu order is the posture title after an en dash prefix, the two switches,
        // then open, settings with an ellipsis, and quit.
        QCOMPARE(titles(extra.menuActions()),
                 (QStringList{QStringLiteral("Varrow \u2013 ") + title(model.currentPosture()),
                              "Background monitoring", "Allow ChatGPT connections", "Open Varrow",
                              QStringLiteral("Settings\u2026"), "Quit"}));
    }

    // The checks run in the runner: with it, the panel's switch and the menu's checkable entry
    // ask the coordinator; in a copy without it, the panel says why in place of the switch, the
    // menu's entry is a line, and neither asks anything.
    void monitoringNeedsLocalProtection_data()
    {
        // One row has the runtime installed and one does not, so each expectation below is written
        // as a function of runtime.
        QTest::addColumn<bool>("runtime");
        QTest::newRow("installed") << true;
        QTest::newRow("not installed") << false;
    }

    void monitoringNeedsLocalProtection()
    {
        QFETCH(bool, runtime);
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunnerRuntime(runtime, checkout);
        VarrowAppModel& model = h.make();
        h.logMetadataSaves();
        MenuBarExtra extra(model, true);
        VarrowMenuBarView* panel = extra.panel();
        ui::VarrowSwitch* toggle = panel->monitoringSwitch()->toggle();
        // With the runtime the switch is visible and enabled; without it the switch is hidden or
        // disabled and the explanatory line is shown in its place.
        QCOMPARE(!toggle->isHidden() && toggle->isEnabled(), runtime);
        QCOMPARE(panel->monitoringNotInstalledLine()->isHidden(), runtime);
        QCOMPARE(panel->monitoringNotInstalledLine()->text(),
                 QStringLiteral("Background monitoring belongs to local protection, which is not "
                                "installed with this copy of Varrow."));
        const QString entry =
            runtime ? QStringLiteral("Background monitoring")
                    : QStringLiteral("Background monitoring: not installed with this copy");
        // The entry's title differs by row, so finding it by that row's title also checks the
        // title.
        QAction* monitoring = actionTitled(extra, entry);
        QVERIFY(monitoring);
        QCOMPARE(monitoring->isEnabled(), runtime);
        QCOMPARE(monitoring->isCheckable(), runtime);

        // With the runtime each flip is saved; without it nothing is asked.
        toggle->click();
        ui::deliverPostedEvents();
        // Counts the save entries the harness logs after logMetadataSaves(); the panel click makes
        // one save with the runtime and none without.
        QTRY_COMPARE(h.timeline.count(QStringLiteral("save")), runtime ? 1 : 0);
        // The menu is made again for each change it shows.
        extra.refresh();
        // refresh() rebuilds the actions, so the entry is looked up again rather than reusing the
        // pointer found before the refresh.
        monitoring = actionTitled(extra, entry);
        QVERIFY(monitoring);
        monitoring->trigger();
        ui::deliverPostedEvents();
        // The count is cumulative: it reaches two only when both the panel switch and the menu
        // entry each led to one save.
        QTRY_COMPARE(h.timeline.count(QStringLiteral("save")), runtime ? 2 : 0);
    }

    void oneStopButtonPerActiveAuthority()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        // The 40-minute authority is inserted first, yet the buttons below list the 10-minute one
        // first, so their order does not follow insertion.
        h.probe().setEmergencyAuthorities(
            {authority("a2", EmergencyAccessMode::autonomousContainment, 40),
             authority("a1", EmergencyAccessMode::assisted, 10)});
        MenuBarExtra extra(model, true);
        // The panel reads the authorities only on refresh; the menu needs its own refresh() before
        // its stop entries can be found.
        extra.panel()->refresh();
        QStringList buttons;
        for (QPushButton* button : extra.panel()->stopButtons()) {
            buttons << button->text();
        }
        // Soonest expiry first, as the coordinator lists them.
        QCOMPARE(buttons,
                 (QStringList{"Stop incident response now", "Stop emergency response now"}));
        QCOMPARE(extra.panel()->postureLabel()->text(), title(model.currentPosture()));
        extra.refresh();
        QVERIFY(actionTitled(extra, "Stop incident response now"));
        QVERIFY(actionTitled(extra, "Stop emergency response now"));

        // An empty list must remove every stop button once the panel refreshes.
        h.probe().setEmergencyAuthorities({});
        extra.panel()->refresh();
        QVERIFY(extra.panel()->stopButtons().isEmpty());
    }

    void stopButtonRevokesThatAuthority()
    {
        AppModelHarness h;
        h.storePairedState();
        // The bridge's revoke call is scripted to fail; the test checks only that the call went
        // out with the chosen authority, not how the failure is shown.
        h.bridge->revokeEmergencyAuthorityScript.setFailure(std::runtime_error("offline"));
        VarrowAppModel& model = h.make();
        EmergencyAuthority paired = authority("a1", EmergencyAccessMode::assisted, 10);
        paired.deviceID = QStringLiteral("varrow-macos-paired");
        h.probe().setEmergencyAuthorities({paired});
        MenuBarExtra extra(model, true);
        extra.panel()->refresh();
        extra.panel()->stopButtons().first()->click();
        // QTRY waits because the revoke runs asynchronously; argument 1 of the recorded call
        // carries the authority ID, expected to be a1.
        QTRY_COMPARE(h.bridge->callsOf("revokeEmergencyAuthority").size(), 1);
        QCOMPARE(h.bridge->callsOf("revokeEmergencyAuthority").first().arguments.at(1),
                 QStringLiteral("a1"));
    }

    void switchMovesOnlyOnceTheModelStoredIt()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        const bool before = model.monitoringEnabled();
        MenuBarExtra extra(model, true);
        ui::VarrowSwitch* toggle = extra.panel()->monitoringSwitch()->toggle();
        toggle->click();
        // The click only asks the model; the switch keeps its old state until the model has stored
        // the change and the panel refreshes.
        QCOMPARE(toggle->isOn(), before); // not yet stored
        QTRY_COMPARE(model.monitoringEnabled(), !before);
        extra.panel()->refresh();
        QCOMPARE(toggle->isOn(), !before);
    }

    void switchReturnsWhenSavingFails()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        h.metadataStore->failSave = true;
        VarrowAppModel& model = h.make();
        // Monitoring: the ChatGPT switch goes off even when that choice cannot be saved.
        const bool before = model.monitoringEnabled();
        MenuBarExtra extra(model, true);
        ui::VarrowSwitch* toggle = extra.panel()->monitoringSwitch()->toggle();
        toggle->click();
        // With failSave set on the metadata store, the save fails and the model posts a message;
        // waiting for it marks the request as finished.
        QTRY_VERIFY(model.message().has_value());
        extra.panel()->refresh();
        // After the failed save both the switch and the model still hold the value they had before
        // the click.
        QCOMPARE(toggle->isOn(), before);
        QCOMPARE(model.monitoringEnabled(), before);
    }

    void menuSwitchAsksTheModelAndKeepsItsMark()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        const bool before = model.monitoringEnabled();
        MenuBarExtra extra(model, true);
        QAction* monitoring = actionTitled(extra, "Background monitoring");
        monitoring->trigger();
        // Triggering does not leave the check mark flipped; the mark follows the model only once
        // the menu is rebuilt.
        QCOMPARE(monitoring->isChecked(), before);
        QTRY_COMPARE(model.monitoringEnabled(), !before);
        extra.refresh();
        QCOMPARE(actionTitled(extra, "Background monitoring")->isChecked(), !before);
    }

    void openAndQuit()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        MenuBarExtra extra(model, true);
        QSignalSpy open(&extra, &MenuBarExtra::openMainWindowRequested);
        QSignalSpy quit(&extra, &MenuBarExtra::quitRequested);
        QSignalSpy settings(&extra, &MenuBarExtra::settingsRequested);
        extra.panel()->openButton()->click();
        actionTitled(extra, "Open Varrow")->trigger();
        // The panel's open button and the menu's open entry emit the same signal, giving a count
        // of two.
        QCOMPARE(open.count(), 2);
        actionTitled(extra, QStringLiteral("Settings\u2026"))->trigger();
        QCOMPARE(settings.count(), 1);
        extra.panel()->settingsButton()->click();
        QCOMPARE(settings.count(), 2);

        // A relaunch is set pending before quitting, so the checks below can show that quitting
        // clears it and blocks a new one.
        h.probe().setShouldRelaunchAfterUpdate(true);
        extra.panel()->quitButton()->click();
        QCOMPARE(quit.count(), 1);
        // Prepared for termination: a pending relaunch is dropped and none can start.
        QVERIFY(!model.shouldRelaunchAfterUpdate());
        QVERIFY(!model.beginRelaunchAfterUpdate());
    }

    void staticPreviewReactsToNothing()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        MenuBarExtra extra(model, false);
        // With false the panel ignores mouse events and every menu action is disabled; a failing
        // action's text is printed with the failure.
        QVERIFY(extra.panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
        for (QAction* action : extra.menuActions()) {
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        }
    }
};

QTEST_MAIN(MenuBarTest)
#include "tst_menubar.moc"
