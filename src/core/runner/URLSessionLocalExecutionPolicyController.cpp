/*
 * Turns each execution-policy operation into one request to the runner's loopback API. Each method
 * builds the JSON body for its operation and passes path, method, body and state directory to the
 * shared client, then awaits the decoded reply. The client reads the bearer token, checks who owns
 * the port's listener and turns non-2xx answers into errors. The methods here add only the request
 * shape and the answer decoders. Status is a GET without a body and the other four are POSTs;
 * nothing is kept between calls.
 */
#include "core/runner/URLSessionLocalExecutionPolicyController.h"

#include "base/Json.h"

#include <QJsonArray>

namespace varrow {

namespace {

// All five paths are fixed, begin with "/" as the client requires and hold no identifier, so none
// needs localRunnerPathSegment.
const QString statusPath = QStringLiteral("/api/v1/app/execution-policy/status");
const QString activatePath = QStringLiteral("/api/v1/app/execution-policy/activate");
const QString stopPath = QStringLiteral("/api/v1/app/execution-policy/stop");
const QString stopActivePath = QStringLiteral("/api/v1/app/execution-policy/stop-active");
const QString invalidatePath = QStringLiteral("/api/v1/app/execution-policy/invalidate");

// The answer of stop and stop-active: the stopped authority.
LocalExecutionPolicyAuthority stoppedAuthority(const QJsonObject& object)
{
    // Both stop endpoints nest the stopped authority under "authority" instead of answering with
    // it at top level, so this decoder replaces LocalExecutionPolicyAuthority::fromJson for them.
    const json::ObjectReader reader(object, QStringLiteral("stop answer"));
    return LocalExecutionPolicyAuthority::fromJson(reader.object(QStringLiteral("authority")));
}

// The answer of invalidate: a type tag, required but not judged.
QString invalidationType(const QJsonObject& object)
{
    // Decoded only so that an answer without a string "type" fails the call; invalidate drops the
    // value itself.
    return json::ObjectReader(object, QStringLiteral("invalidate answer"))
        .string(QStringLiteral("type"));
}

} // namespace

// Every call uses the general runner-token file inside the state directory it is given.
URLSessionLocalExecutionPolicyController::URLSessionLocalExecutionPolicyController(qint64 port)
    : m_client(port, runnerTokenFileName)
{}

QCoro::Task<LocalExecutionPolicyStatus>
URLSessionLocalExecutionPolicyController::status(QString stateDirectory)
{
    // Parameters are taken by value so the coroutine frame owns them across suspension.
    // stateDirectory is moved on because nothing here reads it again. The request is held in a
    // named task before it is awaited, as the client does.
    QCoro::Task<LocalExecutionPolicyStatus> call = m_client.request<LocalExecutionPolicyStatus>(
        statusPath, "GET", std::nullopt, std::move(stateDirectory),
        &LocalExecutionPolicyStatus::fromJson);
    co_return co_await call;
}

QCoro::Task<LocalExecutionPolicyActivation>
URLSessionLocalExecutionPolicyController::activate(QString stateDirectory, ExecutionPolicy policy,
                                                   LocationRoots locationRoots, QString reason,
                                                   LocalExecutionPolicyApproval approval)
{
    // Each location-root key becomes its raw string, mapped to its list of paths. Empty roots are
    // sent as an empty object, not left out.
    QJsonObject roots;
    for (auto entry = locationRoots.cbegin(); entry != locationRoots.cend(); ++entry) {
        roots.insert(rawValue(entry.key()), QJsonArray::fromStringList(entry.value()));
    }
    // The client writes the body canonically with sorted keys, so the order of entries here does
    // not matter.
    const QJsonObject body{
        {QStringLiteral("executionPolicy"), policy.toJson()},
        {QStringLiteral("locationRoots"), roots},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("approval"), approval.toJson()},
    };
    QCoro::Task<LocalExecutionPolicyActivation> call =
        m_client.request<LocalExecutionPolicyActivation>(activatePath, "POST", body,
                                                         std::move(stateDirectory),
                                                         &LocalExecutionPolicyActivation::fromJson);
    co_return co_await call;
}

QCoro::Task<LocalExecutionPolicyAuthority>
URLSessionLocalExecutionPolicyController::stop(QString stateDirectory, QString authorityID,
                                               QString authorityToken, QString reason)
{
    // This stop proves its right with the authority's token, while stopActive below sends only the
    // identifier.
    const QJsonObject body{
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("authorityToken"), authorityToken},
        {QStringLiteral("reason"), reason},
    };
    QCoro::Task<LocalExecutionPolicyAuthority> call =
        m_client.request<LocalExecutionPolicyAuthority>(
            stopPath, "POST", body, std::move(stateDirectory), &stoppedAuthority);
    co_return co_await call;
}

QCoro::Task<LocalExecutionPolicyAuthority>
URLSessionLocalExecutionPolicyController::stopActive(QString stateDirectory, QString authorityID,
                                                     QString reason)
{
    const QJsonObject body{
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("reason"), reason},
    };
    // Uses the same decoder as stop, since both answers nest the stopped authority.
    QCoro::Task<LocalExecutionPolicyAuthority> call =
        m_client.request<LocalExecutionPolicyAuthority>(
            stopActivePath, "POST", body, std::move(stateDirectory), &stoppedAuthority);
    co_return co_await call;
}

QCoro::Task<void> URLSessionLocalExecutionPolicyController::invalidate(QString stateDirectory,
                                                                       QString reason)
{
    const QJsonObject body{{QStringLiteral("reason"), reason}};
    QCoro::Task<QString> call = m_client.request<QString>(
        invalidatePath, "POST", body, std::move(stateDirectory), &invalidationType);
    // The type string is awaited and discarded: finishing without an exception is the whole
    // result.
    co_await call;
}

} // namespace varrow
