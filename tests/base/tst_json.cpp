/*
 * Tests the JSON reading layer: parsing bytes into objects and arrays, typed member access through
 * ObjectReader, exact 64-bit integers, enumerations, dates, and how readDocument chooses between
 * Qt's parser and the own builder. Most data rows carry a qtBuilder column naming the builder
 * readDocument is expected to settle on when Qt's is asked for. readBothWays runs both builders
 * and the default path, fails if they disagree, and returns the own builder's value for the row's
 * own check. The secret-member tests call parseObject with a member name and a sink. They check
 * that the texts reach the sink in document order and that an empty object is left in their place.
 * One test checks that Qt's parser still differs where the reader assumes it does.
 */
#include "base/Json.h"
#include "base/JsonDocumentReader.h"
#include "base/JsonWriter.h"

#include <QtTest>

#include <cmath>

using namespace varrow;

namespace {
// Test enumeration whose raw texts come from the EnumTable specialisation below, so the enumerator
// name darkBlue and its raw text dark_blue differ.
enum class Colour { red, darkBlue };

// A document read with each builder named; `qtBuilder` says whether Qt's parser builds it as the
// reader means it (and so is used when asked for), or the own builder must build it instead.
// Where Qt's builds it, its values are those Qt's parser builds, asked directly, and the own
// builder's must equal them; elsewhere the caller checks the own builder's values against the
// row's. Returns the own builder's.
QJsonValue readBothWays(const QByteArray& bytes, json::DocumentBuilder qtBuilder)
{
    // Each builder is asked for by name. The own builder must always report itself. Asking for
    // Qt's may end with builtBy set to own when the reader judges Qt would build the document
    // otherwise.
    const json::ReadDocument own = json::readDocument(bytes, json::DocumentBuilder::own);
    const json::ReadDocument qt = json::readDocument(bytes, json::DocumentBuilder::qt);
    if (own.builtBy != json::DocumentBuilder::own) {
        QTest::qFail("the own builder did not build it", __FILE__, __LINE__);
    }
    if (qt.builtBy != qtBuilder) {
        QTest::qFail(qtBuilder == json::DocumentBuilder::qt
                         ? "Qt's builder did not build a document Qt reads as meant"
                         : "Qt's builder built a document Qt reads otherwise",
                     __FILE__, __LINE__);
    }
    // Only for rows where Qt's builder is expected is its result also compared with a direct
    // QJsonDocument::fromJson call, so the reader's Qt path cannot drift from Qt's own parser.
    if (qtBuilder == json::DocumentBuilder::qt) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // A top-level value that is not an object is taken as an array, matching the two container
        // kinds the reader returns.
        const QJsonValue byQt =
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (error.error != QJsonParseError::NoError || qt.value != byQt) {
            QTest::qFail("Qt's builder did not build what Qt's parser builds", __FILE__, __LINE__);
        }
    }
    // Where Qt's request fell back to the own builder, this compares the own builder's value with
    // itself. The real cross-check is on rows marked byQt.
    if (qt.value != own.value) {
        QTest::qFail("the two builders built different values", __FILE__, __LINE__);
    }
    // What callers get is one of the two.
    if (json::readDocument(bytes).value != own.value) {
        QTest::qFail("read otherwise when no builder is named", __FILE__, __LINE__);
    }
    return own.value;
}

// toObject yields an empty object for an array, so callers pass only documents whose top level is
// an object.
QJsonObject parsedBothWays(const QByteArray& bytes, json::DocumentBuilder qtBuilder)
{
    return readBothWays(bytes, qtBuilder).toObject();
}

// Short names for the qtBuilder column in the row tables.
constexpr auto byQt = json::DocumentBuilder::qt;
constexpr auto byOwn = json::DocumentBuilder::own;
} // namespace
// Raw texts that enumeration<Colour> accepts and rawValue returns. Matching is against these exact
// strings only.
template <>
struct varrow::EnumTable<Colour> {
    static constexpr std::pair<Colour, std::string_view> entries[] = {
        {Colour::red, "red"}, {Colour::darkBlue, "dark_blue"}};
};

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsingRefusesWhatIsNotJson_data();
    void parsingRefusesWhatIsNotJson();
    void parsingAcceptsWhatIsJson_data();
    void parsingAcceptsWhatIsJson();
    void escapedTextReadsAsItMeans_data();
    void escapedTextReadsAsItMeans();
    void requiredMembers_data();
    void requiredMembers();
    void optionalMembersMissingOrNullAreAbsent();
    void integersStayExact();
    void wholeNumbersReadExactly_data();
    void wholeNumbersReadExactly();
    void membersReadInAnyOrder_data();
    void membersReadInAnyOrder();
    void enumerations_data();
    void enumerations();
    void unknownKeysIgnored();
    void datesFollowTheirForm();
    void listFailsOnOneBadElement();
    void buildersAreChosenByTheDocument_data();
    void buildersAreChosenByTheDocument();
    void qtParserDiffersAsModelled_data();
    void qtParserDiffersAsModelled();
    void secretTextsAreTakenApart_data();
    void secretTextsAreTakenApart();
    void secretTextsRefusals_data();
    void secretTextsRefusals();
};

// Every row must make parseObject throw DecodingError. A top-level array counts as a refusal here
// because parseObject requires an object.
void TestJson::parsingRefusesWhatIsNotJson_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"a":)");
    QTest::newRow("array where object expected") << QByteArray("[1]");
    QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)");
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\"}");
    QTest::newRow("single quotes") << QByteArray("{'a':1}");
    // RFC 8259 exactly: what Qt's own parser let through.
    QTest::newRow("leading dot") << QByteArray(R"({"a":.5})");
    QTest::newRow("trailing dot") << QByteArray(R"({"a":1.})");
    QTest::newRow("dot before exponent") << QByteArray(R"({"a":1.e5})");
    QTest::newRow("raw U+0001 in a string") << QByteArray("{\"a\":\"x\x01y\"}");
    QTest::newRow("raw tab in a string") << QByteArray("{\"a\":\"x\ty\"}");
    QTest::newRow("raw line feed in a key") << QByteArray("{\"a\nb\":1}");
    // The length is given explicitly, because the const char* constructor would stop at the
    // embedded NUL. The eleven bytes run from the opening brace to the closing one.
    QTest::newRow("raw U+0000 in a string") << QByteArray("{\"a\":\"x\0y\"}", 11);
    QTest::newRow("unknown escape \\x41") << QByteArray(R"({"a":"\x41"})");
    QTest::newRow("escaped apostrophe") << QByteArray(R"({"a":"\'"})");
    QTest::newRow("short unicode escape") << QByteArray(R"({"a":"\u12"})");
    QTest::newRow("unicode escape not hex") << QByteArray(R"({"a":"\u12g4"})");
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})");
    QTest::newRow("leading plus") << QByteArray(R"({"a":+1})");
    QTest::newRow("minus alone") << QByteArray(R"({"a":-})");
    QTest::newRow("exponent without digits") << QByteArray(R"({"a":1e+})");
    QTest::newRow("hexadecimal number") << QByteArray(R"({"a":0x10})");
    // The magnitude overflows a double, so it is refused. By contrast, 0e400 in the whole-number
    // rows is accepted as 0, because the value, not the exponent, decides.
    QTest::newRow("beyond a double") << QByteArray(R"({"a":1e400})");
    QTest::newRow("NaN") << QByteArray(R"({"a":NaN})");
    QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})");
    QTest::newRow("unquoted name") << QByteArray("{a:1}");
    QTest::newRow("literal in capitals") << QByteArray(R"({"a":True})");
    // A byte order mark before the text is refused, while U+FEFF inside a string is kept (see the
    // accepting rows).
    QTest::newRow("byte order mark before the text") << QByteArray("\xef\xbb\xbf{\"a\":1}");
    QTest::newRow("form feed as white space") << QByteArray("{\f\"a\":1}");
    QTest::newRow("UTF-8 surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}");
    QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xc0\xaf\"}");
    QTest::newRow("UTF-8 cut off at the end") << QByteArray("{\"a\":1}\xe2\x82");
    // The outer object plus 1025 brackets makes 1026 levels. The accepting row with 1023 brackets
    // makes 1024 levels and passes, so the limit sits at 1024 levels counting the outer object.
    QTest::newRow("nested too deeply")
        << QByteArray("{\"a\":") + QByteArray(1025, '[') + QByteArray(1025, ']') + "}";
    QTest::newRow("escaped slash outside a string") << QByteArray(R"({"a":1}\/)");
    QTest::newRow("escaped slash before a key") << QByteArray(R"({\/"a":1})");
}

// Each row gives the expected value of member "a" and the builder expected when Qt's is asked for.
// Undefined in the value column is a sentinel that means only "is an array" is checked.
void TestJson::parsingAcceptsWhatIsJson_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QJsonValue>("value"); // of member "a"; undefined for the deep nesting
    QTest::addColumn<json::DocumentBuilder>("qtBuilder");
    QTest::newRow("all eight short escapes")
        << QByteArray(R"({"a":"\"\\\/\b\f\n\r\t"})")
        << QJsonValue(QStringLiteral("\"\\/\b\f\n\r\t")) << byQt;
    QTest::newRow("unicode escapes, upper and lower case")
        << QByteArray(R"({"a":"\u00e9\u00C9"})") << QJsonValue(QStringLiteral("\u00e9\u00c9"))
        << byQt;
    QTest::newRow("surrogate pair escape")
        << QByteArray(R"({"a":"\ud83d\uDE00"})")
        << QJsonValue(QString::fromUtf8("\xf0\x9f\x98\x80")) << byQt;
    QTest::newRow("raw DEL") << QByteArray("{\"a\":\"\x7f\"}") << QJsonValue(QStringLiteral("\x7f"))
                             << byQt;
    // Qt's parser drops a leading U+FEFF of a text, so only the own builder keeps it and the row
    // is byOwn.
    QTest::newRow("leading U+FEFF kept") << QByteArray("{\"a\":\"\xef\xbb\xbfv\"}")
                                         << QJsonValue(QStringLiteral("\ufeffv")) << byOwn;
    QTest::newRow("negative fraction with exponent")
        << QByteArray(R"({"a":-0.5E-3})") << QJsonValue(-0.0005) << byQt;
    QTest::newRow("zero") << QByteArray(R"({"a":0})") << QJsonValue(0) << byQt;
    QTest::newRow("all four white-space characters")
        << QByteArray(" \t\r\n{ \t\r\n\"a\" \t\r\n: \t\r\nnull \t\r\n} \t\r\n")
        << QJsonValue(QJsonValue::Null) << byQt;
    // 1023 brackets inside the object make exactly 1024 levels, the deepest that is accepted.
    QTest::newRow("nested 1024 deep")
        << QByteArray("{\"a\":") + QByteArray(1023, '[') + QByteArray(1023, ']') + "}"
        << QJsonValue(QJsonValue::Undefined) << byQt;
    // Every kind of value, in order, in arrays and objects; once as Qt reads it, once with whole
    // numbers written with a fraction and a text Qt would change, which only the own builder reads.
    QTest::newRow("values of every kind in order")
        << QByteArray(R"({"a":[1,"two",true,false,null,-2.5,{"c":[3,4],"b":{}},[5,[6,7]],[]]})")
        << QJsonValue(QJsonArray{1, "two", true, false, QJsonValue::Null, -2.5,
                                 QJsonObject{{"b", QJsonObject()}, {"c", QJsonArray{3, 4}}},
                                 QJsonArray{5, QJsonArray{6, 7}}, QJsonArray()})
        << byQt;
    // The 1.0, the 3e0 and the leading U+FEFF each force the own builder. The expected array holds
    // plain integers 1 and 3, so whole numbers written with a fraction must equal their integer
    // forms.
    QTest::newRow("values of every kind in order, read by the own builder")
        << QByteArray("{\"a\":[1.0,\"\xef\xbb\xbftwo\",true,false,null,-2.5,"
                      "{\"c\":[3e0,4],\"b\":{}},[5,[6,7]],[]]}")
        << QJsonValue(QJsonArray{1, QStringLiteral("\ufefftwo"), true, false, QJsonValue::Null,
                                 -2.5, QJsonObject{{"b", QJsonObject()}, {"c", QJsonArray{3, 4}}},
                                 QJsonArray{5, QJsonArray{6, 7}}, QJsonArray()})
        << byOwn;
}

// Reads member "a" through both builders. For the deep-nesting row the value is Undefined, so only
// the kind of the value is checked.
void TestJson::parsingAcceptsWhatIsJson()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonValue, value);
    QFETCH(json::DocumentBuilder, qtBuilder);
    const QJsonValue read = parsedBothWays(bytes, qtBuilder).value(QStringLiteral("a"));
    if (value.isUndefined()) {
        QVERIFY(read.isArray());
    } else {
        QCOMPARE(read, value);
    }
}

// Each row names the key to look up, because the key itself may be written with escapes.
void TestJson::escapedTextReadsAsItMeans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<json::DocumentBuilder>("qtBuilder");
    QTest::newRow("escaped slashes") << QByteArray(R"({"a":"x\/y\/"})") << "a"
                                     << "x/y/" << byQt;
    // In the raw text, a doubled backslash is one escaped backslash followed by an unescaped
    // slash, so the value is backslash then slash.
    QTest::newRow("escaped backslash, then a slash") << QByteArray(R"({"a":"\\/"})") << "a"
                                                     << "\\/" << byQt;
    // Here the slash is escaped as well, yet the value is the same two characters as in the
    // previous row.
    QTest::newRow("escaped backslash, then an escaped slash")
        << QByteArray(R"({"a":"\\\/"})") << "a"
        << "\\/" << byQt;
    QTest::newRow("other escapes beside them") << QByteArray(R"({"a":"\u002F\/\n\"\t"})") << "a"
                                               << "//\n\"\t" << byQt;
    // Qt orders names it has to unescape by an order of its own.
    QTest::newRow("in a key") << QByteArray(R"({"a\/b":"c"})") << "a/b"
                              << "c" << byOwn;
    QTest::newRow("no escape") << QByteArray(R"({"a":"b/c"})") << "a"
                               << "b/c" << byQt;
}

void TestJson::escapedTextReadsAsItMeans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(json::DocumentBuilder, qtBuilder);
    QCOMPARE(parsedBothWays(bytes, qtBuilder).value(key).toString(), value);
}

// Runs the refusal rows above. Any row that parses without throwing fails.
void TestJson::parsingRefusesWhatIsNotJson()
{
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, json::parseObject(bytes));
}

// One four-member document per row. Valid rows must read all four with their types. Invalid rows
// must throw at whichever read meets the bad member.
void TestJson::requiredMembers_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("valid");
    QTest::newRow("all present") << QByteArray(R"({"s":"x","b":true,"i":5,"d":1.5})") << true;
    // 5.0 is accepted as an integer because its value is whole, and 1 is accepted where a number
    // is read.
    QTest::newRow("whole double as integer")
        << QByteArray(R"({"s":"x","b":false,"i":5.0,"d":1})") << true;
    QTest::newRow("missing") << QByteArray(R"({"b":true,"i":5,"d":1.5})") << false;
    QTest::newRow("null") << QByteArray(R"({"s":null,"b":true,"i":5,"d":1.5})") << false;
    QTest::newRow("number as string") << QByteArray(R"({"s":1,"b":true,"i":5,"d":1.5})") << false;
    QTest::newRow("string as Boolean")
        << QByteArray(R"({"s":"x","b":"true","i":5,"d":1.5})") << false;
    QTest::newRow("1 as Boolean") << QByteArray(R"({"s":"x","b":1,"i":5,"d":1.5})") << false;
    QTest::newRow("fraction as integer")
        << QByteArray(R"({"s":"x","b":true,"i":5.5,"d":1.5})") << false;
    QTest::newRow("string as integer")
        << QByteArray(R"({"s":"x","b":true,"i":"5","d":1.5})") << false;
    // 2^63 is one past the largest qint64, so it is refused as an integer even though it is whole.
    QTest::newRow("2^63 as integer")
        << QByteArray(R"({"s":"x","b":true,"i":9223372036854775808,"d":1})") << false;
    QTest::newRow("Boolean as number")
        << QByteArray(R"({"s":"x","b":true,"i":5,"d":true})") << false;
}

void TestJson::requiredMembers()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, valid);
    const json::ObjectReader reader(json::parseObject(document));
    // The reads run in a fixed order and the first bad member throws, so one bad member per row is
    // enough.
    auto readAll = [&] {
        reader.string("s");
        reader.boolean("b");
        reader.integer("i");
        reader.number("d");
    };
    if (valid) {
        readAll();
    } else {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, readAll());
    }
}

// A missing member and a null member both read as nullopt, but a member of the wrong type still
// throws. contains is true for the null member while has is false, so has answers whether a
// non-null value is present.
void TestJson::optionalMembersMissingOrNullAreAbsent()
{
    const json::ObjectReader reader(json::parseObject(R"({"n":null,"s":"x","wrong":3})"));
    QCOMPARE(reader.optionalString("missing"), std::nullopt);
    QCOMPARE(reader.optionalString("n"), std::nullopt);
    QCOMPARE(reader.optionalString("s"), std::optional<QString>(QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, reader.optionalString("wrong"));
    QVERIFY(reader.contains("n"));
    QVERIFY(!reader.has("n"));
}

// 9007199254740993 is 2^53 + 1, which no double holds; the nearest double is ...992. Reading it
// back unchanged proves the value never passed through a double.
void TestJson::integersStayExact()
{
    const json::ObjectReader reader(json::parseObject(
        R"({"max":9223372036854775807,"min":-9223372036854775808,"big":9007199254740993})"));
    QCOMPARE(reader.integer("max"), std::numeric_limits<qint64>::max());
    QCOMPARE(reader.integer("min"), std::numeric_limits<qint64>::min());
    QCOMPARE(reader.integer("big"), Q_INT64_C(9007199254740993));
    QVERIFY(json::isExactInteger(reader.object().value("big")));
}

// Each text is read as the only element of an array. Rows whose value is an exact qint64 check the
// integer; the others check the double.
void TestJson::wholeNumbersReadExactly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("whole");     // an exact 64-bit integer
    QTest::addColumn<qint64>("integer"); // when whole
    QTest::addColumn<double>("number");  // otherwise
    QTest::addColumn<json::DocumentBuilder>("qtBuilder");
    // Qt's parser reads every whole number written with a fraction or an exponent, and every whole
    // double near the 64-bit range, through a double: the own builder reads those.
    const auto whole = [](const char* text, qint64 value) {
        // Whole rows are always byOwn, because Qt's parser reads these forms through a double.
        QTest::newRow(text) << QByteArray(text) << true << value << 0.0 << byOwn;
    };
    // A fractional row goes to the own builder when its double is whole anyway. For example, 1e19
    // is whole but beyond qint64 and gives byOwn, while 1.5 gives byQt.
    const auto fractional = [](const char* text, double value) {
        QTest::newRow(text) << QByteArray(text) << false << qint64(0) << value
                            << (std::trunc(value) == value ? byOwn : byQt);
    };
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // As a double it is 100000000000000032, which would be written back as 100000000000000030.
    whole("1.0000000000000003e17", Q_INT64_C(100000000000000030));
    whole("9007199254740993.0", Q_INT64_C(9007199254740993));
    whole("5.0", 5);
    whole("1.5e2", 150);
    whole("-2.5E+1", -25);
    // 100 × 10^-2 is exactly 1, computed from the digits rather than through a double.
    whole("100e-2", 1);
    // 1 × 10^-21 × 10^21 is exactly 1. The digits and exponent are combined exactly before
    // deciding the row is whole.
    whole("0.000000000000000000001e21", 1);
    whole("1e18", Q_INT64_C(1000000000000000000));
    whole("9.223372036854775807e18", max);
    whole("-9.223372036854775808e18", min);
    // Negative zero reads as the integer 0.
    whole("-0.0", 0);
    whole("0e400", 0);
    // This is 2^63, one past the qint64 maximum, so it stays a double even though it is whole.
    fractional("9.223372036854775808e18", 9223372036854775808.0);
    fractional("1e19", 1e19);
    fractional("1.5", 1.5);
    fractional("1e-2", 0.01);
    // The 20-digit mantissa exceeds qint64, but after the exponent the value 1234567890123456789
    // fits, so it reads as an exact integer.
    whole("12345678901234567890e-1", Q_INT64_C(1234567890123456789));
    // The exact value has a fraction, so it is not an integer. As a double near 1.2e18, where
    // doubles lie 256 apart, it rounds to a whole value, so trunc equals the value and the row is
    // byOwn.
    fractional("12345678901234567891e-1", 1234567890123456789.1);
}

void TestJson::wholeNumbersReadExactly()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, whole);
    QFETCH(qint64, integer);
    QFETCH(double, number);
    QFETCH(json::DocumentBuilder, qtBuilder);
    // The number is wrapped in an array because the reader accepts only a container at the top
    // level.
    const QJsonValue read = readBothWays("[" + text + "]", qtBuilder).toArray().at(0);
    QCOMPARE(json::isExactInteger(read), whole);
    if (whole) {
        QCOMPARE(read.toInteger(), integer);
        QCOMPARE(json::toInteger(read), integer);
    } else {
        QCOMPARE(read.toDouble(), number);
    }
    // Written and read again it is the same number, and it is written the same way again.
    const QByteArray written = json::canonical(QJsonArray{read});
    const QJsonValue again = json::parseArray(written).at(0);
    if (whole) {
        QVERIFY(json::isExactInteger(again));
        QCOMPARE(again.toInteger(), integer);
    } else {
        QCOMPARE(again.toDouble(), number);
    }
    QCOMPARE(json::canonical(QJsonArray{again}), written);
}

// The expected objects are built by name, so they compare equal regardless of the order the
// document writes them in.
void TestJson::membersReadInAnyOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<json::DocumentBuilder>("qtBuilder");
    QTest::newRow("ascending") << QByteArray(R"({"a":1,"b":2,"c":3})")
                               << QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}} << byQt;
    QTest::newRow("descending") << QByteArray(R"({"c":3,"b":2,"a":1})")
                                << QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}} << byQt;
    QTest::newRow("mixed") << QByteArray(R"({"b":2,"c":3,"a":1})")
                           << QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}} << byQt;
    // Of two members with one name the later wins, in any order.
    QTest::newRow("repeated, ascending")
        << QByteArray(R"({"a":1,"a":2,"b":3})") << QJsonObject{{"a", 2}, {"b", 3}} << byQt;
    QTest::newRow("repeated, descending")
        << QByteArray(R"({"b":1,"b":2,"a":3})") << QJsonObject{{"a", 3}, {"b", 2}} << byQt;
    QTest::newRow("repeated apart") << QByteArray(R"({"b":1,"a":2,"b":3,"a":4,"b":5})")
                                    << QJsonObject{{"a", 4}, {"b", 5}} << byQt;
    QTest::newRow("three times") << QByteArray(R"({"a":1,"a":2,"a":3})") << QJsonObject{{"a", 3}}
                                 << byQt;
    QTest::newRow("nested objects keep their own")
        << QByteArray(R"({"z":{"b":1,"a":2},"a":{"a":3}})")
        << QJsonObject{{"a", QJsonObject{{"a", 3}}}, {"z", QJsonObject{{"a", 2}, {"b", 1}}}}
        << byQt;
    // Qt orders names beyond ASCII its own way, so these names are read only by the own builder.
    QTest::newRow("names beyond ASCII")
        << QByteArray("{\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":2,\"\xc3\xa9\":3,\"e\":4}")
        << QJsonObject{{QStringLiteral("\uffff"), 1},
                       {QString::fromUtf8("\xf0\x9f\x98\x80"), 2},
                       {QStringLiteral("\u00e9"), 3},
                       {QStringLiteral("e"), 4}}
        << byOwn;
    // The same orders where only the own builder reads the document.
    QTest::newRow("descending, read by the own builder")
        << QByteArray(R"({"c":3,"b":2.0,"a":1})") << QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}}
        << byOwn;
    // The 4.0 is the later duplicate of "a", so it forces the own builder and must still win over
    // the earlier 2.
    QTest::newRow("repeated apart, read by the own builder")
        << QByteArray(R"({"b":1,"a":2,"b":3,"a":4.0,"b":5})") << QJsonObject{{"a", 4}, {"b", 5}}
        << byOwn;
}

// Compares the objects, then looks up each expected key through value(). A built object that
// compares equal but cannot find a member by name still fails.
void TestJson::membersReadInAnyOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonObject, object);
    QFETCH(json::DocumentBuilder, qtBuilder);
    const QJsonObject read = parsedBothWays(bytes, qtBuilder);
    QCOMPARE(read, object);
    for (auto it = object.begin(); it != object.end(); ++it) {
        QCOMPARE(read.value(it.key()), it.value());
    }
}

// Only the exact raw text dark_blue is accepted. Case, separators, trailing space, the
// enumerator's own name and the empty string are all refused.
void TestJson::enumerations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("raw value") << QStringLiteral("dark_blue") << true;
    QTest::newRow("upper case") << QStringLiteral("RED") << false;
    QTest::newRow("hyphen") << QStringLiteral("dark-blue") << false;
    QTest::newRow("space") << QStringLiteral("red ") << false;
    QTest::newRow("case name") << QStringLiteral("darkBlue") << false;
    QTest::newRow("empty") << QString() << false;
}

// The valid row also checks the reverse mapping, so rawValue gives back the very text that was
// read.
void TestJson::enumerations()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const json::ObjectReader reader(QJsonObject{{"c", text}});
    if (valid) {
        QCOMPARE(reader.enumeration<Colour>("c"), Colour::darkBlue);
        QCOMPARE(rawValue(Colour::darkBlue), text);
    } else {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, reader.enumeration<Colour>("c"));
    }
}

// An unknown member, even a nested one, does not disturb reading the known member.
void TestJson::unknownKeysIgnored()
{
    const json::ObjectReader reader(json::parseObject(R"({"s":"x","extra":{"deep":[1,2]}})"));
    QCOMPARE(reader.string("s"), QStringLiteral("x"));
}

// With Fraction::forbidden a text carrying fractional seconds throws. With Fraction::allowed the
// same text keeps its 250 milliseconds.
void TestJson::datesFollowTheirForm()
{
    const json::ObjectReader reader(json::parseObject(
        R"({"whole":"2026-01-02T03:04:05Z","fraction":"2026-01-02T03:04:05.250Z"})"));
    QCOMPARE(reader.date("whole", iso8601::Fraction::forbidden),
             QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             reader.date("fraction", iso8601::Fraction::forbidden));
    QCOMPARE(reader.date("fraction", iso8601::Fraction::allowed),
             QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 250), Qt::UTC));
}

// One non-string element makes the whole list fail, both through stringList and through the
// generic list with a decoding function.
void TestJson::listFailsOnOneBadElement()
{
    const json::ObjectReader reader(json::parseObject(R"({"l":["a","b",3]})"));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, reader.stringList("l"));
    const auto decode = [](const QJsonValue& v) { return json::toString(v); };
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, reader.list<QString>("l", decode));
}

// The chosen builder follows the content. Small values go to Qt's. A 64 KiB text and a text with a
// leading U+FEFF go to the own builder.
void TestJson::buildersAreChosenByTheDocument_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<json::DocumentBuilder>("builder");
    QTest::newRow("small values") << QByteArray(R"({"a":1,"b":"two","c":[true,null]})")
                                  << json::DocumentBuilder::qt;
    QTest::newRow("one long text")
        << "[\"" + QByteArray(64 * 1024, 'p') + "\"]" << json::DocumentBuilder::own;
    QTest::newRow("a text Qt would change")
        << QByteArray("[\"\xef\xbb\xbfv\"]") << json::DocumentBuilder::own;
}

void TestJson::buildersAreChosenByTheDocument()
{
    QFETCH(QByteArray, bytes);
    QFETCH(json::DocumentBuilder, builder);
    // No builder is named here, so this checks the reader's own choice.
    QCOMPARE(json::readDocument(bytes).builtBy, builder);
}

// Qt's parser is used only for documents it builds as this reader means them; the reader's model
// of where it does not is checked here against the Qt in use. When a row fails, that Qt no longer
// behaves so, and the reader's check can be narrowed (or must be widened) to match.
void TestJson::qtParserDiffersAsModelled_data()
{
    // Each row holds a document Qt's parser accepts but builds differently from the own builder.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("drops a leading U+FEFF of a text") << QByteArray("[\"\xef\xbb\xbfv\"]");
    QTest::newRow("reads a number written with an exponent through a double")
        << QByteArray("[1.0000000000000003e17]");
    QTest::newRow("orders names beyond ASCII its own way")
        << QByteArray("{\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":2}");
}

void TestJson::qtParserDiffersAsModelled()
{
    QFETCH(QByteArray, bytes);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Qt must accept the bytes, or the row would not show a difference in how it builds them.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonValue byQt =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const json::ReadDocument own = json::readDocument(bytes, json::DocumentBuilder::own);
    // For objects, comparing the key lists also catches the case where the values compare equal
    // but the names are listed in another order.
    QVERIFY2(byQt != own.value ||
                 (byQt.isObject() && byQt.toObject().keys() != own.value.toObject().keys()),
             qPrintable(QStringLiteral("Qt %1 builds this document as the reader means it")
                            .arg(QLatin1String(qVersion()))));
    // Asking for Qt's builder on such a document must fall back to the own builder.
    QCOMPARE(json::readDocument(bytes, json::DocumentBuilder::qt).builtBy,
             json::DocumentBuilder::own);
}

// The taken column flattens name and text pairs in the order they are handed over. The rest column
// is the object left behind, with an empty object in place of the secret member.
void TestJson::secretTextsAreTakenApart_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("taken"); // name, text, ... in the order taken
    QTest::addColumn<QJsonObject>("rest");
    QTest::newRow("texts") << QByteArray(R"({"a":1,"s":{"k":"v","j":"w"},"t":"x"})")
                           << QStringList{"k", "v", "j", "w"}
                           << QJsonObject{{"a", 1}, {"s", QJsonObject()}, {"t", "x"}};
    QTest::newRow("escaped and beyond ASCII")
        << QByteArray("{\"s\":{\"k\":\"a\\/b\\n\\\"\",\"\xc3\xa9\":\"x\\u00e9\xf0\x9f\x98\x80\"}}")
        << QStringList{"k", "a/b\n\"", QString::fromUtf8("\xc3\xa9"),
                       QString::fromUtf8("x\xc3\xa9\xf0\x9f\x98\x80")}
        << QJsonObject{{"s", QJsonObject()}};
    // Unlike ordinary members, where the later duplicate wins, both secret texts reach the sink in
    // document order.
    QTest::newRow("one name twice: both, in order")
        << QByteArray(R"({"s":{"k":"1","k":"2"}})") << QStringList{"k", "1", "k", "2"}
        << QJsonObject{{"s", QJsonObject()}};
    QTest::newRow("none") << QByteArray(R"({"s":{}})") << QStringList()
                          << QJsonObject{{"s", QJsonObject()}};
    // Only the top-level member named "s" is secret. An "s" nested deeper is kept in the built
    // value.
    QTest::newRow("the name deeper down is a member like any")
        << QByteArray(R"({"t":{"s":{"k":"v"}},"s":{}})") << QStringList()
        << QJsonObject{{"s", QJsonObject()}, {"t", QJsonObject{{"s", QJsonObject{{"k", "v"}}}}}};
    // A secret member whose value is not an object is kept as an ordinary member and hands nothing
    // to the sink.
    QTest::newRow("not an object: a member like any")
        << QByteArray(R"({"s":"v"})") << QStringList() << QJsonObject{{"s", "v"}};
    // With no secret member, the document builds as usual. The 1.0 reads as the integer 1.
    QTest::newRow("absent") << QByteArray(R"({"a":[1.0]})") << QStringList()
                            << QJsonObject{{"a", QJsonArray{1}}};
}

// The texts of the secret member go to the sink, never into the values built.
void TestJson::secretTextsAreTakenApart()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, taken);
    QFETCH(QJsonObject, rest);
    // Collects name then text for each call of the sink, in call order.
    QStringList took;
    const QJsonObject read = json::parseObject(
        bytes, QStringLiteral("s"),
        [&took](const QString& name, QAnyStringView text) { took << name << text.toString(); });
    QCOMPARE(took, taken);
    QCOMPARE(read, rest);
}

// Every row must throw. Rows with isJson false are also checked to have handed nothing over first.
void TestJson::secretTextsRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("isJson"); // else nothing is taken before the refusal
    QTest::newRow("a number among the secrets") << QByteArray(R"({"s":{"k":"v","n":1}})") << true;
    QTest::newRow("an object among the secrets") << QByteArray(R"({"s":{"k":{}}})") << true;
    QTest::newRow("null among the secrets") << QByteArray(R"({"s":{"k":null}})") << true;
    // A second object under the secret name is refused instead of the later one winning.
    QTest::newRow("two objects of secrets") << QByteArray(R"({"s":{"k":"v"},"s":{}})") << true;
    // A top-level array is refused, even though it contains the name and an object.
    QTest::newRow("not an object") << QByteArray(R"(["s",{"k":"v"}])") << true;
    QTest::newRow("not JSON after the secrets") << QByteArray(R"({"s":{"k":"v"},})") << false;
}

// For rows that are JSON, texts before the bad member may already have reached the sink, so the
// count is checked only when the bytes are not JSON at all.
void TestJson::secretTextsRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, isJson);
    int taken = 0;
    QVERIFY_THROWS_EXCEPTION(
        json::DecodingError,
        json::parseObject(bytes, QStringLiteral("s"),
                          [&taken](const QString&, QAnyStringView) { ++taken; }));
    // A syntax error must be found before any text is handed over, so the count stays zero.
    if (!isJson) {
        QCOMPARE(taken, 0);
    }
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
