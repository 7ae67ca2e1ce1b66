#pragma once

#include "core/local/MonitoringRecords.h"

#include <QString>

#include <QCoroTask>

namespace varrow {

// The runner's monitoring brief and its acknowledgement. `stateDirectory` is the runner's state
// directory holding its token file. Each operation is one request; what the transport throws
// reaches the caller unchanged (see URLSessionLocalRunnerAppClient::request).
class LocalMonitoringControlling {
public:
    virtual ~LocalMonitoringControlling() = default;

    virtual QCoro::Task<MonitoringBrief> brief(QString stateDirectory) = 0;
    // Acknowledges the actionable observations up to and including `throughObservationID`.
    virtual QCoro::Task<MonitoringAcknowledgement> acknowledge(QString stateDirectory,
                                                               QString throughObservationID) = 0;
};

} // namespace varrow
