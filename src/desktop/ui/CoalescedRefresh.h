#pragma once

#include <QObject>

#include <functional>

namespace varrow::ui {

// Turns any number of change notices into one refresh on the next turn of the event loop, so a
// view recomputes once after a burst of published changes. Connect the model's changed() to
// schedule(), or use watch(). Owned by the view (as its child), so no refresh runs after it.
class CoalescedRefresh : public QObject {
    Q_OBJECT
public:
    CoalescedRefresh(std::function<void()> refresh, QObject* parent);

    template <typename Sender, typename Signal>
    void watch(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &CoalescedRefresh::schedule);
    }

    bool isPending() const { return m_pending; }
    // Runs a pending refresh now (tests and first paint).
    void flush();

public Q_SLOTS:
    void schedule();

private:
    void run();

    std::function<void()> m_refresh;
    bool m_pending = false;
};

// Runs the layout requests that changed widgets have posted, so that the next paint, whenever it
// comes, draws the finished layout. Views call it after they change what they show.
void settleLayouts();

} // namespace varrow::ui
