#pragma once

#include "core/local/DeviceContextRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The notes panel's rules on tags, order and the export file.
namespace varrow::panels {

// The tags of a comma-separated text: pieces trimmed and lower-cased, empty ones dropped,
// canonically equivalent ones once, sorted by Unicode scalar values of their composed forms.
QList<QString> parsedTags(const QString& text);

// Newest `updatedAt` first; equal times keep the runner's order.
QList<DeviceContextNote> notesNewestFirst(QList<DeviceContextNote> notes);

// The export file: the runner's export field for field, pretty-printed with sorted keys, whole
// UTC seconds, and "/" written as "\/" (the standard escaping, unlike requests to the runner).
QByteArray exportFileContents(const DeviceContextExport& exported);

// Writes `contents` to `path` as an owner-private file (mode 0600: the notes are private) through
// a temporary file that replaces it; a symbolic link at `path` is replaced, not followed. False
// when that failed: an existing file is then left as it was and no partial file remains.
bool writeExportFile(const QString& path, const QByteArray& contents);

} // namespace varrow::panels
