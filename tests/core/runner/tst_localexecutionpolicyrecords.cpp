/*
 * Tests the JSON records exchanged with the local runner: authority, status, activation and
 * approval. Each record decodes from a QJsonObject through fromJson, which throws
 * json::DecodingError on a required member that is missing, null, wrongly typed or wrongly spelt.
 * Each record encodes through toJson. json::canonical sorts keys and writes compactly, so tests
 * can compare exact bytes and check round trips in both directions. The cases cover the optional
 * policy digest, the Id/ID spelling split between JSON and C++ fields, unknown members being
 * dropped, and the defaults of the one-argument approval constructor.
 */
#include "core/runner/LocalExecutionPolicyRecords.h"

#include "base/Json.h"
#include "base/JsonWriter.h"

#include <QtTest>

using namespace varrow;

class TestLocalExecutionPolicyRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void authorityDigestIsOptional_data();
    void authorityDigestIsOptional();
    void statusRoundTripsWithIdSpellings();
    void undecodableDocuments_data();
    void undecodableDocuments();
    void activationKeepsOnlyTheReceiptDigest();
    void approvalOfTheLocalUser();
};

// Three spellings of the digest: absent, null and empty string; only the last counts as having a
// digest.
void TestLocalExecutionPolicyRecords::authorityDigestIsOptional_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("hasDigest");
    QTest::addColumn<QByteArray>("encoded");
    // The decoder accepts an absent digest, and the encoder then leaves the key out entirely.
    QTest::newRow("absent") << QByteArray(R"({"authorityId":"a","mode":"m","status":"s"})") << false
                            << QByteArray(R"({"authorityId":"a","mode":"m","status":"s"})");
    // A null digest decodes like an absent one and re-encodes without the key, so a decode-encode
    // round trip does not keep the null.
    QTest::newRow("null")
        << QByteArray(R"({"authorityId":"a","mode":"m","policyDigest":null,"status":"s"})") << false
        << QByteArray(R"({"authorityId":"a","mode":"m","status":"s"})");
    // An empty string is a present digest and is written back as "".
    QTest::newRow("empty")
        << QByteArray(R"({"authorityId":"a","mode":"m","policyDigest":"","status":"s"})") << true
        << QByteArray(R"({"authorityId":"a","mode":"m","policyDigest":"","status":"s"})");
}

void TestLocalExecutionPolicyRecords::authorityDigestIsOptional()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, hasDigest);
    QFETCH(QByteArray, encoded);
    // Every row decodes, so the digest may be absent, null or any string, but never a number (see
    // undecodableDocuments).
    const auto authority = LocalExecutionPolicyAuthority::fromJson(json::parseObject(json));
    QCOMPARE(authority.policyDigest.has_value(), hasDigest);
    QCOMPARE(json::canonical(authority.toJson()), encoded);

    // No digest and an empty digest are different authorities.
    LocalExecutionPolicyAuthority other = authority;
    // Flips presence, turning absent into an empty string and present into nullopt, so equality
    // must compare the optional itself and not just its text.
    other.policyDigest = hasDigest ? std::nullopt : std::optional(QString());
    QVERIFY(!(authority == other));
}

void TestLocalExecutionPolicyRecords::statusRoundTripsWithIdSpellings()
{
    // Keys appear in sorted order, so the canonical re-encoding can equal the input byte for byte;
    // the second authority has no digest, which shows that omission survives the round trip.
    const QByteArray json =
        R"({"appBindingActive":true,"authorities":[)"
        R"({"authorityId":"auth-1","mode":"dangerous","policyDigest":"d1","status":"active"},)"
        R"({"authorityId":"auth-2","mode":"m","status":"stopped"}],)"
        R"("deviceId":"dev","runnerSessionId":"rs","type":"t"})";
    const auto status = LocalExecutionPolicyStatus::fromJson(json::parseObject(json));
    // The C++ fields are spelt with "ID" while the JSON keys use "Id".
    QCOMPARE(status.deviceID, QStringLiteral("dev"));
    QCOMPARE(status.runnerSessionID, QStringLiteral("rs"));
    QCOMPARE(status.authorities.size(), 2);
    QCOMPARE(status.authorities[0].authorityID, QStringLiteral("auth-1"));
    // Checks both directions: encode and compare bytes, then decode the encoding and compare
    // records.
    QCOMPARE(json::canonical(status.toJson()), json);
    QCOMPARE(LocalExecutionPolicyStatus::fromJson(status.toJson()), status);

    // Empty strings, a false flag and an empty authority list all decode; only absence or a wrong
    // type fails.
    auto empty = LocalExecutionPolicyStatus::fromJson(json::parseObject(
        R"({"appBindingActive":false,"authorities":[],"deviceId":"","runnerSessionId":"","type":""})"));
    QVERIFY(empty.authorities.isEmpty());
}

void TestLocalExecutionPolicyRecords::undecodableDocuments_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    // A minimal authority that decodes on its own, so the activation rows fail only because of the
    // member each row breaks.
    const QByteArray authority = R"({"authorityId":"a","mode":"m","status":"s"})";
    QTest::newRow("status without authorities")
        << "status"
        << QByteArray(
               R"({"appBindingActive":true,"deviceId":"d","runnerSessionId":"r","type":"t"})");
    QTest::newRow("status without appBindingActive")
        << "status"
        << QByteArray(R"({"authorities":[],"deviceId":"d","runnerSessionId":"r","type":"t"})");
    QTest::newRow("status with string appBindingActive")
        << "status"
        << QByteArray(
               R"({"appBindingActive":"true","authorities":[],"deviceId":"d","runnerSessionId":"r","type":"t"})");
    QTest::newRow("status with a broken authority")
        << "status"
        << QByteArray(
               R"({"appBindingActive":true,"authorities":[{"authorityId":"a"}],"deviceId":"d","runnerSessionId":"r","type":"t"})");
    // Key matching is exact: "deviceID" is not taken for "deviceId", so the required member counts
    // as missing.
    QTest::newRow("status with ID spelt ID")
        << "status"
        << QByteArray(
               R"({"appBindingActive":true,"authorities":[],"deviceID":"d","runnerSessionId":"r","type":"t"})");
    QTest::newRow("authority with numeric digest")
        << "authority"
        << QByteArray(R"({"authorityId":"a","mode":"m","policyDigest":1,"status":"s"})");
    QTest::newRow("activation without authorityToken")
        << "activation"
        << R"({"activationReceipt":{"receiptDigest":"r"},"authority":)" + authority +
               R"(,"type":"t"})";
    // The receipt's digest must sit under "receiptDigest"; "digest" does not count.
    QTest::newRow("activation without receiptDigest")
        << "activation"
        << R"({"activationReceipt":{"digest":"r"},"authority":)" + authority +
               R"(,"authorityToken":"x","type":"t"})";
    // A null authority fails like a missing one; the authority is required and is not optional.
    QTest::newRow("activation with null authority")
        << "activation"
        << QByteArray(
               R"({"activationReceipt":{"receiptDigest":"r"},"authority":null,"authorityToken":"x","type":"t"})");
    QTest::newRow("approval without approvalId")
        << "approval"
        << QByteArray(
               R"({"approved":true,"approvedBy":"u","revocationControlPresent":true,"stopControlPresent":true,"warningVisible":true})");
}

void TestLocalExecutionPolicyRecords::undecodableDocuments()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    const QJsonObject object = json::parseObject(json);
    // The record column picks which decoder runs, and any value other than the three named ones
    // selects the approval decoder.
    if (record == QLatin1String("status")) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, LocalExecutionPolicyStatus::fromJson(object));
    } else if (record == QLatin1String("authority")) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 LocalExecutionPolicyAuthority::fromJson(object));
    } else if (record == QLatin1String("activation")) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 LocalExecutionPolicyActivation::fromJson(object));
    } else {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 LocalExecutionPolicyApproval::fromJson(object));
    }
}

void TestLocalExecutionPolicyRecords::activationKeepsOnlyTheReceiptDigest()
{
    // Unknown members at the top level, in the receipt and in the authority are ignored; the
    // receipt keeps only its digest.
    const auto activation = LocalExecutionPolicyActivation::fromJson(json::parseObject(
        R"({"activationReceipt":{"issuedAt":"2026-01-01T00:00:00Z","receiptDigest":"rd","signature":"s"},)"
        R"("authority":{"authorityId":"a","extra":1,"mode":"m","status":"s"},"authorityToken":"tok",)"
        R"("other":[],"type":"t"})"));
    QCOMPARE(activation.activationReceipt.receiptDigest, QStringLiteral("rd"));
    QCOMPARE(activation.authorityToken, QStringLiteral("tok"));
    // Re-encoding writes only the members the records hold, so the extra receipt fields and
    // unknown members are gone.
    QCOMPARE(json::canonical(activation.toJson()),
             QByteArray(R"({"activationReceipt":{"receiptDigest":"rd"},)"
                        R"("authority":{"authorityId":"a","mode":"m","status":"s"},)"
                        R"("authorityToken":"tok","type":"t"})"));
}

void TestLocalExecutionPolicyRecords::approvalOfTheLocalUser()
{
    // The one-argument constructor fills in approved true, a fixed approvedBy name and all three
    // control flags true around the given id.
    const LocalExecutionPolicyApproval approval(
        QStringLiteral("6f1c2a1e-0000-4000-8000-000000000001"));
    // The six-argument form takes approved, approvedBy and approvalId first, followed by the three
    // flags.
    QCOMPARE(approval,
             LocalExecutionPolicyApproval(true, QStringLiteral("macos-native-user"),
                                          QStringLiteral("6f1c2a1e-0000-4000-8000-000000000001"),
                                          true, true, true));
    QCOMPARE(json::canonical(approval.toJson()),
             QByteArray(R"({"approvalId":"6f1c2a1e-0000-4000-8000-000000000001","approved":true,)"
                        R"("approvedBy":"macos-native-user","revocationControlPresent":true,)"
                        R"("stopControlPresent":true,"warningVisible":true})"));
    QCOMPARE(LocalExecutionPolicyApproval::fromJson(approval.toJson()), approval);
    // Two approvals that differ only in their id compare unequal, so the id takes part in
    // equality.
    QVERIFY(!(approval == LocalExecutionPolicyApproval(true, QStringLiteral("macos-native-user"),
                                                       QStringLiteral("other"), true, true, true)));
}

QTEST_GUILESS_MAIN(TestLocalExecutionPolicyRecords)
#include "tst_localexecutionpolicyrecords.moc"
