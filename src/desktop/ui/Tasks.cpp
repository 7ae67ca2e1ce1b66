#include "desktop/ui/Tasks.h"

#include <QCoreApplication>
#include <QTimer>

namespace varrow::ui {

void startTask(std::function<QCoro::Task<void>()> work)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [work = std::move(work)] {
        // A started task that is let go runs to its end and frees itself then.
        QCoro::Task<void> task = work();
        Q_UNUSED(task);
    });
}

void startAction(std::function<void()> work)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

} // namespace varrow::ui
