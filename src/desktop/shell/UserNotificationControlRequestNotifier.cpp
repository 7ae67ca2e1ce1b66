/*
 * Adapts the control-request notifier interface onto desktop notifications. Each post builds the
 * core's notification content for the item, copies its identifier, title and body into a platform
 * notification and awaits the layer's post.
 */
#include "desktop/shell/UserNotificationControlRequestNotifier.h"

#include "core/app/ControlRequestNotification.h"
#include "platform/DesktopNotifications.h"

namespace varrow {

namespace {

platform::DesktopNotification desktopNotification(const ControlRequestNotification& content)
{
    return {content.identifier, content.title, content.body};
}

} // namespace

UserNotificationControlRequestNotifier::UserNotificationControlRequestNotifier()
    : m_notifications(platform::DesktopNotifications::current())
{}

UserNotificationControlRequestNotifier::UserNotificationControlRequestNotifier(
    platform::DesktopNotifications& notifications)
    : m_notifications(notifications)
{}

// Awaited only for completion; whatever the layer answers is dropped.
QCoro::Task<void> UserNotificationControlRequestNotifier::requestAuthorizationIfNeeded()
{
    co_await m_notifications.requestAuthorization();
}

// Taken by value, so the item lives in the coroutine frame and the caller's copy need not outlive
// the task.
QCoro::Task<void> UserNotificationControlRequestNotifier::post(IncomingControlRequest request)
{
    co_await m_notifications.post(
        desktopNotification(ControlRequestNotification::forRequest(request)));
}

QCoro::Task<void> UserNotificationControlRequestNotifier::post(EmergencyAuthorityRequest request)
{
    co_await m_notifications.post(
        desktopNotification(ControlRequestNotification::forRequest(request)));
}

QCoro::Task<void> UserNotificationControlRequestNotifier::post(MonitoringObservation observation)
{
    co_await m_notifications.post(
        desktopNotification(ControlRequestNotification::forObservation(observation)));
}

} // namespace varrow
