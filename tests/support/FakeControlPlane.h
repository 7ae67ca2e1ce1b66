#pragma once

#include "core/hosted/BridgeConfiguration.h"
#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QQueue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varrow::test {

// A stand-in for the hosted control plane on 127.0.0.1: records every request (method, path as
// sent, query, headers, body) and answers with replies scripted per method and path. Paths are
// given as the client writes them ("/v1/devices"); the fake serves them below its base path
// ("/api" unless told otherwise), so a request that loses the base path finds no reply.
//
// Precedence for a request: the next queued reply of its method and path, then the responder or
// the standing reply of its method and path, then the fallback reply, else 404 with a public
// error. Requests are
// answered in the test's thread while it runs an event loop (test::await).
class FakeControlPlane {
public:
    explicit FakeControlPlane(QString basePath = QStringLiteral("/api"));

    LoopbackHttpServer& server() { return m_server; }
    const QString& basePath() const { return m_basePath; }

    // "http://127.0.0.1:<port>" (https once the server serves TLS) followed by the base path.
    QString baseURLText() const;
    // A configuration that passes validation and sends every bridge request here. `urlSuffix` is
    // appended to the control-plane URL (and so to the resource and audience), for example a query
    // or fragment that must not reach the requests.
    BridgeConfiguration configuration(const QString& urlSuffix = {}) const;

    // Answers every request of `method` to `path` (without query) with `reply` from now on.
    void setReply(const QByteArray& method, const QString& path, ScriptedReply reply);
    // The same with a JSON body written canonically.
    void setJsonReply(const QByteArray& method, const QString& path, const QJsonValue& body,
                      int status = 200);
    // Answers every request of `method` to `path` (without query) with what `responder` makes of
    // it, from now on, in place of a standing reply (a stateful stand-in's route).
    using Responder = std::function<ScriptedReply(const RecordedRequest&)>;
    void setResponder(const QByteArray& method, const QString& path, Responder responder);
    // Answers the next request of `method` to `path` with `reply`, once, before the standing one.
    void enqueueReply(const QByteArray& method, const QString& path, ScriptedReply reply);
    // Holds every answer of `method` to `path` from now on until `gate` opens (see
    // ScriptedReply::heldUntil).
    void holdAnswers(const QByteArray& method, const QString& path, std::shared_ptr<Gate> gate);
    // Answers every request that has no reply of its own with `reply` instead of 404.
    void setFallbackReply(ScriptedReply reply) { m_fallback = std::move(reply); }
    // Forgets every scripted reply, the fallback included.
    void clearReplies();

    // Every request received, oldest first; paths as sent, base path included.
    const QList<RecordedRequest>& requests() const { return m_server.requests(); }
    // Those of `method` to `path` (given without the base path).
    QList<RecordedRequest> requestsTo(const QByteArray& method, const QString& path) const;
    void clearRequests() { m_server.clearRequests(); }

    // A date as the control plane writes it: UTC, whole seconds.
    static QString timestamp(const QDateTime& instant);

private:
    ScriptedReply answer(const RecordedRequest& request);
    ScriptedReply unheldAnswer(const RecordedRequest& request);
    QString key(const QByteArray& method, const QString& path) const;

    LoopbackHttpServer m_server;
    QString m_basePath;
    QString m_prefix; // the base path without a trailing "/"
    QHash<QString, ScriptedReply> m_standing;
    QHash<QString, Responder> m_responders;
    QHash<QString, QQueue<ScriptedReply>> m_queued;
    std::optional<ScriptedReply> m_fallback;
    QHash<QString, std::shared_ptr<Gate>> m_holds;
};

} // namespace varrow::test
