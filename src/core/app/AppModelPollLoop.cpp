#include "core/app/VarrowAppModel.h"

#include "core/update/LocalNubelRestartControlling.h"

namespace varrow {

QCoro::Task<void> VarrowAppModel::monitorControlRequests(std::chrono::milliseconds pollInterval,
                                                         async::CancellationToken cancellation)
{
    const QPointer<VarrowAppModel> alive(this);
    const Environment::Sleeper sleep = m_environment.sleep;
    // Each step ends before the next begins; the interval runs from the end of a pass. The two
    // switches are read afresh on every pass. A loop started once the program ends (the window's
    // first frame came after "Quit") has nothing to do, and no one would cancel its sleep.
    while (!cancellation.isCancelled() && !m_isTerminating) {
        co_await consumeAutomaticRestartRequest(now());
        if (!alive) {
            co_return;
        }
        co_await refreshToolLibraryPresentation();
        if (!alive) {
            co_return;
        }
        co_await refreshDeviceContext();
        if (!alive) {
            co_return;
        }
        co_await refreshPermissionPolicyV2();
        if (!alive) {
            co_return;
        }
        co_await refreshSecurityActivity();
        if (!alive) {
            co_return;
        }
        co_await refreshDevices(false);
        if (!alive) {
            co_return;
        }
        if (m_metadata.monitoringEnabled) {
            co_await refreshMonitoringBrief();
            if (!alive) {
                co_return;
            }
        }
        if (m_metadata.gptConnectionEnabled) {
            co_await refreshControlRequests();
            if (!alive) {
                co_return;
            }
        }
        try {
            co_await sleep(pollInterval, cancellation);
        } catch (...) {
            // Cancelled: the loop ends with the access or the program.
            co_return;
        }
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
    if (!alive || !request || m_isTerminating) {
        co_return;
    }
    m_automaticRestartTransactionID = request->transactionID;
    publish(m_shouldRelaunchAfterUpdate, true);
    setMessage(QStringLiteral(
        "A verified automatic update is ready. Varrow is relaunching from the installed bundle."));
}

} // namespace varrow
