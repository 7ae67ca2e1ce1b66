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

namespace varrow::net {

// How long a kept connection waits for its origin's next request before it is closed.
inline constexpr std::chrono::milliseconds connectionIdleLimit = std::chrono::seconds(30);

// The request time-out of every client: a request fails once no byte has moved in either
// direction for this long (connecting included). A reply that keeps arriving may take longer.
inline constexpr std::chrono::milliseconds requestIdleLimit = std::chrono::seconds(60);

// A failure of the transport itself: no connection, TLS refused, the time-out, a transfer cut
// short after the status line. Reaches callers of the clients unchanged.
class TransportError : public Error {
public:
    // With the transport's own sentence for the code ("Could not connect to the server.", "The
    // network connection was lost.", ...).
    explicit TransportError(QNetworkReply::NetworkError code);
    TransportError(QNetworkReply::NetworkError code, const QString& description);

    QNetworkReply::NetworkError code() const noexcept { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

// The reply body passed `maxBodyBytes`; the transfer was stopped. A transport failure like any
// other transfer cut short.
class ResponseTooLargeError : public TransportError {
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
    // Clients keep requestIdleLimit; only the transport's own tests shorten it.
    std::chrono::milliseconds idleLimit = requestIdleLimit;
    std::optional<qint64> maxBodyBytes;
    async::CancellationToken cancellation;
};

// Sends one HTTP/1.1 request (TLS for https, verified as the system trusts; loopback hosts never
// through a proxy, other hosts through the system proxy as a tunnel). Connections are kept alive
// per origin (scheme, host, port, proxy and TLS configuration) on the calling thread: a few wait
// between requests, each closed after `connectionIdleLimit` without use (sooner when the server
// says so) and at the program's end; new TLS connections resume the origin's last session. Only a
// connection whose response was read whole and framed by its length or chunks, which the server
// keeps, and on which it sent nothing after the response but TLS's own whole records (a session
// ticket), is used again: bytes after a response, or any part of a record, are never the next one.
// Any failure, time-out or cancellation closes it. A request that meets a kept connection closed by
// the server before any byte of the answer is sent once more on a new connection when it cannot
// have been acted on: an idempotent method, or nothing of it written. Redirects are not followed (a
// 3xx is returned like any status), nothing is cached, no content coding is asked for. Any HTTP
// status with its whole body is a response, the body read strictly as HttpResponseReader says; the
// rest throws TransportError (ResponseTooLargeError among them) or async::CancellationError. A body
// shorter than its Content-Length or a broken chunked encoding is a TransportError, whatever the
// status. Qt's own HTTP client is not used: it hands over such bodies as complete.
QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {},
                               RequestOptions options = {});

// Cancels every request of the calling thread still under way: each awaiting send() throws
// async::CancellationError once the thread's events are next handled. For a program's orderly end,
// so that nothing is left waiting on a connection.
void cancelAllOnThisThread();
bool anyUnderWayOnThisThread();

// Closes the connections the calling thread keeps between requests (a TLS connection with its
// closure alert). For a program's orderly end; the main thread's also close as the application
// object goes.
void closeIdleConnectionsOnThisThread();

} // namespace varrow::net
