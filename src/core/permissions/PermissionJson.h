/*
 * Collects the helpers that the permission records' fromJson and toJson use for dates, record
 * lists and optional members, so every record reads and writes them the same way.
 */
#pragma once

// Shared by the permission records' JSON code only.

#include "base/Iso8601.h"
#include "base/Json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow::permissionjson {

// The runner writes its dates in whole seconds; a fraction makes the record unreadable.
inline QDateTime date(const json::ObjectReader& reader, const QString& key)
{
    return reader.date(key, iso8601::Fraction::forbidden);
}

inline QString date(const QDateTime& instant)
{
    return iso8601::formatWholeSeconds(instant);
}

template <typename T>
QList<T> records(const json::ObjectReader& reader, const QString& key)
{
    // Each list element must be a JSON object; key is the member name, reused as the context when
    // an element is not one.
    return reader.list<T>(
        key, [&key](const QJsonValue& value) { return T::fromJson(json::toObject(value, key)); });
}

template <typename T>
std::optional<T> optionalRecord(const json::ObjectReader& reader, const QString& key)
{
    // A missing or null member gives nullopt instead of throwing.
    const std::optional<QJsonObject> object = reader.optionalObject(key);
    if (!object) {
        return std::nullopt;
    }
    return T::fromJson(*object);
}

template <typename T>
QJsonArray array(const QList<T>& records)
{
    QJsonArray result;
    for (const T& record : records) {
        result.append(record.toJson());
    }
    return result;
}

inline QJsonArray array(const QList<QString>& texts)
{
    return QJsonArray::fromStringList(texts);
}

template <typename T>
void insertIfPresent(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (!value) {
        return;
    }
    // Checked in order: records with toJson first, then string lists as arrays, then anything
    // QJsonObject::insert takes directly, such as QString or qint64; an absent value leaves the
    // key out, never null.
    if constexpr (requires { value->toJson(); }) {
        object.insert(key, value->toJson());
    } else if constexpr (std::is_same_v<T, QList<QString>>) {
        object.insert(key, array(*value));
    } else {
        object.insert(key, *value);
    }
}

} // namespace varrow::permissionjson
