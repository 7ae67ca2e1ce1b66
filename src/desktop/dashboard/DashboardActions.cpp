/*
 * Builds the dashboard's action set from a VarrowAppModel. Each action captures a QPointer to the
 * model, which becomes null once the model is destroyed, so an action invoked after that does
 * nothing. The coroutine helpers check the pointer only before they start awaiting. The relaunch
 * retry runs synchronously rather than as a task.
 */
#include "desktop/dashboard/DashboardActions.h"

#include "core/app/VarrowAppModel.h"

#include <QPointer>

namespace varrow {

namespace {

// When the pointer is null, the task finishes at once without awaiting anything. The pointer is
// not checked again after the await starts.
QCoro::Task<void> setMonitoring(QPointer<VarrowAppModel> model, bool enabled)
{
    if (model) {
        co_await model->setMonitoringEnabled(enabled);
    }
}

QCoro::Task<void> setGPTConnection(QPointer<VarrowAppModel> model, bool enabled)
{
    if (model) {
        co_await model->setGPTConnectionEnabled(enabled);
    }
}

QCoro::Task<void> check(QPointer<VarrowAppModel> model)
{
    if (model) {
        co_await model->checkForUpdates();
    }
}

QCoro::Task<void> apply(QPointer<VarrowAppModel> model)
{
    if (model) {
        co_await model->applyCheckedUpdate();
    }
}

} // namespace

DashboardActions DashboardActions::of(VarrowAppModel& model)
{
    // A single guarded pointer is shared by copy into every lambda below.
    QPointer<VarrowAppModel> target(&model);
    DashboardActions actions;
    actions.setMonitoringEnabled = [target](bool enabled) {
        return setMonitoring(target, enabled);
    };
    actions.setGPTConnectionEnabled = [target](bool enabled) {
        return setGPTConnection(target, enabled);
    };
    actions.checkForUpdates = [target] { return check(target); };
    actions.applyCheckedUpdate = [target] { return apply(target); };
    // This action returns void and calls the model directly, unlike the task-returning actions
    // above.
    actions.retryRelaunchAfterUpdate = [target] {
        if (target) {
            target->retryRelaunchAfterUpdate();
        }
    };
    return actions;
}

} // namespace varrow
