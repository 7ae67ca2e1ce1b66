/*
 * Sets up a runner state directory holding two token files, and checks each recorded request
 * against the headers and body the loopback transport must send. Token contents are derived from
 * the file name alone, so verifyRequest can recompute the expected bearer value without keeping
 * state.
 */
#include "support/LocalRunnerFixture.h"

#include "support/TestFiles.h"

#include <QFile>
#include <QtTest>

namespace varrow::test {

LocalRunnerFixture::LocalRunnerFixture()
{
    for (const QString& name :
         {QStringLiteral("runner-token"), QStringLiteral("device-context-token")}) {
        // Each file holds its token plus a trailing newline, with the default mode 0600; the
        // expected Authorization header carries the token without that newline.
        writeToken(name, token(name) + '\n');
    }
}

QByteArray LocalRunnerFixture::token(const QString& tokenFileName)
{
    // Different file names give different tokens, so a request that reads the wrong file fails the
    // Authorization check.
    return "token-of-" + tokenFileName.toUtf8() + "-0123456789abcdef0123456789abcdef";
}

void LocalRunnerFixture::writeToken(const QString& tokenFileName, const QByteArray& content,
                                    mode_t mode) const
{
    writeFile(m_stateDirectory.filePath(tokenFileName), content, mode);
}

void LocalRunnerFixture::removeToken(const QString& tokenFileName) const
{
    QFile::remove(m_stateDirectory.filePath(tokenFileName));
}

QString LocalRunnerFixture::pathAndQuery(const RecordedRequest& request)
{
    return request.query.isEmpty() ? request.path : request.path + QLatin1Char('?') + request.query;
}

void LocalRunnerFixture::verifyRequest(const RecordedRequest& request, const QByteArray& method,
                                       const QString& pathAndQuery, const QString& tokenFileName,
                                       const std::optional<QByteArray>& body)
{
    QCOMPARE(request.method, method);
    QCOMPARE(LocalRunnerFixture::pathAndQuery(request), pathAndQuery);
    QCOMPARE(request.header("Authorization"), std::optional("Bearer " + token(tokenFileName)));
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("application/json")));
    if (body) {
        QCOMPARE(request.header("Content-Type"), std::optional(QByteArray("application/json")));
        QCOMPARE(request.body, *body);
    } else {
        // Absence is compared against an empty optional, so any Content-Type header, even an empty
        // one, fails the check.
        QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>());
        QCOMPARE(request.body, QByteArray());
    }
}

} // namespace varrow::test
