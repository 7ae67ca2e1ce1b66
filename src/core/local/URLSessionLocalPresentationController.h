#pragma once

#include "core/local/LocalPresentationControlling.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"

namespace varrow {

// The tool-library endpoint over the loopback transport, with the token file "runner-token". One
// GET per call; no check, conversion, cache or retry.
class URLSessionLocalPresentationController final : public LocalPresentationControlling {
public:
    explicit URLSessionLocalPresentationController(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<VarrowPresentationEnvelope> toolLibrary(QString stateDirectory) override;

private:
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
