#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace varrow::platform {

// One run of a short-lived program to its end.
struct ProcessRequest {
    QString program; // absolute path; never looked up in PATH
    QStringList arguments;
    // The child's whole environment: nothing is inherited from this process.
    QList<QPair<QString, QString>> environment;
    QString workingDirectory; // empty: this process's
    // Written whole, then the pipe is closed; without input the child reads end-of-file at once.
    std::optional<QByteArray> standardInput;
    // Bytes of standard output (and of standard error, when captured) kept in memory. Both streams
    // are always drained while the child runs, so it never blocks on a full pipe; what lies past
    // the limit is dropped and reported.
    qint64 outputLimit = 1 << 20;
    bool captureStandardError = false;
    // After this long the child's process group gets SIGTERM, and SIGKILL `killGrace` later if it
    // is still there. Without a limit the run waits as long as the child runs.
    std::optional<std::chrono::milliseconds> timeLimit;
    std::chrono::milliseconds killGrace = std::chrono::seconds(1);
};

struct ProcessResult {
    bool started = false;     // false: the program could not be started at all
    bool inputFailed = false; // writing or closing standard input failed
    bool timedOut = false;    // the time limit ended the run
    bool outputExceeded = false;
    std::optional<int> exitCode;   // when it exited normally
    std::optional<int> exitSignal; // when a signal ended it
    QByteArray standardOutput;
    QByteArray standardError;
    int startErrno = 0;

    // Exited on its own with status 0, within its time and output limits.
    bool succeeded() const
    {
        return started && !inputFailed && !timedOut && !outputExceeded && exitCode == 0;
    }
};

// Runs the program in its own process group with standard input, output and error on pipes and no
// other descriptor inherited, and waits for it. Blocks the calling thread; for synchronous code.
ProcessResult runProcess(const ProcessRequest& request);

// The same on the global thread pool; resumes the caller on its own thread.
QCoro::Task<ProcessResult> runProcessAsync(ProcessRequest request);

} // namespace varrow::platform
