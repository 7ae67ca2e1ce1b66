/*
 * JSON decoding and encoding for the device-context record types. Each fromJson wraps the object
 * in a json::ObjectReader labelled with the record's name and reads keys into the struct in member
 * order; each toJson writes the same keys back. Nested notes, whether in a list or a single
 * object, always go through DeviceContextNote::fromJson and toJson, so a note's rules live in one
 * place. Dates are read with fractions forbidden and written in whole seconds, so a decoded record
 * re-encodes to the same timestamps.
 */
#include "core/local/DeviceContextRecords.h"

#include "base/Iso8601.h"
#include "base/Json.h"

#include <QJsonArray>

namespace varrow {

namespace {

// Shared by every date read here: a timestamp carrying a fraction of a second fails to decode
// instead of being truncated.
constexpr auto wholeSeconds = iso8601::Fraction::forbidden;

// The "notes" key is required and each element must be an object; the label "notes" names the key
// in the error when an element is not one.
QList<DeviceContextNote> readNotes(const json::ObjectReader& reader)
{
    return reader.list<DeviceContextNote>(QStringLiteral("notes"), [](const QJsonValue& value) {
        return DeviceContextNote::fromJson(json::toObject(value, QStringLiteral("notes")));
    });
}

// Keeps list order, so notes decoded in the runner's order are written back in that order.
QJsonArray writeNotes(const QList<DeviceContextNote>& notes)
{
    QJsonArray array;
    for (const DeviceContextNote& note : notes) {
        array.append(note.toJson());
    }
    return array;
}

// Whole-second output matches the forbidden fraction on read, so a decoded date writes back
// unchanged.
QString date(const QDateTime& instant)
{
    return iso8601::formatWholeSeconds(instant);
}

} // namespace

DeviceContextNote DeviceContextNote::fromJson(const QJsonObject& object)
{
    // The label "note" names this record in decoding errors, including when the note sits inside a
    // document, export or mutation.
    const json::ObjectReader reader(object, QStringLiteral("note"));
    // Brace order must follow DeviceContextNote's member order; a braced list evaluates left to
    // right, so with two keys missing the first one read is the one reported.
    return {
        reader.string(QStringLiteral("noteId")),
        reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("body")),
        reader.stringList(QStringLiteral("tags")),
        reader.date(QStringLiteral("createdAt"), wholeSeconds),
        reader.date(QStringLiteral("updatedAt"), wholeSeconds),
    };
}

QJsonObject DeviceContextNote::toJson() const
{
    return {
        {QStringLiteral("noteId"), noteID},
        {QStringLiteral("title"), title},
        {QStringLiteral("body"), body},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
        {QStringLiteral("createdAt"), date(createdAt)},
        {QStringLiteral("updatedAt"), date(updatedAt)},
    };
}

DeviceContext DeviceContext::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("device context"));
    // Only "updatedAt" may be absent, giving an empty optional; "sync" and "notes" are required
    // even when the notes list is empty.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("schemaVersion")),
        reader.integer(QStringLiteral("revision")),
        reader.optionalDate(QStringLiteral("updatedAt"), wholeSeconds),
        reader.string(QStringLiteral("sync")),
        readNotes(reader),
    };
}

QJsonObject DeviceContext::toJson() const
{
    QJsonObject object{
        {QStringLiteral("type"), type},
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("sync"), sync},
        {QStringLiteral("notes"), writeNotes(notes)},
    };
    // Left out rather than written as null, so an absent date survives a round trip in the shape
    // fromJson accepts.
    if (updatedAt) {
        object.insert(QStringLiteral("updatedAt"), date(*updatedAt));
    }
    return object;
}

DeviceContextNoteDocument DeviceContextNoteDocument::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("note document"));
    // The "note" member must itself be an object, decoded with the note's own rules.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("schemaVersion")),
        reader.integer(QStringLiteral("revision")),
        DeviceContextNote::fromJson(reader.object(QStringLiteral("note"))),
    };
}

QJsonObject DeviceContextNoteDocument::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("note"), note.toJson()},
    };
}

DeviceContextExport DeviceContextExport::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("device-context export"));
    // Unlike DeviceContext, the export's "generatedAt" is required, and "cloudSync" must be a JSON
    // boolean.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("schemaVersion")),
        reader.string(QStringLiteral("exportScope")),
        reader.boolean(QStringLiteral("cloudSync")),
        reader.date(QStringLiteral("generatedAt"), wholeSeconds),
        reader.integer(QStringLiteral("revision")),
        readNotes(reader),
    };
}

QJsonObject DeviceContextExport::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("exportScope"), exportScope},
        {QStringLiteral("cloudSync"), cloudSync},
        {QStringLiteral("generatedAt"), date(generatedAt)},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("notes"), writeNotes(notes)},
    };
}

DeviceContextMutation DeviceContextMutation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("device-context mutation"));
    std::optional<DeviceContextNote> note;
    // The note is decoded before the braced list so its presence can be tested; a present note
    // that breaks the note's rules throws here, before "type" or "revision" are read.
    if (const auto noteObject = reader.optionalObject(QStringLiteral("note"))) {
        note = DeviceContextNote::fromJson(*noteObject);
    }
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("schemaVersion")),
        reader.integer(QStringLiteral("revision")),
        note,
        reader.optionalString(QStringLiteral("removedNoteId")),
    };
}

QJsonObject DeviceContextMutation::toJson() const
{
    QJsonObject object{
        {QStringLiteral("type"), type},
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("revision"), revision},
    };
    // A mutation may carry a note, a removed id, both or neither; each is written only when set,
    // matching the decoder, which treats both as optional.
    if (note) {
        object.insert(QStringLiteral("note"), note->toJson());
    }
    if (removedNoteID) {
        object.insert(QStringLiteral("removedNoteId"), *removedNoteID);
    }
    return object;
}

} // namespace varrow
