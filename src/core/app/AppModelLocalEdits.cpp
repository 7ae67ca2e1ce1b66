/*
 * Every runner call here goes through answerOf, which turns a thrown error into an empty answer,
 * so a refusal and a transport failure look the same to the callers. Policy, folder and
 * default-access edits go through editPermissions, which reloads the permission lists whatever the
 * answer, before it sets the sentence. Note edits first get the document revision from
 * deviceContextRevisionForWrite, then finishDeviceContextWrite publishes the stored document or
 * reloads it. After each await the QPointer guard is checked: a destroyed model publishes nothing,
 * and methods that return a result still report the runner's answer.
 */
#include "core/app/VarrowAppModel.h"

#include "core/local/LocalDeviceContextControlling.h"
#include "core/local/LocalMonitoringControlling.h"
#include "core/permissions/LocalPermissionPolicyV2Controlling.h"
#include "core/permissions/PermissionPolicyDrafts.h"

// The user's edits of what the local runner keeps for this Mac. The runner owns, validates and
// versions the data; every write that changes something already read carries the revision last
// seen, so the runner can refuse a stale one. A failure never reaches the caller: the runner's
// error (code, message, transport detail) is dropped and one fixed sentence per operation goes to
// the status line.

namespace varrow {

namespace {

// Each of these sentences belongs to one operation, except notesNotReady, which any note write
// shows when no document can be read to take its revision from.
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

// A new folder binding carries no revision, since nothing is stored yet that could be stale: only
// the path and the optional default policy ID are filled in, and the rest keeps the draft's
// defaults.
PermissionFolderBindingDraft newFolderBinding(const QString& path,
                                              const std::optional<QString>& defaultPolicyID)
{
    PermissionFolderBindingDraft draft;
    draft.folder.path = path;
    draft.defaultPolicyId = defaultPolicyID;
    return draft;
}

// The draft's expected revision is the one the caller read, so the runner refuses an edit made
// against an older default binding rather than letting it overwrite a newer one.
PermissionDefaultBindingDraft defaultBindingDraft(const PermissionDefaultBinding& binding)
{
    PermissionDefaultBindingDraft draft;
    draft.expectedRevision = binding.revision;
    draft.defaultPolicyId = binding.defaultPolicyId;
    draft.escalations = binding.escalations;
    return draft;
}

// What the runner answered, or nothing when it refused. The call itself runs inside the try: a
// controller that throws before handing back its task has refused as well.
template <typename Call>
auto answerOf(Call call)
    -> QCoro::Task<std::optional<typename std::invoke_result_t<Call&>::value_type>>
{
    // The result type follows the task: a call that returns a task of DeviceContext yields an
    // optional DeviceContext here, which is empty on any exception.
    try {
        co_return co_await call();
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

// The reload runs after a refused write as well: the sentences ask the user to review the
// runner's current lists.
template <typename Write>
QCoro::Task<bool> VarrowAppModel::editPermissions(Write write, QString failureSentence)
{
    const QPointer<VarrowAppModel> alive(this);
    const auto answer = co_await answerOf(std::move(write));
    // This is taken before the alive check, so the caller learns whether the runner accepted even
    // when the model is gone and nothing is reloaded or shown.
    const bool accepted = answer.has_value();
    if (!alive) {
        co_return accepted;
    }
    // The sentence is set only after the reload finishes, so it arrives with the refreshed lists
    // it asks the user to review.
    co_await refreshPermissionPolicyV2();
    if (!alive) {
        co_return accepted;
    }
    if (!accepted) {
        setFailureMessage(failureSentence);
    }
    co_return accepted;
}

QCoro::Task<bool> VarrowAppModel::savePermissionPolicy(PermissionPolicyDraft draft,
                                                       std::optional<PermissionPolicy> existing)
{
    // With an existing policy the write is an update that names that policy's ID and the revision
    // it was read at; without one, a new policy is created from the draft, with no revision to
    // check.
    auto write = [this, controller = m_localPermissionPolicyV2Controller, draft, existing] {
        if (existing) {
            return controller->updatePolicy(runnerStateDirectory(), existing->policyId,
                                            existing->revision, draft);
        }
        return controller->createPolicy(runnerStateDirectory(), draft);
    };
    co_return co_await editPermissions(std::move(write), policySaveFailure);
}

QCoro::Task<void> VarrowAppModel::deletePermissionPolicy(PermissionPolicy policy)
{
    // Deletion also names the revision it was read at, so a policy changed elsewhere since the
    // last read is not removed.
    auto write = [this, controller = m_localPermissionPolicyV2Controller, policy] {
        return controller->deletePolicy(runnerStateDirectory(), policy.policyId, policy.revision);
    };
    co_await editPermissions(std::move(write), policyDeleteFailure);
}

QCoro::Task<bool> VarrowAppModel::addPermissionFolder(QString path,
                                                      std::optional<QString> defaultPolicyID)
{
    auto write = [this, controller = m_localPermissionPolicyV2Controller, path, defaultPolicyID] {
        return controller->createFolderBinding(runnerStateDirectory(),
                                               newFolderBinding(path, defaultPolicyID));
    };
    co_return co_await editPermissions(std::move(write), folderAddFailure);
}

QCoro::Task<void> VarrowAppModel::deletePermissionFolder(PermissionFolderBinding binding)
{
    // The binding's ID and revision name exactly the version the user saw; a changed binding is
    // refused and the list is reloaded.
    auto write = [this, controller = m_localPermissionPolicyV2Controller, binding] {
        return controller->deleteFolderBinding(runnerStateDirectory(), binding.bindingId,
                                               binding.revision);
    };
    co_await editPermissions(std::move(write), folderDeleteFailure);
}

QCoro::Task<bool> VarrowAppModel::saveDefaultPermissionBinding(PermissionDefaultBinding binding)
{
    auto write = [this, controller = m_localPermissionPolicyV2Controller, binding] {
        return controller->updateDefaultBinding(runnerStateDirectory(),
                                                defaultBindingDraft(binding));
    };
    co_return co_await editPermissions(std::move(write), defaultBindingFailure);
}

// Notes carry no revision of their own: every note write names the revision of the whole
// document, read once more first when none has been read yet.
QCoro::Task<std::optional<qint64>> VarrowAppModel::deviceContextRevisionForWrite()
{
    const QPointer<VarrowAppModel> alive(this);
    // A document already held is used as it stands, and only when none has been read is the note
    // document fetched, so a stale revision is left for the runner to refuse.
    if (!m_deviceContext) {
        co_await refreshDeviceContext();
        if (!alive) {
            co_return std::nullopt;
        }
    }
    // This is checked again, since the refresh may leave no document.
    if (!m_deviceContext) {
        setFailureMessage(notesNotReady);
        co_return std::nullopt;
    }
    co_return m_deviceContext->revision;
}

// A refused write reloads the notes, which the sentences ask the user to review.
QCoro::Task<bool> VarrowAppModel::finishDeviceContextWrite(std::optional<DeviceContext> stored,
                                                           QString failureSentence)
{
    // The runner answers with the whole stored document; publishing it also replaces the revision
    // that the next note write will carry.
    if (stored) {
        publish(m_deviceContext, std::move(stored));
        co_return true;
    }
    // Only the refused path awaits, so only it needs the guard.
    const QPointer<VarrowAppModel> alive(this);
    co_await refreshDeviceContext();
    if (alive) {
        setFailureMessage(failureSentence);
    }
    co_return false;
}

QCoro::Task<bool> VarrowAppModel::addDeviceContextNote(QString title, QString body,
                                                       QList<QString> tags)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::optional<qint64> revision = co_await deviceContextRevisionForWrite();
    if (!alive || !revision) {
        co_return false;
    }
    // The revision is known to be present here, because an empty one returned above.
    auto write = [this, controller = m_localDeviceContextController, revision, title, body, tags] {
        return controller->create(runnerStateDirectory(), *revision, title, body, tags);
    };
    std::optional<DeviceContext> stored = co_await answerOf(std::move(write));
    // The model is gone: the runner's answer is still reported, but nothing is published or
    // reloaded.
    if (!alive) {
        co_return stored.has_value();
    }
    co_return co_await finishDeviceContextWrite(std::move(stored), noteAddFailure);
}

QCoro::Task<bool> VarrowAppModel::updateDeviceContextNote(DeviceContextNote note, QString title,
                                                          QString body, QList<QString> tags)
{
    const QPointer<VarrowAppModel> alive(this);
    // This is the same revision step as for adding: an update that finds no document, or a
    // destroyed model, returns false without calling the runner.
    const std::optional<qint64> revision = co_await deviceContextRevisionForWrite();
    if (!alive || !revision) {
        co_return false;
    }
    auto write = [this, controller = m_localDeviceContextController, revision, note, title, body,
                  tags] {
        return controller->update(runnerStateDirectory(), *revision, note.noteID, title, body,
                                  tags);
    };
    std::optional<DeviceContext> stored = co_await answerOf(std::move(write));
    if (!alive) {
        co_return stored.has_value();
    }
    co_return co_await finishDeviceContextWrite(std::move(stored), noteUpdateFailure);
}

// A failed deletion does not reload: the note stays on screen until the next refresh.
QCoro::Task<void> VarrowAppModel::deleteDeviceContextNote(DeviceContextNote note)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::optional<qint64> revision = co_await deviceContextRevisionForWrite();
    if (!alive || !revision) {
        co_return;
    }
    auto write = [this, controller = m_localDeviceContextController, revision, note] {
        return controller->deleteNote(runnerStateDirectory(), *revision, note.noteID);
    };
    std::optional<DeviceContext> stored = co_await answerOf(std::move(write));
    if (!alive) {
        co_return;
    }
    // A stored answer replaces the note document and its revision, as after an add or an update.
    if (stored) {
        publish(m_deviceContext, std::move(stored));
    } else {
        setFailureMessage(noteDeleteFailure);
    }
}

QCoro::Task<std::optional<DeviceContextExport>> VarrowAppModel::exportDeviceContext()
{
    const QPointer<VarrowAppModel> alive(this);
    auto read = [this, controller = m_localDeviceContextController] {
        return controller->exportLocal(runnerStateDirectory());
    };
    std::optional<DeviceContextExport> exported = co_await answerOf(std::move(read));
    // The sentence is shown only when the model survives; the export, or its absence, goes back to
    // the caller either way.
    if (alive && !exported) {
        setFailureMessage(exportFailure);
    }
    co_return exported;
}

QCoro::Task<void>
VarrowAppModel::acknowledgeMonitoringObservation(MonitoringObservation observation)
{
    const QPointer<VarrowAppModel> alive(this);
    auto acknowledge = [this, controller = m_localMonitoringController, observation] {
        return controller->acknowledge(runnerStateDirectory(), observation.observationID);
    };
    const std::optional<MonitoringAcknowledgement> acknowledgement =
        co_await answerOf(std::move(acknowledge));
    const bool acknowledged = acknowledgement.has_value();
    if (!alive) {
        co_return;
    }
    // A refused acknowledgement skips the reload; the brief is read again only after the runner
    // has accepted.
    if (!acknowledged) {
        setFailureMessage(acknowledgeFailure);
        co_return;
    }
    co_await refreshMonitoringBrief();
}

} // namespace varrow
