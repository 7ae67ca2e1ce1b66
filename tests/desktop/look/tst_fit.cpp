#include "LookStates.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/VarrowDesktopSection.h"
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

} // namespace

// At the smallest size the main window allows, every section's page fits its width in every
// state: nothing is cut at the right edge, where no scroll bar could reach it, and no wrapped
// text is cut at the bottom.
class FitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void pagesFitTheSmallestWindow_data() { look::addAccountStateRows(); }

    void pagesFitTheSmallestWindow()
    {
        QFETCH(look::AccountState, state);
        look::MainWindowScreen screen(state, look::mainWindowSizes().first());
        ContentView& view = screen.view();
        QScrollArea* scroll = view.frame()->scrollArea();
        for (const VarrowDesktopSection section : desktopSection::allSections) {
            view.frame()->selectSection(section);
            look::MainWindowScreen::settle();
            const QStringList cut =
                overhanging(scroll->widget(), scroll->viewport()) + clipped(scroll->widget());
            QVERIFY2(cut.isEmpty(),
                     qPrintable(rawValue(section) + QLatin1Char('\n') + cut.join('\n')));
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
