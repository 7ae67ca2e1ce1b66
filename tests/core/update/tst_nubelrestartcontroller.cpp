/*
 * Tests URLSessionLocalNubelRestartController against the scripted loopback HTTP server that
 * LocalRunnerFixture provides, covering the readiness GET, the take POST and the seeding POST.
 * Each data-driven test starts from a valid JSON answer built by a helper and changes one key per
 * row. It serves that answer in canonical form, then checks the controller's verdict and the
 * single request it sent. Failures arrive as LocalExecutionPolicyControlError exceptions, which
 * controlError captures so their kind and description can be compared. The last two tests check
 * the base-class seeding default and the JSON round trip of VarrowNubelRestartRequest.
 */
#include "base/JsonWriter.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "core/update/URLSessionLocalNubelRestartController.h"
#include "support/Coroutines.h"
#include "support/LocalRunnerFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;

namespace {

// Readiness is fetched with GET. The take and request endpoints are POSTs, as the verifyRequest
// checks below confirm.
const QString readinessPath = QStringLiteral("/api/v1/app/update/readiness");
const QString takePath = QStringLiteral("/api/v1/app/update/restart/take");
const QString requestPath = QStringLiteral("/api/v1/app/update/restart/request");
// The rows below treat an upper-case hex form or a "nubel-" prefix as invalid. The lower-case form
// with the underscore prefix is the accepted shape.
const QString transactionID = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");
// Stands for the installed build. pendingRequest binds to it, and its candidate is running + 1,
// which is 43 in the canonical JSON of requestRecordRoundTrips.
constexpr qint64 running = 42;
// The clock passed to takeRestartRequest. Expiry rows are judged against it, so a request expiring
// exactly at this instant is still valid, while one expiring a millisecond earlier is not.
const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// A grapheme of two code points: "e" and a combining acute accent.
const QString accented = QStringLiteral("e\u0301");

// The baseline readiness reply the controller accepts. Each row of readiness_data replaces or
// removes one key of it.
QJsonObject readinessAnswer()
{
    return {
        {"type", "bf.nubel.restart-readiness.v1"},
        {"schemaVersion", 1},
        {"state", "idle"},
        {"productActive", true},
        {"reasons", QJsonArray{"runner idle"}},
        {"observedAt", "2026-03-04T05:06:07.123Z"},
    };
}

// A valid pending request bound to running. It was accepted seven seconds before now and expires
// eight seconds after now, so it passes the expiry check unchanged.
QJsonObject pendingRequest()
{
    return {
        {"transactionId", transactionID},          {"installedBuild", running},
        {"candidateBuild", running + 1},           {"acceptedAt", "2026-03-04T05:06:00.000Z"},
        {"expiresAt", "2026-03-04T05:06:15.000Z"},
    };
}

// A nullopt argument omits the "request" key, while QJsonValue::Null keeps the key with a null
// value. take_data expects both to mean that no request is pending.
QJsonObject envelope(const std::optional<QJsonValue>& request)
{
    QJsonObject object{{"type", "varrow.update-restart-request.v1"}, {"schemaVersion", 1}};
    if (request) {
        object.insert("request", *request);
    }
    return object;
}

// The valid seeding receipt. Its transactionID, installed build 7 and candidate build 8 match the
// arguments seedSendsTheBindingAndChecksTheReceipt passes to seedRestartIntent.
QJsonObject receipt()
{
    return {
        {"type", "bf.nubel.restart-request-receipt.v1"},
        {"schemaVersion", 1},
        {"transactionId", transactionID},
        {"installedBuild", 7},
        {"candidateBuild", 8},
        {"state", "accepted"},
        {"productActive", true},
        {"acceptedAt", "2026-03-04T05:06:07Z"},
    };
}

// Builds an array of count copies of reason, used to probe the limit on the number of reasons.
QJsonArray repeated(const QString& reason, int count)
{
    QJsonArray reasons;
    for (int i = 0; i < count; ++i) {
        reasons.append(reason);
    }
    return reasons;
}

// Returns the LocalExecutionPolicyControlError that call throws, or nullopt if it completes.
// Exceptions of any other type propagate and fail the test.
template <typename Call>
std::optional<LocalExecutionPolicyControlError> controlError(Call call)
{
    try {
        call();
    } catch (const LocalExecutionPolicyControlError& error) {
        return error;
    }
    return std::nullopt;
}

// Implements only what the interface requires.
class WithoutSeeding final : public LocalNubelRestartControlling {
public:
    // seedRestartIntent is not overridden, so seedingIsRefusedByDefault exercises the behaviour
    // LocalNubelRestartControlling supplies itself.
    QCoro::Task<bool> runnerIsReady(QString) override { co_return true; }
    QCoro::Task<std::optional<VarrowNubelRestartRequest>> takeRestartRequest(QString, qint64,
                                                                             QDateTime) override
    {
        co_return std::nullopt;
    }
};

} // namespace

// Each _data slot supplies the rows for the test slot of the same name.
class TestNubelRestartController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readiness_data();
    void readiness();
    void readinessIsOneGetWithoutBody();
    void readinessFailuresReadAsNotReady();

    void take_data();
    void take();
    void takeIsOnePostWithEmptyObject();
    void takeRejectedOrUnsafe();

    void seedSendsTheBindingAndChecksTheReceipt_data();
    void seedSendsTheBindingAndChecksTheReceipt();
    void seedRefusesABadBindingWithoutSending_data();
    void seedRefusesABadBindingWithoutSending();
    void seedingIsRefusedByDefault();

    void requestRecordRoundTrips();
};

void TestNubelRestartController::readiness_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("ready");
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject answer = readinessAnswer();
        answer.insert(key, value);
        return answer;
    };
    QJsonObject withoutReasons = readinessAnswer();
    withoutReasons.remove("reasons");

    // The states idle, busy and blocked all count as ready. Any other state string, such as
    // "ready", does not.
    QTest::newRow("idle") << readinessAnswer() << true;
    QTest::newRow("busy") << with("state", "busy") << true;
    QJsonObject blocked = with("state", "blocked");
    // Gives a blocked answer a reason at the full 240 length, to show the length limit applies the
    // same way in that state.
    blocked.insert("reasons", QJsonArray{QString(240, 'r')});
    QTest::newRow("blocked, reason of 240") << blocked << true;
    QTest::newRow("other state") << with("state", "ready") << false;
    QTest::newRow("product inactive") << with("productActive", false) << false;
    // The reasons array must hold between one and eight entries, and every entry must be non-empty
    // text.
    QTest::newRow("no reasons") << with("reasons", QJsonArray()) << false;
    QTest::newRow("one reason") << with("reasons", repeated("r", 1)) << true;
    QTest::newRow("eight reasons") << with("reasons", repeated("r", 8)) << true;
    QTest::newRow("nine reasons") << with("reasons", repeated("r", 9)) << false;
    QTest::newRow("empty reason") << with("reasons", QJsonArray{"r", ""}) << false;
    QTest::newRow("reason of 240") << with("reasons", QJsonArray{QString(240, 'r')}) << true;
    QTest::newRow("reason of 241") << with("reasons", QJsonArray{QString(241, 'r')}) << false;
    // The 240 limit counts graphemes, not UTF-16 units. Here 240 copies of accented make 480 code
    // units and are still accepted, while 241 graphemes are refused.
    QTest::newRow("240 graphemes of 480 code units")
        << with("reasons", QJsonArray{accented.repeated(240)}) << true;
    QTest::newRow("241 graphemes") << with("reasons", QJsonArray{accented.repeated(241)}) << false;
    QTest::newRow("reason not text") << with("reasons", QJsonArray{1}) << false;
    QTest::newRow("reasons missing") << withoutReasons << false;
    // Fractional seconds in observedAt are optional, but the value must parse as a timestamp.
    QTest::newRow("observedAt without fraction")
        << with("observedAt", "2026-03-04T05:06:07Z") << true;
    QTest::newRow("observedAt no timestamp") << with("observedAt", "soon") << false;
    QTest::newRow("other type") << with("type", "bf.nubel.restart-readiness.v2") << false;
    QTest::newRow("schema 2") << with("schemaVersion", 2) << false;
    // Types are checked strictly, so the string "true" is not taken as a boolean.
    QTest::newRow("productActive as text") << with("productActive", "true") << false;
}

void TestNubelRestartController::readiness()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, ready);
    test::LocalRunnerFixture runner;
    // The reply is bound to GET on readinessPath. The request count of one then shows that each
    // call sends exactly one request.
    runner.server().setReply("GET", readinessPath,
                             test::ScriptedReply::json(json::canonical(answer)));
    // The controller knows only the port. The state directory is passed on each call and holds the
    // token file.
    URLSessionLocalNubelRestartController controller(runner.port());
    QCOMPARE(test::await(controller.runnerIsReady(runner.stateDirectory())), ready);
    QCOMPARE(runner.server().requests().size(), 1);
}

void TestNubelRestartController::readinessIsOneGetWithoutBody()
{
    test::LocalRunnerFixture runner;
    runner.server().enqueue(test::ScriptedReply::json(json::canonical(readinessAnswer())));
    URLSessionLocalNubelRestartController controller(runner.port());
    QVERIFY(test::await(controller.runnerIsReady(runner.stateDirectory())));
    QCOMPARE(runner.server().requests().size(), 1);
    // A null body expectation means the GET carries no body. It is authenticated with the token
    // from the file named runner-token.
    test::LocalRunnerFixture::verifyRequest(runner.server().requests()[0], "GET", readinessPath,
                                            "runner-token", std::nullopt);
    QCOMPARE(controller.client().tokenFileName(), QStringLiteral("runner-token"));
}

void TestNubelRestartController::readinessFailuresReadAsNotReady()
{
    test::LocalRunnerFixture runner;
    URLSessionLocalNubelRestartController controller(runner.port());

    // A 503 status makes the answer not ready, even though the body is itself a valid readiness
    // answer.
    runner.server().enqueue(test::ScriptedReply::json(json::canonical(readinessAnswer()), 503));
    QVERIFY(!test::await(controller.runnerIsReady(runner.stateDirectory())));

    // A body that is not JSON also yields false rather than an exception.
    runner.server().enqueue(test::ScriptedReply::json("not json"));
    QVERIFY(!test::await(controller.runnerIsReady(runner.stateDirectory())));

    // Token file gone: nothing is sent.
    runner.server().clearRequests();
    runner.removeToken("runner-token");
    QVERIFY(!test::await(controller.runnerIsReady(runner.stateDirectory())));
    QVERIFY(runner.server().requests().isEmpty());

    // Nobody listening on the port.
    quint16 closedPort = 0;
    {
        // The server is destroyed at the end of this block, so its port is no longer listening
        // when the controller connects.
        test::LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    // A fresh fixture supplies a valid token directory, so the false result can only come from the
    // failed connection.
    test::LocalRunnerFixture other;
    URLSessionLocalNubelRestartController unreachable(closedPort);
    QVERIFY(!test::await(unreachable.runnerIsReady(other.stateDirectory())));
}

void TestNubelRestartController::take_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<qint64>("currentBuild");
    // "none", "request" (returned as sent) or "invalid".
    QTest::addColumn<QString>("expected");
    const auto withRequest = [](const QString& key, const QJsonValue& value) {
        QJsonObject request = pendingRequest();
        request.insert(key, value);
        return envelope(request);
    };
    const auto withEnvelope = [](const QString& key, const QJsonValue& value) {
        QJsonObject answer = envelope(pendingRequest());
        answer.insert(key, value);
        return answer;
    };
    QJsonObject requestWithoutExpiry = pendingRequest();
    requestWithoutExpiry.remove("expiresAt");

    // An absent request and a null request both yield no request. They must not be read as a
    // malformed reply.
    QTest::newRow("no request") << envelope(std::nullopt) << running << "none";
    QTest::newRow("request null") << envelope(QJsonValue::Null) << running << "none";
    QTest::newRow("pending") << envelope(pendingRequest()) << running << "request";
    // Expiry is inclusive and kept to the millisecond. Expiring exactly at now is valid, but
    // expiring even one millisecond before now is invalid.
    QTest::newRow("expires now") << withRequest("expiresAt", "2026-03-04T05:06:07Z") << running
                                 << "request";
    QTest::newRow("expired a second ago")
        << withRequest("expiresAt", "2026-03-04T05:06:06Z") << running << "invalid";
    QTest::newRow("expired a millisecond ago")
        << withRequest("expiresAt", "2026-03-04T05:06:06.999Z") << running << "invalid";
    // acceptedAt is not compared with now. It only has to parse as a timestamp.
    QTest::newRow("accepted in the future")
        << withRequest("acceptedAt", "2027-01-01T00:00:00Z") << running << "request";
    QTest::newRow("accepted no timestamp")
        << withRequest("acceptedAt", "x") << running << "invalid";
    QTest::newRow("expiry no timestamp")
        << withRequest("expiresAt", "later") << running << "invalid";
    // installedBuild must equal currentBuild, and candidateBuild must differ from it. For example,
    // 42 with candidate 43 passes, while 41, or a candidate of 42, fails.
    QTest::newRow("for build 41") << withRequest("installedBuild", 41) << running << "invalid";
    QTest::newRow("candidate equals installed")
        << withRequest("candidateBuild", running) << running << "invalid";
    // Build 0 is refused even when the current build is also 0.
    QTest::newRow("running build 0") << withRequest("installedBuild", 0) << qint64(0) << "invalid";
    QTest::newRow("bad transaction")
        << withRequest("transactionId", transactionID.toUpper()) << running << "invalid";
    QTest::newRow("request missing a key")
        << envelope(requestWithoutExpiry) << running << "invalid";
    QTest::newRow("request not an object") << envelope(QJsonValue("r")) << running << "invalid";
    QTest::newRow("other type") << withEnvelope("type", "varrow.update-restart-request.v2")
                                << running << "invalid";
    QTest::newRow("schema 2") << withEnvelope("schemaVersion", 2) << running << "invalid";
    // The envelope's type is checked even when no request is present, so a foreign type cannot
    // pass as "none".
    QTest::newRow("other type, no request")
        << QJsonObject{{"type", "x"}, {"schemaVersion", 1}} << running << "invalid";
}

void TestNubelRestartController::take()
{
    QFETCH(QJsonObject, answer);
    QFETCH(qint64, currentBuild);
    QFETCH(QString, expected);
    test::LocalRunnerFixture runner;
    runner.server().setReply("POST", takePath, test::ScriptedReply::json(json::canonical(answer)));
    URLSessionLocalNubelRestartController controller(runner.port());

    std::optional<VarrowNubelRestartRequest> request;
    // The await sits inside controlError so that an exception thrown from the coroutine is caught
    // there.
    const auto error = controlError([&] {
        request =
            test::await(controller.takeRestartRequest(runner.stateDirectory(), currentBuild, now));
    });
    // Every malformed reply maps to invalidResponse, with the same user-facing description.
    if (expected == "invalid") {
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::invalidResponse);
        QCOMPARE(error->description(),
                 std::optional(
                     QStringLiteral("Varrow received an invalid reply from its local runner.")));
    } else {
        QVERIFY2(!error, error ? error->what() : "");
        if (expected == "none") {
            QCOMPARE(request, std::nullopt);
        } else {
            QVERIFY(request);
            // A returned request must serialise back to exactly the object the server sent.
            QCOMPARE(request->toJson(), answer.value("request").toObject());
        }
    }
}

void TestNubelRestartController::takeIsOnePostWithEmptyObject()
{
    test::LocalRunnerFixture runner;
    runner.server().enqueue(test::ScriptedReply::json(json::canonical(envelope(pendingRequest()))));
    URLSessionLocalNubelRestartController controller(runner.port());
    const auto request =
        test::await(controller.takeRestartRequest(runner.stateDirectory(), running, now));
    // The timestamps are kept as the strings that were sent, including the ".000" fraction, and
    // are not reformatted.
    QCOMPARE(request,
             std::optional(VarrowNubelRestartRequest{transactionID, running, running + 1,
                                                     QStringLiteral("2026-03-04T05:06:00.000Z"),
                                                     QStringLiteral("2026-03-04T05:06:15.000Z")}));
    QCOMPARE(runner.server().requests().size(), 1);
    // The take POST carries the literal body "{}".
    test::LocalRunnerFixture::verifyRequest(runner.server().requests()[0], "POST", takePath,
                                            "runner-token", QByteArray("{}"));
}

void TestNubelRestartController::takeRejectedOrUnsafe()
{
    test::LocalRunnerFixture runner;
    URLSessionLocalNubelRestartController controller(runner.port());
    // A 409 reply carrying an error code and message becomes a rejected error with both values.
    runner.server().enqueue(
        test::ScriptedReply::json(R"({"error":"UPDATE_BUSY","message":"Runner is busy."})", 409));
    auto error = controlError(
        [&] { test::await(controller.takeRestartRequest(runner.stateDirectory(), running, now)); });
    QVERIFY(error);
    QCOMPARE(*error, LocalExecutionPolicyControlError::rejected("UPDATE_BUSY", "Runner is busy."));

    // A token file with mode 0644 is readable by group and others. The controller must refuse it
    // with unsafeRunnerToken before sending anything.
    runner.writeToken("runner-token", QByteArray(48, 't'), 0644);
    runner.server().clearRequests();
    error = controlError(
        [&] { test::await(controller.takeRestartRequest(runner.stateDirectory(), running, now)); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::unsafeRunnerToken);
    QVERIFY(runner.server().requests().isEmpty());
}

void TestNubelRestartController::seedSendsTheBindingAndChecksTheReceipt_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("accepted");
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject answer = receipt();
        answer.insert(key, value);
        return answer;
    };
    QJsonObject withoutState = receipt();
    withoutState.remove("state");
    // A receipt passes only if its state is accepted, productActive is true, the ids and builds
    // echo what was sent, and the type, schema and timestamp are valid.
    QTest::newRow("accepted") << receipt() << true;
    QTest::newRow("accepted with fraction") << with("acceptedAt", "2026-03-04T05:06:07.5Z") << true;
    QTest::newRow("state pending") << with("state", "pending") << false;
    QTest::newRow("state missing") << withoutState << false;
    QTest::newRow("product inactive") << with("productActive", false) << false;
    QTest::newRow("other candidate") << with("candidateBuild", 9) << false;
    QTest::newRow("other installed") << with("installedBuild", 6) << false;
    QTest::newRow("other transaction")
        << with("transactionId", QString(transactionID).replace('0', '1')) << false;
    QTest::newRow("acceptedAt no timestamp") << with("acceptedAt", "now") << false;
    QTest::newRow("other type") << with("type", "bf.nubel.restart-request-receipt.v2") << false;
    QTest::newRow("schema 2") << with("schemaVersion", 2) << false;
}

void TestNubelRestartController::seedSendsTheBindingAndChecksTheReceipt()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, accepted);
    test::LocalRunnerFixture runner;
    runner.server().setReply("POST", requestPath,
                             test::ScriptedReply::json(json::canonical(answer)));
    URLSessionLocalNubelRestartController controller(runner.port());
    const auto error = controlError([&] {
        test::await(controller.seedRestartIntent(runner.stateDirectory(), transactionID, 7, 8));
    });
    if (accepted) {
        QVERIFY2(!error, error ? error->what() : "");
    } else {
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::invalidResponse);
    }
    QCOMPARE(runner.server().requests().size(), 1);
    // The body is canonical JSON with its keys in sorted order. It is sent once in every row,
    // because the receipt can only be judged after the request has gone out.
    test::LocalRunnerFixture::verifyRequest(
        runner.server().requests()[0], "POST", requestPath, "runner-token",
        QByteArray(R"({"candidateBuild":8,"installedBuild":7,"transactionId":")") +
            transactionID.toUtf8() + "\"}");
}

void TestNubelRestartController::seedRefusesABadBindingWithoutSending_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("installedBuild");
    QTest::addColumn<qint64>("candidateBuild");
    // These bindings are refused locally: equal builds, installed build 0, upper-case hex and a
    // different prefix.
    QTest::newRow("equal builds") << transactionID << qint64(7) << qint64(7);
    QTest::newRow("installed 0") << transactionID << qint64(0) << qint64(7);
    QTest::newRow("upper-case hex")
        << QString(transactionID).replace("abcd", "ABCD") << qint64(7) << qint64(8);
    QTest::newRow("other prefix") << QString(transactionID).replace("nubel_", "nubel-") << qint64(7)
                                  << qint64(8);
}

void TestNubelRestartController::seedRefusesABadBindingWithoutSending()
{
    QFETCH(QString, id);
    QFETCH(qint64, installedBuild);
    QFETCH(qint64, candidateBuild);
    test::LocalRunnerFixture runner;
    // A valid receipt is queued, so the empty request log proves the refusal happened before
    // sending and not because the server failed.
    runner.server().enqueue(test::ScriptedReply::json(json::canonical(receipt())));
    URLSessionLocalNubelRestartController controller(runner.port());
    const auto error = controlError([&] {
        test::await(controller.seedRestartIntent(runner.stateDirectory(), id, installedBuild,
                                                 candidateBuild));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
    QVERIFY(runner.server().requests().isEmpty());
}

void TestNubelRestartController::seedingIsRefusedByDefault()
{
    // WithoutSeeding has no server behind it, so the error below comes from the inherited default
    // of seedRestartIntent.
    WithoutSeeding controller;
    const auto error = controlError(
        [&] { test::await(controller.seedRestartIntent("/nowhere", transactionID, 7, 8)); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
}

void TestNubelRestartController::requestRecordRoundTrips()
{
    // fromJson followed by toJson reproduces the same object. Its canonical form sorts the keys
    // and carries the builds 42 and 43.
    const VarrowNubelRestartRequest request = VarrowNubelRestartRequest::fromJson(pendingRequest());
    QCOMPARE(request.toJson(), pendingRequest());
    QCOMPARE(json::canonical(request.toJson()),
             QByteArray(R"({"acceptedAt":"2026-03-04T05:06:00.000Z","candidateBuild":43,)"
                        R"("expiresAt":"2026-03-04T05:06:15.000Z","installedBuild":42,)"
                        R"("transactionId":"nubel_0123abcd-0123-4567-89ab-cdef01234567"})"));
}

// Runs the test with a non-GUI application object, since no widgets are needed.
QTEST_GUILESS_MAIN(TestNubelRestartController)
#include "tst_nubelrestartcontroller.moc"
