#pragma once

#include <QCoroTask>

#include <functional>

namespace varrow {

class VarrowAppModel;

// The coordinator actions of the switch rows and the software-updates card, handed to the views
// by the composition root (of()), so that the views and their tests do not depend on where the
// coordinator defines them. An absent action does nothing.
struct DashboardActions {
    std::function<QCoro::Task<void>(bool enabled)> setMonitoringEnabled;
    std::function<QCoro::Task<void>(bool enabled)> setGPTConnectionEnabled;
    std::function<QCoro::Task<void>()> checkForUpdates;
    std::function<QCoro::Task<void>()> applyCheckedUpdate;
    std::function<void()> retryRelaunchAfterUpdate;

    // The model's own methods; the model must outlive every task they start.
    static DashboardActions of(VarrowAppModel& model);
};

} // namespace varrow
