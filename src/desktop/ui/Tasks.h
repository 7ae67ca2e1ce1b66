#pragma once

#include <QCoroTask>

#include <functional>

namespace varrow::ui {

// The one way a control starts coordinator work: `work` runs on the next turn of the event loop
// on the main thread (never inside the click that asked for it), and the task it returns is let
// go (async::letGo): nobody awaits or cancels it, and the program's end waits for it. Outcomes
// reach the user through the coordinator's published state. The coordinator must outlive the task
// (it lives as long as the program).
void startTask(std::function<QCoro::Task<void>()> work);

// The same for synchronous work (a coordinator method that starts its own task).
void startAction(std::function<void()> work);

// Delivers the events already posted on this thread (queued calls and connections, tasks and
// actions started as above, layout requests) now rather than on the next turn of the event loop,
// then those they post, until none is left or a few rounds have passed. The window system's events
// (exposure, input) are left to the event loop. A window about to be drawn for the first time
// uses it, so that what it set going is in place before its first frame.
void deliverPostedEvents();

} // namespace varrow::ui
