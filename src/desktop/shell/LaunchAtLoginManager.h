#pragma once

#include <QCoroTask>
#include <QPointer>

namespace varrow {

class VarrowAppModel;

namespace platform {
class LoginItemControl;
}

// Makes the login item follow the wanted open-at-login state and records the outcome in the
// coordinator.
namespace LaunchAtLoginManager {

// In a static preview nothing happens. Otherwise registers the item when `enabled` and it is not
// registered, removes it when not `enabled` and it is enabled, and leaves it alone in every other
// state (switched off by the user in the desktop's settings, program not found, already as
// wanted). Then stores `enabled`, or false when the platform call failed.
void sync(bool enabled, VarrowAppModel& model, platform::LoginItemControl& loginItem,
          bool isStaticPreview);

// The same with the login item's file work on the thread pool; the outcome is stored on the
// calling thread, unless the coordinator is gone by then. `loginItem` must outlive the call.
QCoro::Task<void> syncInBackground(bool enabled, QPointer<VarrowAppModel> model,
                                   platform::LoginItemControl& loginItem, bool isStaticPreview);

} // namespace LaunchAtLoginManager

} // namespace varrow
