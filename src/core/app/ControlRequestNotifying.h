#pragma once

#include "core/domain/ControlRequest.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/local/MonitoringRecords.h"

#include <QCoroTask>

namespace varrow {

// Tells the user about something that needs a look while the window may be hidden: a new request
// from the control plane or a monitoring observation. The coordinator decides what is announced
// and when, and remembers what it announced; an implementation keeps no record of its own.
//
// No operation fails towards the caller: a refused authorization or a notification the platform
// does not accept is dropped. Posting the same item again replaces its earlier notification (the
// identifier is fixed per item, see ControlRequestNotification).
class ControlRequestNotifying {
public:
    virtual ~ControlRequestNotifying() = default;

    // Asks the platform for permission to show alerts with sound.
    virtual QCoro::Task<void> requestAuthorizationIfNeeded() = 0;
    virtual QCoro::Task<void> post(IncomingControlRequest request) = 0;
    // Implementations without emergency or monitoring notifications show nothing.
    virtual QCoro::Task<void> post(EmergencyAuthorityRequest request);
    virtual QCoro::Task<void> post(MonitoringObservation observation);
};

} // namespace varrow
