#include "LookStates.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/VarrowDesktopSection.h"
#include "desktop/shell/WindowPlacement.h"
#include "desktop/ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace varrow;

namespace {

// The visible widgets that reach past `viewport`'s right edge, innermost first, with their text.
QStringList overhanging(QWidget* content, QWidget* viewport)
{
    QStringList found;
    const int right = viewport->width();
    for (QWidget* child : content->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(content)) {
            continue;
        }
        const int childRight = child->mapTo(viewport, QPoint(child->width(), 0)).x();
        if (childRight > right + 1 && child->findChildren<QWidget*>().isEmpty()) {
            const auto* label = qobject_cast<QLabel*>(child);
            found << QStringLiteral("%1 %2 ends at %3 of %4: %5")
                         .arg(QString::fromLatin1(child->metaObject()->className()),
                              child->objectName())
                         .arg(childRight)
                         .arg(right)
                         .arg(label ? label->text().left(60) : QString());
        }
    }
    return found;
}

// The visible wrapped labels given less height than their text needs at their width.
QStringList clipped(QWidget* content)
{
    QStringList found;
    for (const QLabel* label : content->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(content) || !label->wordWrap() || label->text().isEmpty()) {
            continue;
        }
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed) {
            found << QStringLiteral("%1 is %2 high of %3: %4")
                         .arg(label->objectName())
                         .arg(label->height())
                         .arg(needed)
                         .arg(label->text().left(60));
        }
    }
    return found;
}

// The visible widgets of the window's fixed parts (the rail, the message line above the page)
// that reach past the window's right or bottom edge: these parts do not scroll.
QStringList outsideTheWindow(ContentView& view)
{
    QStringList found;
    for (QWidget* part : {view.frame()->navigationRail(), view.frame()->messageLine()}) {
        if (!part || !part->isVisibleTo(&view)) {
            continue;
        }
        QList<QWidget*> widgets = part->findChildren<QWidget*>();
        widgets << part;
        for (QWidget* child : widgets) {
            if (!child->isVisibleTo(&view)) {
                continue;
            }
            const QRect area(child->mapTo(&view, QPoint()), child->size());
            if (area.right() >= view.width() + 1 || area.bottom() >= view.height() + 1) {
                found << QStringLiteral("%1 %2 reaches %3,%4 of %5x%6")
                             .arg(QString::fromLatin1(child->metaObject()->className()),
                                  child->objectName())
                             .arg(area.right())
                             .arg(area.bottom())
                             .arg(view.width())
                             .arg(view.height());
            }
        }
    }
    return found;
}

} // namespace

// At the smallest size the main window allows, and on a small screen that leaves it less (1000
// by 700 pixels at 1.5 times scale, less the window's frame), every section's page fits its width
// in every state, as a desktop with a tray and one without (where the window offers Quit) show it:
// nothing is cut at the right edge, where no scroll bar could reach it, no wrapped text is cut at
// the bottom, and the rail with the window's actions stays inside the window.
class FitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void pagesFitTheSmallestWindow_data() { look::addAccountStateAndDesktopRows(); }

    void pagesFitTheSmallestWindow()
    {
        QFETCH(look::AccountState, state);
        QFETCH(look::Desktop, desktop);
        // 1000 by 700 pixels at 1.5 times scale are 666 by 466 points, the window's frame
        // taken off.
        const QSize small =
            windowPlacement::fit(look::mainWindowSizes().last(), look::mainWindowSizes().first(),
                                 QRect(0, 0, 666, 466), windowPlacement::assumedFrame)
                .geometry.size();
        for (const QSize size : {look::mainWindowSizes().first(), small}) {
            look::MainWindowScreen screen(state, size, desktop);
            ContentView& view = screen.view();
            view.setMinimumSize(size);
            view.resize(size);
            QScrollArea* scroll = view.frame()->scrollArea();
            for (const VarrowDesktopSection section : desktopSection::allSections) {
                view.frame()->selectSection(section);
                look::MainWindowScreen::settle();
                const QStringList cut = overhanging(scroll->widget(), scroll->viewport()) +
                                        clipped(scroll->widget()) + outsideTheWindow(view);
                QVERIFY2(cut.isEmpty(),
                         qPrintable(QStringLiteral("%1x%2 ").arg(size.width()).arg(size.height()) +
                                    rawValue(section) + QLatin1Char('\n') + cut.join('\n')));
            }
        }
    }

    // The settings window at the size it opens with holds every state of its update group
    // without a scroll bar (a wrapped label once claimed, as its minimum, the height it needs at
    // its narrowest) and without cutting any text.
    void settingsFitTheirWindow_data() { look::addUpdateGroupStateRows(); }

    void settingsFitTheirWindow()
    {
        QFETCH(look::UpdateGroupState, state);
        look::SettingsScreen screen(state);
        look::MainWindowScreen::settle();
        DesktopSettingsView& view = screen.view();
        QVERIFY(!view.verticalScrollBar()->isVisible());
        const QStringList cut = clipped(view.widget());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }
};

QTEST_MAIN(FitTest)
#include "tst_fit.moc"
