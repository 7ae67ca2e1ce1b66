/*
 * Requests the runner's security activity projection through one loopback client, bounding the
 * requested count before it reaches the query string.
 */
#include "core/local/URLSessionLocalSecurityActivityController.h"

#include <algorithm>

namespace varrow {

URLSessionLocalSecurityActivityController::URLSessionLocalSecurityActivityController(qint64 port)
    : m_client(port, runnerTokenFileName)
{}

QCoro::Task<SecurityEventProjection>
URLSessionLocalSecurityActivityController::activity(QString stateDirectory, qint64 limit)
{
    // Out-of-range limits are pulled in, not refused: 0 becomes 1, 1000 becomes 500, and 42 stays
    // 42.
    const qint64 effectiveLimit = std::clamp(limit, minLimit, maxLimit);
    QCoro::Task<SecurityEventProjection> call = m_client.request<SecurityEventProjection>(
        QStringLiteral("/api/v1/app/activity?limit=%1").arg(effectiveLimit), "GET", std::nullopt,
        std::move(stateDirectory), &SecurityEventProjection::fromJson);
    co_return co_await call;
}

} // namespace varrow
