/*
 * Tests the JSON writer. In canonical style, object names are sorted by UTF-16 code unit, white
 * space is dropped, only characters that need it are escaped, and numbers take their shortest
 * round-trip form. The tests also cover how the three Style values differ, the formatting and
 * refusal of numbers, and the UTC form of timestamps. The last test checks that writing an object
 * together with a separate map of secret texts gives exactly the bytes of the object with those
 * texts as a nested object member. It then reads those bytes back through the secret-member
 * reader.
 */
#include "base/Json.h"
#include "base/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace varrow;

class TestJsonWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonicalGoldenVectors_data();
    void canonicalGoldenVectors();
    void stylesDifferOnlyWhereTheyShould();
    void numbers_data();
    void numbers();
    void nonFiniteNumbersFail();
    void timestamps_data();
    void timestamps();
    void sameValueSameBytes();
    void secretTextsWriteAsTheirObjectWould_data();
    void secretTextsWriteAsTheirObjectWould();
};

// Each input is parsed by the reader and written canonically, and the result must match the
// expected bytes exactly.
void TestJsonWriter::canonicalGoldenVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("key order") << QByteArray(R"({"type":"t","deviceId":"d","authorityId":"a"})")
                               << QByteArray(R"({"authorityId":"a","deviceId":"d","type":"t"})");
    QTest::newRow("prefix key first")
        << QByteArray(R"({"ab":1,"a":2,"abc":3})") << QByteArray(R"({"a":2,"ab":1,"abc":3})");
    // 'B' (0x42) sorts before '_' (0x5F), which sorts before 'a' and 'b'. "a10" precedes "a9"
    // because '1' sorts before '9'.
    QTest::newRow("code unit order: upper before lower, digits first")
        << QByteArray(R"({"b":1,"B":2,"a10":3,"a9":4,"_":5})")
        << QByteArray(R"({"B":2,"_":5,"a10":3,"a9":4,"b":1})");
    QTest::newRow("nested objects sorted, arrays kept")
        << QByteArray(R"({"z":{"y":[3,{"b":1,"a":2}],"x":null},"a":[]})")
        << QByteArray(R"({"a":[],"z":{"x":null,"y":[3,{"a":2,"b":1}]}})");
    QTest::newRow("slash unescaped") << QByteArray(R"({"path":"\/Users\/example\/Work"})")
                                     << QByteArray(R"({"path":"/Users/example/Work"})");
    QTest::newRow("control characters")
        << QByteArray(R"(["\u0000\u0001\b\f\n\r\t\u001f\u007f"])")
        << QByteArray("[\"\\u0000\\u0001\\b\\f\\n\\r\\t\\u001f\x7f\"]");
    QTest::newRow("quote and backslash")
        << QByteArray(R"(["a\"b\\c"])") << QByteArray(R"(["a\"b\\c"])");
    QTest::newRow("non-ASCII unchanged")
        << QByteArray("[\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x94\x92 \\u2028\"]")
        << QByteArray("[\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x94\x92 \xe2\x80\xa8\"]");
    // A lone surrogate has no UTF-8 form, so it stays escaped.
    QTest::newRow("lone surrogate escaped")
        << QByteArray(R"(["a\ud800b"])") << QByteArray(R"(["a\ud800b"])");
    QTest::newRow("literals") << QByteArray(R"([true,false,null])")
                              << QByteArray(R"([true,false,null])");
    QTest::newRow("integers exact")
        << QByteArray(R"([0,-1,9223372036854775807,-9223372036854775808])")
        << QByteArray(R"([0,-1,9223372036854775807,-9223372036854775808])");
    // Whole doubles lose their fraction, -0.0 becomes 0, and a large exponent is written with an
    // explicit plus sign.
    QTest::newRow("doubles") << QByteArray(R"([3.0,0.5,-0.0,1e2,1.5e300])")
                             << QByteArray(R"([3,0.5,0,100,1.5e+300])");
    // U+FEFF is a character like any other: kept by the reader, written by the writer.
    QTest::newRow("U+FEFF leading a key and a value, escaped")
        << QByteArray(R"({"\uFEFFk":"\ufeffv","k":2})")
        << QByteArray("{\"k\":2,\"\xef\xbb\xbfk\":\"\xef\xbb\xbfv\"}");
    QTest::newRow("U+FEFF leading a key and a value, as UTF-8")
        << QByteArray("{\"\xef\xbb\xbfk\":[\"\xef\xbb\xbf\"]}")
        << QByteArray("{\"\xef\xbb\xbfk\":[\"\xef\xbb\xbf\"]}");
    QTest::newRow("duplicate name: the later wins")
        << QByteArray(R"({"a":1,"a":2})") << QByteArray(R"({"a":2})");
    QTest::newRow("exponents") << QByteArray(R"([1E+2,-0.5e-3,0e0,1e-2])")
                               << QByteArray(R"([100,-0.0005,0,0.01])");
    QTest::newRow("whitespace removed")
        << QByteArray("{ \"a\" : [ 1 , 2 ] }") << QByteArray(R"({"a":[1,2]})");
}

void TestJsonWriter::canonicalGoldenVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // The input's first byte decides whether it is parsed as an array or as an object.
    const QJsonValue value = input.startsWith('[') ? QJsonValue(json::parseArray(input))
                                                   : QJsonValue(json::parseObject(input));
    QCOMPARE(json::canonical(value), expected);
}

// The two sorted styles differ only in writing '/' as \/. Pretty style indents by two spaces, puts
// " : " between name and value, and leaves an empty object as {}.
void TestJsonWriter::stylesDifferOnlyWhereTheyShould()
{
    const QJsonObject object = json::parseObject(R"({"b":["/x",{}],"a":{"c":1}})");
    QCOMPARE(json::write(object, json::Style::canonical),
             QByteArray(R"({"a":{"c":1},"b":["/x",{}]})"));
    QCOMPARE(json::write(object, json::Style::sortedEscapedSlash),
             QByteArray(R"({"a":{"c":1},"b":["\/x",{}]})"));
    QCOMPARE(json::write(object, json::Style::pretty),
             QByteArray(
                 "{\n  \"a\" : {\n    \"c\" : 1\n  },\n  \"b\" : [\n    \"/x\",\n    {}\n  ]\n}"));
}

// Plain notation is used from 1e-6 up to 1e20. Below 1e-6 and from 1e21 up the exponent form is
// used, with an explicit sign on the exponent.
void TestJsonWriter::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("whole") << 3.0 << QByteArray("3");
    QTest::newRow("half") << 0.5 << QByteArray("0.5");
    QTest::newRow("negative zero") << -0.0 << QByteArray("0");
    QTest::newRow("shortest round trip") << 0.1 << QByteArray("0.1");
    QTest::newRow("third") << 1.0 / 3.0 << QByteArray("0.3333333333333333");
    // 2^53 + 2 is exactly representable, so it is written whole with all its digits.
    QTest::newRow("2^53 + 2") << 9007199254740994.0 << QByteArray("9007199254740994");
    QTest::newRow("1e21 is exponent form") << 1e21 << QByteArray("1e+21");
    QTest::newRow("1e20 is plain") << 1e20 << QByteArray("100000000000000000000");
    QTest::newRow("small") << 0.000001 << QByteArray("0.000001");
    QTest::newRow("smaller") << 0.0000001 << QByteArray("1e-7");
    QTest::newRow("negative fraction") << -12.25 << QByteArray("-12.25");
    QTest::newRow("mantissa with exponent") << 1.25e-10 << QByteArray("1.25e-10");
    QTest::newRow("largest") << std::numeric_limits<double>::max()
                             << QByteArray("1.7976931348623157e+308");
}

void TestJsonWriter::numbers()
{
    QFETCH(double, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(json::formatNumber(value), expected);
    // formatNumber and the canonical writer must agree on every value.
    QCOMPARE(json::canonical(QJsonArray{value}), "[" + expected + "]");
}

// NaN and infinity have no JSON form, so formatting them throws EncodingError.
void TestJsonWriter::nonFiniteNumbersFail()
{
    QVERIFY_THROWS_EXCEPTION(json::EncodingError, json::formatNumber(std::nan("")));
    QVERIFY_THROWS_EXCEPTION(json::EncodingError,
                             json::formatNumber(std::numeric_limits<double>::infinity()));
}

// Timestamps are always written in UTC with three fractional digits.
void TestJsonWriter::timestamps_data()
{
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("expected");
    QTest::newRow("milliseconds") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)
                                  << QStringLiteral("2026-01-02T03:04:05.678Z");
    QTest::newRow("zero fraction") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)
                                   << QStringLiteral("2026-01-02T03:04:05.000Z");
    // An offset of 7200 seconds is two hours, so 05:04:05.001 local becomes 03:04:05.001Z.
    QTest::newRow("other zone written in UTC")
        << QDateTime(QDate(2026, 1, 2), QTime(5, 4, 5, 1), QTimeZone(7200))
        << QStringLiteral("2026-01-02T03:04:05.001Z");
}

void TestJsonWriter::timestamps()
{
    QFETCH(QDateTime, instant);
    QFETCH(QString, expected);
    QCOMPARE(json::canonicalTimestamp(instant), expected);
}

void TestJsonWriter::sameValueSameBytes()
{
    QJsonObject object;
    for (int i = 0; i < 50; ++i) {
        // 7919 and 101 share no factor, so i = 0 to 49 give 50 distinct names in scrambled order.
        // For example, i = 1 gives 7919 % 101 = 41, so "k41".
        object.insert(QStringLiteral("k%1").arg(i * 7919 % 101), i);
    }
    // A copy of the object must be written to the same bytes.
    QCOMPARE(json::canonical(object), json::canonical(QJsonObject(object)));
}

// Registers Style with the meta-type system so it can be used as a data column.
Q_DECLARE_METATYPE(json::Style)

void TestJsonWriter::secretTextsWriteAsTheirObjectWould_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("secrets"); // name, text, name, text, ...
    QTest::addColumn<json::Style>("style");
    const QJsonObject others{{"b", 1}, {"d", QJsonArray{"/x", QJsonObject{{"z", true}}}}};
    // The texts are name and text pairs. One text contains a lone surrogate and one has 70000
    // characters, so the writer's escaping and length handling are both exercised.
    const QStringList texts{"k/2",
                            "a/b\"c\\d\n\t\u0001",
                            QString::fromUtf8("\xc3\xa9"),
                            QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x94\x92 ") + QChar(0xd800),
                            "k1",
                            QString(70000, QLatin1Char('s'))};
    // Every placement is run once for each style.
    const std::pair<const char*, json::Style> styles[] = {
        {"canonical", json::Style::canonical},
        {"escaped slash", json::Style::sortedEscapedSlash},
        {"pretty", json::Style::pretty},
    };
    for (const auto& [name, style] : styles) {
        QTest::addRow("first, %s", name) << others << "a" << texts << style;
        QTest::addRow("between, %s", name) << others << "c" << texts << style;
        QTest::addRow("last, %s", name) << others << "e" << texts << style;
        // "d" already holds a member, so the secret texts take its place.
        QTest::addRow("in place of a member, %s", name) << others << "d" << texts << style;
        QTest::addRow("no secrets, %s", name) << others << "c" << QStringList() << style;
        QTest::addRow("alone, %s", name) << QJsonObject() << "c" << texts << style;
    }
}

// An object with its secret texts is written exactly as the same object with those texts as an
// object member would be, whatever its size, and reads back with the texts taken apart.
void TestJsonWriter::secretTextsWriteAsTheirObjectWould()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, member);
    QFETCH(QStringList, secrets);
    QFETCH(json::Style, style);
    std::map<QString, QString> texts;
    QJsonObject textObject;
    // A trailing unpaired entry would be skipped. The map and the object receive the same pairs,
    // so a later duplicate name overwrites in both.
    for (qsizetype i = 0; i + 1 < secrets.size(); i += 2) {
        texts[secrets[i]] = secrets[i + 1];
        textObject.insert(secrets[i], secrets[i + 1]);
    }
    QJsonObject whole = object;
    whole.insert(member, textObject);
    // Writes the object and the secret map as one document, which must equal writing the merged
    // object.
    const QByteArray written = json::write(object, member, texts, style);
    QCOMPARE(written, json::write(whole, style));

    std::map<QString, QString> taken;
    // Reading the written bytes back with the same member name must hand over exactly the texts
    // that were written.
    QJsonObject rest =
        json::parseObject(written, member, [&](const QString& name, QAnyStringView text) {
            taken[name] = text.toString();
        });
    QCOMPARE(taken, texts);
    QCOMPARE(rest.value(member), QJsonValue(QJsonObject()));
    // The secret member is left as an empty object. Removing it from both sides, including the
    // original "d" in the replacing rows, leaves the objects equal.
    rest.remove(member);
    object.remove(member);
    QCOMPARE(rest, object);
}

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"
