#include "base/Network.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTimer>

namespace varrow::net {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QString bare = host;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
        bare = bare.mid(1, bare.size() - 2);
    }
    const QHostAddress address(bare);
    return !address.isNull() && address.isLoopback();
}

class LoopbackDirectProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (isLoopbackHost(query.peerHostName())) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return systemProxyForQuery(query);
    }
};

QString describe(QNetworkReply::NetworkError code, const QString& fallback)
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
    default: return fallback;
    }
}

} // namespace

QNetworkAccessManager& sharedAccessManager()
{
    static QNetworkAccessManager* manager = [] {
        auto* created = new QNetworkAccessManager(); // lives for the whole process
        created->setProxyFactory(new LoopbackDirectProxyFactory());
        created->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        created->setCache(nullptr);
        created->setAutoDeleteReplies(false);
        return created;
    }();
    return *manager;
}

TransportError::TransportError(QNetworkReply::NetworkError code, const QString& description)
    : Error(description)
    , m_code(code)
{}

ResponseTooLargeError::ResponseTooLargeError()
    : Error(std::nullopt, QStringLiteral("response body too large"))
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

QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body,
                               RequestOptions options)
{
    options.cancellation.throwIfCancelled();
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    QNetworkAccessManager& manager = sharedAccessManager();
    std::unique_ptr<QNetworkReply> reply(
        body.isNull() && (method == "GET" || method == "DELETE" || method == "HEAD")
            ? manager.sendCustomRequest(request, method)
            : manager.sendCustomRequest(request, method, body));

    bool timedOut = false;
    bool tooLarge = false;
    bool cancelled = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    timer.start(options.timeout);
    if (options.maxBodyBytes) {
        const qint64 limit = *options.maxBodyBytes;
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                         [&, limit](qint64 received, qint64) {
                             if (received > limit) {
                                 tooLarge = true;
                                 reply->abort();
                             }
                         });
    }
    const auto cancelConnection = options.cancellation.onCancelled(reply.get(), [&] {
        cancelled = true;
        reply->abort();
    });

    co_await qCoro(reply.get()).waitForFinished();
    timer.stop();
    QObject::disconnect(cancelConnection);

    if (cancelled) {
        throw async::CancellationError();
    }
    if (tooLarge) {
        throw ResponseTooLargeError();
    }
    if (timedOut) {
        throw TransportError(QNetworkReply::TimeoutError,
                             describe(QNetworkReply::TimeoutError, {}));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw TransportError(reply->error(), describe(reply->error(), reply->errorString()));
    }
    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    if (options.maxBodyBytes && response.body.size() > *options.maxBodyBytes) {
        throw ResponseTooLargeError();
    }
    co_return response;
}

} // namespace varrow::net
