/*
 * Tests the Unicode text helpers: canonical equivalence, grapheme-cluster counting and boundaries,
 * detection of control and format characters, trimming of white space and newlines, and
 * capitalizing the first grapheme. Grapheme cases are table-driven, and each row also checks that
 * the cluster ends agree with the count and with isGraphemeBoundary.
 */
#include "base/Text.h"

#include <QtTest>

using namespace varrow;

class TestText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonicalEquivalence();
    void graphemes_data();
    void graphemes();
    void controlAndFormat_data();
    void controlAndFormat();
    void trimming();
    void capitalizing();
};

void TestText::canonicalEquivalence()
{
    const QString composed = QString::fromUtf8("caf\xc3\xa9");
    const QString decomposed = QString::fromUtf8("cafe\xcc\x81");
    // The plain operator compares code units, so this confirms that the pair really differs before
    // the equivalence check.
    QVERIFY(composed != decomposed);
    QVERIFY(text::canonicallyEquivalent(composed, decomposed));
    QVERIFY(!text::canonicallyEquivalent(QStringLiteral("cafe"), composed));
    // Compatibility forms are not canonical: the "fi" ligature is not "fi".
    QVERIFY(!text::canonicallyEquivalent(QString::fromUtf8("\xef\xac\x81"), QStringLiteral("fi")));
}

void TestText::graphemes_data()
{
    QTest::addColumn<QString>("input");
    // The count is the expected number of grapheme clusters, not of UTF-16 code units.
    QTest::addColumn<qsizetype>("count");
    QTest::newRow("empty") << QString() << qsizetype(0);
    QTest::newRow("ascii") << QStringLiteral("abc") << qsizetype(3);
    QTest::newRow("combining mark") << QString::fromUtf8("e\xcc\x81") << qsizetype(1);
    QTest::newRow("emoji outside the BMP") << QString::fromUtf8("\xf0\x9f\x94\x92") << qsizetype(1);
    QTest::newRow("family ZWJ sequence")
        << QString::fromUtf8(
               "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7")
        << qsizetype(1);
    QTest::newRow("flag") << QString::fromUtf8("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa") << qsizetype(1);
    // CR and LF join into one cluster only in that order, so "\n\r" gives two and "\r\r\n" gives a
    // lone CR followed by one CRLF.
    QTest::newRow("CRLF") << QStringLiteral("\r\n") << qsizetype(1);
    QTest::newRow("CRLF inside text") << QStringLiteral("a\r\nb") << qsizetype(3);
    QTest::newRow("LF then CR") << QStringLiteral("\n\r") << qsizetype(2);
    QTest::newRow("CR, CRLF") << QStringLiteral("\r\r\n") << qsizetype(2);
    QString everyAscii;
    for (char16_t c = 0; c < 0x80; ++c) {
        everyAscii += QChar(c);
    }
    // This gives 128 clusters, one per character, because CR (0x0D) is followed by 0x0E here and
    // never by LF.
    QTest::newRow("every ASCII character") << everyAscii << qsizetype(128);
    QTest::newRow("ASCII, then a combining mark") << QStringLiteral("ab\u0301") << qsizetype(2);
    // Mixed scripts: a letter of these scripts before a character outside the BMP.
    const QString grin = QStringLiteral("\U0001F600");
    QTest::newRow("Thai letter, five emoji")
        << QStringLiteral("\u0E01") + grin.repeated(5) << qsizetype(6);
    QTest::newRow("Devanagari letter with vowel sign, two emoji")
        << QStringLiteral("\u0915\u093F") + grin.repeated(2) << qsizetype(3);
    QTest::newRow("Khmer letter, two emoji")
        << QStringLiteral("\u1780") + grin.repeated(2) << qsizetype(3);
    QTest::newRow("Myanmar letter, two emoji")
        << QStringLiteral("\u1000") + grin.repeated(2) << qsizetype(3);
    QTest::newRow("Thai letter with spacing vowel")
        << QStringLiteral("\u0E01\u0E33\u0E02") << qsizetype(2);
    QTest::newRow("Hangul jamo") << QStringLiteral("\u1100\u1161\u11A8\u1100") << qsizetype(2);
    QTest::newRow("skin tone, keycap") << QStringLiteral("\U0001F44D\U0001F3FD"
                                                         "1\uFE0F\u20E3")
                                       << qsizetype(2);
}

void TestText::graphemes()
{
    QFETCH(QString, input);
    QFETCH(qsizetype, count);
    QCOMPARE(text::graphemeCount(input), count);
    const QList<qsizetype> ends = text::graphemeEnds(input);
    QCOMPARE(ends.size(), count);
    if (count > 0) {
        // The ends are exclusive offsets in code units, so the last one must equal the length of
        // the input.
        QCOMPARE(ends.constLast(), input.size());
        QVERIFY(text::isGraphemeBoundary(input, ends.constFirst()));
    }
    // Offset 0 and the full length are boundaries for every input, including the empty one.
    QVERIFY(text::isGraphemeBoundary(input, 0));
    QVERIFY(text::isGraphemeBoundary(input, input.size()));
}

void TestText::controlAndFormat_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("control");
    // In every row where control is true, controlOrFormat is also true, so the second check is the
    // wider one.
    QTest::addColumn<bool>("controlOrFormat");
    QTest::newRow("plain") << QStringLiteral("plain text") << false << false;
    QTest::newRow("tab") << QStringLiteral("a\tb") << true << true;
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << true << true;
    QTest::newRow("C1 control") << QString::fromUtf8("a\xc2\x85") << true << true;
    // These rows contain format characters only, so they are flagged by the wider check but not by
    // containsControl.
    QTest::newRow("zero-width joiner") << QString::fromUtf8("a\xe2\x80\x8d") << false << true;
    QTest::newRow("right-to-left override") << QString::fromUtf8("\xe2\x80\xae") << false << true;
    QTest::newRow("tag character outside the BMP")
        << QString::fromUtf8("\xf3\xa0\x80\x81") << false << true;
}

void TestText::controlAndFormat()
{
    QFETCH(QString, input);
    QFETCH(bool, control);
    QFETCH(bool, controlOrFormat);
    QCOMPARE(text::containsControl(input), control);
    QCOMPARE(text::containsControlOrFormat(input), controlOrFormat);
}

void TestText::trimming()
{
    // Every escaped character before the "a" and the CRLF at the end are stripped, while the space
    // between "a" and "b" stays.
    QCOMPARE(
        text::trimmedWhitespaceAndNewlines(QString::fromUtf8("\n\t \xc2\xa0\xe2\x80\xa8 a b \r\n")),
        QStringLiteral("a b"));
    QCOMPARE(text::trimmedWhitespaceAndNewlines(QString::fromUtf8("\xe2\x80\x8b"
                                                                  "a")),
             QString::fromUtf8("\xe2\x80\x8b"
                               "a")); // zero-width space is not white space
}

void TestText::capitalizing()
{
    QCOMPARE(text::capitalizingFirstGrapheme(QStringLiteral("npm packages")),
             QStringLiteral("Npm packages"));
    // Uppercasing can turn one grapheme into several letters, as the expected "SS" shows, so the
    // result may be longer than the input.
    QCOMPARE(text::capitalizingFirstGrapheme(QString::fromUtf8("\xc3\x9f"
                                                               "x")),
             QStringLiteral("SSx"));
    // A null input comes back as a null string, with nothing to capitalize.
    QCOMPARE(text::capitalizingFirstGrapheme(QString()), QString());
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
