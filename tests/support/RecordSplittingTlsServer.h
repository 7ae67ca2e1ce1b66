#pragma once

#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSsl>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace varrow::test {

// An HTTPS server on 127.0.0.1 (a free port) that does TLS itself, with OpenSSL over memory
// buffers, so that a test decides how the bytes of a record are cut on the wire and when each part
// goes. It holds the loopback test certificate (trusted while a TrustedTestCertificate lives),
// speaks the one TLS version it is made for, and answers request N (counted from 1) with 200 and
// the body {"own":N}, each answer in one write. Connections are counted from 0 in the order they
// were accepted.
class RecordSplittingTlsServer : public QObject {
    Q_OBJECT
public:
    explicit RecordSplittingTlsServer(QSsl::SslProtocol version, QObject* parent = nullptr);
    ~RecordSplittingTlsServer() override;

    QUrl baseUrl() const;
    // The connections whose handshake completed.
    int connectionsAccepted() const { return m_handshakes; }
    const QList<RecordedRequest>& requests() const { return m_requests; }
    // The connection that carried the request (counted from 0).
    int connectionOf(qsizetype request) const { return m_requestConnections.value(request, -1); }

    // Runs as a request (counted from 0) has arrived, before it is answered; a request whose
    // connection it closed goes unanswered.
    std::function<void(qsizetype request)> beforeAnswer;
    // Runs once the answer to a request is sealed: what it returns goes out in the same write,
    // right after the answer.
    std::function<QByteArray(qsizetype request)> withAnswer;

    // One record of application data carrying `bytes`, sealed on the connection after everything
    // sealed there before. Nothing of it is sent: the caller sends it, whole or in parts, in order.
    QByteArray seal(int connection, const QByteArray& bytes);
    // A new session ticket (TLS 1.3), sealed the same way.
    QByteArray sealSessionTicket(int connection);
    // Writes the bytes on the connection at once; false when it is closed.
    bool send(int connection, const QByteArray& bytes);
    // Writes the bytes, then handles events until the client's end of the connection (a socket of
    // this process) has read every one of them; false when they did not get there.
    bool deliver(int connection, const QByteArray& bytes);
    // Closes the connection without a closure alert, as a server that just goes.
    void close(int connection);

private:
    struct Tls;
    struct Connection;

    void accept();
    void received(Connection& connection);
    void answerWhatArrived(Connection& connection);
    QByteArray sealed(Connection& connection);
    Connection* open(int connection);

    std::unique_ptr<Tls> m_tls;
    QTcpServer m_listener;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QList<RecordedRequest> m_requests;
    QList<int> m_requestConnections;
    int m_handshakes = 0;
};

} // namespace varrow::test
