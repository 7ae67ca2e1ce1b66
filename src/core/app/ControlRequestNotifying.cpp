/*
 * The default emergency and monitoring posts complete at once without showing anything.
 */
#include "core/app/ControlRequestNotifying.h"

namespace varrow {

QCoro::Task<void> ControlRequestNotifying::post(EmergencyAuthorityRequest)
{
    co_return;
}

QCoro::Task<void> ControlRequestNotifying::post(MonitoringObservation)
{
    co_return;
}

} // namespace varrow
