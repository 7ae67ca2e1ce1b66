/*
 * Builds the runner API's errors through three factories, each fixing the kind and the user-facing
 * description, and compares them by kind, code and message only.
 */
#include "core/runner/LocalExecutionPolicyControlError.h"

namespace varrow {

LocalExecutionPolicyControlError::LocalExecutionPolicyControlError(Kind kind,
                                                                   const QString& description,
                                                                   const QString& detail,
                                                                   QString code, QString message)
    : Error(description, detail)
    , m_kind(kind)
    , m_code(std::move(code))
    , m_message(std::move(message))
{}

LocalExecutionPolicyControlError LocalExecutionPolicyControlError::rejected(const QString& code,
                                                                            const QString& message)
{
    // A rejection's description joins code and message, so code "denied" with message "no binding"
    // reads "denied: no binding"; it keeps no detail.
    return LocalExecutionPolicyControlError(Kind::rejected, code + QStringLiteral(": ") + message,
                                            {}, code, message);
}

LocalExecutionPolicyControlError
LocalExecutionPolicyControlError::unsafeRunnerToken(const QString& detail)
{
    // The description is fixed text, so only the detail tells which check failed.
    return LocalExecutionPolicyControlError(
        Kind::unsafeRunnerToken,
        QStringLiteral("Varrow could not safely read its owner-private local runner credential."),
        detail);
}

LocalExecutionPolicyControlError
LocalExecutionPolicyControlError::invalidResponse(const QString& detail)
{
    return LocalExecutionPolicyControlError(
        Kind::invalidResponse,
        QStringLiteral("Varrow received an invalid reply from its local runner."), detail);
}

bool LocalExecutionPolicyControlError::operator==(
    const LocalExecutionPolicyControlError& other) const
{
    // Description and detail are left out, so two invalidResponse errors with different details
    // compare equal.
    return m_kind == other.m_kind && m_code == other.m_code && m_message == other.m_message;
}

} // namespace varrow
