#pragma once

#include <QString>

namespace varrow {

// Removes a bundle from, or adds it to, the desktop's URL-handler registration.
class VarrowLaunchServicesRegistering {
public:
    virtual ~VarrowLaunchServicesRegistering() = default;
    // A bundle that is not registered is already unregistered: success. Throws VarrowNubelError.
    virtual void unregister(const QString& bundleURL) const = 0;
    // Throws VarrowNubelError.
    virtual void registerBundle(const QString& bundleURL) const = 0;
};

} // namespace varrow
