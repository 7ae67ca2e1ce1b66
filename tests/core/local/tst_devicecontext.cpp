/*
 * Tests `URLSessionLocalDeviceContextController` against a scripted local runner reached through
 * `LocalRunnerFixture`. Reads return the parsed context, a single note or the export. Each write
 * (create, update, delete) sends a JSON body with the expected revision and then re-reads the
 * whole context, which becomes the result. A write that is rejected, or whose reply is unreadable,
 * sends no re-read. Note identifiers are percent-encoded as one path segment, and refused
 * identifiers or a missing token file stop the call before any request. The final tests check
 * which JSON shapes each record type accepts and that records survive a round trip.
 */
#include "core/local/URLSessionLocalDeviceContextController.h"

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

// Token file that every request must name. The fixture's "runner-token" is a different file and
// must not be used instead.
const QString tokenFile = QStringLiteral("device-context-token");
const QString contextPath = QStringLiteral("/api/v1/app/device-context");
const QString notesPath = QStringLiteral("/api/v1/app/device-context/notes");

QDateTime at(const char* text)
{
    // Fractional seconds are forbidden here, matching the record parser. The dereference assumes
    // every literal passed in is valid.
    return *iso8601::parse(QString::fromLatin1(text), iso8601::Fraction::forbidden);
}

QJsonObject noteJson(const QString& id = QStringLiteral("n1"))
{
    // The updatedAt here, 04:04:05+01:00, is the same instant as 03:04:05Z. `note()` uses that UTC
    // time, so parsing must keep the instant, not the written offset.
    return {{"noteId", id},
            {"title", "Build host"},
            {"body", "Uses /opt/tools"},
            {"tags", QJsonArray{"setup", "path"}},
            {"createdAt", "2026-01-02T03:04:05Z"},
            {"updatedAt", "2026-01-02T04:04:05+01:00"}};
}

DeviceContextNote note(const QString& id = QStringLiteral("n1"))
{
    return {id,
            QStringLiteral("Build host"),
            QStringLiteral("Uses /opt/tools"),
            {QStringLiteral("setup"), QStringLiteral("path")},
            at("2026-01-02T03:04:05Z"),
            at("2026-01-02T03:04:05Z")};
}

QJsonObject contextJson(qint64 revision)
{
    // The JSON form of the same document `context(revision)` builds. Tests compare parsed replies
    // against that builder.
    return {{"type", "varrow.device-context"},
            {"schemaVersion", 1},
            {"revision", revision},
            {"updatedAt", "2026-01-02T03:04:05Z"},
            {"sync", "local_only"},
            {"notes", QJsonArray{noteJson()}}};
}

DeviceContext context(qint64 revision)
{
    return {QStringLiteral("varrow.device-context"),
            1,
            revision,
            at("2026-01-02T03:04:05Z"),
            QStringLiteral("local_only"),
            {note()}};
}

QJsonObject mutationJson(qint64 revision)
{
    // The write reply; its revision is never the value returned, because every write re-reads the
    // context.
    return {{"type", "varrow.device-context.mutation"},
            {"schemaVersion", 1},
            {"revision", revision},
            {"note", noteJson()},
            {"removedNoteId", "n0"}};
}

QJsonObject exportJson()
{
    // Export uses schemaVersion 2, unlike the other documents, and carries its own revision 9.
    return {{"type", "varrow.device-context.export"}, {"schemaVersion", 2},
            {"exportScope", "this_device"},           {"cloudSync", false},
            {"generatedAt", "2026-01-03T00:00:00Z"},  {"revision", 9},
            {"notes", QJsonArray{noteJson()}}};
}

QJsonObject noteDocumentJson()
{
    return {{"type", "varrow.device-context.note"},
            {"schemaVersion", 1},
            {"revision", 4},
            {"note", noteJson()}};
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

// Runs the call and returns the controller's error if one is thrown, or nullopt on success.
// Exceptions of any other type pass through uncaught.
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

// One value per controller call, so data rows can name an operation and `Run` can dispatch it.
enum class Operation { context, note, create, update, remove, exportLocal };

struct Run {
    LocalRunnerFixture& fixture;
    // Built from `fixture.port()`, which works only because `fixture` is declared first and so is
    // initialised before this member.
    URLSessionLocalDeviceContextController controller{fixture.port()};

    // Discards results, since callers only look at thrown errors and recorded requests. Writes use
    // revision 7, title "T", body "B" and tag "a".
    void operator()(Operation operation, const QString& noteID = QStringLiteral("n1"))
    {
        const QString dir = fixture.stateDirectory();
        switch (operation) {
        case Operation::context: test::await(controller.context(dir)); return;
        case Operation::note: test::await(controller.note(dir, noteID)); return;
        case Operation::create: test::await(controller.create(dir, 7, "T", "B", {"a"})); return;
        case Operation::update:
            test::await(controller.update(dir, 7, noteID, "T", "B", {"a"}));
            return;
        case Operation::remove: test::await(controller.deleteNote(dir, 7, noteID)); return;
        case Operation::exportLocal: test::await(controller.exportLocal(dir)); return;
        }
    }
};

} // namespace

// Needed so `Operation` can serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Operation)

class TestDeviceContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads();
    void writeIsFollowedByReread_data();
    void writeIsFollowedByReread();
    void emptyWriteFieldsAreSent();
    void mutationReplies_data();
    void mutationReplies();
    void failedRereadReturnsNothing();
    void rejectedWriteSendsNoRead();
    void noteIdentifiers_data();
    void noteIdentifiers();
    void usesItsOwnTokenFile();
    void records_data();
    void records();
    void recordsRoundTripAndCompare();
};

void TestDeviceContext::reads()
{
    LocalRunnerFixture fixture;
    // These replies are keyed by method and path, so each read gets its own document whatever the
    // call order.
    fixture.server().setReply("GET", contextPath, ScriptedReply::json(bytes(contextJson(3))));
    fixture.server().setReply("GET", notesPath + "/n1",
                              ScriptedReply::json(bytes(noteDocumentJson())));
    fixture.server().setReply("GET", contextPath + "/export",
                              ScriptedReply::json(bytes(exportJson())));
    URLSessionLocalDeviceContextController controller(fixture.port());
    const QString dir = fixture.stateDirectory();

    QCOMPARE(test::await(controller.context(dir)), context(3));
    QCOMPARE(test::await(controller.note(dir, "n1")),
             (DeviceContextNoteDocument{"varrow.device-context.note", 1, 4, note()}));
    QCOMPARE(test::await(controller.exportLocal(dir)),
             (DeviceContextExport{"varrow.device-context.export",
                                  2,
                                  "this_device",
                                  false,
                                  at("2026-01-03T00:00:00Z"),
                                  9,
                                  {note()}}));

    const auto& requests = fixture.server().requests();
    // Exactly one GET per read: reads must not add a second request or send a body.
    QCOMPARE(requests.size(), 3);
    LocalRunnerFixture::verifyRequest(requests[0], "GET", contextPath, tokenFile, std::nullopt);
    LocalRunnerFixture::verifyRequest(requests[1], "GET", notesPath + "/n1", tokenFile,
                                      std::nullopt);
    LocalRunnerFixture::verifyRequest(requests[2], "GET", contextPath + "/export", tokenFile,
                                      std::nullopt);
}

void TestDeviceContext::writeIsFollowedByReread_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    // Keys appear in sorted order. Delete sends only the expected revision, not the note fields.
    const QByteArray writeBody = R"({"body":"B","expectedRevision":7,"tags":["a"],"title":"T"})";
    QTest::newRow("create") << Operation::create << QByteArray("POST") << notesPath << writeBody;
    QTest::newRow("update") << Operation::update << QByteArray("PUT") << notesPath + "/n1"
                            << writeBody;
    QTest::newRow("delete") << Operation::remove << QByteArray("DELETE") << notesPath + "/n1"
                            << QByteArray(R"({"expectedRevision":7})");
}

void TestDeviceContext::writeIsFollowedByReread()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    LocalRunnerFixture fixture;
    // The mutation says revision 8; the document read afterwards says 9 and is what comes back.
    fixture.server().enqueue(ScriptedReply::json(bytes(mutationJson(8))));
    fixture.server().enqueue(ScriptedReply::json(bytes(contextJson(9))));
    URLSessionLocalDeviceContextController controller(fixture.port());
    const QString dir = fixture.stateDirectory();

    DeviceContext result;
    switch (operation) {
    case Operation::create: result = test::await(controller.create(dir, 7, "T", "B", {"a"})); break;
    case Operation::update:
        result = test::await(controller.update(dir, 7, "n1", "T", "B", {"a"}));
        break;
    default: result = test::await(controller.deleteNote(dir, 7, "n1"));
    }
    // Revision 9 proves the result comes from the re-read, not from the mutation reply's revision
    // 8.
    QCOMPARE(result, context(9));

    const auto& requests = fixture.server().requests();
    QCOMPARE(requests.size(), 2);
    // The write goes first with its own method, path and body, and the GET of the whole context
    // follows.
    LocalRunnerFixture::verifyRequest(requests[0], method, path, tokenFile, body);
    LocalRunnerFixture::verifyRequest(requests[1], "GET", contextPath, tokenFile, std::nullopt);
}

void TestDeviceContext::emptyWriteFieldsAreSent()
{
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(bytes(mutationJson(1))));
    fixture.server().enqueue(ScriptedReply::json(bytes(contextJson(1))));
    URLSessionLocalDeviceContextController controller(fixture.port());
    // A negative revision, empty strings and an empty tag list are still sent as values, not
    // dropped from the body.
    test::await(controller.create(fixture.stateDirectory(), -3, "", "", {}));
    QCOMPARE(fixture.server().requests()[0].body,
             QByteArray(R"({"body":"","expectedRevision":-3,"tags":[],"title":""})"));
}

void TestDeviceContext::mutationReplies_data()
{
    QTest::addColumn<QJsonObject>("mutation");
    QTest::addColumn<bool>("accepted");
    QJsonObject nullNote = mutationJson(2);
    // A null note must be accepted just like a missing one.
    nullNote.insert("note", QJsonValue::Null);
    QJsonObject bare = mutationJson(2);
    bare.remove("note");
    bare.remove("removedNoteId");
    QJsonObject noRevision = mutationJson(2);
    noRevision.remove("revision");
    QJsonObject fractionalDate = mutationJson(2);
    QJsonObject fractionalNote = noteJson();
    // A fractional second inside the nested note must make the whole mutation reply unreadable.
    fractionalNote.insert("createdAt", "2026-01-02T03:04:05.250Z");
    fractionalDate.insert("note", fractionalNote);
    QJsonObject stringRevision = mutationJson(2);
    // Revision as the text "2" is rejected: it must be a JSON number.
    stringRevision.insert("revision", "2");
    QTest::newRow("complete") << mutationJson(2) << true;
    QTest::newRow("note null") << nullNote << true;
    QTest::newRow("neither note nor removed id") << bare << true;
    QTest::newRow("without revision") << noRevision << false;
    QTest::newRow("revision as text") << stringRevision << false;
    QTest::newRow("fractional date in the note") << fractionalDate << false;
}

void TestDeviceContext::mutationReplies()
{
    QFETCH(QJsonObject, mutation);
    QFETCH(bool, accepted);
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(bytes(mutation)));
    fixture.server().enqueue(ScriptedReply::json(bytes(contextJson(5))));
    URLSessionLocalDeviceContextController controller(fixture.port());
    // QCOMPARE inside the lambda checks the returned context only when no error was thrown.
    const auto error = clientError([&] {
        QCOMPARE(test::await(controller.update(fixture.stateDirectory(), 1, "n1", "T", "B", {})),
                 context(5));
    });
    if (accepted) {
        QVERIFY(!error);
        // Accepted replies lead to exactly two requests: the write and the re-read.
        QCOMPARE(fixture.server().requests().size(), 2);
    } else {
        // The runner answered the write with success, but the reply is unreadable: no re-read.
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::invalidResponse);
        QCOMPARE(fixture.server().requests().size(), 1);
    }
}

void TestDeviceContext::failedRereadReturnsNothing()
{
    LocalRunnerFixture fixture;
    // The first write's reply is fine, but its re-read lacks "notes" and so must fail as
    // invalidResponse.
    fixture.server().enqueue(ScriptedReply::json(bytes(mutationJson(2))));
    QJsonObject withoutNotes = contextJson(2);
    withoutNotes.remove("notes");
    fixture.server().enqueue(ScriptedReply::json(bytes(withoutNotes)));
    // The second write succeeds and its re-read gets a 503 with an error body. That body must come
    // back as a rejection carrying the runner's error code and message.
    fixture.server().enqueue(ScriptedReply::json(bytes(mutationJson(3))));
    fixture.server().enqueue(
        ScriptedReply::json(R"({"error":"RUNNER_STOPPING","message":"Stopping."})", 503));
    URLSessionLocalDeviceContextController controller(fixture.port());
    const QString dir = fixture.stateDirectory();

    auto error = clientError([&] { test::await(controller.deleteNote(dir, 1, "n1")); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
    error = clientError([&] { test::await(controller.create(dir, 2, "T", "B", {})); });
    QVERIFY(error);
    QCOMPARE(*error, LocalExecutionPolicyControlError::rejected("RUNNER_STOPPING", "Stopping."));
    // Four requests in total show that each write still sent its re-read, even though the re-read
    // then failed.
    QCOMPARE(fixture.server().requests().size(), 4);
}

void TestDeviceContext::rejectedWriteSendsNoRead()
{
    LocalRunnerFixture fixture;
    // A 409 conflict on the write is reported as a rejection, and no re-read follows.
    fixture.server().enqueue(
        ScriptedReply::json(R"({"error":"REVISION_CONFLICT","message":"Revision moved."})", 409));
    URLSessionLocalDeviceContextController controller(fixture.port());
    const auto error = clientError(
        [&] { test::await(controller.update(fixture.stateDirectory(), 1, "n1", "T", "B", {})); });
    QVERIFY(error);
    QCOMPARE(*error,
             LocalExecutionPolicyControlError::rejected("REVISION_CONFLICT", "Revision moved."));
    QCOMPARE(fixture.server().requests().size(), 1);
}

void TestDeviceContext::noteIdentifiers_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("segment"); // empty: refused before anything is sent
    // Letters, digits and `-._~` pass unchanged. Anything else, including `/`, `?`, `%` and é (as
    // UTF-8), is percent-encoded, so the identifier cannot leave the notes path or add a query.
    // "..." is kept, while ".", ".." and "" are refused.
    const QList<QPair<QString, QString>> identifiers = {
        {"note-1_a.b~", "note-1_a.b~"},
        {"a/b", "a%2Fb"},
        {"../export", "..%2Fexport"},
        {"what?limit=1", "what%3Flimit%3D1"},
        {"a b%#;", "a%20b%25%23%3B"},
        {"x:y'z=", "x%3Ay%27z%3D"},
        {"café", "caf%C3%A9"},
        {"...", "..."},
        {".", ""},
        {"..", ""},
        {"", ""},
    };
    // Only the operations that put a note identifier into the path.
    const QList<QPair<const char*, Operation>> operations = {
        {"note", Operation::note}, {"update", Operation::update}, {"delete", Operation::remove}};
    for (const auto& [name, operation] : operations) {
        for (const auto& [identifier, segment] : identifiers) {
            QTest::addRow("%s %s", name, qPrintable(identifier.isEmpty() ? "(empty)" : identifier))
                << operation << identifier << segment;
        }
    }
}

void TestDeviceContext::noteIdentifiers()
{
    QFETCH(Operation, operation);
    QFETCH(QString, identifier);
    QFETCH(QString, segment);
    LocalRunnerFixture fixture;
    // Answers by request instead of in order: GET of the context gives the context, any other GET
    // gives a note document, and every write gets a mutation reply.
    fixture.server().setHandler([](const test::RecordedRequest& request) {
        if (request.method == "GET" && request.path == contextPath) {
            return ScriptedReply::json(bytes(contextJson(2)));
        }
        if (request.method == "GET") {
            return ScriptedReply::json(bytes(noteDocumentJson()));
        }
        return ScriptedReply::json(bytes(mutationJson(2)));
    });
    Run run{fixture};
    const auto error = clientError([&] { run(operation, identifier); });
    // Refused identifiers fail as invalidResponse, and no request at all may reach the runner.
    if (segment.isEmpty()) {
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::invalidResponse);
        QCOMPARE(fixture.server().requests().size(), 0);
        return;
    }
    QVERIFY(!error);
    QVERIFY(!fixture.server().requests().isEmpty());
    // The first request's raw path must end in the encoded segment, so "../export" stays a note
    // path and "what?limit=1" adds no query.
    QCOMPARE(LocalRunnerFixture::pathAndQuery(fixture.server().requests()[0]),
             notesPath + QLatin1Char('/') + segment);
}

void TestDeviceContext::usesItsOwnTokenFile()
{
    LocalRunnerFixture fixture;
    fixture.removeToken(tokenFile); // "runner-token" stays
    Run run{fixture};
    // Every operation, read or write, must check the token file before it sends anything.
    for (const Operation operation :
         {Operation::context, Operation::note, Operation::create, Operation::update,
          Operation::remove, Operation::exportLocal}) {
        const auto error = clientError([&] { run(operation); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::unsafeRunnerToken);
    }
    // Zero requests overall confirms that no call fell back to the other token file.
    QCOMPARE(fixture.server().requests().size(), 0);
}

void TestDeviceContext::records_data()
{
    // Adds the reader, JSON and acceptance columns, then rows for each record type built from its
    // complete JSON and the keys it lists.
    test::addRecordColumns();
    test::addRecordRows("note", test::recordReader<DeviceContextNote>(), noteJson(),
                        {"noteId", "title", "body", "tags", "createdAt", "updatedAt"});
    test::addRecordRows("context", test::recordReader<DeviceContext>(), contextJson(1),
                        {"type", "schemaVersion", "revision", "sync", "notes"});
    test::addRecordRows("note document", test::recordReader<DeviceContextNoteDocument>(),
                        noteDocumentJson(), {"type", "schemaVersion", "revision", "note"});
    test::addRecordRows(
        "export", test::recordReader<DeviceContextExport>(), exportJson(),
        {"type", "schemaVersion", "exportScope", "cloudSync", "generatedAt", "revision", "notes"});
    test::addRecordRows("mutation", test::recordReader<DeviceContextMutation>(), mutationJson(1),
                        {"type", "schemaVersion", "revision"});

    // Fractional seconds are refused both in the context's own updatedAt and in a note's. The note
    // row uses ".000", so even a zero fraction is refused.
    QJsonObject fractional = contextJson(1);
    fractional.insert("updatedAt", "2026-01-02T03:04:05.5Z");
    QTest::newRow("context fractional updatedAt")
        << test::recordReader<DeviceContext>() << fractional << false;
    QJsonObject fractionalNote = noteJson();
    fractionalNote.insert("updatedAt", "2026-01-02T03:04:05.000Z");
    QTest::newRow("note fractional updatedAt")
        << test::recordReader<DeviceContextNote>() << fractionalNote << false;
    QJsonObject halfRevision = contextJson(1);
    // 1.5 is a JSON number but not a whole one, so it must not be read as revision 1.
    halfRevision.insert("revision", 1.5);
    QTest::newRow("context fractional revision")
        << test::recordReader<DeviceContext>() << halfRevision << false;
    QJsonObject numericTag = noteJson();
    // Every tag must be a string; one number among them rejects the note.
    numericTag.insert("tags", QJsonArray{"a", 1});
    QTest::newRow("note numeric tag")
        << test::recordReader<DeviceContextNote>() << numericTag << false;
    QJsonObject emptyNotes = contextJson(1);
    // An empty notes array is accepted, unlike a missing "notes" key.
    emptyNotes.insert("notes", QJsonArray());
    QTest::newRow("context empty notes")
        << test::recordReader<DeviceContext>() << emptyNotes << true;
}

void TestDeviceContext::records()
{
    test::checkRecordRow();
}

void TestDeviceContext::recordsRoundTripAndCompare()
{
    // A parsed document must write JSON that parses back to an equal document.
    const DeviceContext document = DeviceContext::fromJson(contextJson(4));
    QCOMPARE(DeviceContext::fromJson(document.toJson()), document);
    DeviceContext withoutTime = document;
    // updatedAt is optional: unset, it is left out of the JSON, still round-trips, and makes the
    // document unequal to one that has it.
    withoutTime.updatedAt.reset();
    QVERIFY(!withoutTime.toJson().contains("updatedAt"));
    QCOMPARE(DeviceContext::fromJson(withoutTime.toJson()), withoutTime);
    QVERIFY(withoutTime != document);

    // The same notes in another order make another document.
    DeviceContext two = document;
    two.notes.append(note(QStringLiteral("n2")));
    DeviceContext swapped = two;
    // Equality compares notes in order, so swapping n1 and n2 gives a different document.
    std::swap(swapped.notes[0], swapped.notes[1]);
    QVERIFY(two != swapped);

    // The export writes exactly its own keys: what the runner added beyond them is not kept.
    QJsonObject runnerExport = exportJson();
    // An extra key from the runner must not survive: the written export has exactly the seven keys
    // of `exportJson`.
    runnerExport.insert("deviceSecret", "never-carried");
    const QJsonObject written = DeviceContextExport::fromJson(runnerExport).toJson();
    QCOMPARE(written.keys(), exportJson().keys());

    // The mutation also round-trips, including its nested note and removedNoteId.
    const DeviceContextMutation mutation = DeviceContextMutation::fromJson(mutationJson(3));
    QCOMPARE(DeviceContextMutation::fromJson(mutation.toJson()), mutation);
}

QTEST_GUILESS_MAIN(TestDeviceContext)
#include "tst_devicecontext.moc"
