#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CapsuleBadge.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/InformationButton.h"
#include "desktop/ui/ServiceToggleRow.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/TextLabel.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace varrow::ui;

namespace {

using LabelChange = std::function<void(QLabel&)>;

QString accessibleText(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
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
        toggle.click();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toBool(), true);
        QVERIFY(!toggle.isOn()); // the owner has not stored the change
        QCOMPARE(accessibleText(&toggle, QAccessible::Value), QStringLiteral("Off"));
        toggle.setOn(true);
        QCOMPARE(accessibleText(&toggle, QAccessible::Value), QStringLiteral("On"));
        QCOMPARE(accessibleText(&toggle, QAccessible::Name),
                 QStringLiteral("Background monitoring"));
        toggle.click();
        QCOMPARE(requests.at(1).at(0).toBool(), false);
        QVERIFY(toggle.isOn());
    }

    void switchFollowingClicksMovesItself()
    {
        VarrowSwitch toggle;
        toggle.setFollowsClicks(true);
        toggle.click();
        QVERIFY(toggle.isOn());
        toggle.click();
        QVERIFY(!toggle.isOn());
    }

    void writeThroughRowShowsOnlyTheOwnersValue()
    {
        QList<bool> changes;
        ServiceToggleRow row(QStringLiteral("Background monitoring"), QStringLiteral("Detail"),
                             QStringLiteral("Explanation"), false, true,
                             [&](bool on) { changes << on; });
        row.toggle()->click();
        QCOMPARE(changes, QList<bool>{true});
        // The owner's setter failed: the old value stays, and so does the dot.
        QVERIFY(!row.shownValue());
        QVERIFY(!row.toggle()->isOn());
        QCOMPARE(row.statusDot()->color().alpha(), 0);
        row.setIsOn(true);
        QVERIFY(row.toggle()->isOn());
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
        QVERIFY(!row.shownValue());
        QVERIFY(!row.toggle()->isOn());
        QCOMPARE(accessibleText(row.toggle(), QAccessible::Value), QStringLiteral("Off"));
        QCOMPARE(row.statusDot()->color().alpha(), 0);
        // A later owner value does not reset the preview value.
        row.setIsOn(true);
        QVERIFY(!row.shownValue());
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
        QCOMPARE(button->toolTip(), QStringLiteral("Explain Background monitoring"));
        QVERIFY(!button->isPresented());

        button->click();
        QVERIFY(button->isPresented());
        QFrame* popover = button->popover();
        QVERIFY(popover);
        QCOMPARE(popover->width(), InformationButton::popoverWidth);
        const QList<QLabel*> labels = popover->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.at(0)->text(), QStringLiteral("Background monitoring"));
        QCOMPARE(labels.at(1)->text(), explanation);
        // The long explanation wraps: the popover grows in height, not in width.
        QVERIFY(popover->height() > 100);

        popover->close();
        QVERIFY(!button->isPresented());
        button->click();
        QVERIFY(button->isPresented());
        button->click();
        QVERIFY(!button->isPresented());
    }

    void coalescesChangesIntoOneRefresh()
    {
        int refreshes = 0;
        QObject owner;
        auto* refresh = new CoalescedRefresh([&] { ++refreshes; }, &owner);
        for (int i = 0; i < 5; ++i) {
            refresh->schedule();
        }
        QCOMPARE(refreshes, 0);
        QTRY_COMPARE(refreshes, 1);
        QCoreApplication::processEvents();
        QCOMPARE(refreshes, 1);
        refresh->schedule();
        QTRY_COMPARE(refreshes, 2);
    }

    void refreshOfADestroyedViewNeverRuns()
    {
        int refreshes = 0;
        auto* owner = new QObject;
        auto* refresh = new CoalescedRefresh([&] { ++refreshes; }, owner);
        refresh->schedule();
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
        QCOMPARE(steps, 0);
        QTRY_COMPARE(steps, 1);
    }

    // Symbols are checked in tst_symbols.
    void brandMark()
    {
        const QImage brand = brandImage(64);
        QCOMPARE(brand.size(), QSize(64, 64));
        QCOMPARE(brand.pixelColor(32, 2).alpha(), 255);
    }

    void badgeTakesItsState()
    {
        CapsuleBadge badge(QStringLiteral("Ready"), colors::green());
        QCOMPARE(badge.text(), QStringLiteral("Ready"));
        const int width = badge.sizeHint().width();
        badge.setState(QStringLiteral("Needs attention"), colors::red());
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
        const LabelChange none([](QLabel&) {});
        const auto row = [](const char* name, const QString& text, const LabelChange& change,
                            bool hintsAfterChange = true) {
            QTest::newRow(name) << text << change << hintsAfterChange;
        };
        row("paragraph", paragraph, none);
        row("short", QStringLiteral("Local tools"), none);
        row("empty", QString(), none);
        row("newline", QStringLiteral("First line\nSecond, longer line of text"), none);
        row("long word",
            QStringLiteral("receipt sha256:4b1f0a9c2e7d5b3a8f6e1c0d9b7a5f3e2d1c0b9a8f7e6d5c"),
            none);
        row("accents and dashes",
            QStringLiteral("\u00c9t\u00e9 \u00e0 la plage \u2014 na\u00efve caf\u00e9, this "
                           "computer\u2019s safeguards"),
            none);
        row("tab (QLabel's own path)", QStringLiteral("Name\tValue"), none);
        row("longer text", paragraph, [](QLabel& label) {
            label.setText(label.text() + QStringLiteral(" And a second sentence to wrap again."));
        });
        row("shorter text", paragraph,
            [](QLabel& label) { label.setText(QStringLiteral("Short")); });
        row("larger font", paragraph,
            [](QLabel& label) { label.setFont(font(TextStyle::largeTitle, QFont::DemiBold)); });
        row("margins", paragraph, [](QLabel& label) { label.setContentsMargins(40, 8, 40, 8); });
        row("margin", paragraph, [](QLabel& label) { label.setMargin(30); });
        row("indent", paragraph, [](QLabel& label) { label.setIndent(90); });
        row("frame", paragraph,
            [](QLabel& label) { label.setFrameStyle(QFrame::Box | QFrame::Plain); });
        row("centred", paragraph, [](QLabel& label) {
            label.setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            label.setIndent(12);
        });
        row(
            "minimum width", paragraph, [](QLabel& label) { label.setMinimumWidth(300); }, false);
        row(
            "maximum width", paragraph, [](QLabel& label) { label.setMaximumWidth(220); }, false);
        row("no wrap", paragraph, [](QLabel& label) { label.setWordWrap(false); });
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
            for (int width = -10; width <= 700; width += 3) {
                QCOMPARE(measuring.heightForWidth(width), plain.heightForWidth(width));
            }
        };
        compare(true);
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
            return button->grab().toImage().pixelColor(3, button->height() / 2);
        };
        // A plain button is its title; a bordered one adds 11 by 4 pixels on each side.
        QPushButton plainUse(QStringLiteral("Use"));
        styleButton(&plainUse, ButtonStyle::plain);
        QCOMPARE(bordered->sizeHint(), plainUse.sizeHint() + QSize(22, 8));
        QCOMPARE(plain->palette().color(QPalette::ButtonText), colors::primary());

        const QColor resting = faceOf(bordered);
        bordered->setDown(true);
        const QColor pressed = faceOf(bordered);
        bordered->setDown(false);
        bordered->setEnabled(false);
        const QColor disabled = faceOf(bordered);
        QVERIFY2(pressed.lightness() > resting.lightness(), qPrintable(pressed.name()));
        QVERIFY2(disabled.lightness() < resting.lightness(), qPrintable(disabled.name()));
        const QColor behind = window.palette().color(QPalette::Window);
        QCOMPARE(faceOf(plain).name(), behind.name());
    }
};

QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"
