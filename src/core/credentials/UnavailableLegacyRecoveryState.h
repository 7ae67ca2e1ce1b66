#pragma once

#include <QString>

#include <optional>

namespace varrow {

// A pending recovery from unavailable legacy credentials (its only case, `pending`), with the
// device identifier bound for retirement: none when nothing, or an absent identifier, was bound.
struct UnavailableLegacyRecoveryState {
    static UnavailableLegacyRecoveryState pending(std::optional<QString> deviceID)
    {
        return {std::move(deviceID)};
    }

    std::optional<QString> deviceID;

    bool operator==(const UnavailableLegacyRecoveryState&) const = default;
};

} // namespace varrow
