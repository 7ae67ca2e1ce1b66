#include "support/screen/PrivateScreen.h"
#include "support/screen/TrayHost.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using varrow::test::PrivateScreen;
using varrow::test::ProcessGroup;
using varrow::test::programEnvironment;
using varrow::test::TrayHost;
using varrow::test::WindowPicture;
using namespace std::chrono_literals;

namespace {

// Long enough for the sanitizer build on a busy machine.
constexpr int bound = 60000;

} // namespace

// The program's tray entry follows a desktop's tray that comes, goes and comes back while it
// runs, as the desktop announces it, and the main window offers "Quit Varrow" exactly while there
// is none: the real program on a private X server, whose tray (the owner of the tray manager
// selection) the test starts and ends, with the test's session bus and keyring.
class TrayFollowingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theEntryFollowsATrayThatComesAndGoes();
};

void TrayFollowingTest::theEntryFollowsATrayThatComesAndGoes()
{
    PrivateScreen screen;
    QVERIFY(screen.ready());
    const QTemporaryDir home;
    const std::vector<std::string> environment =
        programEnvironment(screen, home.path().toStdString());
    QVERIFY(!environment.empty());
    ProcessGroup varrow({VARROW_DESKTOP_PROGRAM}, environment);
    // Settled on a desktop without a tray: the main window offers Quit.
    PrivateScreen::Watch watch;
    watch.quiet = 4000ms;
    watch.limit = 120000ms;
    const auto settled = screen.watch(varrow, watch);
    QVERIFY(settled && !settled->empty());
    const WindowPicture offeringQuit = settled->back();
    const auto showsQuit = [&] {
        const std::optional<WindowPicture> now = screen.picture(varrow);
        return now && *now == offeringQuit;
    };
    QVERIFY(showsQuit());

    // A tray starts: the entry docks its icon there, and Quit goes from the window.
    auto tray = std::make_unique<TrayHost>(screen.display());
    QVERIFY(tray->ready());
    QTRY_COMPARE_WITH_TIMEOUT(tray->docked(), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(!showsQuit(), bound);

    // It ends: Quit comes back, and nothing else of the window changed.
    tray.reset();
    QTRY_VERIFY_WITH_TIMEOUT(showsQuit(), bound);

    // Another starts: the entry docks there, and Quit goes again.
    tray = std::make_unique<TrayHost>(screen.display());
    QVERIFY(tray->ready());
    QTRY_COMPARE_WITH_TIMEOUT(tray->docked(), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(!showsQuit(), bound);
    QVERIFY(varrow.running());
}

QTEST_GUILESS_MAIN(TrayFollowingTest)
#include "tst_trayfollowing.moc"
