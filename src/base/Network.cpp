#include "base/Network.h"

#include "base/HttpResponseReader.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <exception>
#include <memory>
#include <set>
#include <sys/socket.h>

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
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (!isFieldText(name) || !isFieldText(value) || name.isEmpty()) {
            throw TransportError(QNetworkReply::ProtocolInvalidOperationError);
        }
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" ||
            lower == "transfer-encoding" || lower == "accept-encoding") {
            continue; // the transport's own
        }
        bytes += name + ": " + value + "\r\n";
    }
    if (!request.hasRawHeader("User-Agent")) {
        bytes += "User-Agent: VarrowDesktop\r\n";
    }
    bytes += "Accept-Encoding: identity\r\nConnection: close\r\n";
    if (hasBody) {
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return bytes + "\r\n" + (hasBody ? body : QByteArray());
}

// One request on one connection, driven by the socket's signals; finished() is queued, so the
// awaiting coroutine never resumes inside a socket signal.
class Exchange : public QObject {
    Q_OBJECT
public:
    Exchange(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body,
             const RequestOptions& options)
        : m_url(request.url())
        , m_reader(method == "HEAD", options.maxBodyBytes)
    {
        const QString scheme = m_url.scheme().toLower();
        m_secure = scheme == QLatin1String("https");
        if (!m_url.isValid() || (!m_secure && scheme != QLatin1String("http")) ||
            m_url.host().isEmpty()) {
            throw TransportError(QNetworkReply::ProtocolUnknownError);
        }
        const bool hasBody =
            !(body.isNull() && (method == "GET" || method == "DELETE" || method == "HEAD"));
        m_request = requestBytes(request, method, body, hasBody);

        if (m_secure) {
            auto* socket = new QSslSocket(this);
            connect(socket, &QSslSocket::encrypted, this, &Exchange::writeRequest);
            m_socket = socket;
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QTcpSocket::connected, this, &Exchange::writeRequest);
        }
        m_socket->setProxy(proxyFor(m_url));
        connect(m_socket, &QTcpSocket::connected, this, &Exchange::restartIdleTimer);
        connect(m_socket, &QTcpSocket::readyRead, this, &Exchange::read);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Exchange::restartIdleTimer);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &Exchange::socketFailed);
        connect(m_socket, &QTcpSocket::disconnected, this, &Exchange::closed);

        m_idle.setSingleShot(true);
        m_idle.setInterval(options.idleLimit);
        connect(&m_idle, &QTimer::timeout, this,
                [this] { fail(TransportError(QNetworkReply::TimeoutError)); });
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
        m_idle.start();
        const quint16 port = quint16(m_url.port(m_secure ? 443 : 80));
        if (auto* socket = qobject_cast<QSslSocket*>(m_socket)) {
            socket->connectToHostEncrypted(m_url.host(), port);
        } else {
            m_socket->connectToHost(m_url.host(), port);
        }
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
    void restartIdleTimer()
    {
        if (!m_done) {
            m_idle.start();
        }
    }

    void writeRequest()
    {
        restartIdleTimer();
        qsizetype sent = 0;
        if (!m_secure && m_socket->proxy().type() == QNetworkProxy::NoProxy) {
            // Straight to the connected descriptor: the socket would copy a small request into a
            // fresh 32 KiB buffer first. What the kernel does not take now goes the usual way.
            const ssize_t count =
                ::send(int(m_socket->socketDescriptor()), m_request.constData(),
                       std::size_t(m_request.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) {
                sent = qsizetype(count);
            }
        }
        if (sent < m_request.size()) {
            m_socket->write(sent == 0 ? m_request : m_request.sliced(sent));
        }
    }

    void read()
    {
        if (m_done) {
            return;
        }
        restartIdleTimer();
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
            fail(std::current_exception());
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
        fail(code == QNetworkReply::UnknownNetworkError
                 ? TransportError(code, m_socket->errorString())
                 : TransportError(code));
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

    void finish()
    {
        if (m_done) {
            return;
        }
        m_done = true;
        m_idle.stop();
        m_socket->abort(); // one request per connection
        QMetaObject::invokeMethod(this, &Exchange::finished, Qt::QueuedConnection);
    }

    QUrl m_url;
    bool m_secure = false;
    QByteArray m_request;
    QTcpSocket* m_socket = nullptr; // a child
    QTimer m_idle;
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
