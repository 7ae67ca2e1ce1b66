/*
 * Turns time left, durations, dates, byte counts and underscore-joined words into display text.
 * Each function is stateless; countdown and relativeDate take `now` from the caller instead of
 * reading the clock, so equal inputs give equal text. unitText, shared by lifetime and
 * relativeDate, adds the unit name to a count.
 */
#include "desktop/ui/Formatters.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <limits>

namespace varrow::ui::format {

namespace {

QString unitText(qint64 value, const char* singular, const char* plural)
{
    // Singular only for exactly 1, so 0 takes the plural: "0 seconds".
    return QStringLiteral("%1 %2").arg(value).arg(QLatin1String(value == 1 ? singular : plural));
}

} // namespace

QString countdown(const QDateTime& expiresAt, const QDateTime& now)
{
    const qint64 milliseconds = now.msecsTo(expiresAt);
    // An expiry now or in the past gives 0; positive values are truncated, so 1999 ms counts as 1
    // second.
    const qint64 seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    // An expiry millennia ahead must not wrap to a negative count.
    const qint64 minutes = qMin<qint64>(seconds / 60, std::numeric_limits<int>::max());
    // 125 seconds give 2 minutes and 125 % 60 = 5, so "2:05".
    return QString::asprintf("%d:%02d", int(minutes), int(seconds % 60));
}

QString lifetime(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    QStringList parts;
    // From an hour up, seconds are dropped: 5430 s gives 1 hour and (5430 % 3600) / 60 = 30
    // minutes, "1 hour, 30 minutes"; exactly 3600 gives "1 hour".
    if (seconds >= 3600) {
        const qint64 hours = seconds / 3600;
        const qint64 minutes = (seconds % 3600) / 60;
        parts << unitText(hours, "hour", "hours");
        if (minutes > 0) {
            parts << unitText(minutes, "minute", "minutes");
        }
    } else {
        const qint64 minutes = seconds / 60;
        const qint64 rest = seconds % 60;
        if (minutes > 0) {
            parts << unitText(minutes, "minute", "minutes");
        }
        // Seconds show when nonzero or when there are no minutes, so 0 reads "0 seconds" and 60
        // reads "1 minute".
        if (rest > 0 || minutes == 0) {
            parts << unitText(rest, "second", "seconds");
        }
    }
    return parts.join(QStringLiteral(", "));
}

QString relativeDate(const QDateTime& date, const QDateTime& now)
{
    // Positive when `date` is after `now`, which gives "in ..."; negative gives "... ago".
    const qint64 difference = now.secsTo(date);
    const qint64 magnitude = difference < 0 ? -difference : difference;
    if (magnitude < 1) {
        return QStringLiteral("now");
    }
    struct Unit {
        qint64 seconds;
        const char* singular;
        const char* plural;
    };
    // Largest unit first, so the loop stops at the largest that fits; a month counts as 30 days
    // and a year as 365.
    static constexpr Unit units[] = {
        {365 * 86400, "year", "years"}, {30 * 86400, "month", "months"},
        {7 * 86400, "week", "weeks"},   {86400, "day", "days"},
        {3600, "hour", "hours"},        {60, "minute", "minutes"},
        {1, "second", "seconds"},
    };
    for (const Unit& unit : units) {
        if (magnitude >= unit.seconds) {
            // Truncated: 90 seconds in the past give magnitude 90, the minute unit and 90 / 60 =
            // 1, so "1 minute ago".
            const QString amount = unitText(magnitude / unit.seconds, unit.singular, unit.plural);
            return difference > 0 ? QStringLiteral("in ") + amount
                                  : amount + QStringLiteral(" ago");
        }
    }
    // Reached only if no unit matched, which the one-second unit and the check above rule out.
    return QStringLiteral("now");
}

QString abbreviatedDateTime(const QDateTime& date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    // The shortened time shows no seconds, whatever the locale's short format says.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds field together with its separator, so a format "HH:mm:ss" becomes "HH:mm".
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]s+")));
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat);
}

QString byteCount(qint64 bytes)
{
    if (bytes == 1) {
        return QStringLiteral("1 byte");
    }
    if (bytes < 1000) {
        return QStringLiteral("%1 bytes").arg(bytes);
    }
    // From 1000 bytes up, SI units with one decimal: 1500 gives "1.5 kB".
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString wordsFromUnderscores(const QString& text)
{
    QString words = text;
    return words.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString capitalizedWords(const QString& text)
{
    QStringList words = wordsFromUnderscores(text).split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty()) {
            // The rest of each word is lowercased, so "TOOL_CACHE" gives "Tool Cache"; empty
            // pieces from doubled separators stay empty, keeping the spaces.
            word = word.left(1).toUpper() + word.mid(1).toLower();
        }
    }
    return words.join(QLatin1Char(' '));
}

} // namespace varrow::ui::format
