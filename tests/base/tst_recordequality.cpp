/*
 * Tests record::equal, which compares strings by canonical equivalence, date-times by the instant
 * they name, optionals by presence and then by value, and lists element by element in order.
 */
#include "base/RecordEquality.h"

#include <QtTest>

using namespace varrow;

namespace {
// These two spellings of the same word differ code unit by code unit but are canonically
// equivalent.
const QString composed = QString::fromUtf8("caf\xc3\xa9");
const QString decomposed = QString::fromUtf8("cafe\xcc\x81");
} // namespace

class TestRecordEquality : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textByCanonicalEquivalence();
    void datesByInstant();
    void optionals();
    void listsInOrder();
};

void TestRecordEquality::textByCanonicalEquivalence()
{
    QVERIFY(record::equal(composed, decomposed));
    QVERIFY(!record::equal(composed, QStringLiteral("Caf\u00e9")));
    // A null QString and an empty one compare equal.
    QVERIFY(record::equal(QString(), QStringLiteral("")));
}

void TestRecordEquality::datesByInstant()
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1767322245678, Qt::UTC);
    // The same instant expressed with an offset of 3600 seconds from UTC, so only the zone
    // differs.
    const QDateTime offset = utc.toOffsetFromUtc(3600);
    QVERIFY(record::equal(utc, offset));
    QVERIFY(!record::equal(utc, utc.addMSecs(1)));
    // An invalid date-time differs from a valid one, yet two invalid ones are equal.
    QVERIFY(!record::equal(utc, QDateTime()));
    QVERIFY(record::equal(QDateTime(), QDateTime()));
}

void TestRecordEquality::optionals()
{
    using Text = std::optional<QString>;
    QVERIFY(record::equal(Text(), Text()));
    // An absent optional differs from one that holds an empty string, even though null and empty
    // strings compare equal.
    QVERIFY(!record::equal(Text(), Text(QString())));
    QVERIFY(record::equal(Text(composed), Text(decomposed)));
    QVERIFY(record::equal(std::optional<qint64>(5), std::optional<qint64>(5)));
    QVERIFY(!record::equal(std::optional<qint64>(5), std::optional<qint64>()));
}

void TestRecordEquality::listsInOrder()
{
    QVERIFY(record::equal(QStringList{composed, "b"}, QStringList{decomposed, "b"}));
    // Order matters, and so does length, even when the extra element repeats an earlier one.
    QVERIFY(!record::equal(QStringList{"a", "b"}, QStringList{"b", "a"}));
    QVERIFY(!record::equal(QStringList{"a"}, QStringList{"a", "a"}));
    QVERIFY(record::equal(QList<std::optional<QString>>{composed, std::nullopt},
                          QList<std::optional<QString>>{decomposed, std::nullopt}));
}

QTEST_GUILESS_MAIN(TestRecordEquality)
#include "tst_recordequality.moc"
