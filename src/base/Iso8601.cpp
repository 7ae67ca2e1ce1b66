/*
 * Writes instants as UTC ISO-8601 text and reads them back. format renders the zero-padded fields
 * of the UTC time with an optional millisecond part. parse checks fixed character positions, then
 * an optional fraction and a zone, builds the fields as a UTC instant and shifts it by the offset.
 */
#include "base/Iso8601.h"

namespace varrow::iso8601 {

namespace {

QString format(const QDateTime& instant, bool milliseconds)
{
    const QDateTime utc = instant.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Each field is padded to its width, so March 5 at 7:04:09 gives "03-05T07:04:09".
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(date.year(), 4, 10, QLatin1Char('0'))
                       .arg(date.month(), 2, 10, QLatin1Char('0'))
                       .arg(date.day(), 2, 10, QLatin1Char('0'))
                       .arg(time.hour(), 2, 10, QLatin1Char('0'))
                       .arg(time.minute(), 2, 10, QLatin1Char('0'))
                       .arg(time.second(), 2, 10, QLatin1Char('0'));
    if (milliseconds) {
        text += QStringLiteral(".%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
    }
    return text + QLatin1Char('Z');
}

// Reads exactly `count` ASCII digits at `position`.
std::optional<int> digits(QStringView text, qsizetype position, int count)
{
    // A text too short for the field gives nothing rather than reading past its end.
    if (position + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[position + i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isAt(QStringView text, qsizetype position, char16_t c)
{
    return position < text.size() && text[position].unicode() == c;
}

} // namespace

QString formatMilliseconds(const QDateTime& instant)
{
    return format(instant, true);
}

QString formatWholeSeconds(const QDateTime& instant)
{
    return format(instant, false);
}

QDateTime truncatedToSeconds(const QDateTime& instant)
{
    const qint64 ms = instant.toMSecsSinceEpoch();
    // The double modulo floors toward negative infinity: -1500 ms gives -500, then 500, so whole
    // is -2000, and instants before 1970 move back, never forward.
    const qint64 whole = ms - ((ms % 1000) + 1000) % 1000;
    return QDateTime::fromMSecsSinceEpoch(whole, Qt::UTC);
}

std::optional<QDateTime> parse(QStringView text, Fraction fraction)
{
    // yyyy-MM-ddTHH:mm:ss
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // The year sits at 0 to 3, "-" at 4 and 7, "T" at 10, ":" at 13 and 16, and the seconds end at
    // 18, so the fraction or the zone starts at 19.
    if (!year || !month || !day || !hour || !minute || !second || !isAt(text, 4, u'-') ||
        !isAt(text, 7, u'-') || !isAt(text, 10, u'T') || !isAt(text, 13, u':') ||
        !isAt(text, 16, u':')) {
        return std::nullopt;
    }
    qsizetype position = 19;
    int milliseconds = 0;
    if (isAt(text, position, u'.')) {
        if (fraction == Fraction::forbidden) {
            return std::nullopt;
        }
        ++position;
        const qsizetype start = position;
        while (position < text.size() && text[position].isDigit() &&
               text[position].unicode() <= u'9') {
            // Only the first three digits count, cut and not rounded: ".5" becomes 500 ms after
            // the padding below, ".123456" gives 123 ms; up to nine digits are accepted.
            if (position - start < 3) {
                milliseconds = milliseconds * 10 + (text[position].unicode() - u'0');
            }
            ++position;
        }
        const qsizetype length = position - start;
        if (length == 0 || length > 9) {
            return std::nullopt;
        }
        for (qsizetype i = length; i < 3; ++i) {
            milliseconds *= 10;
        }
    }
    int offsetSeconds = 0;
    if (isAt(text, position, u'Z')) {
        ++position;
    } else if (isAt(text, position, u'+') || isAt(text, position, u'-')) {
        const int sign = isAt(text, position, u'-') ? -1 : 1;
        const auto offsetHours = digits(text, position + 1, 2);
        const auto offsetMinutes = digits(text, position + 4, 2);
        if (!offsetHours || !offsetMinutes || !isAt(text, position + 3, u':') ||
            *offsetHours > 23 || *offsetMinutes > 59) {
            return std::nullopt;
        }
        // "-05:30" gives -19800 seconds, which addSecs below subtracts, so "12:00:00-05:30"
        // becomes 17:30:00Z.
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
        position += 6;
    } else {
        return std::nullopt;
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, milliseconds);
    // Days such as February 30, year 0000, hour 24 and a second of 60 are all refused here.
    if (!date.isValid() || !time.isValid() || *second > 59) {
        return std::nullopt;
    }
    // The fields as if in UTC, then the offset taken off: a fixed-offset QTimeZone stops at 14 h.
    const QDateTime asIfUtc(date, time, Qt::UTC);
    if (!asIfUtc.isValid()) {
        return std::nullopt;
    }
    // Only instants the writers can write back in this form: years 1 to 9999 in UTC.
    const QDateTime instant = asIfUtc.addSecs(-offsetSeconds);
    // "0001-01-01T00:30:00+01:00" falls before year 1 once shifted and gives nothing.
    if (instant.date().year() < 1 || instant.date().year() > 9999) {
        return std::nullopt;
    }
    return instant;
}

} // namespace varrow::iso8601
