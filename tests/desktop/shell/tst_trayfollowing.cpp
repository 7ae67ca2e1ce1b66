#include "support/screen/PrivateScreen.h"
#include "support/screen/TrayHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using varrow::test::isolatedEnvironment;
using varrow::test::PrivateScreen;
using varrow::test::ProcessGroup;
using varrow::test::TrayHost;
using namespace std::chrono_literals;

// The program's tray entry follows a desktop's tray that comes, goes and comes back while it
// runs, as the desktop announces it: the real program on a private X server, whose tray (the
// owner of the tray manager selection) the test starts and ends, with the test's session bus and
// keyring.
class TrayFollowingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theEntryFollowsATrayThatComesAndGoes();
};

void TrayFollowingTest::theEntryFollowsATrayThatComesAndGoes()
{
    PrivateScreen screen;
    QVERIFY(screen.ready());
    QTemporaryDir home;
    const std::string folder = home.path().toStdString();
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/runtime")));
    QVERIFY(QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ProcessGroup varrow(
        {VARROW_DESKTOP_PROGRAM},
        isolatedEnvironment({"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder + "/runtime",
                             "DBUS_SESSION_BUS_ADDRESS=" +
                                 qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").toStdString(),
                             "DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb",
                             // Ended by a signal while work waits: no leak report then.
                             "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS").toStdString() +
                                 ":detect_leaks=0"}));
    // Settled on a desktop without a tray: its entry is not shown, nowhere to dock.
    PrivateScreen::Watch watch;
    watch.quiet = 4000ms; // the sanitizer build on a busy machine
    watch.limit = 120000ms;
    QVERIFY(screen.watch(varrow, watch));

    // A tray starts: the entry docks its icon there.
    auto tray = std::make_unique<TrayHost>(screen.display());
    QVERIFY(tray->ready());
    QTRY_COMPARE_WITH_TIMEOUT(tray->docked(), 1, 60000);

    // It ends, and another starts in its place: the entry docks again.
    tray.reset();
    tray = std::make_unique<TrayHost>(screen.display());
    QVERIFY(tray->ready());
    QTRY_COMPARE_WITH_TIMEOUT(tray->docked(), 1, 60000);
    QVERIFY(varrow.running());
}

QTEST_GUILESS_MAIN(TrayFollowingTest)
#include "tst_trayfollowing.moc"
