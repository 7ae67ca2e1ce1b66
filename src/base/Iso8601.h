#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace varrow::iso8601 {

enum class Fraction {
    forbidden, // "2026-01-02T03:04:05Z": a fractional second makes the text unreadable
    allowed,   // with fractional seconds first, then without
};

// yyyy-MM-ddTHH:mm:ss.SSSZ in UTC, milliseconds cut (never rounded up into the next second).
QString formatMilliseconds(const QDateTime& instant);

// yyyy-MM-ddTHH:mm:ssZ in UTC, the fraction cut.
QString formatWholeSeconds(const QDateTime& instant);

// Internet date-time: date, "T", time, then "Z" or a numeric offset "+HH:MM". Anything else,
// including out-of-range fields and an instant outside the years 1 to 9999 once the offset is
// taken off, gives nothing. The result is in UTC.
std::optional<QDateTime> parse(QStringView text, Fraction fraction);

// The instant cut to whole seconds (the form the control plane echoes back).
QDateTime truncatedToSeconds(const QDateTime& instant);

} // namespace varrow::iso8601
