#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The name under which a build keeps its secrets and its main settings, derived from its bundle
// identifier, so that the production bundle, other bundles and unbundled development runs on one
// machine never share them.
namespace varrow::VarrowLocalNamespace {

inline constexpr QStringView productionBundleIdentifier = u"com.brimfold.varrow";
inline constexpr QStringView productionPrefix = u"com.brimfold.varrow.desktop";
inline constexpr QStringView unbundledDevelopmentPrefix =
    u"com.brimfold.varrow.development.desktop";

// The development prefix for no (or an empty) identifier, the production prefix for exactly the
// production identifier, otherwise the identifier unchanged followed by ".desktop".
QString keychainService(const std::optional<QString>& bundleIdentifier);
// The same as keychainService.
QString prefix(const std::optional<QString>& bundleIdentifier);
// The namespace name, ".", then `key`.
QString defaultsKey(const QString& key, const std::optional<QString>& bundleIdentifier);

} // namespace varrow::VarrowLocalNamespace
