#include "base/Iso8601.h"

#include <QtTest>

using namespace varrow;
using iso8601::Fraction;

class TestIso8601 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readers_data();
    void readers();
    void writers();
};

void TestIso8601::readers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wholeAccepts");
    QTest::addColumn<bool>("fractionAccepts");
    QTest::addColumn<qint64>("msecs"); // since the epoch, when accepted

    const qint64 base = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("whole Z") << "2026-01-02T03:04:05Z" << true << true << base;
    QTest::newRow("offset") << "2026-01-02T05:04:05+02:00" << true << true << base;
    QTest::newRow("negative offset") << "2026-01-01T23:04:05-04:00" << true << true << base;
    // Past the 14 hours a fixed-offset time zone allows, up to the rule's own 23:59.
    QTest::newRow("offset +14:00") << "2026-01-02T17:04:05+14:00" << true << true << base;
    QTest::newRow("offset +21:00") << "2026-01-03T00:04:05+21:00" << true << true << base;
    QTest::newRow("offset +23:59") << "2026-01-03T03:03:05+23:59" << true << true << base;
    QTest::newRow("offset -23:59") << "2026-01-01T03:05:05-23:59" << true << true << base;
    QTest::newRow("offset -14:30 with fraction")
        << "2026-01-01T12:34:05.250-14:30" << false << true << base + 250;
    QTest::newRow("offset +24:00") << "2026-01-03T03:04:05+24:00" << false << false << qint64(0);
    QTest::newRow("offset minutes 60")
        << "2026-01-02T04:04:05+00:60" << false << false << qint64(0);
    QTest::newRow("milliseconds") << "2026-01-02T03:04:05.678Z" << false << true << base + 678;
    QTest::newRow("one digit") << "2026-01-02T03:04:05.5Z" << false << true << base + 500;
    QTest::newRow("microseconds cut")
        << "2026-01-02T03:04:05.123456Z" << false << true << base + 123;
    QTest::newRow("empty fraction") << "2026-01-02T03:04:05.Z" << false << false << qint64(0);
    QTest::newRow("no zone") << "2026-01-02T03:04:05" << false << false << qint64(0);
    QTest::newRow("lower-case t") << "2026-01-02t03:04:05Z" << false << false << qint64(0);
    QTest::newRow("space separator") << "2026-01-02 03:04:05Z" << false << false << qint64(0);
    QTest::newRow("date only") << "2026-01-02" << false << false << qint64(0);
    QTest::newRow("month 13") << "2026-13-02T03:04:05Z" << false << false << qint64(0);
    QTest::newRow("February 30") << "2026-02-30T03:04:05Z" << false << false << qint64(0);
    QTest::newRow("hour 24") << "2026-01-02T24:00:00Z" << false << false << qint64(0);
    QTest::newRow("leap second") << "2026-01-02T23:59:60Z" << false << false << qint64(0);
    QTest::newRow("trailing space") << "2026-01-02T03:04:05Z " << false << false << qint64(0);
    QTest::newRow("trailing newline") << "2026-01-02T03:04:05Z\n" << false << false << qint64(0);
    QTest::newRow("offset without colon")
        << "2026-01-02T03:04:05+0200" << false << false << qint64(0);
    // The instant must lie in the years the writers write: 0001 to 9999 in UTC.
    const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 last =
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("first instant") << "0001-01-01T00:00:00Z" << true << true << first;
    QTest::newRow("first instant with a negative offset")
        << "0000-12-31T23:00:00-01:00" << false << false << qint64(0);
    QTest::newRow("first day, offset before it")
        << "0001-01-01T00:00:00+01:00" << false << false << qint64(0);
    QTest::newRow("first day, offset within it")
        << "0001-01-01T01:00:00+01:00" << true << true << first;
    QTest::newRow("last instant") << "9999-12-31T23:59:59Z" << true << true << last;
    QTest::newRow("last day, offset past it")
        << "9999-12-31T23:59:59-00:01" << false << false << qint64(0);
    QTest::newRow("last day, offset within it")
        << "9999-12-31T22:59:59-01:00" << true << true << last;
    QTest::newRow("non-ASCII digit")
        << QString::fromUtf8("2026-01-02T03:04:0\xd9\xa5Z") << false << false << qint64(0);
}

void TestIso8601::readers()
{
    QFETCH(QString, text);
    QFETCH(bool, wholeAccepts);
    QFETCH(bool, fractionAccepts);
    QFETCH(qint64, msecs);
    const auto whole = iso8601::parse(text, Fraction::forbidden);
    const auto fraction = iso8601::parse(text, Fraction::allowed);
    QCOMPARE(whole.has_value(), wholeAccepts);
    QCOMPARE(fraction.has_value(), fractionAccepts);
    if (fraction) {
        QCOMPARE(fraction->toMSecsSinceEpoch(), msecs);
        QCOMPARE(fraction->timeSpec(), Qt::UTC);
        // Whatever is read is written back as a text that reads as the same instant.
        QCOMPARE(iso8601::parse(iso8601::formatMilliseconds(*fraction), Fraction::allowed),
                 fraction);
    }
}

void TestIso8601::writers()
{
    const QDateTime instant(QDate(2026, 1, 2), QTime(3, 4, 5, 999), Qt::UTC);
    QCOMPARE(iso8601::formatMilliseconds(instant), QStringLiteral("2026-01-02T03:04:05.999Z"));
    QCOMPARE(iso8601::formatWholeSeconds(instant), QStringLiteral("2026-01-02T03:04:05Z"));
    QCOMPARE(iso8601::truncatedToSeconds(instant),
             QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    const QDateTime beforeEpoch = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
    QCOMPARE(iso8601::truncatedToSeconds(beforeEpoch).toMSecsSinceEpoch(), qint64(-2000));
}

QTEST_GUILESS_MAIN(TestIso8601)
#include "tst_iso8601.moc"
