#include "desktop/shell/LaunchAtLoginManager.h"

#include "core/app/VarrowAppModel.h"
#include "platform/LoginItemControl.h"

namespace varrow::LaunchAtLoginManager {

void sync(bool enabled, VarrowAppModel& model, platform::LoginItemControl& loginItem,
          bool isStaticPreview)
{
    if (isStaticPreview) {
        return;
    }
    try {
        const platform::LoginItemStatus status = loginItem.status();
        if (enabled && status == platform::LoginItemStatus::notRegistered) {
            loginItem.registerItem();
        } else if (!enabled && status == platform::LoginItemStatus::enabled) {
            loginItem.unregisterItem();
        }
    } catch (const std::exception&) {
        // The failure itself is not shown; the switch shows that open at login is off.
        model.setLaunchAtLoginEnabled(false);
        return;
    }
    model.setLaunchAtLoginEnabled(enabled);
}

} // namespace varrow::LaunchAtLoginManager
