#pragma once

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

} // namespace LaunchAtLoginManager

} // namespace varrow
