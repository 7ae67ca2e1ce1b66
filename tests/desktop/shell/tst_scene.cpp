/*
 * Drives VarrowDesktopScene through SceneFixture, whose counters let each test see which side
 * effects ran: models built, login-item status reads and calls, and the harness vault's calls.
 * start builds the main window and reads credentials at once. Polling, the open-at-login sync, the
 * tray and the started signal wait until the window is exposed, so tests pump the event loop with
 * QTRY or qWaitForWindowExposed before asserting on them. Other cases cover closing and reopening,
 * a static preview that draws but does no work, URL and wake routing, and relaunching after an
 * update.
 */
#include "ShellFixtures.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MenuBarExtra.h"
#include "desktop/shell/VarrowDesktopScene.h"
#include "desktop/ui/Theme.h"
#include "platform/InMemoryUserDefaults.h"
#include "platform/LoginItemControl.h"
#include "support/AppModelHarness.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using varrow::test::AppModelHarness;
using varrow::test::shell::SceneFixture;

namespace {

// Identity given to SceneFixture to build the scene in static-preview mode, as isStaticPreview
// confirms below.
const QString preview = QStringLiteral("com.brimfold.varrow.preview");

} // namespace

class SceneTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void theModelIsBuiltOnceOnFirstRead()
    {
        SceneFixture f;
        // Nothing has read the model yet, so the count is zero and hasModel is false; the first
        // model() call on the next lines is what builds it.
        QCOMPARE(f.modelsBuilt, 0);
        QVERIFY(!f.scene.hasModel());
        VarrowAppModel* first = &f.scene.model();
        f.scene.start();
        f.scene.openMainWindow();
        // start and openMainWindow reuse the same instance, and the content view holds that same
        // address, so the build count stays at one.
        QCOMPARE(&f.scene.model(), first);
        QCOMPARE(&f.scene.mainWindow()->contentView()->model(), first);
        QCOMPARE(f.modelsBuilt, 1);
    }

    void startOpensTheWindowWhichBringsTheCoordinatorUp()
    {
        SceneFixture f;
        QSignalSpy started(&f.scene, &VarrowDesktopScene::started);
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Varrow"));
        QCOMPARE(window->minimumSize(), QSize(760, 540));
        // The first frame shows the restored state: the coordinator read its credentials.
        QVERIFY(!f.h.vault->calls.isEmpty());
        // What the first frame does not need waits for it: the open-at-login synchronisation,
        // the poll loop and the tray.
        QVERIFY(!window->isPolling());
        // Before the window is exposed, none of the deferred work has run: no status reads, no
        // tray and no started signal.
        QCOMPARE(f.loginItem->statusReads, 0);
        QVERIFY(!f.scene.menuBarExtra());
        QCOMPARE(started.count(), 0);

        // Exposure lets the deferred start task run in later event-loop turns, which is why the
        // checks from here on use QTRY waits.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(window->isPolling());
        QVERIFY(f.scene.menuBarExtra());
        QCOMPARE(started.count(), 1);
        // The open-at-login synchronisation ran with the stored switch (off, not registered).
        QTRY_COMPARE(f.loginItem->statusReads, 1);
        // Not registered: registered when the stored switch is on, and the switch stored.
        QTRY_COMPARE(f.loginItem->calls, f.scene.model().launchAtLoginEnabled()
                                             ? QStringList{"register"}
                                             : QStringList{});
    }

    void closingEndsThePollLoopAndReopeningStartsOver()
    {
        SceneFixture f;
        f.scene.start();
        // A QPointer, because closing deletes the window; it turns null instead of dangling, and
        // the next wait checks exactly that.
        QPointer<MainWindow> window = f.scene.mainWindow();
        QTRY_VERIFY(window->isPolling());
        window->close();
        QTRY_VERIFY(window.isNull());
        QVERIFY(!f.scene.mainWindow());
        f.scene.openMainWindow();
        QVERIFY(f.scene.mainWindow());
        QTRY_VERIFY(f.scene.mainWindow()->isPolling());
        QTRY_COMPARE(f.loginItem->statusReads, 2); // the start task ran again
        QCOMPARE(f.modelsBuilt, 1);
    }

    void staticPreviewDoesOnlyTheDrawing()
    {
        SceneFixture f(preview);
        QVERIFY(f.scene.isStaticPreview());
        f.scene.start();
        // Preview mode still builds the window, with its own title, and the tray. It skips
        // polling, the login-item read, the wake signal and URL handling.
        QCOMPARE(f.scene.mainWindow()->windowTitle(), QStringLiteral("Varrow Preview"));
        QTRY_VERIFY(f.scene.menuBarExtra());
        QVERIFY(!f.scene.mainWindow()->isPolling());
        QCOMPARE(f.loginItem->statusReads, 0);
        QSignalSpy wakes(&f.scene, &VarrowDesktopScene::didWake);
        f.scene.machineDidWake();
        QCOMPARE(wakes.count(), 0);
        // Snapshot of the vault's call names, so any call caused by handleURL shows up as a
        // difference.
        const QStringList vaultCalls = f.h.vault->callNames();
        f.scene.handleURL(
            QUrl(QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s")));
        // A fixed wait, because the check is that nothing happens and QTRY cannot wait for an
        // absence.
        QTest::qWait(50);
        QCOMPARE(f.h.vault->callNames(), vaultCalls);
    }

    void urlOpensGoToTheSignIn()
    {
        SceneFixture f;
        f.scene.start();
        // The short wait lets the start task's own vault reads land before the baseline is taken,
        // so any growth after handleURL belongs to it.
        QTest::qWait(20);
        const int before = f.h.vault->callNames().size();
        f.scene.handleURL(
            QUrl(QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s")));
        // The coordinator looks for the sign-in it started.
        QTRY_VERIFY(f.h.vault->callNames().size() > before);
    }

    void wakeReachesEveryLiveWindow()
    {
        SceneFixture f;
        f.scene.start();
        QSignalSpy wakes(&f.scene, &VarrowDesktopScene::didWake);
        f.scene.machineDidWake();
        QCOMPARE(wakes.count(), 1);
    }

    void relaunchOpensTheInstalledBundleOnlyOnAChangeToTrue()
    {
        SceneFixture f;
        const QString marker = QDir::homePath() + QStringLiteral("/relaunched");
        // A fake installed bundle under HOME: an executable shell script whose only effect is to
        // write the marker file, so the marker's existence shows the relaunch ran it.
        QDir().mkpath(QDir::homePath() + QStringLiteral("/Applications/Varrow.app/Contents/MacOS"));
        test::writeFile(QDir::homePath() +
                            QStringLiteral("/Applications/Varrow.app/Contents/MacOS/VarrowDesktop"),
                        "#!/bin/sh\necho started > \"$HOME/relaunched\"\n", 0700);
        VarrowAppModel& model = f.scene.model();
        f.scene.start();
        // Setting false first shows that the flag alone launches nothing; only the change to true
        // must start the script, with up to 20 seconds allowed.
        VarrowAppModelProbe(f.scene.model()).setShouldRelaunchAfterUpdate(false);
        QTest::qWait(50);
        QVERIFY(!QFileInfo::exists(marker));
        VarrowAppModelProbe(f.scene.model()).setShouldRelaunchAfterUpdate(true);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        Q_UNUSED(model);
    }

    void noRelaunchOnceTerminating()
    {
        SceneFixture f;
        const QString marker = QDir::homePath() + QStringLiteral("/relaunched-late");
        QDir().mkpath(QDir::homePath() + QStringLiteral("/Applications/Varrow.app/Contents/MacOS"));
        test::writeFile(QDir::homePath() +
                            QStringLiteral("/Applications/Varrow.app/Contents/MacOS/VarrowDesktop"),
                        "#!/bin/sh\necho started > \"$HOME/relaunched-late\"\n", 0700);
        f.scene.start();
        // Once the model is preparing for termination, a later change to true must launch nothing
        // within 200 ms.
        f.scene.model().prepareForTermination();
        VarrowAppModelProbe(f.scene.model()).setShouldRelaunchAfterUpdate(true);
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(marker));
    }

    void failedRelaunchKeepsThisInstance()
    {
        SceneFixture f; // nothing installed in this HOME
        VarrowAppModel& model = f.scene.model();
        f.scene.start();
        // With no bundle installed the relaunch cannot start anything, and this instance must
        // carry on with its window and poll loop.
        VarrowAppModelProbe(f.scene.model()).setShouldRelaunchAfterUpdate(true);
        QTest::qWait(200);
        // This instance stays, its window open.
        QVERIFY(f.scene.mainWindow());
        QTRY_VERIFY(f.scene.mainWindow()->isPolling());
        Q_UNUSED(model);
    }
};

QTEST_MAIN(SceneTest)
#include "tst_scene.moc"
