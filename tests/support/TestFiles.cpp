#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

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

QStringList treeListing(const QString& root, const QStringList& ignoredNames)
{
    const QDir base(root);
    const auto describe = [&base](const QString& path) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            return QStringLiteral("%1 missing").arg(base.relativeFilePath(path));
        }
        QString what;
        if (S_ISDIR(status.st_mode)) {
            what = QStringLiteral("folder");
        } else if (S_ISLNK(status.st_mode)) {
            what = QStringLiteral("link to ") + QFile::symLinkTarget(path);
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            what = file.open(QIODevice::ReadOnly) && hash.addData(&file)
                       ? QStringLiteral("file ") + QString::fromLatin1(hash.result().toHex())
                       : QStringLiteral("unreadable file");
        } else {
            what = QStringLiteral("special");
        }
        return QStringLiteral("%1 %2 %3")
            .arg(base.relativeFilePath(path), what)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    };
    QStringList entries{describe(root)};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!ignoredNames.contains(it.fileName())) {
            entries.append(describe(path));
        }
    }
    entries.sort();
    return entries;
}

QString fixturePath(const QString& relative)
{
    return QStringLiteral(VARROW_TEST_FIXTURES) + QLatin1Char('/') + relative;
}

} // namespace varrow::test
