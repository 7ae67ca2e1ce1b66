#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varrow::test {

class Gate;

struct RecordedRequest {
    QByteArray method;
    QString path;  // percent-encoding as sent
    QString query; // without "?"; empty when none
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct ScriptedReply {
    // How the answer reaches the client; all but `whole` write the bytes themselves, for the
    // transport's failure cases. Except in `verbatim`, the status line and headers arrive whole.
    enum class Transfer {
        whole,      // Content-Length and the whole body, as any server sends them
        cutMidBody, // Content-Length of the whole body, its first half, then the connection closes
        brokenChunks, // chunked: the first half as one chunk, a chunk size that is not hexadecimal,
                      // then the connection closes
        stallMidBody, // Content-Length of the whole body, its first half, then silence on an open
                      // connection
        trickle,      // Content-Length and the whole body, one byte every `trickleInterval`
        verbatim,     // `body` is the whole answer, status line and headers included; then the
                      // connection closes
        verbatimThenIdle, // the same, but the connection stays open afterwards
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
    bool hang = false; // never answer (time-out and cancellation tests)
    // Formed when the request arrives, written only once this gate opens (then the connection
    // closes); a reply held up in transit.
    std::shared_ptr<Gate> heldUntil;
    Transfer transfer = Transfer::whole;
    std::chrono::milliseconds trickleInterval{100};

    static ScriptedReply json(const QByteArray& body, int status = 200);
    // The same reply delivered another way.
    ScriptedReply delivered(Transfer how) const;
    // Exactly these bytes as the answer.
    static ScriptedReply verbatim(const QByteArray& bytes);
};

// While it lives, the process's default TLS configuration (what every client starts from) trusts
// the loopback server's test certificate; then it is restored.
class TrustedTestCertificate {
public:
    TrustedTestCertificate();
    ~TrustedTestCertificate();
    TrustedTestCertificate(const TrustedTestCertificate&) = delete;
    TrustedTestCertificate& operator=(const TrustedTestCertificate&) = delete;

private:
    const QSslConfiguration m_original;
};

// An HTTP server on 127.0.0.1 with a free port (or the one asked for), in the test's thread.
// Records every request and answers from, in order of precedence: the handler, a reply set for the
// method and path, the queue of replies, else 404. Connections stay open between requests (as
// HTTP/1.1 has them) until the client closes them or closeIdleConnections() is called.
class LoopbackHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(QObject* parent = nullptr);
    // On a fixed port: the runner's, for a program that cannot be pointed at another. port() is 0
    // when it is taken.
    explicit LoopbackHttpServer(quint16 port, QObject* parent = nullptr);

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", or https once serveTls() was called.
    QUrl baseUrl() const;

    // Answers over TLS from now on, on a new port, with the test certificate for 127.0.0.1
    // (tests/fixtures/tls), which nothing trusts unless a test adds it to its default TLS
    // configuration.
    void serveTls();
    static QSslCertificate tlsCertificate();

    void enqueue(ScriptedReply reply) { m_queue.enqueue(std::move(reply)); }
    void setReply(const QByteArray& method, const QString& path, ScriptedReply reply);
    void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler)
    {
        m_handler = std::move(handler);
    }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The connections accepted so far (over TLS: the handshakes completed).
    int connectionsAccepted() const { return m_accepted; }
    // Closes every open connection not waiting for its answer, as a server ends idle ones (over
    // TLS with the closure alert).
    void closeIdleConnections();
    // Writes bytes nobody asked for on the connection of the last request, after its answer, as a
    // faulty server does: through TLS on a TLS connection, or `beneathTls` straight onto the TCP
    // connection. Returns once the client's end (in this process) has received every byte, without
    // handling events, so that the client finds them as it would after a busy spell; false when
    // they did not get there.
    bool writeUnasked(const QByteArray& bytes, bool beneathTls = false);

Q_SIGNALS:
    void requestReceived();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    // Writes a reply whose transfer is not `whole` straight to the socket.
    void writeRaw(const ScriptedReply& reply, QTcpSocket* socket);
    // Writes a whole reply straight to the socket and closes the connection.
    static void writeWhole(const ScriptedReply& reply, QTcpSocket* socket);
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void countConnections();

    quint16 m_port = 0;
    int m_accepted = 0;
    QList<QPointer<QTcpSocket>> m_connections;
    QPointer<QTcpSocket> m_lastConnection; // of the last request
    bool m_tls = false;
    QQueue<ScriptedReply> m_queue;
    QHash<QString, ScriptedReply> m_replies;
    std::function<ScriptedReply(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_hanging;
};

} // namespace varrow::test
