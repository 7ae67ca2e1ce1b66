#include "base/JsonWriter.h"

#include "base/Iso8601.h"
#include "base/Json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace varrow::json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(QByteArray& out, char16_t unit)
{
    out += "\\u";
    out += hexDigits[(unit >> 12) & 0xf];
    out += hexDigits[(unit >> 8) & 0xf];
    out += hexDigits[(unit >> 4) & 0xf];
    out += hexDigits[unit & 0xf];
}

void appendString(QByteArray& out, const QString& text, bool escapeSlash)
{
    out += '"';
    const qsizetype length = text.size();
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            out += QStringView(text).mid(runStart, end - runStart).toUtf8();
        }
    };
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = text[i].unicode();
        const char* escape = nullptr;
        bool unicodeEscape = false;
        switch (unit) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\b': escape = "\\b"; break;
        case u'\f': escape = "\\f"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        case u'/':
            if (escapeSlash) {
                escape = "\\/";
            }
            break;
        default:
            if (unit < 0x20) {
                unicodeEscape = true;
            } else if (QChar::isHighSurrogate(unit)) {
                if (i + 1 < length && QChar::isLowSurrogate(text[i + 1].unicode())) {
                    ++i; // a proper pair stays in the run
                } else {
                    unicodeEscape = true;
                }
            } else if (QChar::isLowSurrogate(unit)) {
                unicodeEscape = true;
            }
        }
        if (escape || unicodeEscape) {
            flushRun(i);
            if (escape) {
                out += escape;
            } else {
                appendUnicodeEscape(out, unit);
            }
            runStart = i + 1;
        }
    }
    flushRun(length);
    out += '"';
}

void appendIndent(QByteArray& out, int depth)
{
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}

void appendValue(QByteArray& out, const QJsonValue& value, Style style, int depth)
{
    const bool escapeSlash = style == Style::sortedEscapedSlash;
    const bool pretty = style == Style::pretty;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; return;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; return;
    case QJsonValue::Double:
        if (isExactInteger(value)) {
            out += QByteArray::number(value.toInteger());
        } else {
            out += formatNumber(value.toDouble());
        }
        return;
    case QJsonValue::String: appendString(out, value.toString(), escapeSlash); return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            if (pretty) {
                appendIndent(out, depth + 1);
            }
            appendValue(out, array[i], style, depth + 1);
        }
        if (pretty && !array.isEmpty()) {
            appendIndent(out, depth);
        }
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        // The pairs themselves, never a second look-up by key: every value written is one read.
        const QJsonObject object = value.toObject();
        std::vector<std::pair<QString, QJsonValue>> members;
        members.reserve(std::size_t(object.size()));
        for (auto it = object.begin(); it != object.end(); ++it) {
            members.emplace_back(it.key(), it.value());
        }
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return a.first < b.first; // UTF-16 code unit order
        });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            if (pretty) {
                appendIndent(out, depth + 1);
            }
            appendString(out, members[i].first, escapeSlash);
            out += pretty ? " : " : ":";
            appendValue(out, members[i].second, style, depth + 1);
        }
        if (pretty && !members.empty()) {
            appendIndent(out, depth);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

EncodingError::EncodingError(const QString& detail)
    : Error(std::nullopt, detail)
{}

QByteArray formatNumber(double value)
{
    if (!std::isfinite(value)) {
        throw EncodingError(QStringLiteral("a number that is not finite has no JSON form"));
    }
    if (value == 0) {
        return QByteArrayLiteral("0");
    }
    // Shortest round-trip digits and the decimal exponent, then laid out as ECMAScript's
    // Number::toString lays them out.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view text(buffer, std::size_t(result.ptr - buffer));
    const std::size_t e = text.find('e');
    QByteArray digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int k = int(digits.size());
    const int n = exponent + 1;

    QByteArray out = value < 0 ? QByteArrayLiteral("-") : QByteArray();
    if (k <= n && n <= 21) {
        out += digits + QByteArray(n - k, '0');
    } else if (0 < n && n <= 21) {
        out += digits.left(n) + '.' + digits.mid(n);
    } else if (-6 < n && n <= 0) {
        out += "0." + QByteArray(-n, '0') + digits;
    } else {
        const int shown = n - 1;
        out += digits.left(1);
        if (k > 1) {
            out += '.' + digits.mid(1);
        }
        out += 'e';
        out += shown < 0 ? '-' : '+';
        out += QByteArray::number(std::abs(shown));
    }
    return out;
}

QByteArray write(const QJsonValue& value, Style style)
{
    QByteArray out;
    appendValue(out, value, style, 0);
    return out;
}

QString canonicalTimestamp(const QDateTime& instant)
{
    return iso8601::formatMilliseconds(instant);
}

} // namespace varrow::json
