#include "ShellFixtures.h"
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/dashboard/HomeDashboardViews.h"
#include "desktop/dashboard/LifecyclePanel.h"
#include "desktop/panels/IncomingApprovalPanel.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MainWindowHeader.h"
#include "desktop/shell/MessageLine.h"
#include "desktop/shell/MonitoringAttentionPanel.h"
#include "desktop/shell/TerminationSignals.h"
#include "desktop/shell/WindowActions.h"
#include "desktop/ui/Links.h"
#include "desktop/ui/Theme.h"
#include "support/VarrowAppModelProbe.h"
#include "support/WidgetLookup.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <csignal>

using namespace varrow;
using varrow::test::Gate;
using varrow::test::shell::SceneFixture;

Q_DECLARE_METATYPE(varrow::LifecycleState)

namespace {

const QString signInURL = QStringLiteral("https://id.example/authorize?state=s1");

// The scene's main window with the links it opens recorded, showing Home.
struct WindowFixture : SceneFixture {
    WindowFixture()
    {
        h.authenticator->authorizationRequest = [] {
            return OAuthAuthorizationRequest{*Url::parse(signInURL), QStringLiteral("s1"),
                                             QStringLiteral("v1")};
        };
        scene.start();
        QSignalSpy firstFrame(window(), &MainWindow::firstFrameShown);
        window()->contentView()->setOpenURL([this](const QUrl& url) { opened << url; });
        // The start task: bootstrap, then the poll loop's first pass once the window is drawn.
        QTRY_COMPARE(firstFrame.count(), 1);
        QTest::qWait(20);
    }

    MainWindow* window() const { return scene.mainWindow(); }
    VarrowAppModel& model() { return scene.model(); }
    VarrowAppModelProbe probe() { return VarrowAppModelProbe(scene.model()); }
    HomeContent* home() const
    {
        return qobject_cast<HomeContent*>(window()->contentView()->frame()->currentPage());
    }
    MessageLine* messageLine() const { return window()->contentView()->messageLine(); }

    // Publishes changes the set-up area does not show, as the poll loop and the refreshers do,
    // and lets the views follow them.
    void publishUnrelatedChanges()
    {
        for (int i = 0; i < 4; ++i) {
            probe().setWorking(i % 2 == 0);
            probe().setControlChannelStatus(i % 2 == 0 ? ControlChannelStatus::checking()
                                                       : ControlChannelStatus::disabled());
            probe().setHostedDevices({}, i % 2 == 0, std::nullopt);
            QTest::qWait(5);
        }
    }

    QList<QUrl> opened;
};

// Every widget on screen in `window`, with its class, name and place in the window.
QStringList placesOf(QWidget* window)
{
    QStringList places;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isVisible()) {
            const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
            places << QStringLiteral("%1 %2 %3,%4 %5x%6")
                          .arg(QString::fromLatin1(widget->metaObject()->className()),
                               widget->objectName())
                          .arg(place.x())
                          .arg(place.y())
                          .arg(place.width())
                          .arg(place.height());
        }
    }
    return places;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // The set-up card with its button stays for as long as the state lasts, whatever else the
    // coordinator publishes, and its button still does its work.
    void theSetUpCardStaysAndWorks_data()
    {
        QTest::addColumn<LifecycleState>("state");
        QTest::addColumn<QString>("button");
        QTest::addColumn<LifecycleState::Kind>("after");
        QTest::newRow("signed out") << LifecycleState::signedOut() << "Sign in and continue setup"
                                    << LifecycleState::Kind::signingIn;
        QTest::newRow("revoked") << LifecycleState::revoked(QStringLiteral("Revoked on the web."))
                                 << "Listen for a new connection"
                                 << LifecycleState::Kind::awaitingConnection;
        QTest::newRow("error") << LifecycleState::error(QStringLiteral("Something broke."))
                               << "Sign out" << LifecycleState::Kind::signedOut;
    }

    void theSetUpCardStaysAndWorks()
    {
        QFETCH(LifecycleState, state);
        QFETCH(QString, button);
        QFETCH(LifecycleState::Kind, after);
        WindowFixture f;
        f.probe().setLifecycle(state);
        QTest::qWait(5);
        f.publishUnrelatedChanges();

        QVERIFY(f.home());
        QWidget* setup = f.home()->setup();
        QVERIFY(setup->isVisible());
        QVERIFY(setup->findChild<OnboardingProgress*>());
        auto* panel = setup->findChild<LifecyclePanel*>();
        QVERIFY(panel);
        const QPointer<QPushButton> found = panel->button(button);
        QVERIFY(found);
        QVERIFY(found->isVisible());

        // More changes: the same button is still there, not made again under the pointer.
        f.publishUnrelatedChanges();
        QVERIFY(found);
        QVERIFY(setup->isVisible());

        QTest::mouseClick(found, Qt::LeftButton);
        QTRY_COMPARE(f.model().lifecycle().kind(), after);
        if (after == LifecycleState::Kind::signingIn) {
            QTRY_COMPARE(f.opened, QList<QUrl>{QUrl(signInURL)});
        }
    }

    // When show() returns, before the window is first drawn, it is what its first frame shows:
    // the restored state, every card of the migrated Home layout, all laid out, with the page's
    // scroll bar; nothing moves by the time that frame is on screen.
    void theWindowIsFinishedWhenShown()
    {
        SceneFixture f;
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        QVERIFY(window->isVisible());
        QCOMPARE(f.scene.model().lifecycle(), LifecycleState::signedOut());
        ContentView* content = window->contentView();
        auto* home = qobject_cast<HomeContent*>(content->frame()->currentPage());
        QVERIFY(home);
        QVERIFY(!content->layoutStore()->homeComponents().isEmpty());
        QCOMPARE(home->dashboard()->cards().size(),
                 content->layoutStore()->homeComponents().size());
        QVERIFY(content->frame()->scrollArea()->verticalScrollBar()->isVisible());
        const QStringList shown = placesOf(window);
        QStringList atFirstFrame;
        connect(window, &MainWindow::firstFrameShown, window,
                [&atFirstFrame, window] { atFirstFrame = placesOf(window); });
        QTRY_VERIFY(!atFirstFrame.isEmpty());
        QCOMPARE(atFirstFrame, shown);
    }

    void theSetUpAreaLeavesOncePairedAndComesBack()
    {
        WindowFixture f;
        QWidget* setup = f.home()->setup();
        QVERIFY(setup->isVisible());
        f.probe().setLifecycle(LifecycleState::paired());
        QTRY_VERIFY(setup->isHidden());
        f.probe().setLifecycle(LifecycleState::revoked(QStringLiteral("Revoked.")));
        QTRY_VERIFY(setup->isVisible());
        QTRY_VERIFY(setup->findChild<LifecyclePanel*>()->button(
            QStringLiteral("Listen for a new connection")));
    }

    // Work a window started may end after the window: nothing of it then touches the window.
    // (The test build runs under AddressSanitizer, which reports any such touch.)
    void closingTheMainWindowWhileWorkWaits_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("investigate with Varrow") << "investigate";
        QTest::newRow("sign in") << "sign in";
    }

    void closingTheMainWindowWhileWorkWaits()
    {
        QFETCH(QString, work);
        WindowFixture f;
        const auto gate = std::make_shared<Gate>();
        if (work == QLatin1String("investigate")) {
            f.h.monitoring->acknowledgeScript.holdCalls(gate);
            f.h.monitoring->acknowledgeScript.setStanding(
                [] { return test::shell::acknowledgement("o1"); });
            f.probe().setMonitoringBrief(test::shell::briefWith({test::shell::observation("o1")}));
            QTRY_VERIFY(f.window()->findChild<MonitoringAttentionPanel*>());
            f.window()->findChild<MonitoringAttentionPanel*>()->investigateButton()->click();
            QTRY_COMPARE(f.h.monitoring->acknowledgeScript.calls(), 1);
            const QPointer<MainWindow> window = f.window();
            window->close();
            QTRY_VERIFY(window.isNull());
            gate->open();
        } else {
            auto* panel = f.home()->setup()->findChild<LifecyclePanel*>();
            panel->button(QStringLiteral("Sign in and continue setup"))->click();
            // Gone before the sign-in task runs on the next turn.
            delete f.window();
        }
        QTRY_VERIFY(f.model().lifecycle().kind() != LifecycleState::Kind::signedOut ||
                    f.h.monitoring->acknowledgeScript.calls() == 1);
        QTest::qWait(50);
        QVERIFY(!f.scene.mainWindow());
        // The window that asked is gone, so no link opened.
        QCOMPARE(f.opened, QList<QUrl>{});
        if (work == QLatin1String("sign in")) {
            // The sign-in waits; the window opened again offers its page again, or to cancel.
            QTRY_COMPARE(f.model().lifecycle(), LifecycleState::signingIn());
            f.scene.openMainWindow();
            auto* panel = f.home()->setup()->findChild<LifecyclePanel*>();
            QVERIFY(panel->button(QStringLiteral("Open the sign-in page again")));
            QVERIFY(panel->button(QStringLiteral("Cancel")));
        }
    }

    // A desktop whose link opener fails (no browser, or none set up): the window says so and
    // shows the link to copy; cancelled, the set-up card is back and works, and with a working
    // opener the sign-in goes on in the browser.
    void signInWithAnOpenerThatFails()
    {
        QTemporaryDir bin;
        const QString opener = bin.filePath(QStringLiteral("xdg-open"));
        const QString log = bin.filePath(QStringLiteral("opened"));
        const auto writeOpener = [&](const QByteArray& body) {
            QFile file(opener);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("#!/bin/sh\n" + body);
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        // As xdg-open ends when it finds no browser.
        writeOpener("echo \"$1\" >> '" + log.toUtf8() + "'\nexit 3\n");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        WindowFixture f;
        // The desktop's own opener, not the one the fixture records with.
        f.window()->contentView()->setSignInLinkOpener(&ui::openLink);
        auto* panel = f.home()->setup()->findChild<LifecyclePanel*>();
        panel->button(QStringLiteral("Sign in and continue setup"))->click();
        QLineEdit* link = nullptr;
        QTRY_VERIFY((link = panel->findChild<QLineEdit*>(QStringLiteral("lifecyclePanel.link"))));
        QCOMPARE(link->text(), signInURL);
        QTRY_VERIFY(test::visibleLabelTexts(panel).contains(
            QStringLiteral("Varrow could not open a browser")));
        QVERIFY(panel->button(QStringLiteral("Copy link")));
        QVERIFY(panel->button(QStringLiteral("Open the sign-in page again")));
        QCOMPARE(f.model().lifecycle(), LifecycleState::signingIn());

        // Cancelled: signed out, the sign-in's one-time values gone, the set-up card back.
        panel->button(QStringLiteral("Cancel"))->click();
        QTRY_COMPARE(f.model().lifecycle(), LifecycleState::signedOut());
        QVERIFY(!f.h.stored(CredentialKey::oauthState));
        QVERIFY(!f.h.stored(CredentialKey::oauthVerifier));
        QTRY_VERIFY(panel->button(QStringLiteral("Sign in and continue setup")));

        // The desktop gets a browser; the same card signs in.
        writeOpener("echo \"$1\" >> '" + log.toUtf8() + "'\nexit 0\n");
        panel->button(QStringLiteral("Sign in and continue setup"))->click();
        QTRY_VERIFY(panel->button(QStringLiteral("Copy sign-in link")));
        QVERIFY(test::visibleLabelTexts(panel).contains(
            QStringLiteral("Finish signing in in your browser")));
        QVERIFY(!panel->findChild<QLineEdit*>(QStringLiteral("lifecyclePanel.link")));
        QFile opened(log);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), (signInURL + QLatin1Char('\n')).repeated(2).toUtf8());
        QCOMPARE(f.h.stored(CredentialKey::oauthState), QStringLiteral("s1"));
    }

    void closingTheSettingsWindowWhileItLoads()
    {
        SceneFixture f;
        const auto gate = std::make_shared<Gate>();
        f.h.nubel->automaticPreferencesScript.holdCalls(gate);
        f.h.nubel->automaticPreferencesScript.setFailure(std::runtime_error("no updater"));
        f.scene.openSettings();
        QTRY_COMPARE(f.h.nubel->automaticPreferencesScript.calls(), 1);
        const QPointer<QWidget> settings = f.scene.settingsWindow();
        settings->close();
        QTRY_VERIFY(settings.isNull());
        gate->open();
        QTRY_VERIFY(!f.scene.model().isLoadingNubelAutomaticPreferences());
        QTest::qWait(20);
        QVERIFY(f.scene.model().nubelAutomaticPreferencesError().has_value());
    }

    // The coordinator's message, in every section: a failed answer's sentence while paired.
    void theMessageLineShowsAFailedAnswer()
    {
        WindowFixture f;
        f.h.storePairedState();
        f.h.bridge->respondToControlRequestScript.setFailure(BridgeError::invalidResponse());
        f.probe().setLifecycle(LifecycleState::paired());
        f.probe().setIncomingControlRequests({test::shell::controlRequest("r1")});
        QTRY_VERIFY(f.window()->findChild<panels::IncomingApprovalPanel*>());
        MessageLine* line = f.messageLine();

        f.window()->findChild<panels::IncomingApprovalPanel*>()->denyButton()->click();
        const QString sentence = QStringLiteral("The service returned an invalid response.");
        QTRY_COMPARE(f.model().message(), std::optional<QString>(sentence));
        QTRY_COMPARE(line->text(), sentence);
        QVERIFY(line->isVisible());
        QVERIFY(line->isFailure());

        // The same line in every other section.
        for (const VarrowDesktopSection section : desktopSection::allSections) {
            f.window()->contentView()->frame()->selectSection(section);
            QVERIFY(line->isVisible());
        }

        // Dismissed, it goes; the same failure happening again is shown again, where the user
        // looks, although its words are those of the one dismissed.
        QTest::mouseClick(line->dismissButton(), Qt::LeftButton);
        QVERIFY(line->isHidden());
        const int answers = f.h.bridge->respondToControlRequestScript.calls();
        QTRY_VERIFY(f.window()->findChild<panels::IncomingApprovalPanel*>());
        f.window()->findChild<panels::IncomingApprovalPanel*>()->denyButton()->click();
        QTRY_COMPARE(f.h.bridge->respondToControlRequestScript.calls(), answers + 1);
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), sentence);
        QVERIFY(line->isFailure());
        // A failure every poll pass meets again stays dismissed until something changes.
        QTest::mouseClick(line->dismissButton(), Qt::LeftButton);
        f.probe().setRecurringFailureMessage(sentence);
        QTest::qWait(5);
        QVERIFY(line->isHidden());
        // The next message takes its place, drawn as an outcome.
        f.probe().setMessage(QStringLiteral("Request denied for every device on this account."));
        QTRY_COMPARE(line->text(),
                     QStringLiteral("Request denied for every device on this account."));
        QVERIFY(line->isVisible());
        QVERIFY(!line->isFailure());
    }

    // On Home the lifecycle card shows the message itself while awaiting a connection, and its
    // own sentence in the other states; the line does not repeat it there, but does on every
    // other page.
    void theMessageLineDoesNotRepeatTheLifecycleCard_data()
    {
        QTest::addColumn<LifecycleState>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("onHome");
        QTest::newRow("awaiting a connection")
            << LifecycleState::awaitingConnection() << "Signed in." << false;
        QTest::newRow("error, same sentence")
            << LifecycleState::error(QStringLiteral("The store failed.")) << "The store failed."
            << false;
        QTest::newRow("revoked, another sentence")
            << LifecycleState::revoked(QStringLiteral("Revoked from the web."))
            << "This computer\u2019s Varrow device access was revoked." << true;
    }

    void theMessageLineDoesNotRepeatTheLifecycleCard()
    {
        QFETCH(LifecycleState, state);
        QFETCH(QString, message);
        QFETCH(bool, onHome);
        WindowFixture f;
        f.probe().setLifecycle(state);
        f.probe().setFailureMessage(message);
        QTest::qWait(5);
        QCOMPARE(f.messageLine()->isVisible(), onHome);
        f.window()->contentView()->frame()->selectSection(VarrowDesktopSection::devices);
        QVERIFY(f.messageLine()->isVisible());
        QCOMPARE(f.messageLine()->text(), message);
    }

    // Without a tray the window offers Quit, and Control+Q ends the program the same orderly way
    // a termination signal does: the coordinator prepares for the end, then the event loop ends.
    void withoutATrayQuitEndsTheProgramInOrder_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Control+Q") << "keys";
        QTest::newRow("Quit Varrow") << "button";
        QTest::newRow("termination signal") << "signal";
    }

    void withoutATrayQuitEndsTheProgramInOrder()
    {
        QFETCH(QString, way);
        WindowFixture f;
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &f.scene,
                         &VarrowDesktopScene::quit);
        // The offscreen platform has no system tray.
        QVERIFY(!f.scene.menuBarExtra()->isTrayShown());
        MainWindow* window = f.window();
        QVERIFY(window->offersQuit());
        QVERIFY(window->contentView()->windowActions()->quitButton()->isVisible());
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));

        bool terminatingAtTheEnd = false;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &f.scene,
                         [&] { terminatingAtTheEnd = f.probe().isTerminating(); });
        QTimer::singleShot(0, window, [&] {
            if (way == QLatin1String("keys")) {
                QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            } else if (way == QLatin1String("button")) {
                window->contentView()->windowActions()->quitButton()->click();
            } else {
                std::raise(SIGTERM);
            }
        });
        // A program that does not end fails the test instead of hanging it.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(f.probe().isTerminating());
        QVERIFY(terminatingAtTheEnd);
        QVERIFY(!f.scene.model().shouldRelaunchAfterUpdate());
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
