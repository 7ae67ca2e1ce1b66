#pragma once

#include "core/local/LocalMonitoringControlling.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"

namespace varrow {

// The monitoring endpoints over the loopback transport, with the token file "runner-token".
// Immutable; replies are returned exactly as decoded.
class URLSessionLocalMonitoringController final : public LocalMonitoringControlling {
public:
    explicit URLSessionLocalMonitoringController(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<MonitoringBrief> brief(QString stateDirectory) override;
    // The identifier travels unchanged in the JSON body, never in the path.
    QCoro::Task<MonitoringAcknowledgement> acknowledge(QString stateDirectory,
                                                       QString throughObservationID) override;

private:
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
