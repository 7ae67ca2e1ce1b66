/*
 * Calls the runner's update endpoints through URLSessionLocalRunnerAppClient, handing each
 * response to a decoder that reads and judges it. runnerIsReady issues a GET and turns any failure
 * into false. takeRestartRequest posts an empty object and returns a request only when it is bound
 * to the running build and its window has not passed. seedRestartIntent posts a transaction
 * binding and requires a receipt that echoes it exactly. Every rejected answer throws through
 * invalid().
 */
#include "core/update/URLSessionLocalNubelRestartController.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "core/update/VarrowTransactionBinding.h"

namespace varrow {

namespace {

const QString readinessPath = QStringLiteral("/api/v1/app/update/readiness");
const QString takePath = QStringLiteral("/api/v1/app/update/restart/take");
const QString requestPath = QStringLiteral("/api/v1/app/update/restart/request");

// At least one reason is required and at most 8: a list of 9 is rejected, as is an empty one.
constexpr qsizetype maxReasons = 8;
// Measured in grapheme clusters, so a character built from several code points counts once against
// the 240.
constexpr qsizetype maxReasonLength = 240;

bool isTimestamp(const QString& text)
{
    // A timestamp with fractional seconds is accepted as well as one without.
    return iso8601::parse(text, iso8601::Fraction::allowed).has_value();
}

// The readiness answer: every key required, then judged. A document that does not decode reads
// as not ready, like one that fails a check.
bool isReady(const QJsonObject& object)
{
    // All fields are read before any is judged, so a missing key is caught by the reader even when
    // an earlier check would already fail.
    const json::ObjectReader reader(object, QStringLiteral("restart readiness"));
    const QString type = reader.string(QStringLiteral("type"));
    const qint64 schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
    const QString state = reader.string(QStringLiteral("state"));
    const bool productActive = reader.boolean(QStringLiteral("productActive"));
    const QList<QString> reasons = reader.stringList(QStringLiteral("reasons"));
    const QString observedAt = reader.string(QStringLiteral("observedAt"));

    if (type != QStringLiteral("bf.nubel.restart-readiness.v1") || schemaVersion != 1 ||
        !productActive) {
        return false;
    }
    // Any of the three states counts as ready once the other checks pass, so "busy" and "blocked"
    // return true just as "idle" does.
    if (state != QStringLiteral("idle") && state != QStringLiteral("busy") &&
        state != QStringLiteral("blocked")) {
        return false;
    }
    if (reasons.isEmpty() || reasons.size() > maxReasons) {
        return false;
    }
    for (const QString& reason : reasons) {
        if (reason.isEmpty() || text::graphemeCount(reason) > maxReasonLength) {
            return false;
        }
    }
    return isTimestamp(observedAt);
}

struct RestartRequestEnvelope {
    QString type;
    qint64 schemaVersion = 0;
    std::optional<VarrowNubelRestartRequest> request;

    static RestartRequestEnvelope fromJson(const QJsonObject& object)
    {
        const json::ObjectReader reader(object, QStringLiteral("restart take answer"));
        RestartRequestEnvelope envelope;
        envelope.type = reader.string(QStringLiteral("type"));
        envelope.schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
        // A missing "request" object leaves the optional empty, which the caller reads as "no
        // pending request".
        if (const auto request = reader.optionalObject(QStringLiteral("request"))) {
            envelope.request = VarrowNubelRestartRequest::fromJson(*request);
        }
        return envelope;
    }
};

// Marked noreturn so that the coroutines below need no co_return after a failed check.
[[noreturn]] void invalid(const QString& detail)
{
    throw LocalExecutionPolicyControlError::invalidResponse(detail);
}

} // namespace

URLSessionLocalNubelRestartController::URLSessionLocalNubelRestartController(qint64 port)
    : m_client(port, runnerTokenFileName)
{}

QCoro::Task<bool> URLSessionLocalNubelRestartController::runnerIsReady(QString stateDirectory)
{
    try {
        QCoro::Task<bool> call = m_client.request<bool>(readinessPath, "GET", std::nullopt,
                                                        std::move(stateDirectory), &isReady);
        // The await sits inside the try, so errors raised while the task runs, not only while it
        // is created, also end in false.
        co_return co_await call;
    } catch (...) {
        // Any failure, of the transport or of the answer, means the runner is not ready.
    }
    co_return false;
}

QCoro::Task<std::optional<VarrowNubelRestartRequest>>
URLSessionLocalNubelRestartController::takeRestartRequest(QString stateDirectory,
                                                          qint64 currentBuild, QDateTime now)
{
    // Unlike readiness, transport and decoding errors are not caught here and reach the caller.
    QCoro::Task<RestartRequestEnvelope> call = m_client.request<RestartRequestEnvelope>(
        takePath, "POST", QJsonObject(), std::move(stateDirectory),
        &RestartRequestEnvelope::fromJson);
    const RestartRequestEnvelope envelope = co_await call;
    // Type and schema are checked before the request's presence, so a wrongly typed answer fails
    // even when it carries no request.
    if (envelope.type != QStringLiteral("varrow.update-restart-request.v1") ||
        envelope.schemaVersion != 1) {
        invalid(QStringLiteral("restart take answer has another type or schema version"));
    }
    if (!envelope.request) {
        co_return std::nullopt;
    }
    const VarrowNubelRestartRequest& request = *envelope.request;
    // Example: running build 41 with a request for 41 to 42 passes; a candidate of 41, an
    // installed build of 40, or a currentBuild of 0 all throw.
    if (!isValidTransactionID(request.transactionID) || currentBuild < 1 ||
        request.installedBuild != currentBuild ||
        request.candidateBuild <= request.installedBuild) {
        invalid(QStringLiteral("restart request is not for the running build"));
    }
    const auto expiresAt = iso8601::parse(request.expiresAt, iso8601::Fraction::allowed);
    // The comparison is strict, so a window expiring exactly at `now` is still accepted;
    // acceptedAt is only checked to be a timestamp.
    if (!isTimestamp(request.acceptedAt) || !expiresAt || *expiresAt < now) {
        invalid(QStringLiteral("restart request has an invalid or past window"));
    }
    co_return request;
}

QCoro::Task<void> URLSessionLocalNubelRestartController::seedRestartIntent(QString stateDirectory,
                                                                           QString transactionID,
                                                                           qint64 installedBuild,
                                                                           qint64 candidateBuild)
{
    // Checked before anything is sent, so an invalid binding never reaches the runner.
    if (!isValidTransactionBinding(transactionID, installedBuild, candidateBuild)) {
        invalid(QStringLiteral("restart binding is invalid"));
    }
    const QJsonObject body{
        {QStringLiteral("transactionId"), transactionID},
        {QStringLiteral("installedBuild"), installedBuild},
        {QStringLiteral("candidateBuild"), candidateBuild},
    };
    // The lambda keeps its own copies of the binding, which the receipt must repeat field for
    // field.
    auto acceptReceipt = [transactionID, installedBuild,
                          candidateBuild](const QJsonObject& object) -> bool {
        const json::ObjectReader reader(object, QStringLiteral("restart request receipt"));
        const QString type = reader.string(QStringLiteral("type"));
        const qint64 schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
        const QString receiptTransactionID = reader.string(QStringLiteral("transactionId"));
        const qint64 receiptInstalledBuild = reader.integer(QStringLiteral("installedBuild"));
        const qint64 receiptCandidateBuild = reader.integer(QStringLiteral("candidateBuild"));
        const QString state = reader.string(QStringLiteral("state"));
        const bool productActive = reader.boolean(QStringLiteral("productActive"));
        const QString acceptedAt = reader.string(QStringLiteral("acceptedAt"));
        if (type != QStringLiteral("bf.nubel.restart-request-receipt.v1") || schemaVersion != 1 ||
            receiptTransactionID != transactionID || receiptInstalledBuild != installedBuild ||
            receiptCandidateBuild != candidateBuild || state != QStringLiteral("accepted") ||
            !productActive || !isTimestamp(acceptedAt)) {
            // The decoder throws instead of returning false, so a rejected receipt surfaces as
            // invalidResponse.
            invalid(QStringLiteral("restart request receipt does not accept this restart"));
        }
        return true;
    };
    URLSessionLocalRunnerAppClient::Decoder<bool> decoder = std::move(acceptReceipt);
    QCoro::Task<bool> call = m_client.request<bool>(requestPath, "POST", body,
                                                    std::move(stateDirectory), std::move(decoder));
    // The decoded value is discarded: the operation either completes or throws.
    co_await call;
}

} // namespace varrow
