#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace varrow::platform {

// One stored value. Data, text and Booleans stay apart: a reader that asks for data never gets a
// text that happens to spell the same bytes, and "true" stored as text is not a Boolean.
using UserDefaultsValue = std::variant<QByteArray, QString, bool>;

// The settings could not be read or written.
class UserDefaultsError : public Error {
public:
    enum class Kind {
        unreadable, // the settings file exists but could not be read or parsed
        unwritable, // a change could not be written through to the settings file
    };

    UserDefaultsError(Kind kind, const QString& path);

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// The application's domain of non-secret settings: typed values under text keys. Implementations
// may be used from any thread; a caller that reads, changes and writes back must serialise that
// sequence itself.
class UserDefaults {
public:
    virtual ~UserDefaults();

    // The value stored under `key`, of whichever type it was stored as.
    virtual std::optional<UserDefaultsValue> value(const QString& key) const = 0;
    // Replaces whatever is stored under `key`, of any type. Throws UserDefaultsError when the
    // change cannot be kept.
    virtual void setValue(const QString& key, const UserDefaultsValue& value) = 0;
    // Removes the entry, if any. Throws UserDefaultsError when the change cannot be kept.
    virtual void removeValue(const QString& key) = 0;
    // Replaces the entries of all `values` (a key given twice keeps its last value) as one change:
    // all are kept, or none when it cannot be kept (UserDefaultsError). This one writes them one
    // by one, so a failure keeps those before it; the implementations do better.
    virtual void setValues(const QList<std::pair<QString, UserDefaultsValue>>& values);

    // Typed reads: absent when nothing is stored or the entry holds another type.
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;

    // Typed writes, so that a literal never turns into the wrong alternative.
    void setData(const QString& key, const QByteArray& data) { setValue(key, data); }
    void setString(const QString& key, const QString& text) { setValue(key, text); }
    void setBoolean(const QString& key, bool flag) { setValue(key, flag); }
};

} // namespace varrow::platform
