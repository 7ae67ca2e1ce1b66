/*
 * Gives the UserDefaults interface its shared parts: typed reads that filter the stored variant
 * through one helper, a setValues that falls back to single writes, and an error whose two
 * messages are chosen by its kind.
 */
#include "platform/UserDefaults.h"

namespace varrow::platform {

namespace {

// Empty both when nothing is stored and when the variant holds another alternative, so a text
// "true" read through boolean() gives nothing.
template <typename T>
std::optional<T> alternative(const std::optional<UserDefaultsValue>& value)
{
    if (value && std::holds_alternative<T>(*value)) {
        return std::get<T>(*value);
    }
    return std::nullopt;
}

} // namespace

UserDefaultsError::UserDefaultsError(Kind kind, const QString& path)
    : Error(kind == Kind::unreadable ? QStringLiteral("The settings file could not be read.")
                                     : QStringLiteral("The settings could not be saved."),
            QStringLiteral("%1: %2").arg(kind == Kind::unreadable
                                             ? QStringLiteral("cannot read settings")
                                             : QStringLiteral("cannot write settings"),
                                         path))
    , m_kind(kind)
{}

UserDefaults::~UserDefaults() = default;

// Writes in order, so a key given twice ends with its later value; a throw stops the loop with the
// earlier keys already written.
void UserDefaults::setValues(const QList<std::pair<QString, UserDefaultsValue>>& values)
{
    for (const auto& [key, value] : values) {
        setValue(key, value);
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    return alternative<QByteArray>(value(key));
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    return alternative<QString>(value(key));
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    return alternative<bool>(value(key));
}

} // namespace varrow::platform
