#include "base/Url.h"

#include <QHostAddress>
#include <QStringDecoder>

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
    return ok && value <= 65535;
}

bool isValidIpLiteral(QStringView literal)
{
    if (literal.startsWith(QLatin1Char('v')) || literal.startsWith(QLatin1Char('V'))) {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const qsizetype dot = literal.indexOf(QLatin1Char('.'));
        if (dot < 2 || dot == literal.size() - 1) {
            return false;
        }
        for (qsizetype i = 1; i < dot; ++i) {
            if (!isHexDigit(literal[i].unicode())) {
                return false;
            }
        }
        return !literal.contains(QLatin1Char('%'));
    }
    const QHostAddress address(literal.toString());
    return !address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol &&
           !literal.contains(QLatin1Char('%'));
}

std::optional<QByteArray> percentDecoded(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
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

    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        const QStringView fragment = rest.mid(hash + 1);
        if (fragment.contains(QLatin1Char('#')) || containsBracket(fragment)) {
            return std::nullopt;
        }
        url.m_fragment = fragment.toString();
        rest = rest.left(hash);
    }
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
        if (rest.left(slash < 0 ? rest.size() : slash).contains(QLatin1Char(':'))) {
            return std::nullopt;
        }
    }
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        QStringView authority = slash < 0 ? rest : rest.left(slash);
        rest = slash < 0 ? QStringView() : rest.mid(slash);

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
        items.append({value ? *name : rawName.toString(), value});
    }
    return items;
}

QUrl Url::toQUrl() const
{
    return QUrl::fromEncoded(m_text.toLatin1(), QUrl::StrictMode);
}

} // namespace varrow
