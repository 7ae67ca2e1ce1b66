/*
 * Tests the emergency-authority calls of URLSessionVarrowBridgeClient against a FakeControlPlane,
 * which replays scripted replies per method and path and records every request sent. Data-driven
 * rows pair a reply body or a prepared BridgeCall with the expected outcome: the identifiers kept,
 * a flag for acceptance, or an empty optional meaning the call must fail with
 * BridgeError::invalidResponse. The cases cover listing requests, where every entry is vetted
 * before pending, unexpired ones are kept. They also cover argument checks that must fail before
 * anything is sent, and answer and revocation replies checked against the identifier the client
 * asked about. Further cases cover authority lists whose receipts must agree with their authority,
 * and percent-encoding of identifiers into one path segment.
 */
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "support/BridgeCalls.h"
#include "support/ControlPlaneDocuments.h"
#include "support/FakeControlPlane.h"

#include <QJsonArray>
#include <QtTest>

using namespace varrow;
using test::BridgeCall;
using test::dropResult;
using test::failure;
using test::with;

namespace {

// Held as an optional so it compares directly with failure(), whose result is empty when the call
// succeeds.
const auto invalid = std::optional(BridgeError::invalidResponse());

const QString requestsPath = QStringLiteral("/v1/device/emergency-authority-requests");
// Fixed to er-1, the request identifier every answer row uses.
const QString answerPath = requestsPath + QStringLiteral("/er-1/responses");
const QString authoritiesPath = QStringLiteral("/v1/device/emergency-authorities");

QJsonObject request(const QString& id, const QString& state = QStringLiteral("pending"))
{
    return test::emergencyAuthorityRequestDocument(id, state);
}

QByteArray requestListReply(const QJsonArray& requests)
{
    // Wraps entries under the requests key, the list shape the client decodes.
    return json::canonical(QJsonObject{{"requests", requests}});
}

QByteArray authorityListReply(const QJsonArray& authorities)
{
    return json::canonical(QJsonObject{{"authorities", authorities}});
}

// The authority document with its receipt's payload changed at `key`.
QJsonObject authorityWithPayload(const QString& key, const QJsonValue& value)
{
    QJsonObject authority = test::emergencyAuthorityDocument();
    QJsonObject receipt = authority["receipt"].toObject();
    receipt.insert("payload", with(receipt["payload"].toObject(), key, value));
    authority.insert("receipt", receipt);
    return authority;
}

// A decoded receipt, passed along with approvals; the argument rows use it to check receipt rules.
EmergencyAuthorityReceipt receipt()
{
    return EmergencyAuthorityReceipt::fromJson(test::emergencyAuthorityReceiptDocument());
}

// Packs a respond call into a BridgeCall so a data row can carry it. The credential is fixed and
// non-empty, so only the identifier, decision and receipt vary between rows.
BridgeCall answer(const QString& requestID, ControlRequestDecision decision,
                  std::optional<EmergencyAuthorityReceipt> authorityReceipt)
{
    // Captures by value because the row outlives this function's arguments.
    return [=](const VarrowBridgeClient& c) {
        return dropResult(c.respondToEmergencyAuthorityRequest("credential", requestID, decision,
                                                               authorityReceipt));
    };
}

// Keeps the client's order, so a row checks both which requests survive and in what sequence.
QStringList requestIDs(const QList<EmergencyAuthorityRequest>& requests)
{
    QStringList ids;
    for (const EmergencyAuthorityRequest& listed : requests) {
        ids.append(listed.requestID);
    }
    return ids;
}

} // namespace

class TestEmergencyAuthorities : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestList_data();
    void requestList();
    void requestListValues();
    void argumentChecks_data();
    void argumentChecks();
    void answerReply_data();
    void answerReply();
    void authorityList_data();
    void authorityList();
    void revocationEcho_data();
    void revocationEcho();
    void identifiersAreOneSegment();
};

void TestEmergencyAuthorities::requestList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<QStringList>>("kept"); // absent: invalid response

    // Read once so every expiry in the rows is relative to the same instant. By the time the
    // client checks, that instant is already past.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<QStringList> refused;
    const auto kept = [](QStringList ids) { return std::optional(ids); };
    const auto expiring = [](const QString& id, const QDateTime& at) {
        return test::emergencyAuthorityRequestDocument(id, "pending", at);
    };

    QTest::newRow("empty") << requestListReply({}) << kept({});
    // Only r-1, in-a-minute and r-2 survive. at-now expires at a whole second no later than the
    // moment of the check, so an expiry at or before the check time drops the request. Every
    // non-pending state is dropped even when the entry is otherwise valid.
    QTest::newRow("pending and unexpired only, in order")
        << requestListReply({
               request("r-1"),
               expiring("expired-pending", now.addSecs(-1)),
               expiring("at-now", iso8601::truncatedToSeconds(now)),
               expiring("in-a-minute", now.addSecs(60)),
               request("approved", "approved"),
               request("denied", "denied"),
               request("active", "active"),
               request("expired", "expired"),
               request("revoked", "revoked"),
               request("withdrawn", "withdrawn"),
               request("r-2"),
           })
        << kept({"r-1", "in-a-minute", "r-2"});
    // Unknown fields, both on an entry and beside the list, are ignored.
    QTest::newRow("undeclared keys")
        << json::canonical(QJsonObject{
               {"requests", QJsonArray{with(request("r-1"), "future", true)}}, {"cursor", "x"}})
        << kept({"r-1"});
    // Only the exact text counts as a repeat.
    QTest::newRow("capabilities differing in case")
        << requestListReply(
               {with(request("r-1"), "capabilities", QJsonArray{"process.kill", "Process.Kill"})})
        << kept({"r-1"});
    // The accepted TTL range is inclusive at both ends: 60 and 900 pass, while 59 and 901 below
    // are refused.
    QTest::newRow("TTL 60") << requestListReply({with(request("r-1"), "ttlSeconds", 60)})
                            << kept({"r-1"});
    QTest::newRow("TTL 900") << requestListReply({with(request("r-1"), "ttlSeconds", 900)})
                             << kept({"r-1"});

    // One bad request fails the whole reply, whatever its state: vetting comes before the filter.
    QTest::newRow("TTL 59") << requestListReply(
                                   {request("r-1"), with(request("r-2"), "ttlSeconds", 59)})
                            << refused;
    QTest::newRow("TTL 901") << requestListReply(
                                    {request("r-1"), with(request("r-2"), "ttlSeconds", 901)})
                             << refused;
    // Zero and negative TTLs fall below the same lower bound.
    QTest::newRow("TTL 0") << requestListReply({with(request("r-1"), "ttlSeconds", 0)}) << refused;
    QTest::newRow("TTL negative") << requestListReply({with(request("r-1"), "ttlSeconds", -600)})
                                  << refused;
    // A withdrawn request would be filtered out anyway, but its duplicate capability still refuses
    // the whole list.
    QTest::newRow("duplicate capability, withdrawn")
        << requestListReply(
               {request("r-1"), with(request("r-2", "withdrawn"), "capabilities",
                                     QJsonArray{"files.read", "process.kill", "files.read"})})
        << refused;
    QTest::newRow("no capabilities")
        << requestListReply({with(request("r-1"), "capabilities", QJsonArray{})}) << refused;
    QTest::newRow("empty request identifier, denied")
        << requestListReply({request("r-1"), request("", "denied")}) << refused;
    QTest::newRow("empty connection identifier")
        << requestListReply({with(request("r-1"), "connectionId", "")}) << refused;
    QTest::newRow("empty device identifier")
        << requestListReply({with(request("r-1"), "deviceId", "")}) << refused;
    QTest::newRow("empty client label, withdrawn")
        << requestListReply({request("r-1"), with(request("r-2", "withdrawn"), "clientLabel", "")})
        << refused;
    // Even an entry that expired a month ago is vetted for empty fields.
    QTest::newRow("empty client label, expired long ago")
        << requestListReply({with(expiring("r-1", now.addDays(-30)), "clientLabel", "")})
        << refused;
    // Timestamps must be in whole seconds; a fractional part is refused.
    QTest::newRow("fractional second")
        << requestListReply(
               {request("r-1"), with(request("r-2"), "requestedAt", "2026-01-02T03:04:05.678Z")})
        << refused;
    QTest::newRow("unknown state") << requestListReply({request("r-1", "paused")}) << refused;
    QTest::newRow("unknown mode") << requestListReply({with(request("r-1"), "mode", "root")})
                                  << refused;
    // The list key is misspelled, so the reply lacks requests entirely.
    QTest::newRow("without requests") << QByteArray(R"({"request":[]})") << refused;
    QTest::newRow("requests null") << QByteArray(R"({"requests":null})") << refused;
    QTest::newRow("not JSON") << QByteArray("<html>") << refused;
}

void TestEmergencyAuthorities::requestList()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<QStringList>, kept);
    test::FakeControlPlane plane;
    plane.setReply("GET", requestsPath, test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    // Acceptance and refusal share one path: an unexpected throw fails the QCOMPARE on the error
    // or the has_value check.
    try {
        const QStringList ids = requestIDs(test::await(client.emergencyAuthorityRequests("c")));
        // Prints the kept identifiers when a row that should be refused was accepted.
        QVERIFY2(kept.has_value(), qPrintable(ids.join(',')));
        QCOMPARE(ids, *kept);
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!kept.has_value());
    }
    // Exactly one request goes out whether the reply is kept or refused.
    QCOMPARE(plane.requests().size(), 1);
}

void TestEmergencyAuthorities::requestListValues()
{
    // The kept request comes back as read, fields the client does not judge included.
    test::FakeControlPlane plane;
    // The device identifier differs from the fixture and the fingerprint is null; neither stops
    // the request from being kept.
    const QJsonObject document = with(with(request("r-1"), "deviceId", "another-mac"),
                                      "displayFingerprint", QJsonValue::Null);
    plane.setReply("GET", requestsPath, test::ScriptedReply::json(requestListReply({document})));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const QList<EmergencyAuthorityRequest> requests =
        test::await(client.emergencyAuthorityRequests("credential"));
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first() == EmergencyAuthorityRequest::fromJson(document));
    // Capabilities keep the order the reply gave them.
    QCOMPARE(requests.first().capabilities, QStringList({"process.kill", "files.read"}));
}

void TestEmergencyAuthorities::argumentChecks_data()
{
    QTest::addColumn<BridgeCall>("call");

    // A dismiss never reaches the network, with or without a receipt. An approval needs a receipt
    // and a denial must not carry one.
    QTest::newRow("dismiss") << answer("er-1", ControlRequestDecision::dismiss, std::nullopt);
    QTest::newRow("dismiss with a receipt")
        << answer("er-1", ControlRequestDecision::dismiss, receipt());
    QTest::newRow("approve without a receipt")
        << answer("er-1", ControlRequestDecision::approve, std::nullopt);
    QTest::newRow("deny with a receipt") << answer("er-1", ControlRequestDecision::deny, receipt());
    QTest::newRow("empty request identifier")
        << answer("", ControlRequestDecision::approve, receipt());
    // Revocation requires both a non-empty authority identifier and a non-empty reason.
    QTest::newRow("revoke: empty authority") << BridgeCall([](const VarrowBridgeClient& c) {
        return dropResult(c.revokeEmergencyAuthority("credential", "", "Stopped"));
    });
    QTest::newRow("revoke: empty reason") << BridgeCall([](const VarrowBridgeClient& c) {
        return dropResult(c.revokeEmergencyAuthority("credential", "auth-1", ""));
    });
    // The operation's own checks come before the credential's.
    QTest::newRow("dismiss with an empty credential")
        << BridgeCall([](const VarrowBridgeClient& c) {
               return dropResult(c.respondToEmergencyAuthorityRequest(
                   "", "er-1", ControlRequestDecision::dismiss, std::nullopt));
           });
}

void TestEmergencyAuthorities::argumentChecks()
{
    QFETCH(BridgeCall, call);
    test::FakeControlPlane plane;
    // Any request that slipped through would get a 500; the zero-request check below is what
    // proves the call stopped first.
    plane.setFallbackReply(test::ScriptedReply::json("{}", 500));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(failure(call, client), invalid);
    QCOMPARE(plane.requests().size(), 0);
}

void TestEmergencyAuthorities::answerReply_data()
{
    QTest::addColumn<BridgeCall>("call");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("accepted");

    // Each prepared call obeys the argument rules, so any refusal below comes from the reply.
    const BridgeCall approve = answer("er-1", ControlRequestDecision::approve, receipt());
    const BridgeCall deny = answer("er-1", ControlRequestDecision::deny, std::nullopt);
    const QJsonObject approved{{"request", request("er-1", "approved")},
                               {"authority", test::emergencyAuthorityDocument()}};

    QTest::newRow("approved") << approve << approved << true;
    QTest::newRow("denied without authority")
        << deny << QJsonObject{{"request", request("er-1", "denied")}} << true;
    // The client looks at nothing but the request identifier; the caller compares the rest.
    QTest::newRow("approval answered as still pending, no authority")
        << approve << QJsonObject{{"request", request("er-1")}, {"authority", QJsonValue::Null}}
        << true;
    // The authority's identifier and device differ from the receipt that was sent, yet the reply
    // is accepted.
    QTest::newRow("authority with another receipt")
        << approve
        << with(approved, "authority",
                with(test::emergencyAuthorityDocument("auth-9"), "deviceId", "dev-9"))
        << true;
    QTest::newRow("another request")
        << approve << with(approved, "request", request("er-2", "approved")) << false;
    // Identifier comparison is exact, so a change of case is a different request.
    QTest::newRow("request identifier in upper case")
        << deny << QJsonObject{{"request", request("ER-1", "denied")}} << false;
    // The authority is still decoded strictly: a fractional second in its receipt refuses the
    // reply even though nothing is compared there.
    QTest::newRow("fractional second inside the authority's receipt")
        << approve
        << with(approved, "authority",
                [] {
                    QJsonObject authority = test::emergencyAuthorityDocument();
                    QJsonObject echoed = authority["receipt"].toObject();
                    echoed.insert("payload", with(echoed["payload"].toObject(), "issuedAt",
                                                  "2026-01-02T03:04:05.000Z"));
                    authority.insert("receipt", echoed);
                    return authority;
                }())
        << false;
    // A reply without the request object is refused.
    QTest::newRow("no request") << deny << QJsonObject{{"authority", QJsonValue::Null}} << false;
}

void TestEmergencyAuthorities::answerReply()
{
    QFETCH(BridgeCall, call);
    QFETCH(QJsonObject, reply);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    plane.setJsonReply("POST", answerPath, reply);
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(failure(call, client), accepted ? std::nullopt : invalid);
    QCOMPARE(plane.requests().size(), 1);
    if (accepted) {
        // Returned exactly as read.
        const auto decision =
            json::parseObject(plane.requests().first().body)["decision"].toString();
        const EmergencyAuthorityResponse response =
            test::await(client.respondToEmergencyAuthorityRequest(
                "credential", "er-1", *fromRawValue<ControlRequestDecision>(decision),
                decision == QLatin1String("approve") ? std::optional(receipt()) : std::nullopt));
        QVERIFY(response == EmergencyAuthorityResponse::fromJson(reply));
        // A null authority in the reply becomes an absent one, and an object becomes present.
        QCOMPARE(response.authority.has_value(), reply["authority"].isObject());
    }
}

void TestEmergencyAuthorities::authorityList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<QStringList>>("ids"); // absent: invalid response

    const std::optional<QStringList> refused;
    const auto listed = [](QStringList ids) { return std::optional(ids); };
    const QJsonObject good = test::emergencyAuthorityDocument();

    QTest::newRow("empty") << authorityListReply({}) << listed({});
    // Expired and revoked authorities are the caller's to prune.
    QTest::newRow("every state, in order")
        << authorityListReply({test::emergencyAuthorityDocument("auth-3", "revoked"),
                               test::emergencyAuthorityDocument("auth-1", "expired"),
                               test::emergencyAuthorityDocument("auth-2", "active"),
                               test::emergencyAuthorityDocument("auth-1", "expired")})
        << listed({"auth-3", "auth-1", "auth-2", "auth-1"});
    // Unlike request lists, duplicate capabilities do not refuse an authority list.
    QTest::newRow("duplicate capabilities are not judged here")
        << authorityListReply(
               {with(good, "capabilities", QJsonArray{"process.kill", "process.kill"})})
        << listed({"auth-1"});
    // The receipt payload's capabilities differ from the authority's and are not compared.
    QTest::newRow("other payload fields are not compared")
        << authorityListReply({authorityWithPayload("capabilities", QJsonArray{"files.delete"})})
        << listed({"auth-1"});
    QTest::newRow("receipt time in whole seconds")
        << authorityListReply({authorityWithPayload("issuedAt", "2026-01-02T03:04:05Z")})
        << listed({"auth-1"});

    // The receipt's device must equal the authority's. One mismatched entry refuses the whole
    // list, wherever it sits.
    QTest::newRow("receipt of another device")
        << authorityListReply({good, authorityWithPayload("deviceId", "dev-2")}) << refused;
    QTest::newRow("receipt of another authority")
        << authorityListReply({authorityWithPayload("authorityId", "auth-2"), good}) << refused;
    // The device comparison is case-sensitive.
    QTest::newRow("receipt device in upper case")
        << authorityListReply({authorityWithPayload("deviceId", "DEV-1")}) << refused;
    QTest::newRow("fractional second inside a receipt")
        << authorityListReply({good, authorityWithPayload("issuedAt", "2026-01-02T03:04:05.678Z")})
        << refused;
    QTest::newRow("fractional second of the authority")
        << authorityListReply({with(good, "expiresAt", "2026-01-02T03:19:05.5Z")}) << refused;
    // The identifier is emptied in both places, so the refusal comes from the emptiness and not
    // from a mismatch.
    QTest::newRow("empty authority identifier")
        << authorityListReply(
               {good, with(authorityWithPayload("authorityId", ""), "authorityId", "")})
        << refused;
    QTest::newRow("empty device identifier")
        << authorityListReply({with(authorityWithPayload("deviceId", ""), "deviceId", "")})
        << refused;
    QTest::newRow("empty connection identifier")
        << authorityListReply({with(good, "connectionId", "")}) << refused;
    QTest::newRow("no capabilities")
        << authorityListReply({with(good, "capabilities", QJsonArray{})}) << refused;
    // Inserting Undefined removes the key, so the authority has no receipt at all.
    QTest::newRow("without receipt")
        << authorityListReply({with(good, "receipt", QJsonValue::Undefined)}) << refused;
    // The list key is misspelled, so the reply lacks authorities entirely.
    QTest::newRow("without authorities") << QByteArray(R"({"authority":[]})") << refused;
}

void TestEmergencyAuthorities::authorityList()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<QStringList>, ids);
    test::FakeControlPlane plane;
    plane.setReply("GET", authoritiesPath, test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const QList<EmergencyAuthority> authorities =
            test::await(client.emergencyAuthorities("credential"));
        QStringList listed;
        for (const EmergencyAuthority& authority : authorities) {
            listed.append(authority.authorityID);
        }
        QVERIFY2(ids.has_value(), qPrintable(listed.join(',')));
        QCOMPARE(listed, *ids);
        // Beyond the identifiers, the full values must equal a plain decode of the reply, so the
        // client returns entries as read.
        QVERIFY(authorities ==
                EmergencyAuthorityList::fromJson(json::parseObject(reply)).authorities);
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!ids.has_value());
    }
    QCOMPARE(plane.requests().size(), 1);
    // The list call asks for at most 100 entries through its query.
    QCOMPARE(plane.requests().first().query, QStringLiteral("limit=100"));
}

void TestEmergencyAuthorities::revocationEcho_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("accepted");
    const auto reply = [](const QJsonObject& authority) {
        return QJsonObject{{"authority", authority}};
    };
    // Only an echo of the same identifier in the revoked state is accepted.
    QTest::newRow("revoked") << reply(with(test::emergencyAuthorityDocument("auth-1", "revoked"),
                                           "revokedAt", "2026-01-02T03:10:00Z"))
                             << true;
    QTest::newRow("still active") << reply(test::emergencyAuthorityDocument("auth-1", "active"))
                                  << false;
    QTest::newRow("expired instead")
        << reply(test::emergencyAuthorityDocument("auth-1", "expired")) << false;
    QTest::newRow("another authority, revoked")
        << reply(test::emergencyAuthorityDocument("auth-2", "revoked")) << false;
    QTest::newRow("identifier in upper case, revoked")
        << reply(test::emergencyAuthorityDocument("AUTH-1", "revoked")) << false;
    // A null authority, or a list in its place, is refused like a wrong echo.
    QTest::newRow("authority null") << QJsonObject{{"authority", QJsonValue::Null}} << false;
    QTest::newRow("a list instead")
        << QJsonObject{{"authorities",
                        QJsonArray{test::emergencyAuthorityDocument("auth-1", "revoked")}}}
        << false;
}

void TestEmergencyAuthorities::revocationEcho()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    // The identifier becomes the last path segment of the DELETE.
    plane.setJsonReply("DELETE", authoritiesPath + "/auth-1", reply);
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const EmergencyAuthority authority =
            test::await(client.revokeEmergencyAuthority("credential", "auth-1", "Stopped"));
        QVERIFY(accepted);
        QVERIFY(authority == EmergencyAuthority::fromJson(reply["authority"].toObject()));
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!accepted);
    }
    QCOMPARE(plane.requests().size(), 1);
}

void TestEmergencyAuthorities::identifiersAreOneSegment()
{
    test::FakeControlPlane plane;
    // The slash, space and hash would otherwise split the path or start a fragment.
    const QString identifier = QStringLiteral("a/b c#d");
    const QString segment = QStringLiteral("a%2Fb%20c%23d");
    // The fake answers only on the encoded path, while the reply bodies carry the raw identifier.
    plane.setJsonReply(
        "POST", requestsPath + "/" + segment + "/responses",
        QJsonObject{{"request", test::emergencyAuthorityRequestDocument(identifier, "denied")}});
    plane.setJsonReply(
        "DELETE", authoritiesPath + "/" + segment,
        QJsonObject{{"authority", test::emergencyAuthorityDocument(identifier, "revoked")}});
    const URLSessionVarrowBridgeClient client(plane.configuration());

    // The echo check compares against the raw identifier, so encoding applies only to the URL.
    QCOMPARE(test::await(client.respondToEmergencyAuthorityRequest(
                             "credential", identifier, ControlRequestDecision::deny, std::nullopt))
                 .request.requestID,
             identifier);
    QCOMPARE(
        test::await(client.revokeEmergencyAuthority("credential", identifier, "r")).authorityID,
        identifier);
    QCOMPARE(plane.requests().size(), 2);
    // The /api prefix comes from the base URL in the plane's configuration.
    QCOMPARE(plane.requests()[0].path, "/api" + requestsPath + "/" + segment + "/responses");
    QCOMPARE(plane.requests()[1].path, "/api" + authoritiesPath + "/" + segment);
    // Nothing from the identifier leaks into a query string.
    for (const test::RecordedRequest& sent : plane.requests()) {
        QCOMPARE(sent.query, QString());
    }
}

QTEST_GUILESS_MAIN(TestEmergencyAuthorities)
#include "tst_emergencyauthorities.moc"
