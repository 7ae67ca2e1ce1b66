#include "ShellFixtures.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/WindowActions.h"
#include "desktop/shell/WindowPlacement.h"
#include "desktop/ui/Theme.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

using namespace varrow;
using varrow::test::shell::SceneFixture;

namespace {

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

} // namespace

// Both windows on a screen of 1000 by 700 pixels at 1.5 times scale, framed by the platform: the
// window with its frame lies within the screen, to the last pixel, and so does the smallest the
// user can make it, whatever size was kept from a larger screen.
class SmallScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        ui::applyApplicationTheme(*qApp);
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
    }

    void windowsFitWithTheirFrame_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QString>("kept");
        QTest::newRow("main window") << false << QString();
        QTest::newRow("main window, kept from a larger screen") << false << "1400x900";
        QTest::newRow("settings") << true << QString();
        QTest::newRow("settings, kept from a larger screen") << true << "1400x900";
    }

    void windowsFitWithTheirFrame()
    {
        QFETCH(bool, settings);
        QFETCH(QString, kept);
        SceneFixture f;
        if (!kept.isEmpty()) {
            f.viewPreferences->setString(settings ? windowPlacement::settingsWindowSizeKey
                                                  : windowPlacement::mainWindowSizeKey,
                                         kept);
        }
        f.scene.start();
        QWidget* window = f.scene.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (settings) {
            f.scene.mainWindow()->contentView()->windowActions()->settingsButton()->click();
            window = f.scene.settingsWindow();
            QVERIFY(window);
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        const QRect available = window->screen()->availableGeometry();
        QTRY_VERIFY2(available.contains(window->frameGeometry()),
                     qPrintable(describe(window->frameGeometry()) + QStringLiteral(" on ") +
                                describe(available)));
        // In the screen's own pixels, where the platform frames a window with 2 pixels on each
        // side: a window's points map to pixels rounded, and its frame in points is rounded too.
        const qreal ratio = window->devicePixelRatio();
        const QRect inside = window->geometry();
        const int left = qRound(inside.left() * ratio) - 2;
        const int top = qRound(inside.top() * ratio) - 2;
        const int right = qRound(inside.left() * ratio) + qRound(inside.width() * ratio) + 2;
        const int bottom = qRound(inside.top() * ratio) + qRound(inside.height() * ratio) + 2;
        QVERIFY2(
            left >= 0 && top >= 0 && right <= 1000 && bottom <= 700,
            qPrintable(QStringLiteral("%1,%2 to %3,%4").arg(left).arg(top).arg(right).arg(bottom)));
        const QSize smallest = window->minimumSize();
        QVERIFY2(qRound(smallest.width() * ratio) + 4 <= 1000 &&
                     qRound(smallest.height() * ratio) + 4 <= 700,
                 qPrintable(QStringLiteral("%1x%2").arg(smallest.width()).arg(smallest.height())));
    }
};

// One screen of 1000 by 700 pixels at 1.5 times scale, set before the application starts.
int main(int argc, char** argv)
{
    QTemporaryDir folder;
    const QString configuration = folder.filePath(QStringLiteral("screens.json"));
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0,
                      "width": 1000, "height": 700, "logicalDpi": 96, "logicalBaseDpi": 96,
                      "dpr": 1}]})") < 0) {
        return 1;
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication application(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_smallscreen.moc"
