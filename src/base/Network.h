#pragma once

#include "base/Async.h"
#include "base/Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace varrow::net {

// The process's one access manager (main thread). Loopback hosts never go through a proxy;
// other hosts use the system proxy configuration.
QNetworkAccessManager& sharedAccessManager();

// A failure of the transport itself: no connection, TLS refused, the time-out. Reaches callers of
// the clients unchanged.
class TransportError : public Error {
public:
    TransportError(QNetworkReply::NetworkError code, const QString& description);

    QNetworkReply::NetworkError code() const noexcept { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

// The reply body passed `maxBodyBytes`; the transfer was stopped.
class ResponseTooLargeError : public Error {
public:
    ResponseTooLargeError();
};

struct HttpResponse {
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct RequestOptions {
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    std::optional<qint64> maxBodyBytes;
    async::CancellationToken cancellation;
};

// Sends one request: redirects are not followed (a 3xx is returned like any status), nothing is
// cached, TLS verification stays on. Any HTTP status is a response; the rest throws
// TransportError, ResponseTooLargeError or async::CancellationError.
QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {},
                               RequestOptions options = {});

} // namespace varrow::net
