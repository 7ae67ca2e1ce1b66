/*
 * Locates two things on disk: the nearest folder holding src/runner.mjs, and a Node.js executable
 * taken from PATH or two fixed locations. Neither search fails; each falls back to a fixed answer
 * when nothing is found.
 */
#include "core/hosted/RuntimeDiscovery.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace varrow {

namespace {

const QString lastFallbackNode = QStringLiteral("/usr/local/bin/node");

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A result of 0 or less covers a path with no slash and one whose only slash leads it: "/usr"
    // gives "/", "/usr/lib" gives "/usr".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

bool isExecutableFileForCurrentUser(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes; folders and devices are
    // refused before access is asked.
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    return ::access(native.constData(), X_OK) == 0;
}

QString discoverVarrowRepository(const QString& directory)
{
    QString current = QDir::cleanPath(QDir(directory).absolutePath());
    // The start is made absolute first, so repeated parentOf calls reach "/" and the loop ends
    // there without testing it.
    while (current != QLatin1String("/")) {
        if (QFileInfo::exists(current + QStringLiteral("/src/runner.mjs"))) {
            return current;
        }
        current = parentOf(current);
    }
    return QDir::currentPath();
}

QStringList nodeExecutableCandidates(const std::optional<QString>& searchPath)
{
    QStringList candidates;
    if (searchPath) {
        for (const QString& entry : searchPath->split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            // A relative entry would make the choice depend on the working directory.
            if (entry.startsWith(QLatin1Char('/'))) {
                candidates.append(entry + QStringLiteral("/node"));
            }
        }
    }
    candidates.append(QStringLiteral("/usr/bin/node"));
    candidates.append(lastFallbackNode);
    return candidates;
}

QString discoverNodeExecutable(const std::optional<QString>& searchPath)
{
    for (const QString& candidate : nodeExecutableCandidates(searchPath)) {
        if (isExecutableFileForCurrentUser(candidate)) {
            return candidate;
        }
    }
    // When nothing qualifies, the last fixed path is returned anyway, so the result may not exist
    // or be runnable.
    return lastFallbackNode;
}

QString discoverNodeExecutable()
{
    // An unset PATH tries only the two fixed paths; a set but empty PATH does the same, since
    // empty entries are skipped.
    if (!qEnvironmentVariableIsSet("PATH")) {
        return discoverNodeExecutable(std::nullopt);
    }
    return discoverNodeExecutable(QFile::decodeName(qgetenv("PATH")));
}

} // namespace varrow
