/*
 * Maps each launch error kind to the one fixed sentence the base Error is built with. The text is
 * decided at construction, and the kind is kept for comparison.
 */
#include "core/runner/RunnerLaunchError.h"

namespace varrow {

RunnerLaunchError::RunnerLaunchError(Kind kind)
    : Error(descriptionOf(kind))
    , m_kind(kind)
{}

QString RunnerLaunchError::descriptionOf(Kind kind)
{
    switch (kind) {
    case Kind::invalidNodeExecutable: return QStringLiteral("Choose an executable Node binary.");
    case Kind::missingRunnerScript:
        return QStringLiteral("The selected Varrow checkout does not contain src/runner.mjs.");
    case Kind::nonLoopbackBridge:
        return QStringLiteral(
            "The Varrow hosted runner endpoint must use HTTPS or a loopback development URL.");
    case Kind::missingDeviceSession:
        return QStringLiteral("No device session is available for the hosted runner.");
    case Kind::missingEmergencyAuthorityPublicKey:
        return QStringLiteral(
            "No device emergency-authority public key is available for the hosted runner.");
    case Kind::invalidAccountProjection:
        return QStringLiteral("The native account projection does not match this runner launch.");
    case Kind::invalidNativeAppInstance:
        return QStringLiteral("The native app instance does not match this runner launch.");
    case Kind::alreadyRunning: return QStringLiteral("The Varrow runner is already running.");
    }
    // Reached only for a value outside the listed enumerators, which gives an empty description.
    return {};
}

} // namespace varrow
