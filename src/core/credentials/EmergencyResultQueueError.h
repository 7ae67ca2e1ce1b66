#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow {

// The error of the emergency result queue: one fixed sentence per case.
class EmergencyResultQueueError : public Error {
public:
    enum class Kind {
        unsafeDirectory, // the state or queue folder is not owner-private
        unsafeFile,      // a queue file is not owner-private, or cannot be examined or opened
        invalidItem,     // undecodable, or not the exact local invocation
        itemTooLarge,    // over the size limit
        removalRace,     // the file changed between listing and removal
    };

    explicit EmergencyResultQueueError(Kind kind, const QString& detail = {});

    Kind kind() const noexcept { return m_kind; }

    static QString sentence(Kind kind);

    // Same case.
    bool operator==(const EmergencyResultQueueError& other) const noexcept
    {
        return m_kind == other.m_kind;
    }

private:
    Kind m_kind;
};

} // namespace varrow
