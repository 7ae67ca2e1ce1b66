/*
 * Turns QJsonValue trees into JSON bytes. appendValue recurses through the tree and writes into
 * one Output, sorting each object's members with sortedMembers and escaping texts with
 * appendString as the Style asks. The write with secrets builds the top-level member list itself
 * and writes the secret texts straight from their std::map, so they never become QJsonValues. Its
 * Output is the wiping kind, so every buffer it outgrows or abandons is wiped.
 */
#include "base/JsonWriter.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/SecretBytes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace varrow::json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The document as it is written. One that holds secrets leaves no part of itself behind: before
// it grows it moves into a larger buffer and wipes the one it leaves, and a document given up
// half-written is wiped.
class Output {
public:
    // Only the write with secrets passes true, and the flag is const, so it cannot change
    // afterwards.
    explicit Output(bool wiping)
        : m_wiping(wiping)
    {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // After take() the buffer is empty, so this wipes something only when writing stopped early,
    // as when formatNumber throws for a NaN.
    ~Output()
    {
        if (m_wiping) {
            crypto::wipeUnshared(m_bytes);
        }
    }

    void append(char c)
    {
        room(1);
        m_bytes.append(c);
    }
    void append(QByteArrayView bytes)
    {
        room(bytes.size());
        m_bytes.append(bytes);
    }
    // Text without lone surrogates (those are escaped), in UTF-8, with no copy of its own.
    void appendUtf8(QStringView text)
    {
        // requiredSpace is an upper bound. The array is grown to that bound, the encoder writes in
        // place, and truncate drops the unused tail. When wiping, room() first makes sure the
        // resize fits the current allocation, so it never leaves unwiped bytes behind.
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        const qsizetype most = encoder.requiredSpace(text.size());
        room(most);
        const qsizetype at = m_bytes.size();
        m_bytes.resize(at + most);
        const char* end = encoder.appendToBuffer(m_bytes.data() + at, text);
        m_bytes.truncate(end - m_bytes.constData());
    }

    // Leaves m_bytes empty, so the destructor does not wipe the returned bytes; they are the
    // caller's to wipe.
    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }

private:
    // Does nothing unless wiping. When the free space after the last byte is too small, it
    // reserves the larger of twice the size and the size plus the need, plus 64, copies, then
    // wipes the old buffer. For example, 100 full bytes and 10 more needed reserve max(200, 110) +
    // 64 = 264.
    void room(qsizetype more)
    {
        if (m_wiping && m_bytes.data_ptr().freeSpaceAtEnd() < more) {
            QByteArray larger;
            larger.reserve(std::max(m_bytes.size() * 2, m_bytes.size() + more) + 64);
            larger.append(QByteArrayView(m_bytes));
            crypto::wipeUnshared(m_bytes);
            m_bytes = std::move(larger);
        }
    }

    QByteArray m_bytes;
    const bool m_wiping;
};

void appendUnicodeEscape(Output& out, char16_t unit)
{
    const char escape[] = {'\\',
                           'u',
                           hexDigits[(unit >> 12) & 0xf],
                           hexDigits[(unit >> 8) & 0xf],
                           hexDigits[(unit >> 4) & 0xf],
                           hexDigits[unit & 0xf]};
    out.append(QByteArrayView(escape, sizeof escape));
}

// Unescaped units gather into runs that flushRun hands whole to appendUtf8; each escape first
// flushes the run before it. For a"b the run a is flushed at i = 1, then \" is written, runStart
// becomes 2, and the final flush writes b.
void appendString(Output& out, QStringView text, bool escapeSlash)
{
    out.append('"');
    const qsizetype length = text.size();
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            out.appendUtf8(text.mid(runStart, end - runStart));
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
                // A valid pair is stepped over whole, so the encoder only ever sees complete
                // pairs.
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
                out.append(escape);
            } else {
                appendUnicodeEscape(out, unit);
            }
            runStart = i + 1;
        }
    }
    flushRun(length);
    out.append('"');
}

void appendIndent(Output& out, int depth)
{
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

using Member = std::pair<QString, QJsonValue>;

// The pairs themselves, never a second look-up by key: every value written is one read.
std::vector<Member> sortedMembers(const QJsonObject& object)
{
    std::vector<Member> members;
    members.reserve(std::size_t(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        members.emplace_back(it.key(), it.value());
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.first < b.first; // UTF-16 code unit order
    });
    return members;
}

// An object of `members`, pairs of a name and a value in the order they are written;
// `appendMemberValue` writes the value of one.
template <typename Members, typename AppendMemberValue>
void appendObject(Output& out, const Members& members, Style style, int depth,
                  AppendMemberValue appendMemberValue)
{
    const bool pretty = style == Style::pretty;
    out.append('{');
    bool first = true;
    for (const auto& member : members) {
        if (!first) {
            out.append(',');
        }
        first = false;
        if (pretty) {
            appendIndent(out, depth + 1);
        }
        appendString(out, member.first, style == Style::sortedEscapedSlash);
        out.append(pretty ? " : " : ":");
        appendMemberValue(member);
    }
    if (pretty && !first) {
        appendIndent(out, depth);
    }
    out.append('}');
}

// Undefined is written as null. Arrays use appendObject's layout with elements in their own order,
// and each level passes depth + 1, which only pretty style uses.
void appendValue(Output& out, const QJsonValue& value, Style style, int depth)
{
    const bool escapeSlash = style == Style::sortedEscapedSlash;
    const bool pretty = style == Style::pretty;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out.append("null"); return;
    case QJsonValue::Bool: out.append(value.toBool() ? "true" : "false"); return;
    case QJsonValue::Double:
        if (isExactInteger(value)) {
            out.append(QByteArray::number(value.toInteger()));
        } else {
            out.append(formatNumber(value.toDouble()));
        }
        return;
    case QJsonValue::String: appendString(out, value.toString(), escapeSlash); return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0) {
                out.append(',');
            }
            if (pretty) {
                appendIndent(out, depth + 1);
            }
            appendValue(out, array[i], style, depth + 1);
        }
        if (pretty && !array.isEmpty()) {
            appendIndent(out, depth);
        }
        out.append(']');
        return;
    }
    case QJsonValue::Object:
        appendObject(out, sortedMembers(value.toObject()), style, depth, [&](const Member& member) {
            appendValue(out, member.second, style, depth + 1);
        });
        return;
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
    // -0 also compares equal to 0, so it is written as 0.
    if (value == 0) {
        return QByteArrayLiteral("0");
    }
    // Shortest round-trip digits and the decimal exponent, then laid out as ECMAScript's
    // Number::toString lays them out.
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // so 123.456 becomes 1.23456e+02. The sign is added separately, since the number passed is
    // fabs(value).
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
    // atoi reads a signed exponent such as +02 or -07.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int k = int(digits.size());
    const int n = exponent + 1;

    QByteArray out = value < 0 ? QByteArrayLiteral("-") : QByteArray();
    // For 123.456 the digits are 123456, so k = 6 and n = 3, which selects the second layout. 1e20
    // gives k = 1 and n = 21: a 1 followed by 20 zeros. 0.001 gives n = -2, which is written
    // 0.001. 1.5e-7 gives n = -6, outside the third range, and is written 1.5e-7. 1e21 gives n =
    // 22 and is written 1e+21.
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
    Output out(false);
    appendValue(out, value, style, 0);
    return out.take();
}

// Any member named like secretMember is dropped, and a placeholder is inserted at its lower_bound
// position so the list stays sorted. The callback then writes the map in the placeholder's place.
// std::map orders keys by the same QString operator<, so the secret object is sorted like any
// other.
QByteArray write(const QJsonObject& object, const QString& secretMember,
                 const std::map<QString, QString>& secrets, Style style)
{
    Output out(true);
    std::vector<Member> members = sortedMembers(object);
    std::erase_if(members, [&](const Member& member) { return member.first == secretMember; });
    const auto at = std::lower_bound(
        members.begin(), members.end(), secretMember,
        [](const Member& member, const QString& name) { return member.first < name; });
    members.insert(at, Member(secretMember, QJsonValue()));
    appendObject(out, members, style, 0, [&](const Member& member) {
        if (member.first != secretMember) {
            appendValue(out, member.second, style, 1);
            return;
        }
        appendObject(out, secrets, style, 1, [&](const auto& secret) {
            appendString(out, secret.second, style == Style::sortedEscapedSlash);
        });
    });
    return out.take();
}

QString canonicalTimestamp(const QDateTime& instant)
{
    return iso8601::formatMilliseconds(instant);
}

} // namespace varrow::json
