#pragma once

#include "core/runner/RunnerHealth.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace varrow {

namespace platform {
class ChildProcess;
}

struct RunnerLaunchConfiguration;

// Owns the one runner process. Starts it from a validated configuration and hands it its
// bootstrap handoff on standard input, mirrors its state in `health`, reports a non-zero exit of
// the runner it still tracks, and stops it politely or freezes and kills its whole process tree.
// No timer, no retry: the coordinator recovers through the unexpected-exit handler.
//
// Lives on the main thread. The runner's exit is noticed on another thread and handled here on
// the next turn of the event loop; an exit of a runner that was stopped or replaced meanwhile
// changes nothing.
class RunnerSupervisor : public QObject {
    Q_OBJECT
    Q_PROPERTY(varrow::RunnerHealth health READ health NOTIFY healthChanged)

public:
    // Called on the main thread with the exit status (exit code or signal number) of a runner
    // that ended on its own with a status other than 0.
    using UnexpectedExitHandler = std::function<void(qint32 status)>;

    // Freezes the runner, kills its descendants and then the runner itself, and waits until each
    // process of that tree has ended or `bound` has passed. True when all have ended.
    using TreeStop =
        std::function<bool(platform::ChildProcess& runner, std::chrono::milliseconds bound)>;

    static constexpr std::chrono::milliseconds kEmergencyStopExitBound{2000};

    explicit RunnerSupervisor(QObject* parent = nullptr);
    // Ends the process tree with `treeStop` instead of stopTree (tests).
    explicit RunnerSupervisor(TreeStop treeStop, QObject* parent = nullptr);
    // Forgets the runner without signalling it or waiting for it.
    ~RunnerSupervisor() override;

    const RunnerHealth& health() const { return m_health; }

    const UnexpectedExitHandler& unexpectedExitHandler() const { return m_unexpectedExitHandler; }
    void setUnexpectedExitHandler(UnexpectedExitHandler handler);

    // Validates, launches the runner, writes the whole handoff to its standard input and closes
    // it; returns with `health` at running. Throws RunnerLaunchError (already running, or the
    // configuration's own), or the launch, write or close failure (PosixError), after which
    // `health` is failed and no child is left running.
    void start(const RunnerLaunchConfiguration& configuration);

    // Forgets the runner and sends it SIGTERM; never waits.
    void stop();

    // Freezes the runner with SIGSTOP and kills its descendants and then itself with SIGKILL.
    // Blocks while the process tree is read and until every process of it has ended (at most
    // kEmergencyStopExitBound), so a runner started next finds its port free; then forgets the
    // runner, sets `health` to stopped and returns true. When a process of the tree outlives the
    // bound, returns false and changes nothing else: the runner stays current and shown as it
    // was, the next call tries again, and its late end reads as stopped, not as an unexpected
    // exit.
    bool emergencyStop();

    // The standard TreeStop: signals through pidfds, so a recycled identifier is never hit.
    static bool stopTree(platform::ChildProcess& runner, std::chrono::milliseconds bound);

Q_SIGNALS:
    // On every assignment of `health`, also one that keeps the value.
    void healthChanged();

private:
    void setHealth(RunnerHealth health);
    void processTermination(const std::shared_ptr<platform::ChildProcess>& child, qint32 status);

    TreeStop m_treeStop;
    RunnerHealth m_health;
    std::shared_ptr<platform::ChildProcess> m_process;
    // An emergency stop of the current process did not see it end.
    bool m_stopPending = false;
    UnexpectedExitHandler m_unexpectedExitHandler;
};

} // namespace varrow
