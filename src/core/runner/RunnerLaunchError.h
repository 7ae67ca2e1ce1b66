#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow {

// The error of every runner launch. Each case has one fixed sentence the coordinator shows as is.
class RunnerLaunchError : public Error {
public:
    enum class Kind {
        invalidNodeExecutable,
        missingRunnerScript,
        nonLoopbackBridge,
        missingDeviceSession,
        missingEmergencyAuthorityPublicKey,
        invalidAccountProjection,
        invalidNativeAppInstance,
        alreadyRunning,
    };

    explicit RunnerLaunchError(Kind kind);

    Kind kind() const noexcept { return m_kind; }
    static QString descriptionOf(Kind kind);

    bool operator==(const RunnerLaunchError& other) const noexcept
    {
        return m_kind == other.m_kind;
    }

private:
    Kind m_kind;
};

} // namespace varrow
