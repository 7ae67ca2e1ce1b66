#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <map>

namespace varrow::json {

// The one JSON writer of the system. Every style sorts object keys (by UTF-16 code unit, as a
// JavaScript peer sorts them), writes numbers the way JavaScript's JSON.stringify does (exact
// 64-bit integers as plain digits; other numbers in their shortest round-trip form; -0 as 0) and
// escapes only the quotation mark, the reverse solidus and control characters (\b \f \n \r \t,
// otherwise \u00xx; an unpaired surrogate as \udxxx). The same value always gives the same bytes.
enum class Style {
    canonical,          // compact, "/" unescaped: everything signed, hashed or sent
    sortedEscapedSlash, // compact, "/" written as "\/": files that use standard escaping
    pretty,             // one member per line, two-space indent, "key" : value, "/" unescaped
};

// Thrown for a value that has no JSON form (a NaN or an infinity).
class EncodingError : public Error {
public:
    explicit EncodingError(const QString& detail);
};

QByteArray write(const QJsonValue& value, Style style = Style::canonical);

// `object` with one more member, `secretMember` (in place of any of that name): the object of the
// texts `secrets`, by name. Those texts never pass through Qt's JSON types, which copy texts into
// buffers they free unwiped, and every buffer that held a part of the document is wiped before it
// is freed, but the one returned, which the caller wipes (crypto::WipedBytes).
QByteArray write(const QJsonObject& object, const QString& secretMember,
                 const std::map<QString, QString>& secrets, Style style = Style::canonical);

inline QByteArray canonical(const QJsonValue& value)
{
    return write(value, Style::canonical);
}

// The canonical timestamp: yyyy-MM-ddTHH:mm:ss.SSSZ in UTC.
QString canonicalTimestamp(const QDateTime& instant);

// The number text alone (JavaScript's Number-to-String), exposed for digests that hash numbers.
QByteArray formatNumber(double value);

} // namespace varrow::json
