/*
 * Maps a bundle identifier to the prefix used for keychain service names and defaults keys; the
 * other two functions reuse keychainService.
 */
#include "core/domain/VarrowLocalNamespace.h"

namespace varrow::VarrowLocalNamespace {

QString keychainService(const std::optional<QString>& bundleIdentifier)
{
    if (!bundleIdentifier || bundleIdentifier->isEmpty()) {
        return unbundledDevelopmentPrefix.toString();
    }
    if (*bundleIdentifier == productionBundleIdentifier) {
        return productionPrefix.toString();
    }
    // Example: "com.example.tool" gives "com.example.tool.desktop", and
    // defaultsKey("deviceMetadata", it) gives "com.example.tool.desktop.deviceMetadata".
    return *bundleIdentifier + QStringLiteral(".desktop");
}

QString prefix(const std::optional<QString>& bundleIdentifier)
{
    return keychainService(bundleIdentifier);
}

QString defaultsKey(const QString& key, const std::optional<QString>& bundleIdentifier)
{
    return keychainService(bundleIdentifier) + QLatin1Char('.') + key;
}

} // namespace varrow::VarrowLocalNamespace
