#pragma once

#include "base/Error.h"

#include <QHashFunctions>
#include <QString>

namespace varrow {

// The error of the update channel: the updater tool's runner and the native consent. Every case
// has its fixed sentence; the detail says which check failed, for developers only.
class NubelUpdateError : public Error {
public:
    enum class Kind {
        runtimeUnavailable,
        releaseAuthorityUnavailable,
        invalidPlan,
        invalidResponse,
        commandFailed,
    };

    explicit NubelUpdateError(Kind kind, const QString& detail = {});

    Kind kind() const noexcept { return m_kind; }

    static QString sentence(Kind kind);

    // Errors compare and hash by case alone.
    bool operator==(const NubelUpdateError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const NubelUpdateError& error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.kind()), seed);
}

} // namespace varrow
