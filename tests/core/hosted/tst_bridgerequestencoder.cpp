/*
 * Checks that each BridgeRequestEncoder function returns exactly the expected request body. Each
 * data row pairs a lambda that builds one body with the bytes it must equal, and bodies() runs
 * every row. The receipt rows parse the JSON texts below into receipt objects, so those rows also
 * check that a parsed receipt is written back unchanged. The expected texts are already in
 * canonical form: keys sorted, no whitespace, "/" unescaped.
 */
#include "base/Json.h"
#include "core/hosted/BridgeRequestEncoder.h"

#include <QtTest>

#include <functional>

using namespace varrow;

using Encoding = std::function<QByteArray()>;
// QFETCH and addColumn only accept types registered with the meta-type system, so the lambda type
// needs this declaration to serve as a column.
Q_DECLARE_METATYPE(Encoding)

namespace {

// Its keys are already sorted and it has no whitespace, because the "emergency answer with
// receipt" row expects the encoder to write this text back unchanged. Any edit must keep that
// canonical form.
const QByteArray authorityPayload =
    R"({"authorityId":"auth-1","canonicalRoots":["/Users/me/Projects"],"capabilities":)"
    R"(["files.read"],"connectionId":"conn-1","consentCadence":"per_action",)"
    R"("deviceId":"dev-1","expiresAt":"2026-01-02T04:04:05.000Z",)"
    R"("issuedAt":"2026-01-02T03:04:05.000Z","maxActions":100,"mode":"assisted",)"
    R"("nonce":"bm9uY2U","profile":"active_security","purpose":{"kind":"incident_response",)"
    R"("summary":"Contain it"},"requestId":"req-1","type":"varrow.bounded-elevation.v1"})";

// The payload is spliced in verbatim between "keyId" and "signatureBase64url", which keeps the
// envelope's keys in sorted order.
const QByteArray authorityReceipt =
    R"({"algorithm":"Ed25519","keyId":"ed25519:00","payload":)" + authorityPayload +
    R"(,"signatureBase64url":"c2ln","type":"varrow.device-signed-envelope.v1"})";

// The nested opaqueResult also has sorted keys and integer values, so the re-encoded receipt can
// match this text byte for byte.
const QByteArray invocationReceipt =
    R"({"algorithm":"Ed25519","keyId":"ed25519:00","payload":{"authorityId":"auth-1",)"
    R"("capabilityId":"files.read","completedAt":"2026-01-02T03:04:05.000Z",)"
    R"("deviceId":"dev-1","invocationId":"inv-1","opaqueResult":{"lines":[1,2],"path":"/tmp/x"},)"
    R"("outcome":"succeeded","type":"varrow.emergency-invocation-result.v1"},)"
    R"("signatureBase64url":"c2ln","type":"varrow.device-signed-envelope.v1"})";

// The timestamps carry ".000Z", so fractions must be allowed when parsing. The expected bodies
// reuse this text, so the fraction must also be written back as it was read.
EmergencyAuthorityReceipt readAuthorityReceipt()
{
    return EmergencyAuthorityReceipt::fromJson(json::parseObject(authorityReceipt),
                                               iso8601::Fraction::allowed);
}

EmergencyInvocationReceipt readInvocationReceipt()
{
    return EmergencyInvocationReceipt::fromJson(json::parseObject(invocationReceipt),
                                                iso8601::Fraction::allowed);
}

// The three strings appear in the body as "type", "keyId" and "publicKeyPem", as the "registration
// with key" row shows.
const EmergencyAuthorityKeyRegistration key{
    QStringLiteral("ed25519.v1"), QStringLiteral("ed25519:ab"),
    QStringLiteral("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n")};

} // namespace

// Every body byte for byte: sorted keys, no whitespace, "/" unescaped, absent options left out.
class TestBridgeRequestEncoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bodies_data();
    void bodies();
};

void TestBridgeRequestEncoder::bodies_data()
{
    QTest::addColumn<Encoding>("encode");
    QTest::addColumn<QByteArray>("expected");

    // The display name has a non-ASCII apostrophe and a slash. The expected bytes keep the
    // character as raw UTF-8 and leave "/" unescaped.
    QTest::newRow("registration without key")
        << Encoding([] {
               return BridgeRequestEncoder::deviceRegistration(
                   "dev-1", QString::fromUtf8("Ana’s Mac / Work"),
                   CapabilityProfile::monitoringAndProbes, std::nullopt);
           })
        << QByteArray(R"({"deviceId":"dev-1","displayName":"Ana’s Mac / Work",)"
                      R"("profile":"monitoring_and_probes"})");
    // The key becomes a nested object with its own sorted keys. The PEM's line feeds appear as the
    // two-character escape \n.
    QTest::newRow("registration with key")
        << Encoding([] {
               return BridgeRequestEncoder::deviceRegistration(
                   "dev-1", "Mac", CapabilityProfile::activeSecurity, key);
           })
        << QByteArray(R"({"deviceId":"dev-1","displayName":"Mac","emergencyAuthorityKey":)"
                      R"({"keyId":"ed25519:ab","publicKeyPem":"-----BEGIN PUBLIC KEY-----\n)"
                      R"(MCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n","type":"ed25519.v1"},)"
                      R"("profile":"active_security"})");
    // With no receipt, the "authorityReceipt" key is left out entirely rather than written as
    // null.
    QTest::newRow("emergency answer without receipt") << Encoding([] {
        return BridgeRequestEncoder::emergencyAuthorityResponse(ControlRequestDecision::deny,
                                                                std::nullopt);
    }) << QByteArray(R"({"decision":"deny"})");
    // The receipt is parsed, then encoded again, and must come back as the exact original text.
    QTest::newRow("emergency answer with receipt") << Encoding([] {
        return BridgeRequestEncoder::emergencyAuthorityResponse(ControlRequestDecision::approve,
                                                                readAuthorityReceipt());
    }) << QByteArray(R"({"authorityReceipt":)" + authorityReceipt + R"(,"decision":"approve"})");
    QTest::newRow("emergency revocation")
        << Encoding([] { return BridgeRequestEncoder::emergencyAuthorityRevocation("user/stop"); })
        << QByteArray(R"({"reason":"user/stop"})");
    QTest::newRow("invocation receipt")
        << Encoding([] {
               return BridgeRequestEncoder::emergencyInvocationReceipt("claim-1", "succeeded",
                                                                       readInvocationReceipt());
           })
        << QByteArray(R"({"claimToken":"claim-1","outcome":"succeeded","receipt":)" +
                      invocationReceipt + "}");
    // The quotes and the line feed in the reason must be escaped as \" and \n.
    QTest::newRow("grant revocation")
        << Encoding([] { return BridgeRequestEncoder::capabilityGrantRevocation("\"done\"\n"); })
        << QByteArray(R"({"reason":"\"done\"\n"})");
    QTest::newRow("local policy activation")
        << Encoding([] {
               return BridgeRequestEncoder::localPolicyActivation("auth-1", "run-1", "aa", "bb");
           })
        << QByteArray(R"({"activationReceiptDigest":"aa","authorityId":"auth-1",)"
                      R"("policyDigest":"bb","runnerSessionId":"run-1"})");
    // An empty reason is still written as "": an empty string is not treated as an absent option.
    QTest::newRow("local policy revocation")
        << Encoding([] { return BridgeRequestEncoder::localPolicyRevocation(""); })
        << QByteArray(R"({"reason":""})");
    QTest::newRow("decision only") << Encoding([] {
        return BridgeRequestEncoder::controlRequestResponse(
            ControlRequestDecision::deny, std::nullopt, std::nullopt, std::nullopt);
    }) << QByteArray(R"({"decision":"deny"})");
    QTest::newRow("decision with duration and cadence")
        << Encoding([] {
               return BridgeRequestEncoder::controlRequestResponse(
                   ControlRequestDecision::approve, CapabilityGrantDuration::oneHour, std::nullopt,
                   CapabilityGrantActionConsentCadence::grantWindow);
           })
        << QByteArray(
               R"({"actionConsentCadence":"grant_window","decision":"approve","grantDuration":"one_hour"})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Seeing those exact digits
    // shows the TTL is written as an integer and never passes through a double.
    QTest::newRow("decision with every option")
        << Encoding([] {
               return BridgeRequestEncoder::controlRequestResponse(
                   ControlRequestDecision::dismiss, CapabilityGrantDuration::timeBound,
                   qint64(9007199254740993), CapabilityGrantActionConsentCadence::perAction);
           })
        << QByteArray(R"({"actionConsentCadence":"per_action","decision":"dismiss",)"
                      R"("grantDuration":"time_bound","grantTtlSeconds":9007199254740993})");
    // An empty device identifier is encoded as-is, not rejected.
    QTest::newRow("device session")
        << Encoding([] { return BridgeRequestEncoder::deviceSession(""); })
        << QByteArray(R"({"deviceId":""})");
    QTest::newRow("profile update") << Encoding([] {
        return BridgeRequestEncoder::profileUpdate(CapabilityProfile::adversarialProbing);
    }) << QByteArray(R"({"profile":"adversarial_probing"})");
}

// Besides comparing with the expected bytes, the test encodes a second time to check the result is
// deterministic. It also checks that no "null" text appears, because absent options must be
// omitted. No expected body contains "null" in any value.
void TestBridgeRequestEncoder::bodies()
{
    QFETCH(Encoding, encode);
    QFETCH(QByteArray, expected);
    const QByteArray first = encode();
    QCOMPARE(first, expected);
    QCOMPARE(encode(), first);
    QVERIFY(!first.contains("null"));
}

QTEST_GUILESS_MAIN(TestBridgeRequestEncoder)
#include "tst_bridgerequestencoder.moc"
