#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace varrow::platform {

// Which file a path leads to: the same file under every name, link and mount it has.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, links followed; nothing when there is none.
std::optional<FileIdentity> fileIdentity(const QString& path);

// `path` made absolute and clean, with every link of its existing part resolved and the rest as
// named, as the kernel names a process's executable (the file or its folder may be missing).
QString resolvedPath(const QString& path);

// A process of the current user as /proc shows it.
struct UserProcess {
    pid_t pid = 0;
    // The target of /proc/<pid>/exe, without a " (deleted)" mark; nothing when it cannot be read
    // (a process that does not let itself be inspected).
    std::optional<QString> executable;
    // The file it runs, read through /proc/<pid>/exe: also that of a file deleted or replaced
    // since, whatever links or mounts it was started through. Nothing when it cannot be read.
    std::optional<FileIdentity> executableIdentity;
    // /proc/<pid>/comm: the first 15 bytes of the program name.
    QString name;
};

// The processes whose real user is the current user, leaving out those that have ended (also
// while being listed) and those without an executable (zombies). `procRoot` is for tests.
QList<UserProcess> currentUserProcesses(const QString& procRoot = QStringLiteral("/proc"));

// `pid` followed by its parent, its parent's parent and so on up to the first process.
QList<pid_t> processAncestry(pid_t pid, const QString& procRoot = QStringLiteral("/proc"));

} // namespace varrow::platform
