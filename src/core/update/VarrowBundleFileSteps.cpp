#include "core/update/VarrowBundleFileSteps.h"

#include "base/Error.h"
#include "base/OwnerPrivateFile.h"
#include "base/UniqueFd.h"
#include "core/update/VarrowNubelError.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace varrow::bundlesteps {

namespace {

thread_local StepHook currentStepHook;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).path();
}

UniqueFd openPath(const QString& path, int flags)
{
    int fd;
    do {
        fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of a folder without "." and "..". Throws PosixError.
QList<QString> entriesOf(const QString& folder)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native(folder).constData()));
    if (!dir) {
        throw PosixError(errno, QStringLiteral("opendir %1").arg(folder));
    }
    QList<QString> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(QFile::decodeName(name));
        }
        errno = 0;
    }
    if (errno != 0) {
        throw PosixError(errno, QStringLiteral("readdir %1").arg(folder));
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct stat linkStatus(const QString& path)
{
    struct stat status {};
    if (::lstat(native(path).constData(), &status) != 0) {
        throw PosixError(errno, QStringLiteral("lstat %1").arg(path));
    }
    return status;
}

void removeTree(const QString& path)
{
    const struct stat status = linkStatus(path);
    if (S_ISDIR(status.st_mode)) {
        // A read-only folder of a bundle must still be emptied.
        if ((status.st_mode & 0700) != 0700) {
            beforeStep("chmod", path);
            if (::chmod(native(path).constData(), (status.st_mode & 07777) | 0700) != 0) {
                throw PosixError(errno, QStringLiteral("chmod %1").arg(path));
            }
        }
        for (const QString& name : entriesOf(path)) {
            removeTree(path + QLatin1Char('/') + name);
        }
        beforeStep("rmdir", path);
        if (::rmdir(native(path).constData()) != 0) {
            throw PosixError(errno, QStringLiteral("rmdir %1").arg(path));
        }
    } else {
        beforeStep("unlink", path);
        if (::unlink(native(path).constData()) != 0) {
            throw PosixError(errno, QStringLiteral("unlink %1").arg(path));
        }
    }
}

void copyFile(const QString& from, const QString& to, mode_t mode)
{
    const UniqueFd source = files::openFile(from, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
    beforeStep("create", to);
    const UniqueFd target = files::openFile(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(source.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw PosixError(errno, QStringLiteral("read %1").arg(from));
        }
        if (count == 0) {
            break;
        }
        beforeStep("write", to);
        files::writeAll(target.get(), QByteArrayView(buffer, count), to);
    }
    beforeStep("chmod", to);
    if (::fchmod(target.get(), mode & 0777) != 0) {
        throw PosixError(errno, QStringLiteral("chmod %1").arg(to));
    }
}

[[noreturn]] void failWith(const char* text)
{
    throw VarrowNubelError::installFailed(QString::fromUtf8(text));
}

void copyEntry(const QString& from, const QString& to)
{
    const struct stat status = linkStatus(from);
    if (S_ISDIR(status.st_mode)) {
        // Private until complete: the final modes are set once everything inside is there.
        beforeStep("mkdir", to);
        if (::mkdir(native(to).constData(), 0700) != 0) {
            throw PosixError(errno, QStringLiteral("mkdir %1").arg(to));
        }
        for (const QString& name : entriesOf(from)) {
            copyEntry(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
        }
        beforeStep("chmod", to);
        if (::chmod(native(to).constData(), status.st_mode & 0777) != 0) {
            throw PosixError(errno, QStringLiteral("chmod %1").arg(to));
        }
    } else if (S_ISREG(status.st_mode)) {
        copyFile(from, to, status.st_mode);
    } else if (S_ISLNK(status.st_mode)) {
        QByteArray target(qsizetype(PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t length =
            ::readlink(native(from).constData(), target.data(), std::size_t(target.size()));
        if (length < 0 || length > PATH_MAX) {
            throw PosixError(length < 0 ? errno : ENAMETOOLONG,
                             QStringLiteral("readlink %1").arg(from));
        }
        target.truncate(length);
        beforeStep("symlink", to);
        if (::symlink(target.constData(), native(to).constData()) != 0) {
            throw PosixError(errno, QStringLiteral("symlink %1").arg(to));
        }
    } else {
        throw PosixError(EINVAL, QStringLiteral("copy %1 (not a file or folder)").arg(from));
    }
}

} // namespace

ScopedStepHook::ScopedStepHook(StepHook hook)
    : m_previous(std::exchange(currentStepHook, std::move(hook)))
{}

ScopedStepHook::~ScopedStepHook()
{
    currentStepHook = std::move(m_previous);
}

void beforeStep(std::string_view step, const QString& path)
{
    if (currentStepHook) {
        currentStepHook(step, path);
    }
}

void syncDirectory(const QString& folder)
{
    const UniqueFd fd = openPath(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) {
        failWith("Varrow could not open a recovery directory.");
    }
    if (files::retryingFsync(fd.get()) != 0) {
        failWith("Varrow could not persist a recovery boundary.");
    }
}

bool itemExists(const QString& path)
{
    struct stat status {};
    return ::stat(native(path).constData(), &status) == 0;
}

void removeIfExists(const QString& path)
{
    struct stat status {};
    if (::lstat(native(path).constData(), &status) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw PosixError(errno, QStringLiteral("lstat %1").arg(path));
    }
    removeTree(path);
    syncDirectory(parentOf(path));
}

void atomicRename(const QString& from, const QString& to)
{
    beforeStep("rename", to);
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        failWith("Varrow could not atomically move a fixed bundle slot.");
    }
    syncDirectory(parentOf(from));
    if (parentOf(to) != parentOf(from)) {
        syncDirectory(parentOf(to));
    }
}

void atomicExchange(const QString& first, const QString& second)
{
    beforeStep("exchange", first);
    if (::renameat2(AT_FDCWD, native(first).constData(), AT_FDCWD, native(second).constData(),
                    RENAME_EXCHANGE) != 0) {
        failWith("Varrow could not atomically exchange the fixed bundle slots.");
    }
    syncDirectory(parentOf(first));
    if (parentOf(second) != parentOf(first)) {
        syncDirectory(parentOf(second));
    }
}

void createDirectories(const QString& folder)
{
    struct stat status {};
    if (::stat(native(folder).constData(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw PosixError(ENOTDIR, QStringLiteral("mkdir %1").arg(folder));
        }
        return;
    }
    const QString parent = parentOf(folder);
    if (parent != folder) {
        createDirectories(parent);
    }
    beforeStep("mkdir", folder);
    if (::mkdir(native(folder).constData(), 0777) != 0 && errno != EEXIST) {
        throw PosixError(errno, QStringLiteral("mkdir %1").arg(folder));
    }
}

void copyTree(const QString& from, const QString& to)
{
    // A root that is a link would be copied as that link, leaving the copy pointing at the source.
    if (S_ISLNK(linkStatus(from).st_mode)) {
        throw PosixError(ELOOP, QStringLiteral("copy %1 (a symbolic link)").arg(from));
    }
    copyEntry(from, to);
}

void synchronizeTreeBoundary(const QString& root)
{
    QList<QString> folders{root};
    bool enumerationFailed = false;

    // Depth-first walk of everything below the root; an unreadable folder ends the walk.
    QList<QString> pending{root};
    while (!pending.isEmpty() && !enumerationFailed) {
        const QString folder = pending.takeLast();
        QList<QString> names;
        try {
            names = entriesOf(folder);
        } catch (const PosixError&) {
            enumerationFailed = true;
            break;
        }
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            const struct stat status = linkStatus(path);
            if (S_ISLNK(status.st_mode)) {
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                folders.append(path);
                pending.append(path);
            } else if (S_ISREG(status.st_mode)) {
                const UniqueFd fd = openPath(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
                if (!fd) {
                    failWith("Varrow could not open a copied candidate file.");
                }
                if (files::retryingFsync(fd.get()) != 0) {
                    failWith("Varrow could not persist a copied candidate file.");
                }
            }
        }
    }
    if (enumerationFailed) {
        failWith("Varrow could not enumerate a copied candidate tree.");
    }

    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders) {
        syncDirectory(folder);
    }
    syncDirectory(parentOf(root));
}

} // namespace varrow::bundlesteps
