/*
 * File-system helpers for tests. They write files with exact modes, hand paths to the nobody user,
 * and produce a sorted tree listing that reads names as raw bytes for comparing folders. Two guard
 * classes are also here: FolderOnAnotherFileSystem puts a folder on a fresh tmpfs or links it to a
 * temporary folder on another device, and BindMount adds a bind-mounted view of a folder. Neither
 * guard fails the test; each stores the reason in m_unavailable, and its destructor undoes only
 * what its constructor finished.
 */
#include "support/TestFiles.h"

#include "core/update/VarrowBundleFileSteps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow::test {

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    // QFAIL returns from writeFile, so nothing is written or chmodded after a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QFAIL(qPrintable(QStringLiteral("cannot write %1").arg(path)));
    }
    file.write(bytes);
    // The file is created with the umask applied, so the chmod after closing is what gives it
    // exactly `mode`.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

bool chownToNobody(const QString& path)
{
    const passwd* nobody = ::getpwnam("nobody");
    // Only root can give a file away, and there is no one to give it to without a nobody entry;
    // either case returns false.
    if (nobody == nullptr || ::geteuid() != 0) {
        return false;
    }
    // lchown changes the owner of a symbolic link itself rather than of its target.
    return ::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

namespace {

// A name as a listing shows it: UTF-8 as it is, any other byte as \xNN.
QString shownName(const QByteArray& name)
{
    // Valid UTF-8 decodes and re-encodes to the same bytes. An invalid byte such as 0xFF becomes a
    // replacement character, so the round trip differs and the name falls through to escaping.
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() == name) {
        return text;
    }
    QString shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        // Once escaping starts, every byte from 0x80 up is escaped on its own, even inside valid
        // UTF-8 sequences. For example, "a" followed by 0xE9 shows as a\xe9.
        shown += value < 0x80 ? QString(QLatin1Char(byte))
                              : QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return shown;
}

// Lists the entry at `path` (bytes, never turned into text and back) and, for a folder, everything
// inside it.
void listEntry(const QByteArray& path, const QString& relative, const QStringList& ignoredNames,
               QStringList& entries)
{
    struct stat status {};
    // lstat describes a link rather than what it points to. A path that vanished is listed as
    // "missing" instead of failing the listing.
    if (::lstat(path.constData(), &status) != 0) {
        entries.append(QStringLiteral("%1 missing").arg(relative));
        return;
    }
    QString what;
    if (S_ISDIR(status.st_mode)) {
        what = QStringLiteral("folder");
    } else if (S_ISLNK(status.st_mode)) {
        // readlink does not add a NUL and returns -1 on error, so the buffer is cut to the
        // returned length, or to empty on failure.
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        target.truncate(std::max<ssize_t>(length, 0));
        what = QStringLiteral("link to ") + shownName(target);
    } else if (S_ISREG(status.st_mode)) {
        QFile file;
        // The file is opened from the raw byte path through a descriptor, so names that are not
        // UTF-8 still open. O_NOFOLLOW refuses a link that replaced the file after lstat.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // A failure to open, to hand the descriptor to QFile, or to read gives "unreadable file"
        // instead of a hash.
        what = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle) &&
                       hash.addData(&file)
                   ? QStringLiteral("file ") + QString::fromLatin1(hash.result().toHex())
                   : QStringLiteral("unreadable file");
        // If QFile never took the descriptor, it is closed here. Once QFile owns it,
        // AutoCloseHandle closes it with the QFile.
        if (fd >= 0 && !file.isOpen()) {
            ::close(fd);
        }
    } else {
        what = QStringLiteral("special");
    }
    // The permission bits are printed in octal with four digits, including the setuid, setgid and
    // sticky bits. For example, a folder at a/b with mode 0755 lists as "a/b folder 0755".
    entries.append(QStringLiteral("%1 %2 %3")
                       .arg(relative, what)
                       .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (!S_ISDIR(status.st_mode)) {
        return;
    }
    DIR* dir = ::opendir(path.constData());
    if (dir == nullptr) {
        entries.append(QStringLiteral("%1 unreadable folder").arg(relative));
        return;
    }
    // All names are read and the directory closed before recursing, so no directory handle stays
    // open while deeper levels are listed. readdir order does not matter because treeListing sorts
    // at the end.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(name);
        }
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const QString shown = shownName(name);
        // Ignored names are matched against the shown form at any depth. An ignored folder is
        // skipped together with everything inside it.
        if (!ignoredNames.contains(shown)) {
            listEntry(path + '/' + name,
                      relative == QLatin1String(".") ? shown : relative + QLatin1Char('/') + shown,
                      ignoredNames, entries);
        }
    }
}

} // namespace

QStringList treeListing(const QString& root, const QStringList& ignoredNames)
{
    QStringList entries;
    listEntry(QFile::encodeName(root), QStringLiteral("."), ignoredNames, entries);
    // Sorting makes two listings of equal trees compare equal whatever order readdir returned.
    entries.sort();
    return entries;
}

QString fixturePath(const QString& relative)
{
    // VARROW_TEST_FIXTURES is fixed at build time. The returned path is not checked for existence.
    return QStringLiteral(VARROW_TEST_FIXTURES) + QLatin1Char('/') + relative;
}

namespace {

std::optional<dev_t> deviceOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_dev;
}

// Detached when something still holds it open: gone once that lets go.
void unmount(const QString& mountPoint)
{
    const QByteArray native = QFile::encodeName(mountPoint);
    // A plain unmount is tried first. If it fails, for example because the mount is busy,
    // MNT_DETACH removes it from the tree now and frees it once the last user lets go.
    if (::umount2(native.constData(), 0) != 0) {
        ::umount2(native.constData(), MNT_DETACH);
    }
}

} // namespace

std::unique_ptr<FolderOnAnotherFileSystem>
FolderOnAnotherFileSystem::forLayout(const QString& layout, const QString& folder)
{
    // Only the exact text "mounted" selects a tmpfs; any other layout apart from "one file system"
    // selects a link.
    if (layout == QLatin1String("one file system")) {
        return nullptr;
    }
    return std::make_unique<FolderOnAnotherFileSystem>(
        layout == QLatin1String("mounted") ? Kind::mounted : Kind::linked, folder);
}

FolderOnAnotherFileSystem::FolderOnAnotherFileSystem(Kind kind, const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (kind == Kind::mounted) {
        // mkdir fails on an existing folder, so the guard never mounts over something already
        // there.
        if (::mkdir(native.constData(), 0755) != 0) {
            m_unavailable = QStringLiteral("cannot make %1: %2").arg(folder, strerror(errno));
            return;
        }
        if (::mount("tmpfs", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=0755,size=512m") != 0) {
            m_unavailable = QStringLiteral("this machine lets the test mount no file system (%1)")
                                .arg(QString::fromLocal8Bit(strerror(errno)));
            ::rmdir(native.constData());
            return;
        }
        m_mountPoint = folder;
        return;
    }
    // Candidates are compared with the device of the folder's parent, because the folder itself
    // does not exist yet.
    const std::optional<dev_t> here = deviceOf(QFileInfo(folder).path());
    const QStringList candidates = {QDir::tempPath(), QStringLiteral("/dev/shm"),
                                    QStringLiteral("/var/tmp"), QStringLiteral("/tmp"),
                                    qEnvironmentVariable("VARROW_BINARY_DIR")};
    for (const QString& candidate : candidates) {
        const std::optional<dev_t> there = deviceOf(candidate);
        // A candidate is skipped if it is empty (the environment variable unset), if either device
        // is unknown, or if it is on the same device.
        if (candidate.isEmpty() || !here || !there || *there == *here) {
            continue;
        }
        auto linked =
            std::make_unique<QTemporaryDir>(candidate + QStringLiteral("/varrow-other-XXXXXX"));
        // If the temporary folder or the link cannot be made, `linked` is destroyed, which removes
        // its folder, and the next candidate is tried.
        if (linked->isValid() &&
            ::symlink(QFile::encodeName(linked->path()).constData(), native.constData()) == 0) {
            m_linkedFolder = std::move(linked);
            return;
        }
    }
    m_unavailable = QStringLiteral("this machine has no second writable file system to link to");
}

FolderOnAnotherFileSystem::~FolderOnAnotherFileSystem()
{
    // m_mountPoint is set only after a successful mount. Unmounting a tmpfs discards everything on
    // it; the mount-point folder itself stays.
    if (!m_mountPoint.isEmpty()) {
        unmount(m_mountPoint);
    }
    if (m_linkedFolder) {
        // By raw names: a test may leave names that are not UTF-8.
        try {
            // Any exception is caught and only logged, because it must not escape the destructor.
            bundlesteps::removeIfExists(m_linkedFolder->path());
        } catch (const std::exception& error) {
            qWarning("could not remove %s: %s", qPrintable(m_linkedFolder->path()), error.what());
        }
    }
}

BindMount::BindMount(const QString& source, const QString& view)
{
    const QByteArray native = QFile::encodeName(view);
    if (::mkdir(native.constData(), 0755) != 0) {
        m_unavailable = QStringLiteral("cannot make %1: %2").arg(view, strerror(errno));
        return;
    }
    // MS_BIND passes no file-system type or options: `source` simply appears again at `view`.
    if (::mount(QFile::encodeName(source).constData(), native.constData(), nullptr, MS_BIND,
                nullptr) != 0) {
        m_unavailable = QStringLiteral("this machine lets the test mount no folder (%1)")
                            .arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    // m_view is set only after the mount succeeded, so the destructor unmounts only a real mount.
    m_view = view;
}

BindMount::~BindMount()
{
    if (!m_view.isEmpty()) {
        unmount(m_view);
    }
}

} // namespace varrow::test
