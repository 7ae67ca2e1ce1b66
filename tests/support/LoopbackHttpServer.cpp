/*
 * Runs a scriptable HTTP server for tests on top of QAbstractHttpServer. handleRequest records
 * each request, then picks a reply from the handler, the reply set for the method and path, the
 * queue, or a 404, in that order. It writes the reply through Qt's responder, or as raw bytes
 * through writeRaw and writeWhole to reproduce broken transfers. m_connections and m_hanging are
 * shared with closeIdleConnections, and m_lastConnection is the socket writeUnasked writes to.
 * serveTls replaces the listener and the port, so it must come before the requests meant to arrive
 * over TLS.
 */
#include "support/LoopbackHttpServer.h"

#include "support/ScriptedCalls.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace varrow::test {

// Matches names case-insensitively and returns the first match, so of two "Content-Type" headers
// only the earlier one is seen.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Only status and body are set: headers keep the struct's default Content-Type of
// application/json, and the transfer stays `whole`.
ScriptedReply ScriptedReply::json(const QByteArray& body, int status)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// A copy, so the caller's reply is unchanged; `heldUntil` is a shared_ptr, so the copy waits on
// the same gate.
ScriptedReply ScriptedReply::delivered(Transfer how) const
{
    ScriptedReply reply = *this;
    reply.transfer = how;
    return reply;
}

// Status and default headers stay in the struct but are not written, because writeRaw's `verbatim`
// case sends the body alone.
ScriptedReply ScriptedReply::verbatim(const QByteArray& bytes)
{
    ScriptedReply reply;
    reply.body = bytes;
    reply.transfer = Transfer::verbatim;
    return reply;
}

// The default is copied before it is changed, so the destructor puts back exactly what was there,
// even if it was already customised.
TrustedTestCertificate::TrustedTestCertificate()
    : m_original(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration configuration = m_original;
    configuration.addCaCertificate(LoopbackHttpServer::tlsCertificate());
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TrustedTestCertificate::~TrustedTestCertificate()
{
    QSslConfiguration::setDefaultConfiguration(m_original);
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : LoopbackHttpServer(0, parent)
{}

// Port 0 asks for a free port; listen returns the port it got, or 0 when it cannot listen, which
// is how port() reports a taken port.
LoopbackHttpServer::LoopbackHttpServer(quint16 port, QObject* parent)
    : QAbstractHttpServer(parent)
{
    m_port = listen(QHostAddress::LocalHost, port);
    countConnections();
}

void LoopbackHttpServer::countConnections()
{
    // A TLS listener offers a connection once its handshake is done.
    for (QTcpServer* listener : servers()) {
        // The property marks a listener already counted, so a second call (after serveTls) does
        // not connect it twice and count each connection double.
        if (listener->isListening() && !listener->property("varrowCounted").toBool()) {
            listener->setProperty("varrowCounted", true);
            connect(listener, &QTcpServer::pendingConnectionAvailable, this,
                    [this] { ++m_accepted; });
        }
    }
}

void LoopbackHttpServer::closeIdleConnections()
{
    // QPointer entries of destroyed sockets read as null and are skipped. Hanging sockets stay
    // open, so a test waiting for a time-out still gets one.
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_connections)) {
        if (socket && !m_hanging.contains(socket)) {
            socket->disconnectFromHost();
            socket->flush(); // on the wire before this returns
        }
    }
}

bool LoopbackHttpServer::writeUnasked(const QByteArray& bytes, bool beneathTls)
{
    // Only the connection of the last request is used; with no request yet, or once it has closed,
    // nothing is written and the result is false.
    QTcpSocket* const socket = m_lastConnection;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    const int descriptor = int(socket->socketDescriptor());
    if (beneathTls) {
        // ::send bypasses QSslSocket, so these bytes go out unencrypted inside the TLS stream.
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a short write counts as
        // failure.
        if (::send(descriptor, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) !=
            bytes.size()) {
            return false;
        }
    } else {
        socket->write(bytes);
    }
    // The client's kernel acknowledges what its socket has received: once nothing is left
    // unacknowledged, every byte waits there.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // No event loop runs here, so flush moves Qt's buffer into the kernel on each pass. The loop
    // polls every millisecond for up to ten seconds.
    while (std::chrono::steady_clock::now() < giveUp) {
        socket->flush();
        const auto* tls = qobject_cast<const QSslSocket*>(socket);
        int unacknowledged = 0;
        // SIOCOUTQ gives the bytes the kernel has sent or queued without acknowledgement; over
        // TLS, QSslSocket's own encrypted buffer must also be empty.
        if (::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0) {
            return false;
        }
        if (unacknowledged == 0 && socket->bytesToWrite() == 0 &&
            (!tls || tls->encryptedBytesToWrite() == 0)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(m_tls ? QLatin1String("https") : QLatin1String("http"))
                    .arg(m_port));
}

QSslCertificate LoopbackHttpServer::tlsCertificate()
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(
        QStringLiteral(VARROW_TEST_FIXTURES "/tls/loopback-certificate.pem"));
    // value(0) yields a null certificate when the file is missing or empty, instead of failing
    // here.
    return certificates.value(0);
}

void LoopbackHttpServer::serveTls()
{
    // Without the key no TLS listener can work, so the whole test run stops.
    QFile keyFile(QStringLiteral(VARROW_TEST_FIXTURES "/tls/loopback-key.pem"));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        qFatal("the test TLS key is missing");
    }
    sslSetup(tlsCertificate(), QSslKey(&keyFile, QSsl::Ec));
    // The setup applies to the next listener: the plain one goes, a TLS one takes a new port.
    for (QTcpServer* plain : servers()) {
        plain->close();
    }
    m_port = listen(QHostAddress::LocalHost, 0);
    m_tls = true;
    countConnections();
}

void LoopbackHttpServer::setReply(const QByteArray& method, const QString& path,
                                  ScriptedReply reply)
{
    // The key has the same "METHOD path" form that handleRequest builds, for example "GET /items".
    // Setting the same key again replaces the earlier reply.
    m_replies.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, std::move(reply));
}

bool LoopbackHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    RecordedRequest recorded;
    const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
    // The enum key is turned to upper case to give the wire form of the method, for example "Get"
    // becomes "GET".
    recorded.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
    // FullyEncoded keeps the percent-encoding the client sent, so set replies must name paths in
    // that form.
    recorded.path = request.url().path(QUrl::FullyEncoded);
    recorded.query = request.url().query(QUrl::FullyEncoded);
    recorded.headers = request.headers();
    recorded.body = request.body();
    m_requests.append(recorded);
    m_lastConnection = socket;
    if (!m_connections.contains(socket)) {
        // Destroyed sockets are pruned before each new connection is added, so the list does not
        // grow with dead entries across a long test.
        m_connections.removeAll(nullptr);
        m_connections.append(socket);
    }

    ScriptedReply reply;
    const QString key = QString::fromLatin1(recorded.method) + QLatin1Char(' ') + recorded.path;
    // A set reply answers every matching request, while a queued reply is used once; the queue is
    // reached only when nothing else matches.
    if (m_handler) {
        reply = m_handler(recorded);
    } else if (m_replies.contains(key)) {
        reply = m_replies.value(key);
    } else if (!m_queue.isEmpty()) {
        reply = m_queue.dequeue();
    } else {
        reply = ScriptedReply::json(R"({"error":"not_found"})", 404);
    }
    // Emitted after the request is recorded and before anything is written, so a listener sees the
    // request in requests() before its answer exists.
    Q_EMIT requestReceived();

    // Nothing is ever written; being in m_hanging keeps closeIdleConnections from closing the
    // socket.
    if (reply.hang) {
        m_hanging.append(socket);
        return true;
    }
    // A gate that is already open falls through to an immediate answer. The copy drops its gate so
    // the deferred write cannot wait again. Using the socket as context drops the connection if
    // the socket dies first, and a deferred whole reply goes through writeWhole, which closes the
    // connection.
    if (reply.heldUntil && !reply.heldUntil->isOpen()) {
        ScriptedReply released = reply;
        released.heldUntil.reset();
        connect(
            reply.heldUntil.get(), &Gate::opened, socket,
            [this, released, socket] {
                if (released.transfer == ScriptedReply::Transfer::whole) {
                    writeWhole(released, socket);
                } else {
                    writeRaw(released, socket);
                }
            },
            Qt::SingleShotConnection);
        return true;
    }
    if (reply.transfer != ScriptedReply::Transfer::whole) {
        writeRaw(reply, socket);
        return true;
    }
    // Content-Length is the body's size even for HEAD, so HEAD announces the length GET would
    // send.
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers) {
        responder.writeHeader(name, value);
    }
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    // The answer to HEAD has the headers of the answer to GET and no body.
    responder.writeBody(request.method() == QHttpServerRequest::Method::Head ? QByteArray()
                                                                             : reply.body);
    return true;
}

void LoopbackHttpServer::writeWhole(const ScriptedReply& reply, QTcpSocket* socket)
{
    // The reason phrase is always "Scripted", whatever the status. Because of Connection: close,
    // disconnectFromHost after the write still lets the queued bytes go out first.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) {
        bytes += name + ": " + value + "\r\n";
    }
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n" + reply.body;
    socket->write(bytes);
    socket->disconnectFromHost();
}

void LoopbackHttpServer::writeRaw(const ScriptedReply& reply, QTcpSocket* socket)
{
    using Transfer = ScriptedReply::Transfer;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    // Only brokenChunks uses chunked framing; every other raw transfer announces the full body
    // length, even when it sends less.
    const bool chunked = reply.transfer == Transfer::brokenChunks;
    head += chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "\r\n";
    // Integer division rounds down: a 5-byte body gives a 2-byte half.
    const QByteArray half = reply.body.left(reply.body.size() / 2);

    switch (reply.transfer) {
    // Writes nothing; handleRequest and the gate callback route `whole` replies elsewhere.
    case Transfer::whole: return;
    case Transfer::verbatim:
        socket->write(reply.body);
        socket->disconnectFromHost();
        return;
    case Transfer::verbatimThenIdle: socket->write(reply.body); return;
    case Transfer::cutMidBody:
        socket->write(head + half);
        socket->disconnectFromHost(); // after the bytes above are out
        return;
    case Transfer::brokenChunks:
        // For body "abcdef", the half "abc" goes out as "3\r\nabc\r\nzz\r\n": a valid chunk, then
        // a size line that is not hexadecimal.
        socket->write(head + QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\nzz\r\n");
        socket->disconnectFromHost();
        return;
    case Transfer::stallMidBody:
        socket->write(head + half);
        // Stays open with the body unfinished; closeIdleConnections skips it like a hanging reply.
        m_hanging.append(socket);
        return;
    case Transfer::trickle: {
        socket->write(head);
        auto* timer = new QTimer(socket); // goes with the connection
        QObject::connect(timer, &QTimer::timeout, socket,
                         [socket, timer, body = reply.body, sent = qsizetype(0)]() mutable {
                             if (sent == body.size()) {
                                 timer->deleteLater();
                                 return;
                             }
                             socket->write(body.mid(sent++, 1));
                         });
        timer->start(reply.trickleInterval);
        return;
    }
    }
}

// Does nothing; handleRequest returns true on every path.
void LoopbackHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

} // namespace varrow::test
