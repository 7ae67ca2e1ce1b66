/*
 * Checks the monitoring controller against a scripted local server. Each case queues a canned JSON
 * reply on a LocalRunnerFixture, builds the controller on the fixture's port and awaits the
 * controller's coroutine with test::await. It then compares the decoded record and the one
 * recorded request: method, path, token file and exact body. The rules for decoding each record
 * (keys, timestamp forms, integer range, nulls) are driven from tables through the RecordRows
 * helpers. Failures are caught as LocalExecutionPolicyControlError and compared by kind, and
 * equality checks that every field counts.
 */
#include "core/local/URLSessionLocalMonitoringController.h"

#include "base/Iso8601.h"
#include "support/Coroutines.h"
#include "support/LocalRunnerFixture.h"
#include "support/RecordRows.h"

#include <QJsonArray>
#include <QtTest>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;
using test::LocalRunnerFixture;
using test::ScriptedReply;

namespace {

// Token file name passed to verifyRequest for every expected request in this file.
const QString tokenFile = QStringLiteral("runner-token");

QDateTime at(const char* text)
{
    // The parse result is dereferenced without a check, so only texts that parse may be passed
    // here; Fraction::forbidden refuses fractional seconds.
    return *iso8601::parse(QString::fromLatin1(text), iso8601::Fraction::forbidden);
}

QJsonObject observationJson(const QString& id)
{
    // Wire form of one observation, matching observation(id) field for field, so a decoded reply
    // can be compared directly with the built record.
    return {{"observationId", id},       {"observedAt", "2026-02-03T04:05:06Z"},
            {"capabilityId", "disk"},    {"kind", "finding"},
            {"attention", true},         {"findingCount", 2},
            {"summary", "Two findings."}};
}

MonitoringObservation observation(const QString& id)
{
    // The aggregate order follows the JSON keys: id, observedAt, capabilityId, kind, attention,
    // findingCount, summary.
    return {id, at("2026-02-03T04:05:06Z"), "disk", "finding", true, 2, "Two findings."};
}

QJsonObject summaryJson()
{
    // The counters do not match briefJson's lists (9 observations against 3 entries), which shows
    // they are passed through and not recounted.
    return {{"observations", 9}, {"actionable", 4}, {"unacknowledgedActionable", 1}};
}

QJsonObject briefJson()
{
    // generatedAt 05:00 at +01:00 is the same instant as 04:00Z, which is what brief() expects; o2
    // appears twice on purpose.
    return {{"type", "varrow.monitoring-brief"},
            {"generatedAt", "2026-02-03T05:00:00+01:00"},
            {"observations",
             QJsonArray{observationJson("o1"), observationJson("o2"), observationJson("o2")}},
            {"unacknowledgedActionable", QJsonArray{observationJson("o2")}},
            {"summary", summaryJson()}};
}

QJsonObject acknowledgementJson()
{
    // An empty type and an identifier other than the one sent show that acknowledge returns the
    // reply unchecked.
    return {{"type", ""},
            {"throughObservationId", "o-other"},
            {"acknowledgedAt", "2026-02-03T06:00:00Z"}};
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

template <typename Call>
std::optional<LocalExecutionPolicyControlError> clientError(Call call)
{
    // Returns the first LocalExecutionPolicyControlError that the call throws, or nullopt if it
    // returns normally; any other exception type reaches the test.
    try {
        call();
    } catch (const LocalExecutionPolicyControlError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class TestMonitoring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void brief();
    void emptyBrief();
    void acknowledge_data();
    void acknowledge();
    void refusals_data();
    void refusals();
    void records_data();
    void records();
    void equality();
};

void TestMonitoring::brief()
{
    LocalRunnerFixture fixture;
    // Exactly one reply is queued, so exactly one request is expected, as the size check below
    // confirms.
    fixture.server().enqueue(ScriptedReply::json(bytes(briefJson())));
    URLSessionLocalMonitoringController controller(fixture.port());
    // test::await runs the coroutine to completion and gives its value; a failure arrives as a
    // thrown error, as refusals() relies on.
    const MonitoringBrief result = test::await(controller.brief(fixture.stateDirectory()));

    // As sent: repeated identifiers kept, counters not checked against the lists.
    const MonitoringBrief expected{"varrow.monitoring-brief",
                                   at("2026-02-03T04:00:00Z"),
                                   {observation("o1"), observation("o2"), observation("o2")},
                                   {observation("o2")},
                                   {9, 4, 1}};
    QCOMPARE(result, expected);
    QCOMPARE(fixture.server().requests().size(), 1);
    // A GET carries no body, hence nullopt.
    LocalRunnerFixture::verifyRequest(fixture.server().requests()[0], "GET",
                                      "/api/v1/app/monitoring/brief", tokenFile, std::nullopt);
}

void TestMonitoring::emptyBrief()
{
    LocalRunnerFixture fixture;
    // Starting from a valid brief and replacing only the lists and counters keeps every other
    // field valid, so empty arrays are the only change under test.
    QJsonObject empty = briefJson();
    empty.insert("observations", QJsonArray());
    empty.insert("unacknowledgedActionable", QJsonArray());
    empty.insert(
        "summary",
        QJsonObject{{"observations", 0}, {"actionable", 0}, {"unacknowledgedActionable", 0}});
    fixture.server().enqueue(ScriptedReply::json(bytes(empty)));
    URLSessionLocalMonitoringController controller(fixture.port());
    const MonitoringBrief result = test::await(controller.brief(fixture.stateDirectory()));
    QVERIFY(result.observations.isEmpty());
    QVERIFY(result.unacknowledgedActionable.isEmpty());
    // All-zero counters decode to zeros, not to absent values.
    QCOMPARE(result.summary, (MonitoringBriefSummary{0, 0, 0}));
}

void TestMonitoring::acknowledge_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("body");
    // The expected body is compact JSON holding only the identifier key.
    QTest::newRow("plain") << "o2" << QByteArray(R"({"throughObservationId":"o2"})");
    // The identifier stays in the body, unescaped and untrimmed; it never touches the path.
    QTest::newRow("slash and spaces")
        << " a/b ?x" << QByteArray(R"({"throughObservationId":" a/b ?x"})");
    // An empty identifier is still sent and is not refused before the request.
    QTest::newRow("empty") << "" << QByteArray(R"({"throughObservationId":""})");
}

void TestMonitoring::acknowledge()
{
    QFETCH(QString, identifier);
    QFETCH(QByteArray, body);
    LocalRunnerFixture fixture;
    // Every row gets the same reply, so only the request body differs between rows.
    fixture.server().enqueue(ScriptedReply::json(bytes(acknowledgementJson())));
    URLSessionLocalMonitoringController controller(fixture.port());
    const MonitoringAcknowledgement result =
        test::await(controller.acknowledge(fixture.stateDirectory(), identifier));
    // Returned as sent, even though it names another observation and has an empty type.
    QCOMPARE(result, (MonitoringAcknowledgement{"", "o-other", at("2026-02-03T06:00:00Z")}));
    QCOMPARE(fixture.server().requests().size(), 1);
    // The body is compared byte for byte with the row's expected JSON.
    LocalRunnerFixture::verifyRequest(fixture.server().requests()[0], "POST",
                                      "/api/v1/app/monitoring/acknowledge", tokenFile, body);
}

void TestMonitoring::refusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    // Each failing reply changes one spot in an otherwise valid brief, so the failure can only
    // come from that change.
    QJsonObject fractional = briefJson();
    // Half a second (.5Z) is enough to be refused, since fractional seconds are not accepted.
    fractional.insert("generatedAt", "2026-02-03T05:00:00.5Z");
    QJsonObject numericAttention = briefJson();
    QJsonObject badObservation = observationJson("o1");
    // The number 1 in place of true must not be taken as a boolean.
    badObservation.insert("attention", 1);
    numericAttention.insert("observations", QJsonArray{badObservation});
    // The kind goes into the table as an int and is compared as an int in refusals().
    QTest::newRow("fractional seconds") << 200 << bytes(fractional) << int(Kind::invalidResponse);
    QTest::newRow("attention as a number")
        << 200 << bytes(numericAttention) << int(Kind::invalidResponse);
    // A refusal never yields a brief, even when its body would read as one.
    QTest::newRow("refusal holding a brief") << 500 << bytes(briefJson()) << int(Kind::rejected);
}

void TestMonitoring::refusals()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    LocalRunnerFixture fixture;
    // The status is set on the scripted reply while the body stays JSON.
    fixture.server().enqueue(ScriptedReply::json(body, status));
    URLSessionLocalMonitoringController controller(fixture.port());
    const auto error =
        clientError([&] { test::await(controller.brief(fixture.stateDirectory())); });
    // Fails the row if brief() returned a value instead of throwing.
    QVERIFY(error);
    QCOMPARE(int(error->kind()), kind);
}

void TestMonitoring::records_data()
{
    // The rows added by hand below use the same columns: a reader, an object and whether decoding
    // should succeed.
    test::addRecordColumns();
    const QStringList observationKeys = {"observationId", "observedAt",   "capabilityId", "kind",
                                         "attention",     "findingCount", "summary"};
    // The key list names every key of observationJson.
    test::addRecordRows("observation", test::recordReader<MonitoringObservation>(),
                        observationJson("o1"), observationKeys);
    test::addRecordRows("summary", test::recordReader<MonitoringBriefSummary>(), summaryJson(),
                        {"observations", "actionable", "unacknowledgedActionable"});
    test::addRecordRows(
        "brief", test::recordReader<MonitoringBrief>(), briefJson(),
        {"type", "generatedAt", "observations", "unacknowledgedActionable", "summary"});
    test::addRecordRows("acknowledgement", test::recordReader<MonitoringAcknowledgement>(),
                        acknowledgementJson(), {"type", "throughObservationId", "acknowledgedAt"});

    const auto dated = [](const char* key, const char* value) {
        QJsonObject object = observationJson("o1");
        object.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        return object;
    };
    const auto observationReader = test::recordReader<MonitoringObservation>();
    // .000Z is refused even though it denotes a whole second.
    QTest::newRow("fractional observedAt")
        << observationReader << dated("observedAt", "2026-02-03T04:05:06.000Z") << false;
    // A non-UTC offset, even a half-hour one like -02:30, is accepted.
    QTest::newRow("observedAt with offset")
        << observationReader << dated("observedAt", "2026-02-03T04:05:06-02:30") << true;
    // A timestamp with no zone is refused.
    QTest::newRow("observedAt without zone")
        << observationReader << dated("observedAt", "2026-02-03T04:05:06") << false;
    QJsonObject fractionalCount = observationJson("o1");
    fractionalCount.insert("findingCount", 2.5);
    // A count of 2.5 is not truncated; the whole observation is refused.
    QTest::newRow("fractional findingCount") << observationReader << fractionalCount << false;
    QJsonObject hugeCount = observationJson("o1");
    hugeCount.insert("findingCount", 1e19);
    // 1e19 exceeds the signed 64-bit maximum of about 9.22e18, so it is refused rather than
    // clamped.
    QTest::newRow("findingCount beyond 64 bits") << observationReader << hugeCount << false;
    QJsonObject nestedNull = briefJson();
    QJsonObject nullSummary = summaryJson();
    nullSummary.insert("actionable", QJsonValue::Null);
    nestedNull.insert("summary", nullSummary);
    // A null in the nested summary makes the whole brief fail, not just the counter.
    QTest::newRow("brief with a null counter")
        << test::recordReader<MonitoringBrief>() << nestedNull << false;
    QJsonObject fractionalAck = acknowledgementJson();
    fractionalAck.insert("acknowledgedAt", "2026-02-03T06:00:00.1Z");
    // Fractional seconds are refused in acknowledgements too.
    QTest::newRow("fractional acknowledgedAt")
        << test::recordReader<MonitoringAcknowledgement>() << fractionalAck << false;
}

void TestMonitoring::records()
{
    test::checkRecordRow();
}

void TestMonitoring::equality()
{
    // Decoding the JSON written from a decoded brief must give an equal brief.
    const MonitoringBrief brief = MonitoringBrief::fromJson(briefJson());
    QCOMPARE(MonitoringBrief::fromJson(brief.toJson()), brief);
    MonitoringBrief other = brief;
    // Index 2 is the second o2 entry; changing one field of one list entry is enough to make the
    // briefs unequal.
    other.observations[2].findingCount = 3;
    QVERIFY(other != brief);
    // Same identifier, another field: another observation.
    MonitoringObservation changed = observation("o1");
    changed.summary = "Changed.";
    QVERIFY(changed != observation("o1"));
}

QTEST_GUILESS_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
