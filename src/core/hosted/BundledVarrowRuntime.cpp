#include "core/hosted/BundledVarrowRuntime.h"

#include "core/hosted/RuntimeDiscovery.h"

#include <QFileInfo>

namespace varrow {

std::optional<QString> BundledVarrowRuntime::locate(const QString& bundlePath) {
    if (bundlePath.isEmpty()) {
        return std::nullopt;
    }
    QString bundle = bundlePath;
    while (bundle.size() > 1 && bundle.endsWith(QLatin1Char('/'))) {
        bundle.chop(1);
    }
    const QString root = bundle + QStringLiteral("/Contents/Resources/") + directoryName;
    if (!validate(root)) {
        return std::nullopt;
    }
    return root;
}

bool BundledVarrowRuntime::validate(const QString& root) {
    if (!isExecutableFileForCurrentUser(root + QStringLiteral("/node"))) {
        return false;
    }
    return QFileInfo::exists(root + QStringLiteral("/varrow/src/runner.mjs"));
}

} // namespace varrow
