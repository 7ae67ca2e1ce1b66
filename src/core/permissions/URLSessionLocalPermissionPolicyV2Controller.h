#pragma once

#include "core/permissions/LocalPermissionPolicyV2Controlling.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"

namespace varrow {

// The version-2 permission API over the runner's loopback transport (token file "runner-token").
// Stateless: it fixes method, path and body of each call and returns the runner's record
// unchanged; it validates, caches, merges and retries nothing. Identifiers become one
// percent-encoded path segment each ("/" included); "", "." and ".." are refused with
// invalidResponse before anything is sent.
class URLSessionLocalPermissionPolicyV2Controller final
    : public LocalPermissionPolicyV2Controlling {
public:
    explicit URLSessionLocalPermissionPolicyV2Controller(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<PermissionCapabilitiesList> capabilities(QString stateDirectory) override;
    QCoro::Task<PermissionPolicyList> policies(QString stateDirectory) override;
    QCoro::Task<PermissionFolderBindingList> bindings(QString stateDirectory) override;
    QCoro::Task<PermissionPolicyMutation> createPolicy(QString stateDirectory,
                                                       PermissionPolicyDraft policy) override;
    QCoro::Task<PermissionPolicyMutation> updatePolicy(QString stateDirectory, QString policyID,
                                                       qint64 expectedRevision,
                                                       PermissionPolicyDraft policy) override;
    QCoro::Task<PermissionPolicyMutation> deletePolicy(QString stateDirectory, QString policyID,
                                                       qint64 expectedRevision) override;
    QCoro::Task<PermissionPolicyMutation>
    updateDefaultBinding(QString stateDirectory, PermissionDefaultBindingDraft binding) override;
    QCoro::Task<PermissionPolicyMutation>
    createFolderBinding(QString stateDirectory, PermissionFolderBindingDraft binding) override;
    QCoro::Task<PermissionPolicyMutation>
    updateFolderBinding(QString stateDirectory, QString bindingID, qint64 expectedRevision,
                        PermissionFolderBindingDraft binding) override;
    QCoro::Task<PermissionPolicyMutation> deleteFolderBinding(QString stateDirectory,
                                                              QString bindingID,
                                                              qint64 expectedRevision) override;
    QCoro::Task<PermissionPolicyEvaluation> evaluate(QString stateDirectory,
                                                     PermissionPolicyOperation operation) override;

private:
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
