#pragma once

#include "core/credentials/AtomicCredentialMutating.h"
#include "core/credentials/UnavailableLegacyRecoveryState.h"

#include <QString>

#include <optional>

namespace varrow {

// A store that can retire the device binding of legacy credentials it could not read.
class UnavailableLegacyCredentialRetiring : public AtomicCredentialMutating {
public:
    // Records which device identifier is to be retired while a legacy recovery is pending.
    virtual void bindUnavailableLegacyDeviceID(const std::optional<QString>& deviceID) = 0;
    // `pending` with the bound identifier while a recovery is pending, else nothing.
    virtual std::optional<UnavailableLegacyRecoveryState> unavailableLegacyRecoveryState() = 0;
    // Applies the mutations and ends the pending recovery, as one change.
    virtual void completeUnavailableLegacyRecovery(const QList<CredentialMutation>& mutations) = 0;
};

} // namespace varrow
