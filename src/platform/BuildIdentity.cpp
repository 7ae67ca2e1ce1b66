/*
 * Works out who the running program is from its executable path, arguments and environment.
 * bundleContaining walks up from the executable through MacOS and Contents to a bundle folder that
 * holds an Info.plist. read starts from the compiled build defaults and, when such a bundle is
 * found, replaces the identifier and build number with the plist's values. ofCurrentProcess
 * gathers the live process inputs and feeds them to read.
 */
#include "platform/BuildIdentity.h"

#include "platform/InfoPropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace varrow::platform {

BuildDefaults BuildDefaults::compiled()
{
    const QString identifier = QStringLiteral(VARROW_BUNDLE_IDENTIFIER);
    // An empty compiled identifier becomes an absent one, so callers test for presence instead of
    // comparing with an empty string.
    return {identifier.isEmpty() ? std::nullopt : std::optional(identifier),
            QStringLiteral(VARROW_BUILD_NUMBER)};
}

std::optional<QString> bundleContaining(const QString& executablePath)
{
    const QFileInfo executable(executablePath);
    // canonicalFilePath resolves links and is empty when the file does not exist, in which case
    // the unresolved absolute path is used.
    const QString resolved = executable.canonicalFilePath();
    const QDir macOS =
        QFileInfo(resolved.isEmpty() ? executable.absoluteFilePath() : resolved).dir();
    if (macOS.dirName() != QLatin1String("MacOS")) {
        return std::nullopt;
    }
    QDir contents = macOS;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents")) {
        return std::nullopt;
    }
    if (!QFileInfo(contents.filePath(QStringLiteral("Info.plist"))).isFile()) {
        return std::nullopt;
    }
    QDir bundle = contents;
    if (!bundle.cdUp()) {
        return std::nullopt;
    }
    // For /opt/Varrow.app/Contents/MacOS/varrow this gives /opt/Varrow.app; a Contents folder at
    // the filesystem root, where cdUp fails, gives nothing.
    return bundle.absolutePath();
}

BuildIdentity BuildIdentity::read(const QString& executablePath, const QStringList& arguments,
                                  const QMap<QString, QString>& environment,
                                  const BuildDefaults& defaults)
{
    BuildIdentity identity{executablePath,
                           bundleContaining(executablePath),
                           defaults.bundleIdentifier,
                           defaults.buildNumber,
                           arguments,
                           environment};
    if (identity.bundlePath) {
        const InfoPropertyList info =
            InfoPropertyList::read(*identity.bundlePath + QStringLiteral("/Contents/Info.plist"));
        // Inside a bundle the plist decides: a missing CFBundleIdentifier leaves the identifier
        // absent instead of falling back to the compiled default, unlike the build number below.
        identity.bundleIdentifier = info.string(QStringLiteral("CFBundleIdentifier"));
        identity.buildNumber =
            info.string(QStringLiteral("CFBundleVersion")).value_or(defaults.buildNumber);
    }
    return identity;
}

BuildIdentity BuildIdentity::ofCurrentProcess()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> environment;
    for (const QString& name : system.keys()) {
        environment.insert(name, system.value(name));
    }
    // The path comes from the /proc/self/exe link, so bundle detection sees the real file even
    // when the program was started through a symbolic link or a relative path.
    return read(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                QCoreApplication::arguments(), environment);
}

} // namespace varrow::platform
