/*
 * Serves scripted HTTP replies on a loopback server, keyed by "METHOD /prefix/path" texts that
 * key() builds from the method and the client's path with the base path in front. The setters fill
 * per-route tables and a fallback; each incoming request goes through answer(), which asks
 * unheldAnswer() for a reply by precedence and then attaches the route's hold gate. The server
 * records requests itself, and requestsTo() filters that record with the same prefix rule, so
 * scripting and inspection agree on which path a route means.
 */
#include "support/FakeControlPlane.h"

#include "base/Iso8601.h"
#include "base/JsonWriter.h"

namespace varrow::test {

FakeControlPlane::FakeControlPlane(QString basePath)
    : m_basePath(std::move(basePath))
    , m_prefix(m_basePath.endsWith(QLatin1Char('/')) ? m_basePath.chopped(1) : m_basePath)
{
    // Each request reads this object's tables when it arrives, so replies scripted after
    // construction still apply.
    m_server.setHandler([this](const RecordedRequest& request) { return answer(request); });
}

QString FakeControlPlane::baseURLText() const
{
    return m_server.baseUrl().toString() + m_basePath;
}

BridgeConfiguration FakeControlPlane::configuration(const QString& urlSuffix) const
{
    // Resource and audience reuse base, so a suffix such as "?x=1" reaches them as well as both
    // bridge URLs; the OAuth URLs are built from origin alone and skip both the base path and the
    // suffix.
    const QString base = baseURLText() + urlSuffix;
    const QString origin = m_server.baseUrl().toString();
    return BridgeConfiguration{
        .controlPlaneURL = *Url::parse(base),
        .runnerBridgeURL = *Url::parse(base),
        .marquenAuthorizationURL = *Url::parse(origin + QStringLiteral("/oauth/authorize")),
        .marquenTokenURL = *Url::parse(origin + QStringLiteral("/api/oauth/token")),
        .marquenClientID = BridgeConfiguration::defaultClientID,
        .marquenResource = base,
        .marquenAudience = base,
        .marquenScope = BridgeConfiguration::defaultScope,
        .marquenRedirectURI = BridgeConfiguration::redirectURI,
        .nodeExecutablePath = QStringLiteral("/usr/bin/node"),
        .varrowRepositoryPath = QStringLiteral("/nonexistent/varrow"),
        .runnerStateDirectoryPath = QStringLiteral("/nonexistent/runner"),
    };
}

void FakeControlPlane::setReply(const QByteArray& method, const QString& path, ScriptedReply reply)
{
    const QString routeKey = key(method, path);
    // The responder is dropped because unheldAnswer() consults responders before standing replies;
    // left in place it would hide this reply.
    m_responders.remove(routeKey);
    m_standing.insert(routeKey, std::move(reply));
}

void FakeControlPlane::setResponder(const QByteArray& method, const QString& path,
                                    Responder responder)
{
    const QString routeKey = key(method, path);
    // Likewise the standing reply is dropped, so the route keeps one per-route answer besides its
    // queue.
    m_standing.remove(routeKey);
    m_responders.insert(routeKey, std::move(responder));
}

void FakeControlPlane::setJsonReply(const QByteArray& method, const QString& path,
                                    const QJsonValue& body, int status)
{
    setReply(method, path, ScriptedReply::json(json::canonical(body), status));
}

void FakeControlPlane::enqueueReply(const QByteArray& method, const QString& path,
                                    ScriptedReply reply)
{
    // operator[] makes an empty queue on first use; replies leave it in the order they were
    // enqueued.
    m_queued[key(method, path)].enqueue(std::move(reply));
}

void FakeControlPlane::clearReplies()
{
    m_standing.clear();
    m_responders.clear();
    m_queued.clear();
    // Entries in m_holds are kept, so a gated route stays gated after this.
    m_fallback.reset();
}

QList<RecordedRequest> FakeControlPlane::requestsTo(const QByteArray& method,
                                                    const QString& path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_server.requests()) {
        // request.path is the path as sent without its query, so for base "/api" the path
        // "/v1/devices" matches requests to "/api/v1/devices" whatever their query.
        if (request.method == method && request.path == m_prefix + path) {
            matching.append(request);
        }
    }
    return matching;
}

QString FakeControlPlane::timestamp(const QDateTime& instant)
{
    return iso8601::formatWholeSeconds(instant);
}

void FakeControlPlane::holdAnswers(const QByteArray& method, const QString& path,
                                   std::shared_ptr<Gate> gate)
{
    // A second call for the same route replaces the earlier gate.
    m_holds.insert(key(method, path), std::move(gate));
}

ScriptedReply FakeControlPlane::answer(const RecordedRequest& request)
{
    ScriptedReply reply = unheldAnswer(request);
    // This key equals key() because request.path already carries the base path; a route without a
    // hold yields an empty pointer, which replaces any heldUntil the scripted reply carried.
    reply.heldUntil =
        m_holds.value(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    return reply;
}

ScriptedReply FakeControlPlane::unheldAnswer(const RecordedRequest& request)
{
    const QString requestKey =
        QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    auto queued = m_queued.find(requestKey);
    // A queue emptied by earlier requests stays in the table, so the isEmpty check lets the
    // request fall through to the route's other answers.
    if (queued != m_queued.end() && !queued->isEmpty()) {
        return queued->dequeue();
    }
    const auto responder = m_responders.constFind(requestKey);
    if (responder != m_responders.constEnd()) {
        // The responder runs on each request and receives all of it, so its reply can depend on
        // query, headers or body.
        return (*responder)(request);
    }
    const auto standing = m_standing.constFind(requestKey);
    if (standing != m_standing.constEnd()) {
        return *standing;
    }
    if (m_fallback) {
        return *m_fallback;
    }
    return ScriptedReply::json(R"({"error":"NOT_FOUND","message":"No reply is scripted."})", 404);
}

QString FakeControlPlane::key(const QByteArray& method, const QString& path) const
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + m_prefix + path;
}

} // namespace varrow::test
