/*
 * Splits a URI reference into RFC 3986 parts while keeping every part exactly as written. parse()
 * checks the characters first. It then peels off the fragment at the first "#", the query at the
 * first "?", the scheme, and the authority after "//", and leaves the rest as the path. Each step
 * narrows one view of the original text. A final round trip through QUrl's strict mode refuses
 * what the network layer would reject. queryItems() later percent-decodes the stored query into
 * UTF-8 names and values.
 */
#include "base/Url.h"

#include "base/Text.h"

#include <algorithm>

namespace varrow {

namespace {

bool isAlpha(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// unreserved, gen-delims, sub-delims and "%".
bool isUriCharacter(char16_t c)
{
    if (isAlpha(c) || isDigit(c)) {
        return true;
    }
    return QStringView(u"-._~:/?#[]@!$&'()*+,;=%").contains(QChar(c));
}

bool containsBracket(QStringView text)
{
    return text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']'));
}

bool hasValidCharacters(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isUriCharacter(c)) {
            return false;
        }
        if (c == u'%') {
            // A "%" needs two hex digits after it, so "%4" at the end or "%G1" fails.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1].unicode()) ||
                !isHexDigit(text[i + 2].unicode())) {
                return false;
            }
        }
    }
    return true;
}

std::optional<qsizetype> schemeLength(QStringView text)
{
    // Returns the colon's index, which is the scheme's length: "http:" gives 4, while "1a:" or a
    // text with no colon gives nothing.
    if (text.isEmpty() || !isAlpha(text[0].unicode())) {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u':') {
            return i;
        }
        if (!(isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.')) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isValidPort(QStringView port)
{
    // An empty port, as in "host:", is allowed.
    if (port.isEmpty()) {
        return true;
    }
    for (const QChar c : port) {
        if (!isDigit(c.unicode())) {
            return false;
        }
    }
    bool ok = false;
    const uint value = port.toUInt(&ok);
    // Only digits reach toUInt, and "65536" fails the range.
    return ok && value <= 65535;
}

bool isUnreservedOrSubDelimiter(char16_t c)
{
    return isAlpha(c) || isDigit(c) || QStringView(u"-._~!$&'()*+,;=").contains(QChar(c));
}

// dec-octet: 0 to 255 without a leading zero.
bool isDecimalOctet(QStringView text)
{
    // "0" passes, but "00" and "01" fail the leading-zero rule; "256" fails the range below.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text[0] == u'0')) {
        return false;
    }
    for (const QChar c : text) {
        if (!isDigit(c.unicode())) {
            return false;
        }
    }
    return text.toInt() <= 255;
}

bool isIPv4Address(QStringView text)
{
    const auto octets = text.split(QLatin1Char('.'));
    return octets.size() == 4 && std::all_of(octets.begin(), octets.end(), isDecimalOctet);
}

// The 16-bit pieces of one side of an IPv6 address, an IPv4 tail counting as two; nothing when a
// piece is neither 1 to 4 hex digits nor (last, where allowed) an IPv4 address.
std::optional<int> ipv6Pieces(QStringView text, bool ipv4Tail)
{
    if (text.isEmpty()) {
        return 0;
    }
    const auto pieces = text.split(QLatin1Char(':'));
    int count = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QStringView piece = pieces[i];
        if (ipv4Tail && i == pieces.size() - 1 && piece.contains(QLatin1Char('.'))) {
            if (!isIPv4Address(piece)) {
                return std::nullopt;
            }
            count += 2;
            continue;
        }
        // An empty piece, such as the trailing one in "1:2:", fails here.
        if (piece.isEmpty() || piece.size() > 4 ||
            !std::all_of(piece.begin(), piece.end(),
                         [](QChar c) { return isHexDigit(c.unicode()); })) {
            return std::nullopt;
        }
        ++count;
    }
    return count;
}

// IPv6address of RFC 3986: eight pieces, or fewer around one "::"; no zone identifier.
bool isIPv6Address(QStringView text)
{
    const qsizetype gap = text.indexOf(QLatin1String("::"));
    if (gap < 0) {
        // Without "::", exactly eight pieces are needed, with an IPv4 tail counting as two.
        return ipv6Pieces(text, true) == 8;
    }
    const QStringView after = text.mid(gap + 2);
    if (after.contains(QLatin1String("::"))) {
        return false;
    }
    const auto before = ipv6Pieces(text.left(gap), false);
    const auto rest = ipv6Pieces(after, true);
    // "::" must stand for at least one piece, so the two sides hold at most seven. "2001:db8::1"
    // gives 2 + 1 and passes, "::" gives 0 + 0, and "1:2:3:4:5:6:7::8" gives 8 and fails.
    return before && rest && *before + *rest <= 7;
}

// IP-literal without its brackets: IPv6address, or IPvFuture ("v" 1*HEXDIG "." 1*( unreserved /
// sub-delims / ":" )).
bool isValidIpLiteral(QStringView literal)
{
    if (literal.startsWith(QLatin1Char('v')) || literal.startsWith(QLatin1Char('V'))) {
        const qsizetype dot = literal.indexOf(QLatin1Char('.'));
        // The dot must leave at least one version digit after "v" and something after the dot, so
        // "v.x" and "v1." fail.
        if (dot < 2 || dot == literal.size() - 1) {
            return false;
        }
        const QStringView version = literal.mid(1, dot - 1);
        const QStringView address = literal.mid(dot + 1);
        return std::all_of(version.begin(), version.end(),
                           [](QChar c) { return isHexDigit(c.unicode()); }) &&
               std::all_of(address.begin(), address.end(), [](QChar c) {
                   return c == u':' || isUnreservedOrSubDelimiter(c.unicode());
               });
    }
    return isIPv6Address(literal);
}

std::optional<QByteArray> percentDecoded(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Accepts only ASCII characters and well-formed escapes; a lone "%" is kept as a byte, and
        // any non-ASCII character makes the whole result absent.
        if (c == u'%' && i + 2 < text.size() && isHexDigit(text[i + 1].unicode()) &&
            isHexDigit(text[i + 2].unicode())) {
            bytes.append(char(text.mid(i + 1, 2).toUInt(nullptr, 16)));
            i += 2;
        } else if (c < 0x80) {
            bytes.append(char(c));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<QString> decodedUtf8(QStringView text)
{
    const auto bytes = percentDecoded(text);
    if (!bytes) {
        return std::nullopt;
    }
    return text::decodedUtf8(*bytes);
}

} // namespace

std::optional<Url> Url::parse(const QString& text)
{
    if (text.isEmpty() || !hasValidCharacters(text)) {
        return std::nullopt;
    }
    Url url;
    url.m_text = text;
    QStringView rest(text);

    // The fragment is split off first, at the first "#", so a "?" inside it stays in the fragment.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        const QStringView fragment = rest.mid(hash + 1);
        if (fragment.contains(QLatin1Char('#')) || containsBracket(fragment)) {
            return std::nullopt;
        }
        url.m_fragment = fragment.toString();
        rest = rest.left(hash);
    }
    // The query ends where the fragment began, so this is the first "?" before any "#".
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        const QStringView query = rest.mid(question + 1);
        if (containsBracket(query)) {
            return std::nullopt;
        }
        url.m_query = query.toString();
        rest = rest.left(question);
    }
    if (const auto length = schemeLength(rest)) {
        url.m_scheme = rest.left(*length).toString();
        rest = rest.mid(*length + 1);
    } else {
        // Without a scheme, a colon in the first segment would be read as one.
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // For example, "a:b/c" is refused, while "./a:b" is accepted because its colon lies after
        // the first slash.
        if (rest.left(slash < 0 ? rest.size() : slash).contains(QLatin1Char(':'))) {
            return std::nullopt;
        }
    }
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        QStringView authority = slash < 0 ? rest : rest.left(slash);
        rest = slash < 0 ? QStringView() : rest.mid(slash);

        // The last "@" ends the user info, and any other "@" before it makes the text invalid.
        if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
            const QStringView userInfo = authority.left(at);
            if (userInfo.contains(QLatin1Char('@')) || containsBracket(userInfo)) {
                return std::nullopt;
            }
            url.m_userInfo = userInfo.toString();
            authority = authority.mid(at + 1);
        }
        QStringView host;
        QStringView port;
        if (authority.startsWith(QLatin1Char('['))) {
            // In "[::1]:8080" the host is "::1" and the port is "8080"; anything other than a ":"
            // after the "]" is refused.
            const qsizetype close = authority.indexOf(QLatin1Char(']'));
            if (close < 0) {
                return std::nullopt;
            }
            host = authority.mid(1, close - 1);
            const QStringView after = authority.mid(close + 1);
            if (!after.isEmpty() && !after.startsWith(QLatin1Char(':'))) {
                return std::nullopt;
            }
            port = after.mid(1);
            if (!isValidIpLiteral(host)) {
                return std::nullopt;
            }
        } else {
            // Outside brackets, the first colon starts the port, so "host:80:90" has the port
            // "80:90" and fails the digit check.
            const qsizetype colon = authority.indexOf(QLatin1Char(':'));
            host = colon < 0 ? authority : authority.left(colon);
            port = colon < 0 ? QStringView() : authority.mid(colon + 1);
            if (containsBracket(host)) {
                return std::nullopt;
            }
        }
        if (!isValidPort(port)) {
            return std::nullopt;
        }
        if (!host.isEmpty()) {
            url.m_host = host.toString();
        }
    }
    if (containsBracket(rest)) {
        return std::nullopt;
    }
    url.m_path = rest.toString();
    // What the network layer cannot take is refused here, so every accepted URL can be opened.
    if (!url.toQUrl().isValid()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QList<Url::QueryItem>> Url::queryItems() const
{
    if (!m_query) {
        return std::nullopt;
    }
    QList<QueryItem> items;
    if (m_query->isEmpty()) {
        return items;
    }
    // "a=1&b&%FF=2" gives a with "1", b with no value, and "%FF" raw with no value, since its
    // decoded byte is not valid UTF-8; "a=b=c" splits at the first "=" into a and "b=c".
    for (const QStringView piece : QStringView(*m_query).split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const QStringView rawName = equals < 0 ? piece : piece.left(equals);
        const auto name = decodedUtf8(rawName);
        if (!name) {
            items.append({rawName.toString(), std::nullopt});
            continue;
        }
        if (equals < 0) {
            items.append({*name, std::nullopt});
            continue;
        }
        const auto value = decodedUtf8(piece.mid(equals + 1));
        // A value that fails to decode drops the value and falls back to the raw name, even when
        // the name itself decoded.
        items.append({value ? *name : rawName.toString(), value});
    }
    return items;
}

QUrl Url::toQUrl() const
{
    // parse() admits only ASCII, so the Latin-1 conversion loses nothing.
    return QUrl::fromEncoded(m_text.toLatin1(), QUrl::StrictMode);
}

} // namespace varrow
