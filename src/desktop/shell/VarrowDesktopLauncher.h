#pragma once

#include "platform/BuildIdentity.h"

#include <QStringList>

#include <memory>
#include <variant>

namespace varrow {
class TerminationSignals;
class VarrowDesktopScene;
namespace platform {
class LogindWakeMonitor;
}
} // namespace varrow

// The program's entry.
namespace varrow::VarrowDesktopLauncher {

// True when the argument list is exactly the program path followed by "--nubel-health-check":
// the update transaction starts an installed bundle so to prove that it starts.
bool isHealthCheck(const QStringList& arguments);

// The program between its application object and its event loop: the one instance per user and
// build, the scene with its windows and coordinator, and the reactions to termination signals and
// wake-ups. Lives until the event loop ends.
class RunningProgram {
public:
    explicit RunningProgram(const platform::BuildIdentity& identity);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    VarrowDesktopScene& scene() { return *m_scene; }

private:
    std::unique_ptr<VarrowDesktopScene> m_scene;
    std::unique_ptr<TerminationSignals> m_termination;
    std::unique_ptr<platform::LogindWakeMonitor> m_wake;
};

// The last of the orderly end, on the main thread once its event loop is over: cancels the
// requests and notification calls under way, lets the thread pool's work end and delivers what
// resumes, round after round, until every task let go on this thread has ended and nothing is
// under way (within a bound). The running program does it as it ends, before the scene goes.
void endWorkUnderWay();

// Brings the program up inside the application object that exists, for the build `identity`
// names: claims the single-instance channel, registers the sign-in link handler, opens the scene
// and hands it the links of this start. Returns the running program, or the exit status when this
// start ends at once (it handed its links to the instance that runs, or could not reach it); such a
// start has put no work on the thread pool.
std::variant<int, std::unique_ptr<RunningProgram>> start(const platform::BuildIdentity& identity);

// Answers the health check with status 0 at once, without any user interface, settings or
// runner; otherwise runs the application until it quits and returns its exit status.
int main(int argc, char* argv[]);

} // namespace varrow::VarrowDesktopLauncher
