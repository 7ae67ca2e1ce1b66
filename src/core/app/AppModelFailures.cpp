/*
 * Turns caught exceptions into what the user sees: bridgeErrorKind picks out a bridge error's
 * kind, safeMessage picks a user-facing sentence, and perform wraps an operation between setting
 * and clearing the working flag. An unauthorized bridge error expires the session, a revoked one
 * hands over to device revocation, and any other failure becomes either an error lifecycle or a
 * status-line message, depending on the caller's flag.
 */
#include "core/app/VarrowAppModel.h"

#include "core/hosted/BridgeError.h"

namespace varrow {

namespace {

const QString genericFailure = QStringLiteral("The requested operation could not be completed.");

} // namespace

std::optional<BridgeError::Kind> VarrowAppModel::bridgeErrorKind(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BridgeError& bridgeError) {
        return bridgeError.kind();
    } catch (...) {
        return std::nullopt;
    }
}

QString VarrowAppModel::safeMessage(const std::exception_ptr& error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        // A known Error without a description falls through to the generic sentence as well.
        if (known.description()) {
            return *known.description();
        }
    } catch (...) {
        // Anything else carries no sentence for the user: the general one below.
    }
    return genericFailure;
}

QCoro::Task<void> VarrowAppModel::perform(bool transitionOnFailure,
                                          std::function<QCoro::Task<void>()> operation)
{
    const QPointer<VarrowAppModel> alive(this);
    publish(m_isWorking, true);
    std::exception_ptr failure;
    try {
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed model is left alone: neither the failure nor the cleared working flag is
    // published.
    if (!alive) {
        co_return;
    }
    if (failure) {
        const std::optional<BridgeError::Kind> kind = bridgeErrorKind(failure);
        if (kind == BridgeError::Kind::unauthorized) {
            expireMarquenSessionPreservingDeviceBinding();
            setFailureMessage(
                QStringLiteral("Sign-in expired. Sign in again before connecting this computer."));
        } else if (kind == BridgeError::Kind::revoked) {
            co_await handleDeviceRevoked();
            if (!alive) {
                co_return;
            }
        } else if (transitionOnFailure) {
            setLifecycle(LifecycleState::error(safeMessage(failure)));
        } else {
            setFailureMessage(safeMessage(failure));
        }
    }
    publish(m_isWorking, false);
}

} // namespace varrow
