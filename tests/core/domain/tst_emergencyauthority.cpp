/*
 * Checks the emergency authority records: the raw values, listing order and wording of their
 * enumerations, how each record decodes from JSON and how it fails, the defaults that
 * EmergencyAuthorityRequest::make fills in, writing back to JSON and canonical bytes, the rule on
 * fractional seconds, the expiry and activity checks against a clock, and equality. The builders
 * in the anonymous namespace return complete JSON documents that nest one another. A purpose goes
 * into requests, payloads and authorities, a payload goes into a receipt, and a receipt goes into
 * an authority. Each test copies one of these documents, changes one key or field, and compares
 * the decoded or written result.
 */
#include "core/domain/EmergencyAuthority.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/EnumerationRows.h"
#include "support/RecordRows.h"

#include <QtTest>

using namespace varrow;

// Registers these types so QTest data columns and QFETCH can carry them. The optional ones are the
// constructionDefaults inputs, which a row may leave empty.
Q_DECLARE_METATYPE(varrow::EmergencyAccessMode)
Q_DECLARE_METATYPE(varrow::ElevationPurposeKind)
Q_DECLARE_METATYPE(varrow::ElevationConsentCadence)
Q_DECLARE_METATYPE(std::optional<varrow::ElevationPurpose>)
Q_DECLARE_METATYPE(std::optional<varrow::ElevationConsentCadence>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Parses fixed JSON text into an object with the project's own parser. Every builder below starts
// from text written this way.
QJsonObject object(const char* text)
{
    return json::parseObject(QByteArray(text));
}

// Reads an ISO 8601 timestamp with Qt's own parser rather than with the decoder under test.
// Expected instants therefore do not come from the code being checked.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// A purpose with both of its keys. The request, payload and authority documents all share it.
QJsonObject completePurpose()
{
    return object(R"({"kind":"incident_response","summary":"Contain the beacon"})");
}

// A key registration with its three keys. authorityRoundTrip expects toJson to give this exact
// object back.
QJsonObject completeKey()
{
    return object(R"({"type":"ed25519.v1",
        "keyId":"ed25519:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "publicKeyPem":"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n"})");
}

// A pending request whose expiresAt is 300 seconds after requestedAt, which matches ttlSeconds.
// timeTests uses that expiresAt as its reference instant.
QJsonObject completeRequest()
{
    QJsonObject request = object(R"({"requestId":"ear-1","connectionId":"conn-1",
        "deviceId":"varrow-macos-1","clientLabel":"ChatGPT","displayFingerprint":"AB12",
        "mode":"autonomous_containment","capabilities":["process.kill","net.block"],
        "profile":"active_security","requestedRoots":["/Users/example/Work","/tmp"],
        "consentCadence":"authority_window","maxActions":20,"reason":"Beacon seen",
        "ttlSeconds":300,"state":"pending","expiresAt":"2026-01-02T03:09:05Z",
        "requestedAt":"2026-01-02T03:04:05Z"})");
    // The purpose is inserted from completePurpose, so every document carries the same nested
    // object.
    request.insert(QStringLiteral("purpose"), completePurpose());
    return request;
}

QJsonObject completePayload()
{
    // The signed payload of a receipt. Its fields repeat those of completeAuthority, and its dates
    // are whole seconds, which decoding requires by default.
    QJsonObject payload = object(R"({"type":"varrow.bounded-elevation.v1","authorityId":"auth-1",
        "requestId":"ear-1","connectionId":"conn-1","deviceId":"varrow-macos-1",
        "mode":"assisted","capabilities":["process.list"],"profile":"monitoring_and_probes",
        "canonicalRoots":["/Users/example/Work"],"consentCadence":"per_action","maxActions":100,
        "issuedAt":"2026-01-02T03:04:05Z","expiresAt":"2026-01-02T03:09:05Z",
        "nonce":"bm9uY2U"})");
    payload.insert(QStringLiteral("purpose"), completePurpose());
    return payload;
}

QJsonObject completeReceipt()
{
    // The receipt is an envelope of key id, algorithm and signature around completePayload.
    QJsonObject receipt = object(R"({"type":"varrow.device-signed-envelope.v1",
        "algorithm":"Ed25519",
        "keyId":"ed25519:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "signatureBase64url":"c2lnbmF0dXJl-_x"})");
    receipt.insert(QStringLiteral("payload"), completePayload());
    return receipt;
}

QJsonObject completeAuthority()
{
    // A revoked authority whose fields match its receipt payload. It also carries revokedAt, one
    // minute after issuedAt, and a revocation reason; records_data treats these two keys as
    // optional.
    QJsonObject authority = object(R"({"authorityId":"auth-1","requestId":"ear-1",
        "connectionId":"conn-1","deviceId":"varrow-macos-1","mode":"assisted",
        "capabilities":["process.list"],"profile":"monitoring_and_probes",
        "canonicalRoots":["/Users/example/Work"],"consentCadence":"per_action","maxActions":100,
        "issuedAt":"2026-01-02T03:04:05Z","expiresAt":"2026-01-02T03:09:05Z","state":"revoked",
        "revokedAt":"2026-01-02T03:05:05Z","revocationReason":"Stopped by the user",
        "receiptDigest":"sha256:abc"})");
    authority.insert(QStringLiteral("purpose"), completePurpose());
    authority.insert(QStringLiteral("receipt"), completeReceipt());
    return authority;
}

// Decodes the complete authority and then overrides only state and expiresAt. The activity checks
// can vary those two while every other field stays valid.
EmergencyAuthority authorityIn(EmergencyAuthorityState state, const QDateTime& expiresAt)
{
    EmergencyAuthority authority = EmergencyAuthority::fromJson(completeAuthority());
    authority.state = state;
    authority.expiresAt = expiresAt;
    return authority;
}

} // namespace

// QtTest runs the slots in declaration order. Each slot ending in _data fills the rows that the
// slot of the same name reads with QFETCH.
class TestEmergencyAuthority : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValues_data();
    void rawValues() { test::checkRawValueRow(); }
    void listingOrder();
    void wording();
    void records_data();
    void records() { test::checkRecordRow(); }
    void constructionDefaults_data();
    void constructionDefaults();
    void decodingTakesNoDefaults_data();
    void decodingTakesNoDefaults();
    void optionalKeysAreLeftOut();
    void authorityRoundTrip();
    void datesInsideReceiptsAreWholeSeconds();
    void timeTests();
    void receiptEquality();
};

void TestEmergencyAuthority::rawValues_data()
{
    test::addRawValueColumns();
    test::addRawValueRows<EmergencyAccessMode>("EmergencyAccessMode");
    test::addRawValueRows<ElevationPurposeKind>("ElevationPurposeKind");
    test::addRawValueRows<ElevationConsentCadence>("ElevationConsentCadence");
    test::addRawValueRows<EmergencyAuthorityState>("EmergencyAuthorityState");
}

void TestEmergencyAuthority::listingOrder()
{
    // The comparison covers both the members and their sequence, so a reordered enumeration fails
    // here even if no case is lost.
    const std::array modes{EmergencyAccessMode::assisted,
                           EmergencyAccessMode::autonomousContainment};
    QVERIFY(allCases<EmergencyAccessMode>() == modes);
    const std::array kinds{
        ElevationPurposeKind::offroadProbe, ElevationPurposeKind::incidentResponse,
        ElevationPurposeKind::adversarialTesting, ElevationPurposeKind::emergencyContainment};
    QVERIFY(allCases<ElevationPurposeKind>() == kinds);
    const std::array cadences{ElevationConsentCadence::perAction,
                              ElevationConsentCadence::authorityWindow};
    QVERIFY(allCases<ElevationConsentCadence>() == cadences);
}

void TestEmergencyAuthority::wording()
{
    // Titles and details are compared word for word, so any change to this wording must also
    // change these expectations.
    QCOMPARE(title(EmergencyAccessMode::assisted), QStringLiteral("Assisted response"));
    QCOMPARE(detail(EmergencyAccessMode::assisted),
             QStringLiteral("Varrow can investigate with these powers, but asks before each "
                            "consequential action."));
    QCOMPARE(title(EmergencyAccessMode::autonomousContainment),
             QStringLiteral("Autonomous containment"));
    QCOMPARE(detail(EmergencyAccessMode::autonomousContainment),
             QStringLiteral("Varrow may act immediately within these exact powers to contain an "
                            "active incident until access expires or you stop it."));
    QCOMPARE(title(ElevationPurposeKind::offroadProbe),
             QStringLiteral("Investigate something unusual"));
    QCOMPARE(title(ElevationPurposeKind::incidentResponse),
             QStringLiteral("Respond to an incident"));
    QCOMPARE(title(ElevationPurposeKind::adversarialTesting),
             QStringLiteral("Authorized adversarial testing"));
    QCOMPARE(title(ElevationPurposeKind::emergencyContainment),
             QStringLiteral("Emergency containment"));
    QCOMPARE(title(ElevationConsentCadence::perAction), QStringLiteral("Ask before every action"));
    QCOMPARE(title(ElevationConsentCadence::authorityWindow),
             QStringLiteral("Approve this bounded window"));
}

void TestEmergencyAuthority::records_data()
{
    test::addRecordColumns();
    // Each call gives the shared helper a reader that only decodes, the complete document and a
    // list of keys. For ElevationPurpose the list holds both of its keys.
    test::addRecordRows("ElevationPurpose", test::recordReader<ElevationPurpose>(),
                        completePurpose(), {"kind", "summary"});
    test::addRecordRows("EmergencyAuthorityKeyRegistration",
                        test::recordReader<EmergencyAuthorityKeyRegistration>(), completeKey(),
                        {"type", "keyId", "publicKeyPem"});
    const QJsonObject request = completeRequest();
    QStringList requestKeys = request.keys();
    // displayFingerprint is removed from the request's key list. optionalKeysAreLeftOut decodes a
    // request with it set to null and finds the field empty.
    requestKeys.removeOne(QStringLiteral("displayFingerprint"));
    test::addRecordRows(
        "EmergencyAuthorityRequest",
        [](const QJsonObject& o) { (void)EmergencyAuthorityRequest::fromJson(o); }, request,
        requestKeys);
    test::addRecordRows(
        "EmergencyAuthorityPayload",
        [](const QJsonObject& o) { (void)EmergencyAuthorityPayload::fromJson(o); },
        completePayload(), completePayload().keys());
    test::addRecordRows(
        "EmergencyAuthorityReceipt",
        [](const QJsonObject& o) { (void)EmergencyAuthorityReceipt::fromJson(o); },
        completeReceipt(), completeReceipt().keys());
    QStringList authorityKeys = completeAuthority().keys();
    // revokedAt and revocationReason are removed from the authority's key list.
    // optionalKeysAreLeftOut decodes an authority without them.
    authorityKeys.removeOne(QStringLiteral("revokedAt"));
    authorityKeys.removeOne(QStringLiteral("revocationReason"));
    test::addRecordRows(
        "EmergencyAuthority", [](const QJsonObject& o) { (void)EmergencyAuthority::fromJson(o); },
        completeAuthority(), authorityKeys);

    // A failing nested record fails the whole authority.
    const test::RecordReader reader = [](const QJsonObject& o) {
        (void)EmergencyAuthority::fromJson(o);
    };
    QJsonObject authority = completeAuthority();
    QJsonObject receipt = completeReceipt();
    QJsonObject payload = completePayload();
    // maxActions written as a string instead of a number breaks the payload two levels down,
    // inside the receipt inside the authority.
    payload.insert(QStringLiteral("maxActions"), QStringLiteral("100"));
    receipt.insert(QStringLiteral("payload"), payload);
    authority.insert(QStringLiteral("receipt"), receipt);
    // The last column is the expected outcome. False means fromJson must throw for this document.
    QTest::newRow("authority whose receipt payload is wrong") << reader << authority << false;
    authority = completeAuthority();
    QJsonObject purpose = completePurpose();
    // Raw values are matched by exact case, so a capitalised kind counts as unknown.
    purpose.insert(QStringLiteral("kind"), QStringLiteral("Incident_response"));
    authority.insert(QStringLiteral("purpose"), purpose);
    QTest::newRow("authority with an unknown purpose kind") << reader << authority << false;
    authority = completeAuthority();
    // A single null element in canonicalRoots is enough to reject the whole authority.
    authority.insert(QStringLiteral("canonicalRoots"), QJsonArray{"/a", QJsonValue::Null});
    QTest::newRow("authority with a null root") << reader << authority << false;
    // Values themselves are not checked here.
    QJsonObject odd = completeRequest();
    // An empty root list, a repeated capability, a very large maxActions, a negative ttlSeconds
    // and an empty requestId all have the right JSON types. This row therefore expects decoding to
    // succeed.
    odd.insert(QStringLiteral("requestedRoots"), QJsonArray());
    odd.insert(QStringLiteral("capabilities"), QJsonArray{"x", "x"});
    odd.insert(QStringLiteral("maxActions"), 100000);
    odd.insert(QStringLiteral("ttlSeconds"), -1);
    odd.insert(QStringLiteral("requestId"), QString());
    QTest::newRow("request with odd values") << test::RecordReader([](const QJsonObject& o) {
        (void)EmergencyAuthorityRequest::fromJson(o);
    }) << odd << true;
}

void TestEmergencyAuthority::constructionDefaults_data()
{
    // The three optional columns hold the inputs that make may be given or not. The expected
    // columns hold what the built request ends up with.
    QTest::addColumn<EmergencyAccessMode>("mode");
    QTest::addColumn<std::optional<ElevationPurpose>>("purpose");
    QTest::addColumn<std::optional<ElevationConsentCadence>>("cadence");
    QTest::addColumn<std::optional<qint64>>("maxActions");
    QTest::addColumn<ElevationPurposeKind>("expectedKind");
    QTest::addColumn<QString>("expectedSummary");
    QTest::addColumn<ElevationConsentCadence>("expectedCadence");
    QTest::addColumn<qint64>("expectedMaxActions");
    const QString reason = QStringLiteral("Beacon seen");
    const ElevationPurpose given{ElevationPurposeKind::offroadProbe, QStringLiteral("Look")};
    // Containment with nothing given: the kind becomes emergencyContainment, the reason becomes
    // the summary, the cadence becomes authorityWindow and maxActions becomes 20.
    QTest::newRow("containment, all left out")
        << EmergencyAccessMode::autonomousContainment << std::optional<ElevationPurpose>()
        << std::optional<ElevationConsentCadence>() << std::optional<qint64>()
        << ElevationPurposeKind::emergencyContainment << reason
        << ElevationConsentCadence::authorityWindow << qint64(20);
    // Assisted mode has other defaults: incidentResponse, perAction and 100 actions, again with
    // the reason as summary.
    QTest::newRow("assisted, all left out")
        << EmergencyAccessMode::assisted << std::optional<ElevationPurpose>()
        << std::optional<ElevationConsentCadence>() << std::optional<qint64>()
        << ElevationPurposeKind::incidentResponse << reason << ElevationConsentCadence::perAction
        << qint64(100);
    // Given values win over the mode's defaults, even a per-action cadence and a limit of 3 under
    // containment.
    QTest::newRow("containment, all given")
        << EmergencyAccessMode::autonomousContainment << std::optional(given)
        << std::optional(ElevationConsentCadence::perAction) << std::optional<qint64>(3)
        << ElevationPurposeKind::offroadProbe << QStringLiteral("Look")
        << ElevationConsentCadence::perAction << qint64(3);
    // A limit of 0 counts as given, not as missing, so it stays 0 instead of becoming 100.
    QTest::newRow("assisted, only the limit given")
        << EmergencyAccessMode::assisted << std::optional<ElevationPurpose>()
        << std::optional<ElevationConsentCadence>() << std::optional<qint64>(0)
        << ElevationPurposeKind::incidentResponse << reason << ElevationConsentCadence::perAction
        << qint64(0);
}

void TestEmergencyAuthority::constructionDefaults()
{
    QFETCH(EmergencyAccessMode, mode);
    QFETCH(std::optional<ElevationPurpose>, purpose);
    QFETCH(std::optional<ElevationConsentCadence>, cadence);
    QFETCH(std::optional<qint64>, maxActions);
    QFETCH(ElevationPurposeKind, expectedKind);
    QFETCH(QString, expectedSummary);
    QFETCH(ElevationConsentCadence, expectedCadence);
    QFETCH(qint64, expectedMaxActions);
    // Arguments are positional. Only mode and the three optional inputs change from row to row,
    // and displayFingerprint is passed as std::nullopt.
    const auto request = EmergencyAuthorityRequest::make(
        "ear-1", "conn-1", "varrow-macos-1", "ChatGPT", std::nullopt, mode, {"process.kill"},
        "Beacon seen", 300, EmergencyAuthorityState::pending, at("2026-01-02T03:09:05Z"),
        at("2026-01-02T03:04:05Z"), CapabilityProfile::activeSecurity, purpose, {"/tmp"}, cadence,
        maxActions);
    QCOMPARE(request.mode, mode);
    QCOMPARE(request.purpose.kind, expectedKind);
    QCOMPARE(request.purpose.summary, expectedSummary);
    QCOMPARE(request.consentCadence, expectedCadence);
    QCOMPARE(request.maxActions, expectedMaxActions);
    // Fields that have no default pass through unchanged in every row.
    QCOMPARE(request.reason, QStringLiteral("Beacon seen"));
    QCOMPARE(request.requestedRoots, QStringList{"/tmp"});
    QCOMPARE(request.ttlSeconds, qint64(300));
    QCOMPARE(request.profile, CapabilityProfile::activeSecurity);
}

// Each row names a key that make would default. When reading JSON, that key's absence must be an
// error instead.
void TestEmergencyAuthority::decodingTakesNoDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("maxActions") << "maxActions";
    QTest::newRow("consentCadence") << "consentCadence";
    QTest::newRow("purpose") << "purpose";
    QTest::newRow("requestedRoots") << "requestedRoots";
}

void TestEmergencyAuthority::decodingTakesNoDefaults()
{
    QFETCH(QString, key);
    QJsonObject request = completeRequest();
    request.remove(key);
    // Removing any one of these keys must throw json::DecodingError; no default is filled in.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, EmergencyAuthorityRequest::fromJson(request));
}

void TestEmergencyAuthority::optionalKeysAreLeftOut()
{
    QJsonObject document = completeRequest();
    // A null displayFingerprint decodes to an empty optional. Writing then omits the key instead
    // of writing null.
    document.insert(QStringLiteral("displayFingerprint"), QJsonValue::Null);
    const auto request = EmergencyAuthorityRequest::fromJson(document);
    QVERIFY(!request.displayFingerprint);
    QVERIFY(!request.toJson().contains(QStringLiteral("displayFingerprint")));
    // The complete request does write the fingerprint, so the omission above comes from the empty
    // optional alone.
    QVERIFY(EmergencyAuthorityRequest::fromJson(completeRequest())
                .toJson()
                .contains(QStringLiteral("displayFingerprint")));

    // Here the keys are removed rather than set to null. This form of absence also leaves the
    // optionals empty and keeps them out of the written object.
    document = completeAuthority();
    document.remove(QStringLiteral("revokedAt"));
    document.remove(QStringLiteral("revocationReason"));
    const auto authority = EmergencyAuthority::fromJson(document);
    QVERIFY(!authority.revokedAt);
    QVERIFY(!authority.revocationReason);
    const QJsonObject written = authority.toJson();
    QVERIFY(!written.contains(QStringLiteral("revokedAt")));
    QVERIFY(!written.contains(QStringLiteral("revocationReason")));
}

void TestEmergencyAuthority::authorityRoundTrip()
{
    const auto authority = EmergencyAuthority::fromJson(completeAuthority());
    // id() gives the authorityId, auth-1 in the complete document.
    QCOMPARE(authority.id(), QStringLiteral("auth-1"));
    QCOMPARE(authority.receipt.payload.canonicalRoots, QStringList{"/Users/example/Work"});
    QCOMPARE(authority.revokedAt, std::optional(at("2026-01-02T03:05:05Z")));

    // Written, the dates are canonical timestamps; the same keys come back.
    const QJsonObject written = authority.toJson();
    // The written keys equal the input keys: nothing is added or dropped, and the revocation keys
    // are written because they are set.
    QCOMPARE(written.keys(), completeAuthority().keys());
    // A whole-second input is written back with a .000 millisecond part. That is why reading it
    // again needs Fraction::allowed.
    QCOMPARE(written.value("issuedAt").toString(), QStringLiteral("2026-01-02T03:04:05.000Z"));
    QCOMPARE(written.value("receipt").toObject().value("payload").toObject().value("expiresAt"),
             QJsonValue(QStringLiteral("2026-01-02T03:09:05.000Z")));
    // Read back with fractions allowed, the written form gives an authority equal to the first
    // one.
    QCOMPARE(EmergencyAuthority::fromJson(written, iso8601::Fraction::allowed), authority);

    // Through the canonical bytes and back.
    const QByteArray bytes = json::canonical(written);
    // The canonical form sorts keys, so authorityId comes first and canonicalRoots second among
    // the complete authority's keys.
    QVERIFY(
        bytes.startsWith(R"({"authorityId":"auth-1","canonicalRoots":["/Users/example/Work"],)"));
    // No line breaks and no space after colons or commas: the bytes are the compact form.
    QVERIFY(!bytes.contains('\n') && !bytes.contains("\": ") && !bytes.contains(", \""));
    const auto reread =
        EmergencyAuthority::fromJson(json::parseObject(bytes), iso8601::Fraction::allowed);
    QCOMPARE(reread, authority);
    // Canonicalising the re-read authority gives the same bytes again, so the written form is
    // stable over repeated round trips.
    QCOMPARE(json::canonical(reread.toJson()), bytes);

    // Read as the control plane's reply, the written form is refused: it carries fractions.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, EmergencyAuthority::fromJson(written));

    // Requests, keys and purposes round-trip as well.
    const auto request = EmergencyAuthorityRequest::fromJson(completeRequest());
    // The request round trip also reads with Fraction::allowed, as the authority round trip does.
    QCOMPARE(EmergencyAuthorityRequest::fromJson(request.toJson(), iso8601::Fraction::allowed),
             request);
    const auto key = EmergencyAuthorityKeyRegistration::fromJson(completeKey());
    // Key registrations and purposes hold no dates, so their written objects can be compared
    // directly with the input objects.
    QCOMPARE(key.toJson(), completeKey());
    QCOMPARE(ElevationPurpose::fromJson(completePurpose()).toJson(), completePurpose());
}

void TestEmergencyAuthority::datesInsideReceiptsAreWholeSeconds()
{
    QJsonObject authority = completeAuthority();
    QJsonObject receipt = completeReceipt();
    QJsonObject payload = completePayload();
    // A 678-millisecond fraction on one date inside the receipt payload is enough to refuse the
    // whole authority by default.
    payload.insert(QStringLiteral("issuedAt"), QStringLiteral("2026-01-02T03:04:05.678Z"));
    receipt.insert(QStringLiteral("payload"), payload);
    authority.insert(QStringLiteral("receipt"), receipt);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, EmergencyAuthority::fromJson(authority));
    // With fractions allowed, the same document decodes and keeps the milliseconds; nothing is
    // rounded away.
    const auto allowed = EmergencyAuthority::fromJson(authority, iso8601::Fraction::allowed);
    QCOMPARE(allowed.receipt.payload.issuedAt, at("2026-01-02T03:04:05.678Z"));
}

void TestEmergencyAuthority::timeTests()
{
    // now is exactly the complete request's expiresAt, 300 seconds after requestedAt.
    const QDateTime now = at("2026-01-02T03:09:05Z");
    auto request = EmergencyAuthorityRequest::fromJson(completeRequest());
    // Expiry includes its own instant: at expiresAt the request is already expired, while one
    // millisecond earlier it is not.
    QVERIFY(request.isExpired(now));
    QVERIFY(!request.isExpired(now.addMSecs(-1)));
    QVERIFY(request.isExpired(now.addSecs(1)));

    // isActive needs the active state and an expiry strictly after now. An expiry equal to now is
    // inactive, and one a millisecond later is active.
    QVERIFY(!authorityIn(EmergencyAuthorityState::active, now).isActive(now));
    QVERIFY(authorityIn(EmergencyAuthorityState::active, now.addMSecs(1)).isActive(now));
    // Every other state is inactive, even with a year left before expiry.
    for (const auto state :
         {EmergencyAuthorityState::pending, EmergencyAuthorityState::approved,
          EmergencyAuthorityState::denied, EmergencyAuthorityState::expired,
          EmergencyAuthorityState::revoked, EmergencyAuthorityState::withdrawn}) {
        QVERIFY(!authorityIn(state, now.addYears(1)).isActive(now));
    }
    // Without an argument the system clock decides.
    QVERIFY(authorityIn(EmergencyAuthorityState::active, at("2100-01-01T00:00:00Z")).isActive());
    QVERIFY(!authorityIn(EmergencyAuthorityState::active, at("2000-01-01T00:00:00Z")).isActive());
    // expiresAt is a plain field, so the request is moved into the past by assigning it directly.
    request.expiresAt = at("2000-01-01T00:00:00Z");
    QVERIFY(request.isExpired());
}

void TestEmergencyAuthority::receiptEquality()
{
    const auto receipt = EmergencyAuthorityReceipt::fromJson(completeReceipt());
    // Two decodings of one document compare equal, so equality is by value.
    QCOMPARE(EmergencyAuthorityReceipt::fromJson(completeReceipt()), receipt);

    EmergencyAuthorityReceipt shifted = receipt;
    // A shift of one millisecond in the payload is enough to make the receipts unequal.
    shifted.payload.issuedAt = shifted.payload.issuedAt.addMSecs(1);
    QVERIFY(!(shifted == receipt));

    EmergencyAuthorityReceipt recased = receipt;
    // The signature is compared by exact case.
    recased.signatureBase64URL = receipt.signatureBase64URL.toUpper();
    QVERIFY(!(recased == receipt));

    // The same instant written in another zone is the same receipt.
    QJsonObject document = completeReceipt();
    QJsonObject payload = completePayload();
    // Written at +01:00, this time of 04:04:05 is the same instant as the payload's 03:04:05Z, so
    // the decoded receipt equals the original.
    payload.insert(QStringLiteral("issuedAt"), QStringLiteral("2026-01-02T04:04:05+01:00"));
    document.insert(QStringLiteral("payload"), payload);
    QCOMPARE(EmergencyAuthorityReceipt::fromJson(document), receipt);

    EmergencyAuthorityReceipt moreRoots = receipt;
    // Adding a root to the signed payload changes the receipt, so list contents take part in
    // equality.
    moreRoots.payload.canonicalRoots.append(QStringLiteral("/tmp"));
    QVERIFY(!(moreRoots == receipt));

    auto authority = EmergencyAuthority::fromJson(completeAuthority());
    auto other = authority;
    // A different nonce deep in the nested receipt payload is enough to make two authorities
    // unequal.
    other.receipt.payload.nonce = QStringLiteral("b3RoZXI");
    QVERIFY(!(other == authority));
}

// Builds a main function that runs this test class without a GUI application.
QTEST_GUILESS_MAIN(TestEmergencyAuthority)
#include "tst_emergencyauthority.moc"
