#include "core/hosted/BundledVarrowRuntime.h"

#include "core/hosted/RuntimeDiscovery.h"

#include <QFileInfo>

namespace varrow {

std::optional<QString> BundledVarrowRuntime::locate(const QString& bundlePath) {
    if (bundlePath.isEmpty()) {
        return std::nullopt;
    }
    const QString root = directoryPath(bundlePath);
    if (!validate(root)) {
        return std::nullopt;
    }
    return root;
}

QString BundledVarrowRuntime::directoryPath(const QString& bundlePath) {
    QString bundle = bundlePath;
    while (bundle.size() > 1 && bundle.endsWith(QLatin1Char('/'))) {
        bundle.chop(1);
    }
    return bundle + QStringLiteral("/Contents/Resources/") + directoryName;
}

bool BundledVarrowRuntime::validate(const QString& root) {
    if (!isExecutableFileForCurrentUser(root + QStringLiteral("/node"))) {
        return false;
    }
    return QFileInfo::exists(root + QStringLiteral("/varrow/src/runner.mjs"));
}

} // namespace varrow
