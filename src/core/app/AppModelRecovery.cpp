/*
 * Restarts the runner automatically after unexpected exits, waiting longer after each consecutive
 * failure, and resets the failure count once a run proves stable. scheduleRunnerRecovery counts
 * the failure, picks a delay and lets go a task. That task sleeps, restarts through
 * createSessionAndStartRunner, and reschedules itself while the runner stays down. launchRunner
 * starts a stability task that zeroes the count after a minute of running. Both handles carry a
 * generation number, so a finishing task clears a handle only if that handle is still its own.
 * cancelRunnerRecovery cancels both and zeroes the count.
 */
#include "core/app/VarrowAppModel.h"

#include "core/runner/RunnerSupervisor.h"

#include <array>

namespace varrow {

namespace {

using namespace std::chrono_literals;

// Before the n-th consecutive restart attempt; the fifth unexpected exit gives up.
constexpr std::array<std::chrono::milliseconds, 4> recoveryDelays = {1s, 5s, 15s, 60s};
// After this much continuous running, the consecutive failure count returns to zero.
constexpr std::chrono::milliseconds stabilityPeriod = 60s;

} // namespace

void VarrowAppModel::scheduleRunnerRecovery(qint32 exitStatus)
{
    // A recovery already pending absorbs this exit, so the failure count is not raised twice.
    if (m_runnerRecoveryTask) {
        return;
    }
    // An exit during the stability wait means the run was not stable; the wait is cancelled so it
    // cannot zero the count.
    if (m_runnerStabilityTask) {
        m_runnerStabilityTask->cancel();
        m_runnerStabilityTask.reset();
    }
    ++m_runnerRecoveryFailures;
    // With four delays, failures 1 to 4 wait 1s, 5s, 15s and 60s. The fifth failure exceeds 4,
    // shows the give-up message and schedules nothing.
    if (m_runnerRecoveryFailures > int(recoveryDelays.size())) {
        setFailureMessage(QStringLiteral(
            "Varrow services could not reconnect automatically. Choose Restart services to try "
            "again."));
        return;
    }
    const std::chrono::milliseconds delay =
        recoveryDelays[std::size_t(m_runnerRecoveryFailures - 1)];
    setMessage(QStringLiteral(
        "Varrow services paused after the computer resumed. Reconnecting automatically…"));

    // A unique generation lets the task later release this handle only if no newer one has
    // replaced it.
    const quint64 generation = m_nextTaskGeneration++;
    m_runnerRecoveryTask.emplace();
    m_runnerRecoveryTask->generation = generation;
    const async::CancellationToken token = m_runnerRecoveryTask->token;
    // The task gets a QPointer so it can tell, after each suspension, whether the model still
    // exists.
    async::letGo(
        runRunnerRecovery(QPointer<VarrowAppModel>(this), delay, exitStatus, token, generation));
}

QCoro::Task<void> VarrowAppModel::runRunnerRecovery(QPointer<VarrowAppModel> model,
                                                    std::chrono::milliseconds delay,
                                                    qint32 exitStatus,
                                                    async::CancellationToken token,
                                                    quint64 generation)
{
    // The sleeper is copied out before the first suspension, because model may be null afterwards.
    const Environment::Sleeper sleep = model->m_environment.sleep;
    try {
        co_await sleep(delay, token);
    } catch (...) {
        // Cancelled: a newer start or stop took over the recovery.
        co_return;
    }
    if (!model || token.isCancelled()) {
        co_return;
    }
    // Resets the recovery handle only if it still belongs to this task.
    const auto releaseHandle = [&model, generation] {
        if (model->m_runnerRecoveryTask && model->m_runnerRecoveryTask->generation == generation) {
            model->m_runnerRecoveryTask.reset();
        }
    };
    // Something else already restarted the runner during the wait, so the handle is released
    // without a message.
    if (model->m_runnerSupervisor->health().isRunning()) {
        releaseHandle();
        co_return;
    }
    // An empty verified ID starts the runner in local-only mode.
    co_await model->createSessionAndStartRunner(model->verifiedPairedDeviceID());
    // Gone, or cancelled by a flow that took over the runner meanwhile: nothing more to do.
    if (!model || token.isCancelled()) {
        co_return;
    }
    // Released before any reschedule, because scheduleRunnerRecovery returns at once while a
    // recovery handle exists.
    releaseHandle();
    if (model->m_runnerSupervisor->health().isRunning()) {
        model->setMessage(QStringLiteral("Varrow services reconnected automatically."));
    } else {
        // Still down: the reschedule counts another failure and takes the next longer delay, or
        // gives up.
        model->scheduleRunnerRecovery(exitStatus);
    }
}

void VarrowAppModel::scheduleRunnerStabilityReset()
{
    // A new launch restarts the stability wait from now.
    if (m_runnerStabilityTask) {
        m_runnerStabilityTask->cancel();
        m_runnerStabilityTask.reset();
    }
    const quint64 generation = m_nextTaskGeneration++;
    m_runnerStabilityTask.emplace();
    m_runnerStabilityTask->generation = generation;
    const async::CancellationToken token = m_runnerStabilityTask->token;
    async::letGo(runRunnerStabilityReset(QPointer<VarrowAppModel>(this), token, generation));
}

QCoro::Task<void> VarrowAppModel::runRunnerStabilityReset(QPointer<VarrowAppModel> model,
                                                          async::CancellationToken token,
                                                          quint64 generation)
{
    const Environment::Sleeper sleep = model->m_environment.sleep;
    try {
        co_await sleep(stabilityPeriod, token);
    } catch (...) {
        // Cancelled: the runner ended or started again first.
        co_return;
    }
    if (!model || token.isCancelled()) {
        co_return;
    }
    // The count resets only if the runner is still up after the full period. If it is down, the
    // count is kept and the handle stays until the next recovery cancels it.
    if (model->m_runnerSupervisor->health().isRunning()) {
        model->m_runnerRecoveryFailures = 0;
        if (model->m_runnerStabilityTask &&
            model->m_runnerStabilityTask->generation == generation) {
            model->m_runnerStabilityTask.reset();
        }
    }
}

void VarrowAppModel::cancelRunnerRecovery()
{
    if (m_runnerRecoveryTask) {
        m_runnerRecoveryTask->cancel();
        m_runnerRecoveryTask.reset();
    }
    if (m_runnerStabilityTask) {
        m_runnerStabilityTask->cancel();
        m_runnerStabilityTask.reset();
    }
    // Zeroed so that the next automatic recovery starts again from the shortest delay.
    m_runnerRecoveryFailures = 0;
}

} // namespace varrow
