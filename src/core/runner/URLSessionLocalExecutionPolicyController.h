/*
 * Implements LocalExecutionPolicyControlling by delegating every operation to one
 * URLSessionLocalRunnerAppClient bound to a port and the runner-token file.
 */
#pragma once

#include "core/runner/LocalExecutionPolicyControlling.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"

namespace varrow {

// The runner's execution-policy endpoints over the loopback transport, with the token file
// "runner-token". Immutable; calls may overlap and share nothing but the access manager.
class URLSessionLocalExecutionPolicyController final : public LocalExecutionPolicyControlling {
public:
    // Defaults to the production port 8787; another port sends every call elsewhere.
    explicit URLSessionLocalExecutionPolicyController(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    // Read-only access to the underlying client, such as its port and token file name.
    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<LocalExecutionPolicyStatus> status(QString stateDirectory) override;
    QCoro::Task<LocalExecutionPolicyActivation>
    activate(QString stateDirectory, ExecutionPolicy policy, LocationRoots locationRoots,
             QString reason, LocalExecutionPolicyApproval approval) override;
    QCoro::Task<LocalExecutionPolicyAuthority> stop(QString stateDirectory, QString authorityID,
                                                    QString authorityToken,
                                                    QString reason) override;
    QCoro::Task<LocalExecutionPolicyAuthority>
    stopActive(QString stateDirectory, QString authorityID, QString reason) override;
    QCoro::Task<void> invalidate(QString stateDirectory, QString reason) override;

private:
    // Holds only a port and a token file name, so the controller carries no state from one call to
    // the next.
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
