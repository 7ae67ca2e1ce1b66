#pragma once

#include "base/Error.h"
#include "base/UniqueFd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>

namespace varrow::files {

// What an owner-private file or folder must be. The defaults describe a state file: a regular
// file of the current user with one link and no group or other permission bits.
struct Requirements {
    bool directory = false;
    bool ownedByCurrentUser = true;
    bool singleLink = true; // ignored for folders
    mode_t forbiddenModeBits = 077;
    std::optional<qint64> maxSize; // bytes; larger is tooLarge
    bool nonEmpty = false;         // an empty file is tooSmall
};

enum class Violation {
    notFound,
    symbolicLink,
    wrongType,
    foreignOwner,
    multipleLinks,
    looseMode,
    tooLarge,
    tooSmall,
};

// A file that exists but is not what it must be, or is missing. Callers map the violation to
// their own error.
class UnsafeFileError : public Error {
public:
    UnsafeFileError(Violation violation, const QString& path);

    Violation violation() const noexcept { return m_violation; }

private:
    Violation m_violation;
};

// The first requirement the status breaks, if any.
std::optional<Violation> firstViolation(const struct stat& status,
                                        const Requirements& requirements);

// open(2) with O_CLOEXEC added. Throws PosixError.
UniqueFd openFile(const QString& path, int flags, mode_t mode = 0600);

// fstat(2). Throws PosixError.
struct stat statOf(int fd);

// openat(2) of a name in the folder open at `folder`, never following a symbolic link (O_NOFOLLOW
// and O_CLOEXEC added), retried while interrupted. Does not throw: an empty descriptor with errno
// set when it fails.
UniqueFd openAt(int folder, const QByteArray& name, int flags, mode_t mode = 0);

// The names in the folder open at `folder` as readdir(3) gives their bytes (never turned into
// text, so that every name that can exist can be named again), without "." and "..", sorted by
// byte. `folder` stays open. Throws PosixError.
QList<QByteArray> folderEntries(int folder);

// Reads through `fd` until end of file or until `limit` bytes were read, handing each piece to
// `consume` as it comes, and retrying interruptions. Returns how many bytes were read. Throws
// PosixError (or what `consume` throws).
qint64 readPieces(int fd, qint64 limit, const std::function<void(QByteArrayView)>& consume);

// Reads through `fd` until end of file or until more than `limit` bytes were read (then returns
// limit + 1 bytes, so the caller sees the excess without reading an unbounded file).
QByteArray readUpTo(int fd, qint64 limit);

// write(2) until every byte is written, retrying interruptions. Throws PosixError naming `name`.
void writeAll(int fd, QByteArrayView bytes, const QString& name);

// fsync(2), retried while interrupted: 0, or -1 with errno set.
int retryingFsync(int fd);

// Opens `path` read-only without following a symbolic link, checks it with fstat and reads it.
// A symbolic link, a missing file or a broken requirement throws UnsafeFileError (tooLarge also
// when the file grew past maxSize while it was read); other failures throw PosixError.
QByteArray readOwnerPrivateFile(const QString& path, const Requirements& requirements);

// Replaces `path` atomically: a new file in the same folder (O_EXCL, mode `mode`), every byte
// written, fsync, rename over `path`, fsync of the folder. On any failure before the rename the
// old file is untouched; the temporary file never outlives the call. `temporaryName` is the bare
// name of the temporary file; empty gives ".<name>.<random>.tmp". Throws PosixError.
void replaceFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode = 0600,
                           const QString& temporaryName = {});

// fsync(2) of a folder. Throws PosixError.
void syncDirectory(const QString& path);

// Creates the folder and its missing parents with mode 0700, refuses a symbolic link, another
// type or a foreign owner (UnsafeFileError), and sets a looser mode back to 0700.
void ensureOwnerPrivateDirectory(const QString& path);

// An exclusive flock(2) held for the lifetime of the object on a descriptor it owns.
class ExclusiveFileLock {
public:
    // Blocks until the lock is held. Throws PosixError.
    explicit ExclusiveFileLock(UniqueFd fd);
    // Fails at once with EWOULDBLOCK instead of waiting; nothing when another holder has it.
    static std::optional<ExclusiveFileLock> tryLock(UniqueFd fd);
    ExclusiveFileLock(ExclusiveFileLock&&) noexcept = default;
    ExclusiveFileLock& operator=(ExclusiveFileLock&&) noexcept = default;
    ~ExclusiveFileLock();

    int fd() const noexcept { return m_fd.get(); }

private:
    struct Adopt {};
    ExclusiveFileLock(UniqueFd fd, Adopt)
        : m_fd(std::move(fd))
    {}
    UniqueFd m_fd;
};

} // namespace varrow::files
