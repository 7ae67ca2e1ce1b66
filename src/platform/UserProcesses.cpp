/*
 * Reads /proc to list the current user's processes and to walk a process's parent chain, and gives
 * file identities and link-resolved paths for matching executables. Every /proc read goes through
 * one helper that turns any failure into nothing, because a process may end while it is read;
 * callers then skip the process or stop.
 */
#include "platform/UserProcesses.h"

#include "base/OwnerPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow::platform {

namespace {

// A small /proc file, or nothing when it is gone or unreadable.
std::optional<QByteArray> readProcFile(const QString& path)
{
    // Reads at most 64 KiB; an Error while opening or reading gives nothing.
    try {
        const UniqueFd fd = files::openFile(path, O_RDONLY | O_NOCTTY);
        return files::readUpTo(fd.get(), 65536);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<uid_t> realUid(const QString& processFolder)
{
    const auto status = readProcFile(processFolder + QStringLiteral("/status"));
    if (!status) {
        return std::nullopt;
    }
    // simplified() turns the tabs after "Uid:" into single spaces, so the first field, the real
    // id, is the one taken.
    for (const QByteArray& line : status->split('\n')) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            const uint uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
            return ok ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<pid_t> parentOf(pid_t pid, const QString& procRoot)
{
    const auto stat = readProcFile(QStringLiteral("%1/%2/stat").arg(procRoot).arg(pid));
    if (!stat) {
        return std::nullopt;
    }
    // "pid (comm) state ppid ...": comm may contain spaces and parentheses.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    // After the last ')' the fields are state, ppid and so on; for "12 (a) b) S 7 ..." the split
    // gives "S", "7", so index 1 is the parent.
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    bool ok = false;
    const int parent = fields.value(1).toInt(&ok);
    return ok ? std::optional<pid_t>(pid_t(parent)) : std::nullopt;
}

} // namespace

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

QString resolvedPath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Walks up until a prefix exists, carrying the missing tail along: for /a/link/new/file with
    // /a/link pointing at /b, the result is /b/new/file.
    for (QString part = absolute;; part = QFileInfo(part).path()) {
        const QString canonical = QFileInfo(part).canonicalFilePath();
        if (!canonical.isEmpty()) {
            return QDir::cleanPath(canonical + rest);
        }
        if (QFileInfo(part).path() == part) {
            return absolute;
        }
        rest.prepend(QLatin1Char('/') + QFileInfo(part).fileName());
    }
}

QList<UserProcess> currentUserProcesses(const QString& procRoot)
{
    QList<UserProcess> processes;
    const uid_t self = ::getuid();
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok || pid <= 0) {
            continue;
        }
        const QString folder = procRoot + QLatin1Char('/') + entry;
        // An unreadable status gives nothing, which also differs from the user id, so that process
        // is left out.
        if (realUid(folder) != self) {
            continue;
        }
        UserProcess process;
        process.pid = pid_t(pid);
        process.name = QString::fromUtf8(
            readProcFile(folder + QStringLiteral("/comm")).value_or(QByteArray()).trimmed());
        QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
        const ssize_t length =
            ::readlink(QFile::encodeName(folder + QStringLiteral("/exe")).constData(),
                       target.data(), std::size_t(target.size()));
        if (length < 0) {
            // Other failures, such as denied access, keep the process without an executable.
            if (errno == ENOENT || errno == ESRCH) {
                continue; // ended, or a zombie without an executable
            }
        } else {
            target.truncate(length);
            QString path = QFile::decodeName(target);
            if (path.endsWith(QLatin1String(" (deleted)"))) {
                // Ten is the length of " (deleted)".
                path.chop(10);
            }
            process.executable = path;
            // stat through the /proc link reaches the file the process runs, even when that file
            // was deleted or replaced.
            process.executableIdentity = fileIdentity(folder + QStringLiteral("/exe"));
        }
        processes.append(process);
    }
    return processes;
}

QList<pid_t> processAncestry(pid_t pid, const QString& procRoot)
{
    QList<pid_t> chain{pid};
    // Capped at 4096 entries and stopped at 0, the parent of the first process, or at a parent
    // already listed, so a changing /proc cannot make it loop.
    while (chain.size() < 4096) {
        const auto parent = parentOf(chain.last(), procRoot);
        if (!parent || *parent <= 0 || chain.contains(*parent)) {
            break;
        }
        chain.append(*parent);
    }
    return chain;
}

} // namespace varrow::platform
