/*
 * Registers and unregisters the installed bundle as a URL handler through a
 * DesktopUrlHandlerRegistry whose settings are derived from a home directory. The default
 * constructor delegates to the settings constructor with the current user's home. Both operations
 * clean the bundle path first, and turn any std::exception from the registry into
 * launchServicesRegistrationFailed. Only registerBundle reports a step ("register") to the current
 * step hook before it writes.
 */
#include "core/update/SystemVarrowLaunchServicesRegistrar.h"

#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"

#include <QDir>

namespace varrow {

SystemVarrowLaunchServicesRegistrar::SystemVarrowLaunchServicesRegistrar()
    : SystemVarrowLaunchServicesRegistrar(settingsFor(QDir::homePath()))
{}

SystemVarrowLaunchServicesRegistrar::SystemVarrowLaunchServicesRegistrar(
    platform::DesktopUrlHandlerRegistry::Settings settings)
    : m_registry(std::move(settings))
{}

platform::DesktopUrlHandlerRegistry::Settings
SystemVarrowLaunchServicesRegistrar::settingsFor(const QString& homeDirectory)
{
    platform::DesktopUrlHandlerRegistry::Settings settings;
    // cleanPath removes a trailing or doubled slash, so a home of "/home/a/" still gives
    // "/home/a/.local/share/applications".
    settings.applicationsFolder =
        QDir::cleanPath(homeDirectory + QStringLiteral("/.local/share/applications"));
    // The entry file name and the URL scheme both come from the bundle identifier, so the scheme
    // and its entry stay paired.
    settings.entryFileName = VarrowNubelTrust::bundleIdentifier() + QStringLiteral(".desktop");
    settings.applicationName = QStringLiteral("Varrow");
    settings.executableRelativePath =
        QStringLiteral("Contents/MacOS/") + VarrowNubelTrust::executableName();
    settings.urlScheme = VarrowNubelTrust::bundleIdentifier();
    settings.databaseTool = platform::DesktopUrlHandlerRegistry::defaultDatabaseTool();
    settings.homeDirectory = homeDirectory;
    return settings;
}

void SystemVarrowLaunchServicesRegistrar::unregister(const QString& bundleURL) const
{
    try {
        // Cleaning makes "…/Varrow.app/" and "…/Varrow.app" name the same bundle for the registry.
        m_registry.unregisterBundle(QDir::cleanPath(bundleURL));
    } catch (const std::exception&) {
        throw VarrowNubelError(VarrowNubelError::Kind::launchServicesRegistrationFailed);
    }
}

void SystemVarrowLaunchServicesRegistrar::registerBundle(const QString& bundleURL) const
{
    // Writes the desktop entry: a step that needs room on the disk, like any other write.
    bundlesteps::beforeStep("register", bundleURL);
    try {
        m_registry.registerBundle(QDir::cleanPath(bundleURL));
    } catch (const std::exception&) {
        throw VarrowNubelError(VarrowNubelError::Kind::launchServicesRegistrationFailed);
    }
}

} // namespace varrow
