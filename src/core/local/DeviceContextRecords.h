#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The runner's device-context notes: its private notebook about this one machine. Replies are
// read strictly (a missing, null or mistyped required key throws json::DecodingError; unknown
// keys are ignored; dates in whole seconds, iso8601::Fraction::forbidden). The runner's type tags
// and schema versions are taken without comparison. Each record writes the keys it reads, leaving
// absent optionals out; dates are written in whole seconds, UTC.

// One note; lists of notes are keyed by noteID.
struct DeviceContextNote {
    QString noteID; // "noteId"
    QString title;
    QString body;
    QList<QString> tags; // may be empty
    QDateTime createdAt;
    QDateTime updatedAt;

    static DeviceContextNote fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const DeviceContextNote&) const = default;
};

// The whole notes document, as every read and every write returns it.
struct DeviceContext {
    QString type;
    qint64 schemaVersion = 0;
    // Sent back as the expected revision of the next write.
    qint64 revision = 0;
    std::optional<QDateTime> updatedAt;
    // The runner's synchronisation state, passed through without interpretation.
    QString sync;
    QList<DeviceContextNote> notes; // the runner's order; may be empty

    static DeviceContext fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const DeviceContext&) const = default;
};

// The reply for one note.
struct DeviceContextNoteDocument {
    QString type;
    qint64 schemaVersion = 0;
    qint64 revision = 0;
    DeviceContextNote note;

    static DeviceContextNoteDocument fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const DeviceContextNoteDocument&) const = default;
};

// The runner's local export of the notes; the notes panel saves its JSON form (exactly these
// keys) to the file the user chooses.
struct DeviceContextExport {
    QString type;
    qint64 schemaVersion = 0;
    QString exportScope; // what the export covers, as the runner states it
    bool cloudSync = false;
    QDateTime generatedAt;
    qint64 revision = 0;
    QList<DeviceContextNote> notes;

    static DeviceContextExport fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const DeviceContextExport&) const = default;
};

// The reply to each note write. Decoded to prove the write's reply is well formed, then dropped.
struct DeviceContextMutation {
    QString type;
    qint64 schemaVersion = 0;
    qint64 revision = 0;
    std::optional<DeviceContextNote> note;
    std::optional<QString> removedNoteID; // "removedNoteId"

    static DeviceContextMutation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const DeviceContextMutation&) const = default;
};

} // namespace varrow
