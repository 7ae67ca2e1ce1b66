#pragma once

#include <QCoroTask>

#include <functional>

namespace varrow::ui {

// The one way a control starts coordinator work: `work` runs on the next turn of the event loop
// on the main thread (never inside the click that asked for it), and the task it returns runs on
// by itself; nobody awaits or cancels it. Outcomes reach the user through the coordinator's
// published state. The coordinator must outlive the task (it lives as long as the program).
void startTask(std::function<QCoro::Task<void>()> work);

// The same for synchronous work (a coordinator method that starts its own task).
void startAction(std::function<void()> work);

} // namespace varrow::ui
