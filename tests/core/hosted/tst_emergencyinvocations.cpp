/*
 * Exercises the emergency-invocation calls of URLSessionVarrowBridgeClient against a
 * FakeControlPlane that answers with scripted JSON and records every request it receives. Each
 * slot builds a fresh plane, points a client at the plane's configuration, runs one call through
 * test::await or failure(), then checks either the decoded result or the BridgeError, and how many
 * requests reached the plane. The _data functions supply rows that their paired slot fetches with
 * QFETCH. The helpers in the anonymous namespace derive variants of the shared documents from
 * support/ControlPlaneDocuments by replacing one key at a time, so each row differs from a valid
 * document in exactly one place.
 */
#include "base/JsonWriter.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/EmergencyInvocationResponse.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "support/BridgeCalls.h"
#include "support/ControlPlaneDocuments.h"
#include "support/FakeControlPlane.h"

#include <QJsonArray>
#include <QtTest>

#include <limits>

using namespace varrow;
using test::BridgeCall;
using test::dropResult;
using test::failure;
using test::with;

namespace {

// The result failure() gives for a refused call, already wrapped in an optional so it compares
// directly; a call that succeeds gives std::nullopt instead.
const auto invalid = std::optional(BridgeError::invalidResponse());

// The path the plane matches replies on; requests are recorded with an "/api" prefix taken from
// the configuration, as the path checks below show.
const QString listPath = QStringLiteral("/v1/device/emergency-invocations");
// Receipts endpoint for invocation inv-1, the identifier that post() rows and the shared receipt
// document use by default.
const QString receiptsPath = listPath + QStringLiteral("/inv-1/receipts");

// Wraps the array under the top-level "invocations" key and serializes it with json::canonical; an
// empty array gives a valid empty list.
QByteArray invocationListReply(const QJsonArray& invocations)
{
    return json::canonical(QJsonObject{{"invocations", invocations}});
}

// `object` with its member `outer` changed at `key`.
QJsonObject withInner(const QJsonObject& object, const QString& outer, const QString& key,
                      const QJsonValue& value)
{
    // Reads object[outer] as an object (an empty one if the member is absent or not an object),
    // sets key on that copy, and stores it back under outer.
    return with(object, outer, with(object[outer].toObject(), key, value));
}

// The invocation document with its receipt's payload changed at `key`.
QJsonObject invocationWithPayload(const QString& key, const QJsonValue& value)
{
    // Only the receipt's payload changes, so the invocation's own fields keep their defaults; this
    // lets a row make the receipt and the invocation disagree.
    const QJsonObject invocation = test::emergencyInvocationDocument();
    return with(invocation, "receipt",
                withInner(invocation["receipt"].toObject(), "payload", key, value));
}

// The default outcome "succeeded" matches the state of the default invocation document, so
// receipt() and that document agree unless a row changes one of them.
EmergencyInvocationReceipt receipt(const QString& outcome = QStringLiteral("succeeded"))
{
    return EmergencyInvocationReceipt::fromJson(test::invocationReceiptDocument(outcome));
}

// The credential is fixed and every other argument comes from the row; the lambda captures by
// value because it runs after the _data function has returned.
BridgeCall post(const QString& invocationID, const QString& claimToken, const QString& outcome,
                const EmergencyInvocationReceipt& posted)
{
    return [=](const VarrowBridgeClient& c) {
        return dropResult(c.postEmergencyInvocationReceipt("credential", invocationID, claimToken,
                                                           outcome, posted));
    };
}

} // namespace

// QtTest runs each slot once per row of its _data function, or once if the slot has none.
class TestEmergencyInvocations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limit_data();
    void limit();
    void invocationList_data();
    void invocationList();
    void argumentChecks_data();
    void argumentChecks();
    void unwritableReceipt();
    void outcomes_data();
    void outcomes();
    void receiptEcho_data();
    void receiptEcho();
    void identifierIsOneSegment();
};

// The accepted range is 1 to 100 inclusive, sent unchanged as the query "limit=N". Values 0, -1,
// 101 and both qint64 extremes must be refused rather than clamped.
void TestEmergencyInvocations::limit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("query"); // empty: refused before sending
    QTest::newRow("0") << qint64(0) << QString();
    QTest::newRow("-1") << qint64(-1) << QString();
    QTest::newRow("101") << qint64(101) << QString();
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << QString();
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QString();
    QTest::newRow("1") << qint64(1) << "limit=1";
    QTest::newRow("7") << qint64(7) << "limit=7";
    QTest::newRow("100") << qint64(100) << "limit=100";
}

void TestEmergencyInvocations::limit()
{
    QFETCH(qint64, limit);
    QFETCH(QString, query);
    test::FakeControlPlane plane;
    // A reply is always scripted, so a zero request count on a refused row shows the client
    // refused the call itself, not that the plane failed.
    plane.setReply("GET", listPath, test::ScriptedReply::json(invocationListReply({})));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    // failure() runs the call and returns the BridgeError it throws, or std::nullopt on success.
    const auto outcome = failure(
        [limit](const VarrowBridgeClient& c) {
            return dropResult(c.emergencyInvocations("credential", limit));
        },
        client);
    if (query.isEmpty()) {
        // Never clamped: refused, and nothing reaches the service.
        QCOMPARE(outcome, invalid);
        QCOMPARE(plane.requests().size(), 0);
        return;
    }
    QCOMPARE(outcome, std::nullopt);
    QCOMPARE(plane.requests().size(), 1);
    // The client adds the "/api" prefix from the configuration in front of the endpoint path.
    QCOMPARE(plane.requests().first().path, "/api" + listPath);
    QCOMPARE(plane.requests().first().query, query);
}

void TestEmergencyInvocations::invocationList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<QStringList>>("states"); // absent: invalid response

    // An empty optional marks a row whose reply must be refused with invalidResponse.
    const std::optional<QStringList> refused;
    const auto listed = [](QStringList states) { return std::optional(states); };
    const QJsonObject good = test::emergencyInvocationDocument();
    const QJsonObject claimed = test::emergencyInvocationDocument("claimed", false);

    // An empty array is a valid answer and yields an empty list, not an error.
    QTest::newRow("empty") << invocationListReply({}) << listed({});
    // Returned as listed, in whatever state; the service's keeping to the limit is not judged.
    QTest::newRow("every state, in order")
        << invocationListReply({claimed, good, test::emergencyInvocationDocument("failed"),
                                test::emergencyInvocationDocument("pending", false),
                                test::emergencyInvocationDocument("expired", false),
                                with(claimed, "state", "something new")})
        << listed({"claimed", "succeeded", "failed", "pending", "expired", "something new"});
    // The receipt's outcome "failed" disagrees with the invocation's "succeeded" state, and the
    // digest is empty. The list still accepts both, whereas receiptEcho refuses each.
    QTest::newRow("receipt outcome and digest are not judged here")
        << invocationListReply(
               {with(invocationWithPayload("outcome", "failed"), "receiptDigest", "")})
        << listed({"succeeded"});
    // Invocation and receipt agree on device dev-9. The list does not check which device an
    // invocation belongs to; it only checks that each receipt matches its invocation.
    QTest::newRow("another device's invocation")
        << invocationListReply(
               {with(invocationWithPayload("deviceId", "dev-9"), "deviceId", "dev-9")})
        << listed({"succeeded"});

    // One bad entry refuses the whole reply even when the entries before it are valid; no partial
    // list is returned.
    QTest::newRow("empty capability identifier")
        << invocationListReply({good, with(claimed, "capabilityId", "")}) << refused;
    QTest::newRow("empty invocation identifier")
        << invocationListReply({with(claimed, "invocationId", "")}) << refused;
    QTest::newRow("empty authority identifier")
        << invocationListReply({with(claimed, "authorityId", "")}) << refused;
    QTest::newRow("empty device identifier")
        << invocationListReply({with(claimed, "deviceId", "")}) << refused;
    // Each of these rows makes the receipt's payload name a different invocation, authority,
    // device or capability than its invocation does.
    QTest::newRow("receipt naming another invocation")
        << invocationListReply({claimed, invocationWithPayload("invocationId", "inv-2")})
        << refused;
    QTest::newRow("receipt naming another authority")
        << invocationListReply({invocationWithPayload("authorityId", "auth-2"), claimed})
        << refused;
    QTest::newRow("receipt naming another device")
        << invocationListReply({invocationWithPayload("deviceId", "dev-2")}) << refused;
    QTest::newRow("receipt naming another capability")
        << invocationListReply({invocationWithPayload("capabilityId", "files.delete")}) << refused;
    // Timestamps with a fractional second are refused, whether inside a receipt's payload or on
    // the invocation itself.
    QTest::newRow("fractional second inside a receipt")
        << invocationListReply(
               {claimed, invocationWithPayload("completedAt", "2026-01-02T12:00:05.000Z")})
        << refused;
    QTest::newRow("fractional second of the invocation")
        << invocationListReply({with(claimed, "createdAt", "2026-01-02T12:00:00.5Z")}) << refused;
    QTest::newRow("parameters missing")
        << invocationListReply({with(claimed, "parameters", QJsonValue::Undefined)}) << refused;
    // The required key is misspelled, so the reply counts as lacking "invocations".
    QTest::newRow("without invocations") << QByteArray(R"({"invocation":[]})") << refused;
    QTest::newRow("invocations null") << QByteArray(R"({"invocations":null})") << refused;
}

void TestEmergencyInvocations::invocationList()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<QStringList>, states);
    test::FakeControlPlane plane;
    plane.setReply("GET", listPath, test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    // On success the row must expect states; QVERIFY2 prints the states that were listed if a row
    // meant to be refused was accepted.
    try {
        const QList<EmergencyInvocation> invocations =
            test::await(client.emergencyInvocations("credential", 100));
        QStringList listed;
        for (const EmergencyInvocation& invocation : invocations) {
            listed.append(invocation.state);
        }
        QVERIFY2(states.has_value(), qPrintable(listed.join(',')));
        QCOMPARE(listed, *states);
        // The client's list must equal a direct decoding of the same reply, so it neither drops
        // nor alters entries.
        QVERIFY(invocations ==
                EmergencyInvocationList::fromJson(json::parseObject(reply)).invocations);
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!states.has_value());
    }
    // In every row the request is sent, because refusal happens only after the reply is read.
    QCOMPARE(plane.requests().size(), 1);
}

// Every row breaks exactly one argument rule. The outcome must be one of the lowercase forms in
// outcomes_data, so other casings, "canceled" with one l, "expired" and "" are refused. The
// receipt's outcome and invocation identifier must equal the arguments.
void TestEmergencyInvocations::argumentChecks_data()
{
    QTest::addColumn<BridgeCall>("call");
    EmergencyInvocationReceipt otherInvocation = receipt();
    otherInvocation.payload.invocationID = QStringLiteral("inv-2");

    QTest::newRow("empty invocation identifier") << post("", "claim-1", "succeeded", receipt());
    QTest::newRow("empty claim token") << post("inv-1", "", "succeeded", receipt());
    QTest::newRow("outcome Succeeded") << post("inv-1", "claim-1", "Succeeded", receipt());
    QTest::newRow("outcome FAILED") << post("inv-1", "claim-1", "FAILED", receipt("FAILED"));
    QTest::newRow("outcome canceled") << post("inv-1", "claim-1", "canceled", receipt("canceled"));
    QTest::newRow("outcome expired") << post("inv-1", "claim-1", "expired", receipt("expired"));
    QTest::newRow("empty outcome") << post("inv-1", "claim-1", "", receipt(""));
    QTest::newRow("receipt says failed, argument succeeded")
        << post("inv-1", "claim-1", "succeeded", receipt("failed"));
    QTest::newRow("receipt of another invocation")
        << post("inv-1", "claim-1", "succeeded", otherInvocation);
    // Here the argument names inv-2 while the receipt names inv-1, the reverse of the previous
    // row.
    QTest::newRow("argument names another invocation")
        << post("inv-2", "claim-1", "succeeded", receipt());
    // The operation's own checks come before the credential's.
    QTest::newRow("bad outcome and empty credential")
        << BridgeCall([](const VarrowBridgeClient& c) {
               // With outcome "done" and an empty credential, the error is still invalidResponse,
               // not a credential error.
               return dropResult(
                   c.postEmergencyInvocationReceipt("", "inv-1", "claim-1", "done", receipt()));
           });
}

void TestEmergencyInvocations::argumentChecks()
{
    QFETCH(BridgeCall, call);
    test::FakeControlPlane plane;
    // Any request that got out would receive a 500 reply, giving a different error; the zero
    // request count confirms each row was refused before sending.
    plane.setFallbackReply(test::ScriptedReply::json("{}", 500));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(failure(call, client), invalid);
    QCOMPARE(plane.requests().size(), 0);
}

void TestEmergencyInvocations::unwritableReceipt()
{
    // A result without JSON form cannot become a body: the encoder's error, nothing sent.
    test::FakeControlPlane plane;
    plane.setFallbackReply(test::ScriptedReply::json("{}", 500));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    EmergencyInvocationReceipt unwritable = receipt();
    // NaN has no JSON representation, so encoding the body fails, and json::EncodingError reaches
    // the caller as is rather than as a BridgeError.
    unwritable.payload.opaqueResult =
        JSONValue::array({JSONValue::number(std::numeric_limits<double>::quiet_NaN())});
    QVERIFY_THROWS_EXCEPTION(json::EncodingError,
                             test::await(client.postEmergencyInvocationReceipt(
                                 "credential", "inv-1", "claim-1", "succeeded", unwritable)));
    QCOMPARE(plane.requests().size(), 0);
}

void TestEmergencyInvocations::outcomes_data()
{
    QTest::addColumn<QString>("outcome");
    // The three outcomes a receipt post accepts, each spelled exactly as here.
    QTest::newRow("succeeded") << "succeeded";
    QTest::newRow("failed") << "failed";
    QTest::newRow("cancelled") << "cancelled";
}

void TestEmergencyInvocations::outcomes()
{
    QFETCH(QString, outcome);
    test::FakeControlPlane plane;
    // The reply's invocation is built with the row's outcome as its state, so the state check and
    // the receipt echo both pass.
    plane.setJsonReply("POST", receiptsPath,
                       QJsonObject{{"invocation", test::emergencyInvocationDocument(outcome)}});
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const EmergencyInvocation invocation = test::await(client.postEmergencyInvocationReceipt(
        "credential", "inv-1", "claim-1", outcome, receipt(outcome)));
    QCOMPARE(invocation.state, outcome);
    QCOMPARE(plane.requests().size(), 1);
    const QJsonObject body = json::parseObject(plane.requests().first().body);
    // The request body must carry the outcome and the claim token under these exact keys.
    QCOMPARE(body["outcome"].toString(), outcome);
    QCOMPARE(body["claimToken"].toString(), QStringLiteral("claim-1"));

    // An invocation that the service still shows claimed was not delivered.
    plane.setJsonReply("POST", receiptsPath,
                       QJsonObject{{"invocation", with(test::emergencyInvocationDocument(outcome),
                                                       "state", "claimed")}});
    // The same client is reused; setJsonReply replaced the earlier reply, so this second post
    // receives the "claimed" echo.
    QCOMPARE(failure(post("inv-1", "claim-1", outcome, receipt(outcome)), client), invalid);
}

void TestEmergencyInvocations::receiptEcho_data()
{
    // Each row is the invocation that the plane echoes after the post, which must match what the
    // client posted for the call to be accepted.
    QTest::addColumn<QJsonObject>("echo"); // the reply's invocation
    QTest::addColumn<bool>("accepted");

    const QJsonObject good = test::emergencyInvocationDocument();
    const QJsonObject envelope = good["receipt"].toObject();
    // withEnvelope changes a top-level receipt field such as type, algorithm, keyId or signature.
    // invocationWithPayload reaches one level further, into the payload.
    const auto withEnvelope = [&](const QString& key, const QJsonValue& value) {
        return with(good, "receipt", with(envelope, key, value));
    };

    QTest::newRow("exact echo") << good << true;
    // The completion time compares as an instant: the whole-second echo of 12:00:05.000 matches,
    // in any offset.
    QTest::newRow("same instant in another offset")
        << invocationWithPayload("completedAt", "2026-01-02T13:00:05+01:00") << true;
    // Unknown keys are ignored both on the receipt and on the invocation.
    QTest::newRow("undeclared keys")
        << with(withEnvelope("serverNote", "x"), "archivedAt", "2026-01-02T12:00:06Z") << true;
    // The opaque result is compared as JSON values, so key order within an object does not matter;
    // types and contents still do.
    QTest::newRow("opaque result keys in another order")
        << invocationWithPayload("opaqueResult", QJsonObject{{"note", "/usr/bin/beacon"},
                                                             {"killed", QJsonArray{412}}})
        << true;

    // Which invocation, and how it ended.
    QTest::newRow("another invocation") << with(good, "invocationId", "inv-2") << false;
    QTest::newRow("another device") << with(good, "deviceId", "dev-2") << false;
    QTest::newRow("another authority") << with(good, "authorityId", "auth-2") << false;
    QTest::newRow("another capability") << with(good, "capabilityId", "files.delete") << false;
    QTest::newRow("still claimed") << with(good, "state", "claimed") << false;
    QTest::newRow("state in upper case") << with(good, "state", "SUCCEEDED") << false;

    // The receipt, field by field.
    QTest::newRow("no receipt") << with(good, "receipt", QJsonValue::Undefined) << false;
    QTest::newRow("receipt null") << with(good, "receipt", QJsonValue::Null) << false;
    QTest::newRow("envelope type")
        << withEnvelope("type", "varrow.device-signed-envelope.v2") << false;
    QTest::newRow("algorithm") << withEnvelope("algorithm", "ed25519") << false;
    QTest::newRow("key identifier") << withEnvelope("keyId", "ed25519:ac") << false;
    // The signature is compared exactly, so a single changed character causes refusal.
    QTest::newRow("one character of the signature")
        << withEnvelope("signatureBase64url", "c2lnbmF0dXJk") << false;
    QTest::newRow("payload type") << invocationWithPayload("type",
                                                           "varrow.emergency-invocation-result.v2")
                                  << false;
    QTest::newRow("payload outcome") << invocationWithPayload("outcome", "failed") << false;
    QTest::newRow("completion a second later")
        << invocationWithPayload("completedAt", "2026-01-02T12:00:06Z") << false;
    // The echo repeats the exact instant but in fractional-second form, which is refused even
    // though "same instant in another offset" is accepted.
    QTest::newRow("completion with its fraction kept")
        << invocationWithPayload("completedAt", "2026-01-02T12:00:05.000Z") << false;
    QTest::newRow("opaque result lost a key")
        << invocationWithPayload("opaqueResult", QJsonObject{{"killed", QJsonArray{412}}}) << false;
    QTest::newRow("opaque result null")
        << invocationWithPayload("opaqueResult", QJsonValue::Null) << false;
    // A number replaced by the same digits as a string is a different JSON value.
    QTest::newRow("opaque number as text")
        << invocationWithPayload("opaqueResult", QJsonObject{{"killed", QJsonArray{"412"}},
                                                             {"note", "/usr/bin/beacon"}})
        << false;

    // The service's digest of what it stored.
    QTest::newRow("empty receipt digest") << with(good, "receiptDigest", "") << false;
    QTest::newRow("no receipt digest")
        << with(good, "receiptDigest", QJsonValue::Undefined) << false;
    QTest::newRow("receipt digest null") << with(good, "receiptDigest", QJsonValue::Null) << false;
}

void TestEmergencyInvocations::receiptEcho()
{
    QFETCH(QJsonObject, echo);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    plane.setJsonReply("POST", receiptsPath, QJsonObject{{"invocation", echo}});
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const EmergencyInvocation invocation = test::await(client.postEmergencyInvocationReceipt(
            "credential", "inv-1", "claim-1", "succeeded", receipt()));
        QVERIFY(accepted);
        // An accepted reply is returned unchanged, and its receipt equals the one posted.
        QVERIFY(invocation == EmergencyInvocation::fromJson(echo));
        QVERIFY(*invocation.receipt == receipt());
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!accepted);
    }
    // Exactly one request is sent for every row, since the echo can be judged only after the reply
    // arrives.
    QCOMPARE(plane.requests().size(), 1);
}

void TestEmergencyInvocations::identifierIsOneSegment()
{
    test::FakeControlPlane plane;
    // A slash, a space and a question mark would each change the URL's structure if left
    // unescaped.
    const QString identifier = QStringLiteral("inv/1 ?");
    EmergencyInvocationReceipt posted = receipt();
    posted.payload.invocationID = identifier;
    // Both the invocation and its receipt's payload must name the unusual identifier, or the echo
    // checks would refuse the reply.
    const QJsonObject echo =
        with(with(test::emergencyInvocationDocument(), "invocationId", identifier), "receipt",
             withInner(test::invocationReceiptDocument(), "payload", "invocationId", identifier));
    // The reply is registered at the percent-encoded path (/ becomes %2F, space %20, ? %3F), so it
    // matches only if the identifier is encoded as a single path segment.
    plane.setJsonReply("POST", listPath + "/inv%2F1%20%3F/receipts",
                       QJsonObject{{"invocation", echo}});
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(test::await(client.postEmergencyInvocationReceipt("credential", identifier, "claim-1",
                                                               "succeeded", posted))
                 .invocationID,
             identifier);
    QCOMPARE(plane.requests().size(), 1);
    QCOMPARE(plane.requests().first().path, "/api" + listPath + "/inv%2F1%20%3F/receipts");
    // An empty query confirms the "?" inside the identifier did not start a query string.
    QCOMPARE(plane.requests().first().query, QString());
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestEmergencyInvocations)
#include "tst_emergencyinvocations.moc"
