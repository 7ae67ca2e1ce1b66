/*
 * Tests that the execution-policy controller turns each operation into exactly one loopback HTTP
 * request, with the expected method, path and byte-exact canonical JSON body, and that it decodes
 * the runner's replies into records or throws LocalExecutionPolicyControlError. Each test builds a
 * Fixture, which holds a temporary state directory with a valid runner-token file and a
 * LoopbackHttpServer whose port the controller is built on. A scripted reply is set or enqueued
 * before the call, test::await drives the coroutine to completion, and the recorded requests are
 * inspected afterwards. clientError turns a thrown control error into an optional, so failures are
 * compared by kind. WithoutStopActive exercises the interface's default stopActive in isolation.
 */
#include "core/runner/URLSessionLocalExecutionPolicyController.h"

#include "base/JsonWriter.h"
#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;

namespace {

// Keys are in sorted order and the values match authority field for field, so this text can be
// spliced into any reply and the decoded result compared with authority.
const QByteArray authorityJson =
    R"({"authorityId":"auth-1","mode":"dangerous_mode","policyDigest":"pd","status":"active"})";
// Aggregate order is id, mode, status, digest, which differs from the JSON key order;
// statusIsOneGet and the stop tests rely on this mapping when they compare against the decoded
// reply.
const LocalExecutionPolicyAuthority authority{QStringLiteral("auth-1"),
                                              QStringLiteral("dangerous_mode"),
                                              QStringLiteral("active"), QStringLiteral("pd")};

// Every test builds a fresh Fixture, so recorded requests and the token file never carry over
// between rows.
struct Fixture {
    QTemporaryDir stateDirectory;
    test::LoopbackHttpServer server;
    // Members initialise in declaration order, so server already listens when server.port() is
    // read here; moving controller above server would pass an unset port.
    URLSessionLocalExecutionPolicyController controller{server.port()};

    Fixture()
    {
        // A 48-character token plus a trailing newline at mode 0600 meets the rules the client
        // tests check: owner-only mode, at least 32 characters, outer white space trimmed.
        test::writeFile(stateDirectory.filePath(QStringLiteral("runner-token")),
                        QByteArray(48, 't') + '\n', 0600);
    }
    QString dir() const { return stateDirectory.path(); }
    // Any test that calls only() also asserts that exactly one request went out.
    const test::RecordedRequest& only() const
    {
        // qFatal aborts the whole test binary rather than failing one row, so a wrong request
        // count stops every later test too.
        if (server.requests().size() != 1) {
            qFatal("expected exactly one request, got %d", int(server.requests().size()));
        }
        return server.requests()[0];
    }
};

// Only LocalExecutionPolicyControlError is caught; any other exception escapes and fails the test,
// and a call that returns normally yields nullopt.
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

// Implements everything but stopActive.
class WithoutStopActive final : public LocalExecutionPolicyControlling {
public:
    // Counts calls to every override; defaultStopActiveSendsNothing requires it to stay 0, which
    // proves the default stopActive does not fall back on stop, status or the others.
    int calls = 0;
    QCoro::Task<LocalExecutionPolicyStatus> status(QString) override
    {
        ++calls;
        co_return LocalExecutionPolicyStatus{};
    }
    QCoro::Task<LocalExecutionPolicyActivation> activate(QString, ExecutionPolicy, LocationRoots,
                                                         QString,
                                                         LocalExecutionPolicyApproval) override
    {
        ++calls;
        co_return LocalExecutionPolicyActivation{};
    }
    QCoro::Task<LocalExecutionPolicyAuthority> stop(QString, QString, QString, QString) override
    {
        ++calls;
        co_return LocalExecutionPolicyAuthority{};
    }
    QCoro::Task<void> invalidate(QString, QString) override
    {
        ++calls;
        co_return;
    }
};

} // namespace

class TestLocalExecutionPolicyController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusIsOneGet();
    void statusWithoutMemberIsInvalid();
    void activateSendsSortedBody_data();
    void activateSendsSortedBody();
    void activationIsReturnedAsDecoded();
    void activationWithoutTokenIsInvalid();
    void stopSendsIdTokenAndReason();
    void stopActiveSendsIdAndReason();
    void stopAnswersWithoutAuthorityAreInvalid_data();
    void stopAnswersWithoutAuthorityAreInvalid();
    void invalidateAcceptsAnyType();
    void invalidateWithoutTypeIsInvalid_data();
    void invalidateWithoutTypeIsInvalid();
    void rejectionReachesTheCaller();
    void defaultStopActiveSendsNothing();
};

void TestLocalExecutionPolicyController::statusIsOneGet()
{
    Fixture fixture;
    // The reply is registered against GET and the status path, so a request with another method or
    // path would not receive this body.
    fixture.server.setReply(
        "GET", "/api/v1/app/execution-policy/status",
        test::ScriptedReply::json(R"({"appBindingActive":true,"authorities":[)" + authorityJson +
                                  R"(],"deviceId":"dev","runnerSessionId":"rs","type":"t.v1"})"));
    const LocalExecutionPolicyStatus status = test::await(fixture.controller.status(fixture.dir()));
    // Expected fields in order: type, device id, runner session id, app binding flag, then the
    // authority list decoded from authorityJson.
    QCOMPARE(status, (LocalExecutionPolicyStatus{QStringLiteral("t.v1"),
                                                 QStringLiteral("dev"),
                                                 QStringLiteral("rs"),
                                                 true,
                                                 {authority}}));
    QCOMPARE(fixture.only().method, QByteArray("GET"));
    // A GET carries neither a body nor a Content-Type header.
    QCOMPARE(fixture.only().body, QByteArray());
    QCOMPARE(fixture.only().header("Content-Type"), std::nullopt);
    // The controller's client reads the same "runner-token" file name that the Fixture writes into
    // the state directory.
    QCOMPARE(fixture.controller.client().tokenFileName(), QStringLiteral("runner-token"));
}

void TestLocalExecutionPolicyController::statusWithoutMemberIsInvalid()
{
    Fixture fixture;
    // The reply has no "authorities" member, so decoding fails; the caller sees a control error of
    // kind invalidResponse, not the record decoder's own exception.
    fixture.server.enqueue(test::ScriptedReply::json(
        R"({"appBindingActive":true,"deviceId":"dev","runnerSessionId":"rs","type":"t"})"));
    const auto error = clientError([&] { test::await(fixture.controller.status(fixture.dir())); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
}

void TestLocalExecutionPolicyController::activateSendsSortedBody_data()
{
    using L = ExecutionPolicyLocation;
    QTest::addColumn<LocalExecutionPolicyControlling::LocationRoots>("roots");
    QTest::addColumn<QByteArray>("rootsJson");
    // An empty root map is still sent, as an empty object, rather than left out of the body.
    QTest::newRow("no locations") << LocalExecutionPolicyControlling::LocationRoots{}
                                  << QByteArray("{}");
    // Keys come out sorted (home, system, tool_cache, workspace), toolCache is spelt "tool_cache",
    // an empty list stays [], and paths within a location keep their given order, so "/work/b"
    // precedes "/work/a".
    QTest::newRow("every location")
        << LocalExecutionPolicyControlling::LocationRoots{{L::workspace, {"/work/b", "/work/a"}},
                                                          {L::toolCache, {"/cache"}},
                                                          {L::system, {}},
                                                          {L::home, {"/home/u"}}}
        << QByteArray(R"({"home":["/home/u"],"system":[],"tool_cache":["/cache"],)"
                      R"("workspace":["/work/b","/work/a"]})");
}

void TestLocalExecutionPolicyController::activateSendsSortedBody()
{
    QFETCH(LocalExecutionPolicyControlling::LocationRoots, roots);
    QFETCH(QByteArray, rootsJson);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(
        R"({"activationReceipt":{"receiptDigest":"rd"},"authority":)" + authorityJson +
        R"(,"authorityToken":"secret-token","type":"t"})"));
    // The policy is inlined through json::canonical(policy.toJson()), so the test tracks the
    // policy's own encoding rather than a literal.
    const ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
    const LocalExecutionPolicyApproval approval(QStringLiteral("approval-1"));
    test::await(fixture.controller.activate(fixture.dir(), policy, roots,
                                            QStringLiteral("User enabled it / now"), approval));

    const test::RecordedRequest& request = fixture.only();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/v1/app/execution-policy/activate"));
    QCOMPARE(request.header("Content-Type"), std::optional(QByteArray("application/json")));
    // An approval built from an id alone is sent with approved and all three control flags true
    // and a fixed approvedBy name; the reason keeps its "/" unescaped.
    const QByteArray expected =
        R"({"approval":{"approvalId":"approval-1","approved":true,"approvedBy":"macos-native-user",)"
        R"("revocationControlPresent":true,"stopControlPresent":true,"warningVisible":true},)"
        R"("executionPolicy":)" +
        json::canonical(policy.toJson()) + R"(,"locationRoots":)" + rootsJson +
        R"(,"reason":"User enabled it / now"})";
    // The comparison is byte for byte, so key order, spacing and escaping all count.
    QCOMPARE(request.body, expected);
}

void TestLocalExecutionPolicyController::activationIsReturnedAsDecoded()
{
    Fixture fixture;
    // Nothing is judged: an empty token and digest and any type come back as they are.
    fixture.server.enqueue(test::ScriptedReply::json(
        R"({"activationReceipt":{"receiptDigest":"","signedAt":"x"},"authority":)" + authorityJson +
        R"(,"authorityToken":"","type":"unexpected"})"));
    // An empty root map, a null reason and an approval with an empty id are all still sent, and
    // the reply is accepted.
    const auto activation = test::await(fixture.controller.activate(
        fixture.dir(), ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly), {},
        QString(), LocalExecutionPolicyApproval(QString())));
    // Activation fields in order: type, authority, authority token, and a receipt holding only its
    // digest.
    QCOMPARE(activation, (LocalExecutionPolicyActivation{
                             QStringLiteral("unexpected"), authority, QString(), {QString()}}));
}

void TestLocalExecutionPolicyController::activationWithoutTokenIsInvalid()
{
    Fixture fixture;
    // The reply omits authorityToken, which makes the whole activation undecodable.
    fixture.server.enqueue(
        test::ScriptedReply::json(R"({"activationReceipt":{"receiptDigest":"rd"},"authority":)" +
                                  authorityJson + R"(,"type":"t"})"));
    const auto error = clientError([&] {
        test::await(fixture.controller.activate(
            fixture.dir(), ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly), {},
            QStringLiteral("r"), LocalExecutionPolicyApproval(QStringLiteral("a"))));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
}

void TestLocalExecutionPolicyController::stopSendsIdTokenAndReason()
{
    Fixture fixture;
    fixture.server.enqueue(
        test::ScriptedReply::json(R"({"authority":)" + authorityJson + R"(,"type":"x"})"));
    // The token's "/" and an empty reason are sent exactly as given; an empty reason still appears
    // as "" in the body.
    const auto stopped = test::await(fixture.controller.stop(
        fixture.dir(), QStringLiteral("auth-1"), QStringLiteral("tok/en"), QStringLiteral("")));
    // Only the authority is returned; the reply's "type" of "x" is neither checked nor kept.
    QCOMPARE(stopped, authority);
    QCOMPARE(fixture.only().path, QStringLiteral("/api/v1/app/execution-policy/stop"));
    QCOMPARE(fixture.only().method, QByteArray("POST"));
    QCOMPARE(fixture.only().body,
             QByteArray(R"({"authorityId":"auth-1","authorityToken":"tok/en","reason":""})"));
}

void TestLocalExecutionPolicyController::stopActiveSendsIdAndReason()
{
    Fixture fixture;
    // A stop-active reply needs no "type" member, unlike the stop reply used above.
    fixture.server.enqueue(test::ScriptedReply::json(R"({"authority":)" + authorityJson + "}"));
    // stopActive takes no authority token, so its body carries only the id and the reason.
    const auto stopped = test::await(fixture.controller.stopActive(
        fixture.dir(), QStringLiteral("auth-1"), QStringLiteral("Stopped from the menu")));
    QCOMPARE(stopped, authority);
    QCOMPARE(fixture.only().path, QStringLiteral("/api/v1/app/execution-policy/stop-active"));
    QCOMPARE(fixture.only().method, QByteArray("POST"));
    QCOMPARE(fixture.only().body,
             QByteArray(R"({"authorityId":"auth-1","reason":"Stopped from the menu"})"));
}

void TestLocalExecutionPolicyController::stopAnswersWithoutAuthorityAreInvalid_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QByteArray>("answer");
    // The four rows cover a missing, a null and an incomplete authority across both endpoints;
    // each must be invalidResponse.
    QTest::newRow("stop, no authority") << false << QByteArray(R"({"type":"stopped"})");
    QTest::newRow("stop-active, no authority") << true << QByteArray(R"({"type":"stopped"})");
    QTest::newRow("stop, null authority") << false << QByteArray(R"({"authority":null})");
    QTest::newRow("stop-active, incomplete authority")
        << true << QByteArray(R"({"authority":{"authorityId":"a","mode":"m"}})");
}

void TestLocalExecutionPolicyController::stopAnswersWithoutAuthorityAreInvalid()
{
    QFETCH(bool, active);
    QFETCH(QByteArray, answer);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(answer));
    const auto error = clientError([&] {
        if (active) {
            test::await(fixture.controller.stopActive(fixture.dir(), "a", "r"));
        } else {
            test::await(fixture.controller.stop(fixture.dir(), "a", "t", "r"));
        }
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
    // Exactly one request means the request went out and the failure came from decoding the reply,
    // not from a refusal before sending.
    QCOMPARE(fixture.server.requests().size(), 1);
}

void TestLocalExecutionPolicyController::invalidateAcceptsAnyType()
{
    Fixture fixture;
    // An empty type string is enough; invalidate checks only that "type" is present as a string.
    fixture.server.enqueue(test::ScriptedReply::json(R"({"type":""})"));
    test::await(fixture.controller.invalidate(fixture.dir(), QStringLiteral("Signed out")));
    QCOMPARE(fixture.only().path, QStringLiteral("/api/v1/app/execution-policy/invalidate"));
    QCOMPARE(fixture.only().method, QByteArray("POST"));
    QCOMPARE(fixture.only().body, QByteArray(R"({"reason":"Signed out"})"));
}

void TestLocalExecutionPolicyController::invalidateWithoutTypeIsInvalid_data()
{
    QTest::addColumn<QByteArray>("answer");
    // A missing, null or numeric "type" is each refused, even when other members such as
    // "invalidated" are present.
    QTest::newRow("no type") << QByteArray(R"({"invalidated":3})");
    QTest::newRow("null type") << QByteArray(R"({"type":null})");
    QTest::newRow("numeric type") << QByteArray(R"({"type":1})");
}

void TestLocalExecutionPolicyController::invalidateWithoutTypeIsInvalid()
{
    QFETCH(QByteArray, answer);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(answer));
    const auto error = clientError(
        [&] { test::await(fixture.controller.invalidate(fixture.dir(), QStringLiteral("r"))); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
}

void TestLocalExecutionPolicyController::rejectionReachesTheCaller()
{
    Fixture fixture;
    // A 409 whose body holds string "error" and "message" members becomes a rejected error
    // carrying both values.
    fixture.server.enqueue(test::ScriptedReply::json(
        R"({"error":"EXECUTION_POLICY_BINDING_REQUIRED","message":"Bind the app first."})", 409));
    const auto error = clientError([&] { test::await(fixture.controller.status(fixture.dir())); });
    QVERIFY(error);
    // Error equality compares kind, code and message.
    QCOMPARE(*error, LocalExecutionPolicyControlError::rejected(
                         QStringLiteral("EXECUTION_POLICY_BINDING_REQUIRED"),
                         QStringLiteral("Bind the app first.")));
    // The description joins code and message with ": ".
    QCOMPARE(error->description(), std::optional(QStringLiteral(
                                       "EXECUTION_POLICY_BINDING_REQUIRED: Bind the app first.")));
}

void TestLocalExecutionPolicyController::defaultStopActiveSendsNothing()
{
    // No server exists and "/nowhere" is never read, so any attempt to send would surface as a
    // different error.
    WithoutStopActive controller;
    const auto error = clientError(
        [&] { test::await(controller.stopActive(QStringLiteral("/nowhere"), "a", "r")); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
    // The default stopActive throws invalidResponse on its own without calling status, activate,
    // stop or invalidate.
    QCOMPARE(controller.calls, 0);
}

QTEST_GUILESS_MAIN(TestLocalExecutionPolicyController)
#include "tst_localexecutionpolicycontroller.moc"
