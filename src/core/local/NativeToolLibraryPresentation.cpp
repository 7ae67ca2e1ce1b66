#include "core/local/NativeToolLibraryPresentation.h"

#include "base/Text.h"

namespace varrow {

namespace {

// Begins with `prefix` as whole user-perceived characters: "macOS\u0301…" does not begin with
// "macOS", since its fifth character is an accented S.
bool beginsWithCharacters(const QString& text, QLatin1String prefix)
{
    if (!text.startsWith(prefix)) {
        return false;
    }
    return text::isGraphemeBoundary(text, prefix.size());
}

} // namespace

QString NativeToolCapabilityPresentation::displayTitle() const
{
    if (title.isEmpty() || beginsWithCharacters(title, QLatin1String("macOS")) ||
        beginsWithCharacters(title, QLatin1String("npm"))) {
        return title;
    }
    return text::capitalizingFirstGrapheme(title);
}

QList<QString> NativeToolModulePresentation::capabilityIDs() const
{
    QList<QString> ids;
    ids.reserve(capabilities.size());
    for (const NativeToolCapabilityPresentation& capability : capabilities) {
        ids.append(capability.id);
    }
    return ids;
}

} // namespace varrow
