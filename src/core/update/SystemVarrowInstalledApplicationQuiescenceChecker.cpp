#include "core/update/SystemVarrowInstalledApplicationQuiescenceChecker.h"

#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"
#include "platform/UserProcesses.h"

#include <QDir>

#include <algorithm>
#include <unistd.h>

namespace varrow {

namespace {

// The installed bundle as a running process shows it.
class InstalledBundle {
public:
    explicit InstalledBundle(const QString& destination)
        : m_program(platform::fileIdentity(destination + QStringLiteral("/Contents/MacOS/") +
                                           VarrowNubelTrust::executableName()))
        , m_folders{QDir::cleanPath(destination) + QLatin1Char('/'),
                    platform::resolvedPath(destination) + QLatin1Char('/')}
    {}

    // The application's program by its file, whatever path it was started through; any program
    // inside the bundle by its path, which also finds one whose file has since been replaced.
    bool runs(const platform::UserProcess& process) const
    {
        if (m_program && process.executableIdentity == m_program) {
            return true;
        }
        if (!process.executable) {
            return process.name == VarrowNubelTrust::executableName();
        }
        const QString executable = QDir::cleanPath(*process.executable);
        return std::any_of(m_folders.begin(), m_folders.end(),
                           [&](const QString& folder) { return executable.startsWith(folder); });
    }

private:
    std::optional<platform::FileIdentity> m_program;
    QStringList m_folders;
};

} // namespace

void SystemVarrowInstalledApplicationQuiescenceChecker::requireStopped(
    const QString& destinationBundleURL) const
{
    const InstalledBundle bundle(destinationBundleURL);
    const QList<pid_t> ourselves = platform::processAncestry(::getpid());
    for (const platform::UserProcess& process : platform::currentUserProcesses()) {
        if (!ourselves.contains(process.pid) && bundle.runs(process)) {
            throw VarrowNubelError(VarrowNubelError::Kind::applicationStillRunning);
        }
    }
}

} // namespace varrow
