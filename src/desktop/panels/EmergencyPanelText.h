#pragma once

#include <QDateTime>
#include <QString>

// Texts of the emergency panels that are derived from values.
namespace varrow::panels {

// The symbol for one capability identifier: the first match of "file"/"workspace",
// "process"/"persistence", "network"/"firewall", "command"/"shell" in the lower-cased
// identifier, else the generic tool symbol.
QString emergencyCapabilityIcon(const QString& capability);

// The readable name of a capability identifier: "." and "_" become blanks, empty pieces are
// dropped, each piece is capitalised, the pieces are joined with one blank.
QString emergencyCapabilityName(const QString& capability);

// Time left from `at` until `until` as minutes, a colon and two-digit seconds; "0:00" at and
// after the target.
QString remaining(const QDateTime& until, const QDateTime& at);

// A lifetime in full units, or "the requested duration" when it has no such text.
QString requestedDurationText(qint64 ttlSeconds);

} // namespace varrow::panels
