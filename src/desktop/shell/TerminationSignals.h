#pragma once

#include "base/UniqueFd.h"

#include <QObject>

class QSocketNotifier;

namespace varrow {

// Turns SIGTERM, SIGINT and SIGHUP (logout, a service manager, Control-C) into an orderly end of
// the event loop, so the coordinator hears of the end as with "Quit" and stops the runner instead
// of leaving it behind. The handler only writes one byte to a pipe; the rest runs on the main
// thread. One per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are in place.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested();

private:
    UniqueFd m_read;
    UniqueFd m_write;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace varrow
