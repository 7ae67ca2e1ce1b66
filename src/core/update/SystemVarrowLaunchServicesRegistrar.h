#pragma once

#include "core/update/VarrowLaunchServicesRegistering.h"
#include "platform/DesktopUrlHandlerRegistry.h"

namespace varrow {

// The application's URL-handler registration as a desktop entry
// "~/.local/share/applications/com.brimfold.varrow.desktop" for the registered bundle, refreshed
// with update-desktop-database (at most 30 seconds, else a failure) when that tool exists.
class SystemVarrowLaunchServicesRegistrar : public VarrowLaunchServicesRegistering {
public:
    // The current user's applications folder and the system's update-desktop-database.
    SystemVarrowLaunchServicesRegistrar();
    // Another folder, tool or home (tests).
    explicit SystemVarrowLaunchServicesRegistrar(
        platform::DesktopUrlHandlerRegistry::Settings settings);

    // The settings for the entry of this product under `homeDirectory`.
    static platform::DesktopUrlHandlerRegistry::Settings settingsFor(const QString& homeDirectory);

    void unregister(const QString& bundleURL) const override;
    void registerBundle(const QString& bundleURL) const override;

private:
    platform::DesktopUrlHandlerRegistry m_registry;
};

} // namespace varrow
