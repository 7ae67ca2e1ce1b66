/*
 * Reads a bundle's XML property list, capped at maximumSize bytes. The parser expects plist, then
 * dict, then key/value pairs, and keeps only the string values. Any other shape, or malformed XML
 * anywhere in the document, throws PropertyListError carrying the path and the problem. string()
 * then looks up the kept entries.
 */
#include "platform/InfoPropertyList.h"

#include <QFile>
#include <QXmlStreamReader>

namespace varrow::platform {

PropertyListError::PropertyListError(const QString& path, const QString& problem)
    : Error(QStringLiteral("The application bundle's Info.plist could not be read."),
            QStringLiteral("%1: %2").arg(path, problem))
{}

namespace {

// The reader's own XML error, with its line, takes precedence over the structural problem passed
// in, so broken XML is reported as such.
[[noreturn]] void fail(const QXmlStreamReader& reader, const QString& path, const QString& problem)
{
    throw PropertyListError(
        path,
        reader.hasError()
            ? QStringLiteral("%1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber())
            : problem);
}

} // namespace

InfoPropertyList InfoPropertyList::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw PropertyListError(path, file.errorString());
    }
    // Reading one byte past the limit detects an oversize file without reading all of it: exactly
    // 1048576 bytes passes, 1048577 throws.
    const QByteArray bytes = file.read(maximumSize + 1);
    if (bytes.size() > maximumSize) {
        throw PropertyListError(path, QStringLiteral("larger than %1 bytes").arg(maximumSize));
    }
    return parse(bytes, path);
}

InfoPropertyList InfoPropertyList::parse(const QByteArray& xml, const QString& path)
{
    QXmlStreamReader reader(xml);
    // readNextStartElement skips the prolog, DOCTYPE and comments to reach the first element.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist")) {
        fail(reader, path, QStringLiteral("no <plist> element"));
    }
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("dict")) {
        fail(reader, path, QStringLiteral("no top-level <dict>"));
    }

    InfoPropertyList list;
    // Returns false at </dict>, which ends the loop.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("key")) {
            fail(reader, path, QStringLiteral("expected <key>, found <%1>").arg(reader.name()));
        }
        // Consumes everything through </key>, so the next start element is the value.
        const QString key = reader.readElementText();
        if (!reader.readNextStartElement()) {
            fail(reader, path, QStringLiteral("key \"%1\" has no value").arg(key));
        }
        if (reader.name() == QLatin1String("string")) {
            list.m_strings.insert(key, reader.readElementText());
        } else {
            // A key seen twice takes its last value: a later non-string value removes an earlier
            // string. skipCurrentElement also passes over nested arrays and dicts.
            list.m_strings.remove(key);
            reader.skipCurrentElement();
        }
    }
    // The rest of the document must still be well formed.
    while (!reader.atEnd()) {
        reader.readNext();
    }
    if (reader.hasError()) {
        // The problem text is empty here because hasError() is true, so fail() reports the
        // reader's message.
        fail(reader, path, {});
    }
    return list;
}

std::optional<QString> InfoPropertyList::string(const QString& key) const
{
    const auto found = m_strings.constFind(key);
    if (found == m_strings.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace varrow::platform
