/*
 * Runs a TLS server in the test's thread that does TLS itself with OpenSSL over memory BIOs, so a
 * test decides which encrypted bytes reach the wire and when. Each accepted socket gets a
 * Connection. received feeds its bytes to the SSL, finishes the handshake and decrypts, then
 * answerWhatArrived parses the HTTP/1.1 requests and answers each with a numbered JSON body. Bytes
 * leave only through send, which writes straight to the descriptor. seal and sealSessionTicket
 * make records without sending them, and deliver waits until the client in this process has read
 * them. Connections are named by index, their order of acceptance.
 */
#include "support/RecordSplittingTlsServer.h"

#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <chrono>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace varrow::test {

namespace {

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// sin_zero is padding and is left out of the comparison.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The two addresses of a connected IPv4 socket; nothing for anything else.
std::optional<std::pair<sockaddr_in, sockaddr_in>> addressesOf(int descriptor)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        size != sizeof local || local.sin_family != AF_INET) {
        return std::nullopt;
    }
    size = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        size != sizeof peer) {
        return std::nullopt;
    }
    return std::pair(local, peer);
}

// The descriptor of the other end of a loopback connection when that is a socket of this
// process; -1 when none is.
int otherEndInThisProcess(int descriptor)
{
    const auto ends = addressesOf(descriptor);
    if (!ends) {
        return -1;
    }
    const QStringList open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString& name : open) {
        bool number = false;
        const int candidate = name.toInt(&number);
        if (!number || candidate == descriptor) {
            continue;
        }
        const auto theirs = addressesOf(candidate);
        // The other end has our peer as its local address and our local address as its peer.
        if (theirs && sameAddress(theirs->first, ends->second) &&
            sameAddress(theirs->second, ends->first)) {
            return candidate;
        }
    }
    return -1;
}

// A request of HTTP/1.1 with its body framed by Content-Length (or none), taken off the front of
// `bytes` once it has all arrived.
std::optional<RecordedRequest> takeRequest(QByteArray& bytes)
{
    // Without a complete head, `bytes` is left untouched so the next arrival can extend it.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    // Missing parts of a short request line become empty instead of failing.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromLatin1(question < 0 ? target : target.left(question));
    if (question >= 0) {
        request.query = QString::fromLatin1(target.mid(question + 1));
    }
    qsizetype length = 0;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped.
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // The last Content-Length wins; without one the body is empty, and chunked bodies are
            // not read.
            length = value.toLongLong();
        }
    }
    // With the blank line at index 40 and a length of 5, the request ends at 49. A shorter buffer
    // waits; otherwise those bytes are removed, leaving any pipelined request that follows.
    const qsizetype end = headEnd + 4 + length;
    if (bytes.size() < end) {
        return std::nullopt;
    }
    request.body = bytes.mid(headEnd + 4, length);
    bytes.remove(0, end);
    return request;
}

} // namespace

struct RecordSplittingTlsServer::Tls {
    std::unique_ptr<SSL_CTX, ContextFree> context;
};

struct RecordSplittingTlsServer::Connection {
    // The position in m_connections, and the number tests pass to seal, send, deliver and close.
    int index = 0;
    QTcpSocket* socket = nullptr; // the listener's child
    std::unique_ptr<SSL, SslFree> ssl;
    // Both BIOs belong to the SSL after SSL_set_bio and are freed with it, so nothing here frees
    // them.
    BIO* received = nullptr; // the SSL's
    BIO* toSend = nullptr;   // the SSL's
    bool handshaken = false;
    bool closed = false;
    QByteArray plaintext; // of requests still arriving
};

RecordSplittingTlsServer::RecordSplittingTlsServer(QSsl::SslProtocol version, QObject* parent)
    : QObject(parent)
    , m_tls(std::make_unique<Tls>())
{
    m_tls->context.reset(SSL_CTX_new(TLS_server_method()));
    // Minimum and maximum are pinned to the same version, so the client can negotiate only that
    // one; any other requested version stops the run below.
    const int protocol = version == QSsl::TlsV1_2 ? TLS1_2_VERSION : TLS1_3_VERSION;
    const QByteArray certificate =
        QFile::encodeName(fixturePath(QStringLiteral("tls/loopback-certificate.pem")));
    const QByteArray key = QFile::encodeName(fixturePath(QStringLiteral("tls/loopback-key.pem")));
    if (!m_tls->context || (version != QSsl::TlsV1_2 && version != QSsl::TlsV1_3) ||
        SSL_CTX_set_min_proto_version(m_tls->context.get(), protocol) != 1 ||
        SSL_CTX_set_max_proto_version(m_tls->context.get(), protocol) != 1 ||
        SSL_CTX_use_certificate_chain_file(m_tls->context.get(), certificate.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls->context.get(), key.constData(), SSL_FILETYPE_PEM) != 1) {
        qFatal("the TLS test server cannot be set up");
    }
    connect(&m_listener, &QTcpServer::newConnection, this, &RecordSplittingTlsServer::accept);
    // Port 0 asks for a free port, which baseUrl reports.
    if (!m_listener.listen(QHostAddress::LocalHost, 0)) {
        qFatal("the TLS test server cannot listen");
    }
}

RecordSplittingTlsServer::~RecordSplittingTlsServer()
{
    for (const auto& connection : m_connections) {
        // Disconnecting first keeps abort's disconnected signal from reaching this object's
        // lambdas while it is being destroyed.
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
}

QUrl RecordSplittingTlsServer::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_listener.serverPort()));
}

void RecordSplittingTlsServer::accept()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->index = int(m_connections.size());
        connection->socket = socket;
        connection->ssl.reset(SSL_new(m_tls->context.get()));
        connection->received = BIO_new(BIO_s_mem());
        connection->toSend = BIO_new(BIO_s_mem());
        if (!connection->ssl || !connection->received || !connection->toSend) {
            qFatal("the TLS test server cannot take a connection");
        }
        SSL_set_bio(connection->ssl.get(), connection->received, connection->toSend);
        SSL_set_accept_state(connection->ssl.get());
        // The Connection itself stays where it is when m_connections grows, since only its
        // unique_ptr moves, so the lambdas may keep this pointer.
        Connection* const taken = connection.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, taken] { received(*taken); });
        connect(socket, &QTcpSocket::disconnected, this, [taken] { taken->closed = true; });
        m_connections.push_back(std::move(connection));
    }
}

void RecordSplittingTlsServer::received(Connection& connection)
{
    const QByteArray bytes = connection.socket->readAll();
    // Bytes arriving after close are read off the socket and dropped.
    if (connection.closed || bytes.isEmpty()) {
        return;
    }
    BIO_write(connection.received, bytes.constData(), int(bytes.size()));
    if (!connection.handshaken) {
        const int result = SSL_do_handshake(connection.ssl.get());
        const int error = SSL_get_error(connection.ssl.get(), result);
        // Sent even when the handshake fails, so the client gets the alert. WANT_READ or
        // WANT_WRITE means the handshake simply waits for more bytes.
        send(connection.index, sealed(connection)); // the next flight, or an alert
        if (result != 1) {
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                close(connection.index);
            }
            return;
        }
        connection.handshaken = true;
        ++m_handshakes;
    }
    char buffer[16 * 1024];
    int read = 0;
    // 16 KiB is the largest plaintext a TLS record carries; the loop drains every record already
    // buffered.
    while ((read = SSL_read(connection.ssl.get(), buffer, int(sizeof buffer))) > 0) {
        connection.plaintext.append(buffer, read);
    }
    send(connection.index, sealed(connection)); // what reading called for (a key update)
    answerWhatArrived(connection);
}

void RecordSplittingTlsServer::answerWhatArrived(Connection& connection)
{
    while (std::optional<RecordedRequest> request = takeRequest(connection.plaintext)) {
        const qsizetype index = m_requests.size();
        m_requests.append(*request);
        m_requestConnections.append(connection.index);
        // The hook may close the connection; then answering stops and any later requests stay in
        // `plaintext`.
        if (beforeAnswer) {
            beforeAnswer(index);
        }
        if (connection.closed) {
            return;
        }
        // The number counts requests across all connections: the third request the server sees
        // gets {"own":3}.
        const QByteArray body = "{\"own\":" + QByteArray::number(index + 1) + "}";
        QByteArray bytes =
            seal(connection.index, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " +
                                       QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // These bytes go out unchanged, so a test hands over records from seal or raw bytes.
        if (withAnswer) {
            bytes += withAnswer(index);
        }
        send(connection.index, bytes);
    }
}

QByteArray RecordSplittingTlsServer::sealed(Connection& connection)
{
    // Takes every record waiting in the outgoing BIO, whatever produced it; a failed read leaves
    // an empty result.
    QByteArray bytes(qsizetype(BIO_ctrl_pending(connection.toSend)), Qt::Uninitialized);
    if (!bytes.isEmpty()) {
        bytes.resize(qMax(0, BIO_read(connection.toSend, bytes.data(), int(bytes.size()))));
    }
    return bytes;
}

RecordSplittingTlsServer::Connection* RecordSplittingTlsServer::open(int connection)
{
    // Out-of-range and closed connections alike give null, so callers need one check.
    if (connection < 0 || std::size_t(connection) >= m_connections.size()) {
        return nullptr;
    }
    Connection* const found = m_connections[std::size_t(connection)].get();
    return found->closed ? nullptr : found;
}

QByteArray RecordSplittingTlsServer::seal(int connection, const QByteArray& bytes)
{
    Connection* const found = open(connection);
    // Before the handshake, or when the SSL accepts fewer bytes, nothing is returned and nothing
    // is sent.
    if (!found || !found->handshaken ||
        SSL_write(found->ssl.get(), bytes.constData(), int(bytes.size())) != int(bytes.size())) {
        return {};
    }
    return sealed(*found);
}

QByteArray RecordSplittingTlsServer::sealSessionTicket(int connection)
{
    Connection* const found = open(connection);
    // SSL_new_session_ticket only queues a ticket, and SSL_do_handshake then writes it into the
    // outgoing BIO for sealed to collect.
    if (!found || !found->handshaken || SSL_new_session_ticket(found->ssl.get()) != 1 ||
        SSL_do_handshake(found->ssl.get()) != 1) {
        return {};
    }
    return sealed(*found);
}

bool RecordSplittingTlsServer::send(int connection, const QByteArray& bytes)
{
    Connection* const found = open(connection);
    if (!found) {
        return false;
    }
    const int descriptor = int(found->socket->socketDescriptor());
    // Writes straight to the descriptor, past QTcpSocket's buffer, until every byte is taken;
    // empty input succeeds at once.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t count = ::send(descriptor, bytes.constData() + sent,
                                     std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += qsizetype(count);
    }
    return true;
}

bool RecordSplittingTlsServer::deliver(int connection, const QByteArray& bytes)
{
    // Empty bytes fail, since there would be nothing to wait for.
    if (bytes.isEmpty() || !send(connection, bytes)) {
        return false;
    }
    const int descriptor = int(m_connections[std::size_t(connection)]->socket->socketDescriptor());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Success needs both the server's send queue acknowledged and the client descriptor's
        // receive queue (SIOCINQ) empty. processEvents lets the client in this thread read them. A
        // client end that is gone counts as failure.
        const int client = otherEndInThisProcess(descriptor);
        int unacknowledged = 0;
        int unread = 0;
        if (client < 0 || ::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0 ||
            ::ioctl(client, SIOCINQ, &unread) != 0) {
            return false;
        }
        if (unacknowledged == 0 && unread == 0) {
            return true;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void RecordSplittingTlsServer::close(int connection)
{
    // The mark comes first so received and open ignore the connection at once; abort drops it
    // without a TLS closure alert.
    if (Connection* const found = open(connection)) {
        found->closed = true;
        found->socket->abort();
    }
}

} // namespace varrow::test
