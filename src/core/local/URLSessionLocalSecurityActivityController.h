#pragma once

#include "core/local/LocalSecurityActivityControlling.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"

namespace varrow {

// The activity endpoint over the loopback transport, with the token file "runner-token". One GET
// per call; the projection is returned exactly as decoded (not sorted, filtered or shortened).
class URLSessionLocalSecurityActivityController final : public LocalSecurityActivityControlling {
public:
    static constexpr qint64 minLimit = 1;
    static constexpr qint64 maxLimit = 500;

    explicit URLSessionLocalSecurityActivityController(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<SecurityEventProjection> activity(QString stateDirectory, qint64 limit) override;

private:
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
