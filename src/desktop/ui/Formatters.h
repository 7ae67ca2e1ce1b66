#pragma once

#include <QDateTime>
#include <QString>

// Texts the views derive from values: time left, lifetimes, dates, sizes, and the words the runner
// and the hosted service send joined by underscores.
namespace varrow::ui::format {

// Time left until `expiresAt` as "%d:%02d" (minutes, seconds): truncated toward zero, never
// below "0:00", minutes not capped at 59 but held at the largest int.
QString countdown(const QDateTime& expiresAt, const QDateTime& now);

// A lifetime in seconds in full units: hours and minutes from 3600 seconds up ("1 hour, 30
// minutes"), minutes and seconds below ("5 minutes", "1 minute, 30 seconds"); zero-valued units
// are left out, "0 seconds" when nothing is left. Negative lifetimes count as 0.
QString lifetime(qint64 seconds);

// `date` relative to `now` in full words: "now" within a second, otherwise "in 5 minutes" or
// "3 hours ago", in the largest unit that fits (seconds to years), truncated.
QString relativeDate(const QDateTime& date, const QDateTime& now);

// Abbreviated date and shortened time in local time, e.g. "Dec 12, 2026, 20:20".
QString abbreviatedDateTime(const QDateTime& date);

// A file size in decimal units: "12 bytes", "1.5 kB", "12.3 MB".
QString byteCount(qint64 bytes);

// "tool_cache" -> "tool cache".
QString wordsFromUnderscores(const QString& text);
// "tool_cache" -> "Tool Cache": words from underscores, each starting with a capital letter.
QString capitalizedWords(const QString& text);

} // namespace varrow::ui::format
