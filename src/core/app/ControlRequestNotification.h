#pragma once

#include "core/domain/ControlRequest.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/local/MonitoringRecords.h"

#include <QString>

namespace varrow {

// The content of one user notification: its identifier (the same item always gets the same one,
// so a repeat replaces the earlier notification), title and body. Labels, summaries and
// identifiers are used as received, without escaping or trimming; a notifier that needs markup
// escaping does it itself.
struct ControlRequestNotification {
    QString identifier;
    QString title;
    QString body;

    // "varrow-control-" and the request identifier.
    static ControlRequestNotification forRequest(const IncomingControlRequest& request);
    // "varrow-emergency-" and the request identifier; the lifetime in whole minutes.
    static ControlRequestNotification forRequest(const EmergencyAuthorityRequest& request);
    // "varrow-monitoring-" and the observation identifier.
    static ControlRequestNotification forObservation(const MonitoringObservation& observation);

    bool operator==(const ControlRequestNotification&) const = default;
};

} // namespace varrow
