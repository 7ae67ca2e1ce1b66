/*
 * Tests for section navigation: the VarrowDesktopSection helpers that map each section to its raw
 * value, title, symbol name and Control digit, and the MainWindowFrame that shows one button per
 * section in both a wide rail and a compact section bar. The frame starts on Home and changes
 * section by a click, by Control plus a digit or by selectSection. It builds each page through its
 * page factory when the page is shown and switches between the two layouts by window width.
 * Accessibility is read back through QAccessible interfaces, so the names, help texts and selected
 * state a screen reader receives are checked as well.
 */
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/SectionNavigationButton.h"
#include "desktop/shell/VarrowDesktopSection.h"
#include "desktop/ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;

namespace {

// Returns the requested text from the widget's accessibility interface, or an empty string when
// the widget has none, so a comparison fails rather than dereferencing null.
QString accessibleText(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(kind) : QString();
}

// False when no interface exists; otherwise the interface's selected state bit.
bool accessibleSelected(QWidget* widget)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface && interface->state().selected;
}

} // namespace

class NavigationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void sectionsInOrderWithTheirNamesAndDigits_data()
    {
        // Each row gives a section's raw value, title, symbol name and the digit that is both its
        // shortcut and its one-based place in allSections.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("digit");
        QTest::newRow("home") << "home"
                              << "Home"
                              << "house" << 1;
        QTest::newRow("controls") << "controls"
                                  << "Controls"
                                  << "slider.horizontal.3" << 2;
        QTest::newRow("access") << "access"
                                << "Access"
                                << "checklist" << 3;
        QTest::newRow("tools") << "tools"
                               << "Tools"
                               << "shield.lefthalf.filled" << 4;
        QTest::newRow("notes") << "notes"
                               << "Notes"
                               << "note.text" << 5;
        QTest::newRow("activity") << "activity"
                                  << "Activity"
                                  << "clock.arrow.circlepath" << 6;
        QTest::newRow("devices") << "devices"
                                 << "Devices"
                                 << "desktopcomputer" << 7;
    }

    void sectionsInOrderWithTheirNamesAndDigits()
    {
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QFETCH(int, digit);
        const std::optional<VarrowDesktopSection> section = desktopSection::fromRawValue(raw);
        QVERIFY(section);
        // digit - 1 turns the one-based shortcut into an index; notes, with digit 5, must sit at
        // allSections.at(4).
        QCOMPARE(desktopSection::allSections.at(digit - 1), *section);
        QCOMPARE(rawValue(*section), raw);
        QCOMPARE(desktopSection::title(*section), title);
        QCOMPARE(desktopSection::symbolName(*section), symbol);
        QCOMPARE(desktopSection::shortcutDigit(*section), digit);
    }

    void unknownRawValueIsNoSection()
    {
        // Matching is exact: a capitalised title, a name that is not a section and the empty
        // string all give no section.
        QVERIFY(!desktopSection::fromRawValue(u"Home"));
        QVERIFY(!desktopSection::fromRawValue(u"settings"));
        QVERIFY(!desktopSection::fromRawValue(u""));
    }

    void startsAtHomeWithOneSelectedButton()
    {
        MainWindowFrame frame;
        frame.resize(900, 600);
        frame.show();
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::home);
        QVERIFY(!frame.focusedSection());
        for (const VarrowDesktopSection section : desktopSection::allSections) {
            // Each section has two buttons, one in the wide rail and one in the compact bar, and
            // both must show the same selection.
            for (const bool compact : {false, true}) {
                SectionNavigationButton* button = frame.navigationButton(section, compact);
                QVERIFY(button);
                const bool selected = section == VarrowDesktopSection::home;
                QCOMPARE(button->isSelected(), selected);
                // The accessible value reads Selected or Not selected, and the state bit checked
                // next must agree with it.
                QCOMPARE(accessibleText(button, QAccessible::Value),
                         selected ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
                QCOMPARE(accessibleSelected(button), selected);
            }
        }
    }

    void buttonReadsItsNameAndShortcut()
    {
        MainWindowFrame frame;
        frame.show();
        SectionNavigationButton* home = frame.navigationButton(VarrowDesktopSection::home, false);
        QCOMPARE(accessibleText(home, QAccessible::Name), QStringLiteral("Home section"));
        QCOMPARE(accessibleText(home, QAccessible::Help),
                 QStringLiteral("Press Control 1 to show Home."));
        SectionNavigationButton* devices =
            frame.navigationButton(VarrowDesktopSection::devices, true);
        QCOMPARE(accessibleText(devices, QAccessible::Name), QStringLiteral("Devices section"));
        QCOMPARE(accessibleText(devices, QAccessible::Help),
                 QStringLiteral("Press Control 7 to show Devices."));
    }

    void clickSelectsAndFocusesAndShowsThePage()
    {
        MainWindowFrame frame;
        QList<VarrowDesktopSection> built;
        // The factory records each section it builds; the list checked at the end shows Home built
        // when the frame is shown and Notes built on the click, and no other page.
        frame.setPageFactory([&built](VarrowDesktopSection section) {
            built << section;
            auto* page = new QLabel(desktopSection::title(section));
            page->setObjectName(QStringLiteral("page"));
            return page;
        });
        frame.resize(900, 600);
        frame.show();
        // Waiting for exposure ensures the mouse click lands on a laid-out, visible button.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QSignalSpy selections(&frame, &MainWindowFrame::sectionSelected);
        SectionNavigationButton* notes = frame.navigationButton(VarrowDesktopSection::notes, false);
        QTest::mouseClick(notes, Qt::LeftButton);
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::notes);
        QCOMPARE(frame.focusedSection(), VarrowDesktopSection::notes);
        QVERIFY(notes->isSelected());
        QVERIFY(!frame.navigationButton(VarrowDesktopSection::home, false)->isSelected());
        QCOMPARE(selections.count(), 1);
        QCOMPARE(qobject_cast<QLabel*>(frame.currentPage())->text(), QStringLiteral("Notes"));
        // The page of the section left is gone; only one page at a time.
        QCOMPARE(frame.findChildren<QLabel*>(QStringLiteral("page")).size(), 1);
        QCOMPARE(built, (QList<VarrowDesktopSection>{VarrowDesktopSection::home,
                                                     VarrowDesktopSection::notes}));
    }

    void controlDigitsSelectSections()
    {
        MainWindowFrame frame;
        frame.resize(900, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.activateWindow();
        // The window is made active and confirmed active before the key clicks, since the Control
        // digit shortcuts are exercised through the window.
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        QTest::keyClick(&frame, Qt::Key_7, Qt::ControlModifier);
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::devices);
        QCOMPARE(frame.focusedSection(), VarrowDesktopSection::devices);
        // Control 8 has no section, so the selection stays on Devices.
        QTest::keyClick(&frame, Qt::Key_8, Qt::ControlModifier);
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::devices);
        QTest::keyClick(&frame, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::controls);
    }

    // The focus a window hands its first button as it becomes active is not drawn, so the window
    // looks the same active or not; focus reached from the keyboard is.
    void onlyKeyboardFocusShowsItsRing()
    {
        MainWindowFrame frame;
        frame.resize(900, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        SectionNavigationButton* home = frame.navigationButton(VarrowDesktopSection::home, false);
        SectionNavigationButton* notes = frame.navigationButton(VarrowDesktopSection::notes, false);
        // Home's image before the window is active is the reference for how an unfocused button is
        // drawn.
        const QImage homeResting = home->grab().toImage();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        // Focus given with the active-window reason must leave the drawing unchanged, so the grab
        // has to equal the resting image.
        home->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(home->hasFocus());
        QCOMPARE(home->grab().toImage(), homeResting);

        // Control 5 moves focus to Notes from the keyboard: drawn, and gone with the focus.
        QTest::keyClick(&frame, Qt::Key_5, Qt::ControlModifier);
        QCOMPARE(frame.focusedSection(), VarrowDesktopSection::notes);
        const QImage notesFocused = notes->grab().toImage();
        notes->clearFocus();
        // After clearFocus the grab differs from the focused one, so the keyboard-focused image
        // carried a ring that leaves with the focus.
        QVERIFY(notes->grab().toImage() != notesFocused);
    }

    void widthDecidesBetweenRailAndSectionBar()
    {
        MainWindowFrame frame;
        // 760 pixels is the narrowest width that keeps the rail; the resize to 759 below switches
        // the frame to the compact section bar.
        frame.resize(760, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QVERIFY(!frame.isCompact());
        QVERIFY(frame.navigationRail()->isVisible());
        QVERIFY(!frame.sectionBar()->isVisible());
        // Activity is selected before narrowing, so the selection can be seen to survive both
        // layout changes.
        frame.selectSection(VarrowDesktopSection::activity);

        frame.resize(759, 600);
        // QTRY allows for the layout change arriving after the resize rather than within the call.
        QTRY_VERIFY(frame.isCompact());
        QVERIFY(!frame.navigationRail()->isVisible());
        QVERIFY(frame.sectionBar()->isVisible());
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::activity);
        // The compact bar's Activity button is selected, so the selection was carried over to the
        // other set of buttons.
        QVERIFY(frame.navigationButton(VarrowDesktopSection::activity, true)->isSelected());
        QCOMPARE(accessibleText(frame.sectionBar(), QAccessible::Name),
                 QStringLiteral("Varrow sections"));

        frame.resize(1000, 600);
        QTRY_VERIFY(!frame.isCompact());
        QCOMPARE(frame.selectedSection(), VarrowDesktopSection::activity);
    }

    void headerAndPriorityColumnSitAboveThePage()
    {
        MainWindowFrame frame;
        auto* header = new QLabel(QStringLiteral("header"));
        auto* priority = new QLabel(QStringLiteral("priority"));
        frame.setHeader(header);
        frame.setPriorityColumn(priority);
        frame.resize(900, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Each bottom edge lies strictly above the next top edge: the header sits above the
        // priority column, which sits above the current page, with no overlap.
        QVERIFY(header->geometry().bottom() < priority->geometry().top());
        QVERIFY(priority->geometry().bottom() < frame.currentPage()->geometry().top());
        // Replacing the header deletes the old one.
        QPointer<QLabel> old = header;
        frame.setHeader(new QLabel(QStringLiteral("new header")));
        QVERIFY(old.isNull());
    }
};

QTEST_MAIN(NavigationTest)
#include "tst_navigation.moc"
