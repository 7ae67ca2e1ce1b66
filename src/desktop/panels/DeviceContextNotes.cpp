/*
 * Helpers behind the notes panel: tag parsing, newest-first ordering, and building and writing the
 * export file. They take and return plain values; the panel calls parsedTags when a save runs and
 * passes exportFileContents' bytes to writeExportFile.
 */
#include "desktop/panels/DeviceContextNotes.h"

#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "base/Text.h"

#include <algorithm>
#include <numeric>

namespace varrow::panels {

QList<QString> parsedTags(const QString& text)
{
    QList<QString> tags;
    QList<QString> composed;
    // A piece of only spaces survives SkipEmptyParts but trims to empty and is dropped below. For
    // "b, A ,a, ," the kept tags are "b" and "a" (the second "a" is a duplicate of "A"
    // lower-cased), which then sort to "a", "b".
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString tag = text::trimmedWhitespaceAndNewlines(piece).toLower();
        if (tag.isEmpty()) {
            continue;
        }
        const QString form = tag.normalized(QString::NormalizationForm_C);
        // Tags are compared by composed form, so the first spelling of equivalent tags is kept and
        // later decomposed or precomposed variants are skipped.
        if (composed.contains(form)) {
            continue;
        }
        composed << form;
        tags << tag;
    }
    QList<qsizetype> order(tags.size());
    std::iota(order.begin(), order.end(), 0);
    // Compares UCS-4 code points rather than UTF-16 units, so characters beyond the Basic
    // Multilingual Plane order by scalar value; the sort is stable.
    std::stable_sort(order.begin(), order.end(), [&composed](qsizetype a, qsizetype b) {
        const QList<uint> left = composed.at(a).toUcs4();
        const QList<uint> right = composed.at(b).toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
    QList<QString> sorted;
    for (qsizetype index : order) {
        sorted << tags.at(index);
    }
    return sorted;
}

QList<DeviceContextNote> notesNewestFirst(QList<DeviceContextNote> notes)
{
    std::stable_sort(notes.begin(), notes.end(),
                     [](const DeviceContextNote& a, const DeviceContextNote& b) {
                         return a.updatedAt > b.updatedAt;
                     });
    return notes;
}

QByteArray exportFileContents(const DeviceContextExport& exported)
{
    QByteArray contents = json::write(exported.toJson(), json::Style::pretty);
    // "/" occurs only inside strings in JSON text, so this is the escaped-slash form.
    contents.replace("/", "\\/");
    return contents;
}

bool writeExportFile(const QString& path, const QByteArray& contents)
{
    try {
        // An Error thrown by the atomic replace becomes false; other exception types are not
        // caught here.
        files::replaceFileAtomically(path, contents, 0600);
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace varrow::panels
