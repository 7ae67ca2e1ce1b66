#include "support/TestFiles.h"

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

QString fixturePath(const QString& relative)
{
    return QStringLiteral(VARROW_TEST_FIXTURES) + QLatin1Char('/') + relative;
}

} // namespace varrow::test
