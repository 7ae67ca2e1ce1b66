#pragma once

#include "core/domain/ExecutionPolicy.h"
#include "core/runner/LocalExecutionPolicyRecords.h"

#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

namespace varrow {

// The application's handle on the runner's local execution authorities (Dangerous Mode among
// them). Every operation is one call of the runner's local API and passes on what the transport
// throws (see URLSessionLocalRunnerAppClient::request); answers come back undecided: what they
// mean is the caller's to judge. `stateDirectory` is the runner's state directory holding its
// token file.
class LocalExecutionPolicyControlling {
public:
    using LocationRoots = QMap<ExecutionPolicyLocation, QList<QString>>;

    virtual ~LocalExecutionPolicyControlling() = default;

    virtual QCoro::Task<LocalExecutionPolicyStatus> status(QString stateDirectory) = 0;

    // Activates `policy` (sent as it is, unvalidated) with the roots of each location.
    virtual QCoro::Task<LocalExecutionPolicyActivation>
    activate(QString stateDirectory, ExecutionPolicy policy, LocationRoots locationRoots,
             QString reason, LocalExecutionPolicyApproval approval) = 0;

    // Stops the authority whose identifier and token (from its activation) the caller holds.
    virtual QCoro::Task<LocalExecutionPolicyAuthority>
    stop(QString stateDirectory, QString authorityID, QString authorityToken, QString reason) = 0;

    // Stops the authority by its identifier alone. Implementations without it send nothing and
    // fail with LocalExecutionPolicyControlError::invalidResponse.
    virtual QCoro::Task<LocalExecutionPolicyAuthority>
    stopActive(QString stateDirectory, QString authorityID, QString reason);

    // Invalidates every local execution authority of the runner.
    virtual QCoro::Task<void> invalidate(QString stateDirectory, QString reason) = 0;
};

} // namespace varrow
