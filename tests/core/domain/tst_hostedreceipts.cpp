/*
 * Checks how four hosted receipt and record types are read from JSON objects. Each test starts
 * from a complete document built by the helpers below, then removes, replaces or adds a member. It
 * then checks whether fromJson accepts the document, throws json::DecodingError, or gives the
 * expected field values. records_data fills the table for the shared row checker with a reader, a
 * document and whether reading should succeed. The other slots call fromJson directly to check
 * defaults, optional members, whole-second dates and equality.
 */
#include "core/domain/HostedReceipts.h"

#include "base/Json.h"
#include "support/RecordRows.h"

#include <QtTest>

using namespace varrow;

namespace {

// Parses text with the project's own json::parseObject, so every fixture can be written as a raw
// string literal.
QJsonObject object(const char* text)
{
    return json::parseObject(QByteArray(text));
}

QJsonObject completeConnectionReceipt()
{
    // Connection receipt with its three members, the same three listed for ConnectionReceipt in
    // records_data.
    return object(R"({"connectionId":"conn-1","deviceId":"varrow-macos-1",
        "establishedAt":"2026-01-02T03:04:05Z"})");
}

QJsonObject completeGrantReceipt()
{
    // Grant receipt with every member set, including bundleId and usesRemaining. Its duration and
    // cadence differ from the defaults that grantReceiptDefaults expects, so a default can never
    // pass for a value that was read.
    return object(R"({"grantId":"grant-1","connectionId":"conn-1","deviceId":"varrow-macos-1",
        "scopes":["files.read"],"bundleId":"bundle-1","duration":"time_bound",
        "actionConsentCadence":"grant_window","usesRemaining":3,
        "issuedAt":"2026-01-02T03:04:05Z","expiresAt":"2026-01-02T11:04:05Z"})");
}

QJsonObject completeGrantRecord()
{
    // A grant record is the grant receipt plus a state member. grantReading and equality depend on
    // state being the only difference.
    QJsonObject record = completeGrantReceipt();
    record.insert(QStringLiteral("state"), QStringLiteral("active"));
    return record;
}

QJsonObject completeApprovalReceipt()
{
    // Approval receipt with capabilityId set. That member is not in the key list given for this
    // type in records_data, and equality shows that leaving it out changes the value.
    return object(R"({"approvalId":"appr-1","requestId":"req-1","targetDeviceId":"t",
        "approverDeviceId":"a","action":"remote_session","subjectId":"s","requestDigest":"d1",
        "parametersDigest":"d2","capabilityId":"cap","state":"issued",
        "issuedAt":"2026-01-02T03:04:05Z","expiresAt":"2026-01-02T03:09:05Z",
        "receiptDigest":"r"})");
}

// Member names the grant receipt and grant record rows share. The record rows add duration,
// actionConsentCadence and state. The receipt does not list duration or cadence because it has
// defaults for them.
const QStringList grantKeys = {"grantId", "connectionId", "deviceId", "scopes", "issuedAt"};

QDateTime at(const char* text)
{
    // Expected dates come from Qt's ISO parser, so the comparisons do not rely on the project's
    // own date reading.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

} // namespace

class TestHostedReceipts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void records_data();
    // Each row from records_data goes to the shared helper, which reads the row's reader, document
    // and expected outcome.
    void records() { test::checkRecordRow(); }
    void grantReceiptDefaults();
    void grantReading();
    void datesAreWholeSeconds();
    void equality();
};

void TestHostedReceipts::records_data()
{
    test::addRecordColumns();
    // Each call passes a type name, its reader, a complete document and a list of member names to
    // the shared helper.
    test::addRecordRows("ConnectionReceipt", test::recordReader<ConnectionReceipt>(),
                        completeConnectionReceipt(), {"connectionId", "deviceId", "establishedAt"});
    test::addRecordRows("CapabilityGrantReceipt", test::recordReader<CapabilityGrantReceipt>(),
                        completeGrantReceipt(), grantKeys);
    test::addRecordRows("CapabilityGrantRecord", test::recordReader<CapabilityGrantRecord>(),
                        completeGrantRecord(),
                        grantKeys + QStringList{"duration", "actionConsentCadence", "state"});
    test::addRecordRows("DelegatedApprovalReceipt", test::recordReader<DelegatedApprovalReceipt>(),
                        completeApprovalReceipt(),
                        {"approvalId", "requestId", "targetDeviceId", "approverDeviceId", "action",
                         "subjectId", "requestDigest", "parametersDigest", "state", "issuedAt",
                         "expiresAt", "receiptDigest"});

    // "duration" here is the bare raw value: the nested form of a requested grant and unknown
    // raw values fail, in the receipt as in the record.
    const QJsonObject nested{{"kind", "one_hour"}};
    // Both grant types get the same hand-made rows because the test expects them to read duration,
    // cadence and usesRemaining alike. The structured binding unpacks each tuple into a name, a
    // reader and a complete document.
    for (const auto& [name, reader, complete] :
         {std::tuple{"CapabilityGrantReceipt", test::recordReader<CapabilityGrantReceipt>(),
                     completeGrantReceipt()},
          std::tuple{"CapabilityGrantRecord", test::recordReader<CapabilityGrantRecord>(),
                     completeGrantRecord()}}) {
        // Each case restarts from a copy of the complete document, so every row differs from it in
        // one respect.
        QJsonObject document = complete;
        document.insert(QStringLiteral("duration"), nested);
        QTest::addRow("%s nested duration", name) << reader << document << false;
        document = complete;
        document.insert(QStringLiteral("duration"), QStringLiteral("forever"));
        QTest::addRow("%s unknown duration", name) << reader << document << false;
        document = complete;
        document.insert(QStringLiteral("actionConsentCadence"), QStringLiteral("per-action"));
        QTest::addRow("%s unknown cadence", name) << reader << document << false;
        document = complete;
        // 1.5 is a JSON number but not a whole one, so reading usesRemaining as a count fails.
        document.insert(QStringLiteral("usesRemaining"), 1.5);
        QTest::addRow("%s fractional uses", name) << reader << document << false;
        // Nothing beyond the JSON form is checked.
        document = complete;
        // A negative usesRemaining, an empty grantId and an expiresAt in the past all decode, and
        // the row expects success.
        document.insert(QStringLiteral("usesRemaining"), -1);
        document.insert(QStringLiteral("grantId"), QString());
        document.insert(QStringLiteral("expiresAt"), QStringLiteral("2020-01-01T00:00:00Z"));
        QTest::addRow("%s odd values", name) << reader << document << true;
    }
}

void TestHostedReceipts::grantReceiptDefaults()
{
    // With duration and actionConsentCadence both gone, a receipt falls back to oneHour and
    // perAction.
    QJsonObject document = completeGrantReceipt();
    document.remove(QStringLiteral("duration"));
    document.remove(QStringLiteral("actionConsentCadence"));
    const auto receipt = CapabilityGrantReceipt::fromJson(document);
    QCOMPARE(receipt.duration, CapabilityGrantDuration::oneHour);
    QCOMPARE(receipt.actionConsentCadence, CapabilityGrantActionConsentCadence::perAction);
    // The same JSON is not a grant record.
    document.insert(QStringLiteral("state"), QStringLiteral("active"));
    // A record has no such defaults, so adding state alone does not make this JSON readable as a
    // record.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, CapabilityGrantRecord::fromJson(document));
}

void TestHostedReceipts::grantReading()
{
    // Arguments follow the aggregate's member order. bundleId, usesRemaining and expiresAt are
    // optional members, given set here.
    const CapabilityGrantRecord expected{"grant-1",
                                         "conn-1",
                                         "varrow-macos-1",
                                         {"files.read"},
                                         QStringLiteral("bundle-1"),
                                         CapabilityGrantDuration::timeBound,
                                         CapabilityGrantActionConsentCadence::grantWindow,
                                         3,
                                         at("2026-01-02T03:04:05Z"),
                                         at("2026-01-02T11:04:05Z"),
                                         "active"};
    const auto record = CapabilityGrantRecord::fromJson(completeGrantRecord());
    QVERIFY(record == expected);
    // id() gives the grantId value.
    QCOMPARE(record.id(), QStringLiteral("grant-1"));

    // A missing expiresAt and an explicit null usesRemaining both decode to empty optionals rather
    // than throwing.
    QJsonObject sparse = completeGrantRecord();
    sparse.remove(QStringLiteral("expiresAt"));
    sparse.insert(QStringLiteral("usesRemaining"), QJsonValue::Null);
    const auto open = CapabilityGrantRecord::fromJson(sparse);
    QVERIFY(!open.expiresAt);
    QVERIFY(!open.usesRemaining);

    const auto approval = DelegatedApprovalReceipt::fromJson(completeApprovalReceipt());
    // capabilityID is optional, so the comparison is against an optional holding the fixture's
    // value.
    QCOMPARE(approval.capabilityID, std::optional<QString>("cap"));
    QCOMPARE(approval.receiptDigest, QStringLiteral("r"));
    const auto connection = ConnectionReceipt::fromJson(completeConnectionReceipt());
    QCOMPARE(connection.establishedAt, at("2026-01-02T03:04:05Z"));
}

void TestHostedReceipts::datesAreWholeSeconds()
{
    // Only whole-second timestamps are read. A zero fraction (.000) is refused as well as a
    // non-zero one, for grant records and connection receipts alike.
    QJsonObject document = completeGrantRecord();
    document.insert(QStringLiteral("issuedAt"), QStringLiteral("2026-01-02T03:04:05.000Z"));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, CapabilityGrantRecord::fromJson(document));
    document = completeConnectionReceipt();
    document.insert(QStringLiteral("establishedAt"), QStringLiteral("2026-01-02T03:04:05.1Z"));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, ConnectionReceipt::fromJson(document));
}

void TestHostedReceipts::equality()
{
    const auto record = CapabilityGrantRecord::fromJson(completeGrantRecord());
    QJsonObject revoked = completeGrantRecord();
    revoked.insert(QStringLiteral("state"), QStringLiteral("revoked"));
    // A record differs from the original when only state changes, so state takes part in equality.
    QVERIFY(!(CapabilityGrantRecord::fromJson(revoked) == record));

    QJsonObject shifted = completeGrantRecord();
    // The same instant written with a +02:00 offset compares equal, so dates compare as instants,
    // not as text or by offset.
    shifted.insert(QStringLiteral("issuedAt"), QStringLiteral("2026-01-02T05:04:05+02:00"));
    QVERIFY(CapabilityGrantRecord::fromJson(shifted) == record);

    QJsonObject moreUses = completeGrantRecord();
    moreUses.insert(QStringLiteral("usesRemaining"), 4);
    QVERIFY(!(CapabilityGrantRecord::fromJson(moreUses) == record));

    const auto approval = DelegatedApprovalReceipt::fromJson(completeApprovalReceipt());
    QJsonObject noCapability = completeApprovalReceipt();
    // A missing capabilityId decodes to an empty optional, which is unequal to a set one.
    noCapability.remove(QStringLiteral("capabilityId"));
    QVERIFY(!(DelegatedApprovalReceipt::fromJson(noCapability) == approval));

    const auto receipt = CapabilityGrantReceipt::fromJson(completeGrantReceipt());
    QJsonObject otherScopes = completeGrantReceipt();
    // A duplicated scope gives a different receipt, so scopes are compared as the list that was
    // read, duplicates included, not as a set.
    otherScopes.insert(QStringLiteral("scopes"), QJsonArray{"files.read", "files.read"});
    QVERIFY(!(CapabilityGrantReceipt::fromJson(otherScopes) == receipt));
    // Reading the same complete document twice gives equal receipts.
    QVERIFY(CapabilityGrantReceipt::fromJson(completeGrantReceipt()) == receipt);
}

// Runs the slots under a core application without a GUI.
QTEST_GUILESS_MAIN(TestHostedReceipts)
#include "tst_hostedreceipts.moc"
