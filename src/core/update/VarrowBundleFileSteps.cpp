#include "core/update/VarrowBundleFileSteps.h"

#include "base/Crypto.h"
#include "base/Error.h"
#include "base/OwnerPrivateFile.h"
#include "base/UniqueFd.h"
#include "core/update/VarrowNubelError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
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

// How an entry is named to the step hook and in errors. Only ever shown: the entry itself is
// always reached by its raw name relative to its folder.
QString shown(const QString& folder, const QByteArray& name)
{
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

[[noreturn]] void failWith(const char* text)
{
    throw VarrowNubelError::installFailed(QString::fromUtf8(text));
}

UniqueFd openPath(const QString& path, int flags)
{
    int fd;
    do {
        fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// The open folder that holds `path`, and the entry's name in it.
struct Location {
    UniqueFd folder;
    QByteArray name;
};

Location locate(const QString& path)
{
    Location location{openPath(parentOf(path), O_RDONLY | O_DIRECTORY),
                      native(QFileInfo(path).fileName())};
    if (!location.folder) {
        throw PosixError(errno, QStringLiteral("open %1").arg(parentOf(path)));
    }
    return location;
}

struct stat statAt(int folder, const QByteArray& name, const QString& path)
{
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throw PosixError(errno, QStringLiteral("lstat %1").arg(path));
    }
    return status;
}

UniqueFd openFolderAt(int folder, const QByteArray& name, const QString& path)
{
    UniqueFd fd = files::openAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (!fd) {
        throw PosixError(errno, QStringLiteral("open %1").arg(path));
    }
    return fd;
}

void removeEntry(int folder, const QByteArray& name, const QString& path)
{
    const struct stat status = statAt(folder, name, path);
    if (!S_ISDIR(status.st_mode)) {
        beforeStep("unlink", path);
        if (::unlinkat(folder, name.constData(), 0) != 0) {
            throw PosixError(errno, QStringLiteral("unlink %1").arg(path));
        }
        return;
    }
    // A read-only folder of a bundle must still be emptied. It is opened first where it can be,
    // so that its mode is changed through the folder itself and never through a name.
    const mode_t fullAccess = (status.st_mode & 07777) | 0700;
    UniqueFd child = files::openAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (!child && errno == EACCES) {
        beforeStep("chmod", path);
        if (::fchmodat(folder, name.constData(), fullAccess, 0) != 0) {
            throw PosixError(errno, QStringLiteral("chmod %1").arg(path));
        }
        child = openFolderAt(folder, name, path);
    } else if (!child) {
        throw PosixError(errno, QStringLiteral("open %1").arg(path));
    } else if ((status.st_mode & 0700) != 0700) {
        beforeStep("chmod", path);
        if (::fchmod(child.get(), fullAccess) != 0) {
            throw PosixError(errno, QStringLiteral("chmod %1").arg(path));
        }
    }
    for (const QByteArray& entry : files::folderEntries(child.get())) {
        removeEntry(child.get(), entry, shown(path, entry));
    }
    beforeStep("rmdir", path);
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
        throw PosixError(errno, QStringLiteral("rmdir %1").arg(path));
    }
}

[[noreturn]] void changedWhileCopied()
{
    failWith("A Varrow bundle file changed while it was being copied.");
}

// Copies the regular file `status` describes, and only that file: opened without blocking or
// following a link, it must still be that regular file of that size, and no byte past that size
// is read, so that neither a FIFO nor a file that grows can hold or fill the copy.
void copyFile(int fromFolder, const QByteArray& fromName, const QString& from,
              const struct stat& status, int toFolder, const QByteArray& toName, const QString& to)
{
    beforeStep("create", to);
    const UniqueFd source = files::openAt(fromFolder, fromName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!source) {
        if (errno == ELOOP || errno == ENXIO) {
            changedWhileCopied();
        }
        throw PosixError(errno, QStringLiteral("open %1").arg(from));
    }
    const struct stat opened = files::statOf(source.get());
    if (!S_ISREG(opened.st_mode) || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino || opened.st_size != status.st_size) {
        changedWhileCopied();
    }
    const UniqueFd target =
        files::openAt(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
    if (!target) {
        throw PosixError(errno, QStringLiteral("create %1").arg(to));
    }
    const qint64 copied =
        files::readPieces(source.get(), status.st_size, [&](QByteArrayView piece) {
            beforeStep("write", to);
            files::writeAll(target.get(), piece, to);
        });
    if (copied != status.st_size) {
        // Shorter than it was.
        changedWhileCopied();
    }
    beforeStep("chmod", to);
    if (::fchmod(target.get(), status.st_mode & 0777) != 0) {
        throw PosixError(errno, QStringLiteral("chmod %1").arg(to));
    }
}

void copyEntry(int fromFolder, const QByteArray& fromName, const QString& from, int toFolder,
               const QByteArray& toName, const QString& to)
{
    const struct stat status = statAt(fromFolder, fromName, from);
    if (S_ISDIR(status.st_mode)) {
        // Private until complete: the final modes are set once everything inside is there.
        beforeStep("mkdir", to);
        if (::mkdirat(toFolder, toName.constData(), 0700) != 0) {
            throw PosixError(errno, QStringLiteral("mkdir %1").arg(to));
        }
        const UniqueFd source = openFolderAt(fromFolder, fromName, from);
        const UniqueFd target = openFolderAt(toFolder, toName, to);
        for (const QByteArray& name : files::folderEntries(source.get())) {
            copyEntry(source.get(), name, shown(from, name), target.get(), name, shown(to, name));
        }
        beforeStep("chmod", to);
        if (::fchmod(target.get(), status.st_mode & 0777) != 0) {
            throw PosixError(errno, QStringLiteral("chmod %1").arg(to));
        }
    } else if (S_ISREG(status.st_mode)) {
        copyFile(fromFolder, fromName, from, status, toFolder, toName, to);
    } else if (S_ISLNK(status.st_mode)) {
        QByteArray target(qsizetype(PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(fromFolder, fromName.constData(), target.data(),
                                            std::size_t(target.size()));
        if (length < 0 || length > PATH_MAX) {
            throw PosixError(length < 0 ? errno : ENAMETOOLONG,
                             QStringLiteral("readlink %1").arg(from));
        }
        target.truncate(length);
        beforeStep("symlink", to);
        if (::symlinkat(target.constData(), toFolder, toName.constData()) != 0) {
            throw PosixError(errno, QStringLiteral("symlink %1").arg(to));
        }
    } else {
        throw PosixError(EINVAL, QStringLiteral("copy %1 (not a file or folder)").arg(from));
    }
}

// Flushes every regular file below the open folder, each folder after everything in it, and the
// folder itself last. Links and special files are neither opened nor flushed.
void synchronizeFolder(int folder)
{
    QList<QByteArray> names;
    try {
        names = files::folderEntries(folder);
    } catch (const PosixError&) {
        failWith("Varrow could not enumerate a copied candidate tree.");
    }
    for (const QByteArray& name : names) {
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failWith("Varrow could not enumerate a copied candidate tree.");
        }
        if (S_ISDIR(status.st_mode)) {
            const UniqueFd child = files::openAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOCTTY);
            if (!child) {
                failWith("Varrow could not enumerate a copied candidate tree.");
            }
            synchronizeFolder(child.get());
        } else if (S_ISREG(status.st_mode)) {
            const UniqueFd fd = files::openAt(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            if (!fd) {
                failWith("Varrow could not open a copied candidate file.");
            }
            if (files::retryingFsync(fd.get()) != 0) {
                failWith("Varrow could not persist a copied candidate file.");
            }
        }
    }
    if (files::retryingFsync(folder) != 0) {
        failWith("Varrow could not persist a recovery boundary.");
    }
}

QByteArray octal(mode_t mode)
{
    return QByteArray::number(uint(mode & 07777), 8);
}

// Adds one entry, and everything inside a folder, to the tree's digest: kind, mode and raw name
// of each (the root's name aside: a slot's tree is the same wherever it lies), a file's size and
// content digest, a link's target.
void describeEntry(crypto::Sha256& tree, int folder, const QByteArray& name, const QString& path,
                   bool root = false)
{
    const struct stat status = statAt(folder, name, path);
    const QByteArray recordedName = root ? QByteArray() : name;
    const auto add = [&tree, &recordedName](char kind, const QByteArray& detail, mode_t mode) {
        tree.add(QByteArray(1, kind) + ' ' + octal(mode) + ' ' +
                 QByteArray::number(recordedName.size()) + ':' + recordedName + ' ' +
                 QByteArray::number(detail.size()) + ':' + detail);
    };
    if (S_ISDIR(status.st_mode)) {
        add('d', {}, status.st_mode);
        const UniqueFd child = openFolderAt(folder, name, path);
        for (const QByteArray& entry : files::folderEntries(child.get())) {
            describeEntry(tree, child.get(), entry, shown(path, entry));
        }
        tree.add("e");
    } else if (S_ISREG(status.st_mode)) {
        const UniqueFd file = files::openAt(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!file) {
            throw PosixError(errno, QStringLiteral("open %1").arg(path));
        }
        if (!S_ISREG(files::statOf(file.get()).st_mode)) {
            throw PosixError(EINVAL, QStringLiteral("%1 changed while it was read").arg(path));
        }
        // What the check found, and not a byte more.
        add('f',
            QByteArray::number(qint64(status.st_size)) + ' ' +
                crypto::sha256Of(file.get(), status.st_size),
            status.st_mode);
    } else if (S_ISLNK(status.st_mode)) {
        QByteArray target(qsizetype(PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t length =
            ::readlinkat(folder, name.constData(), target.data(), std::size_t(target.size()));
        if (length < 0) {
            throw PosixError(errno, QStringLiteral("readlink %1").arg(path));
        }
        target.truncate(length);
        add('l', target, status.st_mode);
    } else {
        // A FIFO, socket or device is never opened: its kind is all that counts.
        add('s', QByteArray::number(quint64(status.st_mode & S_IFMT)), status.st_mode);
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
    const Location location = locate(path);
    removeEntry(location.folder.get(), location.name, path);
    syncDirectory(parentOf(path));
}

namespace {

// rename(2) and the flushes of both folders; false, with errno set, when the rename fails.
bool renamedDurably(const QString& from, const QString& to)
{
    beforeStep("rename", to);
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        return false;
    }
    syncDirectory(parentOf(from));
    if (parentOf(to) != parentOf(from)) {
        syncDirectory(parentOf(to));
    }
    return true;
}

} // namespace

void atomicRename(const QString& from, const QString& to)
{
    if (!renamedDurably(from, to)) {
        failWith("Varrow could not atomically move a fixed bundle slot.");
    }
}

void moveTree(const QString& from, const QString& partial, const QString& to)
{
    if (renamedDurably(from, to)) {
        return;
    }
    if (errno != EXDEV) {
        failWith("Varrow could not atomically move a fixed bundle slot.");
    }
    publishCopy(from, partial, to);
    removeIfExists(from);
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
    const Location source = locate(from);
    const Location target = locate(to);
    // A root that is a link would be copied as that link, leaving the copy pointing at the source.
    if (S_ISLNK(statAt(source.folder.get(), source.name, from).st_mode)) {
        throw PosixError(ELOOP, QStringLiteral("copy %1 (a symbolic link)").arg(from));
    }
    copyEntry(source.folder.get(), source.name, from, target.folder.get(), target.name, to);
}

void publishCopy(const QString& from, const QString& partial, const QString& to)
{
    removeIfExists(partial);
    try {
        copyTree(from, partial);
        synchronizeTreeBoundary(partial);
    } catch (const std::exception&) {
        // A copy that failed (on a full disk above all) gives back the room it took.
        try {
            removeIfExists(partial);
        } catch (const std::exception&) {
            // Left for the next step, which removes it before it writes anything.
        }
        throw;
    }
    atomicRename(partial, to);
}

void synchronizeTreeBoundary(const QString& root)
{
    const UniqueFd folder = openPath(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) {
        failWith("Varrow could not enumerate a copied candidate tree.");
    }
    synchronizeFolder(folder.get());
    syncDirectory(parentOf(root));
}

QByteArray treeDigest(const QString& root)
{
    const Location location = locate(root);
    crypto::Sha256 tree;
    describeEntry(tree, location.folder.get(), location.name, root, true);
    return tree.result();
}

} // namespace varrow::bundlesteps
