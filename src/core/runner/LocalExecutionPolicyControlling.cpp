/*
 * Default stopActive sends nothing and throws invalidResponse; the co_return makes the body a
 * coroutine, so the error surfaces when the task is awaited.
 */
#include "core/runner/LocalExecutionPolicyControlling.h"

#include "core/runner/LocalExecutionPolicyControlError.h"

namespace varrow {

QCoro::Task<LocalExecutionPolicyAuthority>
LocalExecutionPolicyControlling::stopActive(QString, QString, QString)
{
    throw LocalExecutionPolicyControlError::invalidResponse(
        QStringLiteral("stop by authority identifier is not supported"));
    co_return LocalExecutionPolicyAuthority{};
}

} // namespace varrow
