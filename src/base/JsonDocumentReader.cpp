#include "base/JsonDocumentReader.h"

#include "base/Json.h"
#include "base/SecretBytes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varrow::json {

namespace {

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

// A byte that stands for itself inside a string: printable ASCII other than the quote and the
// backslash.
constexpr bool isPlain(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The end of the run of plain bytes at `p`, looked at sixteen bytes at a time: replies and vault
// files are mostly strings of plain text.
const char* endOfPlainRun(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Compared as signed bytes, everything from 0x80 is below 0x20 too.
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i flagged = _mm_or_si128(
            _mm_cmplt_epi8(bytes, space),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (const int mask = _mm_movemask_epi8(flagged); mask != 0) {
            return p + std::countr_zero(unsigned(mask));
        }
        p += 16;
    }
#endif
    while (p < end && isPlain(*p)) {
        ++p;
    }
    return p;
}

// What a pass over a document makes: the values, or only the verdict.
enum class Pass { check, build };

// RFC 8259 and nothing more, read from the UTF-8 bytes: no leading "+" or ".", no trailing ".",
// no raw U+0000 to U+001F in a string, only the eight short escapes and \uXXXX, no byte order mark
// before the text, and well-formed UTF-8 only (no overlong forms, no encoded surrogates, nothing
// past U+10FFFF). Strings keep every character, a leading U+FEFF included (Qt's parser drops it),
// and an escaped lone surrogate as it is. Whole numbers inside 64 bits are exact integers however
// they are written (5, 5.0, 0.5e1); a number a double cannot hold (overflowing, or underflowing to
// zero) is refused, as Qt's parser refused it. Of two members with one name the later wins, as in
// JavaScript.
//
// The check pass reads the whole document by these rules and builds nothing; it also tells
// whether Qt's parser would build the same values, and how much of the document is string. The
// build pass reads it again and builds the values itself: plain ASCII strings go to their values
// without a copy of their own, other strings are decoded straight into their QString. Given secret
// texts, it hands them to their sink instead, and wipes every buffer it decoded them into.
template <Pass pass>
class Reader {
    static constexpr bool builds = pass == Pass::build;

public:
    using Value = std::conditional_t<builds, QJsonValue, std::monostate>;

    explicit Reader(QByteArrayView bytes, const SecretTexts* secrets = nullptr)
        : m_begin(bytes.data())
        , m_position(bytes.data())
        , m_end(bytes.data() + bytes.size())
        , m_secrets(secrets)
    {}

    Value document()
    {
        skipWhitespace();
        Value value = parseValue(0);
        skipWhitespace();
        if (m_position != m_end) {
            fail("unexpected text after the value");
        }
        return value;
    }

    // After the check pass: Qt's parser builds exactly these values. Qt 6.4.2's parser (the
    // one this was modelled on) differs in three ways, so documents with any of them are built
    // here: it drops a raw U+FEFF at the start of a string; it reads a whole number near or past
    // the 64-bit range, or one written with a fraction or exponent, through a double; it orders
    // member names beyond ASCII as written in an order of its own. tst_json checks each against
    // the Qt in use, and fails when that Qt behaves otherwise.
    bool qtBuildsTheSame() const { return m_qtBuildsTheSame; }
    qsizetype values() const { return m_values; }
    qsizetype stringBytes() const { return m_stringBytes; }

private:
    // Deeper documents are refused rather than exhausting the stack.
    static constexpr int maximumDepth = 1024;

    // A string of the build pass: ASCII bytes (as written, or decoded into `asciiBytes`), or the
    // decoded text of any other string.
    struct Text {
        QLatin1StringView ascii;
        QByteArray asciiBytes;
        QString decoded;
        bool isAscii = true;

        int compare(const Text& other) const
        {
            if (isAscii && other.isAscii) {
                // ASCII: byte order is UTF-16 code unit order.
                return std::string_view(ascii.data(), std::size_t(ascii.size()))
                    .compare(std::string_view(other.ascii.data(), std::size_t(other.ascii.size())));
            }
            if (isAscii) {
                return ascii.compare(QStringView(other.decoded));
            }
            if (other.isAscii) {
                return -other.ascii.compare(QStringView(decoded));
            }
            return QStringView(decoded).compare(QStringView(other.decoded));
        }

        QJsonValue value() const { return isAscii ? QJsonValue(ascii) : QJsonValue(decoded); }
    };
    // The check pass only tells whether the string was plain ASCII as written.
    using String = std::conditional_t<builds, Text, bool>;

    struct Member {
        Text name;
        QJsonValue value;
    };
    using Members = typename std::vector<Member>::iterator;

    [[noreturn]] void fail(const char* problem) const
    {
        throw DecodingError(QStringLiteral("invalid JSON at offset %1: %2")
                                .arg(m_position - m_begin)
                                .arg(QLatin1String(problem)));
    }

    bool atEnd() const { return m_position >= m_end; }
    // U+0000 past the end, which no rule accepts.
    char current() const { return atEnd() ? '\0' : *m_position; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipWhitespace()
    {
        while (m_position < m_end) {
            const char c = *m_position;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++m_position;
        }
    }

    void expect(char c, const char* problem)
    {
        if (current() != c) {
            fail(problem);
        }
        ++m_position;
    }

    Value parseValue(int depth)
    {
        ++m_values;
        switch (current()) {
        case '{': return parseObject(depth + 1);
        case '[': return parseArray(depth + 1);
        case '"':
            if constexpr (builds) {
                return parseString().value();
            } else {
                parseString();
                return {};
            }
        case 't': return parseLiteral("true", true);
        case 'f': return parseLiteral("false", false);
        case 'n': return parseLiteral("null", QJsonValue::Null);
        default:
            if (current() == '-' || isDigit(current())) {
                return parseNumber();
            }
            fail("expected a value");
        }
    }

    template <typename Literal>
    Value parseLiteral(std::string_view word, Literal literal)
    {
        if (std::string_view(m_position, std::size_t(m_end - m_position)).substr(0, word.size()) !=
            word) {
            fail("expected a value");
        }
        m_position += word.size();
        if constexpr (builds) {
            return QJsonValue(literal);
        } else {
            return {};
        }
    }

    Value parseObject(int depth)
    {
        if (depth > maximumDepth) {
            fail("nested too deeply");
        }
        ++m_position; // {
        skipWhitespace();
        if (current() == '}') {
            ++m_position;
            if constexpr (builds) {
                return QJsonObject();
            } else {
                return {};
            }
        }
        // The members of every object still open share one stack, innermost last.
        std::size_t first = 0;
        if constexpr (builds) {
            first = m_members.size();
        }
        for (;;) {
            if (current() != '"') {
                fail("expected a member name");
            }
            String name = parseString();
            if constexpr (!builds) {
                // Qt sorts names that are not plain ASCII as written by an order of its own.
                m_qtBuildsTheSame = m_qtBuildsTheSame && name;
            }
            skipWhitespace();
            expect(':', "expected \":\" after a member name");
            skipWhitespace();
            Value value = secretTextsAhead(depth, name) ? secretTexts() : parseValue(depth);
            if constexpr (builds) {
                m_members.push_back({std::move(name), std::move(value)});
            }
            skipWhitespace();
            if (atEnd()) {
                fail("unterminated object");
            }
            if (current() == '}') {
                ++m_position;
                if constexpr (builds) {
                    const Members members = m_members.begin() + std::ptrdiff_t(first);
                    QJsonObject object = objectOf(members, m_members.end());
                    m_members.erase(members, m_members.end());
                    return object;
                } else {
                    return {};
                }
            }
            expect(',', "expected \",\" or \"}\"");
            skipWhitespace();
        }
    }

    // Whether the value ahead is the object of secret texts: the secret member of the top level.
    bool secretTextsAhead(int depth, const String& name) const
    {
        if constexpr (builds) {
            return depth == 1 && m_secrets && current() == '{' &&
                   (name.isAscii ? name.ascii == m_secrets->member
                                 : name.decoded == m_secrets->member);
        } else {
            return false;
        }
    }

    // The object of secret texts, which the check pass found to be JSON: each member to the sink,
    // and the buffer its text was decoded into wiped once taken. It reads as an empty object.
    Value secretTexts()
    {
        if constexpr (builds) {
            if (std::exchange(m_secretTextsRead, true)) {
                failSecretTexts("a second object of secret texts");
            }
            const QScopedValueRollback wiping(m_wiping, true);
            ++m_position; // {
            skipWhitespace();
            while (current() != '}') {
                const Text name = parseString();
                skipWhitespace();
                expect(':', "expected \":\" after a member name");
                skipWhitespace();
                if (current() != '"') {
                    failSecretTexts("a secret that is not a text");
                }
                Text text = parseString();
                const auto wipe = qScopeGuard([&text] {
                    crypto::wipeUnshared(text.asciiBytes);
                    crypto::wipeUnshared(text.decoded);
                });
                m_secrets->take(name.isAscii ? QString(name.ascii) : name.decoded,
                                text.isAscii ? QAnyStringView(text.ascii)
                                             : QAnyStringView(text.decoded));
                skipWhitespace();
                if (current() == ',') {
                    ++m_position;
                    skipWhitespace();
                }
            }
            ++m_position; // }
            return QJsonObject();
        } else {
            return {};
        }
    }

    // Not invalid JSON: a document that does not keep its secret texts as they must be kept.
    [[noreturn]] void failSecretTexts(const char* problem) const
    {
        throw DecodingError(QStringLiteral("%1 at offset %2 (member \"%3\")")
                                .arg(QLatin1String(problem))
                                .arg(m_position - m_begin)
                                .arg(m_secrets->member));
    }

    // The object in one pass: the members put in the order QJsonObject keeps its keys, so that
    // each insertion appends (inserting out of order would move every later key each time). The
    // sort is stable, so of two members with one name the later is the last of its run, and only
    // it is inserted.
    static QJsonObject objectOf(Members begin, Members end)
    {
        const auto byName = [](const Member& a, const Member& b) {
            return a.name.compare(b.name) < 0;
        };
        if (std::is_sorted(begin, end, byName)) {
            // As written, or as the writer writes.
        } else if (std::adjacent_find(begin, end, [](const Member& a, const Member& b) {
                       return a.name.compare(b.name) <= 0;
                   }) == end) {
            std::reverse(begin, end); // strictly descending: no equal names
        } else {
            std::stable_sort(begin, end, byName);
        }
        QJsonObject object;
        for (Members member = begin; member != end; ++member) {
            const Members next = member + 1;
            if (next != end && next->name.compare(member->name) == 0) {
                continue; // a later member has this name
            }
            if (member->name.isAscii) {
                object.insert(member->name.ascii, member->value);
            } else {
                object.insert(member->name.decoded, member->value);
            }
        }
        return object;
    }

    Value parseArray(int depth)
    {
        if (depth > maximumDepth) {
            fail("nested too deeply");
        }
        ++m_position; // [
        [[maybe_unused]] std::conditional_t<builds, QJsonArray, std::monostate> array;
        skipWhitespace();
        if (current() != ']') {
            for (;;) {
                Value element = parseValue(depth);
                if constexpr (builds) {
                    array.append(element);
                }
                skipWhitespace();
                if (atEnd()) {
                    fail("unterminated array");
                }
                if (current() == ']') {
                    break;
                }
                expect(',', "expected \",\" or \"]\"");
                skipWhitespace();
            }
        }
        ++m_position; // ]
        if constexpr (builds) {
            return array;
        } else {
            return {};
        }
    }

    // The string at the opening quote.
    String parseString()
    {
        const char* const start = ++m_position; // "
        const char* const run = endOfPlainRun(start, m_end);
        if (run < m_end && *run == '"') {
            m_position = run + 1;
            m_stringBytes += run - start;
            if constexpr (builds) {
                return {QLatin1StringView(start, run - start), {}, {}, true};
            } else {
                return true;
            }
        }
        if constexpr (builds) {
            return decodedString(start, run);
        } else {
            decodedString(start, run);
            return false;
        }
    }

    // Where a string ends, at most: its closing quote, or the end.
    const char* closingQuoteBound(const char* p) const
    {
        for (;;) {
            p = endOfPlainRun(p, m_end);
            if (p >= m_end || *p == '"') {
                return p;
            }
            p += *p == '\\' ? 2 : 1;
            if (p >= m_end) {
                return m_end;
            }
        }
    }

    char16_t hexQuad()
    {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i, ++m_position) {
            const char c = current();
            unit <<= 4;
            if (isDigit(c)) {
                unit |= char16_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= char16_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= char16_t(c - 'A' + 10);
            } else {
                fail("expected four hexadecimal digits after \\u");
            }
        }
        return unit;
    }

    // The code unit of the escape after a backslash.
    char16_t escapedUnit()
    {
        char16_t unit = 0;
        switch (current()) {
        case '"': unit = u'"'; break;
        case '\\': unit = u'\\'; break;
        case '/': unit = u'/'; break;
        case 'b': unit = u'\b'; break;
        case 'f': unit = u'\f'; break;
        case 'n': unit = u'\n'; break;
        case 'r': unit = u'\r'; break;
        case 't': unit = u'\t'; break;
        case 'u': ++m_position; return hexQuad();
        default: fail(atEnd() ? "unterminated string" : "unknown escape");
        }
        ++m_position;
        return unit;
    }

    // The next byte of a multi-byte sequence, within [low, high], as its six bits.
    char32_t continuation(unsigned char low = 0x80, unsigned char high = 0xbf)
    {
        const auto byte = static_cast<unsigned char>(current());
        if (byte < low || byte > high) {
            fail("not UTF-8"); // also at the end, where current() is 0
        }
        ++m_position;
        return byte & 0x3f;
    }

    // One well-formed UTF-8 sequence of two to four bytes, by Unicode's table of well-formed byte
    // sequences: no overlong form, no surrogate, nothing past U+10FFFF.
    char32_t decodeSequence()
    {
        const auto lead = static_cast<unsigned char>(*m_position);
        if (lead < 0xc2 || lead > 0xf4) {
            fail("not UTF-8"); // a continuation byte, an overlong lead or past U+10FFFF
        }
        ++m_position;
        if (lead < 0xe0) {
            return (char32_t(lead & 0x1f) << 6) | continuation();
        }
        if (lead < 0xf0) {
            const char32_t second =
                continuation(lead == 0xe0 ? 0xa0 : 0x80, lead == 0xed ? 0x9f : 0xbf);
            return (char32_t(lead & 0x0f) << 12) | (second << 6) | continuation();
        }
        const char32_t second =
            continuation(lead == 0xf0 ? 0x90 : 0x80, lead == 0xf4 ? 0x8f : 0xbf);
        const char32_t third = continuation();
        return (char32_t(lead & 0x07) << 18) | (second << 12) | (third << 6) | continuation();
    }

    // The plain bytes of a string from the position on, which moves past them to the closing
    // quote, a backslash or the lead byte of a sequence beyond ASCII; the end of the document and
    // a control character fail.
    std::pair<const char*, const char*> plainRun()
    {
        const char* const from = m_position;
        m_position = endOfPlainRun(m_position, m_end);
        if (atEnd()) {
            fail("unterminated string");
        }
        if (static_cast<unsigned char>(*m_position) < 0x20) {
            fail("control character inside a string");
        }
        return {from, m_position};
    }

    // The string from `start`, whose plain bytes end at `run`: decoded in the build pass (into
    // bytes while it is ASCII, as most escaped strings are), checked in both.
    String decodedString(const char* start, const char* run)
    {
        [[maybe_unused]] qsizetype bound = 0;
        [[maybe_unused]] char* ascii = nullptr;
        [[maybe_unused]] std::conditional_t<builds, Text, std::monostate> text;
        if constexpr (builds) {
            // Decoded, a string takes no more bytes or UTF-16 code units than it takes bytes in
            // UTF-8: escapes shrink.
            bound = closingQuoteBound(run) - start;
            text.asciiBytes = QByteArray(bound, Qt::Uninitialized);
            ascii = text.asciiBytes.data();
        }
        m_position = start;
        for (;;) {
            const auto [from, to] = plainRun();
            if constexpr (builds) {
                ascii = std::copy(from, to, ascii);
            }
            const char c = *m_position;
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                ++m_position;
                const char16_t unit = escapedUnit();
                if constexpr (builds) {
                    if (unit >= 0x80) {
                        return decodedBeyondAscii(start, text, ascii, unit);
                    }
                    *ascii++ = char(unit);
                }
            } else if constexpr (builds) {
                return decodedBeyondAscii(start, text, ascii, decodeSequence());
            } else {
                // Qt drops a raw U+FEFF at the start of a string: such documents are built here.
                if (decodeSequence() == 0xfeff) {
                    m_qtBuildsTheSame = false;
                }
            }
        }
        m_stringBytes += m_position - start;
        ++m_position; // "
        if constexpr (builds) {
            text.asciiBytes.truncate(ascii - text.asciiBytes.constData());
            text.ascii = QLatin1StringView(text.asciiBytes);
            return text;
        } else {
            return false;
        }
    }

    // The rest of a string from its first character beyond ASCII, `point`, on: `text` holds the
    // ASCII decoded before it, up to `ascii`, in a buffer large enough for the whole string.
    Text decodedBeyondAscii(const char* start, Text& text, const char* ascii, char32_t point)
    {
        QString decoded(text.asciiBytes.size(), Qt::Uninitialized);
        char16_t* out = std::copy(text.asciiBytes.constData(), ascii,
                                  reinterpret_cast<char16_t*>(decoded.data()));
        if (m_wiping) {
            crypto::wipeUnshared(text.asciiBytes); // its text goes on in `decoded`
        }
        for (;;) {
            if (QChar::requiresSurrogates(point)) {
                *out++ = QChar::highSurrogate(point);
                *out++ = QChar::lowSurrogate(point);
            } else {
                *out++ = char16_t(point);
            }
            const auto [from, to] = plainRun();
            out = std::copy(from, to, out);
            const char c = *m_position;
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                ++m_position;
                point = escapedUnit();
            } else {
                point = decodeSequence();
            }
        }
        m_stringBytes += m_position - start;
        ++m_position; // "
        decoded.truncate(out - reinterpret_cast<const char16_t*>(decoded.constData()));
        return {{}, {}, std::move(decoded), false};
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

    Value parseNumber()
    {
        const char* const start = m_position;
        if (current() == '-') {
            ++m_position;
        }
        if (current() == '0') {
            ++m_position;
        } else {
            digits();
        }
        bool integral = true;
        if (current() == '.') {
            ++m_position;
            digits();
            integral = false;
        }
        if (current() == 'e' || current() == 'E') {
            ++m_position;
            if (current() == '+' || current() == '-') {
                ++m_position;
            }
            digits();
            integral = false;
        }
        const char* const last = m_position;
        if (integral) {
            qint64 integer = 0;
            if (const auto result = std::from_chars(start, last, integer);
                result.ec == std::errc() && result.ptr == last) {
                if constexpr (builds) {
                    return QJsonValue(integer);
                } else {
                    return {};
                }
            }
        } else if constexpr (builds) {
            if (const auto whole =
                    wholeNumber(std::string_view(start, std::size_t(last - start)))) {
                return QJsonValue(*whole);
            }
        }
        double number = 0;
        const auto result = std::from_chars(start, last, number);
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(number)) {
            m_position = start;
            fail("number out of range");
        }
        if constexpr (builds) {
            return QJsonValue(number);
        } else {
            // Qt reads a whole double near the 64-bit range as an integer (and 2^63 and past
            // differently than this reader): such numbers are built here.
            if (std::trunc(number) == number && std::fabs(number) < 0x1p64) {
                m_qtBuildsTheSame = false;
            }
            return {};
        }
    }

    const char* const m_begin;
    const char* m_position;
    const char* const m_end;
    std::conditional_t<builds, std::vector<Member>, std::monostate> m_members;
    const SecretTexts* const m_secrets;
    bool m_secretTextsRead = false;
    bool m_wiping = false; // while secret texts are decoded
    bool m_qtBuildsTheSame = true;
    qsizetype m_values = 0;
    qsizetype m_stringBytes = 0;
};

// Qt's parser builds documents of many small values faster than QJsonObject's public interface
// lets any other reader; this reader's own build copies long strings faster. The estimate, from
// instruction counts of both: Qt spends about four times as much per value, and five times as
// much per string byte.
bool qtBuildsItFaster(qsizetype values, qsizetype stringBytes)
{
    return stringBytes < 256 * values;
}

} // namespace

ReadDocument readDocument(const QByteArray& bytes, std::optional<DocumentBuilder> preferred)
{
    Reader<Pass::check> check(bytes);
    check.document();
    const bool qtWanted = preferred ? *preferred == DocumentBuilder::qt
                                    : qtBuildsItFaster(check.values(), check.stringBytes());
    if (qtWanted && check.qtBuildsTheSame()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // Refused only past a limit of Qt's own (size, say): then built here.
        if (error.error == QJsonParseError::NoError) {
            return {document.isObject() ? QJsonValue(document.object())
                                        : QJsonValue(document.array()),
                    DocumentBuilder::qt};
        }
    }
    return {Reader<Pass::build>(bytes).document(), DocumentBuilder::own};
}

ReadDocument readDocument(const QByteArray& bytes, const SecretTexts& secrets)
{
    Reader<Pass::check>(bytes).document();
    return {Reader<Pass::build>(bytes, &secrets).document(), DocumentBuilder::own};
}

} // namespace varrow::json
