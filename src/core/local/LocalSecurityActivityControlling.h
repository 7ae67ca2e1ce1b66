#pragma once

#include "core/local/SecurityActivityRecords.h"

#include <QString>

#include <QCoroTask>

namespace varrow {

// The runner's feed of recent security activity. `stateDirectory` is the runner's state
// directory holding its token file. What the transport throws reaches the caller unchanged (see
// URLSessionLocalRunnerAppClient::request).
class LocalSecurityActivityControlling {
public:
    virtual ~LocalSecurityActivityControlling() = default;

    // At most `limit` of the most recent events; the limit is clamped to 1 to 500.
    virtual QCoro::Task<SecurityEventProjection> activity(QString stateDirectory, qint64 limit) = 0;
};

} // namespace varrow
