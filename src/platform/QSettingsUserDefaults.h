#pragma once

#include "platform/UserDefaults.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace varrow::platform {

// The user-defaults domain kept in an INI file through QSettings. Each type has its own section
// ([data], [string], [bool]) so that a value reads back as the type it was stored as; an entry
// lives in one section at a time. Every call opens the file afresh, so changes made by another
// process or another instance are seen, and every change is written through before the call
// returns.
class QSettingsUserDefaults final : public UserDefaults {
public:
    explicit QSettingsUserDefaults(QString filePath);

    // The settings file of a build: "<configHome>/Varrow/<bundle identifier>.conf", or
    // "VarrowDesktop.conf" when there is no identifier (or an empty one). An identifier is used as
    // one file name: characters that could leave the folder are percent-encoded.
    static QString filePath(const QString& configHome,
                            const std::optional<QString>& bundleIdentifier);
    // The same below the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    static QString standardFilePath(const std::optional<QString>& bundleIdentifier);

    const QString& filePath() const { return m_filePath; }

    std::optional<UserDefaultsValue> value(const QString& key) const override;
    void setValue(const QString& key, const UserDefaultsValue& value) override;
    void removeValue(const QString& key) override;
    // One write of the file for all of them.
    void setValues(const QList<std::pair<QString, UserDefaultsValue>>& values) override;

private:
    // Each key with its new value, or none to remove it; written through at once.
    using Change = std::pair<QString, std::optional<UserDefaultsValue>>;
    void write(const QList<Change>& changes);

    const QString m_filePath;
    mutable QMutex m_mutex;
};

} // namespace varrow::platform
