/*
 * Keeps settings in a hash, with every read and write taken under one mutex so that callers on
 * different threads never see a half-applied change.
 */
#include "platform/InMemoryUserDefaults.h"

#include <QMutexLocker>

namespace varrow::platform {

std::optional<UserDefaultsValue> InMemoryUserDefaults::value(const QString& key) const
{
    const QMutexLocker locker(&m_mutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd()) {
        return std::nullopt;
    }
    // Returns a copy, so later writes do not change what the caller holds.
    return *found;
}

void InMemoryUserDefaults::setValue(const QString& key, const UserDefaultsValue& value)
{
    const QMutexLocker locker(&m_mutex);
    m_values.insert(key, value);
}

// All pairs go in under one lock, so a reader sees either none or all of them; a repeated key
// keeps its last value.
void InMemoryUserDefaults::setValues(const QList<std::pair<QString, UserDefaultsValue>>& values)
{
    const QMutexLocker locker(&m_mutex);
    for (const auto& [key, value] : values) {
        m_values.insert(key, value);
    }
}

void InMemoryUserDefaults::removeValue(const QString& key)
{
    const QMutexLocker locker(&m_mutex);
    // Removing a key that is absent does nothing.
    m_values.remove(key);
}

} // namespace varrow::platform
