/*
 * Converts between bytes and text: base64, base64url, lowercase hex and percent-encoding of
 * everything but ASCII unreserved characters. The encoders lean on QByteArray. Every decoder is
 * strict and answers nullopt for any deviation. fromBase64Url rewrites its input into the standard
 * alphabet with padding and then hands it to fromBase64's table-driven decoder. The
 * percent-encoding functions share one byte loop over UTF-8; percentEncodedUnreserved first checks
 * that the text has a UTF-8 form, and identifierPathSegment also refuses names that URL resolution
 * would treat as navigation.
 */
#include "base/Encoding.h"

#include <array>

#include <QStringEncoder>

namespace varrow::encoding {

namespace {

// '=' is outside this set, so padding inside base64url input is refused.
bool isBase64Character(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'/';
}

QString percentEncodedUnreservedBytes(const QByteArray& bytes)
{
    // Each reserved byte becomes "%" and its two uppercase hex digits: '/' (0x2F) gives "%2F" and
    // a space (0x20) gives "%20".
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hexDigits[c >> 4]);
            out += QLatin1Char(hexDigits[c & 0xf]);
        }
    }
    return out;
}

} // namespace

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> fromBase64(QStringView text)
{
    // One pass from the text to the bytes, a group of four characters at a time: vault files carry
    // hundreds of kilobytes of it. Each character's six bits; 0x80 for a byte outside the alphabet.
    static constexpr auto values = [] {
        std::array<quint8, 256> table{};
        table.fill(0x80);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (quint8 value = 0; value < 64; ++value) {
            table[std::size_t(static_cast<unsigned char>(alphabet[value]))] = value;
        }
        return table;
    }();
    // A code unit beyond one byte is outside the alphabet too.
    const auto value = [](char16_t c) {
        // The high bit of the result marks rejection: U+0141 looks up 0x41 ('A', value 0) but gets
        // 1 << 7 added, giving 0x80.
        return quint32(values[c & 0xff]) | (quint32(c > 0xff) << 7);
    };
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    // Up to three '=' are counted so "A===" can be refused; empty text stops the loop at once and
    // decodes to an empty array.
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == u'=') {
        ++padding;
    }
    if (padding > 2) {
        return std::nullopt;
    }
    const qsizetype digits = text.size() - padding;
    // Each character carries six bits: "QUJD" (4 digits) gives 3 bytes, "QUI=" (3 digits) gives
    // 9/4 = 2, and "QQ==" (2 digits) gives 6/4 = 1.
    QByteArray bytes(digits * 3 / 4, Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* in = text.utf16();
    // Only full groups of four are decoded here; a padded final group stops short of whole and is
    // handled after the loop.
    const char16_t* const whole = in + digits / 4 * 4;
    quint32 outside = 0;
    for (; in < whole; in += 4, out += 3) {
        const quint32 a = value(in[0]);
        const quint32 b = value(in[1]);
        const quint32 c = value(in[2]);
        const quint32 d = value(in[3]);
        // OR-ing every value lets one check after decoding catch any character outside the
        // alphabet, an '=' in mid-text included.
        outside |= a | b | c | d;
        // Four 6-bit values form 24 bits, which are split into three bytes, high byte first.
        const quint32 bits = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = char(bits >> 16);
        out[1] = char(bits >> 8);
        out[2] = char(bits);
    }
    // The last group's bits beyond its bytes are ignored.
    const qsizetype pending = digits % 4;
    quint32 bits = 0;
    for (qsizetype i = 0; i < pending; ++i) {
        const quint32 v = value(in[i]);
        outside |= v;
        bits = (bits << 6) | v;
    }
    if ((outside & 0x80) != 0) {
        return std::nullopt;
    }
    // pending is 0, 2 or 3, since the length is a multiple of four and padding is at most 2. For
    // "QUI", bits = 16<<12 | 20<<6 | 8 = 0x10508; >>10 gives 0x41 and >>2 gives ...0x42, which is
    // "AB". For "QQ", 0x410 >> 4 gives 0x41.
    if (pending == 3) {
        *out++ = char(bits >> 10);
        *out++ = char(bits >> 2);
    } else if (pending == 2) {
        *out++ = char(bits >> 4);
    }
    return bytes;
}

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> fromBase64Url(QStringView text)
{
    // A remainder of one character carries only six bits, less than a byte, so no padding can make
    // it valid.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    QString standard;
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'-') {
            standard += QLatin1Char('+');
        } else if (unit == u'_') {
            standard += QLatin1Char('/');
        } else if (unit == u'+' || unit == u'/' || !isBase64Character(unit)) {
            return std::nullopt;
        } else {
            standard += c;
        }
    }
    // For example, six characters get "==" to make eight, the length fromBase64 demands.
    while (standard.size() % 4 != 0) {
        standard += QLatin1Char('=');
    }
    return fromBase64(standard);
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

bool isLowercaseHex(QStringView text, qsizetype length)
{
    // An empty text with length 0 passes.
    if (text.size() != length) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<QByteArray> fromLowercaseHex(QStringView text)
{
    // Odd lengths and uppercase are refused here, so every character fromHex sees is a lowercase
    // digit pair.
    if (text.size() % 2 != 0 || !isLowercaseHex(text, text.size())) {
        return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

QString percentEncodedPathSegment(const QString& segment)
{
    return percentEncodedUnreservedBytes(segment.toUtf8());
}

std::optional<QString> percentEncodedUnreserved(QStringView text)
{
    // A stateless encoder carries nothing between calls, and hasError reports an unpaired
    // surrogate instead of letting it pass unnoticed.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return percentEncodedUnreservedBytes(bytes);
}

std::optional<QString> identifierPathSegment(QStringView identifier)
{
    // "." and ".." are made only of unreserved characters, which percent-encoding leaves as they
    // are, so they must be refused explicitly.
    if (identifier.isEmpty() || identifier == u"." || identifier == u"..") {
        return std::nullopt;
    }
    return percentEncodedUnreserved(identifier);
}

} // namespace varrow::encoding
