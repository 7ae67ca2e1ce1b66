/*
 * Data-driven tests for the text formatters: each `_data` slot lists rows of an input and the
 * exact string expected, and the paired slot fetches one row and compares. The countdown and
 * relative-date cases add each row's offset to one fixed UTC instant, so results never depend on
 * the clock or time zone. The word, size and date checks call the formatters directly with literal
 * inputs.
 */
#include "desktop/ui/Formatters.h"

#include <QTest>

using namespace varrow::ui;

class FormattersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countdown_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("expected");
        // Any past moment, however far back, shows as 0:00: a countdown never goes negative.
        QTest::newRow("long past") << qint64(-3'600'000) << QStringLiteral("0:00");
        QTest::newRow("just past") << qint64(-1) << QStringLiteral("0:00");
        QTest::newRow("now") << qint64(0) << QStringLiteral("0:00");
        // 999 ms is still 0:00, so partial seconds are truncated, never rounded up.
        QTest::newRow("under a second") << qint64(999) << QStringLiteral("0:00");
        QTest::newRow("one second") << qint64(1000) << QStringLiteral("0:01");
        QTest::newRow("truncated") << qint64(59'999) << QStringLiteral("0:59");
        QTest::newRow("one minute") << qint64(60'000) << QStringLiteral("1:00");
        // Seconds are padded to two digits and minutes are not: 605,000 ms is 10 minutes and 5
        // seconds, shown as 10:05.
        QTest::newRow("two-digit seconds") << qint64(605'000) << QStringLiteral("10:05");
        // 7,384,000 ms is 123 minutes and 4 seconds, so minutes never roll into hours; the next
        // row goes further, 60,000 × 2,147,483,648 + 5,000 ms, one minute past the int maximum,
        // and expects minutes held at 2147483647 with 05 seconds kept.
        QTest::newRow("minutes not capped") << qint64(7'384'000) << QStringLiteral("123:04");
        // Minutes beyond what an int holds (an expiry about 4,000 years ahead).
        QTest::newRow("minutes clamped")
            << qint64(60'000) * 2'147'483'648 + 5'000 << QStringLiteral("2147483647:05");
    }
    void countdown()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, expected);
        // A fixed instant keeps every row independent of when the test runs.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        QCOMPARE(format::countdown(now.addMSecs(milliseconds), now), expected);
    }

    void lifetime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        // Negative and zero lifetimes both read as 0 seconds, in the plural.
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("0 seconds");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 seconds");
        QTest::newRow("one second") << qint64(1) << QStringLiteral("1 second");
        QTest::newRow("seconds") << qint64(45) << QStringLiteral("45 seconds");
        QTest::newRow("one minute") << qint64(60) << QStringLiteral("1 minute");
        QTest::newRow("minute and seconds") << qint64(90) << QStringLiteral("1 minute, 30 seconds");
        // Below an hour both minutes and seconds show: 3599 is 59 minutes and 59 seconds.
        QTest::newRow("below an hour") << qint64(3599) << QStringLiteral("59 minutes, 59 seconds");
        QTest::newRow("one hour") << qint64(3600) << QStringLiteral("1 hour");
        // From an hour up seconds are dropped: 3659 is 1 hour, 0 minutes and 59 seconds, yet reads
        // as 1 hour, and a zero minutes part is left out too.
        QTest::newRow("seconds dropped from an hour up")
            << qint64(3659) << QStringLiteral("1 hour");
        QTest::newRow("hour and minutes") << qint64(5400) << QStringLiteral("1 hour, 30 minutes");
        // Hours are not rolled into days: 86,400 seconds stays 24 hours.
        QTest::newRow("a day in hours") << qint64(86400) << QStringLiteral("24 hours");
    }
    void lifetime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(format::lifetime(seconds), expected);
    }

    void relativeDate_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("now") << qint64(0) << QStringLiteral("now");
        QTest::newRow("past seconds") << qint64(-5) << QStringLiteral("5 seconds ago");
        // 89 seconds back reads as 1 minute ago, so once a minute is reached the seconds are no
        // longer shown.
        QTest::newRow("one minute ago") << qint64(-89) << QStringLiteral("1 minute ago");
        QTest::newRow("future hours") << qint64(7300) << QStringLiteral("in 2 hours");
        QTest::newRow("days ago") << qint64(-3 * 86400) << QStringLiteral("3 days ago");
        // 400 days back reads as 1 year ago, so long spans are given in years.
        QTest::newRow("a year ago") << qint64(-400 * 86400) << QStringLiteral("1 year ago");
    }
    void relativeDate()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        QCOMPARE(format::relativeDate(now.addSecs(seconds), now), expected);
    }

    void words()
    {
        QCOMPARE(format::wordsFromUnderscores(QStringLiteral("tool_cache_hit")),
                 QStringLiteral("tool cache hit"));
        QCOMPARE(format::capitalizedWords(QStringLiteral("tool_cache")),
                 QStringLiteral("Tool Cache"));
        // Capitalising also lowers the rest of each word: ALLOWED becomes Allowed.
        QCOMPARE(format::capitalizedWords(QStringLiteral("ALLOWED")), QStringLiteral("Allowed"));
        // An empty input gives an empty output, not a placeholder.
        QCOMPARE(format::capitalizedWords(QString()), QString());
    }

    void sizesAndDates()
    {
        QCOMPARE(format::byteCount(0), QStringLiteral("0 bytes"));
        QCOMPARE(format::byteCount(1), QStringLiteral("1 byte"));
        QCOMPARE(format::byteCount(999), QStringLiteral("999 bytes"));
        // 12,300,000 bytes is shown as 12.3 MB, so a megabyte here is 1,000,000 bytes, not
        // 1,048,576.
        QCOMPARE(format::byteCount(12'300'000), QStringLiteral("12.3 MB"));
        // Local time is UTC here.
        QCOMPARE(format::abbreviatedDateTime(QDateTime(QDate(2026, 12, 12), QTime(20, 5), Qt::UTC)),
                 QStringLiteral("Dec 12, 2026, 20:05"));
    }
};

QTEST_GUILESS_MAIN(FormattersTest)
#include "tst_formatters.moc"
