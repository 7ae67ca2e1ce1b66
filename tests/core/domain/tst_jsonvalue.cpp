/*
 * Checks JSONValue, the project's JSON value type. The tests cover reading from QJsonValue,
 * keeping 64-bit integers exact, comparing values and writing them out through json::canonical.
 * decode wraps each text as the only member of an object and reads that member, so every case
 * first passes through json::parseObject. The data-driven slots check kind, equality in both
 * directions, a round trip through toJson, and byte-exact canonical output. failures covers an
 * undefined input and a non-finite number that cannot be written.
 */
#include "core/domain/JSONValue.h"

#include "base/Json.h"
#include "base/JsonWriter.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace varrow;

// Registers JSONValue and its Kind enum so they can be QTest data columns.
Q_DECLARE_METATYPE(varrow::JSONValue)
Q_DECLARE_METATYPE(varrow::JSONValue::Kind)

namespace varrow {
// QCOMPARE prints values through this overload when a comparison fails. It writes canonical JSON.
// A value holding NaN or infinity makes canonical throw EncodingError, so it prints as a
// placeholder instead. The buffer comes from qstrdup, as QTest expects.
char* toString(const JSONValue& value)
{
    try {
        return qstrdup(json::canonical(value.toJson()).constData());
    } catch (const json::EncodingError&) {
        return qstrdup("<not finite>");
    }
}
} // namespace varrow

namespace {

// A single value read the way records read members.
JSONValue decode(const QByteArray& text)
{
    // Wraps the text as the value of member v because parseObject gives an object, then converts
    // only that member.
    return JSONValue::fromJson(json::parseObject("{\"v\":" + text + "}").value("v"));
}

using Object = JSONValue::Object;
using Array = JSONValue::Array;

JSONValue str(const char* text)
{
    // Strings are built from UTF-8, so literals written with escaped bytes hold the intended
    // characters.
    return JSONValue::string(QString::fromUtf8(text));
}

// The qint64 bounds, used where a value past 2^53 would lose precision as a double.
constexpr qint64 maxInt = std::numeric_limits<qint64>::max();
constexpr qint64 minInt = std::numeric_limits<qint64>::min();

} // namespace

class TestJSONValue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decoding_data();
    void decoding();
    void integersStayExact_data();
    void integersStayExact();
    void equality_data();
    void equality();
    void canonicalOutput_data();
    void canonicalOutput();
    void failures();
};

void TestJSONValue::decoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<JSONValue::Kind>("kind");
    QTest::addColumn<JSONValue>("expected");
    using K = JSONValue::Kind;
    QTest::newRow("null") << QByteArray("null") << K::null << JSONValue::null();
    QTest::newRow("true") << QByteArray("true") << K::boolean << JSONValue::boolean(true);
    QTest::newRow("false") << QByteArray("false") << K::boolean << JSONValue::boolean(false);
    // Numbers are never Booleans, and a digit in a string is a string.
    QTest::newRow("0") << QByteArray("0") << K::number << JSONValue::integer(0);
    // Expecting number(1.0) for the text 1 works because an integer and an equal double compare
    // equal, as equality_data also checks.
    QTest::newRow("1") << QByteArray("1") << K::number << JSONValue::number(1.0);
    QTest::newRow("\"1\"") << QByteArray("\"1\"") << K::string << str("1");
    QTest::newRow("fraction") << QByteArray("1.5") << K::number << JSONValue::number(1.5);
    QTest::newRow("exponent") << QByteArray("-2.5e-3") << K::number << JSONValue::number(-0.0025);
    // 1e2 has an exponent but a whole value. Equality ignores integer versus double, so this row
    // checks the value read, not how it is stored.
    QTest::newRow("whole exponent") << QByteArray("1e2") << K::number << JSONValue::integer(100);
    QTest::newRow("array in order")
        << QByteArray(R"([1,"a",null])") << K::array
        << JSONValue::array(Array{JSONValue::integer(1), str("a"), JSONValue::null()});
    // The expected members are listed in a different order than the text, so the row also relies
    // on equality ignoring key order.
    QTest::newRow("object")
        << QByteArray(R"({"b":{"c":[true]},"a":0.5})") << K::object
        << JSONValue::object(Object{
               {"a", JSONValue::number(0.5)},
               {"b",
                JSONValue::object(Object{{"c", JSONValue::array({JSONValue::boolean(true)})}})}});
    QTest::newRow("empty object") << QByteArray("{}") << K::object << JSONValue::object({});
    QTest::newRow("empty array") << QByteArray("[]") << K::array << JSONValue::array({});
}

void TestJSONValue::decoding()
{
    QFETCH(QByteArray, text);
    QFETCH(JSONValue::Kind, kind);
    QFETCH(JSONValue, expected);
    const JSONValue value = decode(text);
    QCOMPARE(value.kind(), kind);
    QCOMPARE(value, expected);
    // A number never converts to true with toBool, even 1, so numbers are not treated as Booleans.
    if (kind == JSONValue::Kind::number) {
        QVERIFY(!value.toBool());
    }
    // Encoding and decoding again gives the same value.
    QCOMPARE(JSONValue::fromJson(value.toJson()), value);
}

// doubleIsExact tells whether the integer is exactly a double. -2^63 is a power of two and fits.
// 2^63-1 rounds to 2^63, and 2^53+1 rounds to 2^53, so those are different numbers.
void TestJSONValue::integersStayExact_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<bool>("doubleIsExact");
    QTest::newRow("2^63-1") << QByteArray("9223372036854775807") << maxInt << false;
    QTest::newRow("-2^63") << QByteArray("-9223372036854775808") << minInt << true;
    QTest::newRow("2^53+1") << QByteArray("9007199254740993") << qint64(9007199254740993) << false;
    QTest::newRow("-(2^53+1)") << QByteArray("-9007199254740993") << qint64(-9007199254740993)
                               << false;
}

void TestJSONValue::integersStayExact()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, integer);
    QFETCH(bool, doubleIsExact);
    const JSONValue value = decode(text);
    // The value holds an exact integer, so toInteger returns it unchanged instead of a rounded
    // double.
    QVERIFY(value.isExactInteger());
    QCOMPARE(value.toInteger(), std::optional(integer));
    QCOMPARE(value, JSONValue::integer(integer));
    // The nearest double is another number unless it is the integer itself.
    QCOMPARE(value == JSONValue::number(double(integer)), doubleIsExact);
    // Canonical text writes the integer digit for digit, both alone and inside an array, and
    // reading that text back gives the same value.
    QCOMPARE(json::canonical(value.toJson()), text);
    QCOMPARE(json::canonical(JSONValue::array({value}).toJson()), "[" + text + "]");
    QCOMPARE(decode(json::canonical(value.toJson())), value);
}

void TestJSONValue::equality_data()
{
    QTest::addColumn<JSONValue>("a");
    QTest::addColumn<JSONValue>("b");
    QTest::addColumn<bool>("equal");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const JSONValue one = JSONValue::integer(1);
    // Equality is numeric across integer and double, in both argument orders.
    QTest::newRow("1 and 1.0") << one << JSONValue::number(1.0) << true;
    QTest::newRow("1.0 and 1") << JSONValue::number(1.0) << one << true;
    // Integer zero equals negative zero, and the two double zeros are also equal, as in IEEE
    // comparison.
    QTest::newRow("0 and -0") << JSONValue::integer(0) << JSONValue::number(-0.0) << true;
    QTest::newRow("0.0 and -0.0") << JSONValue::number(0.0) << JSONValue::number(-0.0) << true;
    // NaN is unequal to everything, itself included, so equality follows double comparison, not
    // bit identity.
    QTest::newRow("NaN and itself") << JSONValue::number(nan) << JSONValue::number(nan) << false;
    QTest::newRow("NaN and 0") << JSONValue::number(nan) << JSONValue::integer(0) << false;
    QTest::newRow("1 and 1.5") << one << JSONValue::number(1.5) << false;
    QTest::newRow("1 and true") << one << JSONValue::boolean(true) << false;
    QTest::newRow("0 and false") << JSONValue::integer(0) << JSONValue::boolean(false) << false;
    QTest::newRow("1 and \"1\"") << one << str("1") << false;
    QTest::newRow("null and null") << JSONValue::null() << JSONValue::null() << true;
    QTest::newRow("null and false") << JSONValue::null() << JSONValue::boolean(false) << false;
    QTest::newRow("null and empty string") << JSONValue::null() << str("") << false;
    QTest::newRow("empty array and empty object")
        << JSONValue::array({}) << JSONValue::object({}) << false;
    // Integers and doubles compare exactly. 2^53 is representable, so it matches its double.
    // 2^53+1 does not match the nearest double, 2^53, and 2^63-1 does not match 2^63. -2^63 is
    // exact, so it matches.
    QTest::newRow("2^53 exact and as double")
        << JSONValue::integer(9007199254740992) << JSONValue::number(9007199254740992.0) << true;
    QTest::newRow("2^53+1 and the nearest double")
        << JSONValue::integer(9007199254740993) << JSONValue::number(9007199254740992.0) << false;
    QTest::newRow("2^63-1 and 2^63 as double")
        << JSONValue::integer(maxInt) << JSONValue::number(9223372036854775808.0) << false;
    QTest::newRow("-2^63 exact and as double")
        << JSONValue::integer(minInt) << JSONValue::number(-9223372036854775808.0) << true;
    // Infinity equals no integer, not even the largest.
    QTest::newRow("infinity and 2^63-1")
        << JSONValue::number(std::numeric_limits<double>::infinity()) << JSONValue::integer(maxInt)
        << false;
    // Strings compare by canonical equivalence, so these two UTF-8 spellings are equal, but case
    // still matters.
    QTest::newRow("canonically equivalent strings")
        << str("caf\xc3\xa9") << str("cafe\xcc\x81") << true;
    QTest::newRow("strings differing in case") << str("a") << str("A") << false;
    // Arrays compare element by element, in order and with equal length.
    QTest::newRow("arrays in order")
        << decode(R"([1,"a"])") << JSONValue::array({one, str("a")}) << true;
    QTest::newRow("arrays out of order") << decode(R"([1,"a"])") << decode(R"(["a",1])") << false;
    QTest::newRow("arrays of other length") << decode("[1]") << decode("[1,1]") << false;
    // Objects compare as sets of members. Order is ignored and 1 still matches 1.0 inside them,
    // but any differing key, value or extra member makes them unequal.
    QTest::newRow("objects in another order")
        << decode(R"({"a":1,"b":[true,null]})") << decode(R"({"b":[true,null],"a":1.0})") << true;
    QTest::newRow("objects with another value")
        << decode(R"({"a":1,"b":2})") << decode(R"({"a":1,"b":3})") << false;
    QTest::newRow("objects with another key")
        << decode(R"({"a":1})") << decode(R"({"A":1})") << false;
    QTest::newRow("object with an extra member")
        << decode(R"({"a":1})") << decode(R"({"a":1,"b":null})") << false;
    // Object keys compare by canonical equivalence, like string values.
    QTest::newRow("objects with equivalent keys")
        << JSONValue::object({{QString::fromUtf8("caf\xc3\xa9"), one}})
        << JSONValue::object({{QString::fromUtf8("cafe\xcc\x81"), one}}) << true;
}

void TestJSONValue::equality()
{
    QFETCH(JSONValue, a);
    QFETCH(JSONValue, b);
    QFETCH(bool, equal);
    // Both directions are checked because several rows mix kinds, and the comparison must be
    // symmetric.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

void TestJSONValue::canonicalOutput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("canonical");
    // Canonical output sorts keys at every depth and leaves / unescaped.
    QTest::newRow("sorted keys, plain slashes")
        << QByteArray(R"({"z":"/Users/example/Work","a":{"y":1,"b":[3,0.5]}})")
        << QByteArray(R"({"a":{"b":[3,0.5],"y":1},"z":"/Users/example/Work"})");
    // Whole doubles are written as integers, so 3.0 becomes 3, 1e2 becomes 100 and -0 becomes 0.
    // Large doubles use exponent form with an explicit sign.
    QTest::newRow("3.0 written as 3")
        << QByteArray("[3.0,-0,1e2,1.5e300]") << QByteArray("[3,0,100,1.5e+300]");
}

void TestJSONValue::canonicalOutput()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, canonical);
    const JSONValue value = decode(input);
    QCOMPARE(json::canonical(value.toJson()), canonical);
    // Writing the same value twice gives the same bytes.
    QCOMPARE(json::canonical(value.toJson()), json::canonical(value.toJson()));
}

void TestJSONValue::failures()
{
    // An undefined QJsonValue is not JSON, so reading it throws DecodingError.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             JSONValue::fromJson(QJsonValue(QJsonValue::Undefined)));
    // A JSONValue can hold NaN, but canonical output throws EncodingError even when the NaN is
    // nested in an array.
    const JSONValue notFinite =
        JSONValue::array({JSONValue::number(std::numeric_limits<double>::quiet_NaN())});
    QVERIFY_THROWS_EXCEPTION(json::EncodingError, json::canonical(notFinite.toJson()));
}

QTEST_GUILESS_MAIN(TestJSONValue)
#include "tst_jsonvalue.moc"
