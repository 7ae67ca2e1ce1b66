#pragma once

#include "core/permissions/PermissionPolicyDrafts.h"
#include "core/permissions/PermissionPolicyEvaluation.h"
#include "core/permissions/PermissionStoreRecords.h"

#include <QString>

#include <QCoroTask>

namespace varrow {

// The runner's version-2 permission-policy API. Every call takes the runner's state directory,
// where the runner keeps its token file; the caller derives it afresh for each call. Writes carry
// the revision the user edited and the runner refuses a stale one; callers read the lists again
// after a write. Failures are the transport's LocalExecutionPolicyControlError (rejected,
// unsafeRunnerToken, invalidResponse) or a transport error, thrown unchanged.
class LocalPermissionPolicyV2Controlling {
public:
    virtual ~LocalPermissionPolicyV2Controlling() = default;

    virtual QCoro::Task<PermissionCapabilitiesList> capabilities(QString stateDirectory) = 0;
    virtual QCoro::Task<PermissionPolicyList> policies(QString stateDirectory) = 0;
    virtual QCoro::Task<PermissionFolderBindingList> bindings(QString stateDirectory) = 0;

    virtual QCoro::Task<PermissionPolicyMutation> createPolicy(QString stateDirectory,
                                                               PermissionPolicyDraft policy) = 0;
    virtual QCoro::Task<PermissionPolicyMutation> updatePolicy(QString stateDirectory,
                                                               QString policyID,
                                                               qint64 expectedRevision,
                                                               PermissionPolicyDraft policy) = 0;
    virtual QCoro::Task<PermissionPolicyMutation>
    deletePolicy(QString stateDirectory, QString policyID, qint64 expectedRevision) = 0;

    virtual QCoro::Task<PermissionPolicyMutation>
    updateDefaultBinding(QString stateDirectory, PermissionDefaultBindingDraft binding) = 0;

    virtual QCoro::Task<PermissionPolicyMutation>
    createFolderBinding(QString stateDirectory, PermissionFolderBindingDraft binding) = 0;
    // The draft's own bindingId is ignored: bindingID names the binding to change.
    virtual QCoro::Task<PermissionPolicyMutation>
    updateFolderBinding(QString stateDirectory, QString bindingID, qint64 expectedRevision,
                        PermissionFolderBindingDraft binding) = 0;
    virtual QCoro::Task<PermissionPolicyMutation>
    deleteFolderBinding(QString stateDirectory, QString bindingID, qint64 expectedRevision) = 0;

    virtual QCoro::Task<PermissionPolicyEvaluation>
    evaluate(QString stateDirectory, PermissionPolicyOperation operation) = 0;
};

} // namespace varrow
