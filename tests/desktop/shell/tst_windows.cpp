#include "ShellFixtures.h"
#include "core/hosted/BridgeError.h"
#include "desktop/dashboard/HomeDashboardUtilityControl.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/MainWindowHeader.h"
#include "desktop/shell/MenuBarExtra.h"
#include "desktop/shell/MessageLine.h"
#include "desktop/shell/WindowActions.h"
#include "desktop/shell/WindowPlacement.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"
#include "platform/SingleInstanceChannel.h"
#include "support/VarrowAppModelProbe.h"
#include "support/WidgetLookup.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <cstdlib>

using namespace varrow;
using varrow::test::shell::SceneFixture;
using Placement = windowPlacement::Placement;

Q_DECLARE_METATYPE(varrow::windowPlacement::Placement)
Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(QMargins)

namespace {

// What a widget looks like now.
QImage look(QWidget* widget)
{
    return widget->grab().toImage();
}

// The pixels that differ enough between two looks of a widget to be seen: one channel by a fifth
// of its range or more. A ring drawn in the colour beneath it changes nothing one could see.
int visiblyChangedPixels(const QImage& before, const QImage& after)
{
    if (before.size() != after.size()) {
        return before.width() * before.height();
    }
    const QImage a = before.convertToFormat(QImage::Format_ARGB32);
    const QImage b = after.convertToFormat(QImage::Format_ARGB32);
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = rowA[x];
            const QRgb q = rowB[x];
            const int difference =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
            changed += difference >= 51;
        }
    }
    return changed;
}

QString describe(const QWidget* widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                   widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text += QStringLiteral(" \"") + button->text() + QLatin1Char('"');
    }
    if (!widget->accessibleName().isEmpty()) {
        text += QStringLiteral(" [") + widget->accessibleName() + QLatin1Char(']');
    }
    return text;
}

// Where `widget` lies in its window once the layout work posted so far has run: a page just
// selected, or a line whose words just changed, is laid out on a later turn of the event loop.
QRect placeInWindow(QWidget* widget)
{
    ui::deliverPostedEvents();
    return {widget->mapTo(widget->window(), QPoint()), widget->size()};
}

// Starts the scene with its window shown and active, and a sign-in of state "s1" whose
// browser opens at once. Null when the window could not be shown.
MainWindow* startWithSignInReady(SceneFixture& f)
{
    f.h.authenticator->authorizationRequest = [] {
        return OAuthAuthorizationRequest{
            *Url::parse(QStringLiteral("https://id.example/authorize?state=s1")),
            QStringLiteral("s1"), QStringLiteral("v1")};
    };
    f.scene.start();
    MainWindow* window = f.scene.mainWindow();
    window->resize(1040, 900);
    if (!QTest::qWaitForWindowExposed(window)) {
        return nullptr;
    }
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        return nullptr;
    }
    window->contentView()->setSignInLinkOpener(
        [](const QUrl&, const std::function<void(bool)>& done) { done(true); });
    return window;
}

// The button the user sees and can press with focus now, else the accessible name of the widget
// that has it.
QString focusedName()
{
    const QWidget* focused = QApplication::focusWidget();
    if (const auto* button = qobject_cast<const QAbstractButton*>(focused)) {
        return button->text();
    }
    return focused ? QStringLiteral("heading ") + focused->accessibleName() : QString();
}

} // namespace

// The windows as a desktop handles them: a second start brings the main window back, Quit
// follows the system tray, the settings window opens over the main window and closes from the
// keyboard, every window fits its screen and keeps its size, and the keyboard reaches every
// control in the order the window shows them, with focus always visible.
class WindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // A second start of the program, as the desktop makes it when the user opens Varrow again,
    // brings a minimised main window back, raised and active.
    void aSecondStartBringsBackAMinimisedWindow()
    {
        QTemporaryDir runtime;
        platform::SingleInstanceChannel::Settings settings;
        settings.directory = runtime.filePath(QStringLiteral("Varrow"));
        settings.name = QStringLiteral("VarrowDesktop");
        auto channel = std::make_unique<platform::SingleInstanceChannel>(settings);
        QCOMPARE(channel->start({}), platform::SingleInstanceChannel::Role::primary);

        SceneFixture f;
        f.scene.adoptSingleInstanceChannel(std::move(channel));
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());

        // The second start, in a thread of its own: it waits for this one's answer.
        QFuture<platform::SingleInstanceChannel::Role> second = QtConcurrent::run([settings] {
            platform::SingleInstanceChannel other(settings);
            return other.start({});
        });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), platform::SingleInstanceChannel::Role::handedOff);
        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
        QTRY_VERIFY(window->isActiveWindow());
    }

    // Without a tray the window offers Quit; with one the tray does. The window follows the tray
    // as it comes and goes, also a window opened again after it was closed.
    void quitFollowsTheTray()
    {
        SceneFixture f;
        f.scene.start();
        QVERIFY(QTest::qWaitForWindowExposed(f.scene.mainWindow()));
        QTRY_VERIFY(f.scene.menuBarExtra());
        MenuBarExtra* tray = f.scene.menuBarExtra();
        const auto offered = [&f] {
            return f.scene.mainWindow()->contentView()->windowActions()->quitButton()->isVisible();
        };
        QVERIFY(!tray->isTrayShown());
        QVERIFY(f.scene.mainWindow()->offersQuit());
        QVERIFY(offered());

        bool available = true;
        tray->setTrayAvailability([&available] { return available; });
        QVERIFY(tray->isTrayShown());
        QVERIFY(!f.scene.mainWindow()->offersQuit());
        QVERIFY(!offered());

        f.scene.mainWindow()->close();
        QTRY_VERIFY(!f.scene.mainWindow());
        f.scene.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(f.scene.mainWindow()));
        QVERIFY(!offered());

        available = false;
        tray->checkTray();
        QVERIFY(!tray->isTrayShown());
        QVERIFY(offered());
        // Settings is always there.
        QVERIFY(
            f.scene.mainWindow()->contentView()->windowActions()->settingsButton()->isVisible());
    }

    // The window looks the same whichever way the tray turns out, but for Quit itself: Settings,
    // the window's actions and the page stay where they are. The tray is known only after the
    // first frame, which is thus already the window as it stays. In the rail and in the section
    // bar.
    void onlyQuitChangesWithTheTray_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("rail") << QSize(1040, 720);
        QTest::newRow("rail at its smallest") << QSize(760, 540);
        QTest::newRow("section bar") << QSize(700, 540);
        QTest::newRow("narrow section bar") << QSize(420, 540);
    }

    void onlyQuitChangesWithTheTray()
    {
        QFETCH(QSize, size);
        SceneFixture f;
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setMinimumSize(QSize(0, 0));
        window->resize(size);
        QTRY_VERIFY(f.scene.menuBarExtra());
        WindowActions* actions = window->contentView()->windowActions();
        QWidget* page = window->contentView()->frame()->currentPage();
        QVERIFY(window->offersQuit());
        const QRect settings = placeInWindow(actions->settingsButton());
        const QRect all = placeInWindow(actions);
        const QRect pagePlace = placeInWindow(page);

        bool available = true;
        f.scene.menuBarExtra()->setTrayAvailability([&available] { return available; });
        QVERIFY(!window->offersQuit());
        QVERIFY(!actions->quitButton()->isVisible());
        QCOMPARE(placeInWindow(actions->settingsButton()), settings);
        QCOMPARE(placeInWindow(actions), all);
        QCOMPARE(placeInWindow(page), pagePlace);

        available = false;
        f.scene.menuBarExtra()->checkTray();
        QVERIFY(actions->quitButton()->isVisible());
        QCOMPARE(placeInWindow(actions->settingsButton()), settings);
        QCOMPARE(placeInWindow(page), pagePlace);
    }

    // "Settings" opens the settings window over the main window, centred on it; Escape and
    // Control+W close it.
    void settingsOpenOverTheMainWindowAndCloseFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Control+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }

    void settingsOpenOverTheMainWindowAndCloseFromTheKeyboard()
    {
        QFETCH(QKeySequence, keys);
        SceneFixture f;
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->contentView()->windowActions()->settingsButton()->click();
        QWidget* settings = f.scene.settingsWindow();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        const QPoint offset = settings->frameGeometry().center() - window->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        QVERIFY(window->screen()->availableGeometry().contains(settings->frameGeometry()));

        QVERIFY(QTest::qWaitForWindowActive(settings));
        QTest::keySequence(settings, keys);
        QTRY_VERIFY(!f.scene.settingsWindow());
    }

    // A window and its frame fit the screen's free area, and so does its minimum with the frame:
    // a window manager frames the window outside the size the program gives it.
    void placementFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<std::optional<QRect>>("over");
        QTest::addColumn<Placement>("expected");
        const QSize minimum(760, 540);
        const QSize settings(DesktopSettingsView::minimumWidth, DesktopSettingsView::minimumHeight);
        const std::optional<QRect> none;
        // A title bar of 27 pixels and borders of 2 at 1.5 times scale, in the screen's points.
        const QMargins scaledFrame(1, 18, 1, 1);
        // 1000 by 700 pixels at 1.5 times scale: 666 by 466 points.
        const QRect small(0, 0, 666, 466);
        QTest::newRow("room enough")
            << QSize(1040, 720) << minimum << QRect(0, 0, 1920, 1080) << QMargins() << none
            << Placement{minimum, QRect(440, 180, 1040, 720), QRect(440, 180, 1040, 720)};
        QTest::newRow("room enough, framed")
            << QSize(1040, 720) << minimum << QRect(0, 0, 1920, 1080)
            << windowPlacement::assumedFrame << none
            << Placement{minimum, QRect(440, 196, 1040, 720), QRect(432, 156, 1056, 768)};
        QTest::newRow("small screen at 1.5x, no frame")
            << QSize(1040, 720) << minimum << small << QMargins() << none
            << Placement{QSize(666, 466), QRect(0, 0, 666, 466), QRect(0, 0, 666, 466)};
        QTest::newRow("small screen at 1.5x, framed")
            << QSize(1040, 720) << minimum << small << scaledFrame << none
            << Placement{QSize(664, 447), QRect(1, 18, 664, 447), QRect(0, 0, 666, 466)};
        QTest::newRow("small screen at 1.5x, frame not yet known")
            << QSize(1040, 720) << minimum << small << windowPlacement::assumedFrame << none
            << Placement{QSize(650, 418), QRect(8, 40, 650, 418), QRect(0, 0, 666, 466)};
        QTest::newRow("settings over the main window on the small screen")
            << settings + QSize(40, 100) << settings << small << scaledFrame
            << std::optional(QRect(0, 0, 666, 466))
            << Placement{QSize(620, 447), QRect(3, 18, 660, 447), QRect(2, 0, 662, 466)};
        QTest::newRow("small screen at 2x, framed")
            << QSize(1040, 720) << minimum << QRect(0, 0, 683, 384) << QMargins(0, 37, 0, 0) << none
            << Placement{QSize(683, 347), QRect(0, 37, 683, 347), QRect(0, 0, 683, 384)};
        QTest::newRow("a panel at the top")
            << QSize(1040, 720) << minimum << QRect(0, 32, 1280, 700) << QMargins() << none
            << Placement{minimum, QRect(120, 32, 1040, 700), QRect(120, 32, 1040, 700)};
        QTest::newRow("a panel at the top, framed")
            << QSize(1040, 720) << minimum << QRect(0, 32, 1280, 700) << scaledFrame << none
            << Placement{minimum, QRect(120, 50, 1040, 681), QRect(119, 32, 1042, 700)};
        QTest::newRow("smaller than the minimum asked")
            << QSize(300, 200) << minimum << QRect(0, 0, 1920, 1080) << QMargins() << none
            << Placement{minimum, QRect(580, 270, 760, 540), QRect(580, 270, 760, 540)};
        QTest::newRow("over a window")
            << QSize(660, 640) << QSize(620, 540) << QRect(0, 0, 1920, 1080) << QMargins()
            << std::optional(QRect(100, 100, 1040, 720))
            << Placement{QSize(620, 540), QRect(290, 140, 660, 640), QRect(290, 140, 660, 640)};
        QTest::newRow("over a window at the screen's edge, framed")
            << QSize(660, 640) << QSize(620, 540) << QRect(0, 0, 1920, 1080) << scaledFrame
            << std::optional(QRect(1500, 700, 1040, 720))
            << Placement{QSize(620, 540), QRect(1259, 439, 660, 640), QRect(1258, 421, 662, 659)};
        QTest::newRow("second screen")
            << QSize(1040, 720) << minimum << QRect(1920, 0, 1280, 1024) << QMargins() << none
            << Placement{minimum, QRect(2040, 152, 1040, 720), QRect(2040, 152, 1040, 720)};
    }

    void placementFitsTheScreen()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(std::optional<QRect>, over);
        QFETCH(Placement, expected);
        const Placement placement = windowPlacement::fit(size, minimum, available, frame, over);
        QCOMPARE(placement.minimum, expected.minimum);
        QCOMPARE(placement.geometry, expected.geometry);
        QCOMPARE(placement.framed, expected.framed);
        QCOMPARE(placement.framed, placement.geometry.marginsAdded(frame));
        QVERIFY(available.contains(placement.framed));
        // The smallest the user can make it, framed, fits too.
        QVERIFY(placement.minimum.grownBy(frame).width() <= available.width());
        QVERIFY(placement.minimum.grownBy(frame).height() <= available.height());
    }

    // The main window opens at the size it was left at, kept in the settings under its key; a
    // stored text that is no size is passed over.
    void windowsKeepTheirSize()
    {
        {
            SceneFixture f;
            f.scene.start();
            MainWindow* window = f.scene.mainWindow();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->resize(780, 560);
            QTRY_COMPARE(f.viewPreferences->string(windowPlacement::mainWindowSizeKey),
                         std::optional<QString>(QStringLiteral("780x560")));

            SceneFixture again;
            again.viewPreferences->setString(windowPlacement::mainWindowSizeKey,
                                             QStringLiteral("780x560"));
            again.scene.start();
            QCOMPARE(again.scene.mainWindow()->size(), QSize(780, 560));
        }
        for (const QString& stored :
             {QStringLiteral("wide"), QStringLiteral("0x0"), QStringLiteral("780x")}) {
            SceneFixture f;
            f.viewPreferences->setString(windowPlacement::mainWindowSizeKey, stored);
            QVERIFY(!windowPlacement::storedSize(f.viewPreferences.get(),
                                                 windowPlacement::mainWindowSizeKey));
        }
    }

    // The message line stays in view whatever the page's scroll position, and the page keeps its
    // width whether it needs a scroll bar or not, so the header does not move between pages.
    void theMessageLineStaysInViewAndTheHeaderStill()
    {
        SceneFixture f;
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        window->resize(900, 560);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        MainWindowFrame* frame = window->contentView()->frame();
        QScrollArea* scroll = frame->scrollArea();
        const QString failure = QStringLiteral("Varrow could not check for updates.");
        VarrowAppModelProbe(f.scene.model()).setFailureMessage(failure);
        MessageLine* line = window->contentView()->messageLine();
        // The first frame may already show the start-up notice on the line: wait for this one.
        QTRY_COMPARE(line->text(), failure);
        QVERIFY(line->isVisible());
        QVERIFY(!scroll->widget()->isAncestorOf(line));

        // Home's scroll bar shows until the page selected is laid out; measured once it is.
        frame->selectSection(VarrowDesktopSection::activity);
        const QRect headerWithBar = placeInWindow(window->contentView()->header());
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTest::qWait(20);
        const QRect lineArea(line->mapTo(window, QPoint()), line->size());
        QVERIFY(window->rect().contains(lineArea));
        QVERIFY(line->isVisible());

        // Devices with nothing listed needs no scroll bar at this height.
        frame->selectSection(VarrowDesktopSection::devices);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        QTest::qWait(20);
        QCOMPARE(placeInWindow(window->contentView()->header()), headerWithBar);
    }

    // The message line is as tall as its words need, in whatever order its words change, it shows
    // and hides and another page is selected, also while its layout work is still to run.
    void theMessageLineIsAsTallAsItsWords_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("fewer lines, then another page at once") << "long wait short page";
        QTest::newRow("more lines, then another page at once") << "short wait long page";
        QTest::newRow("shown with more lines, then another page at once")
            << "short wait dismiss wait long page";
        QTest::newRow("hidden and shown again at once with fewer lines")
            << "long wait dismiss short page";
        QTest::newRow("shown again with fewer lines after a while hidden")
            << "long wait dismiss wait short";
        QTest::newRow("new words while the window is hidden") << "long wait hide short wait show";
    }

    void theMessageLineIsAsTallAsItsWords()
    {
        QFETCH(QString, steps);
        SceneFixture f;
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        window->resize(900, 560);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        MainWindowFrame* frame = window->contentView()->frame();
        MessageLine* line = window->contentView()->messageLine();
        auto* card = line->findChild<ui::Card*>();
        QVERIFY(card);
        const QString longWords = QStringLiteral(
            "Varrow could not read the state of the local runner, so the protection shown may be "
            "out of date until the next check succeeds or the runner is started again.");
        const QString shortWords = QStringLiteral("Varrow could not check for updates.");
        // The height the line's words need at its width.
        const auto needed = [line, card] { return card->heightForWidth(line->width()); };
        std::optional<int> shortHeight;
        std::optional<int> longHeight;
        VarrowDesktopSection page = VarrowDesktopSection::activity;
        for (const QString& step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("long") || step == QLatin1String("short")) {
                VarrowAppModelProbe(f.scene.model())
                    .setFailureMessage(step == QLatin1String("long") ? longWords : shortWords);
                line->refresh();
            } else if (step == QLatin1String("dismiss")) {
                line->dismiss();
            } else if (step == QLatin1String("page")) {
                frame->selectSection(page);
                page = page == VarrowDesktopSection::activity ? VarrowDesktopSection::devices
                                                              : VarrowDesktopSection::activity;
            } else if (step == QLatin1String("hide")) {
                window->hide();
            } else if (step == QLatin1String("show")) {
                window->show();
                QVERIFY(QTest::qWaitForWindowExposed(window));
            } else {
                QCOMPARE(step, QStringLiteral("wait"));
                ui::deliverPostedEvents();
                if (line->isVisible()) {
                    QCOMPARE(line->height(), needed());
                    (line->text() == longWords ? longHeight : shortHeight) = line->height();
                }
            }
        }
        // Measured once the layout work the last step posted has run.
        ui::deliverPostedEvents();
        QVERIFY(line->isVisible());
        QCOMPARE(line->height(), needed());
        (line->text() == longWords ? longHeight : shortHeight) = line->height();
        // The row made the line change its height.
        QVERIFY(shortHeight && longHeight);
        QVERIFY(*longHeight > *shortHeight);
    }

    // Tab walks the main window in the order it shows its controls (the rail, then the header,
    // then the page from top to bottom), and each stop shows that it has focus: every control
    // looks different with focus than without it.
    void everyTabStopOnHomeIsVisibleAndInOrder()
    {
        SceneFixture f;
        f.scene.start();
        MainWindow* window = f.scene.mainWindow();
        window->resize(1040, 900);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        VarrowAppModelProbe(f.scene.model()).setLifecycle(LifecycleState::awaitingConnection());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::qWait(1200); // the Home cards made after the first frame

        MainWindowFrame* frame = window->contentView()->frame();
        QWidget* column = frame->scrollArea()->widget();
        QList<QWidget*> stops;
        QWidget* previous = nullptr;
        QImage previousWithFocus;
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                            Qt::Key_Tab);
            QTest::qWait(5);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (previous) {
                // A ring of some length: more than a few pixels at a corner.
                const int changed = visiblyChangedPixels(look(previous), previousWithFocus);
                QVERIFY2(changed >= 20,
                         qPrintable(QStringLiteral("no visible focus on %1 (%2 pixels)")
                                        .arg(describe(previous))
                                        .arg(changed)));
            }
            if (stops.contains(focused)) {
                break;
            }
            stops << focused;
            previous = focused;
            previousWithFocus = look(focused);
        }
        // One whole turn of the window's order, from wherever focus started.
        QList<QWidget*> order = ui::focusOrder(window);
        const qsizetype first = order.indexOf(stops.first());
        QVERIFY(first >= 0);
        order = order.mid(first) + order.mid(0, first);
        QCOMPARE(stops, order);

        // The header's controls come before the page's, and the page runs from top to bottom.
        const auto inColumn = [column](QWidget* widget) { return column->isAncestorOf(widget); };
        QPushButton* signOut = window->contentView()->header()->signOutButton();
        const qsizetype header = stops.indexOf(signOut);
        QVERIFY(header >= 0);
        for (qsizetype i = 0; i < stops.size(); ++i) {
            if (inColumn(stops.at(i)) && i != header) {
                QVERIFY2(i > header, qPrintable(describe(stops.at(i))));
            }
        }
        for (qsizetype i = 1; i < stops.size(); ++i) {
            if (!inColumn(stops.at(i - 1)) || !inColumn(stops.at(i))) {
                continue;
            }
            const QRect before(stops.at(i - 1)->mapTo(column, QPoint()), stops.at(i - 1)->size());
            const QRect after(stops.at(i)->mapTo(column, QPoint()), stops.at(i)->size());
            QVERIFY2(after.bottom() >= before.top(),
                     qPrintable(describe(stops.at(i)) + QStringLiteral(" above ") +
                                describe(stops.at(i - 1))));
        }
        // The Home cards' own controls are among the stops.
        int cardControls = 0;
        for (QWidget* stop : stops) {
            cardControls += qobject_cast<HomeDashboardUtilityControl*>(stop) != nullptr;
        }
        QVERIFY(cardControls >= 6);
    }

    // A control used from the keyboard that moves its view on keeps the keyboard there: a moved
    // Home card keeps focus on its own controls, the set-up card's next step has it after
    // "Sign in and continue setup", and "Cancel" leaves it on the set-up card's heading, from which
    // one more Space starts nothing.
    void focusStaysWhereTheKeyboardWas()
    {
        SceneFixture f;
        MainWindow* window = startWithSignInReady(f);
        QVERIFY(window);

        HomeDashboardUtilityControl* down = nullptr;
        QTRY_VERIFY((down = window->findChild<HomeDashboardUtilityControl*>(
                         QString(), Qt::FindChildrenRecursively)));
        for (auto* control : window->findChildren<HomeDashboardUtilityControl*>()) {
            if (control->accessibleName() == QStringLiteral("Move Background monitoring down")) {
                down = control;
            }
        }
        QCOMPARE(down->accessibleName(), QStringLiteral("Move Background monitoring down"));
        down->setFocus(Qt::TabFocusReason);
        QTest::keyClick(down, Qt::Key_Space);
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->accessibleName().contains(
                        QStringLiteral("Background monitoring")));

        QPushButton* signIn = nullptr;
        for (auto* button : window->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Sign in and continue setup")) {
                signIn = button;
            }
        }
        QVERIFY(signIn);
        signIn->setFocus(Qt::TabFocusReason);
        QTest::keyClick(signIn, Qt::Key_Space);
        QTRY_COMPARE(f.scene.model().lifecycle(), LifecycleState::signingIn());
        QTRY_COMPARE(focusedName(), QStringLiteral("Open the sign-in page again"));

        for (int i = 0; i < 5 && focusedName() != QStringLiteral("Cancel"); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(focusedName(), QStringLiteral("Cancel"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(f.scene.model().lifecycle(), LifecycleState::signedOut());
        QTRY_COMPARE(focusedName(), QStringLiteral("heading Set up Varrow on this computer"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ui::deliverPostedEvents();
        QCOMPARE(f.scene.model().lifecycle(), LifecycleState::signedOut());
    }

    // A redirect that does not carry the sign-in's state (any page can open one) leaves the
    // signing-in card and the keyboard where they are. The sign-in's own refusal goes straight
    // back to the set-up card with one plain line: no error state with "Sign out" on the way, no
    // expiry afterwards. Focus that was on the signing-in card ("Cancel") lands on the set-up
    // card's heading, where a Space meant for "Cancel" starts nothing and Tab goes on to "Sign in
    // and continue setup"; focus elsewhere in the window stays there.
    void aRedirectEndsOnlyItsOwnSignIn_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("focusOnCard");
        QTest::newRow("forged") << "code=forged" << false << true;
        QTest::newRow("denied elsewhere") << "error=access_denied" << false << true;
        QTest::newRow("denied") << "error=access_denied&state=s1" << true << true;
        QTest::newRow("denied, focus off the card")
            << "error=access_denied&state=s1" << true << false;
    }

    void aRedirectEndsOnlyItsOwnSignIn()
    {
        QFETCH(QString, query);
        QFETCH(bool, refused);
        QFETCH(bool, focusOnCard);
        SceneFixture f;
        MainWindow* window = startWithSignInReady(f);
        QVERIFY(window);
        VarrowAppModel& model = f.scene.model();
        MessageLine* line = window->contentView()->messageLine();
        int opened = 0;
        window->contentView()->setSignInLinkOpener(
            [&opened](const QUrl&, const std::function<void(bool)>& done) {
                ++opened;
                done(true);
            });

        QAbstractButton* signIn =
            test::visibleButton(window, QStringLiteral("Sign in and continue setup"));
        QVERIFY(signIn);
        signIn->setFocus(Qt::TabFocusReason);
        QTest::keyClick(signIn, Qt::Key_Space);
        QTRY_COMPARE(model.lifecycle(), LifecycleState::signingIn());
        QTRY_COMPARE(focusedName(), QStringLiteral("Open the sign-in page again"));
        QTRY_COMPARE(opened, 1);
        // On to "Cancel" from the keyboard, or away to the page's own Settings.
        QAbstractButton* away = test::visibleButton(window, QStringLiteral("Settings"));
        QVERIFY(away);
        for (int i = 0; focusOnCard && i < 5 && focusedName() != QStringLiteral("Cancel"); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        if (!focusOnCard) {
            away->setFocus(Qt::TabFocusReason);
        }
        const QString before = focusOnCard ? QStringLiteral("Cancel") : away->text();
        QCOMPARE(focusedName(), before);
        QList<LifecycleState> shown;
        connect(&model, &VarrowAppModel::changed, this,
                [&model, &shown] { shown << model.lifecycle(); });

        const auto verifierReads = [&f] {
            return f.h.vault->callNames().count(QStringLiteral("read:oauthVerifier"));
        };
        const qsizetype readsBefore = verifierReads();
        const quint64 messageBefore = model.messagePublication();
        f.scene.handleURL(QUrl(QStringLiteral("com.brimfold.varrow://oauth/callback?") + query));
        if (refused) {
            QTRY_COMPARE(model.lifecycle(), LifecycleState::signedOut());
        } else {
            // Looked at, and left alone.
            QTRY_VERIFY(verifierReads() > readsBefore);
        }
        if (refused && focusOnCard) {
            QTRY_COMPARE(focusedName(), QStringLiteral("heading Set up Varrow on this computer"));
        } else {
            // The set-up card (or nothing) is laid out by now and moved no focus.
            ui::deliverPostedEvents();
            QCOMPARE(focusedName(), before);
        }
        const QPointer<QWidget> focused = QApplication::focusWidget();

        // The poll pass that follows, and a moment for the views to follow it.
        ui::startTask([&model] { return model.refreshControlRequests(); });
        QTest::qWait(100);
        disconnect(&model, &VarrowAppModel::changed, this, nullptr);
        QCOMPARE(focused.data(), QApplication::focusWidget());
        QVERIFY(!test::visibleButton(window, QStringLiteral("Sign out")));
        const QStringList screen = test::visibleLabelTexts(window);
        QVERIFY(!screen.contains(QStringLiteral("Varrow needs attention")));
        for (const LifecycleState& state : shown) {
            QCOMPARE(state.kind(),
                     refused ? LifecycleState::Kind::signedOut : LifecycleState::Kind::signingIn);
        }
        if (!refused) {
            QCOMPARE(model.lifecycle(), LifecycleState::signingIn());
            QVERIFY(screen.contains(QStringLiteral("Finish signing in in your browser")));
            QCOMPARE(model.messagePublication(), messageBefore);
            return;
        }
        QVERIFY(screen.contains(QStringLiteral("Set up Varrow on this computer")));
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(),
                 QStringLiteral("Sign-in was not completed. Sign in again to continue."));
        QVERIFY(!line->isFailure());
        if (!focusOnCard) {
            return;
        }

        // The Space meant for "Cancel" starts nothing; the one after Tab, on "Sign in and
        // continue setup", opens the page, so a sign-in the first had started would show before
        // it.
        QTest::keyClick(focused, Qt::Key_Space);
        ui::deliverPostedEvents();
        QCOMPARE(model.lifecycle(), LifecycleState::signedOut());
        QCOMPARE(opened, 1);
        QTest::keyClick(focused, Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("Sign in and continue setup"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(opened, 2);
        QTRY_COMPARE(focusedName(), QStringLiteral("Open the sign-in page again"));
        ui::deliverPostedEvents();
        QCOMPARE(opened, 2);
    }

    // A set-up card that moves on by itself (the sign-in ends or fails, the computer is revoked
    // or fails while it waits for a connection) takes the control that had focus away: focus lands
    // on the new card's heading, where a Space meant for the control that went starts nothing, and
    // Tab goes on to the new card's first control. Once connected the set-up part goes as a whole
    // and focus starts over at the selected section. Focus elsewhere in the window stays there.
    void aCardThatMovesOnByItselfLeavesFocusOnItsHeading_data()
    {
        QTest::addColumn<bool>("fromReady");
        QTest::addColumn<QString>("focusOn");
        QTest::addColumn<QString>("move");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("landsOn");
        QTest::addColumn<QString>("next");
        const QString ready = QStringLiteral("Varrow is ready on this computer");
        const QString attention = QStringLiteral("Varrow needs attention");
        const QString revoked = QStringLiteral("Device access revoked");
        const QString heading = QStringLiteral("heading ");
        QTest::newRow("signed in")
            << false << "Cancel"
            << "sign-in completes" << ready << heading + ready << "Connect ChatGPT";
        QTest::newRow("signed in, focus off the card")
            << false << "Settings"
            << "sign-in completes" << ready << "Settings" << QString();
        QTest::newRow("sign-in fails")
            << false << "Open the sign-in page again"
            << "sign-in fails" << attention << heading + attention << "Sign out";
        QTest::newRow("revoked while ready")
            << true << "Connect ChatGPT"
            << "revoked" << revoked << heading + revoked << "Listen for a new connection";
        QTest::newRow("revoked while ready, focus off the card")
            << true << "Settings"
            << "revoked" << revoked << "Settings" << QString();
        QTest::newRow("fails while ready")
            << true << "Check for a request"
            << "fails" << attention << heading + attention << "Sign out";
        QTest::newRow("connected") << true << "Connect ChatGPT"
                                   << "connected" << QString() << "Home" << QString();
    }

    void aCardThatMovesOnByItselfLeavesFocusOnItsHeading()
    {
        QFETCH(bool, fromReady);
        QFETCH(QString, focusOn);
        QFETCH(QString, move);
        QFETCH(QString, card);
        QFETCH(QString, landsOn);
        QFETCH(QString, next);
        SceneFixture f;
        MainWindow* window = startWithSignInReady(f);
        QVERIFY(window);
        VarrowAppModel& model = f.scene.model();
        // Every page the window opens, the sign-in's included.
        QList<QUrl> opened;
        window->contentView()->setOpenURL([&opened](const QUrl& url) { opened << url; });
        const auto completeSignIn = [&f](bool succeeds) {
            if (succeeds) {
                f.h.authenticator->exchangeScript.setStanding([] {
                    MarquenSession session;
                    session.accessToken = QStringLiteral("access");
                    session.refreshToken = QStringLiteral("refresh");
                    return session;
                });
            } else {
                f.h.authenticator->exchangeScript.setFailure(BridgeError::invalidCallback());
            }
            f.scene.handleURL(
                QUrl(QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s1")));
        };

        QAbstractButton* signIn =
            test::visibleButton(window, QStringLiteral("Sign in and continue setup"));
        QVERIFY(signIn);
        signIn->click();
        QTRY_COMPARE(model.lifecycle(), LifecycleState::signingIn());
        QTRY_COMPARE(opened.size(), 1);
        if (fromReady) {
            completeSignIn(true);
            QTRY_COMPARE(model.lifecycle(), LifecycleState::awaitingConnection());
        }
        QAbstractButton* control = nullptr;
        QTRY_VERIFY((control = test::visibleButton(window, focusOn)));
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusedName(), focusOn);

        if (move == QLatin1String("sign-in completes")) {
            completeSignIn(true);
        } else if (move == QLatin1String("sign-in fails")) {
            completeSignIn(false);
        } else if (move == QLatin1String("revoked")) {
            VarrowAppModelProbe(model).setLifecycle(
                LifecycleState::revoked(QStringLiteral("This computer was removed.")));
        } else if (move == QLatin1String("fails")) {
            VarrowAppModelProbe(model).setLifecycle(
                LifecycleState::error(QStringLiteral("The bridge could not be reached.")));
        } else {
            QCOMPARE(move, QStringLiteral("connected"));
            VarrowAppModelProbe(model).setLifecycle(LifecycleState::paired());
        }
        // The new card shows (or the set-up part has gone), and the focus it moves has moved.
        if (card.isEmpty()) {
            QTRY_VERIFY(!test::visibleButton(window, focusOn));
        } else {
            QTRY_VERIFY(test::visibleLabelTexts(window).contains(card));
        }
        ui::deliverPostedEvents();
        QCOMPARE(focusedName(), landsOn);
        if (landsOn == focusOn) {
            return;
        }

        const LifecycleState moved = model.lifecycle();
        const QPointer<QWidget> focused = QApplication::focusWidget();
        QTest::keyClick(focused, Qt::Key_Space);
        ui::deliverPostedEvents();
        QCOMPARE(model.lifecycle(), moved);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(QApplication::focusWidget(), focused.data());
        if (!next.isEmpty()) {
            QTest::keyClick(focused, Qt::Key_Tab);
            QCOMPARE(focusedName(), next);
        }
    }
};

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
