#pragma once

#include "platform/UserDefaults.h"

#include <QHash>
#include <QMutex>

namespace varrow::platform {

// Settings that live as long as the object: for tests and for the static preview, which must
// never write the user's settings.
class InMemoryUserDefaults final : public UserDefaults {
public:
    InMemoryUserDefaults() = default;

    std::optional<UserDefaultsValue> value(const QString& key) const override;
    void setValue(const QString& key, const UserDefaultsValue& value) override;
    void removeValue(const QString& key) override;
    void setValues(const QList<std::pair<QString, UserDefaultsValue>>& values) override;

private:
    mutable QMutex m_mutex;
    QHash<QString, UserDefaultsValue> m_values;
};

} // namespace varrow::platform
