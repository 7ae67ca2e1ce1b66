/*
 * Drives NubelUpdatePanel through update states and automatic-scheduler states, then checks the
 * texts, buttons and symbol it shows after each change. Each test builds a fresh harness and model
 * and makes the panel. It then alternates probe setters with settle(), so published model changes
 * reach the panel before widgetTexts or buttons reads it. RecordedActions stands in for the
 * dashboard coordinator and logs which action a button triggered. This lets tests tell the check
 * and apply actions, logged only after settle, from the relaunch retry, logged at once. The
 * builders fix the installed side at 1.4.0 build 120 and the candidate at 1.5.0 build 130, so
 * expected strings can be written out in full.
 */
#include "WidgetTexts.h"
#include "desktop/dashboard/NubelUpdatePanel.h"
#include "support/AppModelHarness.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
namespace colors = ui::colors;
using Scheduler = VarrowNubelAutomaticScheduler::ProvisioningState;

namespace {

// Records which coordinator action the card asked for.
struct RecordedActions {
    // Names of the invoked actions, in call order; tests compare the whole list, so a duplicate
    // call fails the comparison.
    QStringList calls;
    // The callbacks capture this, so the RecordedActions must outlive the panel that holds them;
    // each test declares it before the panel, so it is destroyed after the panel.
    DashboardActions actions()
    {
        DashboardActions a;
        // The task-returning actions log their name and hand back the already finished task from
        // done(), so awaiting them completes at once.
        a.checkForUpdates = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("checkForUpdates");
            return done();
        };
        a.applyCheckedUpdate = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("applyCheckedUpdate");
            return done();
        };
        // This is a plain callback rather than a task, which is why currentAndRelaunch sees its
        // call without settling.
        a.retryRelaunchAfterUpdate = [this] {
            calls << QStringLiteral("retryRelaunchAfterUpdate");
        };
        return a;
    }
    static QCoro::Task<void> done() { co_return; }
};

// The size of 12,300,000 bytes is expected to show as 12.3 MB (12,300,000 / 1,000,000), and the
// kind app_bundle as App Bundle.
NubelCandidateDisplay candidate(std::optional<QString> notes = std::nullopt)
{
    NubelCandidateDisplay c;
    c.version = QStringLiteral("1.5.0");
    c.build = 130;
    c.artifactKind = QStringLiteral("app_bundle");
    c.artifactSizeBytes = 12'300'000;
    // Release notes are optional; tests pass nullopt, a ten-line string and an empty string, and
    // the empty string yields no release-notes widget.
    c.releaseNotes = std::move(notes);
    return c;
}

// Wraps an optional candidate and an optional compatibility block in a checked update whose
// installed side is always 1.4.0 build 120.
NubelCheckedUpdate checked(std::optional<NubelCandidateDisplay> c,
                           std::optional<NubelUpdateCompatibilityBlock> block = std::nullopt)
{
    NubelCheckedUpdate u;
    // Fills planDigest with 64 'a' characters; none of the expected texts includes it.
    u.planDigest = QString(64, QLatin1Char('a'));
    u.display.installed.version = QStringLiteral("1.4.0");
    u.display.installed.build = 120;
    u.display.candidate = std::move(c);
    u.display.compatibilityBlock = std::move(block);
    return u;
}

// Installed updater 2 against a minimum of 3; blocked() expects both numbers in the message, and
// an empty url removes the download button.
NubelUpdateCompatibilityBlock block(const QString& url)
{
    NubelUpdateCompatibilityBlock b;
    b.installedUpdaterVersion = QStringLiteral("2");
    b.minimumUpdaterVersion = QStringLiteral("3");
    b.downloadPageURLString = url;
    return b;
}

// findChildren returns every QPushButton below the panel whether shown or not; an empty list means
// the state offers no button at all.
QStringList buttons(const QWidget* panel)
{
    QStringList titles;
    for (auto* button : panel->findChildren<QPushButton*>()) {
        titles << button->text();
    }
    return titles;
}

} // namespace

// Each private slot is one Qt Test case, run in declaration order after initTestCase.
class NubelUpdatePanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Applies the application theme once before any case, so colour comparisons such as
    // colors::secondary() run against it.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // With no update state published, and again after failed(), the panel shows the same title,
    // inactive-automation note and check button, so a failed check adds nothing to the screen.
    void initialStateAndFailedLookTheSame()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        RecordedActions recorded;
        NubelUpdatePanel panel(model, recorded.actions());
        const QStringList idle{"Software updates",
                               "Automatic updating is not active for this copy of Varrow. Manual "
                               "checks remain available.",
                               "Check for updates"};
        QCOMPARE(widgetTexts(&panel), idle);
        h.probe().setNubelUpdateState(NubelUpdateState::failed());
        settle();
        QCOMPARE(widgetTexts(&panel), idle);
        panel.button(QStringLiteral("Check for updates"))->click();
        QCOMPARE(recorded.calls, QStringList{}); // never inside the click
        // settle() lets the queued action run, after which exactly one checkForUpdates is logged.
        settle();
        QCOMPARE(recorded.calls, QStringList{"checkForUpdates"});
    }

    // The second label follows the scheduler state first and then the preference once one is
    // published: failed gives the attention text, active alone gives the ready text, and
    // automaticUpdates switches it between on and off.
    void automaticStatus()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        // An empty DashboardActions is enough because this test clicks no button.
        NubelUpdatePanel panel(model, {});
        probe.setNubelAutomaticSchedulerState(Scheduler::failed);
        settle();
        // mid(1, 2) skips the card title and takes the status line and the explanation below it.
        QCOMPARE(widgetTexts(&panel).mid(1, 2),
                 (QStringList{"Automatic update checks need attention",
                              "Manual checks still work. Restart Varrow to retry automatic-update "
                              "setup."}));
        probe.setNubelAutomaticSchedulerState(Scheduler::active);
        settle();
        QCOMPARE(widgetTexts(&panel).at(1), QStringLiteral("Automatic update scheduler ready"));
        NubelAutomaticUpdatePreferences preferences;
        preferences.automaticUpdates = true;
        probe.setNubelAutomaticPreferences(preferences);
        settle();
        QCOMPARE(widgetTexts(&panel).at(1), QStringLiteral("Automatic updates on"));
        preferences.automaticUpdates = false;
        probe.setNubelAutomaticPreferences(preferences);
        settle();
        QCOMPARE(widgetTexts(&panel).mid(1, 2),
                 (QStringList{"Automatic updates off",
                              "The signed update scheduler is ready, but it will not install "
                              "updates until you turn automatic updates back on in Settings."}));
        // The first label is the card's title.
        auto* label =
            panel.findChildren<ui::SymbolLabel*>(QStringLiteral("nubelUpdatePanel.label")).at(1);
        // The off state draws the pause symbol in the secondary colour.
        QCOMPARE(label->symbol()->systemImage(), QStringLiteral("pause.circle.fill"));
        QCOMPARE(label->symbol()->color(), colors::secondary());
    }

    // Checking, applying, applied and unavailable are checked for their texts, and checking,
    // applied and unavailable also for having no QPushButton. The applying text names the
    // candidate version, or falls back to the app's name when the checked update has no candidate.
    void statesWithoutButtons()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        NubelUpdatePanel panel(model, {});
        probe.setNubelUpdateState(NubelUpdateState::checking());
        settle();
        // mid(1) drops only the title, so this also proves the checking state shows a single line.
        QCOMPARE(widgetTexts(&panel).mid(1),
                 QStringList{QString::fromUtf16(u"Checking for a trusted update\u2026")});
        QCOMPARE(buttons(&panel), QStringList{});
        probe.setNubelUpdateState(NubelUpdateState::applying(checked(candidate())));
        settle();
        QCOMPARE(
            widgetTexts(&panel).mid(1),
            QStringList{QString::fromUtf16(u"Applying the exact checked plan for 1.5.0\u2026")});
        probe.setNubelUpdateState(NubelUpdateState::applying(checked(std::nullopt)));
        settle();
        QCOMPARE(
            widgetTexts(&panel).mid(1),
            QStringList{QString::fromUtf16(u"Applying the exact checked plan for Varrow\u2026")});
        // applied and relaunchRequired get a default-built argument; the texts compared here do
        // not depend on it.
        probe.setNubelUpdateState(NubelUpdateState::applied({}));
        settle();
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"Update active",
                              "The update was verified and passed its local health check."}));
        QCOMPARE(buttons(&panel), QStringList{});
        probe.setNubelUpdateState(NubelUpdateState::unavailable());
        settle();
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"Updates are not configured for this alpha build",
                              "Varrow will not fetch a release until a signed build embeds its "
                              "fixed update address and public publisher key."}));
        QCOMPARE(buttons(&panel), QStringList{});
    }

    // The card is made again for a change it shows, not for every publication of the model.
    void madeAgainOnlyForWhatItShows()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        RecordedActions recorded;
        NubelUpdatePanel panel(model, recorded.actions());
        // Keeps the original button pointer; a rebuilt card would return a different widget from
        // the lookup below.
        QPushButton* check = panel.button(QStringLiteral("Check for updates"));
        QVERIFY(check);
        // The working flag, incoming control requests and hosted devices are publications the card
        // does not show, so none of them may replace the button.
        probe.setWorking(true);
        probe.setIncomingControlRequests({});
        probe.setHostedDevices({}, true, std::nullopt);
        settle();
        QCOMPARE(panel.button(QStringLiteral("Check for updates")), check);
        // A change of update state does rebuild the card: the check button is gone while checking.
        probe.setNubelUpdateState(NubelUpdateState::checking());
        settle();
        QVERIFY(!panel.button(QStringLiteral("Check for updates")));
    }

    void currentAndRelaunch()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        RecordedActions recorded;
        NubelUpdatePanel panel(model, recorded.actions());
        // Only the installed side is set, giving "Current: 1.4.0 (build 120)" followed by a "Check
        // again" button.
        probe.setNubelUpdateState(NubelUpdateState::current(checked(std::nullopt).display));
        settle();
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"Current: 1.4.0 (build 120)", "Check again"}));
        probe.setNubelUpdateState(NubelUpdateState::relaunchRequired({}));
        settle();
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"Update installed; relaunch required",
                              "Varrow could not start the verified replacement. Local services "
                              "were restored; retry when ready.",
                              "Retry relaunch"}));
        // Synchronous: called directly.
        panel.button(QStringLiteral("Retry relaunch"))->click();
        // Compared straight after the click with no settle, unlike the asynchronous check and
        // apply actions.
        QCOMPARE(recorded.calls, QStringList{"retryRelaunchAfterUpdate"});
    }

    // The offer is published before the panel exists, so the constructor's first build must
    // already show it; the alert is then walked through cancel and install.
    void offerAndConsent()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        RecordedActions recorded;
        QStringList notes;
        // Ten note lines, more than the release-notes widget may show at once.
        for (int i = 1; i <= 10; ++i) {
            notes << QStringLiteral("Line %1").arg(i);
        }
        probe.setNubelUpdateState(
            NubelUpdateState::available(checked(candidate(notes.join(QLatin1Char('\n'))))));
        NubelUpdatePanel panel(model, recorded.actions());
        QCOMPARE(named(&panel, QStringLiteral("nubelUpdatePanel.offer"))->text(),
                 QStringLiteral("Version 1.5.0 (build 130) is available."));
        QCOMPARE(named(&panel, QStringLiteral("nubelUpdatePanel.details"))->text(),
                 QString::fromUtf16(u"App Bundle \u2022 12.3 MB"));
        auto* releaseNotes = named(&panel, QStringLiteral("nubelUpdatePanel.releaseNotes"));
        // The notes widget is capped at about five line spacings of its font, plus two pixels.
        QVERIFY(releaseNotes->maximumHeight() <= releaseNotes->fontMetrics().lineSpacing() * 5 + 2);

        // Cancel: no action, state unchanged.
        QVERIFY(!panel.showsConsent());
        // Opening the alert calls no action; showsConsent turns true.
        panel.button(QString::fromUtf16(u"Review and install\u2026"))->click();
        QVERIFY(panel.showsConsent());
        QMessageBox* alert = panel.consentAlert();
        QCOMPARE(alert->text(), QStringLiteral("Install signed Varrow update?"));
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Varrow will download and verify this update, install it in "
                                "Applications, test it, and restore your current version if "
                                "anything fails."));
        QStringList alertButtons;
        for (auto* b : alert->buttons()) {
            alertButtons << b->text();
        }
        // Two buttons, and the default is not the install button, so pressing Enter does not
        // install.
        QCOMPARE(alertButtons.size(), 2);
        QVERIFY(alertButtons.contains(QStringLiteral("Install update")));
        QVERIFY(alert->defaultButton()->text() != QStringLiteral("Install update"));
        // Cancel goes through the escape button; the alert closes asynchronously, hence qWaitFor
        // with a two-second limit.
        alert->escapeButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return !panel.showsConsent(); }, 2000));
        settle();
        QCOMPARE(recorded.calls, QStringList{});
        // Cancelling leaves the model in the available state.
        QCOMPARE(model.nubelUpdateState().kind(), NubelUpdateState::Kind::available);

        // Install: exactly one apply.
        panel.button(QString::fromUtf16(u"Review and install\u2026"))->click();
        // A fresh alert is fetched because the first one was closed.
        alert = panel.consentAlert();
        // Only the button labelled "Install update" is clicked, and only it may lead to
        // applyCheckedUpdate.
        for (auto* b : alert->buttons()) {
            if (b->text() == QStringLiteral("Install update")) {
                b->click();
            }
        }
        QVERIFY(QTest::qWaitFor([&] { return !panel.showsConsent(); }, 2000));
        settle();
        QCOMPARE(recorded.calls, QStringList{"applyCheckedUpdate"});
    }

    // With no candidate, the offer reads "unknown" and build 0; an empty notes string still gives
    // details but no notes widget.
    void offerWithoutCandidate()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setNubelUpdateState(NubelUpdateState::available(checked(std::nullopt)));
        NubelUpdatePanel panel(model, {});
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"Version unknown (build 0) is available.",
                              QString::fromUtf16(u"Review and install\u2026")}));
        h.probe().setNubelUpdateState(NubelUpdateState::available(checked(candidate(QString()))));
        settle();
        QVERIFY(named(&panel, QStringLiteral("nubelUpdatePanel.details")));
        QVERIFY(!named(&panel, QStringLiteral("nubelUpdatePanel.releaseNotes")));
    }

    // Three blocked cases: with an address, the button opens it through the injected opener; with
    // an empty address the button is gone; without a compatibility block the message says the
    // details could not be verified.
    void blocked()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        QList<QUrl> opened;
        probe.setNubelUpdateState(NubelUpdateState::updateBlocked(
            checked(candidate(), block(QStringLiteral("https://varrow.example/download")))));
        // The third argument replaces url opening; the lambda appends each url to opened, so the
        // test sees what the button asks to open.
        NubelUpdatePanel panel(model, {}, [&opened](const QUrl& url) { opened << url; });
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"A newer updater is required",
                              "Varrow 1.5.0 (build 130) is available, but updater 2 cannot "
                              "install releases that require updater 3.",
                              "Download the current Varrow app"}));
        panel.button(QStringLiteral("Download the current Varrow app"))->click();
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://varrow.example/download"))});

        probe.setNubelUpdateState(
            NubelUpdateState::updateBlocked(checked(candidate(), block(QString()))));
        settle();
        QVERIFY(!panel.button(QStringLiteral("Download the current Varrow app")));
        // Three texts remain: title, heading and message, with no button label.
        QCOMPARE(widgetTexts(&panel).size(), 3);

        probe.setNubelUpdateState(NubelUpdateState::updateBlocked(checked(candidate())));
        settle();
        QCOMPARE(widgetTexts(&panel).mid(1),
                 (QStringList{"A newer updater is required",
                              "Varrow could not verify the updater compatibility details. No "
                              "update will be installed."}));
    }
};

// QTEST_MAIN creates the application object the widgets need and runs the test slots.
QTEST_MAIN(NubelUpdatePanelTest)
#include "tst_nubelupdatepanel.moc"
