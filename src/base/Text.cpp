/*
 * Wraps ICU grapheme-cluster breaking and Qt's Unicode data for text checks. Every grapheme
 * function goes through graphemeIterator, which reuses one ICU iterator per thread and points it
 * at the caller's text. The text must therefore stay alive while the iterator is walked, and a
 * later call on the same thread resets the iterator. Equivalence normalizes to NFC only when the
 * strings differ. UTF-8 decoding rejects bad input rather than repairing it.
 */
#include "base/Text.h"

#include "base/Error.h"

#include <QStringDecoder>

#include <unicode/ubrk.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace varrow::text {

namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// This thread's grapheme-cluster iterator, set to `text`, which must outlive its use. Opening one
// loads ICU's rules, so each thread keeps its own.
UBreakIterator* graphemeIterator(QStringView text)
{
    // Initialized once per thread; if ICU fails to open, the null result stays for the thread's
    // life and every call below throws.
    thread_local const std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorClose> opened(
            ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            opened.reset();
        }
        return opened;
    }();
    if (!iterator) {
        throw Error(std::nullopt, QStringLiteral("ICU has no grapheme-cluster rules"));
    }
    // ICU takes 32-bit lengths, so longer text is refused before the cast.
    if (text.size() > std::numeric_limits<int32_t>::max()) {
        throw Error(std::nullopt, QStringLiteral("text too long to split into characters"));
    }
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), text.utf16(), int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        throw Error(
            std::nullopt,
            QStringLiteral("ICU refused the text: %1").arg(QLatin1String(u_errorName(status))));
    }
    return iterator.get();
}

} // namespace

bool canonicallyEquivalent(const QString& a, const QString& b)
{
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QList<qsizetype> graphemeEnds(QStringView text)
{
    QList<qsizetype> ends;
    if (text.isEmpty()) {
        return ends;
    }
    UBreakIterator* iterator = graphemeIterator(text);
    // The first boundary after offset 0 ends the first cluster and each later boundary ends the
    // next, until UBRK_DONE; "e", a combining acute and then "x" give ends 2 and 3.
    for (int32_t end = ubrk_following(iterator, 0); end != UBRK_DONE; end = ubrk_next(iterator)) {
        ends.append(end);
    }
    return ends;
}

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty()) {
        return 0;
    }
    // ASCII needs no rules: every character is a cluster of its own, except that a carriage
    // return and the line feed after it are one.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        qsizetype count = text.size();
        for (qsizetype at = 1; at < text.size(); ++at) {
            // For "a\r\nb", four code units give a count of 3.
            if (text[at] == QLatin1Char('\n') && text[at - 1] == QLatin1Char('\r')) {
                --count;
            }
        }
        return count;
    }
    UBreakIterator* iterator = graphemeIterator(text);
    qsizetype count = 0;
    for (int32_t end = ubrk_following(iterator, 0); end != UBRK_DONE; end = ubrk_next(iterator)) {
        ++count;
    }
    return count;
}

bool isGraphemeBoundary(QStringView text, qsizetype position)
{
    // Ends and out-of-range positions are settled without ICU: 0 and size() are boundaries, while
    // -1 and size()+1 are not.
    if (position <= 0 || position >= text.size()) {
        return position == 0 || position == text.size();
    }
    return ubrk_isBoundary(graphemeIterator(text), int32_t(position)) != 0;
}

namespace {

template <typename Predicate>
bool anyCodePoint(QStringView text, Predicate predicate)
{
    // Decoding to UCS-4 classifies a surrogate pair as its one code point, not as two surrogate
    // halves.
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
    // The offset where the first cluster ends; for "ßa" it is 1, which gives "SSa".
    const qsizetype end = ubrk_following(graphemeIterator(text), 0);
    return text.left(end).toUpper() + text.mid(end);
}

std::optional<QString> decodedUtf8(QByteArrayView bytes)
{
    // Stateless: a sequence cut off at the end is an error, not held back for more input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Any malformed sequence, including one cut off at the end, rejects the whole input instead of
    // yielding replacement characters.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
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
