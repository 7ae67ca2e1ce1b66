/*
 * Qt Test cases for the JSON records exchanged with the hosted service: devices with their
 * monitoring block, device sessions, control request responses, and emergency authority and
 * invocation records with their lists. The document builders below supply one valid document per
 * record. The reading test passes them to the shared row helpers, while the other tests change one
 * key at a time. Those tests check field values, the health flags, writing back, strict date
 * parsing, lists that fail as a whole on one bad element, and the equality rules. Timestamps
 * parsed into QDateTime must carry whole seconds, while fields kept as text are taken as written.
 */
#include "base/Json.h"
#include "core/hosted/ControlRequestResponse.h"
#include "core/hosted/DeviceSession.h"
#include "core/hosted/EmergencyAuthorityResponse.h"
#include "core/hosted/EmergencyInvocationResponse.h"
#include "core/hosted/HostedDevice.h"
#include "support/ControlPlaneDocuments.h"
#include "support/RecordRows.h"

#include <QtTest>

using namespace varrow;

namespace {

// Every monitoring key is optional: an empty object reads as HostedDeviceMonitoring{}.
// witnessSequence reads as a qint64, and observedAt stays as text with its millisecond fraction.
QJsonObject monitoringDocument()
{
    return QJsonObject{
        {"healthState", "fresh"},
        {"healthCheckedAt", "2026-01-02T03:04:05Z"},
        {"reportedAt", "yesterday"},
        {"witnessSequence", 42},
        {"observedAt", "2026-01-02T03:04:05.123Z"},
        {"release", "1.2.3"},
    };
}

// lastSeenAt holds a non-date on purpose; it is kept as an optional string and written back
// unchanged. deviceId, displayName, profile and status are the keys that the minimal document in
// writingReadsBack keeps; every key after them is optional.
QJsonObject deviceDocument()
{
    return QJsonObject{
        {"deviceId", "dev-1"},
        {"displayName", "Work Mac"},
        {"profile", "active_security"},
        {"status", "active"},
        {"pairedAt", "2026-01-02T03:04:05Z"},
        {"createdAt", "2026-01-01T00:00:00Z"},
        {"lastSeenAt", "not a date"},
        {"proRole", "owner"},
        {"enrollmentId", "enr-1"},
        {"displayNameAmbiguous", false},
        {"displayLabel", "Work Mac (2)"},
        {"monitoring", monitoringDocument()},
    };
}

// expiresAt is parsed into a UTC QDateTime and must have whole seconds. deviceSession becomes the
// session's value field.
QJsonObject sessionDocument()
{
    return QJsonObject{
        {"deviceSession", "ds-1"}, {"expiresAt", "2026-01-02T03:04:05Z"}, {"deviceId", "dev-1"}};
}

// The id argument lets the list tests hold several distinct requests. The kind "connection" reads,
// while an unknown kind such as "reboot" fails.
QJsonObject controlRequestDocument(const QString& id)
{
    return QJsonObject{{"requestId", id},
                       {"kind", "connection"},
                       {"clientLabel", "ChatGPT"},
                       {"state", "approved"},
                       {"expiresAt", "2026-01-02T03:04:05Z"}};
}

// A response with every optional part present; each digest is a 64-character text of one repeated
// letter. The top-level expiresAt is parsed like a session date, so it carries whole seconds.
QJsonObject controlResponseDocument()
{
    return QJsonObject{
        {"request", controlRequestDocument("req-1")},
        {"connection", QJsonObject{{"connectionId", "conn-1"},
                                   {"deviceId", "dev-1"},
                                   {"establishedAt", "2026-01-02T03:04:05Z"}}},
        {"grant", QJsonObject{{"grantId", "g-1"},
                              {"connectionId", "conn-1"},
                              {"deviceId", "dev-1"},
                              {"scopes", QJsonArray{"files.read"}},
                              {"issuedAt", "2026-01-02T03:04:05Z"}}},
        {"delegatedApproval", QJsonObject{{"approvalId", "a-1"},
                                          {"requestId", "req-1"},
                                          {"targetDeviceId", "dev-2"},
                                          {"approverDeviceId", "dev-1"},
                                          {"action", "remote_session"},
                                          {"subjectId", "s-1"},
                                          {"requestDigest", QString(64, QLatin1Char('a'))},
                                          {"parametersDigest", QString(64, QLatin1Char('b'))},
                                          {"state", "approved"},
                                          {"issuedAt", "2026-01-02T03:04:05Z"},
                                          {"expiresAt", "2026-01-02T03:14:05Z"},
                                          {"receiptDigest", QString(64, QLatin1Char('c'))}}},
        {"deviceSession", "ds-1"},
        {"expiresAt", "2026-01-02T04:04:05Z"},
        {"deviceId", "dev-1"},
        {"identityId", "id-1"},
    };
}

// A pending request; replacing its state with "paused" makes it fail to read.
QJsonObject emergencyRequestDocument()
{
    return QJsonObject{
        {"requestId", "er-1"},
        {"connectionId", "conn-1"},
        {"deviceId", "dev-1"},
        {"clientLabel", "ChatGPT"},
        {"mode", "assisted"},
        {"capabilities", QJsonArray{"files.read"}},
        {"profile", "active_security"},
        {"purpose", QJsonObject{{"kind", "incident_response"}, {"summary", "Contain"}}},
        {"requestedRoots", QJsonArray{"/Users/me"}},
        {"consentCadence", "per_action"},
        {"maxActions", 100},
        {"reason", "Contain"},
        {"ttlSeconds", 3600},
        {"state", "pending"},
        {"expiresAt", "2026-01-02T04:04:05Z"},
        {"requestedAt", "2026-01-02T03:04:05Z"},
    };
}

} // namespace

class TestBridgeRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reading_data();
    void reading();
    void hostedDeviceValues();
    void monitoringHealth_data();
    void monitoringHealth();
    void writingReadsBack();
    void sessionDates();
    void controlRequestResponseValues();
    void controlRequestListFailsWhole();
    void emergencyListsFailWhole();
    void emergencyRecordsWritten();
    void equality();
};

// One group of rows per record type, each with its reader and a valid document. For the device,
// the key list matches the four keys that the minimal document in writingReadsBack keeps.
void TestBridgeRecords::reading_data()
{
    test::addRecordColumns();
    test::addRecordRows("monitoring", test::recordReader<HostedDeviceMonitoring>(),
                        monitoringDocument(), {});
    test::addRecordRows("device", test::recordReader<HostedDevice>(), deviceDocument(),
                        {"deviceId", "displayName", "profile", "status"});
    test::addRecordRows("device list", test::recordReader<HostedDeviceList>(),
                        QJsonObject{{"devices", QJsonArray{deviceDocument()}}}, {"devices"});
    test::addRecordRows("session", test::recordReader<DeviceSession>(), sessionDocument(),
                        {"deviceSession", "expiresAt", "deviceId"});
    test::addRecordRows("control request list", test::recordReader<ControlRequestList>(),
                        QJsonObject{{"requests", QJsonArray{controlRequestDocument("r")}}},
                        {"requests"});
    test::addRecordRows("control request response", test::recordReader<ControlRequestResponse>(),
                        controlResponseDocument(), {"request"});
    test::addRecordRows("emergency authority response",
                        test::recordReader<EmergencyAuthorityResponse>(),
                        QJsonObject{{"request", emergencyRequestDocument()}}, {"request"});
    test::addRecordRows(
        "emergency authority request list", test::recordReader<EmergencyAuthorityRequestList>(),
        QJsonObject{{"requests", QJsonArray{emergencyRequestDocument()}}}, {"requests"});
    test::addRecordRows(
        "emergency authority list", test::recordReader<EmergencyAuthorityList>(),
        QJsonObject{{"authorities", QJsonArray{test::emergencyAuthorityDocument()}}},
        {"authorities"});
    test::addRecordRows(
        "emergency invocation list", test::recordReader<EmergencyInvocationList>(),
        QJsonObject{{"invocations", QJsonArray{test::emergencyInvocationDocument()}}},
        {"invocations"});
    test::addRecordRows(
        "emergency invocation response", test::recordReader<EmergencyInvocationResponse>(),
        QJsonObject{{"invocation", test::emergencyInvocationDocument()}}, {"invocation"});
}

void TestBridgeRecords::reading()
{
    test::checkRecordRow();
}

void TestBridgeRecords::hostedDeviceValues()
{
    QJsonObject document = deviceDocument();
    // A profile value outside the known levels is kept as text instead of failing the read.
    document.insert("profile", "quantum_shield"); // a level this program does not know
    const HostedDevice device = HostedDevice::fromJson(document);
    QCOMPARE(device.profile, QStringLiteral("quantum_shield"));
    QCOMPARE(device.lastSeenAt, std::optional<QString>("not a date"));
    QCOMPARE(device.monitoring->witnessSequence, std::optional<qint64>(42));
    QCOMPARE(device.monitoring->observedAt, std::optional<QString>("2026-01-02T03:04:05.123Z"));

    // An empty monitoring object still yields monitoring with default values, while removing the
    // key yields none, so the two cases stay distinct.
    document.insert("monitoring", QJsonObject());
    const HostedDevice empty = HostedDevice::fromJson(document);
    QVERIFY(empty.monitoring.has_value());
    QCOMPARE(*empty.monitoring, HostedDeviceMonitoring{});

    document.remove("monitoring");
    QVERIFY(!HostedDevice::fromJson(document).monitoring.has_value());

    // An empty devices array reads as an empty list, not as an error.
    const HostedDeviceList list =
        HostedDeviceList::fromJson(QJsonObject{{"devices", QJsonArray{}}});
    QVERIFY(list.devices.isEmpty());
}

// isFresh holds only for the exact text "fresh" and isUnavailable only for "unavailable", with
// letter case significant. Any other state, an absent key, or null leaves both false and does not
// throw.
void TestBridgeRecords::monitoringHealth_data()
{
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<bool>("unavailable");
    QTest::newRow("fresh") << QJsonValue("fresh") << true << false;
    QTest::newRow("capital F") << QJsonValue("Fresh") << false << false;
    QTest::newRow("unavailable") << QJsonValue("unavailable") << false << true;
    QTest::newRow("stale") << QJsonValue("stale") << false << false;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << false;
}

void TestBridgeRecords::monitoringHealth()
{
    QFETCH(QJsonValue, state);
    QFETCH(bool, fresh);
    QFETCH(bool, unavailable);
    QJsonObject document;
    // An undefined value stands for an absent key, so nothing is inserted for that row.
    if (!state.isUndefined()) {
        document.insert("healthState", state);
    }
    const auto monitoring = HostedDeviceMonitoring::fromJson(document);
    QCOMPARE(monitoring.isFresh(), fresh);
    QCOMPARE(monitoring.isUnavailable(), unavailable);
}

void TestBridgeRecords::writingReadsBack()
{
    const HostedDevice device = HostedDevice::fromJson(deviceDocument());
    // Writing reproduces the document exactly, including the non-date lastSeenAt and the nested
    // monitoring block, and reading that output back gives an equal device.
    QCOMPARE(device.toJson(), deviceDocument());
    QCOMPARE(HostedDevice::fromJson(device.toJson()), device);

    // With the optional keys removed, the written document has no entries for them either, not
    // nulls.
    QJsonObject minimal = deviceDocument();
    for (const char* key : {"pairedAt", "createdAt", "lastSeenAt", "proRole", "enrollmentId",
                            "displayNameAmbiguous", "displayLabel", "monitoring"}) {
        minimal.remove(key);
    }
    QCOMPARE(HostedDevice::fromJson(minimal).toJson(), minimal);

    const HostedDeviceList list{{device, HostedDevice::fromJson(minimal)}};
    QCOMPARE(HostedDeviceList::fromJson(list.toJson()), list);

    const DeviceSession session = DeviceSession::fromJson(sessionDocument());
    QCOMPARE(session.toJson(), sessionDocument());

    // A null authority reads as absent and is left out of the written document.
    const auto response = EmergencyAuthorityResponse::fromJson(
        QJsonObject{{"request", emergencyRequestDocument()}, {"authority", QJsonValue::Null}});
    QVERIFY(!response.authority);
    QVERIFY(!response.toJson().contains("authority"));
}

void TestBridgeRecords::sessionDates()
{
    QJsonObject document = sessionDocument();
    const DeviceSession session = DeviceSession::fromJson(document);
    // The whole-second timestamp parses to this UTC instant. A half-second fraction makes the read
    // throw instead of being rounded or dropped.
    QCOMPARE(session.expiresAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(session.value, QStringLiteral("ds-1"));
    QCOMPARE(session.deviceID, QStringLiteral("dev-1"));
    document.insert("expiresAt", "2026-01-02T03:04:05.5Z");
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, DeviceSession::fromJson(document));
}

void TestBridgeRecords::controlRequestResponseValues()
{
    const auto response = ControlRequestResponse::fromJson(controlResponseDocument());
    QCOMPARE(response.request.requestID, QStringLiteral("req-1"));
    QCOMPARE(response.connection->connectionID, QStringLiteral("conn-1"));
    QCOMPARE(response.grant->grantID, QStringLiteral("g-1"));
    QCOMPARE(response.delegatedApproval->approvalID, QStringLiteral("a-1"));
    QCOMPARE(response.deviceSession, std::optional<QString>("ds-1"));
    QCOMPARE(response.expiresAt,
             std::optional(QDateTime(QDate(2026, 1, 2), QTime(4, 4, 5), Qt::UTC)));
    QCOMPARE(response.deviceID, std::optional<QString>("dev-1"));
    QCOMPARE(response.identityID, std::optional<QString>("id-1"));

    // A null grant counts as absent, like a missing key, and every other optional part is unset
    // here.
    const auto bare = ControlRequestResponse::fromJson(
        QJsonObject{{"request", controlRequestDocument("req-1")}, {"grant", QJsonValue::Null}});
    QVERIFY(!bare.connection && !bare.grant && !bare.delegatedApproval && !bare.deviceSession &&
            !bare.expiresAt && !bare.deviceID && !bare.identityID);

    QJsonObject fractional = controlResponseDocument();
    // Even an all-zero fraction is rejected, so the check is on the form of the text, not on
    // whether the fraction changes the instant.
    fractional.insert("expiresAt", "2026-01-02T04:04:05.000Z");
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, ControlRequestResponse::fromJson(fractional));
}

// One unreadable element, either an unknown kind or a bare number, fails the whole list instead of
// being skipped. An empty array reads as an empty list.
void TestBridgeRecords::controlRequestListFailsWhole()
{
    QJsonObject bad = controlRequestDocument("r2");
    bad.insert("kind", "reboot");
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             ControlRequestList::fromJson(QJsonObject{
                                 {"requests", QJsonArray{controlRequestDocument("r1"), bad}}}));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             ControlRequestList::fromJson(QJsonObject{
                                 {"requests", QJsonArray{controlRequestDocument("r1"), 7}}}));
    QCOMPARE(ControlRequestList::fromJson(QJsonObject{{"requests", QJsonArray{}}}).requests.size(),
             0);
}

void TestBridgeRecords::emergencyListsFailWhole()
{
    // One element that does not read fails the list; a fraction inside a receipt included.
    QJsonObject authority = test::emergencyAuthorityDocument();
    QJsonObject receipt = authority["receipt"].toObject();
    receipt.insert("payload", test::with(receipt["payload"].toObject(), "expiresAt",
                                         "2026-01-02T03:19:05.678Z"));
    authority.insert("receipt", receipt);
    QVERIFY_THROWS_EXCEPTION(
        json::DecodingError,
        EmergencyAuthorityList::fromJson(QJsonObject{
            {"authorities", QJsonArray{test::emergencyAuthorityDocument(), authority}}}));

    // The same kind of nested fraction, here in an invocation receipt's completedAt, fails both an
    // invocation list and a single invocation response.
    QJsonObject invocation = test::emergencyInvocationDocument();
    receipt = invocation["receipt"].toObject();
    receipt.insert("payload", test::with(receipt["payload"].toObject(), "completedAt",
                                         "2026-01-02T12:00:05.000Z"));
    invocation.insert("receipt", receipt);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, EmergencyInvocationList::fromJson(QJsonObject{
                                                      {"invocations", QJsonArray{invocation}}}));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, EmergencyInvocationResponse::fromJson(
                                                      QJsonObject{{"invocation", invocation}}));

    // An unknown state in the second request fails the whole request list.
    QVERIFY_THROWS_EXCEPTION(
        json::DecodingError,
        EmergencyAuthorityRequestList::fromJson(QJsonObject{
            {"requests", QJsonArray{emergencyRequestDocument(),
                                    test::with(emergencyRequestDocument(), "state", "paused")}}}));
    QVERIFY(EmergencyAuthorityRequestList::fromJson(QJsonObject{{"requests", QJsonArray{}}})
                .requests.isEmpty());
}

// Each list is built from one element, so the expected output can be formed from that element's
// own toJson.
void TestBridgeRecords::emergencyRecordsWritten()
{
    // Written under the key they are read from, each element in its own record's form.
    const auto requests = EmergencyAuthorityRequestList::fromJson(
        QJsonObject{{"requests", QJsonArray{emergencyRequestDocument()}}});
    QCOMPARE(requests.toJson(),
             (QJsonObject{{"requests", QJsonArray{requests.requests.first().toJson()}}}));
    const auto authorities = EmergencyAuthorityList::fromJson(
        QJsonObject{{"authorities", QJsonArray{test::emergencyAuthorityDocument()}}});
    QCOMPARE(authorities.toJson(),
             (QJsonObject{{"authorities", QJsonArray{authorities.authorities.first().toJson()}}}));
    const auto invocations = EmergencyInvocationList::fromJson(
        QJsonObject{{"invocations", QJsonArray{test::emergencyInvocationDocument()}}});
    QCOMPARE(invocations.toJson(),
             (QJsonObject{{"invocations", QJsonArray{invocations.invocations.first().toJson()}}}));
    const auto response = EmergencyInvocationResponse::fromJson(
        QJsonObject{{"invocation", test::emergencyInvocationDocument()}});
    QCOMPARE(response.toJson(), (QJsonObject{{"invocation", response.invocation.toJson()}}));

    // Lists compare element by element, in order.
    EmergencyInvocationList reordered = invocations;
    // The extra invocation makes the lists differ in length, so they compare unequal. After the
    // swap, the order of the elements decides equality.
    reordered.invocations.append(
        EmergencyInvocation::fromJson(test::emergencyInvocationDocument("claimed", false)));
    QVERIFY(!(reordered == invocations));
    std::swap(reordered.invocations[0], reordered.invocations[1]);
    EmergencyInvocationList same = reordered;
    QVERIFY(same == reordered);
    // Swapping the copy's two elements makes it unequal to the list it was copied from: equality
    // checks elements in order, not as a set.
    std::swap(same.invocations[0], same.invocations[1]);
    QVERIFY(!(same == reordered));
}

void TestBridgeRecords::equality()
{
    const HostedDevice device = HostedDevice::fromJson(deviceDocument());
    HostedDevice decomposed = device;
    // A display name written as "e" plus a combining acute accent equals the precomposed form, so
    // names are compared after Unicode normalisation, not code unit by code unit.
    decomposed.displayName = QString::fromUtf8("Cafe\u0301 Mac");
    HostedDevice composed = device;
    composed.displayName = QString::fromUtf8("Café Mac");
    QCOMPARE(decomposed, composed);
    HostedDevice other = device;
    // A change inside the nested monitoring block is also enough to make two devices unequal.
    other.monitoring->witnessSequence = 43;
    QVERIFY(!(other == device));

    DeviceSession session = DeviceSession::fromJson(sessionDocument());
    DeviceSession sameInstant = session;
    // The same instant at a +1 hour offset compares equal, so expiresAt is compared as a moment in
    // time. The device id, by contrast, is compared case-sensitively.
    sameInstant.expiresAt = session.expiresAt.toOffsetFromUtc(3600);
    QCOMPARE(sameInstant, session);
    sameInstant.deviceID = "DEV-1";
    QVERIFY(!(sameInstant == session));

    const auto response = ControlRequestResponse::fromJson(controlResponseDocument());
    ControlRequestResponse changed = response;
    QCOMPARE(changed, response);
    // Dropping only the optional identity id is enough to make the whole response unequal.
    changed.identityID.reset();
    QVERIFY(!(changed == response));
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication, and the moc include adds the
// meta-object code for this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestBridgeRecords)
#include "tst_bridgerecords.moc"
