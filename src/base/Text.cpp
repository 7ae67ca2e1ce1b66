#include "base/Text.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace varrow::text {

bool canonicallyEquivalent(const QString& a, const QString& b)
{
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

namespace {

template <typename Predicate>
bool anyCodePoint(QStringView text, Predicate predicate)
{
    for (const char32_t codePoint : text.toUcs4()) {
        if (predicate(QChar::category(codePoint))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool containsControlOrFormat(QStringView text)
{
    return anyCodePoint(text, [](QChar::Category category) {
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

bool containsControl(QStringView text)
{
    return anyCodePoint(text,
                        [](QChar::Category category) { return category == QChar::Other_Control; });
}

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    // QChar::isSpace is exactly Unicode White_Space.
    return text.trimmed();
}

QString capitalizingFirstGrapheme(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end).toUpper() + text.mid(end);
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace varrow::text
