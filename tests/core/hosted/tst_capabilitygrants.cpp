/*
 * Tests the capability-grant and local-policy-activation calls of URLSessionVarrowBridgeClient
 * against a FakeControlPlane. The fake plane serves scripted replies per method and path and
 * records every request it receives. Each test scripts a reply, makes one call, and then checks
 * the result or error together with the number of requests sent. Test helpers run the asynchronous
 * calls: test::await waits for a result, and failure gives nullopt on success or the BridgeError
 * that was thrown. The cases cover grant-list parsing, argument and configuration checks made
 * before anything is sent, the 64-digit digest form, how revoke and register replies must echo
 * what was asked, and percent-encoding of identifiers in the path.
 */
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
using test::digest;
using test::dropResult;
using test::failure;
using test::with;

namespace {

// This is the error most refusals are expected to produce: bad arguments and replies that don't
// confirm the request both give invalidResponse.
const auto invalid = std::optional(BridgeError::invalidResponse());

// Replies are scripted on these paths without the "/api" prefix that recorded request paths carry,
// as identifiersAreOneSegment shows.
const QString grantsPath = QStringLiteral("/v1/device/capability-grants");
const QString activationsPath = QStringLiteral("/v1/device/local-policy-activations");

// canonical() gives the same sorted, compact text the client would see from a real service.
QByteArray grantListReply(const QJsonArray& grants)
{
    return json::canonical(QJsonObject{{"grants", grants}});
}

QByteArray activationReply(const QJsonObject& activation)
{
    return json::canonical(QJsonObject{{"activation", activation}});
}

// Captures the arguments by value, so each row's call can run later and more than once. The
// credential is always "credential".
BridgeCall registration(const QString& authorityID, const QString& runnerSessionID,
                        const QString& receiptDigest, const QString& policyDigest)
{
    return [=](const VarrowBridgeClient& c) {
        return c.registerLocalPolicyActivation("credential", authorityID, runnerSessionID,
                                               receiptDigest, policyDigest);
    };
}

// digest(c) builds a 64-character digest from the given character. The "63" and "65" rows in
// digestForm_data are built from it by removing or adding one character.
const BridgeCall registerActivation = registration("auth-1", "session-1", digest('a'), digest('b'));

const BridgeCall revokeActivation = [](const VarrowBridgeClient& c) {
    return c.revokeLocalPolicyActivation("credential", "auth-1", "Dangerous Mode ended");
};

} // namespace

class TestCapabilityGrants : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void grantList_data();
    void grantList();
    void grantListValues();
    void argumentChecks_data();
    void argumentChecks();
    void digestForm_data();
    void digestForm();
    void revokedGrantEcho_data();
    void revokedGrantEcho();
    void registrationEcho_data();
    void registrationEcho();
    void revocationEcho_data();
    void revocationEcho();
    void identifiersAreOneSegment();
};

void TestCapabilityGrants::grantList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<QStringList>>("ids"); // absent: invalid response

    // An absent list means the call must throw invalidResponse.
    const std::optional<QStringList> refused;
    const auto listed = [](QStringList ids) { return std::optional(ids); };

    // An empty "grants" array is a valid, empty result, not an error.
    QTest::newRow("empty") << grantListReply({}) << listed({});
    // Nothing filtered, nothing reordered, whatever the state, expiry or remaining uses.
    QTest::newRow("every state, in order")
        << grantListReply({test::capabilityGrantDocument("g-3", "revoked"),
                           test::capabilityGrantDocument("g-1"),
                           with(test::capabilityGrantDocument("g-2"), "usesRemaining", 0),
                           with(test::capabilityGrantDocument("g-4", "expired"), "expiresAt",
                                "2001-01-01T00:00:00Z"),
                           test::capabilityGrantDocument("g-3", "paused")})
        << listed({"g-3", "g-1", "g-2", "g-4", "g-3"});
    // Unknown keys are ignored both on a grant and beside "grants".
    QTest::newRow("undeclared keys")
        << json::canonical(QJsonObject{
               {"grants", QJsonArray{with(test::capabilityGrantDocument("g-1"), "future", 1)}},
               {"cursor", "next"}})
        << listed({"g-1"});

    // One empty identifier fails the whole list, wherever it stands.
    QTest::newRow("empty identifier last")
        << grantListReply({test::capabilityGrantDocument("g-1"), test::capabilityGrantDocument("")})
        << refused;
    QTest::newRow("empty identifier of a revoked grant first")
        << grantListReply(
               {test::capabilityGrantDocument("", "revoked"), test::capabilityGrantDocument("g-1")})
        << refused;
    // The key must be exactly "grants": the singular "grant" fails.
    QTest::newRow("without grants") << QByteArray(R"({"grant":[]})") << refused;
    QTest::newRow("grants null") << QByteArray(R"({"grants":null})") << refused;
    // A bare string among the grants fails the whole list, even next to a valid grant.
    QTest::newRow("element not an object")
        << grantListReply({test::capabilityGrantDocument("g-1"), "g-2"}) << refused;
    // Passing Undefined to `with` removes the key, so this grant has no "state" at all.
    QTest::newRow("grant without state")
        << grantListReply(
               {with(test::capabilityGrantDocument("g-1"), "state", QJsonValue::Undefined)})
        << refused;
    // An unknown duration is refused, so every enum field must hold a known value.
    QTest::newRow("unknown duration")
        << grantListReply({with(test::capabilityGrantDocument("g-1"), "duration", "forever")})
        << refused;
    // Grant timestamps must have whole seconds. One fractional time in the second grant fails the
    // whole list, even though the first grant is valid.
    QTest::newRow("fractional second")
        << grantListReply(
               {test::capabilityGrantDocument("g-1"),
                with(test::capabilityGrantDocument("g-2"), "issuedAt", "2026-01-02T03:04:05.5Z")})
        << refused;
    QTest::newRow("top-level array") << QByteArray("[]") << refused;
    QTest::newRow("not JSON") << QByteArray("<html>") << refused;
}

// A row either lists exactly the expected identifiers, or throws invalidResponse when it expects
// none. QVERIFY2 prints what was listed if a row meant to fail was accepted. Either way exactly
// one request is sent.
void TestCapabilityGrants::grantList()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<QStringList>, ids);
    test::FakeControlPlane plane;
    plane.setReply("GET", grantsPath, test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const QList<CapabilityGrantRecord> grants =
            test::await(client.capabilityGrants("credential"));
        QStringList listed;
        for (const CapabilityGrantRecord& grant : grants) {
            listed.append(grant.grantID);
        }
        QVERIFY2(ids.has_value(), qPrintable(listed.join(',')));
        QCOMPARE(listed, *ids);
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!ids.has_value());
    }
    QCOMPARE(plane.requests().size(), 1);
}

// A null bundleId becomes nullopt rather than an error. The value 3 is the document helper's
// default for usesRemaining. The whole record must also equal CapabilityGrantRecord::fromJson of
// the same document.
void TestCapabilityGrants::grantListValues()
{
    test::FakeControlPlane plane;
    const QJsonObject document =
        with(test::capabilityGrantDocument("g-1"), "bundleId", QJsonValue::Null);
    plane.setReply("GET", grantsPath, test::ScriptedReply::json(grantListReply({document})));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const QList<CapabilityGrantRecord> grants = test::await(client.capabilityGrants("credential"));
    QCOMPARE(grants.size(), 1);
    QCOMPARE(grants.first(), CapabilityGrantRecord::fromJson(document));
    QCOMPARE(grants.first().bundleID, std::nullopt);
    QCOMPARE(grants.first().usesRemaining, std::optional<qint64>(3));
}

void TestCapabilityGrants::argumentChecks_data()
{
    QTest::addColumn<BridgeCall>("call");
    QTest::addColumn<std::optional<BridgeError>>("expected");

    // dropResult lets a call that returns a grant record be used where a BridgeCall is expected.
    QTest::newRow("revoke grant: empty identifier") << BridgeCall([](const VarrowBridgeClient& c) {
        return dropResult(c.revokeCapabilityGrant("credential", "", "Not needed"));
    }) << invalid;
    QTest::newRow("revoke grant: empty reason") << BridgeCall([](const VarrowBridgeClient& c) {
        return dropResult(c.revokeCapabilityGrant("credential", "grant-1", ""));
    }) << invalid;
    QTest::newRow("register: empty authority")
        << registration("", "session-1", digest('a'), digest('b')) << invalid;
    QTest::newRow("register: empty runner session")
        << registration("auth-1", "", digest('a'), digest('b')) << invalid;
    // Digests must be lower-case hexadecimal of exactly 64 digits, so both upper case and 63
    // digits are refused.
    QTest::newRow("register: receipt digest in upper case")
        << registration("auth-1", "session-1", digest('A'), digest('b')) << invalid;
    QTest::newRow("register: policy digest of 63 digits")
        << registration("auth-1", "session-1", digest('a'), digest('b').chopped(1)) << invalid;
    QTest::newRow("revoke activation: empty authority")
        << BridgeCall([](const VarrowBridgeClient& c) {
               return c.revokeLocalPolicyActivation("credential", "", "Dangerous Mode ended");
           })
        << invalid;
    QTest::newRow("revoke activation: empty reason") << BridgeCall([](const VarrowBridgeClient& c) {
        return c.revokeLocalPolicyActivation("credential", "auth-1", "");
    }) << invalid;

    // The operation's own checks come before the credential's.
    QTest::newRow("empty reason and credential") << BridgeCall([](const VarrowBridgeClient& c) {
        return dropResult(c.revokeCapabilityGrant("", "grant-1", ""));
    }) << invalid;
    // "x" is not a digest, so the operation's check fails first, even though the credential is
    // also empty.
    QTest::newRow("bad digest and empty credential") << BridgeCall([](const VarrowBridgeClient& c) {
        return c.registerLocalPolicyActivation("", "auth-1", "session-1", "x", digest('b'));
    }) << invalid;
    // A path identifier that cannot be one segment is refused when the path is built.
    QTest::newRow("grant identifier ..")
        << BridgeCall([](const VarrowBridgeClient& c) {
               // ".." would not stay one path segment. The error here is invalidConfiguration
               // rather than invalidResponse.
               return dropResult(c.revokeCapabilityGrant("credential", "..", "Not needed"));
           })
        << std::optional(BridgeError::invalidConfiguration(
               "The control-plane endpoint identifier is malformed."));
}

// The fallback reply means a request that wrongly got through would still be recorded, so the zero
// count proves that every row was refused before sending. The second check shows that an invalid
// configuration is reported before any argument, for every row.
void TestCapabilityGrants::argumentChecks()
{
    QFETCH(BridgeCall, call);
    QFETCH(std::optional<BridgeError>, expected);
    test::FakeControlPlane plane;
    plane.setFallbackReply(test::ScriptedReply::json("{}", 500));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(failure(call, client), expected);
    QCOMPARE(plane.requests().size(), 0);

    // A configuration that fails validation is reported before any argument.
    BridgeConfiguration unsafe = plane.configuration();
    // The resource and audience are set to the new URL so they match it. This leaves the
    // plain-HTTP, non-loopback endpoint to trigger the error.
    unsafe.controlPlaneURL = *Url::parse("http://192.168.1.2/api");
    unsafe.marquenResource = unsafe.marquenAudience = unsafe.controlPlaneURL.text();
    QCOMPARE(failure(call, URLSessionVarrowBridgeClient(unsafe)),
             std::optional(BridgeError::invalidConfiguration(
                 "Hosted endpoints must use HTTPS, unless they are loopback development "
                 "endpoints.")));
}

void TestCapabilityGrants::digestForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Every hex digit from 0 to f appears, so the whole lower-case alphabet is accepted.
    QTest::newRow("64 of every digit") << QStringLiteral("0123456789abcdef").repeated(4) << true;
    QTest::newRow("63") << digest('a').chopped(1) << false;
    QTest::newRow("65") << digest('a') + QLatin1Char('a') << false;
    QTest::newRow("one upper-case letter") << QLatin1Char('F') + digest('f').mid(1) << false;
    QTest::newRow("outside hex") << QLatin1Char('g') + digest('a').mid(1) << false;
    QTest::newRow("trailing space") << digest('a').chopped(1) + QLatin1Char(' ') << false;
    // The "sha256:" prefix keeps the length at 64 but adds non-hex characters, so it is refused.
    QTest::newRow("sha256: prefix") << "sha256:" + digest('a').mid(7) << false;
    // A full-width digit one is refused: only ASCII hex digits count.
    QTest::newRow("full-width digit") << QString(QChar(0xFF11)) + digest('a').mid(1) << false;
    QTest::newRow("empty") << QString() << false;
}

// The static check and the client must agree. The echo is given the same text, so an accepted
// digest also passes the reply's echo check, and the outcome depends only on the digest itself.
void TestCapabilityGrants::digestForm()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(URLSessionVarrowBridgeClient::isSHA256Digest(text), accepted);

    // Either digest argument: refused before sending, or sent as given.
    test::FakeControlPlane plane;
    const QJsonObject echo =
        with(with(test::localPolicyActivationDocument("auth-1"), "activationReceiptDigest", text),
             "policyDigest", text);
    plane.setReply("POST", activationsPath, test::ScriptedReply::json(activationReply(echo)));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const auto outcome = failure(registration("auth-1", "session-1", text, text), client);
    // An accepted digest sends exactly one request. A refused one sends none, whether it is passed
    // as both digests or as only one of them.
    QCOMPARE(outcome, accepted ? std::nullopt : invalid);
    QCOMPARE(plane.requests().size(), accepted ? 1 : 0);
    if (!accepted) {
        QCOMPARE(failure(registration("auth-1", "session-1", digest('a'), text), client), invalid);
        QCOMPARE(failure(registration("auth-1", "session-1", text, digest('b')), client), invalid);
        QCOMPARE(plane.requests().size(), 0);
    }
}

void TestCapabilityGrants::revokedGrantEcho_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const auto grantReply = [](const QJsonValue& grant) {
        return json::canonical(QJsonObject{{"grant", grant}});
    };
    // Only an exact, case-sensitive match of the requested identifier confirms the revocation. An
    // empty identifier, null, a list reply or an empty body all fail.
    QTest::newRow("revoked") << grantReply(test::capabilityGrantDocument("grant-1", "revoked"))
                             << true;
    // The state is not judged: the identifier alone confirms the object.
    QTest::newRow("still active") << grantReply(test::capabilityGrantDocument("grant-1")) << true;
    QTest::newRow("another grant")
        << grantReply(test::capabilityGrantDocument("grant-2", "revoked")) << false;
    QTest::newRow("identifier in upper case")
        << grantReply(test::capabilityGrantDocument("GRANT-1", "revoked")) << false;
    QTest::newRow("empty identifier")
        << grantReply(test::capabilityGrantDocument("", "revoked")) << false;
    QTest::newRow("grant null") << grantReply(QJsonValue::Null) << false;
    QTest::newRow("a list instead")
        << grantListReply({test::capabilityGrantDocument("grant-1")}) << false;
    QTest::newRow("empty body") << QByteArray() << false;
}

// The result must equal the "grant" object in the reply parsed on its own. One DELETE is sent
// whether or not the reply is accepted.
void TestCapabilityGrants::revokedGrantEcho()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    plane.setReply("DELETE", grantsPath + "/grant-1", test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const CapabilityGrantRecord grant =
            test::await(client.revokeCapabilityGrant("credential", "grant-1", "Not needed"));
        QVERIFY(accepted);
        QCOMPARE(grant,
                 CapabilityGrantRecord::fromJson(json::parseObject(reply)["grant"].toObject()));
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!accepted);
    }
    QCOMPARE(plane.requests().size(), 1);
}

void TestCapabilityGrants::registrationEcho_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const QJsonObject sent = test::localPolicyActivationDocument("auth-1");

    // The echo must repeat the sent authority, runner session and both digests exactly. A
    // revocation time and unknown keys are tolerated, but a fractional revocation time is not.
    QTest::newRow("exact echo") << activationReply(sent) << true;
    QTest::newRow("echo with a revocation time")
        << activationReply(with(sent, "revokedAt", "2026-01-02T05:00:00Z")) << true;
    QTest::newRow("undeclared keys")
        << json::canonical(
               QJsonObject{{"activation", with(sent, "registeredAt", "now")}, {"status", "ok"}})
        << true;
    QTest::newRow("another authority")
        << activationReply(with(sent, "authorityId", "auth-2")) << false;
    QTest::newRow("another runner session")
        << activationReply(with(sent, "runnerSessionId", "session-2")) << false;
    QTest::newRow("receipt digest in upper case")
        << activationReply(with(sent, "activationReceiptDigest", digest('A'))) << false;
    QTest::newRow("another policy digest")
        << activationReply(with(sent, "policyDigest", digest('c'))) << false;
    QTest::newRow("policy digest missing")
        << activationReply(with(sent, "policyDigest", QJsonValue::Undefined)) << false;
    QTest::newRow("fractional revocation time")
        << activationReply(with(sent, "revokedAt", "2026-01-02T05:00:00.5Z")) << false;
    // The fields must sit inside "activation": the same data at the top level is refused.
    QTest::newRow("no activation") << QByteArray(R"({"authorityId":"auth-1"})") << false;
    // A bare success status is not a registration.
    QTest::newRow("empty body") << QByteArray() << false;
}

// The reply uses status 201, so any 2xx status counts as success. An accepted registration still
// needs the echo in the body.
void TestCapabilityGrants::registrationEcho()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    plane.setReply("POST", activationsPath, test::ScriptedReply::json(reply, 201));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(failure(registerActivation, client), accepted ? std::nullopt : invalid);
    QCOMPARE(plane.requests().size(), 1);
}

void TestCapabilityGrants::revocationEcho_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const QJsonObject revoked =
        test::localPolicyActivationDocument("auth-1", "2026-01-02T05:00:00Z");

    // A revoked activation passes whatever its other fields hold, as long as the identifier
    // matches and "revokedAt" is present.
    QTest::newRow("revoked") << activationReply(revoked) << true;
    // Only the identifier and the presence of a revocation time are judged.
    QTest::newRow("other fields differ")
        << activationReply(
               with(with(revoked, "runnerSessionId", "session-9"), "policyDigest", "not a digest"))
        << true;
    // The revocation time is not compared with the current time, so a time long past still counts.
    QTest::newRow("revocation time long past")
        << activationReply(with(revoked, "revokedAt", "2001-01-01T00:00:00Z")) << true;
    // null, a missing key, or text that is not a date all fail the check for a revocation time.
    QTest::newRow("revocation time null")
        << activationReply(with(revoked, "revokedAt", QJsonValue::Null)) << false;
    QTest::newRow("no revocation time")
        << activationReply(with(revoked, "revokedAt", QJsonValue::Undefined)) << false;
    QTest::newRow("another authority")
        << activationReply(with(revoked, "authorityId", "auth-2")) << false;
    // The identifier match is exact: a trailing space makes it a different authority.
    QTest::newRow("authority with a trailing space")
        << activationReply(with(revoked, "authorityId", "auth-1 ")) << false;
    QTest::newRow("revocation time not a date")
        << activationReply(with(revoked, "revokedAt", "yesterday")) << false;
}

void TestCapabilityGrants::revocationEcho()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    plane.setReply("DELETE", activationsPath + "/auth-1", test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    QCOMPARE(failure(revokeActivation, client), accepted ? std::nullopt : invalid);
    QCOMPARE(plane.requests().size(), 1);
}

// The slash, space and question mark are percent-encoded, so each identifier stays one path
// segment. The empty query shows "?" did not start a query string. Each DELETE carries its reason
// as a JSON body.
void TestCapabilityGrants::identifiersAreOneSegment()
{
    test::FakeControlPlane plane;
    const QString identifier = QStringLiteral("a/b c?d");
    const QString segment = QStringLiteral("a%2Fb%20c%3Fd");
    plane.setJsonReply("DELETE", grantsPath + "/" + segment,
                       QJsonObject{{"grant", test::capabilityGrantDocument(identifier)}});
    plane.setJsonReply("DELETE", activationsPath + "/" + segment,
                       QJsonObject{{"activation", test::localPolicyActivationDocument(
                                                      identifier, "2026-01-02T05:00:00Z")}});
    const URLSessionVarrowBridgeClient client(plane.configuration());

    // The echo is compared with the raw identifier, not its encoded form, so decoding and encoding
    // must agree.
    QCOMPARE(test::await(client.revokeCapabilityGrant("credential", identifier, "r")).grantID,
             identifier);
    test::await(client.revokeLocalPolicyActivation("credential", identifier, "r"));
    QCOMPARE(plane.requests().size(), 2);
    QCOMPARE(plane.requests()[0].path, "/api" + grantsPath + "/" + segment);
    QCOMPARE(plane.requests()[1].path, "/api" + activationsPath + "/" + segment);
    for (const test::RecordedRequest& request : plane.requests()) {
        QCOMPARE(request.query, QString());
        QCOMPARE(request.body, QByteArray(R"({"reason":"r"})"));
    }
}

QTEST_GUILESS_MAIN(TestCapabilityGrants)
#include "tst_capabilitygrants.moc"
