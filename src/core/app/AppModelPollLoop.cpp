#include "core/app/VarrowAppModel.h"

#include "core/runner/RunnerSupervisor.h"
#include "core/update/LocalNubelRestartControlling.h"

namespace varrow {

namespace {

// While nothing a pass asks can change but with an event the loop hears of, it waits for one, and
// at most this long, in case one went unheard.
constexpr std::chrono::minutes idleWaitLimit{10};

} // namespace

bool VarrowAppModel::signedIn() const
{
    const LifecycleState::Kind kind = m_lifecycle.kind();
    return kind != LifecycleState::Kind::signedOut && kind != LifecycleState::Kind::signingIn;
}

QCoro::Task<void> VarrowAppModel::monitorControlRequests(std::chrono::milliseconds pollInterval,
                                                         async::CancellationToken cancellation)
{
    const QPointer<VarrowAppModel> alive(this);
    const Environment::Sleeper sleep = m_environment.sleep;
    const std::shared_ptr<LocalRunnerTokenFiles> tokenFiles = m_runnerTokenFiles;
    // The runner's token files are watched while no runner of this program's runs: any runner
    // that starts writes them afresh. The watch is made before the look it guards, so that no
    // change falls between the two.
    bool tokensChanged = false;
    // A wait for a change ends on a later turn of the event loop, never inside the step (a
    // publication, a signal) that caused it.
    QObject wakes;
    std::optional<async::CancellationToken> idleWake;
    const auto endLater = [&wakes](async::CancellationToken wake) {
        QMetaObject::invokeMethod(
            &wakes, [wake] { wake.cancel(); }, Qt::QueuedConnection);
    };
    std::unique_ptr<QObject> tokenWatch;
    // Each step ends before the next begins; the interval runs from the end of a pass. The two
    // switches are read afresh on every pass. A loop started once the program ends (the window's
    // first frame came after "Quit") has nothing to do, and no one would cancel its sleep.
    while (!cancellation.isCancelled() && !m_isTerminating) {
        const bool ownRunner = runnerProcessExists();
        if (ownRunner) {
            tokenWatch.reset();
        } else if (!tokenWatch || tokensChanged) {
            tokensChanged = false;
            tokenWatch = tokenFiles->watch(runnerStateDirectory(), [&] {
                tokensChanged = true;
                if (idleWake) {
                    endLater(*idleWake);
                }
            });
        }
        // One look at the token files, which the pass's requests to the runner share. No request
        // can be sent without its file; a runner this program did not start is asked only while
        // its files are not those it last left unanswered.
        LocalRunnerTokenFiles::Look look = tokenFiles->look(runnerStateDirectory());
        const bool mayAnswer = ownRunner || look.seen != m_unansweredRunnerTokens;
        const bool askRunner = mayAnswer && look.seen.runnerToken.has_value();
        const bool askDeviceContext = mayAnswer && look.seen.deviceContextToken.has_value();
        const quint64 answersBefore = m_runnerAnswers;

        if (askRunner) {
            co_await consumeAutomaticRestartRequest(now());
            if (!alive) {
                co_return;
            }
            co_await refreshToolLibraryPresentation();
            if (!alive) {
                co_return;
            }
        }
        if (askDeviceContext) {
            co_await refreshDeviceContext();
            if (!alive) {
                co_return;
            }
        }
        if (askRunner) {
            co_await refreshPermissionPolicyV2();
            if (!alive) {
                co_return;
            }
            co_await refreshSecurityActivity();
            if (!alive) {
                co_return;
            }
        }
        if (signedIn()) {
            co_await refreshDevices(false);
            if (!alive) {
                co_return;
            }
        } else {
            // Signed out the vault holds no sign-in token, which is all the device list would
            // read there.
            publish(m_hostedDevicesDegraded, true);
        }
        if (m_metadata.monitoringEnabled && askRunner) {
            co_await refreshMonitoringBrief();
            if (!alive) {
                co_return;
            }
        }
        look.sharing.reset();
        if (m_metadata.gptConnectionEnabled) {
            co_await refreshControlRequests();
            if (!alive) {
                co_return;
            }
        }
        if (!ownRunner && (askRunner || askDeviceContext)) {
            m_unansweredRunnerTokens =
                m_runnerAnswers == answersBefore ? std::optional(look.seen) : std::nullopt;
        }

        // Signed out, with no runner to ask until one starts: the next pass would do nothing
        // this one did not, so the loop waits for a change instead of the interval.
        const bool runnerQuiet = !look.seen.runnerToken && !look.seen.deviceContextToken;
        const bool idle = tokenWatch && !tokensChanged && !signedIn() && !runnerProcessExists() &&
                          (runnerQuiet || look.seen == m_unansweredRunnerTokens);
        QObject listener;
        async::CancellationToken sleepToken = cancellation;
        if (idle) {
            // A sign-in, a switch or anything else published, the program's runner starting or
            // ending, the token files changing and the loop's or the program's end each end it.
            const async::CancellationToken wake;
            const auto end = [endLater, wake] { endLater(wake); };
            connect(this, &VarrowAppModel::changed, &listener, end);
            connect(m_runnerSupervisor.get(), &RunnerSupervisor::healthChanged, &listener, end);
            cancellation.onCancelled(&listener, end);
            m_terminationToken.onCancelled(&listener, end);
            idleWake = wake;
            sleepToken = wake;
        }
        try {
            co_await sleep(idle ? idleWaitLimit : pollInterval, sleepToken);
        } catch (...) {
            // Cancelled: the loop ends with the access or the program; a change ends a wait.
            if (!idle || cancellation.isCancelled()) {
                co_return;
            }
        }
        idleWake.reset();
        if (!alive) {
            co_return;
        }
    }
}

QCoro::Task<void> VarrowAppModel::consumeAutomaticRestartRequest(QDateTime now)
{
    if (m_isTerminating || m_shouldRelaunchAfterUpdate || m_installedAppBuild < 1) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalNubelRestartControlling> controller = m_localNubelRestartController;
    std::optional<VarrowNubelRestartRequest> request;
    try {
        request = co_await controller->takeRestartRequest(runnerStateDirectory(),
                                                          m_installedAppBuild, now);
    } catch (...) {
        // No request to take this time; the next pass asks again.
        co_return;
    }
    if (!alive) {
        co_return;
    }
    ++m_runnerAnswers;
    if (!request || m_isTerminating) {
        co_return;
    }
    m_automaticRestartTransactionID = request->transactionID;
    publish(m_shouldRelaunchAfterUpdate, true);
    setMessage(QStringLiteral(
        "A verified automatic update is ready. Varrow is relaunching from the installed bundle."));
}

} // namespace varrow
