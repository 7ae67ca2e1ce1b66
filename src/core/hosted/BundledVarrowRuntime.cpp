/*
 * Finds and checks the Node.js runtime and runner script bundled inside the application, and the
 * updater tool beside them. locate builds the expected folder with directoryPath and accepts it
 * only when validate finds the executable and the runner script. nubelCommand checks the updater
 * script and its release configuration the same way, and hasConfiguredNubelReleaseAuthority reads
 * that configuration to see whether it names a configured authority.
 */
#include "core/hosted/BundledVarrowRuntime.h"

#include "core/hosted/RuntimeDiscovery.h"

#include "base/Json.h"

#include <QFile>
#include <QFileInfo>

namespace varrow {

std::optional<QString> BundledVarrowRuntime::locate(const QString& bundlePath)
{
    if (bundlePath.isEmpty()) {
        return std::nullopt;
    }
    // The bundle path itself is not checked for existence; the file tests in validate decide.
    const QString root = directoryPath(bundlePath);
    if (!validate(root)) {
        return std::nullopt;
    }
    return root;
}

QString BundledVarrowRuntime::directoryPath(const QString& bundlePath)
{
    QString bundle = bundlePath;
    // Trailing slashes are stripped so "X.app/" and "X.app" give the same path; the size test
    // keeps a lone "/" from becoming empty, giving "//Contents/Resources/VarrowRuntime".
    while (bundle.size() > 1 && bundle.endsWith(QLatin1Char('/'))) {
        bundle.chop(1);
    }
    return bundle + QStringLiteral("/Contents/Resources/") + directoryName;
}

bool BundledVarrowRuntime::validate(const QString& root)
{
    if (!isExecutableFileForCurrentUser(root + QStringLiteral("/node"))) {
        return false;
    }
    return QFileInfo::exists(root + QStringLiteral("/varrow/src/runner.mjs"));
}

std::optional<NubelCommandLocation> BundledVarrowRuntime::nubelCommand(const QString& root)
{
    const NubelCommandLocation location{
        root + QStringLiteral("/node"),
        root + QStringLiteral("/varrow/src/nubel-cli.mjs"),
        root + QStringLiteral("/varrow"),
    };
    if (!isExecutableFileForCurrentUser(location.nodeURL) ||
        !QFileInfo::exists(location.scriptURL) ||
        !QFileInfo::exists(nubelReleaseConfigurationPath(root))) {
        return std::nullopt;
    }
    return location;
}

QString BundledVarrowRuntime::nubelReleaseConfigurationPath(const QString& root)
{
    return root + QStringLiteral("/varrow/release/nubel-release-config.json");
}

bool BundledVarrowRuntime::hasConfiguredNubelReleaseAuthority(const QString& root)
{
    QFile file(nubelReleaseConfigurationPath(root));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A read error after a successful open also counts as not configured.
    if (file.error() != QFileDevice::NoError) {
        return false;
    }
    try {
        // parseObject throws DecodingError for text that is not a JSON object; a missing or
        // non-string "schema" or "status" fails the isString tests instead of throwing.
        const QJsonObject configuration = json::parseObject(bytes);
        const QJsonValue schema = configuration.value(QStringLiteral("schema"));
        const QJsonValue status = configuration.value(QStringLiteral("status"));
        return schema.isString() &&
               schema.toString() == QStringLiteral("varrow.nubel.release-config.v1") &&
               status.isString() && status.toString() == QStringLiteral("configured");
    } catch (const json::DecodingError&) {
        return false;
    }
}

} // namespace varrow
