/*
 * Checks how validateResponse classifies an HTTP status and body, by turning its throw-or-return
 * into an optional BridgeError. The status table covers the cases: no status, a 2xx status with
 * any body, 401, 403 and 410, other 4xx statuses that are read for a public error body, and every
 * other status. The public-error table fixes the status at 422 and tests the body rules both
 * through validateResponse and through structuredRejection directly. Further tests cover the
 * description texts, equality between errors, and the overload that takes a net::HttpResponse.
 */
#include "core/hosted/BridgeResponseCheck.h"

#include "base/Network.h"

#include <QtTest>

using namespace varrow;

// This registration is needed so the status column can hold std::optional<int>.
Q_DECLARE_METATYPE(std::optional<int>)

namespace varrow {
// QCOMPARE finds this overload by argument-dependent lookup and uses it to print both errors on a
// mismatch. QTest frees the returned string with delete[], so it must come from qstrdup.
char* toString(const BridgeError& error)
{
    return qstrdup(QStringLiteral("BridgeError(%1, \"%2\")")
                       .arg(int(error.kind()))
                       .arg(error.text())
                       .toUtf8()
                       .constData());
}
} // namespace varrow

namespace {

// Returns nullopt when the response passes and the thrown error otherwise, so each row's expected
// outcome can be compared with QCOMPARE.
std::optional<BridgeError> outcome(std::optional<int> status, const QByteArray& body)
{
    try {
        validateResponse(status, body);
        return std::nullopt;
    } catch (const BridgeError& error) {
        return error;
    }
}

// QJsonObject keeps its keys sorted, so the compact text always has "error" before "message".
QByteArray publicError(const QString& code, const QString& message)
{
    return QJsonDocument(QJsonObject{{"error", code}, {"message", message}})
        .toJson(QJsonDocument::Compact);
}

// A valid public error padded with an ignored key to exactly `size` bytes.
QByteArray paddedPublicError(qsizetype size)
{
    // The padding length is size minus the head and tail lengths, so the result is exactly `size`
    // bytes. For example, 4096 gives a 4096-byte body. The extra "pad" key relies on unknown keys
    // being ignored, as the "extra keys ignored" row checks.
    const QByteArray head = R"({"error":"RATE_LIMITED","message":"Slow down.","pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// This body is valid under every rule, so rows that use it show which statuses never read the body
// at all.
const QByteArray validBody = R"({"error":"DEVICE_LIMIT","message":"Too many devices."})";

} // namespace

class TestBridgeResponseCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusTable_data();
    void statusTable();
    void publicErrorBodies_data();
    void publicErrorBodies();
    void descriptions();
    void equality();
    void httpResponseOverload();
};

void TestBridgeResponseCheck::statusTable_data()
{
    QTest::addColumn<std::optional<int>>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<BridgeError>>("expected");

    // A default optional stands for "no error thrown".
    const std::optional<BridgeError> passes;
    // With no status the reply was not HTTP, so the error is a transport failure whatever the
    // body.
    QTest::newRow("not HTTP") << std::optional<int>() << QByteArray()
                              << std::optional(
                                     BridgeError::transport("The endpoint did not return HTTP."));
    // Statuses 200 to 299 pass whatever the body, even when it is empty or not JSON.
    QTest::newRow("200") << std::optional(200) << QByteArray("{}") << passes;
    QTest::newRow("204 empty") << std::optional(204) << QByteArray() << passes;
    QTest::newRow("299 any body") << std::optional(299) << QByteArray("not json") << passes;
    // 199 and 300 sit just outside the success range on each side, and both fall to the generic
    // "unavailable" message that quotes the status.
    QTest::newRow("199") << std::optional(199) << QByteArray()
                         << std::optional(
                                BridgeError::transport("The service is unavailable (HTTP 199)."));
    QTest::newRow("300") << std::optional(300) << QByteArray()
                         << std::optional(
                                BridgeError::transport("The service is unavailable (HTTP 300)."));
    // A valid public error body does not help at 302 or 500: only 4xx statuses get the structured
    // reading.
    QTest::newRow("302 redirect") << std::optional(302) << validBody
                                  << std::optional(BridgeError::transport(
                                         "The service is unavailable (HTTP 302)."));
    QTest::newRow("500") << std::optional(500) << validBody
                         << std::optional(
                                BridgeError::transport("The service is unavailable (HTTP 500)."));
    QTest::newRow("503") << std::optional(503) << QByteArray()
                         << std::optional(
                                BridgeError::transport("The service is unavailable (HTTP 503)."));
    // 600 and 99 lie outside the HTTP status classes and get the same "unavailable" message.
    QTest::newRow("600") << std::optional(600) << QByteArray()
                         << std::optional(
                                BridgeError::transport("The service is unavailable (HTTP 600)."));
    QTest::newRow("99") << std::optional(99) << QByteArray()
                        << std::optional(
                               BridgeError::transport("The service is unavailable (HTTP 99)."));
    // 401, 403 and 410 map to fixed errors without reading the body: 410 is "revoked" even with an
    // empty body.
    QTest::newRow("401 with a public error")
        << std::optional(401) << validBody << std::optional(BridgeError::unauthorized());
    QTest::newRow("403 with a public error")
        << std::optional(403) << validBody << std::optional(BridgeError::revoked());
    QTest::newRow("410 empty") << std::optional(410) << QByteArray()
                               << std::optional(BridgeError::revoked());
    // 400 and 499 bound the client-error range, and the statuses in between stand for the rest.
    // Each status gets a valid-body row and an invalid-body row.
    for (const int status : {400, 404, 409, 422, 499}) {
        const QByteArray name = QByteArray::number(status);
        QTest::newRow(name + " valid body")
            << std::optional(status) << validBody
            << std::optional(BridgeError::rejectedService("DEVICE_LIMIT", "Too many devices."));
        // "bad code" has a space and lower-case letters, so the body is not a public error. The
        // result is the generic rejection that quotes the status.
        QTest::newRow(name + " invalid body")
            << std::optional(status) << QByteArray(R"({"error":"bad code","message":"m"})")
            << std::optional(BridgeError::rejected(
                   QStringLiteral("The service rejected the request (HTTP %1).").arg(status)));
    }
}

void TestBridgeResponseCheck::statusTable()
{
    QFETCH(std::optional<int>, status);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<BridgeError>, expected);
    QCOMPARE(outcome(status, body), expected);
}

void TestBridgeResponseCheck::publicErrorBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<BridgeError>>("expected");

    // The expected generic text names HTTP 422 because publicErrorBodies always checks at that
    // status.
    const auto rejected =
        std::optional(BridgeError::rejected("The service rejected the request (HTTP 422)."));
    const auto service = [](const char* code, const QString& message) {
        return std::optional(BridgeError::rejectedService(code, message));
    };
    // A code of 96 characters is accepted and one of 97 is refused.
    const QString code96(96, QLatin1Char('A'));
    const QString code97(97, QLatin1Char('A'));
    // "e" plus a combining acute accent: two code units, one user-perceived character.
    const QString accented = QStringLiteral("e\u0301");

    // Leading and trailing whitespace, including a line feed, is trimmed from the message before
    // it is stored.
    QTest::newRow("message trimmed")
        << publicError("CODE_1", "  Try again later.\n") << service("CODE_1", "Try again later.");
    QTest::newRow("extra keys ignored")
        << QByteArray(R"({"error":"X","message":"m","detail":{"a":1},"status":422})")
        << service("X", "m");
    QTest::newRow("code 96") << publicError(code96, "m") << service(code96.toUtf8(), "m");
    QTest::newRow("code 97") << publicError(code97, "m") << rejected;
    // Each accepted code here uses only ASCII upper-case letters, digits and underscores. Each
    // refused row breaks that with one character, or is empty. An Arabic-Indic digit is refused
    // even though it is a digit.
    QTest::newRow("code lower case") << publicError("Code", "m") << rejected;
    QTest::newRow("code hyphen") << publicError("A-B", "m") << rejected;
    QTest::newRow("code space") << publicError("A B", "m") << rejected;
    QTest::newRow("code empty") << publicError("", "m") << rejected;
    QTest::newRow("code non-ascii digit")
        << publicError(QStringLiteral("A\u0661"), "m") << rejected;
    // 320 accented characters are 640 UTF-16 code units, yet the message is accepted. So the limit
    // counts user-perceived characters, after the outer space and tab are trimmed, and the
    // 321-character row just above the limit is refused.
    QTest::newRow("message 320 characters")
        << publicError("X", QStringLiteral(" ") + accented.repeated(320) + QStringLiteral("\t"))
        << service("X", accented.repeated(320));
    QTest::newRow("message 321 characters") << publicError("X", accented.repeated(321)) << rejected;
    // A message of only whitespace trims to nothing and is refused.
    QTest::newRow("message only spaces") << publicError("X", " \n ") << rejected;
    // Only outer whitespace is trimmed: a line feed or tab inside the message is refused.
    QTest::newRow("message inner line feed") << publicError("X", "a\nb") << rejected;
    QTest::newRow("message inner tab") << publicError("X", "a\tb") << rejected;
    // Invisible or format characters, such as a zero-width joiner, a soft hyphen, a bidi mark or a
    // C1 control, make the message refused.
    QTest::newRow("message zero-width joiner")
        << publicError("X", QStringLiteral("a\u200db")) << rejected;
    QTest::newRow("message soft hyphen")
        << publicError("X", QStringLiteral("a\u00adb")) << rejected;
    QTest::newRow("message bidi mark") << publicError("X", QStringLiteral("a\u200fb")) << rejected;
    QTest::newRow("message C1 control") << publicError("X", QStringLiteral("a\u0085b")) << rejected;
    // The body limit is 4096 bytes. A body one byte over is refused, even though its JSON is
    // otherwise valid.
    QTest::newRow("4096 bytes") << paddedPublicError(4096) << service("RATE_LIMITED", "Slow down.");
    QTest::newRow("4097 bytes") << paddedPublicError(4097) << rejected;
    QTest::newRow("not JSON") << QByteArray("<html>Bad</html>") << rejected;
    QTest::newRow("empty") << QByteArray() << rejected;
    // The body must be a JSON object whose "error" and "message" are both strings: an array, a
    // missing key, null or a number fails.
    QTest::newRow("array") << QByteArray(R"([{"error":"X","message":"m"}])") << rejected;
    QTest::newRow("no message") << QByteArray(R"({"error":"X"})") << rejected;
    QTest::newRow("message null") << QByteArray(R"({"error":"X","message":null})") << rejected;
    QTest::newRow("error number") << QByteArray(R"({"error":42,"message":"m"})") << rejected;
}

// Both entry points must agree. structuredRejection returns an error for every row and is wrapped
// here only to match the column type.
void TestBridgeResponseCheck::publicErrorBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<BridgeError>, expected);
    QCOMPARE(outcome(422, body), expected);
    QCOMPARE(std::optional(structuredRejection(body, 422)), expected);
}

// description() and what() must give the same text. rejectedService joins the code and the message
// with ": ".
void TestBridgeResponseCheck::descriptions()
{
    const QList<QPair<BridgeError, QString>> cases = {
        {BridgeError::invalidConfiguration("Config."), "Config."},
        {BridgeError::rejected("Rejected."), "Rejected."},
        {BridgeError::rejectedService("DEVICE_LIMIT", "Too many devices."),
         "DEVICE_LIMIT: Too many devices."},
        {BridgeError::transport("Down."), "Down."},
        {BridgeError::invalidCallback(), "Marquen returned an invalid callback."},
        {BridgeError::invalidResponse(), "The service returned an invalid response."},
        {BridgeError::unauthorized(), "The sign-in session is no longer authorized."},
        {BridgeError::revoked(), "This device has been revoked."},
    };
    for (const auto& [error, text] : cases) {
        QCOMPARE(error.description(), std::optional(text));
        QCOMPARE(QString::fromUtf8(error.what()), text);
    }
}

// Equality compares the error's kind and fields, not its text: rejected("A: m") has the same
// description as rejectedService("A", "m") but is not equal to it.
void TestBridgeResponseCheck::equality()
{
    QVERIFY(BridgeError::rejectedService("A", "one") == BridgeError::rejectedService("A", "one"));
    QVERIFY(
        !(BridgeError::rejectedService("A", "one") == BridgeError::rejectedService("A", "two")));
    QVERIFY(!(BridgeError::rejectedService("A", "m") == BridgeError::rejectedService("B", "m")));
    QVERIFY(!(BridgeError::rejected("m") == BridgeError::transport("m")));
    QVERIFY(!(BridgeError::rejected("A: m") == BridgeError::rejectedService("A", "m")));
    QVERIFY(BridgeError::revoked() == BridgeError::revoked());
    QVERIFY(!(BridgeError::revoked() == BridgeError::unauthorized()));
}

// The overload reads statusCode and body from the response and must reach the same error as the
// (status, body) form.
void TestBridgeResponseCheck::httpResponseOverload()
{
    net::HttpResponse response;
    response.statusCode = 422;
    response.body = validBody;
    try {
        validateResponse(response);
        // Reached only if nothing was thrown.
        QFAIL("no error");
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::rejectedService("DEVICE_LIMIT", "Too many devices."));
    }
}

QTEST_GUILESS_MAIN(TestBridgeResponseCheck)
#include "tst_bridgeresponsecheck.moc"
