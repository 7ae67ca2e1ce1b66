/*
 * Reads, writes and checks files and folders that must belong to the current user and stay closed
 * to others, through POSIX calls rather than Qt's file classes. Reading opens without following a
 * link, checks the open descriptor's fstat against Requirements through firstViolation, then reads
 * with a cap, so a file that grew after the check is still caught. Writing goes through a
 * temporary file in the same folder that is synced, renamed over the target and followed by a sync
 * of the folder. Failures throw PosixError, or UnsafeFileError carrying a Violation, and
 * ExclusiveFileLock ties an flock to the lifetime of a descriptor it owns.
 */
#include "base/OwnerPrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace varrow::files {

namespace {

// The phrase that follows the path in an UnsafeFileError message, so tooSmall on "/d/state" reads
// "/d/state is empty".
QString violationText(Violation violation)
{
    switch (violation) {
    case Violation::notFound: return QStringLiteral("does not exist");
    case Violation::symbolicLink: return QStringLiteral("is a symbolic link");
    case Violation::wrongType: return QStringLiteral("is not of the required type");
    case Violation::foreignOwner: return QStringLiteral("belongs to another user");
    case Violation::multipleLinks: return QStringLiteral("has more than one link");
    case Violation::looseMode: return QStringLiteral("is accessible to group or others");
    case Violation::tooLarge: return QStringLiteral("is too large");
    case Violation::tooSmall: return QStringLiteral("is empty");
    }
    // Reached only for a value outside the listed enumerators, which gives an empty phrase.
    return {};
}

QByteArray encodedPath(const QString& path)
{
    return QFile::encodeName(path);
}

// Only unpredictable enough that two writers never pick one name (O_EXCL refuses a name taken
// anyway); drawn from the system source rather than OpenSSL's generator, whose set-up would
// otherwise be paid at start-up for the first small file written.
QString temporarySuffix()
{
    const quint64 value = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

} // namespace

// The loop ends on success or on a failure other than EINTR, so errno still holds that failure for
// the caller to report.
int retryingFsync(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// write may take fewer bytes than asked: for 100 bytes, a first write of 60 leaves the next call
// writing the last 40 from offset 60.
void writeAll(int fd, QByteArrayView bytes, const QString& name)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(fd, bytes.data() + written, std::size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw PosixError(errno, QStringLiteral("write %1").arg(name));
        }
        written += count;
    }
}

UnsafeFileError::UnsafeFileError(Violation violation, const QString& path)
    : Error(std::nullopt, QStringLiteral("%1 %2").arg(path, violationText(violation)))
    , m_violation(violation)
{}

std::optional<Violation> firstViolation(const struct stat& status, const Requirements& requirements)
{
    // Checks run in a fixed order and the first that fails is reported: a file with two links and
    // mode 0644 gives multipleLinks, not looseMode.
    if (requirements.directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        return S_ISLNK(status.st_mode) ? Violation::symbolicLink : Violation::wrongType;
    }
    if (requirements.ownedByCurrentUser && status.st_uid != ::geteuid()) {
        return Violation::foreignOwner;
    }
    // Folders are skipped because their link count counts "." and every subfolder's "..", so it is
    // rarely 1.
    if (!requirements.directory && requirements.singleLink && status.st_nlink != 1) {
        return Violation::multipleLinks;
    }
    if ((status.st_mode & requirements.forbiddenModeBits) != 0) {
        return Violation::looseMode;
    }
    if (requirements.maxSize && status.st_size > *requirements.maxSize) {
        return Violation::tooLarge;
    }
    if (requirements.nonEmpty && status.st_size == 0) {
        return Violation::tooSmall;
    }
    return std::nullopt;
}

// O_CLOEXEC is always added, so the descriptor is not inherited by a program started through exec.
UniqueFd openFile(const QString& path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(encodedPath(path).constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw PosixError(errno, QStringLiteral("open %1").arg(path));
    }
    return UniqueFd(fd);
}

struct stat statOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw PosixError(errno, QStringLiteral("fstat"));
    }
    return status;
}

// Unlike openFile this never throws; a negative result becomes an empty UniqueFd that the caller
// must test.
UniqueFd openAt(int folder, const QByteArray& name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(folder, name.constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// Working on a duplicate lets closedir close only the copy, leaving the caller's descriptor open.
QList<QByteArray> folderEntries(int folder)
{
    // A descriptor of its own: closedir closes it, and reading moves only its offset.
    UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        throw PosixError(errno, QStringLiteral("dup"));
    }
    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.get()));
    if (!dir) {
        throw PosixError(errno, QStringLiteral("fdopendir"));
    }
    // Ownership passes to the DIR only after fdopendir succeeded; had it failed, the UniqueFd
    // would still close the copy.
    copy.release();
    ::rewinddir(dir.get());
    QList<QByteArray> names;
    // readdir returns null both at the end and on error; clearing errno before each call tells the
    // two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        throw PosixError(errno, QStringLiteral("readdir"));
    }
    // readdir's order is unspecified; sorting the byte strings gives callers the same order on
    // every run.
    std::sort(names.begin(), names.end());
    return names;
}

// Each read asks for at most the smaller of 64 KiB and what remains: with a limit of 100000, up to
// 65536 and then up to 34464 bytes.
qint64 readPieces(int fd, qint64 limit, const std::function<void(QByteArrayView)>& consume)
{
    char buffer[65536];
    qint64 read = 0;
    while (read < limit) {
        const ssize_t count =
            ::read(fd, buffer, std::size_t(std::min<qint64>(qint64(sizeof buffer), limit - read)));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw PosixError(errno, QStringLiteral("read"));
        }
        if (count == 0) {
            break;
        }
        consume(QByteArrayView(buffer, count));
        read += count;
    }
    return read;
}

QByteArray readUpTo(int fd, qint64 limit)
{
    QByteArray data;
    // Asking for one byte more than the limit shows an oversized file without reading all of it: a
    // limit of 10 on an 11-byte file returns 11 bytes.
    readPieces(fd, limit + 1, [&data](QByteArrayView piece) { data.append(piece); });
    return data;
}

QByteArray readOwnerPrivateFile(const QString& path, const Requirements& requirements)
{
    UniqueFd fd;
    try {
        // O_NONBLOCK keeps the open from waiting on a FIFO before fstat rejects it as wrongType;
        // ELOOP here means the last path component is a symbolic link.
        fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } catch (const PosixError& error) {
        if (error.errorNumber() == ELOOP) {
            throw UnsafeFileError(Violation::symbolicLink, path);
        }
        if (error.errorNumber() == ENOENT) {
            throw UnsafeFileError(Violation::notFound, path);
        }
        throw;
    }
    // The descriptor is checked, not the path, so the file checked is the file then read.
    const struct stat status = statOf(fd.get());
    if (const auto violation = firstViolation(status, requirements)) {
        throw UnsafeFileError(*violation, path);
    }
    // Without maxSize the cap is the largest qint32.
    const qint64 limit = requirements.maxSize.value_or(std::numeric_limits<qint32>::max());
    QByteArray data = readUpTo(fd.get(), limit);
    // fstat may have shown a smaller size than was read, when the file grew in between.
    if (data.size() > limit) {
        throw UnsafeFileError(Violation::tooLarge, path);
    }
    // Also catches a file emptied between fstat and the read.
    if (requirements.nonEmpty && data.isEmpty()) {
        throw UnsafeFileError(Violation::tooSmall, path);
    }
    return data;
}

void syncDirectory(const QString& path)
{
    const UniqueFd fd = openFile(path, O_RDONLY | O_DIRECTORY);
    if (retryingFsync(fd.get()) != 0) {
        throw PosixError(errno, QStringLiteral("fsync %1").arg(path));
    }
}

void replaceFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode,
                           const QString& temporaryName)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary =
        folder + QLatin1Char('/') +
        (temporaryName.isEmpty()
             ? QStringLiteral(".%1.%2.tmp").arg(target.fileName(), temporarySuffix())
             : temporaryName);
    const QByteArray temporaryPath = encodedPath(temporary);

    // O_EXCL refuses an existing name, so a leftover file under a fixed temporaryName makes this
    // throw PosixError.
    UniqueFd fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    // From here on the temporary file is ours and goes away unless the rename consumed it.
    bool renamed = false;
    // Its destructor runs on every throw below and unlinks the temporary; it refers to locals
    // declared before it, which are still alive then.
    struct RemoveTemporary {
        const QByteArray& path;
        const bool& renamed;
        ~RemoveTemporary()
        {
            if (!renamed) {
                ::unlink(path.constData());
            }
        }
    } removeTemporary{temporaryPath, renamed};

    // The mode given to open is reduced by the umask; fchmod sets it exactly.
    if (::fchmod(fd.get(), mode) != 0) {
        throw PosixError(errno, QStringLiteral("fchmod %1").arg(temporary));
    }
    writeAll(fd.get(), bytes, temporary);
    // Syncing before the rename keeps a crash from leaving the target name on a file whose bytes
    // never reached the disk.
    if (retryingFsync(fd.get()) != 0) {
        throw PosixError(errno, QStringLiteral("fsync %1").arg(temporary));
    }
    // release first, so the UniqueFd does not close the descriptor a second time and close's own
    // error can be reported.
    if (::close(fd.release()) != 0) {
        throw PosixError(errno, QStringLiteral("close %1").arg(temporary));
    }
    if (::rename(temporaryPath.constData(), encodedPath(path).constData()) != 0) {
        throw PosixError(errno, QStringLiteral("rename %1").arg(path));
    }
    // After the rename the temporary name is gone, so the cleanup must not unlink it.
    renamed = true;
    // This makes the rename itself durable; if it throws, the new content is already in place.
    syncDirectory(folder);
}

void ensureOwnerPrivateDirectory(const QString& path)
{
    const QByteArray native = encodedPath(path);
    struct stat status {};
    // lstat reports a link as a link, so firstViolation can name it symbolicLink.
    if (::lstat(native.constData(), &status) != 0) {
        if (errno != ENOENT) {
            throw PosixError(errno, QStringLiteral("lstat %1").arg(path));
        }
        // Missing parents get the same private mode as the folder itself.
        const QString parent = QFileInfo(path).absolutePath();
        // At the root the parent equals the path, which ends the recursion.
        if (parent != path && !QFileInfo::exists(parent)) {
            ensureOwnerPrivateDirectory(parent);
        }
        // EEXIST is accepted when the folder appeared after the lstat; the second lstat checks
        // whatever is there.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            throw PosixError(errno, QStringLiteral("mkdir %1").arg(path));
        }
        if (::lstat(native.constData(), &status) != 0) {
            throw PosixError(errno, QStringLiteral("lstat %1").arg(path));
        }
    }
    Requirements requirements;
    requirements.directory = true;
    // A loose mode is not refused here; it is set back to 0700 below.
    requirements.forbiddenModeBits = 0;
    if (const auto violation = firstViolation(status, requirements)) {
        throw UnsafeFileError(*violation, path);
    }
    // Masking with 07777 also covers setuid, setgid and sticky bits, so 02700 is reset to 0700
    // too.
    if ((status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        throw PosixError(errno, QStringLiteral("chmod %1").arg(path));
    }
}

ExclusiveFileLock::ExclusiveFileLock(UniqueFd fd)
    : m_fd(std::move(fd))
{
    int result;
    do {
        result = ::flock(m_fd.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        throw PosixError(errno, QStringLiteral("flock"));
    }
}

std::optional<ExclusiveFileLock> ExclusiveFileLock::tryLock(UniqueFd fd)
{
    // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting; the Adopt constructor
    // then takes the already locked descriptor without locking again.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw PosixError(errno, QStringLiteral("flock"));
    }
    return ExclusiveFileLock(std::move(fd), Adopt{});
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    // A moved-from lock has an empty descriptor and so unlocks nothing.
    if (m_fd) {
        ::flock(m_fd.get(), LOCK_UN);
    }
}

} // namespace varrow::files
