/*
 * Checks the emergency invocation records: decoding of a result payload, of the signed receipt
 * around it, and of the invocation that echoes that receipt. It also covers which keys may be
 * missing, how a JSON null is kept as a value, which state strings count as terminal, value
 * equality, and the written and canonical forms. completeInvocation nests completeReceipt, which
 * nests completePayload, so a change to an inner builder reaches every outer record. The payload's
 * opaqueResult and the invocation's parameters are free-form JSON, held as values and compared as
 * JSON rather than as text.
 */
#include "core/domain/EmergencyInvocation.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/RecordRows.h"

#include <QtTest>

using namespace varrow;

namespace {

QJsonObject object(const char* text)
{
    return json::parseObject(QByteArray(text));
}

// Qt's ISO date parser supplies expected instants without going through the decoder under test.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

QJsonObject completePayload()
{
    // opaqueResult mixes an array, a string and 9223372036854775807, the largest signed 64-bit
    // integer, which a double cannot hold exactly. roundTrip checks that this number survives into
    // the canonical bytes.
    return object(R"({"type":"varrow.emergency-invocation-result.v1","invocationId":"inv-1",
        "authorityId":"auth-1","deviceId":"varrow-macos-1","capabilityId":"process.kill",
        "outcome":"succeeded","completedAt":"2026-01-02T12:00:05Z",
        "opaqueResult":{"killed":[412,413],"note":"/usr/bin/beacon","big":9223372036854775807}})");
}

QJsonObject completeReceipt()
{
    // A receipt envelope around the complete result payload.
    QJsonObject receipt = object(R"({"type":"varrow.device-signed-envelope.v1",
        "algorithm":"Ed25519","keyId":"ed25519:00","signatureBase64url":"c2ln"})");
    receipt.insert(QStringLiteral("payload"), completePayload());
    return receipt;
}

QJsonObject completeInvocation()
{
    // A succeeded invocation with every optional key set: the claim times, completedAt,
    // receiptDigest and the receipt. Its completedAt matches the one in the receipt payload.
    QJsonObject invocation = object(R"({"invocationId":"inv-1","authorityId":"auth-1",
        "deviceId":"varrow-macos-1","capabilityId":"process.kill",
        "parameters":{"pid":412,"signal":"TERM"},"state":"succeeded",
        "expiresAt":"2026-01-02T12:05:00Z","createdAt":"2026-01-02T12:00:00Z",
        "claimedAt":"2026-01-02T12:00:01Z","claimExpiresAt":"2026-01-02T12:01:01Z",
        "completedAt":"2026-01-02T12:00:05Z","receiptDigest":"sha256:def"})");
    invocation.insert(QStringLiteral("receipt"), completeReceipt());
    return invocation;
}

// state is a plain string field, so any text can be set on it to probe isTerminal.
EmergencyInvocation withState(const QString& state)
{
    EmergencyInvocation invocation = EmergencyInvocation::fromJson(completeInvocation());
    invocation.state = state;
    return invocation;
}

} // namespace

class TestEmergencyInvocation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void records_data();
    void records() { test::checkRecordRow(); }
    void nullValuesAreValues();
    void optionalKeysAreLeftOut();
    void terminalStates_data();
    void terminalStates();
    void equality();
    void roundTrip();
};

void TestEmergencyInvocation::records_data()
{
    test::addRecordColumns();
    // The extra list names keys whose null is a real value rather than an absence.
    // nullValuesAreValues shows that a null opaqueResult decodes.
    test::addRecordRows(
        "EmergencyInvocationResultPayload",
        [](const QJsonObject& o) { (void)EmergencyInvocationResultPayload::fromJson(o); },
        completePayload(), completePayload().keys(), {"opaqueResult"});
    test::addRecordRows(
        "EmergencyInvocationReceipt",
        [](const QJsonObject& o) { (void)EmergencyInvocationReceipt::fromJson(o); },
        completeReceipt(), completeReceipt().keys());
    // Only these eight keys make up the invocation's key list. The claim, completion and receipt
    // keys are optional, as optionalKeysAreLeftOut shows, and parameters is another key whose null
    // is a value.
    test::addRecordRows("EmergencyInvocation",
                        [](const QJsonObject& o) { (void)EmergencyInvocation::fromJson(o); },
                        completeInvocation(),
                        {"invocationId", "authorityId", "deviceId", "capabilityId", "parameters",
                         "state", "expiresAt", "createdAt"},
                        {"parameters"});

    const test::RecordReader reader = [](const QJsonObject& o) {
        (void)EmergencyInvocation::fromJson(o);
    };
    QJsonObject invocation = completeInvocation();
    QJsonObject receipt = completeReceipt();
    QJsonObject payload = completePayload();
    // A receipt payload without opaqueResult fails. The key is required even though null is
    // accepted as its value.
    payload.remove(QStringLiteral("opaqueResult"));
    receipt.insert(QStringLiteral("payload"), payload);
    invocation.insert(QStringLiteral("receipt"), receipt);
    QTest::newRow("invocation whose receipt lacks a result") << reader << invocation << false;
    invocation = completeInvocation();
    // By default, dates on the invocation must be whole seconds; even a .000 fraction is refused.
    invocation.insert(QStringLiteral("completedAt"), QStringLiteral("2026-01-02T12:00:05.000Z"));
    QTest::newRow("invocation with a fractional date") << reader << invocation << false;
    invocation = completeInvocation();
    // state is free text, so an unknown state still decodes and this row expects success.
    invocation.insert(QStringLiteral("state"), QStringLiteral("something new"));
    QTest::newRow("invocation in an unknown state") << reader << invocation << true;
}

void TestEmergencyInvocation::nullValuesAreValues()
{
    QJsonObject document = completeInvocation();
    // A null parameters value decodes to a null JSON value. Writing keeps the key with an explicit
    // null instead of dropping it.
    document.insert(QStringLiteral("parameters"), QJsonValue::Null);
    const auto invocation = EmergencyInvocation::fromJson(document);
    QVERIFY(invocation.parameters.isNull());
    QVERIFY(invocation.toJson().contains(QStringLiteral("parameters")));
    QVERIFY(invocation.toJson().value(QStringLiteral("parameters")).isNull());

    QJsonObject payload = completePayload();
    payload.insert(QStringLiteral("opaqueResult"), QJsonValue::Null);
    const auto result = EmergencyInvocationResultPayload::fromJson(payload);
    QVERIFY(result.opaqueResult.isNull());
    // The canonical bytes contain exactly one opaqueResult entry, and it holds null.
    QCOMPARE(json::canonical(result.toJson()).count("\"opaqueResult\":null"), 1);
}

void TestEmergencyInvocation::optionalKeysAreLeftOut()
{
    QJsonObject document = completeInvocation();
    // These five keys are the optional ones; removing all of them still decodes.
    const QStringList optional = {"claimedAt", "claimExpiresAt", "completedAt", "receiptDigest",
                                  "receipt"};
    for (const QString& key : optional) {
        document.remove(key);
    }
    const auto invocation = EmergencyInvocation::fromJson(document);
    QVERIFY(!invocation.claimedAt && !invocation.claimExpiresAt && !invocation.completedAt);
    QVERIFY(!invocation.receiptDigest && !invocation.receipt);
    const QJsonObject written = invocation.toJson();
    for (const QString& key : optional) {
        QVERIFY2(!written.contains(key), qPrintable(key));
    }
    // The written keys equal the remaining input keys exactly, so writing adds nothing for the
    // missing optionals.
    QCOMPARE(written.keys(), document.keys());
}

void TestEmergencyInvocation::terminalStates_data()
{
    // Only the four exact strings count as terminal. Other letter case, a trailing space, the
    // single-l spelling, non-final states and the empty string do not.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("terminal");
    QTest::newRow("succeeded") << "succeeded" << true;
    QTest::newRow("failed") << "failed" << true;
    QTest::newRow("cancelled") << "cancelled" << true;
    QTest::newRow("expired") << "expired" << true;
    QTest::newRow("Expired") << "Expired" << false;
    QTest::newRow("expired with a space") << "expired " << false;
    QTest::newRow("canceled") << "canceled" << false;
    QTest::newRow("claimed") << "claimed" << false;
    QTest::newRow("indeterminate") << "indeterminate" << false;
    QTest::newRow("empty") << "" << false;
}

void TestEmergencyInvocation::terminalStates()
{
    QFETCH(QString, state);
    QFETCH(bool, terminal);
    QCOMPARE(withState(state).isTerminal(), terminal);
}

void TestEmergencyInvocation::equality()
{
    const auto invocation = EmergencyInvocation::fromJson(completeInvocation());
    QCOMPARE(invocation.id(), QStringLiteral("inv-1"));
    QCOMPARE(EmergencyInvocation::fromJson(completeInvocation()), invocation);

    // The parameters text is wrapped in an object before parsing, so any JSON value, even a bare
    // null or false, can be inserted.
    auto withParameters = [](const char* parameters) {
        QJsonObject document = completeInvocation();
        document.insert(QStringLiteral("parameters"),
                        json::parseObject(QByteArray("{\"p\":") + parameters + "}").value("p"));
        return EmergencyInvocation::fromJson(document);
    };
    // 1 and 1.5 are different numbers.
    QVERIFY(!(withParameters(R"({"pid":1})") == withParameters(R"({"pid":1.5})")));
    // Key order does not matter and 1 equals 1.0, so parameters are compared as JSON values, not
    // as written text.
    QCOMPARE(withParameters(R"({"pid":1,"signal":"TERM"})"),
             withParameters(R"({"signal":"TERM","pid":1.0})"));
    // null and false are distinct values.
    QVERIFY(!(withParameters("null") == withParameters("false")));

    // The echoed receipt is compared by its five fields and its payload.
    auto other = invocation;
    // A one-second shift inside the echoed receipt's payload makes the invocations unequal.
    other.receipt->payload.completedAt = other.receipt->payload.completedAt.addSecs(1);
    QVERIFY(!(other == invocation));
    other = invocation;
    other.receipt->payload.opaqueResult = JSONValue::null();
    QVERIFY(!(other == invocation));
    other = invocation;
    // Having no receipt differs from having one, and a missing claim time differs from a set one.
    other.receipt.reset();
    QVERIFY(!(other == invocation));
    other = invocation;
    other.claimedAt.reset();
    QVERIFY(!(other == invocation));
}

void TestEmergencyInvocation::roundTrip()
{
    const auto invocation = EmergencyInvocation::fromJson(completeInvocation());
    const QJsonObject written = invocation.toJson();
    // Writing gives back exactly the keys of the input.
    QCOMPARE(written.keys(), completeInvocation().keys());
    // Reading needs Fraction::allowed because written dates carry a .000 millisecond part, as the
    // signed bytes below show.
    QCOMPARE(EmergencyInvocation::fromJson(written, iso8601::Fraction::allowed), invocation);

    // The signed form of the payload: sorted keys, canonical time, exact integers kept.
    const QByteArray signedBytes = json::canonical(invocation.receipt->payload.toJson());
    // Keys are sorted at every level, including inside opaqueResult, where big, killed and note
    // come out in that order.
    QCOMPARE(signedBytes,
             QByteArray(R"({"authorityId":"auth-1","capabilityId":"process.kill",)"
                        R"("completedAt":"2026-01-02T12:00:05.000Z","deviceId":"varrow-macos-1",)"
                        R"("invocationId":"inv-1","opaqueResult":{"big":9223372036854775807,)"
                        R"("killed":[412,413],"note":"/usr/bin/beacon"},"outcome":"succeeded",)"
                        R"("type":"varrow.emergency-invocation-result.v1"})"));

    // A payload signed with milliseconds and echoed in whole seconds compares equal.
    const EmergencyInvocationResultPayload posted{
        QString(emergencyInvocationResultType),
        "inv-1",
        "auth-1",
        "varrow-macos-1",
        "process.kill",
        "succeeded",
        at("2026-01-02T12:00:05Z"),
        JSONValue::fromJson(completePayload().value("opaqueResult"))};
    QCOMPARE(invocation.receipt->payload, posted);
    // Type and algorithm come from the shared constants, so the literal strings in completeReceipt
    // must match them for this comparison to hold.
    const EmergencyInvocationReceipt receipt{QString(deviceSignedEnvelopeType),
                                             QString(deviceSignatureAlgorithm), "ed25519:00",
                                             posted, "c2ln"};
    QCOMPARE(*invocation.receipt, receipt);
}

QTEST_GUILESS_MAIN(TestEmergencyInvocation)
#include "tst_emergencyinvocation.moc"
