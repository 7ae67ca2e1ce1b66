/*
 * Tests decoding and validation of incoming control requests and their two nested records, a
 * requested capability grant and a requested delegated approval. Helpers build a complete request
 * from a complete grant and a complete approval; each test reads that document or a copy with one
 * key changed. Covered are raw values and listing order, required keys, how a grant's duration and
 * lifetime are chosen between nested and top-level fields, the exact-binding rules on an approval,
 * the date format, expiry and equality. Lengths in the binding rules are counted in grapheme
 * clusters, not code units or bytes.
 */
#include "core/domain/ControlRequest.h"

#include "base/Json.h"
#include "support/EnumerationRows.h"
#include "support/RecordRows.h"

#include <QtTest>

using namespace varrow;

using ApprovalChange = std::function<void(RequestedDelegatedApproval&)>;
// Stores a change function in a data column, so each exactBinding row can alter one field of a
// valid approval.
Q_DECLARE_METATYPE(ApprovalChange)
Q_DECLARE_METATYPE(varrow::CapabilityGrantDuration)

namespace {

// Sixty-four lowercase hexadecimal digits, the valid form for both digest fields; the invalid
// variants are built from it.
const QString digest =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QJsonObject object(const char* text)
{
    return json::parseObject(QByteArray(text));
}

// Every grant key set; the nested lifetime 28800 wins over the top-level 600, as grantDefaults
// expects.
QJsonObject completeGrant()
{
    return object(R"({"connectionId":"conn-1","scopes":["files.read","net.probe"],
        "expiresInSeconds":600,"bundleId":"bundle-1","hasConsequentialCapabilities":true,
        "allowsGrantWindow":true,"duration":{"kind":"time_bound","expiresInSeconds":28800}})");
}

// Every approval key set, including the optional capabilityId, with both digests taken from the
// constant; it passes hasValidExactBinding as read.
QJsonObject completeApproval()
{
    QJsonObject approval = object(R"({"targetDeviceId":"varrow-macos-target",
        "approverDeviceId":"varrow-macos-approver","action":"remote_session",
        "subjectId":"session.1","capabilityId":"cap-1","approvalTtlSeconds":300})");
    approval.insert(QStringLiteral("requestDigest"), digest);
    approval.insert(QStringLiteral("parametersDigest"), digest);
    return approval;
}

// Both nested records present; expiresAt lies ten minutes after requestedAt.
QJsonObject completeRequest()
{
    QJsonObject request = object(R"({"requestId":"req-1","kind":"delegated_approval",
        "clientLabel":"ChatGPT","displayFingerprint":"AB12-CD34","state":"pending",
        "targetState":"awaiting_device","requestedAt":"2026-01-02T03:04:05Z",
        "expiresAt":"2026-01-02T03:14:05Z"})");
    request.insert(QStringLiteral("requestedGrant"), completeGrant());
    request.insert(QStringLiteral("requestedDelegatedApproval"), completeApproval());
    return request;
}

RequestedDelegatedApproval validApproval()
{
    return RequestedDelegatedApproval::fromJson(completeApproval());
}

// n grapheme clusters of "e" with a combining acute accent: two code units, three UTF-8 bytes each.
QString combined(int n)
{
    QString text;
    for (int i = 0; i < n; ++i) {
        text += QString::fromUtf8("e\xcc\x81");
    }
    return text;
}

// Parses ISO 8601 text, used for the expected instants.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

} // namespace

class TestControlRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValues_data();
    void rawValues() { test::checkRawValueRow(); }
    void listingOrder();
    void records_data();
    void records() { test::checkRecordRow(); }
    void grantDuration_data();
    void grantDuration();
    void grantDefaults();
    void exactBinding_data();
    void exactBinding();
    void requestReading();
    void requestKindIsNotRelatedToNestedRecords();
    void requestDatesAreWholeSeconds_data();
    void requestDatesAreWholeSeconds();
    void expiry();
    void equality();
};

void TestControlRequest::rawValues_data()
{
    test::addRawValueColumns();
    test::addRawValueRows<ControlRequestKind>("ControlRequestKind");
    test::addRawValueRows<ControlRequestState>("ControlRequestState");
    test::addRawValueRows<ControlRequestDecision>("ControlRequestDecision");
    test::addRawValueRows<CapabilityGrantDuration>("CapabilityGrantDuration");
    test::addRawValueRows<CapabilityGrantActionConsentCadence>(
        "CapabilityGrantActionConsentCadence");
}

// allCases must list the durations and cadences in this order.
void TestControlRequest::listingOrder()
{
    const std::array durations{CapabilityGrantDuration::once, CapabilityGrantDuration::oneHour,
                               CapabilityGrantDuration::timeBound,
                               CapabilityGrantDuration::untilRevoked};
    QVERIFY(allCases<CapabilityGrantDuration>() == durations);
    const std::array cadences{CapabilityGrantActionConsentCadence::perAction,
                              CapabilityGrantActionConsentCadence::grantWindow};
    QVERIFY(allCases<CapabilityGrantActionConsentCadence>() == cadences);
}

void TestControlRequest::records_data()
{
    test::addRecordColumns();
    // Each record type gets its reader, a complete document and a key list; the lists leave out
    // the keys that other tests show to be optional, such as capabilityId and displayFingerprint.
    test::addRecordRows("RequestedCapabilityGrant", test::recordReader<RequestedCapabilityGrant>(),
                        completeGrant(), {QStringLiteral("scopes")});
    test::addRecordRows("RequestedDelegatedApproval",
                        test::recordReader<RequestedDelegatedApproval>(), completeApproval(),
                        {"targetDeviceId", "approverDeviceId", "action", "subjectId",
                         "requestDigest", "parametersDigest", "approvalTtlSeconds"});
    test::addRecordRows("IncomingControlRequest", test::recordReader<IncomingControlRequest>(),
                        completeRequest(),
                        {"requestId", "kind", "clientLabel", "state", "expiresAt"});

    // Nested failures fail the whole request; element types count too.
    const auto reader = test::recordReader<IncomingControlRequest>();
    QJsonObject request = completeRequest();
    QJsonObject grant = completeGrant();
    // A number among the scopes fails the grant, and with it the whole request.
    grant.insert(QStringLiteral("scopes"), QJsonArray{QStringLiteral("a"), 1});
    request.insert(QStringLiteral("requestedGrant"), grant);
    QTest::newRow("request with a number among the scopes") << reader << request << false;
    request = completeRequest();
    QJsonObject approval = completeApproval();
    approval.remove(QStringLiteral("subjectId"));
    request.insert(QStringLiteral("requestedDelegatedApproval"), approval);
    QTest::newRow("request whose approval lacks a key") << reader << request << false;
    request = completeRequest();
    // The unknown kind and the capitalised state fail because raw values match exactly.
    request.insert(QStringLiteral("kind"), QStringLiteral("emergency"));
    QTest::newRow("request of an unknown kind") << reader << request << false;
    request = completeRequest();
    request.insert(QStringLiteral("state"), QStringLiteral("Pending"));
    QTest::newRow("request in an unknown state") << reader << request << false;
    approval = completeApproval();
    // A lifetime must be a whole number: 300.5 fails.
    approval.insert(QStringLiteral("approvalTtlSeconds"), 300.5);
    QTest::newRow("approval with a fractional lifetime")
        << test::recordReader<RequestedDelegatedApproval>() << approval << false;
}

// Rows give the grant's duration and lifetime: oneHour and 3600 when nothing says otherwise; a
// nested lifetime wins over the top-level one; a nested kind without a lifetime, or with a null
// one, takes the top-level lifetime or 3600. Columns after readable are unused in failing rows.
void TestControlRequest::grantDuration_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<CapabilityGrantDuration>("duration");
    QTest::addColumn<qint64>("seconds");
    const auto oneHour = CapabilityGrantDuration::oneHour;
    QTest::newRow("no duration") << QByteArray(R"({"scopes":[]})") << true << oneHour
                                 << qint64(3600);
    QTest::newRow("null duration")
        << QByteArray(R"({"scopes":[],"duration":null})") << true << oneHour << qint64(3600);
    QTest::newRow("no duration, top-level lifetime")
        << QByteArray(R"({"scopes":[],"expiresInSeconds":600})") << true << oneHour << qint64(600);
    QTest::newRow("nested lifetime wins")
        << QByteArray(
               R"({"scopes":[],"expiresInSeconds":600,"duration":{"kind":"time_bound","expiresInSeconds":28800}})")
        << true << CapabilityGrantDuration::timeBound << qint64(28800);
    QTest::newRow("nested kind, top-level lifetime")
        << QByteArray(R"({"scopes":[],"expiresInSeconds":600,"duration":{"kind":"until_revoked"}})")
        << true << CapabilityGrantDuration::untilRevoked << qint64(600);
    QTest::newRow("nested kind, no lifetime")
        << QByteArray(R"({"scopes":[],"duration":{"kind":"until_revoked"}})") << true
        << CapabilityGrantDuration::untilRevoked << qint64(3600);
    QTest::newRow("nested null lifetime")
        << QByteArray(
               R"({"scopes":[],"expiresInSeconds":600,"duration":{"kind":"once","expiresInSeconds":null}})")
        << true << CapabilityGrantDuration::once << qint64(600);
    // The duration must be an object with a known kind; a bare raw value, a missing or unknown
    // kind, or a lifetime as text or with a fraction fails.
    QTest::newRow("bare raw value")
        << QByteArray(R"({"scopes":[],"duration":"one_hour"})") << false << oneHour << qint64(0);
    QTest::newRow("object without kind")
        << QByteArray(R"({"scopes":[],"duration":{"expiresInSeconds":60}})") << false << oneHour
        << qint64(0);
    QTest::newRow("unknown kind") << QByteArray(R"({"scopes":[],"duration":{"kind":"forever"}})")
                                  << false << oneHour << qint64(0);
    QTest::newRow("nested lifetime as text")
        << QByteArray(R"({"scopes":[],"duration":{"kind":"once","expiresInSeconds":"60"}})")
        << false << oneHour << qint64(0);
    QTest::newRow("top-level lifetime with a fraction")
        << QByteArray(R"({"scopes":[],"expiresInSeconds":60.5})") << false << oneHour << qint64(0);
}

void TestControlRequest::grantDuration()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, readable);
    QFETCH(CapabilityGrantDuration, duration);
    QFETCH(qint64, seconds);
    const QJsonObject object = json::parseObject(document);
    if (!readable) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, RequestedCapabilityGrant::fromJson(object));
        return;
    }
    const RequestedCapabilityGrant grant = RequestedCapabilityGrant::fromJson(object);
    QCOMPARE(grant.duration, duration);
    QCOMPARE(grant.expiresInSeconds, seconds);
}

void TestControlRequest::grantDefaults()
{
    // Only scopes is required; the other fields default to absent or false, and the scope order is
    // kept as given, not sorted.
    const auto grant = RequestedCapabilityGrant::fromJson(object(R"({"scopes":["b","a"]})"));
    QCOMPARE(grant.scopes, (QStringList{"b", "a"}));
    QVERIFY(!grant.connectionID);
    QVERIFY(!grant.bundleID);
    QCOMPARE(grant.hasConsequentialCapabilities, false);
    QCOMPARE(grant.allowsGrantWindow, false);

    const auto full = RequestedCapabilityGrant::fromJson(completeGrant());
    // Aggregate order: connection, scopes, lifetime, bundle, the two flags, then duration.
    const RequestedCapabilityGrant expected{QStringLiteral("conn-1"),
                                            {"files.read", "net.probe"},
                                            28800,
                                            QStringLiteral("bundle-1"),
                                            true,
                                            true,
                                            CapabilityGrantDuration::timeBound};
    QVERIFY(full == expected);
}

void TestControlRequest::exactBinding_data()
{
    QTest::addColumn<ApprovalChange>("change");
    QTest::addColumn<bool>("valid");
    // A pointer to member lets one helper change any QString field; capturing by copy keeps each
    // function valid after the loop ends.
    auto set = [](QString RequestedDelegatedApproval::*field, QString value) {
        return ApprovalChange([=](RequestedDelegatedApproval& a) { a.*field = value; });
    };
    auto ttl = [](qint64 seconds) {
        return ApprovalChange(
            [=](RequestedDelegatedApproval& a) { a.approvalTTLSeconds = seconds; });
    };
    auto capability = [](std::optional<QString> value) {
        return ApprovalChange([=](RequestedDelegatedApproval& a) { a.capabilityID = value; });
    };
    using A = RequestedDelegatedApproval;
    const QString a200(200, QLatin1Char('a'));
    const QString a201(201, QLatin1Char('a'));

    // The unchanged approval must pass, so each failing row fails only because of its change.
    QTest::newRow("as read") << ApprovalChange([](A&) {}) << true;

    // The approval lifetime must lie between 60 and 900 seconds inclusive.
    QTest::newRow("ttl 59") << ttl(59) << false;
    QTest::newRow("ttl 60") << ttl(60) << true;
    QTest::newRow("ttl 900") << ttl(900) << true;
    QTest::newRow("ttl 901") << ttl(901) << false;
    QTest::newRow("ttl negative") << ttl(-300) << false;

    // Both device identifiers must be non-empty and at most 200 characters, counted as grapheme
    // clusters.
    for (auto [name, field] :
         {std::pair{"target", &A::targetDeviceID}, std::pair{"approver", &A::approverDeviceID}}) {
        QTest::addRow("%s empty", name) << set(field, QString()) << false;
        QTest::addRow("%s 200 characters", name) << set(field, a200) << true;
        QTest::addRow("%s 201 characters", name) << set(field, a201) << false;
        // 200 graphemes are 400 code units and 600 UTF-8 bytes: still 200 characters.
        QTest::addRow("%s 200 combined graphemes", name) << set(field, combined(200)) << true;
        QTest::addRow("%s 201 combined graphemes", name) << set(field, combined(201)) << false;
    }

    // The action must be one of a fixed set, compared exactly; completeApproval uses
    // remote_session.
    QTest::newRow("action remote_capability") << set(&A::action, "remote_capability") << true;
    QTest::newRow("action remote_deployment") << set(&A::action, "remote_deployment") << true;
    QTest::newRow("action with an added letter") << set(&A::action, "remote_sessions") << false;
    QTest::newRow("action capitalised") << set(&A::action, "Remote_session") << false;
    QTest::newRow("action with a space") << set(&A::action, " remote_session") << false;
    QTest::newRow("action hyphenated") << set(&A::action, "remote-session") << false;
    QTest::newRow("action empty") << set(&A::action, QString()) << false;

    // A subject has 3 to 200 characters from ASCII letters, digits and the signs shown; these rows
    // reject a leading digit, underscore or hyphen, and a trailing line break, so the match covers
    // the whole text.
    QTest::newRow("subject 3 characters") << set(&A::subjectID, "a._") << true;
    QTest::newRow("subject with every allowed sign") << set(&A::subjectID, "Z9._~-") << true;
    QTest::newRow("subject 2 characters") << set(&A::subjectID, "ab") << false;
    QTest::newRow("subject starting with a digit") << set(&A::subjectID, "1bc") << false;
    QTest::newRow("subject starting with _") << set(&A::subjectID, "_bc") << false;
    QTest::newRow("subject starting with -") << set(&A::subjectID, "-bc") << false;
    QTest::newRow("subject 200 characters") << set(&A::subjectID, a200) << true;
    QTest::newRow("subject 201 characters") << set(&A::subjectID, a201) << false;
    QTest::newRow("subject with a trailing line break") << set(&A::subjectID, "abc\n") << false;
    QTest::newRow("subject with a space") << set(&A::subjectID, "ab c") << false;
    QTest::newRow("subject with a slash") << set(&A::subjectID, "ab/c") << false;
    QTest::newRow("subject with a non-ASCII letter")
        << set(&A::subjectID, QString::fromUtf8("ab\xc3\xa9")) << false;

    // Each digest must be exactly 64 lowercase ASCII hexadecimal digits; the rows vary case,
    // length, letter, a fullwidth digit and a combining mark.
    for (auto [name, field] : {std::pair{"request digest", &A::requestDigest},
                               std::pair{"parameters digest", &A::parametersDigest}}) {
        QTest::addRow("%s upper case", name) << set(field, digest.toUpper()) << false;
        QTest::addRow("%s one upper-case digit", name)
            << set(field, digest.left(63) + QLatin1Char('F')) << false;
        QTest::addRow("%s 63 digits", name) << set(field, digest.left(63)) << false;
        QTest::addRow("%s 65 digits", name) << set(field, digest + QLatin1Char('0')) << false;
        QTest::addRow("%s with g", name) << set(field, digest.left(63) + QLatin1Char('g')) << false;
        QTest::addRow("%s with a fullwidth digit", name)
            << set(field, digest.left(63) + QChar(0xff10)) << false;
        // One grapheme of a digit and a combining mark: 64 characters, 65 code units.
        QTest::addRow("%s with a combining mark", name)
            << set(field, digest.left(63) + QString::fromUtf8("0\xcc\x81")) << false;
    }

    // The capability may be absent, but when present it must be non-empty and at most 200 grapheme
    // clusters.
    QTest::newRow("capability absent") << capability(std::nullopt) << true;
    QTest::newRow("capability empty") << capability(QString()) << false;
    QTest::newRow("capability 200 characters") << capability(a200) << true;
    QTest::newRow("capability 201 characters") << capability(a201) << false;
    QTest::newRow("capability 200 combined graphemes") << capability(combined(200)) << true;
}

void TestControlRequest::exactBinding()
{
    QFETCH(ApprovalChange, change);
    QFETCH(bool, valid);
    RequestedDelegatedApproval approval = validApproval();
    // The row's change is applied to a freshly read valid approval before the check.
    change(approval);
    QCOMPARE(approval.hasValidExactBinding(), valid);
}

void TestControlRequest::requestReading()
{
    const auto request = IncomingControlRequest::fromJson(completeRequest());
    // id() returns the requestId value.
    QCOMPARE(request.id(), QStringLiteral("req-1"));
    QCOMPARE(request.kind, ControlRequestKind::delegatedApproval);
    QCOMPARE(request.clientLabel, QStringLiteral("ChatGPT"));
    QCOMPARE(request.displayFingerprint, std::optional<QString>("AB12-CD34"));
    QCOMPARE(request.state, ControlRequestState::pending);
    QCOMPARE(request.targetState, std::optional<QString>("awaiting_device"));
    QCOMPARE(request.requestedAt, std::optional(at("2026-01-02T03:04:05Z")));
    QCOMPARE(request.expiresAt, at("2026-01-02T03:14:05Z"));
    QVERIFY(request.requestedGrant == RequestedCapabilityGrant::fromJson(completeGrant()));
    QVERIFY(request.requestedDelegatedApproval == validApproval());

    const RequestedDelegatedApproval expected{"varrow-macos-target",
                                              "varrow-macos-approver",
                                              "remote_session",
                                              "session.1",
                                              digest,
                                              digest,
                                              QStringLiteral("cap-1"),
                                              300};
    QVERIFY(validApproval() == expected);
    QVERIFY(validApproval().hasValidExactBinding());

    // Only the required keys are given; a null displayFingerprint reads as absent.
    const auto minimal = IncomingControlRequest::fromJson(object(
        R"({"requestId":"r","kind":"connection","clientLabel":"c","state":"expired",
            "expiresAt":"2026-01-02T03:14:05+01:00","displayFingerprint":null})"));
    QVERIFY(!minimal.displayFingerprint);
    QVERIFY(!minimal.targetState);
    QVERIFY(!minimal.requestedAt);
    QVERIFY(!minimal.requestedGrant);
    QVERIFY(!minimal.requestedDelegatedApproval);
    // The +01:00 offset is read as the same instant one hour earlier in UTC.
    QCOMPARE(minimal.expiresAt, at("2026-01-02T02:14:05Z"));
}

// A connection request still reads both nested records; the kind does not decide which of them may
// be present.
void TestControlRequest::requestKindIsNotRelatedToNestedRecords()
{
    QJsonObject request = completeRequest();
    request.insert(QStringLiteral("kind"), QStringLiteral("connection"));
    const auto read = IncomingControlRequest::fromJson(request);
    QCOMPARE(read.kind, ControlRequestKind::connection);
    QVERIFY(read.requestedGrant);
    QVERIFY(read.requestedDelegatedApproval);
}

// Dates must have whole seconds and a zone: a fraction, even .000, no zone or a date alone fails,
// and requestedAt follows the same rule.
void TestControlRequest::requestDatesAreWholeSeconds_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("readable");
    QTest::newRow("expiry whole seconds") << "expiresAt"
                                          << "2026-01-02T03:04:05Z" << true;
    QTest::newRow("expiry with a fraction") << "expiresAt"
                                            << "2026-01-02T03:04:05.5Z" << false;
    QTest::newRow("expiry with zero fraction") << "expiresAt"
                                               << "2026-01-02T03:04:05.000Z" << false;
    QTest::newRow("expiry without zone") << "expiresAt"
                                         << "2026-01-02T03:04:05" << false;
    QTest::newRow("expiry date only") << "expiresAt"
                                      << "2026-01-02" << false;
    QTest::newRow("request time with a fraction") << "requestedAt"
                                                  << "2026-01-02T03:04:05.123Z" << false;
}

void TestControlRequest::requestDatesAreWholeSeconds()
{
    QFETCH(QString, key);
    QFETCH(QString, date);
    QFETCH(bool, readable);
    QJsonObject request = completeRequest();
    request.insert(key, date);
    if (readable) {
        // The one readable row sets expiresAt to a value with whole seconds, so comparing
        // expiresAt is enough.
        QCOMPARE(IncomingControlRequest::fromJson(request).expiresAt, at("2026-01-02T03:04:05Z"));
    } else {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, IncomingControlRequest::fromJson(request));
    }
}

void TestControlRequest::expiry()
{
    const auto request = IncomingControlRequest::fromJson(completeRequest());
    const QDateTime expiry = at("2026-01-02T03:14:05Z");
    // A request is expired at its expiry instant and after it, but not even one millisecond
    // before.
    QVERIFY(request.isExpired(expiry));
    QVERIFY(request.isExpired(expiry.addSecs(1)));
    QVERIFY(!request.isExpired(expiry.addSecs(-1)));
    QVERIFY(!request.isExpired(expiry.addMSecs(-1)));

    // Without an argument the system clock decides.
    IncomingControlRequest dated = request;
    // Dates far in the past and far in the future keep the system-clock checks independent of when
    // the test runs.
    dated.expiresAt = at("2000-01-01T00:00:00Z");
    QVERIFY(dated.isExpired());
    dated.expiresAt = at("2100-01-01T00:00:00Z");
    QVERIFY(!dated.isExpired());
}

void TestControlRequest::equality()
{
    // Two reads of the same document compare equal.
    const auto base = IncomingControlRequest::fromJson(completeRequest());
    QVERIFY(base == IncomingControlRequest::fromJson(completeRequest()));

    // Canonically equivalent text and the same instant in another zone are equal.
    QJsonObject equivalent = completeRequest();
    equivalent.insert(QStringLiteral("clientLabel"), QString::fromUtf8("ChatGPT caf\xc3\xa9"));
    QJsonObject decomposed = completeRequest();
    decomposed.insert(QStringLiteral("clientLabel"), QString::fromUtf8("ChatGPT cafe\xcc\x81"));
    decomposed.insert(QStringLiteral("expiresAt"), QStringLiteral("2026-01-02T04:14:05+01:00"));
    // The composed and decomposed forms of the label compare equal, and so do two expiry texts in
    // different zones that name the same instant.
    QVERIFY(IncomingControlRequest::fromJson(equivalent) ==
            IncomingControlRequest::fromJson(decomposed));

    // Changes one key of a complete request and reports whether the result differs from base.
    auto differs = [&](const char* key, const QJsonValue& value) {
        QJsonObject changed = completeRequest();
        changed.insert(QString::fromLatin1(key), value);
        return !(IncomingControlRequest::fromJson(changed) == base);
    };
    // Case counts in the label.
    QVERIFY(differs("clientLabel", QStringLiteral("chatgpt")));
    QVERIFY(differs("expiresAt", QStringLiteral("2026-01-02T03:14:06Z")));
    // A present value and an absent one differ.
    QVERIFY(differs("requestedAt", QJsonValue::Null));
    QVERIFY(differs("targetState", QJsonValue::Null));
    QJsonObject grant = completeGrant();
    // The same scopes in another order make the grants differ.
    grant.insert(QStringLiteral("scopes"), QJsonArray{"net.probe", "files.read"});
    QVERIFY(differs("requestedGrant", grant));
    QJsonObject approval = completeApproval();
    // A lifetime of 301 instead of 300 makes the approvals differ.
    approval.insert(QStringLiteral("approvalTtlSeconds"), 301);
    QVERIFY(differs("requestedDelegatedApproval", approval));
}

QTEST_GUILESS_MAIN(TestControlRequest)
#include "tst_controlrequest.moc"
