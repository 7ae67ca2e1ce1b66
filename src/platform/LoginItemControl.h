#pragma once

#include "base/Error.h"

namespace varrow::platform {

// Where the program stands as a login item, in the platform's four states.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    // Registered, but the user has switched it off in the desktop's own startup settings; only the
    // user can switch it on again there.
    requiresApproval,
    // The program to start cannot be found.
    notFound,
};

// Registering or removing the login item failed.
class LoginItemError : public Error {
public:
    explicit LoginItemError(const QString& detail);
};

// The running program as a login item of the current user.
class LoginItemControl {
public:
    virtual ~LoginItemControl() = default;

    virtual LoginItemStatus status() const = 0;
    // Both throw LoginItemError.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

} // namespace varrow::platform
