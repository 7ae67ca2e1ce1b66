#pragma once

#include "base/Error.h"

namespace varrow {

// Why an execution policy was refused; the first failing rule of validation decides.
class ExecutionPolicyError : public Error {
public:
    enum class Kind {
        invalidContract,
        invalidID,
        invalidText,
        invalidPathRules,
        invalidRules,
        missingDangerousSafeguards,
        invalidDangerousDuration,
    };

    explicit ExecutionPolicyError(Kind kind);

    Kind kind() const noexcept { return m_kind; }

    static QString sentence(Kind kind);

private:
    Kind m_kind;
};

} // namespace varrow
