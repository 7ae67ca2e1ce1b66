#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace varrow::encoding {

// Standard alphabet with padding.
QString base64(const QByteArray& bytes);
// Strict: standard alphabet, length a multiple of four, "=" only as final padding; whitespace,
// URL-safe characters or missing padding give nothing.
std::optional<QByteArray> fromBase64(QStringView text);

// Base64url: "+" as "-", "/" as "_", no padding.
QString base64Url(const QByteArray& bytes);
// Strict base64url without padding.
std::optional<QByteArray> fromBase64Url(QStringView text);

// Lowercase hexadecimal.
QString hex(const QByteArray& bytes);
// Exactly lowercase hex of even length.
std::optional<QByteArray> fromLowercaseHex(QStringView text);
bool isLowercaseHex(QStringView text, qsizetype length);

// One path segment: every UTF-8 byte outside ASCII letters, digits and "-._~" percent-encoded
// (uppercase hex), "/" included.
QString percentEncodedPathSegment(const QString& segment);

// The same rule for any text (form bodies, query values): ASCII letters, digits and "-._~" stay,
// every other UTF-8 byte becomes "%" and two uppercase hex digits, so a space is "%20", never "+".
// Absent for a text with no UTF-8 form (an unpaired surrogate).
std::optional<QString> percentEncodedUnreserved(QStringView text);

// One identifier as one path segment of a URL built from a base: percent-encoded by the rule
// above, so "/", "?", "#" and "%" stay inside the segment. Absent for "", "." and ".." (reference
// resolution would drop or climb them and address another resource) and for a text with no UTF-8
// form.
std::optional<QString> identifierPathSegment(QStringView identifier);

} // namespace varrow::encoding
