#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace varrow::platform {

// The string values of the top-level dictionary of a bundle's Contents/Info.plist (XML property
// list; values of other types are skipped). Nothing when the file is missing, a symbolic link,
// larger than 1 MiB or not such a property list.
std::optional<QMap<QString, QString>> readBundleInfoStrings(const QString& bundlePath);

// CFBundleIdentifier of the bundle, when its Info.plist has one.
std::optional<QString> bundleIdentifier(const QString& bundlePath);

} // namespace varrow::platform
