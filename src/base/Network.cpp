#include "base/Network.h"

#include "base/HttpResponseReader.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace varrow::net {

namespace {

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
        if (!isFieldText(name) || !isFieldText(value) || name.isEmpty()) {
            throw TransportError(QNetworkReply::ProtocolInvalidOperationError);
        }
        const auto is = [&name](QByteArrayView own) {
            return name.compare(own, Qt::CaseInsensitive) == 0;
        };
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

// Where a connection leads and how it was made: only a request for the same may use it.
struct Origin {
    QString key; // scheme://host:port
    bool secure = false;
    QString host;
    quint16 port = 0;
    QNetworkProxy proxy;
    // The process's TLS configuration when the request was made (https only: an empty
    // configuration costs a backend certificate to make).
    std::optional<QSslConfiguration> tls;

    bool operator==(const Origin& other) const
    {
        return key == other.key && proxy == other.proxy && (!secure || tls == other.tls);
    }
};

QSslSocket* asTls(QTcpSocket* socket)
{
    return qobject_cast<QSslSocket*>(socket);
}

// The connections one thread keeps between requests, newest last. While one waits here any byte,
// close or error ends it: a server sends nothing unasked.
class ConnectionPool : public QObject {
    Q_OBJECT
public:
    static ConnectionPool& ofThisThread()
    {
        std::unique_ptr<ConnectionPool>& pool = poolOfThisThread();
        if (!pool) {
            pool = std::make_unique<ConnectionPool>();
            const QCoreApplication* application = QCoreApplication::instance();
            if (application && application->thread() == QThread::currentThread()) {
                // Before the application object takes the event dispatcher with it.
                qAddPostRoutine(&ConnectionPool::endOfThisThread);
            }
        }
        return *pool;
    }

    static void endOfThisThread()
    {
        if (std::unique_ptr<ConnectionPool>& pool = poolOfThisThread()) {
            pool->closeAll();
            pool.reset();
        }
    }

    ConnectionPool()
    {
        m_expiry.setSingleShot(true);
        connect(&m_expiry, &QTimer::timeout, this, &ConnectionPool::closeExpired);
    }
    ~ConnectionPool() override { closeAll(); }

    // A kept connection to the origin that still looks open, taken out of the pool. `mayRisk`: the
    // request may be sent again should the connection turn out closed (over TLS the pool cannot
    // tell a waiting closure alert from a session ticket).
    QTcpSocket* take(const Origin& origin, bool mayRisk)
    {
        closeExpired();
        for (auto index = qsizetype(m_idle.size()) - 1; index >= 0; --index) {
            if (!(m_idle[std::size_t(index)].origin == origin)) {
                continue;
            }
            QTcpSocket* const socket = m_idle[std::size_t(index)].socket;
            m_idle.erase(m_idle.begin() + index);
            socket->disconnect(this);
            if (looksOpen(socket, mayRisk)) {
                scheduleExpiry();
                return socket;
            }
            socket->abort();
            socket->deleteLater();
        }
        scheduleExpiry();
        return nullptr;
    }

    void keep(const Origin& origin, QTcpSocket* socket, std::chrono::milliseconds keepFor)
    {
        socket->setParent(this);
        const auto drop = [this, socket] { discard(socket); };
        connect(socket, &QTcpSocket::readyRead, this, drop);
        connect(socket, &QTcpSocket::disconnected, this, drop);
        connect(socket, &QTcpSocket::errorOccurred, this, drop);
        if (QSslSocket* tls = asTls(socket)) {
            connect(tls, &QSslSocket::newSessionTicketReceived, this,
                    [this, origin, tls] { rememberSession(origin, tls); });
        }
        m_idle.push_back({origin, socket, Clock::now() + keepFor});
        const auto sameOrigin = [&origin](const Idle& idle) { return idle.origin == origin; };
        if (std::count_if(m_idle.begin(), m_idle.end(), sameOrigin) > maxIdlePerOrigin) {
            close(std::find_if(m_idle.begin(), m_idle.end(), sameOrigin));
        }
        if (m_idle.size() > maxIdle) {
            close(m_idle.begin());
        }
        scheduleExpiry();
    }

    void rememberSession(const Origin& origin, QSslSocket* socket)
    {
        const QByteArray ticket = socket->sslConfiguration().sessionTicket();
        if (ticket.isEmpty()) {
            return;
        }
        const auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                                        [&origin](const Session& s) { return s.origin == origin; });
        if (found != m_sessions.end()) {
            m_sessions.erase(found);
        }
        m_sessions.push_back({origin, ticket});
        if (m_sessions.size() > maxSessions) {
            m_sessions.erase(m_sessions.begin());
        }
    }

    // The origin's last TLS session, made under the same TLS configuration; empty if none.
    QByteArray session(const Origin& origin) const
    {
        for (const Session& session : m_sessions) {
            if (session.origin == origin) {
                return session.ticket;
            }
        }
        return {};
    }

    void closeAll()
    {
        m_expiry.stop();
        std::vector<Idle> idle = std::exchange(m_idle, {});
        for (const Idle& connection : idle) {
            connection.socket->disconnect(this);
            connection.socket->disconnectFromHost();
            connection.socket->flush();
            delete connection.socket;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::ptrdiff_t maxIdlePerOrigin = 4;
    static constexpr std::size_t maxIdle = 16;
    static constexpr std::size_t maxSessions = 16;

    struct Idle {
        Origin origin;
        QTcpSocket* socket; // a child
        Clock::time_point until;
    };
    struct Session {
        Origin origin;
        QByteArray ticket;
    };

    static std::unique_ptr<ConnectionPool>& poolOfThisThread()
    {
        thread_local std::unique_ptr<ConnectionPool> pool;
        return pool;
    }

    static bool looksOpen(QTcpSocket* socket, bool mayRisk)
    {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
            return false;
        }
        // A close the event loop has not reported yet is already in the kernel's queue.
        char byte = 0;
        const ssize_t peeked =
            ::recv(int(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        return peeked > 0 && asTls(socket) && mayRisk;
    }

    // From the socket's own signal: it goes once the signal has returned.
    void discard(QTcpSocket* socket)
    {
        const auto found = std::find_if(m_idle.begin(), m_idle.end(), [socket](const Idle& idle) {
            return idle.socket == socket;
        });
        if (found != m_idle.end()) {
            m_idle.erase(found);
        }
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        scheduleExpiry();
    }

    // Closes a kept connection politely and lets it go once closed.
    void close(std::vector<Idle>::iterator connection)
    {
        QTcpSocket* const socket = connection->socket;
        m_idle.erase(connection);
        socket->disconnect(this);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        } else {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
        }
    }

    void closeExpired()
    {
        const Clock::time_point now = Clock::now();
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (it->until <= now) {
                const auto index = it - m_idle.begin();
                close(it);
                it = m_idle.begin() + index;
            } else {
                ++it;
            }
        }
        scheduleExpiry();
    }

    void scheduleExpiry()
    {
        if (m_idle.empty()) {
            m_expiry.stop();
            return;
        }
        const auto earliest =
            std::min_element(m_idle.begin(), m_idle.end(), [](const Idle& a, const Idle& b) {
                return a.until < b.until;
            })->until;
        // Left as it is when it comes no later than needed: come early, it closes nothing before
        // its time and is set again. Set anew for every request, it would cost more than the pool.
        if (m_expiry.isActive() && m_expiryAt <= earliest) {
            return;
        }
        m_expiryAt = earliest;
        m_expiry.start(
            std::max(std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()),
                     std::chrono::milliseconds(0)));
    }

    std::vector<Idle> m_idle;
    std::vector<Session> m_sessions;
    QTimer m_expiry;
    Clock::time_point m_expiryAt; // while m_expiry is active
};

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

    void start()
    {
        m_lastActivity = Clock::now();
        m_idle.start(m_idleLimit);
        use(ConnectionPool::ofThisThread().take(m_origin, m_idempotent));
    }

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
            if (count > 0) {
                sent = qsizetype(count);
            } else if (count < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                // Closed by the server before a byte of the request went out.
                connectionLost(
                    std::make_exception_ptr(TransportError(QNetworkReply::RemoteHostClosedError)));
                return;
            }
        }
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
        if (!m_done) {
            m_failure = std::move(failure);
            finish();
        }
    }

    // How long the connection may wait for the next request; none when it may not be used again.
    std::optional<std::chrono::milliseconds> keepFor() const
    {
        if (m_failure || !m_reader.leavesConnectionReusable() ||
            m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesToWrite() > 0 ||
            m_socket->bytesAvailable() > 0) {
            return std::nullopt;
        }
        if (const QSslSocket* socket = asTls(m_socket);
            socket && socket->encryptedBytesToWrite() > 0) {
            return std::nullopt;
        }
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

    Origin m_origin;
    bool m_bodiless = false;
    bool m_idempotent = false;
    std::optional<qint64> m_maxBodyBytes;
    QByteArray m_request;
    QTcpSocket* m_socket = nullptr; // a child while in use
    bool m_reused = false;          // the connection carried an earlier request
    bool m_retried = false;
    bool m_wroteRequest = false;
    QTimer m_idle;
    const std::chrono::milliseconds m_idleLimit;
    Clock::time_point m_lastActivity;
    HttpResponseReader m_reader;
    std::exception_ptr m_failure;
    bool m_done = false;
};

} // namespace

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
    for (Exchange* exchange : live) {
        exchange->cancel();
    }
}

bool anyUnderWayOnThisThread()
{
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
