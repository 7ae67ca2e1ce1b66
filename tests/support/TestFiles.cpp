#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow::test {

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QFAIL(qPrintable(QStringLiteral("cannot write %1").arg(path)));
    }
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

bool chownToNobody(const QString& path)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::geteuid() != 0) {
        return false;
    }
    return ::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

namespace {

// A name as a listing shows it: UTF-8 as it is, any other byte as \xNN.
QString shownName(const QByteArray& name)
{
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() == name) {
        return text;
    }
    QString shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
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
    if (::lstat(path.constData(), &status) != 0) {
        entries.append(QStringLiteral("%1 missing").arg(relative));
        return;
    }
    QString what;
    if (S_ISDIR(status.st_mode)) {
        what = QStringLiteral("folder");
    } else if (S_ISLNK(status.st_mode)) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        target.truncate(std::max<ssize_t>(length, 0));
        what = QStringLiteral("link to ") + shownName(target);
    } else if (S_ISREG(status.st_mode)) {
        QFile file;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        what = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle) &&
                       hash.addData(&file)
                   ? QStringLiteral("file ") + QString::fromLatin1(hash.result().toHex())
                   : QStringLiteral("unreadable file");
        if (fd >= 0 && !file.isOpen()) {
            ::close(fd);
        }
    } else {
        what = QStringLiteral("special");
    }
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
    entries.sort();
    return entries;
}

QString fixturePath(const QString& relative)
{
    return QStringLiteral(VARROW_TEST_FIXTURES) + QLatin1Char('/') + relative;
}

} // namespace varrow::test
