/*
 * Tests the client that fetches a security activity projection from the local runner through a
 * scripted local server. Request tests queue one JSON reply, call activity with the fixture's
 * state directory and a limit, wait on the result, and then check either the single recorded
 * request or the decoded projection. Other cases check that a malformed event surfaces as an
 * invalidResponse error, that each record type reads or rejects given JSON through the shared
 * record-row helpers, and that decoded records compare by value and round-trip through toJson.
 */
#include "core/local/URLSessionLocalSecurityActivityController.h"

#include "base/Iso8601.h"
#include "support/Coroutines.h"
#include "support/LocalRunnerFixture.h"
#include "support/RecordRows.h"

#include <QJsonArray>
#include <QtTest>

#include <limits>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;
using test::LocalRunnerFixture;
using test::ScriptedReply;

namespace {

// A complete reference; parentId and digest are the two keys the equality test renames or nulls,
// while only kind and id are listed as its record keys.
QJsonObject referenceJson()
{
    return {{"kind", "scan"}, {"id", "s1"}, {"parentId", "job-1"}, {"digest", "abc"}};
}

// One fully populated event; the id is a parameter so projectionJson can hold two events with the
// same id, and the invalid-reply rows can break one event while keeping another intact.
QJsonObject eventJson(const QString& id)
{
    return {{"eventId", id},
            {"occurredAt", "2026-03-04T05:06:07Z"},
            {"deviceId", "d1"},
            {"category", "monitoring"},
            {"severity", "warning"},
            {"outcome", "completed"},
            {"source", "runner"},
            {"title", "Scan finished"},
            {"summary", "Two findings."},
            {"needsAttention", true},
            {"reference", referenceJson()}};
}

// Page numbers that disagree with the reply on purpose: returned is 7 while the projection carries
// two events, so the test shows the page is kept as sent rather than recounted.
QJsonObject pageJson()
{
    return {{"limit", 100}, {"matched", 250}, {"returned", 7}, {"truncated", true}};
}

QJsonObject coverageJson()
{
    return {{"complete", false}, {"notYetProjected", QJsonArray{"policy_changes"}}};
}

// A valid projection whose type is arbitrary text and whose two events share the id e1;
// projectionAsSent expects both events and this type back unchanged.
QJsonObject projectionJson()
{
    return {{"type", "anything"}, {"generatedAt", "2026-03-04T05:07:00Z"},
            {"deviceId", "d1"},   {"events", QJsonArray{eventJson("e1"), eventJson("e1")}},
            {"page", pageJson()}, {"coverage", coverageJson()}};
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

// Runs call and returns the LocalExecutionPolicyControlError it throws, or nullopt when it returns
// normally; any other exception is not caught here and fails the test.
template <typename Call>
std::optional<LocalExecutionPolicyControlError> clientError(Call call)
{
    try {
        call();
    } catch (const LocalExecutionPolicyControlError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class TestSecurityActivity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limitIsClamped_data();
    void limitIsClamped();
    void projectionAsSent();
    void invalidProjection_data();
    void invalidProjection();
    void records_data();
    void records();
    void equality();
};

// Requested limit against the query value sent: anything below 1, down to the smallest qint64, is
// sent as 1; anything above 500, up to the largest qint64, is sent as 500; and 1, 100 and 500 pass
// through unchanged.
void TestSecurityActivity::limitIsClamped_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("sent");
    QTest::newRow("0") << qint64(0) << "1";
    QTest::newRow("-7") << qint64(-7) << "1";
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "1";
    QTest::newRow("1") << qint64(1) << "1";
    QTest::newRow("100") << qint64(100) << "100";
    QTest::newRow("500") << qint64(500) << "500";
    QTest::newRow("501") << qint64(501) << "500";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "500";
}

void TestSecurityActivity::limitIsClamped()
{
    QFETCH(qint64, limit);
    QFETCH(QString, sent);
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(bytes(projectionJson())));
    URLSessionLocalSecurityActivityController controller(fixture.port());
    test::await(controller.activity(fixture.stateDirectory(), limit));
    // Exactly one request per call, so an out-of-range limit is clamped before sending rather than
    // corrected after a rejected request.
    QCOMPARE(fixture.server().requests().size(), 1);
    LocalRunnerFixture::verifyRequest(fixture.server().requests()[0], "GET",
                                      "/api/v1/app/activity?limit=" + sent, "runner-token",
                                      std::nullopt);
}

void TestSecurityActivity::projectionAsSent()
{
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(bytes(projectionJson())));
    URLSessionLocalSecurityActivityController controller(fixture.port());
    const SecurityEventProjection projection =
        test::await(controller.activity(fixture.stateDirectory(), 100));

    // The expected instant is parsed from the same text as the event, with fractional seconds
    // forbidden.
    const QDateTime occurred =
        *iso8601::parse(u"2026-03-04T05:06:07Z", iso8601::Fraction::forbidden);
    const SecurityEvent event{"e1",
                              occurred,
                              "d1",
                              "monitoring",
                              "warning",
                              "completed",
                              "runner",
                              "Scan finished",
                              "Two findings.",
                              true,
                              {"scan", "s1", "job-1", "abc"}};
    // Both events with the same id, in order; "returned" and "limit" as the runner says.
    QCOMPARE(projection.events, (QList<SecurityEvent>{event, event}));
    QCOMPARE(projection.page, (SecurityEventPage{100, 250, 7, true}));
    QCOMPARE(projection.coverage, (SecurityEventCoverage{false, {"policy_changes"}}));
    // The type field is passed through without being checked against any fixed value.
    QCOMPARE(projection.type, QStringLiteral("anything"));
}

// Each reply is otherwise valid and breaks one rule in one event: a fractional timestamp on the
// second of two events, needsAttention given as a string rather than a boolean, and the id under
// the key eventID, which leaves eventId missing.
void TestSecurityActivity::invalidProjection_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QJsonObject fractional = projectionJson();
    QJsonObject fractionalEvent = eventJson("e1");
    fractionalEvent.insert("occurredAt", "2026-03-04T05:06:07.123Z");
    fractional.insert("events", QJsonArray{eventJson("e0"), fractionalEvent});
    QJsonObject attentionText = projectionJson();
    QJsonObject textEvent = eventJson("e1");
    textEvent.insert("needsAttention", "true");
    attentionText.insert("events", QJsonArray{textEvent});
    QJsonObject capitalD = projectionJson();
    QJsonObject capitalEvent = eventJson("e1");
    capitalEvent.remove("eventId");
    capitalEvent.insert("eventID", "e1");
    capitalD.insert("events", QJsonArray{capitalEvent});
    QTest::newRow("one event with fractional seconds") << fractional;
    QTest::newRow("needsAttention as text") << attentionText;
    QTest::newRow("eventID with a capital D") << capitalD;
}

void TestSecurityActivity::invalidProjection()
{
    QFETCH(QJsonObject, reply);
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(bytes(reply)));
    URLSessionLocalSecurityActivityController controller(fixture.port());
    // Whichever rule is broken, the controller reports the reply as a
    // LocalExecutionPolicyControlError of kind invalidResponse; the test fails if no such error is
    // thrown.
    const auto error =
        clientError([&] { test::await(controller.activity(fixture.stateDirectory(), 100)); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
}

// Each addRecordRows call registers rows for one record type from a valid object and its list of
// keys. The extra rows pair a reader with an object and whether reading must succeed: a fractional
// generatedAt and a non-integer limit of 99.5 are rejected, while an empty events array is
// accepted.
void TestSecurityActivity::records_data()
{
    test::addRecordColumns();
    test::addRecordRows("reference", test::recordReader<SecurityEventReference>(), referenceJson(),
                        {"kind", "id"});
    test::addRecordRows("event", test::recordReader<SecurityEvent>(), eventJson("e1"),
                        {"eventId", "occurredAt", "deviceId", "category", "severity", "outcome",
                         "source", "title", "summary", "needsAttention", "reference"});
    test::addRecordRows("page", test::recordReader<SecurityEventPage>(), pageJson(),
                        {"limit", "matched", "returned", "truncated"});
    test::addRecordRows("coverage", test::recordReader<SecurityEventCoverage>(), coverageJson(),
                        {"complete", "notYetProjected"});
    test::addRecordRows("projection", test::recordReader<SecurityEventProjection>(),
                        projectionJson(),
                        {"type", "generatedAt", "deviceId", "events", "page", "coverage"});

    QJsonObject fractional = projectionJson();
    fractional.insert("generatedAt", "2026-03-04T05:07:00.9Z");
    QTest::newRow("projection fractional generatedAt")
        << test::recordReader<SecurityEventProjection>() << fractional << false;
    QJsonObject fractionalLimit = pageJson();
    fractionalLimit.insert("limit", 99.5);
    QTest::newRow("page fractional limit")
        << test::recordReader<SecurityEventPage>() << fractionalLimit << false;
    QJsonObject emptyEvents = projectionJson();
    emptyEvents.insert("events", QJsonArray());
    QTest::newRow("projection without events")
        << test::recordReader<SecurityEventProjection>() << emptyEvents << true;
}

void TestSecurityActivity::records()
{
    test::checkRecordRow();
}

void TestSecurityActivity::equality()
{
    // A reference with "parentID" (capital D) keeps no parent.
    QJsonObject capital = referenceJson();
    capital.remove("parentId");
    capital.insert("parentID", "job-1");
    QCOMPARE(SecurityEventReference::fromJson(capital).parentID, std::nullopt);
    // Explicit nulls for parentId and digest read the same as absent keys, and toJson then leaves
    // both keys out rather than writing nulls.
    QJsonObject nulls = referenceJson();
    nulls.insert("parentId", QJsonValue::Null);
    nulls.insert("digest", QJsonValue::Null);
    const SecurityEventReference bare = SecurityEventReference::fromJson(nulls);
    QCOMPARE(bare, (SecurityEventReference{"scan", "s1", std::nullopt, std::nullopt}));
    QCOMPARE(bare.toJson(), (QJsonObject{{"kind", "scan"}, {"id", "s1"}}));

    // Projections compare by value: two reads of the same JSON are equal, and so is a read of the
    // projection's own toJson output.
    const SecurityEventProjection projection = SecurityEventProjection::fromJson(projectionJson());
    QCOMPARE(SecurityEventProjection::fromJson(projectionJson()), projection);
    QCOMPARE(SecurityEventProjection::fromJson(projection.toJson()), projection);
    // Changing only the digest inside the second event's reference makes the copies unequal, so
    // equality reaches into nested events.
    SecurityEventProjection deeper = projection;
    deeper.events[1].reference.digest = "abd";
    QVERIFY(deeper != projection);
}

QTEST_GUILESS_MAIN(TestSecurityActivity)
#include "tst_securityactivity.moc"
