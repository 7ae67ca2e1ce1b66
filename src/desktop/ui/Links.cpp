/*
 * Opens a URL with xdg-open when it is on PATH, in a QProcess owned by the application object, and
 * otherwise through QDesktopServices, which answers at once. Both signal handlers read one shared
 * holder for the caller's callback. Whichever of finished or a failed start comes first answers,
 * and any later signal finds the holder empty.
 */
#include "desktop/ui/Links.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace varrow::ui {

void openLink(const QUrl& url, std::function<void(bool opened)> done)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Another way Qt knows (a portal, $BROWSER, a browser on PATH), or none at all.
        done(QDesktopServices::openUrl(url));
        return;
    }
    // Kept by the application: the opener may outlive the window that asked.
    auto* process = new QProcess(QCoreApplication::instance());
    // Nothing reads the opener's output or writes to its input, so both go to the null device.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    // Emptied before it runs, so a second signal for the same process calls nothing.
    const auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto reply = [answer](bool opened) {
        if (*answer) {
            const std::function<void(bool)> once = std::move(*answer);
            *answer = nullptr;
            once(opened);
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, reply](int code, QProcess::ExitStatus status) {
                         reply(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, reply](QProcess::ProcessError error) {
                         // Other errors are left for finished to answer.
                         if (error == QProcess::FailedToStart) {
                             reply(false);
                             process->deleteLater();
                         }
                     });
    process->start(opener, {url.toString(QUrl::FullyEncoded)});
}

} // namespace varrow::ui
