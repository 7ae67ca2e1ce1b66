/*
 * Tests URLSessionLocalPermissionPolicyV2Controller against a loopback HTTP server that plays the
 * runner. For each operation the tests check the method, path, body and headers on the wire, and
 * check that the decoded reply re-encodes to exactly the bytes the server sent. Every test builds
 * a Fixture, which writes a token file into a temporary state directory and points a controller at
 * the server's port; that directory's path is passed to each call. Replies are queued with
 * enqueue, fixed per method and path with setReply, or produced for any request by setHandler.
 * Error tests catch LocalExecutionPolicyControlError through clientError, and the server's request
 * count shows whether a refused call still reached the wire.
 */
#include "core/permissions/URLSessionLocalPermissionPolicyV2Controller.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;

namespace {

// A runner state directory with a valid token file, and a loopback "runner".
struct Fixture {
    QTemporaryDir stateDirectory;
    test::LoopbackHttpServer server;
    // server is declared above this member, so it is constructed first and its port is ready when
    // this initialiser runs; moving controller above server would read the port of a server not
    // yet constructed.
    URLSessionLocalPermissionPolicyV2Controller controller{server.port()};

    // The Authorization checks expect exactly "Bearer " plus this text, although the file holds it
    // with a trailing newline, so the controller has to strip that newline when it reads the
    // token.
    static constexpr char token[] = "0123456789abcdef0123456789abcdef-permissions";

    Fixture()
    {
        // Mode 0600 is the owner-only file the operations accept; unsafeTokenSendsNothing rewrites
        // the same file as 0644 and expects a refusal, so these permission bits are what that test
        // varies.
        test::writeFile(stateDirectory.filePath(QStringLiteral("runner-token")),
                        QByteArray(token) + "\n", 0600);
    }
    QString state() const { return stateDirectory.path(); }
};

// Runs the call and returns the controller error it throws, or nullopt when the call returns
// normally; any other exception type is not caught here and fails the test.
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

// One operation, awaited; gives back the canonical encoding of what it decoded.
using Operation =
    std::function<QByteArray(LocalPermissionPolicyV2Controlling&, const QString& stateDirectory)>;

// Decodes are compared through the canonical encoding, so each reply constant below is written in
// that form (keys in alphabetical order, no spaces); a decoded record that dropped or reordered a
// field would then fail the byte comparison.
template <typename Record>
QByteArray encoded(const Record& record)
{
    return json::canonical(record.toJson());
}

// Used as the folder of the single folder binding in bindingsReply.
const QByteArray folderJson =
    R"({"canonicalPath":"/home/u/Work","displayPath":"~/Work","fileId":"1","volumeId":"v"})";
const QByteArray capabilitiesReply =
    R"({"capabilities":[{"allowedProfiles":[],"category":"files","confinement":"c",)"
    R"("consentFloor":"deny","consequences":[],"delegation":"d","id":"files.read","kind":"k",)"
    R"("resourceKinds":["folder"],"title":"Read"}],"type":"capabilities"})";
// Shared by policiesReply and mutationReply; the seconds of its updatedAt value are the text that
// invalidReplies rewrites into fractional seconds.
const QByteArray policyJson =
    R"({"createdAt":"2026-01-02T03:04:05Z","defaultDecision":"ask","digest":"d",)"
    R"("policyId":"p1","revision":3,"rules":[],"summary":"","title":"T","type":"policy",)"
    R"("updatedAt":"2026-01-02T03:04:06Z"})";
const QByteArray policiesReply = R"({"enrolledProfile":"active_security","policies":[)" +
                                 policyJson + R"(],"storeRevision":5,"type":"policies"})";
const QByteArray defaultBindingJson =
    R"({"defaultPolicyId":"p1","digest":"d","escalations":[],"revision":1,"type":"default",)"
    R"("updatedAt":"2026-01-02T03:04:05Z"})";
const QByteArray bindingsReply =
    R"({"defaultBinding":)" + defaultBindingJson +
    R"(,"folderBindings":[{"bindingId":"b1","digest":"d","escalations":[],"folder":)" + folderJson +
    R"(,"revision":2,"type":"folder","updatedAt":"2026-01-02T03:04:05Z"}],)"
    R"("storeRevision":5,"type":"bindings"})";
// The one reply every write operation gets back, whichever of policies or bindings it changed.
const QByteArray mutationReply = R"({"affectedActiveLeases":["lease"],"policy":)" + policyJson +
                                 R"(,"storeRevision":6,"type":"mutation"})";
const QByteArray evaluationReply =
    R"({"bindings":[],"decision":"deny","hardRequirements":["h"],"matchedRules":[],)"
    R"("operation":{"capabilityIds":["files.read"],"resources":[]},"operationDigest":"o",)"
    R"("policies":[],"reason":"r","storeRevision":6,"type":"evaluation"})";

// A policy with one rule allowing files.read; the rule has no resource and empty constraints,
// which encode as no resource key and "constraints":{}, matching policyDraftJson below.
PermissionPolicyDraft policyDraft()
{
    return {QStringLiteral("p1"),
            QStringLiteral("Work/Home"),
            QString(),
            PermissionDecision::ask,
            {PermissionRule{QStringLiteral("r1"),
                            {PermissionSelectorKind::capability, QStringLiteral("files.read")},
                            PermissionDecision::allow,
                            std::nullopt,
                            PermissionRuleConstraints{}}}};
}
const QByteArray policyDraftJson =
    R"({"defaultDecision":"ask","policyId":"p1","rules":[{"constraints":{},"decision":"allow",)"
    R"("ruleId":"r1","selector":{"id":"files.read","kind":"capability"}}],"summary":"",)"
    R"("title":"Work/Home"})";

// The draft carries its own bindingId "draft-own-id": a create sends it, while an update must put
// the caller's id in the path and leave this one out of the body.
PermissionFolderBindingDraft folderDraft(std::optional<QString> defaultPolicyId)
{
    return {QStringLiteral("draft-own-id"),
            {QStringLiteral("/home/u/My Work")},
            std::move(defaultPolicyId),
            {{QStringLiteral("p2"), PermissionEscalationEntry::request}}};
}

} // namespace

// Registers the std::function type with the meta-type system so it can be a column of the
// data-driven test.
Q_DECLARE_METATYPE(Operation)

class TestPermissionPolicyController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void operationsOnTheWire_data();
    void operationsOnTheWire();
    void identifiersInPaths_data();
    void identifiersInPaths();
    void pathSegmentsThatWouldMoveUpAreRefused_data();
    void pathSegmentsThatWouldMoveUpAreRefused();
    void runnerRefusals_data();
    void runnerRefusals();
    void invalidReplies_data();
    void invalidReplies();
    void unsafeTokenSendsNothing();
    void readsRunConcurrently();
    void controllerMayGoWhileACallRuns();
};

void TestPermissionPolicyController::operationsOnTheWire_data()
{
    // Each row holds an operation to run, the request it must produce and the reply to serve; rows
    // share a leading number when they are variants of one operation.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body"); // empty: none, and no Content-Type
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("1 capabilities") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(c.capabilities(s)));
    }) << QByteArray("GET") << "/api/v2/app/capabilities"
                                    << QByteArray() << capabilitiesReply;
    QTest::newRow("2 policies") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(c.policies(s)));
    }) << QByteArray("GET") << "/api/v2/app/policies"
                                << QByteArray() << policiesReply;
    QTest::newRow("3 bindings") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(c.bindings(s)));
    }) << QByteArray("GET") << "/api/v2/app/folder-bindings"
                                << QByteArray() << bindingsReply;
    QTest::newRow("4 createPolicy") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(c.createPolicy(s, policyDraft())));
    }) << QByteArray("POST") << "/api/v2/app/policies"
                                    << policyDraftJson << mutationReply;
    QTest::newRow("5 updatePolicy") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(c.updatePolicy(s, QStringLiteral("p1"), 3, policyDraft())));
    }) << QByteArray("PUT") << "/api/v2/app/policies/p1"
                                    << R"({"expectedRevision":3,"policy":)" + policyDraftJson + "}"
                                    << mutationReply;
    // The expected body holds the exact digits of the largest qint64, so the revision must be
    // written as an integer; passing it through a double would change the last digits.
    QTest::newRow("6 deletePolicy") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(
            c.deletePolicy(s, QStringLiteral("p1"), std::numeric_limits<qint64>::max())));
    }) << QByteArray("DELETE") << "/api/v2/app/policies/p1"
                                    << QByteArray(R"({"expectedRevision":9223372036854775807})")
                                    << mutationReply;
    QTest::newRow("7 updateDefaultBinding, no escalations")
        << Operation([](auto& c, const QString& s) {
               return encoded(test::await(c.updateDefaultBinding(
                   s, PermissionDefaultBindingDraft{1, QStringLiteral("p2"), {}})));
           })
        << QByteArray("PUT") << "/api/v2/app/folder-bindings/default"
        << QByteArray(R"({"defaultPolicyId":"p2","escalations":[],"expectedRevision":1})")
        << mutationReply;
    // A revision of -1 is sent unchanged; the encoder does not reject negative revisions.
    QTest::newRow("7 updateDefaultBinding, escalations")
        << Operation([](auto& c, const QString& s) {
               return encoded(test::await(c.updateDefaultBinding(
                   s, PermissionDefaultBindingDraft{
                          -1,
                          QStringLiteral("p2"),
                          {{QStringLiteral("p3"), PermissionEscalationEntry::available}}})));
           })
        << QByteArray("PUT") << "/api/v2/app/folder-bindings/default"
        << QByteArray(R"({"defaultPolicyId":"p2","escalations":[{"entry":"available",)"
                      R"("policyId":"p3"}],"expectedRevision":-1})")
        << mutationReply;
    // With no bindingId and no defaultPolicyId, both keys are left out of the body rather than
    // written as null, while escalations is written even when empty.
    QTest::newRow("8 createFolderBinding, new and inheriting")
        << Operation([](auto& c, const QString& s) {
               return encoded(test::await(c.createFolderBinding(
                   s, PermissionFolderBindingDraft{
                          std::nullopt, {QStringLiteral("/home/u/My Work")}, std::nullopt, {}})));
           })
        << QByteArray("POST") << "/api/v2/app/folder-bindings"
        << QByteArray(R"({"escalations":[],"folder":{"path":"/home/u/My Work"}})") << mutationReply;
    QTest::newRow("8 createFolderBinding, whole draft")
        << Operation([](auto& c, const QString& s) {
               return encoded(
                   test::await(c.createFolderBinding(s, folderDraft(QStringLiteral("p1")))));
           })
        << QByteArray("POST") << "/api/v2/app/folder-bindings"
        << QByteArray(
               R"({"bindingId":"draft-own-id","defaultPolicyId":"p1","escalations":[)"
               R"({"entry":"request","policyId":"p2"}],"folder":{"path":"/home/u/My Work"}})")
        << mutationReply;
    // For an update the binding id travels in the path, the draft's own bindingId is dropped and
    // expectedRevision is added beside the draft's other keys.
    QTest::newRow("9 updateFolderBinding")
        << Operation([](auto& c, const QString& s) {
               return encoded(test::await(c.updateFolderBinding(
                   s, QStringLiteral("b1"), 2, folderDraft(QStringLiteral("p1")))));
           })
        << QByteArray("PUT") << "/api/v2/app/folder-bindings/b1"
        << QByteArray(
               R"({"defaultPolicyId":"p1","escalations":[{"entry":"request",)"
               R"("policyId":"p2"}],"expectedRevision":2,"folder":{"path":"/home/u/My Work"}})")
        << mutationReply;
    // A nullopt defaultPolicyId drops the key, so the binding goes on inheriting from the default
    // binding.
    QTest::newRow("9 updateFolderBinding, inheriting")
        << Operation([](auto& c, const QString& s) {
               return encoded(test::await(
                   c.updateFolderBinding(s, QStringLiteral("b1"), 2, folderDraft(std::nullopt))));
           })
        << QByteArray("PUT") << "/api/v2/app/folder-bindings/b1"
        << QByteArray(R"({"escalations":[{"entry":"request","policyId":"p2"}],)"
                      R"("expectedRevision":2,"folder":{"path":"/home/u/My Work"}})")
        << mutationReply;
    QTest::newRow("10 deleteFolderBinding") << Operation([](auto& c, const QString& s) {
        return encoded(test::await(c.deleteFolderBinding(s, QStringLiteral("b1"), 0)));
    }) << QByteArray("DELETE") << "/api/v2/app/folder-bindings/b1"
                                            << QByteArray(R"({"expectedRevision":0})")
                                            << mutationReply;
    // The unset optional member of the operation writes no key, and each resource pair is written
    // as an object with kind and path keys.
    QTest::newRow("11 evaluate")
        << Operation([](auto& c, const QString& s) {
               return encoded(test::await(
                   c.evaluate(s, PermissionPolicyOperation{
                                     QStringLiteral("run"),
                                     {QStringLiteral("files.read")},
                                     std::nullopt,
                                     QStringLiteral("posture/1"),
                                     {{QStringLiteral("folder"), QStringLiteral("/home/u")}}})));
           })
        << QByteArray("POST") << "/api/v2/app/policy-evaluations"
        << QByteArray(R"({"capabilityIds":["files.read"],"posturePolicyId":"posture/1",)"
                      R"("resources":[{"kind":"folder","path":"/home/u"}],"type":"run"})")
        << evaluationReply;
}

void TestPermissionPolicyController::operationsOnTheWire()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, reply);
    Fixture fixture;
    // One reply is queued for the single request this operation is expected to make.
    fixture.server.enqueue(test::ScriptedReply::json(reply));

    // The runner's record comes back unchanged.
    QCOMPARE(operation(fixture.controller, fixture.state()), reply);

    // Exactly one request: no retry, probe or second call goes to the runner.
    QCOMPARE(fixture.server.requests().size(), 1);
    const test::RecordedRequest& request = fixture.server.requests()[0];
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    // Every parameter travels in the path or the body, never in a query string.
    QCOMPARE(request.query, QString());
    QCOMPARE(request.body, body);
    // Content-Type is sent only with a body, so the three GET rows, whose body column is empty,
    // must carry no such header.
    QCOMPARE(request.header("Content-Type"),
             body.isEmpty() ? std::nullopt : std::optional(QByteArray("application/json")));
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("application/json")));
    QCOMPARE(request.header("Authorization"),
             std::optional("Bearer " + QByteArray(Fixture::token)));
}

// Each identifier must become one percent-encoded path segment; in these rows only ASCII letters,
// digits and "-", "_", ".", "~" pass through unchanged.
void TestPermissionPolicyController::identifiersInPaths_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("segment");
    QTest::newRow("space") << "my policy"
                           << "my%20policy";
    // A literal slash would split the identifier into two segments, so it is encoded as %2F.
    QTest::newRow("slash stays inside the segment") << "a/b"
                                                    << "a%2Fb";
    QTest::newRow("question mark and hash") << "a?b#c"
                                            << "a%3Fb%23c";
    // Non-ASCII text is encoded from its UTF-8 bytes: é becomes the two bytes C3 and A9.
    QTest::newRow("e with acute accent") << "caf\u00e9"
                                         << "caf%C3%A9";
    QTest::newRow("percent sign") << "100%"
                                  << "100%25";
    QTest::newRow("unreserved kept") << "A-z_0.9~"
                                     << "A-z_0.9~";
    // Colon, at sign, semicolon and equals sign are encoded too, although a path segment could
    // carry them literally.
    QTest::newRow("sub-delimiters and colon") << "a:b@c;d=e"
                                              << "a%3Ab%40c%3Bd%3De";
    // Dots are refused only when the whole segment is "." or ".."; here they sit inside a longer
    // name and pass.
    QTest::newRow("dots inside a name") << "..a."
                                        << "..a.";
}

// Every operation that names a policy or binding puts the identifier into one path segment.
void TestPermissionPolicyController::identifiersInPaths()
{
    QFETCH(QString, identifier);
    QFETCH(QString, segment);
    Fixture fixture;
    // One reply per call, for the four operations below that put an identifier into the path.
    for (int i = 0; i < 4; ++i) {
        fixture.server.enqueue(test::ScriptedReply::json(mutationReply));
    }
    auto& c = fixture.controller;
    const QString s = fixture.state();
    test::await(c.updatePolicy(s, identifier, 1, policyDraft()));
    test::await(c.deletePolicy(s, identifier, 1));
    test::await(c.updateFolderBinding(s, identifier, 1, folderDraft(std::nullopt)));
    test::await(c.deleteFolderBinding(s, identifier, 1));
    const auto& requests = fixture.server.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[0].path, "/api/v2/app/policies/" + segment);
    QCOMPARE(requests[1].path, "/api/v2/app/policies/" + segment);
    QCOMPARE(requests[2].path, "/api/v2/app/folder-bindings/" + segment);
    QCOMPARE(requests[3].path, "/api/v2/app/folder-bindings/" + segment);
    // The update body must not carry the draft's own bindingId; only the id in the path names the
    // binding.
    QVERIFY(!requests[2].body.contains("draft-own-id"));
}

void TestPermissionPolicyController::pathSegmentsThatWouldMoveUpAreRefused_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("empty") << "";
}

// "/api/v2/app/policies/.." would address another resource once resolved.
void TestPermissionPolicyController::pathSegmentsThatWouldMoveUpAreRefused()
{
    QFETCH(QString, identifier);
    Fixture fixture;
    // The handler answers any request with a valid mutation, so a call that slipped through would
    // succeed; only the error check and the zero request count catch it.
    fixture.server.setHandler(
        [](const test::RecordedRequest&) { return test::ScriptedReply::json(mutationReply); });
    auto& c = fixture.controller;
    const QString s = fixture.state();
    const QList<std::function<void()>> calls = {
        [&] { test::await(c.updatePolicy(s, identifier, 1, policyDraft())); },
        [&] { test::await(c.deletePolicy(s, identifier, 1)); },
        [&] { test::await(c.updateFolderBinding(s, identifier, 1, folderDraft(std::nullopt))); },
        [&] { test::await(c.deleteFolderBinding(s, identifier, 1)); },
    };
    for (const auto& call : calls) {
        const auto error = clientError(call);
        QVERIFY(error);
        // The refusal comes before anything is sent, yet the test expects the kind invalidResponse
        // rather than a kind of its own.
        QCOMPARE(error->kind(), Kind::invalidResponse);
    }
    QCOMPARE(fixture.server.requests().size(), 0);
}

void TestPermissionPolicyController::runnerRefusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("stale revision") << 409
                                    << QByteArray(R"({"error":"REVISION_CONFLICT",)"
                                                  R"("message":"The policy changed."})")
                                    << "REVISION_CONFLICT"
                                    << "The policy changed.";
    // Without an error body the error code is built from the status, here LOCAL_RUNNER_HTTP_500,
    // and the message falls back to a fixed sentence.
    QTest::newRow("500 without a body") << 500 << QByteArray() << "LOCAL_RUNNER_HTTP_500"
                                        << "The local runner rejected this request.";
}

void TestPermissionPolicyController::runnerRefusals()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Fixture fixture;
    // The refusal is served with the row's status and, for the 409 row, a JSON body whose error
    // and message fields become the error's code and message.
    fixture.server.enqueue(test::ScriptedReply::json(body, status));
    const auto error = clientError([&] {
        test::await(fixture.controller.deletePolicy(fixture.state(), QStringLiteral("p1"), 3));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::rejected);
    QCOMPARE(error->code(), code);
    QCOMPARE(error->message(), message);
}

void TestPermissionPolicyController::invalidReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    // An empty body is accepted nowhere for a write, so it is reported as an invalid response
    // rather than as success.
    QTest::newRow("empty body on a write") << QByteArray();
    // A well-formed record of another type must not pass for a mutation.
    QTest::newRow("another record") << policiesReply;
    QTest::newRow("without affectedActiveLeases")
        << QByteArray(R"({"storeRevision":6,"type":"mutation"})");
    // The copy is needed because replace modifies its target and mutationReply is const;
    // fractional seconds in a timestamp are expected to be refused.
    QTest::newRow("fractional date in the changed policy")
        << QByteArray(mutationReply).replace("03:04:06Z", "03:04:06.123Z");
}

void TestPermissionPolicyController::invalidReplies()
{
    QFETCH(QByteArray, reply);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(reply));
    const auto error = clientError(
        [&] { test::await(fixture.controller.createPolicy(fixture.state(), policyDraft())); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
}

// The token file is rewritten readable by group and others, and without its newline; the call must
// refuse with unsafeRunnerToken and send nothing.
void TestPermissionPolicyController::unsafeTokenSendsNothing()
{
    Fixture fixture;
    fixture.server.setHandler(
        [](const test::RecordedRequest&) { return test::ScriptedReply::json(mutationReply); });
    test::writeFile(fixture.stateDirectory.filePath(QStringLiteral("runner-token")),
                    QByteArray(Fixture::token), 0644);
    const auto error = clientError([&] {
        test::await(fixture.controller.deletePolicy(fixture.state(), QStringLiteral("p1"), 3));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::unsafeRunnerToken);
    QCOMPARE(fixture.server.requests().size(), 0);
}

// The refresher reads the three lists at once.
void TestPermissionPolicyController::readsRunConcurrently()
{
    Fixture fixture;
    fixture.server.setReply("GET", QStringLiteral("/api/v2/app/capabilities"),
                            test::ScriptedReply::json(capabilitiesReply));
    fixture.server.setReply("GET", QStringLiteral("/api/v2/app/policies"),
                            test::ScriptedReply::json(policiesReply));
    fixture.server.setReply("GET", QStringLiteral("/api/v2/app/folder-bindings"),
                            test::ScriptedReply::json(bindingsReply));
    auto capabilities = fixture.controller.capabilities(fixture.state());
    auto policies = fixture.controller.policies(fixture.state());
    auto bindings = fixture.controller.bindings(fixture.state());
    QCOMPARE(encoded(test::await(std::move(capabilities))), capabilitiesReply);
    QCOMPARE(encoded(test::await(std::move(policies))), policiesReply);
    QCOMPARE(encoded(test::await(std::move(bindings))), bindingsReply);
    // Three requests in all: none of the concurrent reads was repeated or merged.
    QCOMPARE(fixture.server.requests().size(), 3);
}

void TestPermissionPolicyController::controllerMayGoWhileACallRuns()
{
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(mutationReply));
    // A second controller, separate from the fixture's, so it can be destroyed while the fixture's
    // server keeps running.
    auto controller =
        std::make_unique<URLSessionLocalPermissionPolicyV2Controller>(fixture.server.port());
    auto call = controller->updateFolderBinding(fixture.state(), QStringLiteral("b 1"), 2,
                                                folderDraft(QStringLiteral("p1")));
    // The controller is destroyed while its call is still pending; the call must still complete
    // and decode its reply on its own.
    controller.reset();
    QCOMPARE(encoded(test::await(std::move(call))), mutationReply);
    // The space in the identifier shows the path was encoded when the call was made, before the
    // controller was destroyed.
    QCOMPARE(fixture.server.requests()[0].path,
             QStringLiteral("/api/v2/app/folder-bindings/b%201"));
}

QTEST_GUILESS_MAIN(TestPermissionPolicyController)
#include "tst_permissionpolicycontroller.moc"
