#include "desktop/shell/VarrowDesktopLauncher.h"

#include "desktop/shell/MainWindowFrame.h"
#include "desktop/ui/Theme.h"

#include <QApplication>

namespace varrow::VarrowDesktopLauncher {

bool isHealthCheck(const QStringList& arguments)
{
    return arguments.size() == 2 && arguments.at(1) == QLatin1String("--nubel-health-check");
}

int main(int argc, char* argv[])
{
    // Decided before anything else exists: no application object, no display connection.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (isHealthCheck(arguments)) {
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varrow"));
    QApplication::setApplicationDisplayName(QStringLiteral("Varrow"));
    ui::applyApplicationTheme(application);

    MainWindowFrame window;
    window.setWindowTitle(QStringLiteral("Varrow"));
    window.setMinimumSize(MainWindowFrame::compactBreakpoint, 540);
    window.show();
    return QApplication::exec();
}

} // namespace varrow::VarrowDesktopLauncher
