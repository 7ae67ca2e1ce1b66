#pragma once

#include "core/app/ControlRequestNotifying.h"

namespace varrow {

namespace platform {
class DesktopNotifications;
}

// Announces requests and observations as desktop notifications, one per item: the identifier of
// the item's notification makes a repeat replace the earlier one. Nothing is remembered here
// beyond what the notification layer needs for that replacement.
class UserNotificationControlRequestNotifier final : public ControlRequestNotifying {
public:
    // Over the process-wide notification layer of the session bus.
    UserNotificationControlRequestNotifier();
    // Over the given layer, which must outlive the notifier.
    explicit UserNotificationControlRequestNotifier(platform::DesktopNotifications& notifications);

    // Asks whether a notification server answers; the answer is not needed, since posts to a
    // missing server end quietly.
    QCoro::Task<void> requestAuthorizationIfNeeded() override;
    QCoro::Task<void> post(IncomingControlRequest request) override;
    QCoro::Task<void> post(EmergencyAuthorityRequest request) override;
    QCoro::Task<void> post(MonitoringObservation observation) override;

private:
    platform::DesktopNotifications& m_notifications;
};

} // namespace varrow
