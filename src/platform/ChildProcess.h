#pragma once

#include "base/UniqueFd.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varrow::platform {

// How a child ended: the exit code of a normal exit, or the number of the signal that ended it.
struct ChildTermination {
    enum class Reason { exited, signalled };
    Reason reason = Reason::exited;
    int status = 0;
};

// One long-lived child process, for a program that runs beside the application (the runner), as
// opposed to a tool run to its end. The child gets exactly the arguments and environment given,
// its standard input on a pipe that the parent writes, standard output and standard error on the
// null device, and no other descriptor of this process. Its exit is reported once, on a thread of
// the layer's own; signals go through a pidfd, so a recycled process identifier is never hit.
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
public:
    struct Options {
        QString program; // absolute path; never looked up in PATH
        QStringList arguments;
        QString workingDirectory;
        // The child's whole environment: nothing is inherited from this process.
        QList<QPair<QString, QString>> environment;
    };

    // Called once, on a thread of its own, when the child has ended; it receives the handle, so
    // the receiver can tell which child ended. Must be thread-safe and must not block long.
    using TerminationHandler = std::function<void(const std::shared_ptr<ChildProcess>& child,
                                                  ChildTermination termination)>;

    // Starts the child with the handler already in place, so no exit is missed. Throws PosixError
    // when the child cannot be started (missing program, no execute permission, bad working
    // directory); nothing is left running then.
    static std::shared_ptr<ChildProcess> launch(const Options& options,
                                                TerminationHandler onTermination);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the parent's end of standard input if still open. Sends no signal and waits for
    // nothing; the exit is still reported to the handler.
    ~ChildProcess();

    pid_t processIdentifier() const noexcept { return m_pid; }

    // False once the child has ended, even before its exit was reported.
    bool isRunning() const;

    // Blocks until the child has ended (its descriptors, listening sockets among them, are closed
    // by then) or `bound` has passed. Returns whether it has ended.
    bool waitUntilEnded(std::chrono::milliseconds bound) const;

    // Writes every byte to the child's standard input, blocking until done. A child that no
    // longer reads gives PosixError (EPIPE); SIGPIPE never reaches this process for it. Throws
    // PosixError also after closeStandardInput().
    void writeStandardInput(const QByteArray& bytes);

    // Closes the parent's end, so the child reads end of input. Throws PosixError when the close
    // fails or the input was already closed.
    void closeStandardInput();

    // Sends `signal` to the child unless it has already been reaped. Returns false when nothing
    // was delivered.
    bool sendSignal(int signal) const;
    bool terminate() const;

private:
    struct Private {};

public:
    ChildProcess(Private, pid_t pid, UniqueFd pidFd, UniqueFd standardInput);

private:
    void waitForExit(TerminationHandler onTermination);

    const pid_t m_pid;
    const UniqueFd m_pidFd;
    UniqueFd m_standardInput;
    std::atomic<bool> m_reaped{false};
};

// A process this program did not start (a descendant of a child), held through a pidfd, so that a
// recycled process identifier is never signalled and its end can be waited for.
class ProcessHandle {
public:
    // None when the process has ended already, or no pidfd can be had (errno says which).
    static std::optional<ProcessHandle> open(pid_t pid);

    // False when nothing was delivered.
    bool sendSignal(int signal) const;
    // Blocks until the process has ended or `bound` has passed. Returns whether it has ended.
    bool waitUntilEnded(std::chrono::milliseconds bound) const;

private:
    explicit ProcessHandle(UniqueFd pidFd);

    UniqueFd m_pidFd;
};

} // namespace varrow::platform
