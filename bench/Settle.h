#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace varrow::bench {

// Delivers events until a round delivers none (at most `rounds` rounds): whatever a change set
// off in the windows (queued refreshes, rows shown, layout, painting, deferred deletions) has run.
inline void deliverUntilQuiet(int rounds = 1000)
{
    class Counter : public QObject {
    public:
        int delivered = 0;

    protected:
        bool eventFilter(QObject*, QEvent*) override
        {
            ++delivered;
            return false;
        }
    };
    Counter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    for (int round = 0; round < rounds; ++round) {
        counter.delivered = 0;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (counter.delivered == 0) {
            break;
        }
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

} // namespace varrow::bench
