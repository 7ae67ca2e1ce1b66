/*
 * Tests the program's custom widgets and their styling under the applied theme, mostly by driving
 * a widget and then reading its pixels, size hints, signals or accessibility text. ActiveWindow
 * gives a shown, active window and grabs a widget with or without keyboard focus; isGreen,
 * indicatorPoint and accessibleText are the shared probes. Several cases build a plain Qt
 * counterpart beside the program's widget and require identical results: TextLabel against QLabel,
 * RowsLayout against QVBoxLayout, painting in bands against painting whole. The last case starts
 * the whole scene and walks every window for style sheets.
 */
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/ShellFixtures.h"
#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CapsuleBadge.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/InformationButton.h"
#include "desktop/ui/KeyedRows.h"
#include "desktop/ui/ServiceToggleRow.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/TextLabel.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"
#include "desktop/ui/WrappingCheckBox.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <optional>

using namespace varrow::ui;

namespace {

using LabelChange = std::function<void(QLabel&)>;
using MakeInput = std::function<QWidget*(QWidget*)>;
using ColorCheck = std::function<bool(const QColor&)>;
using Paint = std::function<void(QPainter&)>;

// A shown, active window for controls that show focus.
struct ActiveWindow {
    ActiveWindow()
    {
        // A fixed size, so the far-corner pointer position and every grab are the same in each
        // case.
        window.resize(400, 200);
        window.show();
        // Made active, since keyboard focus given inside an inactive window does not take effect
        // until it is activated.
        QApplication::setActiveWindow(&window);
    }

    // What `widget` shows on the window, focused from the keyboard or not.
    QImage drawn(QWidget* widget, bool focused)
    {
        // Away from the pointer, which would light a check box up.
        QTest::mouseMove(&window, QPoint(window.width() - 1, window.height() - 1));
        if (focused) {
            widget->setFocus(Qt::TabFocusReason);
            // WA_KeyboardFocusChange tells the style the focus came from the keyboard, which is
            // when focus indication is drawn.
            window.setAttribute(Qt::WA_KeyboardFocusChange);
        } else {
            widget->clearFocus();
        }
        // geometry() is relative to the parent, and every widget grabbed here is a direct child of
        // the window, so the grab covers exactly the widget.
        return window.grab(widget->geometry()).toImage();
    }

    QWidget window;
};

bool isGreen(const QColor& color)
{
    // Green must lead red by more than 80 and blue by more than 60: (40, 180, 100) passes; (120,
    // 180, 100) fails, as 180 is not above 200.
    return color.green() > color.red() + 80 && color.green() > color.blue() + 60;
}

// The point of a check box's indicator `inset` pixels in from its left edge, half way down.
QPoint indicatorPoint(QCheckBox* box, int inset)
{
    QStyleOptionButton option;
    option.initFrom(box);
    // The widget's own style says where the indicator lies, so the point follows the program's
    // style rather than a fixed offset.
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    return {indicator.left() + inset, indicator.center().y()};
}

QString accessibleText(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    // With no interface the text is empty, so the comparison fails instead of dereferencing null.
    return interface ? interface->text(kind) : QString();
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyApplicationTheme(*qApp); }

    void switchWaitsForItsOwner()
    {
        VarrowSwitch toggle;
        toggle.setAccessibleName(QStringLiteral("Background monitoring"));
        QSignalSpy requests(&toggle, &VarrowSwitch::flipRequested);
        // A click only asks for a flip: the signal carries the value wanted, true when off.
        toggle.click();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toBool(), true);
        QVERIFY(!toggle.isOn()); // the owner has not stored the change
        QCOMPARE(accessibleText(&toggle, QAccessible::Value), QStringLiteral("Off"));
        // setOn is how the owner stores a value, and the accessible value follows it.
        toggle.setOn(true);
        QCOMPARE(accessibleText(&toggle, QAccessible::Value), QStringLiteral("On"));
        QCOMPARE(accessibleText(&toggle, QAccessible::Name),
                 QStringLiteral("Background monitoring"));
        toggle.click();
        // When on, the request carries false, and the switch again stays where it was until the
        // owner acts.
        QCOMPARE(requests.at(1).at(0).toBool(), false);
        QVERIFY(toggle.isOn());
    }

    void switchFollowingClicksMovesItself()
    {
        VarrowSwitch toggle;
        // With followsClicks set, the switch stores each click's value itself: on, then off.
        toggle.setFollowsClicks(true);
        toggle.click();
        QVERIFY(toggle.isOn());
        toggle.click();
        QVERIFY(!toggle.isOn());
    }

    void writeThroughRowShowsOnlyTheOwnersValue()
    {
        QList<bool> changes;
        // The two row cases differ in their fourth and fifth arguments: here false, true; in the
        // preview case true, false.
        ServiceToggleRow row(QStringLiteral("Background monitoring"), QStringLiteral("Detail"),
                             QStringLiteral("Explanation"), false, true,
                             [&](bool on) { changes << on; });
        row.toggle()->click();
        // The click reaches the callback once with the wanted value, true.
        QCOMPARE(changes, QList<bool>{true});
        // The owner's setter failed: the old value stays, and so does the dot.
        QVERIFY(!row.shownValue());
        QVERIFY(!row.toggle()->isOn());
        // The dot is fully transparent while off and shows a colour only when on.
        QCOMPARE(row.statusDot()->color().alpha(), 0);
        row.setIsOn(true);
        QVERIFY(row.toggle()->isOn());
        // Once the owner sets true, the switch, the dot's colour and the accessible value all
        // follow.
        QCOMPARE(row.statusDot()->color(), colors::green());
        QCOMPARE(accessibleText(row.toggle(), QAccessible::Value), QStringLiteral("On"));
        QCOMPARE(accessibleText(row.toggle(), QAccessible::Name),
                 QStringLiteral("Background monitoring"));
    }

    void previewRowKeepsItsOwnValue()
    {
        int calls = 0;
        ServiceToggleRow row(QStringLiteral("ChatGPT"), QStringLiteral("Detail"),
                             QStringLiteral("Explanation"), true, false, [&](bool) { ++calls; });
        QVERIFY(row.shownValue());
        row.toggle()->click();
        // Here the click changes the shown value at once, without going through the owner.
        QVERIFY(!row.shownValue());
        QVERIFY(!row.toggle()->isOn());
        QCOMPARE(accessibleText(row.toggle(), QAccessible::Value), QStringLiteral("Off"));
        QCOMPARE(row.statusDot()->color().alpha(), 0);
        // A later owner value does not reset the preview value.
        row.setIsOn(true);
        QVERIFY(!row.shownValue());
        // calls stays 0: this row's callback is never called by a click or by setIsOn.
        QCOMPARE(calls, 0);
    }

    void informationButtonOpensAndClosesItsPopover()
    {
        QWidget window;
        window.resize(400, 400);
        const QString explanation = QString(QStringLiteral("A long explanation. ")).repeated(40);
        auto* button =
            new InformationButton(QStringLiteral("Background monitoring"), explanation, &window);
        button->move(200, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The tooltip is built from the title: Explain followed by the title.
        QCOMPARE(button->toolTip(), QStringLiteral("Explain Background monitoring"));
        QVERIFY(!button->isPresented());

        button->click();
        QVERIFY(button->isPresented());
        QFrame* popover = button->popover();
        QVERIFY(popover);
        // The width is the fixed popoverWidth, so the explanation, 40 repetitions long, has to
        // wrap.
        QCOMPARE(popover->width(), InformationButton::popoverWidth);
        const QList<QLabel*> labels = popover->findChildren<QLabel*>();
        // Exactly two labels, title first and explanation second, in child order.
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.at(0)->text(), QStringLiteral("Background monitoring"));
        QCOMPARE(labels.at(1)->text(), explanation);
        // The long explanation wraps: the popover grows in height, not in width.
        QVERIFY(popover->height() > 100);

        // Closing the popover directly, not through the button, must clear isPresented too.
        popover->close();
        QVERIFY(!button->isPresented());
        button->click();
        QVERIFY(button->isPresented());
        // A click while presented closes it again, so the button toggles the popover.
        button->click();
        QVERIFY(!button->isPresented());
    }

    void coalescesChangesIntoOneRefresh()
    {
        int refreshes = 0;
        QObject owner;
        auto* refresh = new CoalescedRefresh([&] { ++refreshes; }, &owner);
        for (int i = 0; i < 5; ++i) {
            // Five requests made before the event loop runs.
            refresh->schedule();
        }
        // Nothing runs inside schedule itself.
        QCOMPARE(refreshes, 0);
        QTRY_COMPARE(refreshes, 1);
        // Another event loop pass proves the five requests made one refresh in all, not one now
        // and more later.
        QCoreApplication::processEvents();
        QCOMPARE(refreshes, 1);
        refresh->schedule();
        // After a refresh has run, a new request produces a new one.
        QTRY_COMPARE(refreshes, 2);
    }

    void refreshOfADestroyedViewNeverRuns()
    {
        int refreshes = 0;
        auto* owner = new QObject;
        auto* refresh = new CoalescedRefresh([&] { ++refreshes; }, owner);
        refresh->schedule();
        // The owner is deleted before the event loop turns, and the pending refresh must never
        // run; its callback refers to a local of this function.
        delete owner;
        QCoreApplication::processEvents();
        QCOMPARE(refreshes, 0);
    }

    void tasksStartOnALaterTurn()
    {
        int steps = 0;
        startTask([&]() -> QCoro::Task<void> {
            ++steps;
            co_return;
        });
        // startTask runs none of the coroutine's body inside the call; the first step comes on a
        // later turn of the event loop.
        QCOMPARE(steps, 0);
        QTRY_COMPARE(steps, 1);
    }

    // Calls queued now, and those they queue in turn, run at once; one that keeps queueing
    // itself is left to the event loop after a few dozen rounds.
    void postedEventsAreDeliveredAtOnce()
    {
        QStringList ran;
        QObject context;
        // Three deferred levels: the action posts a queued call, and that call starts a task.
        startAction([&] {
            ran << QStringLiteral("action");
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    ran << QStringLiteral("queued by the action");
                    startTask([&]() -> QCoro::Task<void> {
                        ran << QStringLiteral("task started by that");
                        co_return;
                    });
                },
                Qt::QueuedConnection);
        });
        int again = 0;
        // requeue captures itself by reference, so each run posts the same function again without
        // end.
        std::function<void()> requeue = [&] {
            ++again;
            QMetaObject::invokeMethod(&context, requeue, Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(&context, requeue, Qt::QueuedConnection);
        // deliverPostedEvents must run all three levels before it returns, and must give up on the
        // endless requeue after more than 2 and fewer than 100 rounds.
        deliverPostedEvents();
        QCOMPARE(ran, (QStringList{"action", "queued by the action", "task started by that"}));
        QVERIFY(again > 2);
        QVERIFY(again < 100);
    }

    // Symbols are checked in tst_symbols.
    void brandMark()
    {
        const QImage brand = brandImage(64);
        QCOMPARE(brand.size(), QSize(64, 64));
        // The point (32, 2), near the top centre, must be fully opaque, so the mark reaches close
        // to the top of its square.
        QCOMPARE(brand.pixelColor(32, 2).alpha(), 255);
    }

    void badgeTakesItsState()
    {
        CapsuleBadge badge(QStringLiteral("Ready"), colors::green());
        QCOMPARE(badge.text(), QStringLiteral("Ready"));
        const int width = badge.sizeHint().width();
        badge.setState(QStringLiteral("Needs attention"), colors::red());
        // Longer state text must widen the size hint, so setState changes the geometry as well as
        // the text; the accessible name follows the text.
        QVERIFY(badge.sizeHint().width() > width);
        QCOMPARE(badge.accessibleName(), QStringLiteral("Needs attention"));
    }

    // A label that lays its text out itself measures exactly as QLabel does, for any text, at any
    // width, and after any change of what the measure depends on.
    void textLabelMeasuresAsQLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<LabelChange>("change");
        // QLabel keeps the size hints it worked out before a width limit was set (a layout bounds
        // them by the limit either way): after such a change only the heights are compared.
        QTest::addColumn<bool>("hintsAfterChange");
        const QString paragraph = QStringLiteral(
            "Runs periodic, passive, read-only checks in the background. It reports current "
            "security state; it is not comprehensive real-time detection.");
        // A change that does nothing: the second comparison then repeats the first.
        const LabelChange none([](QLabel&) {});
        // hintsAfterChange defaults to true; only the width-limit rows pass false.
        const auto row = [](const char* name, const QString& text, const LabelChange& change,
                            bool hintsAfterChange = true) {
            QTest::newRow(name) << text << change << hintsAfterChange;
        };
        row("paragraph", paragraph, none);
        row("short", QStringLiteral("Local tools"), none);
        // Empty text must measure as QLabel measures an empty label.
        row("empty", QString(), none);
        row("newline", QStringLiteral("First line\nSecond, longer line of text"), none);
        // One unbreakable word wider than narrow widths, so both labels must overflow it the same
        // way.
        row("long word",
            QStringLiteral("receipt sha256:4b1f0a9c2e7d5b3a8f6e1c0d9b7a5f3e2d1c0b9a8f7e6d5c"),
            none);
        row("accents and dashes",
            QStringLiteral("\u00c9t\u00e9 \u00e0 la plage \u2014 na\u00efve caf\u00e9, this "
                           "computer\u2019s safeguards"),
            none);
        // Named for QLabel's own path for tab characters; TextLabel must match it there as well.
        row("tab (QLabel's own path)", QStringLiteral("Name\tValue"), none);
        // Where a line may break, and glyphs that reach past their advance at a line's end.
        row("hyphens and overhangs",
            QStringLiteral("read-only stuff, jiffy fly \u2014 self-contained x-ray/y-axis of "
                           "12:30, staff; (parenthesised) \"quoted\" path/to/file.txt "
                           "https://example.com/a?b=c f j y"),
            none);
        // The widest word ends in a glyph that reaches past its advance.
        row("overhanging r", QStringLiteral("an overhanging Wwwwwwwwwwwwwwwwwwwwwwwwwwwr ends it"),
            none);
        row("overhanging L", QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMML, then less"), none);
        row("overhanging y in semibold",
            QStringLiteral("a Wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwy is widest"),
            [](QLabel& label) { label.setFont(font(TextStyle::body, QFont::DemiBold)); });
        // Runs of spaces and spaces at either end test where whitespace is kept or dropped at line
        // breaks.
        row("several spaces", QStringLiteral("Two  spaces   and three    then four"), none);
        row("trailing space", QStringLiteral("Ends with a space "), none);
        row("leading space", QStringLiteral("  Starts after two spaces"), none);
        // No-break spaces of several widths, which must not be taken as break points.
        row("no-break spaces", QStringLiteral("10\u00a0MB of logs, 5\u202fGB of \u2007files"),
            none);
        row("soft hyphen", QStringLiteral("protec\u00adtion level"), none);
        // Characters the body font may lack, so font fallback enters the measure.
        row("another font", QStringLiteral("Checked \u2713 \u6f22\u5b57 \U0001F512 done"), none);
        row("bold title", QStringLiteral("Varrow needs attention: fix offff"),
            [](QLabel& label) { label.setFont(font(TextStyle::title3, QFont::Bold)); });
        row("longer text", paragraph, [](QLabel& label) {
            label.setText(label.text() + QStringLiteral(" And a second sentence to wrap again."));
        });
        row("shorter text", paragraph,
            [](QLabel& label) { label.setText(QStringLiteral("Short")); });
        row("larger font", paragraph,
            [](QLabel& label) { label.setFont(font(TextStyle::largeTitle, QFont::DemiBold)); });
        // contentsMargins and margin are two separate settings, both taken off the width the text
        // can use.
        row("margins", paragraph, [](QLabel& label) { label.setContentsMargins(40, 8, 40, 8); });
        row("margin", paragraph, [](QLabel& label) { label.setMargin(30); });
        row("indent", paragraph, [](QLabel& label) { label.setIndent(90); });
        row("frame", paragraph,
            [](QLabel& label) { label.setFrameStyle(QFrame::Box | QFrame::Plain); });
        row("centred", paragraph, [](QLabel& label) {
            label.setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            label.setIndent(12);
        });
        // The width-limit rows pass false: after them only heights are compared, as the note on
        // the column says.
        row(
            "minimum width", paragraph, [](QLabel& label) { label.setMinimumWidth(300); }, false);
        row(
            "maximum width", paragraph, [](QLabel& label) { label.setMaximumWidth(220); }, false);
        row("no wrap", paragraph, [](QLabel& label) { label.setWordWrap(false); });
        // Switches to rich text after setup, so a change of format must reach both labels alike.
        row("rich text", paragraph, [](QLabel& label) {
            label.setTextFormat(Qt::RichText);
            label.setText(QStringLiteral("<h1>Heading</h1><p>") + label.text() +
                          QStringLiteral("</p>"));
        });
    }

    void textLabelMeasuresAsQLabel()
    {
        QFETCH(QString, text);
        QFETCH(LabelChange, change);
        QFETCH(bool, hintsAfterChange);
        TextLabel measuring(text);
        QLabel plain(text);
        // The same setup on both through the QLabel interface, so any difference comes from
        // TextLabel's own measuring.
        for (QLabel* label : {static_cast<QLabel*>(&measuring), &plain}) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setFont(font(TextStyle::body));
        }
        const auto compare = [&](bool hints) {
            if (hints) {
                QCOMPARE(measuring.sizeHint(), plain.sizeHint());
                QCOMPARE(measuring.minimumSizeHint(), plain.minimumSizeHint());
            }
            // Every width from -10 to 700 one by one, negatives and zero included, so no rounding
            // step at any single width goes unnoticed.
            for (int width = -10; width <= 700; ++width) {
                QCOMPARE(measuring.heightForWidth(width), plain.heightForWidth(width));
            }
        };
        compare(true);
        // The change is made to each label in the same way before comparing again.
        change(measuring);
        change(plain);
        compare(hintsAfterChange);
    }

    // The program's style draws the face of a styled button: lighter under the pointer and when
    // pressed, faint when disabled, and no face at all for a plain one.
    void styledButtonFaceFollowsItsState()
    {
        QWidget window;
        window.setAutoFillBackground(true);
        QPushButton* bordered =
            makeButton(QStringLiteral("Use"), ButtonStyle::bordered, defaultTint(), &window);
        QPushButton* plain =
            makeButton(QStringLiteral("Open"), ButtonStyle::plain, defaultTint(), &window);
        plain->move(0, 40);
        window.resize(200, 80);
        const auto faceOf = [](QPushButton* button) {
            // Samples 3 pixels in from the left edge, half way down, which lies on a bordered
            // button's face.
            return button->grab().toImage().pixelColor(3, button->height() / 2);
        };
        // A plain button is its title; a bordered one adds 11 by 4 pixels on each side.
        QPushButton plainUse(QStringLiteral("Use"));
        // The plain button with the same title is the reference, so font and text width cancel out
        // of the comparison.
        styleButton(&plainUse, ButtonStyle::plain);
        QCOMPARE(bordered->sizeHint(), plainUse.sizeHint() + QSize(22, 8));
        QCOMPARE(plain->palette().color(QPalette::ButtonText), colors::primary());

        const QColor resting = faceOf(bordered);
        // setDown shows the pressed face without a click.
        bordered->setDown(true);
        const QColor pressed = faceOf(bordered);
        bordered->setDown(false);
        // Released first, so the disabled sample is not also pressed.
        bordered->setEnabled(false);
        const QColor disabled = faceOf(bordered);
        QVERIFY2(pressed.lightness() > resting.lightness(), qPrintable(pressed.name()));
        QVERIFY2(disabled.lightness() < resting.lightness(), qPrintable(disabled.name()));
        const QColor behind = window.palette().color(QPalette::Window);
        // Compared by name, which leaves out alpha: a plain button's sample must equal the window
        // background, so it draws no face.
        QCOMPARE(faceOf(plain).name(), behind.name());
    }

    // Shapes painted band by band look exactly as painted whole: no row painted twice (which
    // would darken a translucent fill) and none left out, at any pixel ratio or transform.
    void paintingInBandsKeepsEveryPixel_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QTransform>("transform");
        QTest::addColumn<Paint>("paint");
        const Paint card = [](QPainter& painter) {
            QPainterPath path;
            // The half-pixel offset centres the 1-pixel pen on whole pixels, and 399 by 259 keeps
            // the stroke inside 400 by 260.
            path.addRoundedRect(QRectF(0.5, 0.5, 399, 259), 14, 14);
            // A 3% white fill: a row painted twice would show as a brighter line.
            painter.fillPath(path, withOpacity(colors::white(), 0.03));
            painter.strokePath(path, QPen(withOpacity(colors::white(), 0.1), 1));
        };
        const Paint circle = [](QPainter& painter) {
            painter.setBrush(withOpacity(colors::green(), 0.22));
            painter.setPen(QPen(withOpacity(colors::white(), 0.24), 1));
            painter.drawEllipse(QRectF(0.5, 0.5, 27, 27));
        };
        // A pressed control shrinks about its centre.
        QTransform pressed;
        // Translate to the centre (14, 14), scale by 0.91, translate back: a scale about the
        // centre that puts rows between device pixels.
        pressed.translate(14, 14);
        pressed.scale(0.91, 0.91);
        pressed.translate(-14, -14);
        const Paint offsetCapsule = [](QPainter& painter) {
            QPainterPath path;
            // Quarter-pixel offsets put every edge between pixels.
            path.addRoundedRect(QRectF(3.25, 2.75, 38, 22), 11, 11);
            painter.fillPath(path, withOpacity(colors::white(), 0.22));
            painter.setPen(QPen(withOpacity(colors::green(), 0.8), 1.5));
            painter.drawPath(path);
        };
        const QTransform none;
        QTest::newRow("tall card")
            << QSize(400, 260) << 1.0 << QRectF(0, 0, 400, 260) << none << card;
        QTest::newRow("tall card at 2x")
            << QSize(400, 260) << 2.0 << QRectF(0, 0, 400, 260) << none << card;
        // At a ratio of 1.5, logical rows map to fractional device rows, so band edges cannot all
        // fall on whole pixels.
        QTest::newRow("tall card at 1.5x")
            << QSize(400, 260) << 1.5 << QRectF(0, 0, 400, 260) << none << card;
        // The image is 20 pixels larger than the area, so the card moved by (11, 7) stays inside
        // it.
        QTest::newRow("moved card") << QSize(420, 280) << 1.0 << QRectF(0, 0, 400, 260)
                                    << QTransform::fromTranslate(11, 7) << card;
        QTest::newRow("circle") << QSize(28, 28) << 1.0 << QRectF(0, 0, 28, 28) << none << circle;
        QTest::newRow("circle at 2x")
            << QSize(28, 28) << 2.0 << QRectF(0, 0, 28, 28) << none << circle;
        QTest::newRow("pressed circle")
            << QSize(28, 28) << 1.0 << QRectF(0, 0, 28, 28) << pressed << circle;
        QTest::newRow("capsule between pixels")
            << QSize(44, 28) << 1.0 << QRectF(0, 0, 44, 28) << none << offsetCapsule;
    }

    void paintingInBandsKeepsEveryPixel()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        QFETCH(QRectF, area);
        QFETCH(QTransform, transform);
        QFETCH(Paint, paint);
        enum class Painting { none, whole, inBands };
        const auto draw = [&](Painting painting) {
            // Size times ratio in device pixels, with the ratio set so painting stays in logical
            // units: 400 by 260 at 1.5 becomes 600 by 390.
            QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // An opaque background first, so translucent paint blends the same way in each image
            // and double painting shows.
            image.fill(colors::windowBackground());
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setTransform(transform);
            if (painting == Painting::inBands) {
                // paintInBands covers `area` and calls the painting function for its bands; the
                // transform set above is already on the painter.
                paintInBands(&painter, area, [&] { paint(painter); });
            } else if (painting == Painting::whole) {
                paint(painter);
            }
            painter.end();
            return image;
        };
        const QImage whole = draw(Painting::whole);
        const QImage banded = draw(Painting::inBands);
        // If the shape left no mark, whole and banded would match trivially, so the whole image
        // must differ from an unpainted one.
        QVERIFY(whole != draw(Painting::none));
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                // Every pixel compared exactly, with no tolerance.
                QVERIFY2(whole.pixel(x, y) == banded.pixel(x, y),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    // Rows of a list stand where a box layout would put them: each as high as its text needs at
    // the width, `spacing` apart, a hidden one taking no room; after an insertion and a change too.
    void rowsLayoutPlacesRowsAsABoxLayout()
    {
        const QStringList texts{
            QStringLiteral("One line."),
            QStringLiteral("A longer text that wraps onto a second line, and then onto a third "
                           "line when the column is narrow enough for it."),
            QStringLiteral("Hidden."), QStringLiteral("Last.")};
        QWidget rowsHost;
        QWidget boxHost;
        auto* rowsColumn = new QVBoxLayout(&rowsHost);
        auto* boxColumn = new QVBoxLayout(&boxHost);
        // RowsLayout takes its spacing in the constructor; the box gets the same 7 through
        // setSpacing.
        auto* rows = new RowsLayout(7);
        auto* box = new QVBoxLayout;
        box->setSpacing(7);
        rowsColumn->addLayout(rows);
        boxColumn->addLayout(box);
        for (QVBoxLayout* column : {rowsColumn, boxColumn}) {
            column->setContentsMargins(5, 5, 5, 5);
            // A trailing stretch in both columns, so rows keep the height their text needs instead
            // of sharing the 600-pixel host.
            column->addStretch(1);
        }
        QList<QLabel*> inRows;
        QList<QLabel*> inBox;
        for (const QString& text : texts) {
            inRows << makeLabel(text, TextStyle::body);
            // insertRow at count() appends, as addWidget does for the box.
            rows->insertRow(rows->count(), inRows.last());
            inBox << makeLabel(text, TextStyle::body);
            box->addWidget(inBox.last());
        }
        // The third row is hidden in both; the comparison skips hidden rows, but the rows after
        // them must still line up.
        inRows[2]->hide();
        inBox[2]->hide();
        for (QWidget* host : {&rowsHost, &boxHost}) {
            host->resize(260, 600);
            host->show();
        }
        const auto samePlaces = [&] {
            // Lets pending layout requests run before geometries are read.
            QCoreApplication::processEvents();
            for (qsizetype index = 0; index < inRows.size(); ++index) {
                if (!inRows[index]->isHidden() &&
                    inRows[index]->geometry() != inBox[index]->geometry()) {
                    // Logs the mismatch, since QTRY_VERIFY reports only the final false.
                    qWarning() << index << inRows[index]->geometry() << inBox[index]->geometry();
                    return false;
                }
            }
            return true;
        };
        QVERIFY(QTest::qWaitForWindowExposed(&rowsHost));
        // QTRY, since layouts can settle over several event loop passes.
        QTRY_VERIFY(samePlaces());

        // Inserting at 1 in both columns and both lists keeps the lists in step, so each index
        // still names the same row.
        inRows.insert(1, makeLabel(texts[1], TextStyle::body));
        rows->insertRow(1, inRows[1]);
        inBox.insert(1, makeLabel(texts[1], TextStyle::body));
        box->insertWidget(1, inBox[1]);
        QTRY_VERIFY(samePlaces());
        // The inserted row ends above the next one starts: rows do not overlap.
        QVERIFY(inRows[1]->geometry().bottom() < inRows[2]->geometry().top());

        // Row 0 takes the long text, so its height grows and every row below must move down by the
        // same amount in both columns.
        inRows[0]->setText(texts[1]);
        inBox[0]->setText(texts[1]);
        QTRY_VERIFY(samePlaces());
        for (QWidget* host : {&rowsHost, &boxHost}) {
            // A wider host rewraps the text and changes the heights again.
            host->resize(420, 600);
        }
        QTRY_VERIFY(samePlaces());
    }

    // A tall face is painted only in the bands its exposed part or the painter's clip meets, and
    // those pixels are the ones painted whole: the top and bottom curves, the straight sides
    // between.
    void exposedPartOfATallFaceIsAsPaintedWhole_data()
    {
        QTest::addColumn<QRect>("exposed");
        QTest::addColumn<bool>("throughThePainter"); // else as the widget's exposed region
        for (const bool painter : {false, true}) {
            const char* how = painter ? "clip" : "region";
            // On a 400 by 3000 face with a corner radius of 14, the top and bottom 30 rows hold
            // the curves and the rows between hold only the straight sides.
            QTest::addRow("%s: top curve", how) << QRect(0, 0, 400, 30) << painter;
            QTest::addRow("%s: middle", how) << QRect(0, 1203, 400, 97) << painter;
            // A single row, alone, in the middle of the face.
            QTest::addRow("%s: one row", how) << QRect(0, 777, 400, 1) << painter;
            QTest::addRow("%s: bottom curve", how) << QRect(0, 2970, 400, 30) << painter;
            // A narrow column from row 100 to row 2900, the whole straight left side.
            QTest::addRow("%s: left edge", how) << QRect(0, 100, 20, 2800) << painter;
        }
    }

    void exposedPartOfATallFaceIsAsPaintedWhole()
    {
        QFETCH(QRect, exposed);
        QFETCH(bool, throughThePainter);
        // Paints the whole rect through paintRoundedFace, with an optional painter clip, so the
        // two routes of exposure can be compared.
        class Face : public QWidget {
        public:
            // Set only on the painter route; unset means no clip.
            std::optional<QRect> clip;

        protected:
            void paintEvent(QPaintEvent*) override
            {
                QPainter painter(this);
                if (clip) {
                    painter.setClipRect(*clip);
                }
                paintRoundedFace(&painter, rect(), 14, withOpacity(colors::white(), 0.03),
                                 withOpacity(colors::white(), 0.1));
            }
        };
        Face face;
        face.resize(400, 3000);
        const auto image = [&] {
            // Each image is filled with the same opaque background, so only the face's paint can
            // differ.
            QImage picture(face.size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(colors::windowBackground());
            return picture;
        };
        QImage whole = image();
        // The reference: the face rendered entirely.
        face.render(&whole, QPoint(), QRegion(), QWidget::RenderFlags());
        QImage part = image();
        if (throughThePainter) {
            // The whole face is rendered, and the painter's clip limits the paint to `exposed`.
            face.clip = exposed;
            face.render(&part, QPoint(), QRegion(), QWidget::RenderFlags());
        } else {
            // Renders only the `exposed` region, placed at its own top-left, so its pixels line up
            // with the whole image.
            face.render(&part, exposed.topLeft(), QRegion(exposed), QWidget::RenderFlags());
        }
        // The exposed part must hold some paint, or the equality below would prove nothing.
        QVERIFY(whole.copy(exposed) != image().copy(exposed));
        // Only the exposed rectangle is compared; outside it the part image is left as background.
        QCOMPARE(part.copy(exposed), whole.copy(exposed));
    }

    // Keyboard focus shows on every input control, on its edge: green on a line edit's outline
    // and a picker's ring, white on a check box's indicator.
    void styledInputShowsKeyboardFocus_data()
    {
        QTest::addColumn<MakeInput>("make");
        QTest::addColumn<ColorCheck>("focusShows");
        // Line edits and pickers show focus in green, tested by isGreen.
        const ColorCheck green = isGreen;
        QTest::newRow("line edit") << MakeInput([](QWidget* parent) {
            auto* field = new QLineEdit(parent);
            styleInput(field);
            field->setPlaceholderText(QStringLiteral("Short title"));
            return field;
        }) << green;
        QTest::newRow("picker") << MakeInput([](QWidget* parent) {
            auto* picker = new QComboBox(parent);
            styleInput(picker);
            picker->addItems({QStringLiteral("Allow"), QStringLiteral("Deny")});
            return picker;
        }) << green;
        QTest::newRow("check box") << MakeInput([](QWidget* parent) {
            auto* box = new QCheckBox(QStringLiteral("Read"), parent);
            styleInput(box);
            return box;
        }) << ColorCheck([](const QColor& color) { return color.lightness() > 230; });
        QTest::newRow("wrapping check box") << MakeInput([](QWidget* parent) {
            return new WrappingCheckBox(QStringLiteral("I understand"), parent);
        }) << ColorCheck([](const QColor& color) { return color.lightness() > 230; });
    }

    void styledInputShowsKeyboardFocus()
    {
        QFETCH(MakeInput, make);
        QFETCH(ColorCheck, focusShows);
        ActiveWindow active;
        QWidget* input = make(&active.window);
        // At its size hint, 20 pixels in from the window's corner.
        input->setGeometry(QRect(QPoint(20, 20), input->sizeHint()));
        input->show();
        QVERIFY(QTest::qWaitForWindowActive(&active.window));
        auto* box = qobject_cast<QCheckBox*>(input);
        // A check box is sampled on its indicator's left edge, other inputs on their left edge
        // half way down.
        const QPoint edge = box ? indicatorPoint(box, 0) : QPoint(0, input->height() / 2);

        // The styling must not come from a style sheet.
        QVERIFY(!input->testAttribute(Qt::WA_StyleSheet));

        // The unfocused grab comes first, so the resting sample is taken with focus cleared.
        const QColor resting = active.drawn(input, false).pixelColor(edge);
        const QColor focused = active.drawn(input, true).pixelColor(edge);
        QVERIFY(input->hasFocus());
        // The focus colour must not show at rest, so it marks focus rather than being the edge's
        // usual colour.
        QVERIFY2(!focusShows(resting), qPrintable(resting.name()));
        QVERIFY2(focusShows(focused), qPrintable(focused.name()));
    }

    // A focusable heading holds focus without being a Tab stop: Tab and Shift+Tab go on from its
    // place, assistive technology reads it as a focusable heading, and keyboard focus shows on it.
    void focusableHeadingHoldsFocusInItsPlace()
    {
        ActiveWindow active;
        auto* column = new QVBoxLayout(&active.window);
        auto* before = new QPushButton(QStringLiteral("Before"));
        auto* heading = new QLabel(QStringLiteral("Set up Varrow on this computer"));
        heading->setAccessibleName(heading->text());
        auto* after = new QPushButton(QStringLiteral("After"));
        // Made focusable before the widgets join the layout and are shown.
        makeFocusableHeading(heading);
        for (QWidget* widget : {static_cast<QWidget*>(before), static_cast<QWidget*>(heading),
                                static_cast<QWidget*>(after)}) {
            column->addWidget(widget);
            widget->show();
        }
        QVERIFY(QTest::qWaitForWindowActive(&active.window));

        // focusOrder lists only Tab stops: the heading is left out.
        QCOMPARE(focusOrder(&active.window), (QList<QWidget*>{before, after}));
        QCOMPARE(focusableHeading(&active.window), heading);
        for (const bool next : {true, false}) {
            heading->setFocus(Qt::OtherFocusReason);
            QCOMPARE(QApplication::focusWidget(), heading);
            // From the heading, forward reaches the button after it and backward the one before,
            // so its place in the layout counts although it is not a Tab stop.
            QVERIFY(moveFocusInLayoutOrder(&active.window, next));
            QCOMPARE(QApplication::focusWidget(), next ? after : before);
        }

        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(heading);
        QVERIFY(read);
        QCOMPARE(read->role(), QAccessible::Heading);
        QCOMPARE(read->text(QAccessible::Name), heading->text());
        QVERIFY(read->state().focusable);

        // The ring lies just outside the heading, clear of its text.
        const QRect around = heading->geometry().marginsAdded(QMargins(8, 6, 8, 6));
        // drawn sets focus and grabs the heading; that grab is dropped and the wider area around
        // it, 8 by 6 pixels larger on each side, is grabbed instead.
        const auto drawn = [&active, heading, around](bool focused) {
            active.drawn(heading, focused);
            return active.window.grab(around).toImage();
        };
        const QImage resting = drawn(false);
        const QImage focused = drawn(true);
        QVERIFY(heading->hasFocus());
        QVERIFY(read->state().focused);
        QVERIFY(resting != focused);
        // The heading's own area within the wider grab, offset by the 8 by 6 margin.
        const QRect inside(QPoint(8, 6), heading->size());
        // That area is identical focused or not, so the ring lies wholly outside the heading.
        QCOMPARE(focused.copy(inside), resting.copy(inside));
    }

    // A ticked box is green with a dark check mark; an unticked one only faintly lighter than the
    // window, whether disabled or not.
    void styledCheckBoxIndicatorFollowsItsState_data()
    {
        QTest::addColumn<bool>("wrapping");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        for (const bool wrapping : {false, true}) {
            const char* kind = wrapping ? "wrapping, " : "";
            QTest::addRow("%sunticked", kind) << wrapping << false << true;
            QTest::addRow("%sticked", kind) << wrapping << true << true;
            QTest::addRow("%sticked, disabled", kind) << wrapping << true << false;
            QTest::addRow("%sunticked, disabled", kind) << wrapping << false << false;
        }
    }

    void styledCheckBoxIndicatorFollowsItsState()
    {
        QFETCH(bool, wrapping);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        ActiveWindow active;
        const QString text = QStringLiteral("Execute");
        QCheckBox* box = wrapping ? new WrappingCheckBox(text, &active.window)
                                  : new QCheckBox(text, &active.window);
        styleInput(box);
        box->setGeometry(QRect(QPoint(20, 20), box->sizeHint()));
        box->show();
        // Ticked before it is disabled, so the disabled rows still show their ticked or unticked
        // fill.
        box->setChecked(checked);
        box->setEnabled(enabled);
        const QImage drawn = active.drawn(box, false);
        // 3 pixels into the indicator: its fill, clear of the border.
        const QColor fill = drawn.pixelColor(indicatorPoint(box, 3));
        QCOMPARE(isGreen(fill), checked);
        if (!checked) {
            // The unticked fill stays dark, below lightness 60.
            QVERIFY2(fill.lightness() < 60, qPrintable(fill.name()));
        }
        // The dark check mark crosses the box's middle.
        bool marked = false;
        const QPoint middle = indicatorPoint(box, 8);
        // Scans 9 rows through the indicator's column 8 pixels in, looking for a pixel at least 40
        // lightness darker than the fill.
        for (int y = middle.y() - 4; y <= middle.y() + 4; ++y) {
            marked = marked || drawn.pixelColor(middle.x(), y).lightness() < fill.lightness() - 40;
        }
        QCOMPARE(marked, checked);
        // The text starts 8 pixels after the 16-pixel box.
        if (enabled) {
            // Starts after the 16-pixel box and moves right to the first column holding a pixel
            // brighter than 120; only enabled boxes are checked, as disabled text may be dimmer
            // than that.
            int textStart = 16;
            const auto isText = [&](int x) {
                for (int y = 0; y < drawn.height(); ++y) {
                    if (drawn.pixelColor(x, y).lightness() > 120) {
                        return true;
                    }
                }
                return false;
            };
            while (textStart < drawn.width() && !isText(textStart)) {
                ++textStart;
            }
            // 24 is 16 + 8; two more pixels of slack let the first glyph start a little later.
            QVERIFY2(textStart >= 24 && textStart <= 26, qPrintable(QString::number(textStart)));
        }
    }

    // A picker is as wide as its widest item's text plus 8 pixels on each side, the 16-pixel
    // drop-down button and 2 to spare, and 3 pixels above and below the text's line; its text
    // starts 8 pixels in.
    void styledPickerMeasuresItsTextAndPadding_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("short") << QStringList{QStringLiteral("Allow"), QStringLiteral("Deny")}
                               << 13;
        QTest::newRow("long") << QStringList{QStringLiteral("Immediately"),
                                             QStringLiteral("When Varrow is idle")}
                              << 13;
        QTest::newRow("larger font")
            << QStringList{QStringLiteral("Always"), QStringLiteral("Before changes")} << 17;
    }

    void styledPickerMeasuresItsTextAndPadding()
    {
        QFETCH(QStringList, items);
        QFETCH(int, pixelSize);
        QComboBox picker;
        styleInput(&picker);
        QFont font = picker.font();
        font.setPixelSize(pixelSize);
        picker.setFont(font);
        picker.addItems(items);
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& item : items) {
            // boundingRect gives each item's drawn width, and the widest item sets the picker's
            // width.
            widest = std::max(widest, metrics.boundingRect(item).width());
        }
        // The line is the font height rounded up, at least 14, plus 2: a font height of 15.2 gives
        // 16 + 2 = 18.
        const int line = std::max(qCeil(QFontMetricsF(font).height()), 14) + 2;
        // Width is text + 8 left + 16 button + 2 spare + 8 right; height is line + 3 above + 3
        // below. A widest item of 40 pixels gives 74.
        QCOMPARE(picker.sizeHint(), QSize(widest + 8 + 16 + 2 + 8, line + 3 + 3));
        // The minimum hint equals the hint, so the picker never shrinks below its widest text.
        QCOMPARE(picker.minimumSizeHint(), picker.sizeHint());

        QStyleOptionComboBox option;
        option.initFrom(&picker);
        // The style is asked about a rect of the hint's size, as a layout would give it.
        option.rect = QRect(QPoint(), picker.sizeHint());
        const QRect text = picker.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, &picker);
        QCOMPARE(text.topLeft(), QPoint(8, 3));
        // The text field stops 8 + 16 pixels before the right edge, leaving the padding and the
        // drop-down button.
        QCOMPARE(text.right(), option.rect.right() - 8 - 16);
        // The contrast audit reads the picker's text colour from its palette.
        QCOMPARE(picker.palette().color(QPalette::ButtonText), colors::white());
        QCOMPARE(picker.palette().color(QPalette::Disabled, QPalette::ButtonText),
                 colors::tertiary());
    }

    // No widget of the program's windows has a style sheet, nor is one styled by a sheet: each
    // would put the style sheet machinery behind it, costing start-up time and memory.
    void windowsHaveNoStyleSheets()
    {
        varrow::test::shell::SceneFixture f;
        f.scene.start();
        // QTRY, since the scene shows its main window on a later turn of the event loop.
        QTRY_VERIFY(f.scene.mainWindow() && f.scene.mainWindow()->isVisible());
        f.h.storePairedState();
        varrow::VarrowAppModelProbe probe(f.scene.model());
        // A paired lifecycle and one incoming control request, so the windows build the views that
        // depend on them.
        probe.setLifecycle(varrow::LifecycleState::paired());
        probe.setIncomingControlRequests({varrow::test::shell::controlRequest("r1")});
        f.scene.openSettings();
        QTRY_VERIFY(f.scene.settingsWindow());

        // An application-wide sheet would style every widget, so it is ruled out first.
        QCOMPARE(qApp->styleSheet(), QString());
        const auto checkAll = [](QWidget* root) {
            QList<QWidget*> widgets = root->findChildren<QWidget*>();
            // findChildren leaves out the root itself, so it is added to the front.
            widgets.prepend(root);
            for (QWidget* widget : std::as_const(widgets)) {
                const QString name = QString::fromLatin1(widget->metaObject()->className()) +
                                     QLatin1Char(' ') + widget->objectName();
                QVERIFY2(widget->styleSheet().isEmpty(), qPrintable(name));
                // WA_StyleSheet also catches a widget styled by a sheet set on one of its
                // ancestors.
                QVERIFY2(!widget->testAttribute(Qt::WA_StyleSheet), qPrintable(name));
            }
        };
        varrow::MainWindowFrame* frame =
            f.scene.mainWindow()->findChild<varrow::ContentView*>()->frame();
        for (const varrow::VarrowDesktopSection section : varrow::desktopSection::allSections) {
            frame->selectSection(section);
            // A short wait lets each section build its widgets before they are walked.
            QTest::qWait(10);
            checkAll(f.scene.mainWindow());
        }
        checkAll(f.scene.settingsWindow());
        // With the support settings, which only a support instruction turns on.
        varrow::DesktopSettingsView support(
            f.scene.model(), *f.loginItem, false,
            {QStringLiteral("VarrowDesktop"), QStringLiteral("--support-settings")});
        checkAll(&support);
        // An information button's popover, a window of its own.
        auto* information = new InformationButton(QStringLiteral("Background monitoring"),
                                                  QStringLiteral("Runs passive checks."), &support);
        // The popover is created by the click, so it exists to be checked only after it.
        information->click();
        QVERIFY(information->popover());
        checkAll(information->popover());
    }
};

QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"
