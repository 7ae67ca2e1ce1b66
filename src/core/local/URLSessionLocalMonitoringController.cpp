/*
 * Issues the runner's two monitoring requests over one loopback client, built from the given port
 * and the runner token file name. Each method names the endpoint, HTTP method, optional JSON body
 * and decoder, passes the state directory on, and awaits the decoded reply.
 */
#include "core/local/URLSessionLocalMonitoringController.h"

#include <QJsonObject>

namespace varrow {

URLSessionLocalMonitoringController::URLSessionLocalMonitoringController(qint64 port)
    : m_client(port, runnerTokenFileName)
{}

QCoro::Task<MonitoringBrief> URLSessionLocalMonitoringController::brief(QString stateDirectory)
{
    // A GET with no body; the client decodes the reply with MonitoringBrief::fromJson.
    QCoro::Task<MonitoringBrief> call = m_client.request<MonitoringBrief>(
        QStringLiteral("/api/v1/app/monitoring/brief"), "GET", std::nullopt,
        std::move(stateDirectory), &MonitoringBrief::fromJson);
    co_return co_await call;
}

QCoro::Task<MonitoringAcknowledgement>
URLSessionLocalMonitoringController::acknowledge(QString stateDirectory,
                                                 QString throughObservationID)
{
    const QJsonObject body{{QStringLiteral("throughObservationId"), throughObservationID}};
    QCoro::Task<MonitoringAcknowledgement> call = m_client.request<MonitoringAcknowledgement>(
        QStringLiteral("/api/v1/app/monitoring/acknowledge"), "POST", body,
        std::move(stateDirectory), &MonitoringAcknowledgement::fromJson);
    co_return co_await call;
}

} // namespace varrow
