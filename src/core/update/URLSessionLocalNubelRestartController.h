#pragma once

#include "core/runner/URLSessionLocalRunnerAppClient.h"
#include "core/update/LocalNubelRestartControlling.h"

namespace varrow {

// The runner's update endpoints ("/api/v1/app/update/…") over the loopback transport, with the
// token file "runner-token". Each operation is exactly one request; nothing is retried or kept.
class URLSessionLocalNubelRestartController final : public LocalNubelRestartControlling {
public:
    explicit URLSessionLocalNubelRestartController(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<bool> runnerIsReady(QString stateDirectory) override;
    QCoro::Task<std::optional<VarrowNubelRestartRequest>>
    takeRestartRequest(QString stateDirectory, qint64 currentBuild, QDateTime now) override;
    QCoro::Task<void> seedRestartIntent(QString stateDirectory, QString transactionID,
                                        qint64 installedBuild, qint64 candidateBuild) override;

private:
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
