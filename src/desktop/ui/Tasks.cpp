#include "desktop/ui/Tasks.h"

#include "base/Async.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace varrow::ui {

namespace {

// Layout requests climb one level of nested layouts per round, and the main window's page is about
// a dozen deep; an object that keeps posting to itself is left to the event loop after these.
constexpr int postedEventRounds = 32;

// Counts the events delivered on this thread while it is installed.
class DeliveredEvents : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        ++count;
        return false;
    }
};

} // namespace

void startTask(std::function<QCoro::Task<void>()> work)
{
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [work = std::move(work)] { async::letGo(work()); });
}

void startAction(std::function<void()> work)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

void deliverPostedEvents()
{
    DeliveredEvents delivered;
    QCoreApplication::instance()->installEventFilter(&delivered);
    // Each round delivers what was posted before it began; what those events post waits for the
    // next round.
    for (int round = 0; round < postedEventRounds; ++round) {
        const int before = delivered.count;
        QCoreApplication::sendPostedEvents();
        if (delivered.count == before) {
            break;
        }
    }
}

} // namespace varrow::ui
