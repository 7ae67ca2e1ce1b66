#include "core/update/SystemVarrowInstalledApplicationQuiescenceChecker.h"

#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"
#include "platform/UserProcesses.h"

#include <QDir>

#include <unistd.h>

namespace varrow {

void SystemVarrowInstalledApplicationQuiescenceChecker::requireStopped(
    const QString& destinationBundleURL) const
{
    const QString inside = QDir::cleanPath(destinationBundleURL) + QLatin1Char('/');
    const QList<pid_t> ourselves = platform::processAncestry(::getpid());
    for (const platform::UserProcess& process : platform::currentUserProcesses()) {
        if (ourselves.contains(process.pid)) {
            continue;
        }
        const bool running = process.executable
                                 ? QDir::cleanPath(*process.executable).startsWith(inside)
                                 : process.name == VarrowNubelTrust::executableName();
        if (running) {
            throw VarrowNubelError(VarrowNubelError::Kind::applicationStillRunning);
        }
    }
}

} // namespace varrow
