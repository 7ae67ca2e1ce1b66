/*
 * Fetches the tool-library presentation envelope through one loopback client and hands back
 * whatever VarrowPresentationEnvelope::fromJson decodes.
 */
#include "core/local/URLSessionLocalPresentationController.h"

namespace varrow {

URLSessionLocalPresentationController::URLSessionLocalPresentationController(qint64 port)
    : m_client(port, runnerTokenFileName)
{}

QCoro::Task<VarrowPresentationEnvelope>
URLSessionLocalPresentationController::toolLibrary(QString stateDirectory)
{
    // No body is sent; the state directory goes to the client along with the request.
    QCoro::Task<VarrowPresentationEnvelope> call = m_client.request<VarrowPresentationEnvelope>(
        QStringLiteral("/api/v1/app/presentation/tool-library"), "GET", std::nullopt,
        std::move(stateDirectory), &VarrowPresentationEnvelope::fromJson);
    co_return co_await call;
}

} // namespace varrow
