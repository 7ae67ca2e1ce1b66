/*
 * Default seedRestartIntent: sends nothing and throws invalidResponse; co_return makes it a
 * coroutine, so the error surfaces on await.
 */
#include "core/update/LocalNubelRestartControlling.h"

#include "core/runner/LocalExecutionPolicyControlError.h"

namespace varrow {

QCoro::Task<void> LocalNubelRestartControlling::seedRestartIntent(QString, QString, qint64, qint64)
{
    throw LocalExecutionPolicyControlError::invalidResponse(
        QStringLiteral("restart requests are not supported"));
    co_return;
}

} // namespace varrow
