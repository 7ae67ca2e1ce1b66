#include "desktop/ui/CoalescedRefresh.h"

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
    }
}

} // namespace varrow::ui
