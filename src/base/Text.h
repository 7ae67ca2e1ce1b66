#pragma once

#include <QString>
#include <QStringView>

namespace varrow::text {

// Unicode canonical equivalence: equal after NFC normalization.
bool canonicallyEquivalent(const QString& a, const QString& b);

// Extended grapheme clusters (user-perceived characters), not code units or bytes.
qsizetype graphemeCount(const QString& text);

// True when any code point is in the general categories Cc (control) or Cf (format).
bool containsControlOrFormat(QStringView text);
// True when any code point is in Cc.
bool containsControl(QStringView text);

// Removes leading and trailing Unicode White_Space code points (spaces, tabs, line and paragraph
// separators, CR, LF, NEL, no-break spaces).
QString trimmedWhitespaceAndNewlines(const QString& text);

// Upper-cases the first grapheme cluster only, which may lengthen it ("ß" becomes "SS").
QString capitalizingFirstGrapheme(const QString& text);

// True when every code unit is printable ASCII or the text is empty.
bool isAscii(QStringView text);

} // namespace varrow::text
