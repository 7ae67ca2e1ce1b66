/*
 * Sends the app's permission store requests to the local runner and decodes each reply into its
 * store record. Each public method picks a fixed v2 endpoint (plus an id segment for one policy or
 * binding), an HTTP method and an optional JSON body. It hands these and the caller's state
 * directory to the file-local call<Reply>, which passes Reply::fromJson to the client as its
 * decoder. Every write replies with a PermissionPolicyMutation. Writes that replace or delete a
 * stored record send the caller's expected revision in the body.
 */
#include "core/permissions/URLSessionLocalPermissionPolicyV2Controller.h"

#include "core/permissions/PermissionJson.h"

#include <QJsonObject>

namespace varrow {

namespace {

// The endpoint paths are fixed; the default binding's path sits beneath the folder bindings path
// with "default" as its last segment.
const QString capabilitiesPath = QStringLiteral("/api/v2/app/capabilities");
const QString policiesPath = QStringLiteral("/api/v2/app/policies");
const QString bindingsPath = QStringLiteral("/api/v2/app/folder-bindings");
const QString defaultBindingPath = QStringLiteral("/api/v2/app/folder-bindings/default");
const QString evaluationsPath = QStringLiteral("/api/v2/app/policy-evaluations");

// The id passes through localRunnerPathSegment before it is joined, so the path is built from the
// returned segment and not from the raw id.
QString policyPath(const QString& policyID)
{
    return policiesPath + QLatin1Char('/') + localRunnerPathSegment(policyID);
}

QString bindingPath(const QString& bindingID)
{
    return bindingsPath + QLatin1Char('/') + localRunnerPathSegment(bindingID);
}

// Every update and delete starts its body here, so "expectedRevision" is always present. The
// update methods then add their own keys to this object.
QJsonObject revisionBody(qint64 expectedRevision)
{
    return {{QStringLiteral("expectedRevision"), expectedRevision}};
}

// One transport call decoded as Reply. The client is a copy: the controller may be gone once the
// call suspends.
template <typename Reply>
QCoro::Task<Reply> call(URLSessionLocalRunnerAppClient client, QString path, QByteArray method,
                        std::optional<QJsonObject> body, QString stateDirectory)
{
    // Named decoder and task: g++ 12 destroys temporaries of a co_await expression twice.
    URLSessionLocalRunnerAppClient::Decoder<Reply> decode = &Reply::fromJson;
    // The path, method, body and state directory are coroutine parameters held by value, so moving
    // them into the request cannot leave the caller's values dangling.
    QCoro::Task<Reply> sending =
        client.request<Reply>(std::move(path), std::move(method), std::move(body),
                              std::move(stateDirectory), std::move(decode));
    co_return co_await sending;
}

} // namespace

// The client is built once from the port and runnerTokenFileName and is the controller's only
// state. call() copies it for each request.
URLSessionLocalPermissionPolicyV2Controller::URLSessionLocalPermissionPolicyV2Controller(
    qint64 port)
    : m_client(port, runnerTokenFileName)
{}

QCoro::Task<PermissionCapabilitiesList>
URLSessionLocalPermissionPolicyV2Controller::capabilities(QString stateDirectory)
{
    // The three reads are GETs with no body; they differ only in path and in the record decoded.
    QCoro::Task<PermissionCapabilitiesList> sending = call<PermissionCapabilitiesList>(
        m_client, capabilitiesPath, "GET", std::nullopt, std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyList>
URLSessionLocalPermissionPolicyV2Controller::policies(QString stateDirectory)
{
    QCoro::Task<PermissionPolicyList> sending = call<PermissionPolicyList>(
        m_client, policiesPath, "GET", std::nullopt, std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionFolderBindingList>
URLSessionLocalPermissionPolicyV2Controller::bindings(QString stateDirectory)
{
    QCoro::Task<PermissionFolderBindingList> sending = call<PermissionFolderBindingList>(
        m_client, bindingsPath, "GET", std::nullopt, std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation>
URLSessionLocalPermissionPolicyV2Controller::createPolicy(QString stateDirectory,
                                                          PermissionPolicyDraft policy)
{
    // Creation sends the draft as the whole body, without an expected revision.
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, policiesPath, "POST", policy.toJson(), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation> URLSessionLocalPermissionPolicyV2Controller::updatePolicy(
    QString stateDirectory, QString policyID, qint64 expectedRevision, PermissionPolicyDraft policy)
{
    const QString path = policyPath(policyID);
    // Unlike createPolicy, the draft is nested under "policy" next to the revision, for example
    // {"expectedRevision": 3, "policy": {...}}.
    QJsonObject body = revisionBody(expectedRevision);
    body.insert(QStringLiteral("policy"), policy.toJson());
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, path, "PUT", std::move(body), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation>
URLSessionLocalPermissionPolicyV2Controller::deletePolicy(QString stateDirectory, QString policyID,
                                                          qint64 expectedRevision)
{
    const QString path = policyPath(policyID);
    // A delete still carries a body, which holds only the expected revision.
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, path, "DELETE", revisionBody(expectedRevision), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation>
URLSessionLocalPermissionPolicyV2Controller::updateDefaultBinding(
    QString stateDirectory, PermissionDefaultBindingDraft binding)
{
    // The body is built member by member from the draft, and the path names no id since each store
    // has one default binding. defaultPolicyId is always sent here.
    QJsonObject body = revisionBody(binding.expectedRevision);
    body.insert(QStringLiteral("defaultPolicyId"), binding.defaultPolicyId);
    body.insert(QStringLiteral("escalations"), permissionjson::array(binding.escalations));
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, defaultBindingPath, "PUT", std::move(body), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation>
URLSessionLocalPermissionPolicyV2Controller::createFolderBinding(
    QString stateDirectory, PermissionFolderBindingDraft binding)
{
    // Creation sends the folder binding draft's own JSON unchanged.
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, bindingsPath, "POST", binding.toJson(), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation>
URLSessionLocalPermissionPolicyV2Controller::updateFolderBinding(
    QString stateDirectory, QString bindingID, qint64 expectedRevision,
    PermissionFolderBindingDraft binding)
{
    const QString path = bindingPath(bindingID);
    // Everything of the draft but its own bindingId: the path names the binding.
    QJsonObject body = revisionBody(expectedRevision);
    body.insert(QStringLiteral("folder"), binding.folder.toJson());
    // defaultPolicyId is sent only when the draft has one, so leaving it out of an update is not
    // the same as sending an empty string.
    permissionjson::insertIfPresent(body, QStringLiteral("defaultPolicyId"),
                                    binding.defaultPolicyId);
    body.insert(QStringLiteral("escalations"), permissionjson::array(binding.escalations));
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, path, "PUT", std::move(body), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyMutation>
URLSessionLocalPermissionPolicyV2Controller::deleteFolderBinding(QString stateDirectory,
                                                                 QString bindingID,
                                                                 qint64 expectedRevision)
{
    const QString path = bindingPath(bindingID);
    // Same body as deletePolicy; only the path differs.
    QCoro::Task<PermissionPolicyMutation> sending = call<PermissionPolicyMutation>(
        m_client, path, "DELETE", revisionBody(expectedRevision), std::move(stateDirectory));
    co_return co_await sending;
}

QCoro::Task<PermissionPolicyEvaluation>
URLSessionLocalPermissionPolicyV2Controller::evaluate(QString stateDirectory,
                                                      PermissionPolicyOperation operation)
{
    // The operation's JSON is the whole request body, and the reply's operation field is decoded
    // separately as the runner read it.
    QCoro::Task<PermissionPolicyEvaluation> sending = call<PermissionPolicyEvaluation>(
        m_client, evaluationsPath, "POST", operation.toJson(), std::move(stateDirectory));
    co_return co_await sending;
}

} // namespace varrow
