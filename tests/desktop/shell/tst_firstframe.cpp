#include "support/screen/PrivateScreen.h"

#include <QDir>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using varrow::test::PrivateScreen;
using varrow::test::ProcessGroup;
using varrow::test::programEnvironment;
using varrow::test::WindowPicture;
using namespace std::chrono_literals;

namespace {

const std::string program = VARROW_DESKTOP_PROGRAM;

QImage imageOf(const WindowPicture& picture)
{
    return QImage(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width,
                  picture.height, picture.width * 4, QImage::Format_RGB32)
        .copy();
}

// The smallest rectangle holding every pixel in which two pictures of one size differ.
QRect differingArea(const WindowPicture& one, const WindowPicture& other)
{
    QRect area;
    for (int y = 0; y < one.height; ++y) {
        for (int x = 0; x < one.width; ++x) {
            const std::size_t index = std::size_t(y) * one.width + x;
            if (one.pixels[index] != other.pixels[index]) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

} // namespace

// The main window's first frame is the window it settles on: everything the first screen shows is
// laid out before the window is first drawn, and nothing the start sets going (the restored
// credentials, the runner's start and its failure, the Home layout's first migration, the
// window becoming active) changes it afterwards. The real program, on a private X server whose
// screen is read from outside, with the test's session bus and keyring.
class FirstFrameTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateScreen> m_screen;

    // Starts the program for the user whose folders are in `home` and returns every picture its
    // window showed until it settled.
    std::vector<WindowPicture> start(const QTemporaryDir& home)
    {
        m_screen->forgetWindows();
        ProcessGroup varrow({program}, programEnvironment(*m_screen, home.path().toStdString()));
        PrivateScreen::Watch watch;
        // Long enough for the sanitizer build on a busy machine to have shown any change.
        watch.quiet = 4000ms;
        watch.limit = 120000ms;
        const auto pictures = m_screen->watch(varrow, watch);
        return pictures.value_or(std::vector<WindowPicture>{});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "runs on the private session bus of run-isolated keyring");
        m_screen = std::make_unique<PrivateScreen>();
        QVERIFY2(m_screen->ready(), "Xvfb could not be started");
    }

    void theFirstFrameIsTheSettledWindow_data()
    {
        QTest::addColumn<bool>("startedBefore");
        // A new user: the credential store and the Home layout are made as the window opens.
        QTest::newRow("first start") << false;
        // The same user again: both are read.
        QTest::newRow("later start") << true;
    }

    void theFirstFrameIsTheSettledWindow()
    {
        QFETCH(bool, startedBefore);
        const QTemporaryDir home;
        QVERIFY(home.isValid());
        if (startedBefore) {
            QVERIFY(!start(home).empty());
        }
        const std::vector<WindowPicture> pictures = start(home);
        QVERIFY2(!pictures.empty(), "the program showed no window, or never settled");
        const WindowPicture& first = pictures.front();
        QCOMPARE(QSize(first.width, first.height), QSize(1040, 720));
        for (std::size_t index = 1; index < pictures.size(); ++index) {
            if (pictures[index] == first) {
                continue;
            }
            QTemporaryDir kept(QDir::tempPath() + QStringLiteral("/varrow-first-frame-XXXXXX"));
            kept.setAutoRemove(false);
            imageOf(first).save(kept.path() + QStringLiteral("/first.png"));
            imageOf(pictures[index]).save(kept.path() + QStringLiteral("/changed.png"));
            imageOf(pictures.back()).save(kept.path() + QStringLiteral("/settled.png"));
            const QRect area = differingArea(first, pictures[index]);
            QFAIL(
                qPrintable(QStringLiteral("the window changed %1 ms after its first frame, within "
                                          "(%2, %3) %4×%5; %6 pictures in all, kept in %7")
                               .arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        pictures[index].seen - first.seen)
                                        .count())
                               .arg(area.x())
                               .arg(area.y())
                               .arg(area.width())
                               .arg(area.height())
                               .arg(pictures.size())
                               .arg(kept.path())));
        }
    }
};

QTEST_GUILESS_MAIN(FirstFrameTest)
#include "tst_firstframe.moc"
