/*
 * Owns the one runner child process and keeps its health in step with it. start() validates,
 * launches, writes the handoff to standard input and reports running. A termination seen on the
 * watcher thread is queued to the main thread and matched against m_process, so a stopped or
 * replaced child is ignored. emergencyStop() kills the whole tree through the injected tree stop
 * and reports stopped only after the tree has ended within the bound.
 */
#include "core/runner/RunnerSupervisor.h"

#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerLaunchError.h"
#include "core/runner/RunnerProcessTree.h"
#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <optional>
#include <vector>

namespace varrow {

namespace {

const QString launchFailureMessage = QStringLiteral("Could not launch the Varrow runner.");

QMap<QString, QString> applicationEnvironment()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> variables;
    for (const QString& name : environment.keys()) {
        variables.insert(name, environment.value(name));
    }
    return variables;
}

} // namespace

RunnerSupervisor::RunnerSupervisor(QObject* parent)
    : RunnerSupervisor(&RunnerSupervisor::stopTree, parent)
{}

RunnerSupervisor::RunnerSupervisor(TreeStop treeStop, QObject* parent)
    : QObject(parent)
    , m_treeStop(std::move(treeStop))
{}

RunnerSupervisor::~RunnerSupervisor() = default;

void RunnerSupervisor::setUnexpectedExitHandler(UnexpectedExitHandler handler)
{
    m_unexpectedExitHandler = std::move(handler);
}

void RunnerSupervisor::setHealth(RunnerHealth health)
{
    m_health = std::move(health);
    Q_EMIT healthChanged();
}

void RunnerSupervisor::start(const RunnerLaunchConfiguration& configuration)
{
    if (m_process && m_process->isRunning()) {
        throw RunnerLaunchError(RunnerLaunchError::Kind::alreadyRunning);
    }
    // The configuration is validated and the handoff built before any state changes, so a
    // configuration error leaves the health and m_process as they were.
    configuration.validate();
    const QByteArray handoff = configuration.privateSessionInput();
    setHealth(RunnerHealth::starting());

    platform::ChildProcess::Options options;
    options.program = configuration.nodeExecutableURL.toLocalFile();
    options.arguments = {configuration.runnerScriptURL().toLocalFile()};
    options.workingDirectory = configuration.repositoryURL.toLocalFile();
    const QMap<QString, QString> environment = configuration.environment(applicationEnvironment());
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        options.environment.append({it.key(), it.value()});
    }

    // The exit is noticed on the watcher's thread; state changes only here, on the main thread.
    QPointer<RunnerSupervisor> weakSelf(this);
    auto onTermination = [weakSelf](const std::shared_ptr<platform::ChildProcess>& child,
                                    platform::ChildTermination termination) {
        // Without an application there is no main event loop to deliver to, so the termination is
        // dropped.
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [weakSelf, child, status = qint32(termination.status)] {
                if (weakSelf) {
                    weakSelf->processTermination(child, status);
                }
            },
            Qt::QueuedConnection);
    };

    std::shared_ptr<platform::ChildProcess> child;
    try {
        child = platform::ChildProcess::launch(options, std::move(onTermination));
        // m_process is set before the handoff is written so that a later termination matches this
        // child; m_stopPending from an earlier emergency stop is cleared here.
        m_process = child;
        m_stopPending = false;
        child->writeStandardInput(handoff);
        child->closeStandardInput();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (child) {
            try {
                child->closeStandardInput();
            } catch (const std::exception&) {
                // already closed, or the close itself failed: nothing more to do
            }
        }
        // Dropping m_process before the child is terminated makes its queued termination a no-op,
        // so the failure health set below is kept.
        m_process.reset();
        if (child && child->isRunning()) {
            child->terminate();
        }
        setHealth(RunnerHealth::failed(launchFailureMessage));
        std::rethrow_exception(error);
    }
    setHealth(RunnerHealth::running(child->processIdentifier()));
}

void RunnerSupervisor::processTermination(const std::shared_ptr<platform::ChildProcess>& child,
                                          qint32 status)
{
    if (!m_process || m_process != child) {
        return; // stopped, emergency-stopped, replaced or dropped by a failed start
    }
    m_process.reset();
    // The late end of a runner that an emergency stop could not see end.
    if (status == 0 || m_stopPending) {
        setHealth(RunnerHealth::stopped());
        return;
    }
    setHealth(RunnerHealth::failed(QStringLiteral("Runner exited with status %1.").arg(status)));
    if (m_unexpectedExitHandler) {
        m_unexpectedExitHandler(status);
    }
}

void RunnerSupervisor::stop()
{
    // Clearing m_process first makes the child's later termination ignored, so the health stays
    // stopped rather than turning failed; nothing waits for the process to end.
    const std::shared_ptr<platform::ChildProcess> process = std::exchange(m_process, nullptr);
    setHealth(RunnerHealth::stopped());
    if (process && process->isRunning()) {
        process->terminate();
    }
}

bool RunnerSupervisor::emergencyStop()
{
    // With no live process, or an identifier below 2, there is no tree to kill, so it reports
    // stopped at once.
    if (!m_process || m_process->processIdentifier() < 2 || !m_process->isRunning()) {
        m_process.reset();
        setHealth(RunnerHealth::stopped());
        return true;
    }
    // The flag is set before the tree stop so that, if the stop fails, the runner's later non-zero
    // exit still counts as stopped.
    m_stopPending = true;
    // Shown as stopped only once it is: a tree that outlives the bound is still there.
    if (!m_treeStop(*m_process, kEmergencyStopExitBound)) {
        // On failure, m_process and the health are left as they are.
        return false;
    }
    m_process.reset();
    setHealth(RunnerHealth::stopped());
    return true;
}

bool RunnerSupervisor::stopTree(platform::ChildProcess& runner, std::chrono::milliseconds bound)
{
    // One deadline serves every wait, so the bound covers the whole stop, not each process
    // separately.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const qint32 root = runner.processIdentifier();
    std::vector<platform::ProcessHandle> descendants;
    runnertree::freezeAndKillTree(
        root, [](qint32 parent) { return runnertree::directChildProcessIDs(parent); },
        [&](qint32 pid, int signal) {
            if (pid == root) {
                runner.sendSignal(signal);
                return;
            }
            // When the process is already gone, open fails with ESRCH and nothing is sent. An
            // opened handle is kept so that its end can be waited for.
            std::optional<platform::ProcessHandle> descendant = platform::ProcessHandle::open(pid);
            if (descendant) {
                descendant->sendSignal(signal);
                descendants.push_back(std::move(*descendant));
            } else if (errno != ESRCH) {
                // No pidfd to be had (no descriptor left): signalled by number, unwatched.
                ::kill(pid, signal);
            }
        });
    // A killed process still holds its port until the kernel has ended it; the next runner must
    // find the port free, so wait for that (milliseconds after SIGKILL), within the bound.
    const auto left = [deadline] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()));
    };
    bool ended = runner.waitUntilEnded(left());
    for (const platform::ProcessHandle& descendant : descendants) {
        // The wait comes before &&, so every descendant is still waited for even after an earlier
        // wait has failed.
        ended = descendant.waitUntilEnded(left()) && ended;
    }
    return ended;
}

} // namespace varrow
