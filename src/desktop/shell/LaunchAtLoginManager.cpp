#include "desktop/shell/LaunchAtLoginManager.h"

#include "base/Async.h"
#include "core/app/VarrowAppModel.h"
#include "platform/LoginItemControl.h"

namespace varrow::LaunchAtLoginManager {

namespace {

// The platform side: false when registering or removing failed. The failure itself is not shown;
// the switch shows that open at login is off.
bool apply(bool enabled, platform::LoginItemControl& loginItem)
{
    try {
        const platform::LoginItemStatus status = loginItem.status();
        if (enabled && status == platform::LoginItemStatus::notRegistered) {
            loginItem.registerItem();
        } else if (!enabled && status == platform::LoginItemStatus::enabled) {
            loginItem.unregisterItem();
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

void sync(bool enabled, VarrowAppModel& model, platform::LoginItemControl& loginItem,
          bool isStaticPreview)
{
    if (isStaticPreview) {
        return;
    }
    model.setLaunchAtLoginEnabled(apply(enabled, loginItem) && enabled);
}

QCoro::Task<void> syncInBackground(bool enabled, QPointer<VarrowAppModel> model,
                                   platform::LoginItemControl& loginItem, bool isStaticPreview)
{
    if (isStaticPreview) {
        co_return;
    }
    // Named work and task: g++ 12 destroys temporaries of a co_await expression twice.
    auto applying = [enabled, item = &loginItem] { return apply(enabled, *item); };
    QCoro::Task<bool> application = async::runOnThreadPool(std::move(applying));
    const bool applied = co_await application;
    if (model) {
        model->setLaunchAtLoginEnabled(applied && enabled);
    }
}

} // namespace varrow::LaunchAtLoginManager
