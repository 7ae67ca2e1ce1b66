#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace varrow::platform {

// What a build knows about itself when it does not run from a bundle: the build settings
// VARROW_BUNDLE_IDENTIFIER (empty means none) and VARROW_BUILD_NUMBER.
struct BuildDefaults {
    std::optional<QString> bundleIdentifier;
    QString buildNumber;

    static BuildDefaults compiled();
};

// Who the running program is and how it was started. Made once at start-up from the executable's
// path, the arguments and the environment; the rest of the program reads it from here instead of
// from process globals.
struct BuildIdentity {
    QString executablePath;
    // The bundle folder (".../Varrow.app") when the executable is its main program.
    std::optional<QString> bundlePath;
    // From the bundle's Info.plist (CFBundleIdentifier, CFBundleVersion); outside a bundle from
    // the build defaults. An Info.plist without CFBundleVersion falls back to the default number.
    std::optional<QString> bundleIdentifier;
    QString buildNumber;
    // The whole argument list, program path included, and the environment, as given.
    QStringList arguments;
    QMap<QString, QString> environment;

    // Throws PropertyListError when the executable lies in a bundle whose Info.plist cannot be
    // read: a damaged bundle must not quietly run under another identity.
    static BuildIdentity read(const QString& executablePath, const QStringList& arguments,
                              const QMap<QString, QString>& environment,
                              const BuildDefaults& defaults = BuildDefaults::compiled());

    // The running process (/proc/self/exe, QCoreApplication::arguments(), the system
    // environment). Call after the application object exists.
    static BuildIdentity ofCurrentProcess();
};

// The bundle folder whose main program is `executablePath` (".../Contents/MacOS/<name>" next to a
// ".../Contents/Info.plist" file), after resolving links; absent otherwise.
std::optional<QString> bundleContaining(const QString& executablePath);

} // namespace varrow::platform
