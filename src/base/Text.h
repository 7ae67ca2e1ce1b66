#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace varrow::text {

// Unicode canonical equivalence: equal after NFC normalization.
bool canonicallyEquivalent(const QString& a, const QString& b);

// Extended grapheme clusters (user-perceived characters), not code units or bytes, as ICU finds
// them (Qt's own finder splits a non-BMP character that follows some Brahmic letters).
qsizetype graphemeCount(QStringView text);
// The UTF-16 offset at which each grapheme cluster ends, in order; empty for an empty text.
QList<qsizetype> graphemeEnds(QStringView text);
// True when `position` (0 to text.size()) falls between two grapheme clusters or at an end.
bool isGraphemeBoundary(QStringView text, qsizetype position);

// True when any code point is in the general categories Cc (control) or Cf (format).
bool containsControlOrFormat(QStringView text);
// True when any code point is in Cc.
bool containsControl(QStringView text);

// Removes leading and trailing Unicode White_Space code points (spaces, tabs, line and paragraph
// separators, CR, LF, NEL, no-break spaces).
QString trimmedWhitespaceAndNewlines(const QString& text);

// Upper-cases the first grapheme cluster only, which may lengthen it ("ß" becomes "SS").
QString capitalizingFirstGrapheme(const QString& text);

// The text of strictly valid UTF-8 (no encoded surrogate, overlong form or cut-off sequence), a
// leading U+FEFF kept as a character; nothing for anything else.
std::optional<QString> decodedUtf8(QByteArrayView bytes);

// True when every code unit is printable ASCII or the text is empty.
bool isAscii(QStringView text);

} // namespace varrow::text
