/*
 * Tests how the app model carries out local edits through the runner clients: permission policy
 * and folder writes, device-context note writes, note export and monitoring acknowledgements. Each
 * test builds an AppModelHarness and configures its state directory. It scripts the harness's
 * permission, device-context or monitoring scripts with a standing answer, a queued answer or one
 * of four failure kinds, calls make(), then drives the model through test::await. Assertions
 * compare the recorded client calls, in order and with their arguments, with an expected list.
 * They then check what the model publishes: lists, documents, status message, lifecycle and the
 * changed signal.
 */
#include "base/Network.h"
#include "core/app/VarrowAppModel.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// Becomes the runner state directory in configure, so it is expected as the first argument of the
// recorded runner calls in these tests; eachEditReadsTheStateDirectoryAfresh replaces it after
// make() to show the path is read at each edit.
const QString stateDirectory = QStringLiteral("/var/empty/varrow-state");
// Seeded into the status line before an action. A successful action must leave it in place, which
// shows that success neither clears nor overwrites the message.
const QString earlierMessage = QStringLiteral("An earlier status line.");

// The fixed sentences the model must show after a failed action, one per kind of action. Tests
// compare them exactly, so any change to the model's wording must be copied here.
const QString policySaveFailure =
    QStringLiteral("Varrow could not save that policy. It may have changed in another Varrow "
                   "window; review the refreshed Access page and try again.");
const QString policyDeleteFailure =
    QStringLiteral("Varrow could not delete that policy. A policy still used by a folder must be "
                   "reassigned first, and another window may have changed it.");
const QString folderAddFailure =
    QStringLiteral("Varrow could not add that folder. Confirm it still exists, then review the "
                   "refreshed Access page and try again.");
const QString folderDeleteFailure = QStringLiteral(
    "Varrow could not remove that folder policy. Review the refreshed Access page and try again.");
const QString defaultBindingFailure = QStringLiteral(
    "Varrow could not update default access. Review the refreshed Access page and try again.");
const QString notesNotReady =
    QStringLiteral("Varrow' local service is not ready for private notes yet.");
const QString noteAddFailure = QStringLiteral(
    "Varrow could not save that local note. Review the refreshed notes and try again.");
const QString noteUpdateFailure = QStringLiteral(
    "Varrow could not update that local note. Review the refreshed notes and try again.");
const QString noteDeleteFailure =
    QStringLiteral("Varrow could not delete that local note. Refresh and try again.");
const QString exportFailure = QStringLiteral("Varrow could not prepare the local note export yet.");
const QString acknowledgeFailure =
    QStringLiteral("Varrow could not dismiss that monitoring notice yet.");

// Every way a runner client call fails; none of their texts may reach the user.
const QStringList failureClasses = {QStringLiteral("rejected"), QStringLiteral("unsafe token"),
                                    QStringLiteral("invalid reply"), QStringLiteral("transport")};

// Turns a failure-class label into a scripted failure. "rejected", "unsafe token" and "invalid
// reply" map to their control errors, and any other label, "transport" included, becomes a
// refused-connection transport error. Each error carries its own detail text, so if the model
// leaked it, the comparison with the fixed sentence would fail.
template <typename T>
void failWith(Script<T>& script, const QString& failure)
{
    if (failure == QLatin1String("rejected")) {
        script.setFailure(LocalExecutionPolicyControlError::rejected(
            QStringLiteral("stale_revision"), QStringLiteral("Revision 3 is stale.")));
    } else if (failure == QLatin1String("unsafe token")) {
        script.setFailure(LocalExecutionPolicyControlError::unsafeRunnerToken(
            QStringLiteral("runner-token is group-readable")));
    } else if (failure == QLatin1String("invalid reply")) {
        script.setFailure(LocalExecutionPolicyControlError::invalidResponse());
    } else {
        script.setFailure(net::TransportError(QNetworkReply::ConnectionRefusedError,
                                              QStringLiteral("Connection refused")));
    }
}

// Stores a default bridge configuration whose runner state directory is `directory` in the harness
// configuration store. Every test calls it before h.make(), so the model is built over this
// configuration.
void configure(AppModelHarness& h, const QString& directory = stateDirectory)
{
    BridgeConfiguration configuration =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    configuration.runnerStateDirectoryPath = directory;
    h.configurationStore->stored = configuration;
}

// These field values are what draftJSON in permissionEditSendsOneWriteThenReloads_data spells out;
// changing a field here means changing that JSON too.
PermissionPolicyDraft policyDraft()
{
    PermissionPolicyDraft draft;
    draft.policyId = QStringLiteral("team-review");
    draft.title = QStringLiteral("Team review");
    draft.summary = QStringLiteral("Ask before changes.");
    draft.defaultDecision = PermissionDecision::ask;
    return draft;
}

// Revision 3 is the value the update and delete policy writes are expected to send, as the text
// "3".
PermissionPolicy existingPolicy()
{
    PermissionPolicy policy;
    policy.policyId = QStringLiteral("team-review");
    policy.revision = 3;
    policy.title = QStringLiteral("Team review");
    return policy;
}

// bindingId "binding-7" and revision 5 are the two values expected in the deleteFolderBinding
// write.
PermissionFolderBinding existingBinding()
{
    PermissionFolderBinding binding;
    binding.bindingId = QStringLiteral("binding-7");
    binding.revision = 5;
    binding.folder.displayPath = QStringLiteral("~/Projects");
    binding.defaultPolicyId = QStringLiteral("team-review");
    return binding;
}

// Only defaultPolicyId, escalations and the revision (sent as expectedRevision 11) appear in the
// expected write; type and digest are set here but are not part of the recorded JSON.
PermissionDefaultBinding editedDefaultBinding()
{
    PermissionDefaultBinding binding;
    binding.type = QStringLiteral("varrow.permission-default-binding.v1");
    binding.revision = 11;
    binding.defaultPolicyId = QStringLiteral("team-review");
    binding.escalations = {{QStringLiteral("builtin-ask"), PermissionEscalationEntry::request}};
    binding.digest = QStringLiteral("sha256:abc");
    return binding;
}

// The runner's lists after a write: capabilities of one entry, store revision `revision`.
void scriptPermissionLists(AppModelHarness& h, qint64 revision)
{
    // One capability, so tests can tell the lists were read after a write by checking that one
    // capability is published.
    PermissionCapabilitiesList capabilities;
    PermissionCapability capability;
    capability.id = QStringLiteral("files.read");
    capability.title = QStringLiteral("Read files");
    capabilities.capabilities = {capability};
    PermissionPolicyList policies;
    policies.storeRevision = revision;
    PermissionFolderBindingList bindings;
    bindings.storeRevision = revision;
    // Standing answers repeat for every read, so each reload after a write sees the same three
    // lists at `revision`.
    h.permissions->capabilitiesScript.setStanding([capabilities] { return capabilities; });
    h.permissions->policiesScript.setStanding([policies] { return policies; });
    h.permissions->bindingsScript.setStanding([bindings] { return bindings; });
}

// Runs one permission edit; the Boolean result where the operation has one.
std::optional<bool> runPermissionEdit(VarrowAppModel& model, const QString& operation)
{
    // Each branch awaits one model call. The two delete operations have no Boolean result and
    // return nullopt, so callers check `result` only when it is set.
    if (operation == QLatin1String("create policy")) {
        return test::await(model.savePermissionPolicy(policyDraft(), std::nullopt));
    }
    if (operation == QLatin1String("update policy")) {
        return test::await(model.savePermissionPolicy(policyDraft(), existingPolicy()));
    }
    if (operation == QLatin1String("delete policy")) {
        test::await(model.deletePermissionPolicy(existingPolicy()));
        return std::nullopt;
    }
    if (operation == QLatin1String("add folder")) {
        return test::await(
            model.addPermissionFolder(QStringLiteral("/home/me/Projects"), std::nullopt));
    }
    if (operation == QLatin1String("add folder with policy")) {
        return test::await(model.addPermissionFolder(QStringLiteral("/home/me/Projects"),
                                                     QStringLiteral("team-review")));
    }
    if (operation == QLatin1String("delete folder")) {
        test::await(model.deletePermissionFolder(existingBinding()));
        return std::nullopt;
    }
    // Any label not matched above, "default access" included, saves the edited default binding.
    return test::await(model.saveDefaultPermissionBinding(editedDefaultBinding()));
}

// createdAt and updatedAt are equal, and only noteID varies between calls, so tests can tell
// documents apart by the ids of their notes.
DeviceContextNote note(const QString& id)
{
    DeviceContextNote result;
    result.noteID = id;
    result.title = QStringLiteral("Backup disk");
    result.body = QStringLiteral("The Time Machine disk is the grey one.");
    result.tags = {QStringLiteral("backup")};
    result.createdAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    result.updatedAt = result.createdAt;
    return result;
}

// Builds a device-context document at `revision`. Tests mainly tell documents apart by this
// revision, which the model must send back with its next write.
DeviceContext document(qint64 revision, QList<DeviceContextNote> notes = {})
{
    DeviceContext context;
    context.type = QStringLiteral("varrow.device-context.v1");
    context.schemaVersion = 1;
    context.revision = revision;
    context.notes = std::move(notes);
    return context;
}

std::optional<bool> runNoteEdit(VarrowAppModel& model, const QString& operation)
{
    // These tags are expected in the recorded write joined as "backup,hardware".
    const QList<QString> tags = {QStringLiteral("backup"), QStringLiteral("hardware")};
    if (operation == QLatin1String("add")) {
        // The body keeps its leading and trailing spaces; noteWrite expects them unchanged, so the
        // model must not trim it before sending.
        return test::await(model.addDeviceContextNote(
            QStringLiteral("Printer"), QStringLiteral("  Office printer on VLAN 20. "), tags));
    }
    if (operation == QLatin1String("update")) {
        return test::await(model.updateDeviceContextNote(note(QStringLiteral("note-1")),
                                                         QStringLiteral("Printer"),
                                                         QStringLiteral("On VLAN 30 now."), tags));
    }
    // Any label other than "add" or "update" deletes note-1 and returns nullopt.
    test::await(model.deleteDeviceContextNote(note(QStringLiteral("note-1"))));
    return std::nullopt;
}

// Picks the harness script that answers the write runNoteEdit makes for the same label, so a test
// row can script that one write's outcome.
Script<DeviceContext>& noteScript(AppModelHarness& h, const QString& operation)
{
    if (operation == QLatin1String("add")) {
        return h.deviceContext->createScript;
    }
    if (operation == QLatin1String("update")) {
        return h.deviceContext->updateScript;
    }
    return h.deviceContext->deleteScript;
}

// The write as the fake records it, sent with `revision`.
RecordedCall noteWrite(const QString& operation, qint64 revision)
{
    // The revision goes on the wire as decimal text right after the state directory, for each of
    // the three writes.
    const QString rev = QString::number(revision);
    if (operation == QLatin1String("add")) {
        return {QStringLiteral("create"),
                {stateDirectory, rev, QStringLiteral("Printer"),
                 QStringLiteral("  Office printer on VLAN 20. "),
                 QStringLiteral("backup,hardware")}};
    }
    if (operation == QLatin1String("update")) {
        return {QStringLiteral("update"),
                {stateDirectory, rev, QStringLiteral("note-1"), QStringLiteral("Printer"),
                 QStringLiteral("On VLAN 30 now."), QStringLiteral("backup,hardware")}};
    }
    return {QStringLiteral("deleteNote"), {stateDirectory, rev, QStringLiteral("note-1")}};
}

MonitoringObservation observation(const QString& id)
{
    // Only observationID matters to the calls: acknowledge is expected with the state directory
    // and this id.
    MonitoringObservation result;
    result.observationID = id;
    result.observedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
    result.summary = QStringLiteral("A new login item appeared.");
    return result;
}

} // namespace

// QTest runs each private slot as a test; a slot named with a _data suffix supplies the rows for
// the slot of the same name.
class AppModelLocalEditsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void permissionEditSendsOneWriteThenReloads_data();
    void permissionEditSendsOneWriteThenReloads();
    void permissionWriteOutcomeDoesNotDependOnTheReload();

    void noteEdit_data();
    void noteEdit();
    void noteWriteLoadsTheDocumentOnceWhenNoneWasRead_data();
    void noteWriteLoadsTheDocumentOnceWhenNoneWasRead();
    void noteWriteWithoutAnyDocumentIsRefused_data();
    void noteWriteWithoutAnyDocumentIsRefused();
    void nextNoteWriteSendsTheRevisionTheLastOneReturned();
    void eachEditReadsTheStateDirectoryAfresh();

    void exportReturnsTheRunnerDocumentAndPublishesNothing();
    void failedExportSaysSoAndReturnsNothing_data();
    void failedExportSaysSoAndReturnsNothing();

    void acknowledgementReloadsTheBriefWhileMonitoringIsOn_data();
    void acknowledgementReloadsTheBriefWhileMonitoringIsOn();
    void failedAcknowledgementKeepsTheBrief_data();
    void failedAcknowledgementKeepsTheBrief();
};

void AppModelLocalEditsTest::permissionEditSendsOneWriteThenReloads_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure");
    // The write column holds the client method name first, then its expected arguments; the test
    // splits it into a RecordedCall with first() and mid(1).
    QTest::addColumn<QStringList>("write");
    QTest::addColumn<QString>("sentence");

    // Keys appear in alphabetical order, and "rules" is present as an empty array even though
    // policyDraft sets no rules.
    const QString draftJSON = QStringLiteral(
        "{\"defaultDecision\":\"ask\",\"policyId\":\"team-review\",\"rules\":[],\"summary\":"
        "\"Ask before changes.\",\"title\":\"Team review\"}");
    struct Operation {
        QString name;
        QStringList write;
        QString sentence;
    };
    const QList<Operation> operations = {
        // A new policy carries no revision.
        {QStringLiteral("create policy"),
         {QStringLiteral("createPolicy"), stateDirectory, draftJSON},
         policySaveFailure},
        {QStringLiteral("update policy"),
         {QStringLiteral("updatePolicy"), stateDirectory, QStringLiteral("team-review"),
          QStringLiteral("3"), draftJSON},
         policySaveFailure},
        {QStringLiteral("delete policy"),
         {QStringLiteral("deletePolicy"), stateDirectory, QStringLiteral("team-review"),
          QStringLiteral("3")},
         policyDeleteFailure},
        // Without a policy the draft has neither bindingId nor defaultPolicyId.
        {QStringLiteral("add folder"),
         {QStringLiteral("createFolderBinding"), stateDirectory,
          QStringLiteral("{\"escalations\":[],\"folder\":{\"path\":\"/home/me/Projects\"}}")},
         folderAddFailure},
        {QStringLiteral("add folder with policy"),
         {QStringLiteral("createFolderBinding"), stateDirectory,
          QStringLiteral("{\"defaultPolicyId\":\"team-review\",\"escalations\":[],\"folder\":{"
                         "\"path\":\"/home/me/Projects\"}}")},
         folderAddFailure},
        {QStringLiteral("delete folder"),
         {QStringLiteral("deleteFolderBinding"), stateDirectory, QStringLiteral("binding-7"),
          QStringLiteral("5")},
         folderDeleteFailure},
        {QStringLiteral("default access"),
         {QStringLiteral("updateDefaultBinding"), stateDirectory,
          QStringLiteral("{\"defaultPolicyId\":\"team-review\",\"escalations\":[{\"entry\":"
                         "\"request\",\"policyId\":\"builtin-ask\"}],\"expectedRevision\":11}")},
         defaultBindingFailure},
    };
    // Each of the seven operations gets one accepted row plus one row per failure class, which
    // makes 7 × 5 = 35 rows; an empty failure marks the accepted row.
    for (const Operation& operation : operations) {
        QTest::addRow("%s, accepted", qPrintable(operation.name))
            << operation.name << QString() << operation.write << operation.sentence;
        for (const QString& failure : failureClasses) {
            QTest::addRow("%s, %s", qPrintable(operation.name), qPrintable(failure))
                << operation.name << failure << operation.write << operation.sentence;
        }
    }
}

void AppModelLocalEditsTest::permissionEditSendsOneWriteThenReloads()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    QFETCH(QStringList, write);
    QFETCH(QString, sentence);

    AppModelHarness h;
    configure(h);
    // Revision 9 in the reloaded lists lets the checks below confirm that a reload happened after
    // the write.
    scriptPermissionLists(h, 9);
    if (failure.isEmpty()) {
        // An accepted write answers with a default-constructed mutation; only whether it succeeds
        // matters here.
        h.permissions->mutationScript.setStanding([] { return PermissionPolicyMutation(); });
    } else {
        failWith(h.permissions->mutationScript, failure);
    }
    h.make();
    // Set through the probe after make(), so the edit starts with a known status line to keep or
    // replace.
    h.probe().setMessage(earlierMessage);
    // Captured so the test can show that an edit, failed or not, leaves the model's lifecycle
    // unchanged.
    const LifecycleState lifecycleBefore = h.model().lifecycle();

    const std::optional<bool> result = runPermissionEdit(h.model(), operation);

    // One write, then the three lists read again, whatever the write's outcome.
    const QList<RecordedCall> expected = {
        {write.first(), write.mid(1)},
        {QStringLiteral("capabilities"), {stateDirectory}},
        {QStringLiteral("policies"), {stateDirectory}},
        {QStringLiteral("bindings"), {stateDirectory}},
    };
    QCOMPARE(h.permissions->calls, expected);
    QCOMPARE(h.model().permissionCapabilities().size(), 1);
    QCOMPARE(h.model().permissionPolicies()->storeRevision, 9);
    QCOMPARE(h.model().permissionFolderBindings()->storeRevision, 9);
    // Only create, update, add-folder and default-access rows have a result, and it must be true
    // exactly when the write was accepted.
    if (result) {
        QCOMPARE(*result, failure.isEmpty());
    }
    QCOMPARE(h.model().message(), failure.isEmpty() ? earlierMessage : sentence);
    QCOMPARE(h.model().lifecycle(), lifecycleBefore);
    // After the awaited edit finishes, the model must no longer report itself as working.
    QVERIFY(!h.model().isWorking());
}

void AppModelLocalEditsTest::permissionWriteOutcomeDoesNotDependOnTheReload()
{
    AppModelHarness h;
    configure(h);
    scriptPermissionLists(h, 9);
    h.permissions->mutationScript.setStanding([] { return PermissionPolicyMutation(); });
    h.make();
    // Loads the lists once so revision 9 is already published before the runner starts failing.
    test::await(h.model().refreshPermissionPolicyV2());
    QCOMPARE(h.model().permissionPolicies()->storeRevision, 9);

    // The runner accepts the write, then stops answering the reads.
    h.permissions->policiesScript.setFailure(LocalExecutionPolicyControlError::invalidResponse());
    // The accepted write still returns true and sets no message, even though its reload fails; the
    // lists from the earlier refresh stay published.
    QVERIFY(test::await(h.model().savePermissionPolicy(policyDraft(), std::nullopt)));
    QVERIFY(!h.model().message());
    QCOMPARE(h.model().permissionPolicies()->storeRevision, 9);

    // A refused write over a failing reload: the sentence over the last good lists.
    failWith(h.permissions->mutationScript, QStringLiteral("rejected"));
    // A rejected write with a failing reload returns false and shows the add-folder sentence, not
    // anything from the read failure.
    QVERIFY(!test::await(h.model().addPermissionFolder(QStringLiteral("/gone"), std::nullopt)));
    QCOMPARE(h.model().message(), folderAddFailure);
    QCOMPARE(h.model().permissionCapabilities().size(), 1);
    QCOMPARE(h.model().permissionPolicies()->storeRevision, 9);
    QCOMPARE(h.model().permissionFolderBindings()->storeRevision, 9);
}

void AppModelLocalEditsTest::noteEdit_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("sentence");
    // Three operations times the accepted row plus four failure rows give 15 rows.
    const QList<std::pair<QString, QString>> operations = {
        {QStringLiteral("add"), noteAddFailure},
        {QStringLiteral("update"), noteUpdateFailure},
        {QStringLiteral("delete"), noteDeleteFailure},
    };
    for (const auto& [operation, sentence] : operations) {
        QTest::addRow("%s, stored", qPrintable(operation)) << operation << QString() << sentence;
        for (const QString& failure : failureClasses) {
            QTest::addRow("%s, %s", qPrintable(operation), qPrintable(failure))
                << operation << failure << sentence;
        }
    }
}

void AppModelLocalEditsTest::noteEdit()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    QFETCH(QString, sentence);

    AppModelHarness h;
    configure(h);
    // Revisions 7, 8 and 9 with different note ids let each comparison show which of the three
    // documents the model holds.
    const DeviceContext read = document(7, {note(QStringLiteral("note-1"))});
    const DeviceContext written = document(8, {note(QStringLiteral("note-2"))});
    const DeviceContext reloaded = document(9, {note(QStringLiteral("note-3"))});
    // The queued answer serves only the first read; every later read gets the standing `reloaded`
    // document.
    h.deviceContext->contextScript.enqueue([read] { return read; });
    h.deviceContext->contextScript.setStanding([reloaded] { return reloaded; });
    if (failure.isEmpty()) {
        noteScript(h, operation).setStanding([written] { return written; });
    } else {
        failWith(noteScript(h, operation), failure);
    }
    h.make();
    // This refresh uses up the queued `read` document. Clearing the calls afterwards leaves only
    // the edit's own calls to compare.
    test::await(h.model().refreshDeviceContext());
    h.deviceContext->calls.clear();
    h.probe().setMessage(earlierMessage);

    const std::optional<bool> result = runNoteEdit(h.model(), operation);

    // Each write carries revision 7, taken from the document read just before.
    QList<RecordedCall> expected = {noteWrite(operation, 7)};
    if (failure.isEmpty()) {
        // The document the write returned is published as it is, without a separate read.
        QCOMPARE(h.deviceContext->calls, expected);
        QCOMPARE(h.model().deviceContext(), written);
        QCOMPARE(h.model().message(), earlierMessage);
        if (result) {
            QVERIFY(*result);
        }
        return;
    }
    QCOMPARE(h.model().message(), sentence);
    // A failed delete shows its sentence but does no reload, so the model keeps the document read
    // earlier.
    if (operation == QLatin1String("delete")) {
        // No reload: the note stays on screen until the next refresh.
        QCOMPARE(h.deviceContext->calls, expected);
        QCOMPARE(h.model().deviceContext(), read);
        QVERIFY(!result);
        return;
    }
    // A failed add or update reloads the document once after the write and returns false.
    expected.append({QStringLiteral("context"), {stateDirectory}});
    QCOMPARE(h.deviceContext->calls, expected);
    QCOMPARE(h.model().deviceContext(), reloaded);
    QVERIFY(result);
    QVERIFY(!*result);
}

void AppModelLocalEditsTest::noteWriteLoadsTheDocumentOnceWhenNoneWasRead_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("add") << QStringLiteral("add");
    QTest::newRow("update") << QStringLiteral("update");
    QTest::newRow("delete") << QStringLiteral("delete");
}

// With no document read yet, the edit first loads the document (revision 4), writes with that
// revision, then publishes the returned document (revision 5).
void AppModelLocalEditsTest::noteWriteLoadsTheDocumentOnceWhenNoneWasRead()
{
    QFETCH(QString, operation);
    AppModelHarness h;
    configure(h);
    const DeviceContext written = document(5);
    h.deviceContext->contextScript.setStanding([] { return document(4); });
    noteScript(h, operation).setStanding([written] { return written; });
    h.make();
    // Confirms that make() alone loaded no document, so the read recorded below comes from the
    // edit itself.
    QVERIFY(!h.model().deviceContext());

    const std::optional<bool> result = runNoteEdit(h.model(), operation);
    const QList<RecordedCall> expected = {{QStringLiteral("context"), {stateDirectory}},
                                          noteWrite(operation, 4)};
    QCOMPARE(h.deviceContext->calls, expected);
    QCOMPARE(h.model().deviceContext(), written);
    QVERIFY(!h.model().message());
    if (result) {
        QVERIFY(*result);
    }
}

void AppModelLocalEditsTest::noteWriteWithoutAnyDocumentIsRefused_data()
{
    noteWriteLoadsTheDocumentOnceWhenNoneWasRead_data();
}

// Here the one read the edit makes fails. The write is then skipped and the model shows the
// not-ready sentence.
void AppModelLocalEditsTest::noteWriteWithoutAnyDocumentIsRefused()
{
    QFETCH(QString, operation);
    AppModelHarness h;
    configure(h);
    h.deviceContext->contextScript.setFailure(net::TransportError(
        QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused")));
    noteScript(h, operation).setStanding([] { return document(5); });
    h.make();

    const std::optional<bool> result = runNoteEdit(h.model(), operation);
    // One read, no write.
    const QList<RecordedCall> expected = {{QStringLiteral("context"), {stateDirectory}}};
    QCOMPARE(h.deviceContext->calls, expected);
    // calls() counts answers taken from the script; zero shows no write reached it.
    QCOMPARE(noteScript(h, operation).calls(), 0);
    QVERIFY(!h.model().deviceContext());
    QCOMPARE(h.model().message(), notesNotReady);
    // Delete has no result; add and update must return false.
    if (operation != QLatin1String("delete")) {
        QVERIFY(result);
        QVERIFY(!*result);
    }
}

// Chains three writes after one read. The update is sent with 7 from the read, the delete with 8
// from the update's reply, and the add with 12 from the delete's reply. No reads come in between,
// so each write's revision comes from the document the previous write returned.
void AppModelLocalEditsTest::nextNoteWriteSendsTheRevisionTheLastOneReturned()
{
    AppModelHarness h;
    configure(h);
    h.deviceContext->contextScript.setStanding([] { return document(7); });
    h.deviceContext->updateScript.setStanding([] { return document(8); });
    h.deviceContext->deleteScript.setStanding([] { return document(12); });
    h.deviceContext->createScript.setStanding([] { return document(13); });
    h.make();
    test::await(h.model().refreshDeviceContext());
    h.deviceContext->calls.clear();

    runNoteEdit(h.model(), QStringLiteral("update"));
    runNoteEdit(h.model(), QStringLiteral("delete"));
    runNoteEdit(h.model(), QStringLiteral("add"));
    const QList<RecordedCall> expected = {noteWrite(QStringLiteral("update"), 7),
                                          noteWrite(QStringLiteral("delete"), 8),
                                          noteWrite(QStringLiteral("add"), 12)};
    QCOMPARE(h.deviceContext->calls, expected);
    QCOMPARE(h.model().deviceContext()->revision, 13);
}

void AppModelLocalEditsTest::eachEditReadsTheStateDirectoryAfresh()
{
    AppModelHarness h;
    configure(h);
    scriptPermissionLists(h, 1);
    h.permissions->mutationScript.setStanding([] { return PermissionPolicyMutation(); });
    h.deviceContext->exportScript.setStanding([] { return DeviceContextExport(); });
    h.monitoring->acknowledgeScript.setStanding([] { return MonitoringAcknowledgement(); });
    h.make();

    // The configuration is changed through the probe after make(), so the edits below must take
    // the moved path at call time rather than the one present at construction.
    BridgeConfiguration moved = h.model().configuration();
    moved.runnerStateDirectoryPath = QStringLiteral("/var/empty/moved-state");
    h.probe().setConfiguration(moved);
    test::await(h.model().deletePermissionPolicy(existingPolicy()));
    test::await(h.model().exportDeviceContext());
    test::await(h.model().acknowledgeMonitoringObservation(observation(QStringLiteral("o1"))));
    // The first permission call is the delete and the last is the bindings reload; both must carry
    // the moved path.
    QCOMPARE(h.permissions->calls.first().arguments.first(), moved.runnerStateDirectoryPath);
    QCOMPARE(h.permissions->calls.last().arguments.first(), moved.runnerStateDirectoryPath);
    QCOMPARE(h.deviceContext->calls.first().arguments.first(), moved.runnerStateDirectoryPath);
    QCOMPARE(h.monitoring->calls.first().arguments.first(), moved.runnerStateDirectoryPath);
}

void AppModelLocalEditsTest::exportReturnsTheRunnerDocumentAndPublishesNothing()
{
    AppModelHarness h;
    configure(h);
    DeviceContextExport exported;
    exported.type = QStringLiteral("varrow.device-context-export.v1");
    exported.schemaVersion = 1;
    exported.exportScope = QStringLiteral("local_only");
    exported.generatedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
    exported.revision = 7;
    exported.notes = {note(QStringLiteral("note-1"))};
    h.deviceContext->exportScript.setStanding([exported] { return exported; });
    h.make();
    h.probe().setMessage(earlierMessage);
    // Counts changed emissions to show that a successful export publishes nothing to the model.
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);

    const std::optional<DeviceContextExport> result = test::await(h.model().exportDeviceContext());
    QCOMPARE(result, exported);
    const QList<RecordedCall> expected = {{QStringLiteral("exportLocal"), {stateDirectory}}};
    QCOMPARE(h.deviceContext->calls, expected);
    QCOMPARE(changed.count(), 0);
    // The exported notes are only returned to the caller; the model's own device context stays
    // unset and the status line stays as it was.
    QVERIFY(!h.model().deviceContext());
    QCOMPARE(h.model().message(), earlierMessage);
}

void AppModelLocalEditsTest::failedExportSaysSoAndReturnsNothing_data()
{
    QTest::addColumn<QString>("failure");
    for (const QString& failure : failureClasses) {
        QTest::newRow(qPrintable(failure)) << failure;
    }
}

void AppModelLocalEditsTest::failedExportSaysSoAndReturnsNothing()
{
    QFETCH(QString, failure);
    AppModelHarness h;
    configure(h);
    failWith(h.deviceContext->exportScript, failure);
    // A readable document is scripted, but the expected calls show the failed export never reads
    // it.
    h.deviceContext->contextScript.setStanding([] { return document(3); });
    h.make();
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);

    QVERIFY(!test::await(h.model().exportDeviceContext()));
    // No readiness check, no reload: only the status line changes.
    const QList<RecordedCall> expected = {{QStringLiteral("exportLocal"), {stateDirectory}}};
    QCOMPARE(h.deviceContext->calls, expected);
    // The one changed emission comes from the status line being set to the export failure
    // sentence.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(h.model().message(), exportFailure);
}

void AppModelLocalEditsTest::acknowledgementReloadsTheBriefWhileMonitoringIsOn_data()
{
    QTest::addColumn<bool>("monitoring");
    QTest::newRow("monitoring on") << true;
    QTest::newRow("monitoring off") << false;
}

void AppModelLocalEditsTest::acknowledgementReloadsTheBriefWhileMonitoringIsOn()
{
    QFETCH(bool, monitoring);
    AppModelHarness h;
    configure(h);
    // The brief is set through the probe with one unacknowledged observation. After a reload the
    // count falls to 0, because the scripted brief read returns an empty brief.
    MonitoringBrief brief;
    brief.unacknowledgedActionable = {observation(QStringLiteral("o1"))};
    h.monitoring->acknowledgeScript.setStanding([] { return MonitoringAcknowledgement(); });
    h.monitoring->briefScript.setStanding([] { return MonitoringBrief(); });
    h.make();
    DeviceMetadata metadata = h.probe().metadata();
    metadata.monitoringEnabled = monitoring;
    h.probe().setMetadata(metadata);
    h.probe().setMonitoringBrief(brief);
    h.probe().setMessage(earlierMessage);

    test::await(h.model().acknowledgeMonitoringObservation(observation(QStringLiteral("o1"))));
    QList<RecordedCall> expected = {
        {QStringLiteral("acknowledge"), {stateDirectory, QStringLiteral("o1")}}};
    if (monitoring) {
        // Only while monitoring is on does the acknowledgement reload the brief; with it off, the
        // brief set above keeps its one entry.
        expected.append({QStringLiteral("brief"), {stateDirectory}});
    }
    QCOMPARE(h.monitoring->calls, expected);
    QCOMPARE(h.model().monitoringBrief()->unacknowledgedActionable.size(), monitoring ? 0 : 1);
    QCOMPARE(h.model().message(), earlierMessage);
}

void AppModelLocalEditsTest::failedAcknowledgementKeepsTheBrief_data()
{
    failedExportSaysSoAndReturnsNothing_data();
}

void AppModelLocalEditsTest::failedAcknowledgementKeepsTheBrief()
{
    QFETCH(QString, failure);
    AppModelHarness h;
    configure(h);
    MonitoringBrief brief;
    brief.unacknowledgedActionable = {observation(QStringLiteral("o1"))};
    // Monitoring is on in this test, yet the expected calls show a failed acknowledgement does not
    // reload the brief; the brief set through the probe stays and the failure sentence is shown.
    failWith(h.monitoring->acknowledgeScript, failure);
    h.monitoring->briefScript.setStanding([] { return MonitoringBrief(); });
    h.make();
    DeviceMetadata metadata = h.probe().metadata();
    metadata.monitoringEnabled = true;
    h.probe().setMetadata(metadata);
    h.probe().setMonitoringBrief(brief);

    test::await(h.model().acknowledgeMonitoringObservation(observation(QStringLiteral("o1"))));
    const QList<RecordedCall> expected = {
        {QStringLiteral("acknowledge"), {stateDirectory, QStringLiteral("o1")}}};
    QCOMPARE(h.monitoring->calls, expected);
    QCOMPARE(h.model().monitoringBrief(), brief);
    QCOMPARE(h.model().message(), acknowledgeFailure);
}

// Runs the tests without a GUI application object; the moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(AppModelLocalEditsTest)
#include "tst_appmodellocaledits.moc"
