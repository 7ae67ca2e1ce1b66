/*
 * Sends one HTTP/1.1 request per Exchange over a QTcpSocket or QSslSocket. It reuses a connection
 * the thread's ConnectionPool kept, or opens one directly or through a tunnelling proxy. send()
 * builds the Exchange, starts it and awaits finished(); meanwhile the socket's signals drive it,
 * read() feeds an HttpResponseReader, and every ending (complete, failed, timed out or cancelled)
 * passes through finish(). finish() returns a reusable socket to the pool or aborts it. A
 * per-thread set of live exchanges lets a thread cancel them all or ask whether any is under way.
 */
#include "base/Network.h"

#include "base/ConnectionPool.h"
#include "base/HttpResponseReader.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <utility>

namespace varrow::net {

namespace {

// Only the name localhost, in any case, or a literal loopback address counts. Any other name gives
// a null QHostAddress and is not loopback.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Loopback hosts are reached directly; others through the system's proxy for the URL, which a
// socket can only use as a tunnel (CONNECT or SOCKS).
QNetworkProxy proxyFor(const QUrl& url)
{
    if (!isLoopbackHost(url.host())) {
        for (QNetworkProxy proxy :
             QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
            switch (proxy.type()) {
            case QNetworkProxy::HttpProxy:
            case QNetworkProxy::Socks5Proxy: return proxy;
            case QNetworkProxy::HttpCachingProxy:
                proxy.setType(QNetworkProxy::HttpProxy);
                return proxy;
            case QNetworkProxy::NoProxy:
            case QNetworkProxy::DefaultProxy: return QNetworkProxy(QNetworkProxy::NoProxy);
            case QNetworkProxy::FtpCachingProxy: break;
            }
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// UnknownContentError carries the size-limit message, as ResponseTooLargeError uses it.
QString describe(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::TimeoutError: return QStringLiteral("The request timed out.");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to the server.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server "
                              "cannot be made.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The network connection was lost.");
    case QNetworkReply::ProtocolFailure: return QStringLiteral("The response could not be parsed.");
    case QNetworkReply::ProtocolUnknownError: return QStringLiteral("The URL is not supported.");
    case QNetworkReply::ProtocolInvalidOperationError:
        return QStringLiteral("The request could not be formed.");
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("The response exceeded the maximum size allowed.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("Could not connect to the server through the proxy.");
    default: return QStringLiteral("A network error occurred.");
    }
}

// Socket errors with no match, NetworkError among them, become UnknownNetworkError; for that code
// socketFailed keeps the socket's own error text.
QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError: return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyProtocolError: return QNetworkReply::UnknownProxyError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// A name or value holding CR, LF or NUL could end its line early and add lines of its own, so
// requestBytes refuses it.
bool isFieldText(QByteArrayView text)
{
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

// The request's bytes: request line, Host, the caller's headers, then ours, then the body.
QByteArray requestBytes(const QNetworkRequest& request, const QByteArray& method,
                        const QByteArray& body, bool hasBody)
{
    const QUrl url = request.url();
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    const QList<QByteArray> names = request.rawHeaderList();
    // One buffer, made large enough at once: the headers are a few hundred bytes.
    QByteArray bytes;
    bytes.reserve(256 + path.size() + host.size() + (hasBody ? body.size() : 0));
    bytes.append(method).append(' ').append(path.isEmpty() ? QByteArray("/") : path);
    if (url.hasQuery()) {
        bytes.append('?').append(url.query(QUrl::FullyEncoded).toLatin1());
    }
    bytes.append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n");
    for (const QByteArray& name : names) {
        const QByteArray value = request.rawHeader(name);
        // Checked before the skip below, so even a header that would be dropped fails the request
        // if its text is bad.
        if (!isFieldText(name) || !isFieldText(value) || name.isEmpty()) {
            throw TransportError(QNetworkReply::ProtocolInvalidOperationError);
        }
        const auto is = [&name](QByteArrayView own) {
            return name.compare(own, Qt::CaseInsensitive) == 0;
        };
        // Framing and connection fields are written only by this code, so the caller's values for
        // them never reach the wire.
        if (is("host") || is("content-length") || is("connection") || is("transfer-encoding") ||
            is("accept-encoding") || is("keep-alive")) {
            continue; // the transport's own
        }
        bytes.append(name).append(": ").append(value).append("\r\n");
    }
    if (!request.hasRawHeader("User-Agent")) {
        bytes.append("User-Agent: VarrowDesktop\r\n");
    }
    bytes.append("Accept-Encoding: identity\r\n");
    if (hasBody) {
        bytes.append("Content-Length: ").append(QByteArray::number(body.size())).append("\r\n");
    }
    bytes.append("\r\n");
    if (hasBody) {
        bytes.append(body);
    }
    return bytes;
}

QSslSocket* asTls(QTcpSocket* socket)
{
    return qobject_cast<QSslSocket*>(socket);
}

// These are the methods HTTP defines as idempotent. For them, connectionLost may resend the
// request on a new connection even after it was written on a kept one.
bool isIdempotent(const QByteArray& method)
{
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" ||
           method == "PUT" || method == "DELETE";
}

// One request, on a kept connection or a new one, driven by the socket's signals; finished() is
// queued, so the awaiting coroutine never resumes inside a socket signal.
class Exchange : public QObject {
    Q_OBJECT
    using Clock = std::chrono::steady_clock;

public:
    // Nothing joins the live set until the last line, so a request rejected by a throw leaves no
    // entry behind. Only http and https URLs with a host are accepted.
    Exchange(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body,
             const RequestOptions& options)
        : m_bodiless(method == "HEAD")
        , m_idempotent(isIdempotent(method))
        , m_maxBodyBytes(options.maxBodyBytes)
        , m_idleLimit(options.idleLimit)
        , m_reader(m_bodiless, m_maxBodyBytes)
    {
        if (!isToken(method)) {
            throw TransportError(QNetworkReply::ProtocolInvalidOperationError);
        }
        const QUrl url = request.url();
        const QString scheme = url.scheme().toLower();
        m_origin.secure = scheme == QLatin1String("https");
        if (!url.isValid() || (!m_origin.secure && scheme != QLatin1String("http")) ||
            url.host().isEmpty()) {
            throw TransportError(QNetworkReply::ProtocolUnknownError);
        }
        // A null body on GET, DELETE or HEAD means no body at all. Any other method always sends
        // Content-Length, 0 for a null body.
        const bool hasBody =
            !(body.isNull() && (method == "GET" || method == "DELETE" || method == "HEAD"));
        m_request = requestBytes(request, method, body, hasBody);

        m_origin.host = url.host();
        m_origin.port = quint16(url.port(m_origin.secure ? 443 : 80));
        m_origin.key = scheme + QLatin1String("://") + url.host(QUrl::FullyEncoded) +
                       QLatin1Char(':') + QString::number(m_origin.port);
        m_origin.proxy = proxyFor(url);
        if (m_origin.secure) {
            m_origin.tls = QSslConfiguration::defaultConfiguration();
        }

        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, &Exchange::idleTimerFired);
        liveExchanges().insert(this);
    }
    ~Exchange() override { liveExchanges().erase(this); }

    // The exchanges of the calling thread that have not been destroyed yet.
    static std::set<Exchange*>& liveExchanges()
    {
        thread_local std::set<Exchange*> live;
        return live;
    }

    // The idle limit counts from here. take may return nullptr, in which case use() opens a new
    // connection.
    void start()
    {
        m_lastActivity = Clock::now();
        m_idle.start(m_idleLimit);
        use(ConnectionPool::ofThisThread().take(m_origin, m_idempotent));
    }

    // Like every other way of ending, this does nothing once the exchange is done.
    void cancel() { fail(async::CancellationError()); }

    // The response, or the failure rethrown; once finished() was emitted.
    HttpResponse takeResponse()
    {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        return m_reader.takeResponse();
    }

Q_SIGNALS:
    void finished();

private:
    // Sends the request on `kept`, or on a new connection when there is none.
    void use(QTcpSocket* kept)
    {
        m_reader = HttpResponseReader(m_bodiless, m_maxBodyBytes, m_origin.secure);
        m_wroteRequest = false;
        m_reused = kept != nullptr;
        if (kept) {
            m_socket = kept;
            m_socket->setParent(this);
            watchSocket();
            writeRequest();
            return;
        }
        if (m_origin.secure) {
            auto* socket = new QSslSocket(this);
            QSslConfiguration configuration = *m_origin.tls;
            // Keeps session persistence on so the socket gives out its ticket. The pool stores it
            // on encrypted and on each new ticket, and hands it back to resume the next handshake
            // with this origin.
            configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            const QByteArray session = ConnectionPool::ofThisThread().session(m_origin);
            if (!session.isEmpty()) {
                configuration.setSessionTicket(session);
            }
            socket->setSslConfiguration(configuration);
            connect(socket, &QSslSocket::encrypted, this, [this, socket] {
                ConnectionPool::ofThisThread().rememberSession(m_origin, socket);
                writeRequest();
            });
            connect(socket, &QSslSocket::newSessionTicketReceived, this, [this, socket] {
                ConnectionPool::ofThisThread().rememberSession(m_origin, socket);
            });
            m_socket = socket;
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QTcpSocket::connected, this, &Exchange::writeRequest);
        }
        m_socket->setProxy(m_origin.proxy);
        connect(m_socket, &QTcpSocket::connected, this, &Exchange::noteActivity);
        watchSocket();
        if (QSslSocket* socket = asTls(m_socket)) {
            socket->connectToHostEncrypted(m_origin.host, m_origin.port);
            followTlsRecords(socket);
        } else {
            m_socket->connectToHost(m_origin.host, m_origin.port);
        }
    }

    void watchSocket()
    {
        connect(m_socket, &QTcpSocket::readyRead, this, &Exchange::read);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Exchange::noteActivity);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &Exchange::socketFailed);
        connect(m_socket, &QTcpSocket::disconnected, this, &Exchange::closed);
    }

    // Notes the time only: a timer set anew for every read and write would cost more than the
    // request's own work. When it fires it waits on for what is left of the limit.
    void noteActivity() { m_lastActivity = Clock::now(); }

    // The timer runs for only the time left rather than restarting on each activity. With a 30 s
    // limit and the last activity 20 s ago it is started again for 10 s; it fails only after a
    // full limit with nothing read or written.
    void idleTimerFired()
    {
        if (m_done) {
            return;
        }
        const Clock::duration idle = Clock::now() - m_lastActivity;
        if (idle < m_idleLimit) {
            m_idle.start(std::chrono::ceil<std::chrono::milliseconds>(m_idleLimit - idle));
            return;
        }
        fail(TransportError(QNetworkReply::TimeoutError));
    }

    void writeRequest()
    {
        noteActivity();
        qsizetype sent = 0;
        if (!m_origin.secure && m_socket->proxy().type() == QNetworkProxy::NoProxy) {
            // Straight to the connected descriptor: the socket would copy a small request into a
            // fresh 32 KiB buffer first. What the kernel does not take now goes the usual way.
            const ssize_t count =
                ::send(int(m_socket->socketDescriptor()), m_request.constData(),
                       std::size_t(m_request.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            // MSG_DONTWAIT never blocks, and MSG_NOSIGNAL turns a closed peer into EPIPE instead
            // of a signal. If the kernel takes 300 of 500 bytes, the other 200 go to write(). A
            // count of 0, or any other error, sends the whole request through the socket.
            if (count > 0) {
                sent = qsizetype(count);
            } else if (count < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                // Closed by the server before a byte of the request went out.
                connectionLost(
                    std::make_exception_ptr(TransportError(QNetworkReply::RemoteHostClosedError)));
                return;
            }
        }
        // Set before the socket write, since from here on the server may act on the request.
        m_wroteRequest = true;
        if (sent < m_request.size()) {
            m_socket->write(sent == 0 ? m_request : m_request.sliced(sent));
        }
    }

    void read()
    {
        if (m_done) {
            return;
        }
        noteActivity();
        try {
            // Exactly what is there: readAll() would allocate 32 KiB per call.
            m_reader.feed(m_socket->read(m_socket->bytesAvailable()));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (m_reader.isComplete()) {
            finish();
        }
    }

    void closed()
    {
        if (m_done) {
            return;
        }
        // Bytes that came with the close may complete the response. If the reader then accepts the
        // close as the end, the response finishes. If it throws, connectionLost chooses between a
        // retry and failing.
        read(); // what arrived with the close
        if (m_done) {
            return;
        }
        try {
            m_reader.connectionClosed();
        } catch (...) {
            connectionLost(std::current_exception());
            return;
        }
        finish();
    }

    void socketFailed(QAbstractSocket::SocketError error)
    {
        // A close reported as an error is handled like a normal close. NetworkError may lead to a
        // retry; every other error fails at once.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            closed();
            return;
        }
        const QNetworkReply::NetworkError code = networkError(error);
        std::exception_ptr failure =
            std::make_exception_ptr(code == QNetworkReply::UnknownNetworkError
                                        ? TransportError(code, m_socket->errorString())
                                        : TransportError(code));
        if (error == QAbstractSocket::NetworkError) {
            connectionLost(std::move(failure)); // a reset or a broken pipe
        } else {
            fail(std::move(failure));
        }
    }

    // The connection ended before the response did. A kept connection the server had closed
    // while it waited is replaced once, when the request cannot have been acted on.
    void connectionLost(std::exception_ptr failure)
    {
        if (m_done) {
            return;
        }
        // A replacement needs all of these: a reused connection, no earlier retry, no response
        // bytes, and either an idempotent method or a request not yet written. The old socket is
        // unhooked before abort, so its signals no longer reach this exchange.
        if (m_reused && !m_retried && !m_reader.hasReceivedAnything() &&
            (m_idempotent || !m_wroteRequest)) {
            m_retried = true;
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater(); // we may be inside one of its signals
            m_socket = nullptr;
            use(nullptr);
            return;
        }
        fail(std::move(failure));
    }

    template <typename Failure>
    void fail(const Failure& failure)
    {
        fail(std::make_exception_ptr(failure));
    }
    void fail(std::exception_ptr failure)
    {
        // Only the first failure is kept; m_done drops every later one.
        if (!m_done) {
            m_failure = std::move(failure);
            finish();
        }
    }

    // How long the connection may wait for the next request; none when it may not be used again.
    std::optional<std::chrono::milliseconds> keepFor() const
    {
        // A connection is kept only after a clean, complete response on a still-connected socket
        // with nothing left to write or read.
        if (m_failure || !m_reader.leavesConnectionReusable() ||
            m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesToWrite() > 0 ||
            m_socket->bytesAvailable() > 0) {
            return std::nullopt;
        }
        // Part of a record in the TLS layer came after the response: its rest would be read as
        // the next one.
        if (const QSslSocket* socket = asTls(m_socket);
            socket && (socket->encryptedBytesToWrite() > 0 || !receivedWholeTlsRecords(socket))) {
            return std::nullopt;
        }
        // connectionIdleLimit is capped one second below the server's keep-alive timeout. A 5 s
        // timeout gives at most 4 s; a 1 s timeout gives 0, so the connection is closed.
        std::chrono::milliseconds keep = connectionIdleLimit;
        if (const auto timeout = m_reader.keepAliveTimeout()) {
            // A second short of the server's own limit, so that it never closes one we send on.
            keep = std::min(keep, std::chrono::milliseconds(*timeout - std::chrono::seconds(1)));
        }
        return keep > std::chrono::milliseconds(0) ? std::optional(keep) : std::nullopt;
    }

    void finish()
    {
        if (m_done) {
            return;
        }
        // Runs once. The socket is unhooked before the pool takes it, so its later signals never
        // reach this exchange. A socket that cannot be kept is aborted.
        m_done = true;
        m_idle.stop();
        if (const auto keep = keepFor()) {
            m_socket->disconnect(this);
            ConnectionPool::ofThisThread().keep(m_origin, m_socket, *keep);
            m_socket = nullptr;
        } else {
            m_socket->abort();
        }
        QMetaObject::invokeMethod(this, &Exchange::finished, Qt::QueuedConnection);
    }

    // Host, port, TLS settings and proxy; the pool is asked for and given connections by this
    // whole value.
    Origin m_origin;
    bool m_bodiless = false;
    bool m_idempotent = false;
    std::optional<qint64> m_maxBodyBytes;
    // Built once in the constructor, so a retry on a new connection sends the same bytes.
    QByteArray m_request;
    QTcpSocket* m_socket = nullptr; // a child while in use
    bool m_reused = false;          // the connection carried an earlier request
    // Allows at most one replacement connection per exchange.
    bool m_retried = false;
    // Whether any of the request may have reached the server; connectionLost uses it to decide
    // whether a non-idempotent request can be sent again.
    bool m_wroteRequest = false;
    QTimer m_idle;
    const std::chrono::milliseconds m_idleLimit;
    // Set by noteActivity; idleTimerFired measures from it.
    Clock::time_point m_lastActivity;
    HttpResponseReader m_reader;
    std::exception_ptr m_failure;
    // Set by finish(); after that every handler returns at once.
    bool m_done = false;
};

} // namespace

// The message comes from describe() for the code.
TransportError::TransportError(QNetworkReply::NetworkError code)
    : TransportError(code, describe(code))
{}

TransportError::TransportError(QNetworkReply::NetworkError code, const QString& description)
    : Error(description)
    , m_code(code)
{}

ResponseTooLargeError::ResponseTooLargeError()
    : TransportError(QNetworkReply::UnknownContentError)
{}

// The match ignores case. With several headers of one name the first is returned, and nullopt when
// there is none.
std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

void cancelAllOnThisThread()
{
    // A copy: cancelling never destroys an exchange, but keep the walk independent of the set.
    const std::set<Exchange*> live = Exchange::liveExchanges();
    // Each cancel only marks its exchange done and queues finished(), so the awaiting send() calls
    // resume later and rethrow CancellationError.
    for (Exchange* exchange : live) {
        exchange->cancel();
    }
}

bool anyUnderWayOnThisThread()
{
    // True from an Exchange's construction until send() destroys it, including while its
    // finished() is still queued.
    return !Exchange::liveExchanges().empty();
}

void closeIdleConnectionsOnThisThread()
{
    ConnectionPool::ofThisThread().closeAll();
}

QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body,
                               RequestOptions options)
{
    options.cancellation.throwIfCancelled();
    // The unique_ptr keeps the exchange, and any socket it did not return to the pool, alive until
    // the response is taken. The cancellation link uses the exchange as context and is cut once
    // finished() has arrived.
    const auto exchange = std::make_unique<Exchange>(request, method, body, options);
    const auto cancelConnection =
        options.cancellation.onCancelled(exchange.get(), [e = exchange.get()] { e->cancel(); });
    exchange->start();
    co_await qCoro(exchange.get(), &Exchange::finished);
    QObject::disconnect(cancelConnection);
    co_return exchange->takeResponse();
}

} // namespace varrow::net

#include "Network.moc"
