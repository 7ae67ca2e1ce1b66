/*
 * Checks that every text and control in the windows reaches 4.5:1 contrast in each state a new
 * user meets. It first confirms the ratio function's end points. It then audits the main window at
 * its smallest size, one section at a time, and the settings window in every update-group state.
 * Any finding is reported together with its place and ratio.
 */
#include "ContrastAudit.h"
#include "LookStates.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/VarrowDesktopSection.h"
#include "desktop/ui/Theme.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>

using namespace varrow;

namespace {

// Each finding becomes a line of its place followed by the ratio to two decimals, for example a
// ratio of 3.2 reads "… 3.20:1".
QString listed(const QList<look::ContrastFinding>& findings)
{
    QStringList lines;
    for (const look::ContrastFinding& finding : findings) {
        lines << finding.where + QStringLiteral(" %1:1").arg(finding.ratio, 0, 'f', 2);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Every text and control of the windows reaches 4.5:1 contrast against what is behind it, in
// every state a new user meets them.
class ContrastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The theme is applied once before any test, so palettes and style sheets match the running
    // application.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void ratiosFollowTheGuideline()
    {
        // QCOMPARE on doubles compares within a tolerance, so a ratio computed as 20.99999 still
        // passes.
        QCOMPARE(ui::contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(ui::contrastRatio(Qt::white, Qt::white), 1.0);
        // The guideline's own example of a grey that just fails on white.
        QVERIFY(ui::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) < 4.5);
        QVERIFY(ui::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) >= 4.5);
    }

    void mainWindow_data() { look::addAccountStateRows(); }

    void mainWindow()
    {
        QFETCH(look::AccountState, state);
        look::MainWindowScreen screen(state, look::mainWindowSizes().first());
        ContentView& view = screen.view();
        // The audit leaves out what its root clips away, so the scroll area's content widget is
        // audited on its own as well, covering page content beyond the visible viewport.
        for (const VarrowDesktopSection section : desktopSection::allSections) {
            view.frame()->selectSection(section);
            look::MainWindowScreen::settle();
            const QList<look::ContrastFinding> findings =
                look::auditContrast(&view) +
                look::auditContrast(view.frame()->scrollArea()->widget());
            QVERIFY2(findings.isEmpty(),
                     qPrintable(rawValue(section) + QLatin1Char('\n') + listed(findings)));
        }
    }

    void settingsWindow_data() { look::addUpdateGroupStateRows(); }

    void settingsWindow()
    {
        QFETCH(look::UpdateGroupState, state);
        look::SettingsScreen screen(state);
        const QList<look::ContrastFinding> findings = look::auditContrast(&screen.view());
        QVERIFY2(findings.isEmpty(), qPrintable(listed(findings)));
    }
};

QTEST_MAIN(ContrastTest)
#include "tst_contrast.moc"
