#include "desktop/ui/CoalescedRefresh.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace varrow::ui {

CoalescedRefresh::CoalescedRefresh(std::function<void()> refresh, QObject* parent)
    : QObject(parent)
    , m_refresh(std::move(refresh))
{}

void CoalescedRefresh::schedule()
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    QMetaObject::invokeMethod(this, &CoalescedRefresh::run, Qt::QueuedConnection);
}

void CoalescedRefresh::flush()
{
    if (m_pending) {
        run();
    }
}

void CoalescedRefresh::run()
{
    if (!m_pending) {
        return;
    }
    m_pending = false;
    if (m_refresh) {
        m_refresh();
        settleLayouts();
    }
}

void settleLayouts()
{
    // Shown or hidden rows and new texts relayout through posted events, while the paint they
    // asked for comes from a timer. On a busy machine the timer can be due first, and the window
    // would show the new content at the old geometry for a frame: lay out before that can happen.
    // A relayout that changes a widget's size posts a request to its parent, which Qt leaves to
    // a later pass: one pass per level of nested widgets, and a window nests no deeper than this.
    constexpr int deepestNesting = 16;
    for (int pass = 0; pass < deepestNesting; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

} // namespace varrow::ui
