#pragma once

#include "base/Async.h"
#include "base/Json.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "core/runner/LocalRunnerTokenFiles.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace varrow {

// The token files the runner writes into its state directory: its general one, and the one of
// the device context's endpoints.
inline constexpr QLatin1StringView runnerTokenFileName("runner-token");
inline constexpr QLatin1StringView deviceContextTokenFileName("device-context-token");

// One identifier as one path segment of a runner URL (encoding::identifierPathSegment, so "/" and
// "?" stay inside the segment). "", "." and ".." would address another resource once the path is
// resolved, and a text without UTF-8 form has no segment: they throw
// LocalExecutionPolicyControlError::invalidResponse before anything is sent.
QString localRunnerPathSegment(const QString& identifier);

// The one HTTP client of the runner's loopback API (http://127.0.0.1:<port>). Every call takes the
// bearer token from the owner-private file <state directory>/<tokenFileName> (read and checked
// afresh whenever the file's status differs from when its token was last read: written, replaced,
// linked, or given another owner or mode; the status is asked once per call, or taken from a
// SharedTokenLook kept meanwhile), confirms that the socket a connection to the port
// reaches belongs to the current user, sends exactly one request (net::send: no proxy, no
// redirects, no cache, time-out after 60 idle seconds, net::requestIdleLimit) and turns the answer
// into the decoded reply or an error. The value holds nothing else; copies are cheap and it may
// be destroyed while a call it started is still running.
class URLSessionLocalRunnerAppClient {
public:
    // Turns the reply object of a 2xx answer into the caller's record (usually T::fromJson). May
    // run on a worker thread, so it must not touch shared state. Dates are read with
    // iso8601::Fraction::forbidden (whole seconds): the runner never sends fractions.
    template <typename Reply>
    using Decoder = std::function<Reply(const QJsonObject&)>;

    static constexpr qint64 productionPort = 8787;
    static constexpr qint64 maxTokenFileBytes = 4096;
    static constexpr qint64 maxReplyBytes = 16 * 1024 * 1024;
    // Replies up to this size are decoded on the calling thread: a trip to a worker thread and
    // back costs more than reading them. Larger ones are decoded on the thread pool.
    static constexpr qint64 maxInlineDecodeBytes = 64 * 1024;

    URLSessionLocalRunnerAppClient(qint64 port, QString tokenFileName);

    // One look at token files, shared by the requests made while it is kept (a poll pass): each
    // request with one of these files takes the file's status from this look instead of asking
    // the file system again, so a file changed meanwhile is read afresh only by requests made
    // after the look is dropped. Taken and dropped on the main thread, where requests start; of
    // two looks kept at once the later one counts.
    class SharedTokenLook {
    public:
        SharedTokenLook(const QString& stateDirectory, const QStringList& tokenFileNames);
        ~SharedTokenLook();
        SharedTokenLook(const SharedTokenLook&) = delete;
        SharedTokenLook& operator=(const SharedTokenLook&) = delete;

        // What the look saw of `tokenFileName` (one of those looked at); absent when the file was
        // not there.
        std::optional<RunnerTokenStamp> stamp(const QString& tokenFileName) const;

    private:
        quint64 m_id;
        std::map<QString, std::optional<RunnerTokenStamp>> m_stamps;
        QStringList m_paths;
    };

    qint64 port() const noexcept { return m_port; }
    const QString& tokenFileName() const noexcept { return m_tokenFileName; }

    // Sends one request and decodes its answer. Call it from the main thread; reading the token
    // file, and the decoding of a reply over maxInlineDecodeBytes, run on the thread pool (the
    // file's status, unless a SharedTokenLook holds it, and the owner of the port's listener are
    // asked here: one system call each).
    //  - path: begins with "/", may carry a query, already percent-encoded (localRunnerPathSegment
    //    for identifiers);
    //  - method: "GET", "POST", "PUT" or "DELETE";
    //  - body: sent as compact JSON with sorted keys and unescaped "/" and the header
    //    "Content-Type: application/json"; absent means no body and no Content-Type;
    //  - stateDirectory: the runner's state directory ("." and ".." are resolved, symbolic links
    //    are not).
    // Throws LocalExecutionPolicyControlError: unsafeRunnerToken (token file refused, or another
    // user's socket listens on the port; nothing is sent), invalidResponse (a path that forms no
    // URL, a 2xx answer that is not a JSON object or that `decode` refuses), rejected (any other
    // status: the runner's "error" and "message", or the fallbacks "LOCAL_RUNNER_HTTP_<status>"
    // and "The local runner rejected this request."). Passes on unchanged: net::TransportError
    // (nothing listening on the port, a refused connection, the idle time-out, a reply cut short
    // or over maxReplyBytes), async::CancellationError, json::EncodingError for a body without
    // JSON form, PosixError when the opened token file cannot be read.
    template <typename Reply>
    QCoro::Task<Reply> request(QString path, QByteArray method, std::optional<QJsonObject> body,
                               QString stateDirectory, Decoder<Reply> decode,
                               async::CancellationToken cancellation = {}) const
    {
        // Named tasks and work items: g++ 12 destroys temporaries of a co_await expression twice.
        QCoro::Task<QByteArray> sending = send(std::move(path), std::move(method), std::move(body),
                                               std::move(stateDirectory), std::move(cancellation));
        const QByteArray reply = co_await sending;
        auto decoding = [reply, decode = std::move(decode)]() -> Reply {
            try {
                return decode(json::parseObject(reply));
            } catch (const LocalExecutionPolicyControlError&) {
                throw;
            } catch (const std::exception& error) {
                throw LocalExecutionPolicyControlError::invalidResponse(
                    QString::fromUtf8(error.what()));
            }
        };
        if (reply.size() <= maxInlineDecodeBytes) {
            co_return decoding();
        }
        QCoro::Task<Reply> decoded = async::runOnThreadPool(std::move(decoding));
        co_return co_await decoded;
    }

private:
    // Everything up to a 2xx answer, whose body it returns.
    QCoro::Task<QByteArray> send(QString path, QByteArray method, std::optional<QJsonObject> body,
                                 QString stateDirectory,
                                 async::CancellationToken cancellation) const;

    qint64 m_port;
    QString m_tokenFileName;
};

} // namespace varrow
