#pragma once

#include "base/Text.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace varrow::record {

// Field comparison as records compare: text by Unicode canonical equivalence, dates by instant,
// lists element by element in order, optionals equal when both are absent or both hold equal
// values; anything else (numbers, enumerations, nested records) by its own ==.
inline bool equal(const QString& a, const QString& b);
inline bool equal(const QDateTime& a, const QDateTime& b);
template <typename T>
bool equal(const T& a, const T& b);
template <typename T>
bool equal(const std::optional<T>& a, const std::optional<T>& b);
template <typename T>
bool equal(const QList<T>& a, const QList<T>& b);

inline bool equal(const QString& a, const QString& b)
{
    return text::canonicallyEquivalent(a, b);
}

inline bool equal(const QDateTime& a, const QDateTime& b)
{
    if (a.isValid() != b.isValid()) {
        return false;
    }
    return !a.isValid() || a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch();
}

template <typename T>
bool equal(const T& a, const T& b)
{
    return a == b;
}

template <typename T>
bool equal(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || equal(*a, *b);
}

template <typename T>
bool equal(const QList<T>& a, const QList<T>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace varrow::record
