#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <sys/types.h>

class QTemporaryDir;

namespace varrow::test {

// Writes `bytes` to `path` with `mode` exactly (umask ignored). Fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

// Hands the file or folder to the unprivileged "nobody" user (tests run as root in CI). Returns
// false when that is not possible here, so the caller can skip.
bool chownToNobody(const QString& path);

// Every entry of the tree at `root` ("." for the root itself), sorted, each as its relative path,
// type, permission bits and, for a file, the SHA-256 of its contents or, for a link, its target.
// Links are not followed; entries named in `ignoredNames` are left out. Names are read as raw
// bytes, so any name is listed (bytes that are not UTF-8 as \xNN). Two trees with equal listings
// hold the same things.
QStringList treeListing(const QString& root, const QStringList& ignoredNames = {});

// The folder with the test fixtures (tests/fixtures).
QString fixturePath(const QString& relative);

// Puts a new folder on another file system than its parent, as a second disk or a link to a
// folder on one puts a user's folder: `mounted` mounts a fresh tmpfs at it, `linked` makes it a
// symbolic link to a new folder on another file system of this machine. Whatever happens
// meanwhile, what was made is undone when this goes (the tmpfs unmounted with all on it, the
// linked folder removed; the folder or link itself stays), so it must go before the folder's
// parent is removed. Where it cannot be done, `unavailable()` says why, for the caller's skip.
class FolderOnAnotherFileSystem {
public:
    enum class Kind { mounted, linked };

    FolderOnAnotherFileSystem(Kind kind, const QString& folder);
    ~FolderOnAnotherFileSystem();
    FolderOnAnotherFileSystem(const FolderOnAnotherFileSystem&) = delete;
    FolderOnAnotherFileSystem& operator=(const FolderOnAnotherFileSystem&) = delete;

    const std::optional<QString>& unavailable() const { return m_unavailable; }

    // `folder` as a test row names its layout: "one file system" leaves it where it is (null),
    // "mounted" and "linked" put it on another file system as above.
    static std::unique_ptr<FolderOnAnotherFileSystem> forLayout(const QString& layout,
                                                                const QString& folder);

private:
    QString m_mountPoint;
    std::unique_ptr<QTemporaryDir> m_linkedFolder;
    std::optional<QString> m_unavailable;
};

// Shows the folder `source` also at `view` (a new folder) through a bind mount, as a second name
// for the same files that no link resolves to. Unmounted when this goes, which must be before the
// folders are removed. Where it cannot be done, `unavailable()` says why, for the caller's skip.
class BindMount {
public:
    BindMount(const QString& source, const QString& view);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    const std::optional<QString>& unavailable() const { return m_unavailable; }

private:
    QString m_view;
    std::optional<QString> m_unavailable;
};

} // namespace varrow::test
