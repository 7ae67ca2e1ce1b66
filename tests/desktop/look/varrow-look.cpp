// Draws the main window (every section, in every account state, at the smallest size with and
// without a system tray and at a large size) and the settings window (every state of its update
// group) to PNG files, so the screens can be reviewed by eye, and lists every text or control
// below 4.5:1 contrast. Run through scripts/look.

#include "ContrastAudit.h"
#include "LookStates.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/VarrowDesktopSection.h"
#include "desktop/ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScrollArea>
#include <QTextStream>

#include <cstdio>

using namespace varrow;

namespace {

// Collects, across every screen drawn, the paths of the images actually written and the contrast
// findings. Findings are kept once each, in first-seen order.
struct Output {
    QDir folder;
    QStringList written;
    QStringList findings;

    // Renders the widget through look::drawnOnWindow and writes "<name>.png" into the output
    // folder. A failed write is reported on stderr and skipped, so the run goes on and `written`
    // counts only files that exist.
    void save(QWidget* widget, const QString& name)
    {
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        if (!look::drawnOnWindow(widget).save(path)) {
            std::fprintf(stderr, "varrow-look: could not write %s\n", qPrintable(path));
            return;
        }
        written << path;
    }

    // Each finding becomes "name: where ratio:1", with the ratio to two decimals; for example 3.1
    // gives "3.10:1". The same widget can be reported by both the view audit and the page audit
    // under one name, and the contains check keeps that line once.
    void audit(QWidget* root, const QString& name)
    {
        for (const look::ContrastFinding& finding : look::auditContrast(root)) {
            const QString line = name + QStringLiteral(": ") + finding.where +
                                 QStringLiteral(" %1:1").arg(finding.ratio, 0, 'f', 2);
            if (!findings.contains(line)) {
                findings << line;
            }
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    ui::applyApplicationTheme(application);
    const QStringList arguments = QCoreApplication::arguments();
    // The argument list includes the program name, so exactly one user argument, the output
    // folder, is required. Exit code 2 means a usage error and 1 means the folder could not be
    // made.
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: varrow-look OUTPUT_FOLDER\n");
        return 2;
    }
    Output output{QDir(arguments.at(1)), {}, {}};
    // mkpath(".") creates the folder itself and any missing parents. It succeeds if the folder
    // already exists.
    if (!output.folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "varrow-look: could not make %s\n", qPrintable(arguments.at(1)));
        return 1;
    }

    for (const look::AccountState state : look::allAccountStates()) {
        for (const QSize size : look::mainWindowSizes()) {
            // The smallest window as both kinds of desktop show it; the large one without a tray.
            const bool smallest = size == look::mainWindowSizes().first();
            for (const look::Desktop desktop : look::allDesktops()) {
                // The tray variant is drawn only at the smallest size; every larger size is drawn
                // without a tray.
                if (!smallest && desktop == look::Desktop::withTray) {
                    continue;
                }
                // A fresh screen is built for each state, size and desktop combination, so no
                // section selection carries over between them.
                look::MainWindowScreen screen(state, size, desktop);
                ContentView& view = screen.view();
                for (const VarrowDesktopSection section : desktopSection::allSections) {
                    view.frame()->selectSection(section);
                    look::MainWindowScreen::settle();
                    // The two-string arg fills %1 and %2, and the later args fill %3 to %5. For an
                    // 800x600 window on section raw value 3 this gives
                    // "main-<state>-<desktop>-800x600-3".
                    const QString name = QStringLiteral("main-%1-%2-%3x%4-%5")
                                             .arg(look::name(state), look::name(desktop))
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(rawValue(section));
                    output.save(&view, name);
                    // The whole page, also what lies below the fold.
                    QWidget* page = view.frame()->scrollArea()->widget();
                    // The full scroll-area page is saved only at the smallest size, but it is
                    // audited at every size.
                    if (size == look::mainWindowSizes().first()) {
                        output.save(page, name + QStringLiteral("-page"));
                    }
                    // The view and the page are audited under the same name, so a widget found by
                    // both audits is listed once.
                    output.audit(&view, name);
                    output.audit(page, name);
                }
            }
        }
    }
    // The question "Sign out" asks first.
    {
        look::MainWindowScreen screen(look::AccountState::awaitingConnection,
                                      look::mainWindowSizes().first());
        screen.view().confirmSignOut();
        look::MainWindowScreen::settle();
        // If no QMessageBox child is found after confirmSignOut, nothing is saved or audited for
        // the question, and the run does not fail.
        if (auto* question = screen.view().findChild<QMessageBox*>()) {
            output.save(question, QStringLiteral("sign-out-question"));
            output.audit(question, QStringLiteral("sign-out-question"));
        }
    }
    for (const look::UpdateGroupState state : look::allUpdateGroupStates()) {
        look::SettingsScreen screen(state);
        const QString name = QStringLiteral("settings-") + look::name(state);
        output.save(&screen.view(), name);
        output.audit(&screen.view(), name);
    }

    // The report is truncated on every run, and it is left empty when there are no findings. A
    // trailing newline is added only when there is at least one line. If opening fails, no report
    // is written and the stdout summary is still printed.
    QFile report(output.folder.filePath(QStringLiteral("contrast.txt")));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QTextStream(&report) << output.findings.join(QLatin1Char('\n'))
                             << (output.findings.isEmpty() ? "" : "\n");
    }
    // The size is cast to long long to match %lld, whatever width qsizetype has.
    std::printf("%lld images in %s\n", static_cast<long long>(output.written.size()),
                qPrintable(output.folder.absolutePath()));
    if (output.findings.isEmpty()) {
        std::printf("every text and control reaches 4.5:1 contrast\n");
    } else {
        std::printf("below 4.5:1 contrast (also in contrast.txt):\n%s\n",
                    qPrintable(output.findings.join(QLatin1Char('\n'))));
    }
    // Returns 0 even when findings exist or some images failed to save. Contrast problems are
    // reported, never turned into a failing exit code.
    return 0;
}
