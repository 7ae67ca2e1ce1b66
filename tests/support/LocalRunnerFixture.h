#pragma once

#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <sys/types.h>

namespace varrow::test {

// A runner as the loopback transport sees it: a state directory in a fresh temporary folder that
// holds owner-private token files ("runner-token" and "device-context-token", mode 0600, each with
// its own token), and a loopback HTTP server standing in for the runner's API.
class LocalRunnerFixture {
public:
    LocalRunnerFixture();

    LoopbackHttpServer& server() { return m_server; }
    const LoopbackHttpServer& server() const { return m_server; }
    qint64 port() const { return m_server.port(); }
    QString stateDirectory() const { return m_stateDirectory.path(); }

    // The token written into `tokenFileName` (a different one per file).
    static QByteArray token(const QString& tokenFileName);
    // Replaces the content (and mode) of one token file.
    void writeToken(const QString& tokenFileName, const QByteArray& content,
                    mode_t mode = 0600) const;
    void removeToken(const QString& tokenFileName) const;

    // Checks the one request the transport sent: method, path with its query exactly as sent,
    // "Authorization: Bearer <token of tokenFileName>", "Accept: application/json", and either no
    // body and no Content-Type, or "Content-Type: application/json" with exactly `body`.
    // Records a test failure (check QTest::currentTestFailed()) when anything differs.
    static void verifyRequest(const RecordedRequest& request, const QByteArray& method,
                              const QString& pathAndQuery, const QString& tokenFileName,
                              const std::optional<QByteArray>& body);

    // The path with "?" and the query when there is one, percent-encoding as sent.
    static QString pathAndQuery(const RecordedRequest& request);

private:
    QTemporaryDir m_stateDirectory;
    LoopbackHttpServer m_server;
};

} // namespace varrow::test
