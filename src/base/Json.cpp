#include "base/Json.h"

#include "base/Text.h"

#include <QCborValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace varrow::json {

namespace {

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: return QStringLiteral("missing");
    }
    return QStringLiteral("unknown");
}

// The exact value of a JSON number text with a fraction or exponent that is a whole number inside
// 64 bits ("5.0", "1.5e2", "1.0000000000000003e17"); nothing for any other. Read as a double such
// a number could change its integer value: 1.0000000000000003e17 is 100000000000000032 as a
// double, and would be written back as 100000000000000030.
std::optional<qint64> wholeNumber(std::string_view text)
{
    const bool negative = text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    const std::size_t exponentAt = text.find_first_of("eE");
    long long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = text.substr(exponentAt + 1);
        const bool negativeExponent = digits.front() == '-';
        if (digits.front() == '+' || digits.front() == '-') {
            digits.remove_prefix(1);
        }
        for (const char digit : digits) {
            // Far past any exponent a 64-bit whole number can have.
            exponent = std::min(exponent * 10 + (digit - '0'), 1000000LL);
        }
        exponent = negativeExponent ? -exponent : exponent;
    }
    // The value is (integer digits, then fraction digits) times ten to the `exponent`.
    const std::string_view mantissa = text.substr(0, exponentAt);
    const std::size_t dot = mantissa.find('.');
    std::string_view integer = mantissa.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    exponent -= static_cast<long long>(fraction.size());
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.remove_suffix(1);
        ++exponent;
    }
    if (fraction.empty()) {
        while (!integer.empty() && integer.back() == '0') {
            integer.remove_suffix(1);
            ++exponent;
        }
    }
    while (!integer.empty() && integer.front() == '0') {
        integer.remove_prefix(1);
    }
    if (integer.empty()) {
        while (!fraction.empty() && fraction.front() == '0') {
            fraction.remove_prefix(1);
        }
    }
    const auto significant = static_cast<long long>(integer.size() + fraction.size());
    if (significant == 0) {
        return 0;
    }
    // 2^63 has 19 digits.
    if (exponent < 0 || significant + exponent > 19) {
        return std::nullopt;
    }
    quint64 magnitude = 0;
    for (const std::string_view part : {integer, fraction}) {
        for (const char digit : part) {
            magnitude = magnitude * 10 + quint64(digit - '0'); // at most 19 digits: no overflow
        }
    }
    for (long long power = 0; power < exponent; ++power) {
        if (__builtin_mul_overflow(magnitude, quint64(10), &magnitude)) {
            return std::nullopt;
        }
    }
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) {
        return std::nullopt;
    }
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// RFC 8259 and nothing more: no leading "+" or ".", no trailing ".", no raw U+0000 to U+001F in a
// string, only the eight short escapes and \uXXXX, no byte order mark before the text. Strings
// keep every character, a leading U+FEFF included (Qt's parser drops it). Whole numbers inside 64
// bits are exact integers however they are written (5, 5.0, 0.5e1); a number a double cannot hold
// (overflowing, or underflowing to zero) is refused, as Qt's parser refused it. Of two members
// with one name the later wins, as in JavaScript.
class Parser {
public:
    explicit Parser(QStringView text)
        : m_text(text)
    {}

    QJsonValue document()
    {
        skipWhitespace();
        QJsonValue value = parseValue(0);
        skipWhitespace();
        if (m_position != m_text.size()) {
            fail("unexpected text after the value");
        }
        return value;
    }

private:
    // Deeper documents are refused rather than exhausting the stack.
    static constexpr int maximumDepth = 1024;

    [[noreturn]] void fail(const char* problem) const
    {
        throw DecodingError(QStringLiteral("invalid JSON at offset %1: %2")
                                .arg(m_position)
                                .arg(QLatin1String(problem)));
    }

    bool atEnd() const { return m_position >= m_text.size(); }
    // U+0000 past the end, which no rule accepts.
    char16_t current() const { return atEnd() ? u'\0' : m_text[m_position].unicode(); }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    void skipWhitespace()
    {
        while (!atEnd()) {
            const char16_t c = current();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') {
                return;
            }
            ++m_position;
        }
    }

    void expect(char16_t c, const char* problem)
    {
        if (atEnd() || current() != c) {
            fail(problem);
        }
        ++m_position;
    }

    QJsonValue parseValue(int depth)
    {
        if (atEnd()) {
            fail("expected a value");
        }
        switch (current()) {
        case u'{': return parseObject(depth + 1);
        case u'[': return parseArray(depth + 1);
        case u'"': return parseString();
        case u't': return parseLiteral(u"true", QJsonValue(true));
        case u'f': return parseLiteral(u"false", QJsonValue(false));
        case u'n': return parseLiteral(u"null", QJsonValue(QJsonValue::Null));
        default:
            if (current() == u'-' || isDigit(current())) {
                return parseNumber();
            }
            fail("expected a value");
        }
    }

    QJsonValue parseLiteral(QStringView word, QJsonValue value)
    {
        if (m_text.mid(m_position, word.size()) != word) {
            fail("expected a value");
        }
        m_position += word.size();
        return value;
    }

    QJsonValue parseObject(int depth)
    {
        if (depth > maximumDepth) {
            fail("nested too deeply");
        }
        ++m_position; // {
        std::vector<Member> members;
        skipWhitespace();
        if (current() == u'}') {
            ++m_position;
            return QJsonObject();
        }
        for (;;) {
            if (current() != u'"') {
                fail("expected a member name");
            }
            QString name = parseString();
            skipWhitespace();
            expect(u':', "expected \":\" after a member name");
            skipWhitespace();
            QJsonValue value = parseValue(depth);
            members.emplace_back(std::move(name), std::move(value));
            skipWhitespace();
            if (atEnd()) {
                fail("unterminated object");
            }
            if (current() == u'}') {
                ++m_position;
                return objectOf(members);
            }
            expect(u',', "expected \",\" or \"}\"");
            skipWhitespace();
        }
    }

    using Member = std::pair<QString, QJsonValue>;

    // The object in one pass: the members put in the order QJsonObject keeps its keys, so that
    // each insertion appends (inserting out of order would move every later key each time). The
    // sort is stable, so of two members with one name the later is inserted last and wins.
    static QJsonObject objectOf(std::vector<Member>& members)
    {
        const auto byName = [](const Member& a, const Member& b) { return a.first < b.first; };
        if (std::is_sorted(members.begin(), members.end(), byName)) {
            // As written, or as the writer writes.
        } else if (std::adjacent_find(members.begin(), members.end(),
                                      [](const Member& a, const Member& b) {
                                          return !(b.first < a.first);
                                      }) == members.end()) {
            std::reverse(members.begin(), members.end()); // strictly descending: no equal names
        } else {
            std::stable_sort(members.begin(), members.end(), byName);
        }
        QJsonObject object;
        for (Member& member : members) {
            object.insert(member.first, member.second);
        }
        return object;
    }

    QJsonValue parseArray(int depth)
    {
        if (depth > maximumDepth) {
            fail("nested too deeply");
        }
        ++m_position; // [
        QJsonArray array;
        skipWhitespace();
        if (current() == u']') {
            ++m_position;
            return array;
        }
        for (;;) {
            array.append(parseValue(depth));
            skipWhitespace();
            if (atEnd()) {
                fail("unterminated array");
            }
            if (current() == u']') {
                ++m_position;
                return array;
            }
            expect(u',', "expected \",\" or \"]\"");
            skipWhitespace();
        }
    }

    char16_t hexQuad()
    {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i, ++m_position) {
            const char16_t c = current();
            unit <<= 4;
            if (isDigit(c)) {
                unit |= c - u'0';
            } else if (c >= u'a' && c <= u'f') {
                unit |= c - u'a' + 10;
            } else if (c >= u'A' && c <= u'F') {
                unit |= c - u'A' + 10;
            } else {
                fail("expected four hexadecimal digits after \\u");
            }
        }
        return unit;
    }

    QString parseString()
    {
        ++m_position; // "
        QString result;
        qsizetype runStart = m_position;
        for (;;) {
            if (atEnd()) {
                fail("unterminated string");
            }
            const char16_t c = current();
            if (c == u'"' || c == u'\\') {
                result += m_text.mid(runStart, m_position - runStart);
                ++m_position;
                if (c == u'"') {
                    return result;
                }
                if (atEnd()) {
                    fail("unterminated string");
                }
                const char16_t escaped = current();
                ++m_position;
                switch (escaped) {
                case u'"': result += u'"'; break;
                case u'\\': result += u'\\'; break;
                case u'/': result += u'/'; break;
                case u'b': result += u'\b'; break;
                case u'f': result += u'\f'; break;
                case u'n': result += u'\n'; break;
                case u'r': result += u'\r'; break;
                case u't': result += u'\t'; break;
                case u'u': result += QChar(hexQuad()); break;
                default: --m_position; fail("unknown escape");
                }
                runStart = m_position;
            } else if (c < 0x20) {
                fail("control character inside a string");
            } else {
                ++m_position;
            }
        }
    }

    void digits()
    {
        if (!isDigit(current())) {
            fail("expected a digit");
        }
        while (isDigit(current())) {
            ++m_position;
        }
    }

    QJsonValue parseNumber()
    {
        const qsizetype start = m_position;
        if (current() == u'-') {
            ++m_position;
        }
        if (current() == u'0') {
            ++m_position;
        } else {
            digits();
        }
        bool integral = true;
        if (current() == u'.') {
            ++m_position;
            digits();
            integral = false;
        }
        if (current() == u'e' || current() == u'E') {
            ++m_position;
            if (current() == u'+' || current() == u'-') {
                ++m_position;
            }
            digits();
            integral = false;
        }
        const QByteArray text = m_text.mid(start, m_position - start).toLatin1();
        const char* const first = text.constData();
        const char* const last = first + text.size();
        if (integral) {
            qint64 integer = 0;
            if (const auto result = std::from_chars(first, last, integer);
                result.ec == std::errc() && result.ptr == last) {
                return QJsonValue(integer);
            }
        } else if (const auto whole = wholeNumber(std::string_view(first, last))) {
            return QJsonValue(*whole);
        }
        double number = 0;
        const auto result = std::from_chars(first, last, number);
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(number)) {
            m_position = start;
            fail("number out of range");
        }
        return QJsonValue(number);
    }

    QStringView m_text;
    qsizetype m_position = 0;
};

QJsonValue parseDocument(const QByteArray& bytes)
{
    const std::optional<QString> text = text::decodedUtf8(bytes);
    if (!text) {
        throw DecodingError(QStringLiteral("invalid JSON: not UTF-8"));
    }
    return Parser(*text).document();
}

[[noreturn]] void failValue(const QString& context, const QString& expected, const QJsonValue& got)
{
    throw DecodingError(
        QStringLiteral("%1: expected %2, found %3")
            .arg(context.isEmpty() ? QStringLiteral("value") : context, expected, typeName(got)));
}

std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    if (isExactInteger(value)) {
        return value.toInteger();
    }
    const double number = value.toDouble();
    // Whole doubles inside the 64-bit range read as integers, like 5.0; 2^63 itself does not fit.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

} // namespace

DecodingError::DecodingError(const QString& detail)
    : Error(std::nullopt, detail)
{}

QJsonObject parseObject(const QByteArray& bytes)
{
    const QJsonValue document = parseDocument(bytes);
    if (!document.isObject()) {
        throw DecodingError(QStringLiteral("expected a JSON object at the top level"));
    }
    return document.toObject();
}

QJsonArray parseArray(const QByteArray& bytes)
{
    const QJsonValue document = parseDocument(bytes);
    if (!document.isArray()) {
        throw DecodingError(QStringLiteral("expected a JSON array at the top level"));
    }
    return document.toArray();
}

bool isExactInteger(const QJsonValue& value)
{
    return value.isDouble() && QCborValue::fromJsonValue(value).isInteger();
}

ObjectReader::ObjectReader(QJsonObject object, QString context)
    : m_object(std::move(object))
    , m_context(std::move(context))
{}

bool ObjectReader::has(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

void ObjectReader::fail(const QString& key, const QString& problem) const
{
    const QString where = m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key;
    throw DecodingError(QStringLiteral("%1: %2").arg(where, problem));
}

QJsonValue ObjectReader::required(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) {
        fail(key, QStringLiteral("required key is missing"));
    }
    if (value.isNull()) {
        fail(key, QStringLiteral("required key is null"));
    }
    return value;
}

QString ObjectReader::string(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isString()) {
        fail(key, QStringLiteral("expected a string, found %1").arg(typeName(value)));
    }
    return value.toString();
}

std::optional<QString> ObjectReader::optionalString(const QString& key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool ObjectReader::boolean(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool()) {
        fail(key, QStringLiteral("expected a Boolean, found %1").arg(typeName(value)));
    }
    return value.toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(const QString& key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 ObjectReader::integer(const QString& key) const
{
    const QJsonValue value = required(key);
    const auto result = exactInteger(value);
    if (!result) {
        fail(key, QStringLiteral("expected a whole number, found %1").arg(typeName(value)));
    }
    return *result;
}

std::optional<qint64> ObjectReader::optionalInteger(const QString& key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

double ObjectReader::number(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble()) {
        fail(key, QStringLiteral("expected a number, found %1").arg(typeName(value)));
    }
    return value.toDouble();
}

std::optional<double> ObjectReader::optionalNumber(const QString& key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

QJsonObject ObjectReader::object(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject()) {
        fail(key, QStringLiteral("expected an object, found %1").arg(typeName(value)));
    }
    return value.toObject();
}

std::optional<QJsonObject> ObjectReader::optionalObject(const QString& key) const
{
    return has(key) ? std::optional(object(key)) : std::nullopt;
}

ObjectReader ObjectReader::nested(const QString& key) const
{
    return ObjectReader(object(key),
                        m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key);
}

QJsonArray ObjectReader::array(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray()) {
        fail(key, QStringLiteral("expected an array, found %1").arg(typeName(value)));
    }
    return value.toArray();
}

std::optional<QJsonArray> ObjectReader::optionalArray(const QString& key) const
{
    return has(key) ? std::optional(array(key)) : std::nullopt;
}

QList<QString> ObjectReader::stringList(const QString& key) const
{
    const QJsonArray elements = array(key);
    QList<QString> result;
    result.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (!elements[i].isString()) {
            fail(QStringLiteral("%1[%2]").arg(key).arg(i),
                 QStringLiteral("expected a string, found %1").arg(typeName(elements[i])));
        }
        result.append(elements[i].toString());
    }
    return result;
}

std::optional<QList<QString>> ObjectReader::optionalStringList(const QString& key) const
{
    return has(key) ? std::optional(stringList(key)) : std::nullopt;
}

QDateTime ObjectReader::date(const QString& key, iso8601::Fraction fraction) const
{
    const QString text = string(key);
    const auto instant = iso8601::parse(text, fraction);
    if (!instant) {
        fail(key, QStringLiteral("not an accepted ISO-8601 date: \"%1\"").arg(text));
    }
    return *instant;
}

std::optional<QDateTime> ObjectReader::optionalDate(const QString& key,
                                                    iso8601::Fraction fraction) const
{
    return has(key) ? std::optional(date(key, fraction)) : std::nullopt;
}

QString toString(const QJsonValue& value, const QString& context)
{
    if (!value.isString()) {
        failValue(context, QStringLiteral("a string"), value);
    }
    return value.toString();
}

QJsonObject toObject(const QJsonValue& value, const QString& context)
{
    if (!value.isObject()) {
        failValue(context, QStringLiteral("an object"), value);
    }
    return value.toObject();
}

qint64 toInteger(const QJsonValue& value, const QString& context)
{
    const auto result = exactInteger(value);
    if (!result) {
        failValue(context, QStringLiteral("a whole number"), value);
    }
    return *result;
}

} // namespace varrow::json
