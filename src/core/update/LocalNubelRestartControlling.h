#pragma once

#include "core/update/VarrowNubelRestartRequest.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace varrow {

// The application's client of the runner's update endpoints. `stateDirectory` is the runner state
// directory holding the token file. Errors other than the readiness answer's are the transport's:
// LocalExecutionPolicyControlError, net::TransportError.
class LocalNubelRestartControlling {
public:
    virtual ~LocalNubelRestartControlling() = default;

    // True when the runner answers with a sound readiness document for an active product, whether
    // it is idle, busy or blocked. Never throws.
    virtual QCoro::Task<bool> runnerIsReady(QString stateDirectory) = 0;

    // The restart the runner has prepared for the running build, or nothing when none is pending.
    // A request for another build, an invalid binding or one that expired before `now` throws
    // LocalExecutionPolicyControlError::invalidResponse.
    virtual QCoro::Task<std::optional<VarrowNubelRestartRequest>>
    takeRestartRequest(QString stateDirectory, qint64 currentBuild, QDateTime now) = 0;

    // Asks the runner to accept the restart into the candidate build. Implementations without it
    // send nothing and fail with LocalExecutionPolicyControlError::invalidResponse.
    virtual QCoro::Task<void> seedRestartIntent(QString stateDirectory, QString transactionID,
                                                qint64 installedBuild, qint64 candidateBuild);
};

} // namespace varrow
