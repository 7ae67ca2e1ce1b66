#include "core/app/VarrowAppModel.h"

#include "core/local/LocalDeviceContextControlling.h"
#include "core/local/LocalMonitoringControlling.h"
#include "core/permissions/LocalPermissionPolicyV2Controlling.h"

// The user's edits of what the local runner keeps for this Mac. The runner owns, validates and
// versions the data; every write that changes something already read carries the revision last
// seen, so the runner can refuse a stale one. A failure never reaches the caller: the runner's
// error (code, message, transport detail) is dropped and one fixed sentence per operation goes to
// the status line.

namespace varrow {

namespace {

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

PermissionFolderBindingDraft newFolderBinding(const QString& path,
                                              const std::optional<QString>& defaultPolicyID)
{
    PermissionFolderBindingDraft draft;
    draft.folder.path = path;
    draft.defaultPolicyId = defaultPolicyID;
    return draft;
}

PermissionDefaultBindingDraft defaultBindingDraft(const PermissionDefaultBinding& binding)
{
    PermissionDefaultBindingDraft draft;
    draft.expectedRevision = binding.revision;
    draft.defaultPolicyId = binding.defaultPolicyId;
    draft.escalations = binding.escalations;
    return draft;
}

} // namespace

// The reload runs after a refused write as well: the sentences ask the user to review the
// runner's current lists.
QCoro::Task<bool> VarrowAppModel::finishPermissionEdit(bool accepted, QString failureSentence)
{
    const QPointer<VarrowAppModel> alive(this);
    co_await refreshPermissionPolicyV2();
    if (!alive) {
        co_return accepted;
    }
    if (!accepted) {
        setMessage(failureSentence);
    }
    co_return accepted;
}

QCoro::Task<bool> VarrowAppModel::savePermissionPolicy(PermissionPolicyDraft draft,
                                                       std::optional<PermissionPolicy> existing)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPermissionPolicyV2Controlling> controller =
        m_localPermissionPolicyV2Controller;
    bool accepted = false;
    try {
        if (existing) {
            co_await controller->updatePolicy(runnerStateDirectory(), existing->policyId,
                                              existing->revision, draft);
        } else {
            co_await controller->createPolicy(runnerStateDirectory(), draft);
        }
        accepted = true;
    } catch (...) {
    }
    if (!alive) {
        co_return accepted;
    }
    co_return co_await finishPermissionEdit(accepted, policySaveFailure);
}

QCoro::Task<void> VarrowAppModel::deletePermissionPolicy(PermissionPolicy policy)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPermissionPolicyV2Controlling> controller =
        m_localPermissionPolicyV2Controller;
    bool accepted = false;
    try {
        co_await controller->deletePolicy(runnerStateDirectory(), policy.policyId, policy.revision);
        accepted = true;
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    co_await finishPermissionEdit(accepted, policyDeleteFailure);
}

QCoro::Task<bool> VarrowAppModel::addPermissionFolder(QString path,
                                                      std::optional<QString> defaultPolicyID)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPermissionPolicyV2Controlling> controller =
        m_localPermissionPolicyV2Controller;
    bool accepted = false;
    try {
        co_await controller->createFolderBinding(runnerStateDirectory(),
                                                 newFolderBinding(path, defaultPolicyID));
        accepted = true;
    } catch (...) {
    }
    if (!alive) {
        co_return accepted;
    }
    co_return co_await finishPermissionEdit(accepted, folderAddFailure);
}

QCoro::Task<void> VarrowAppModel::deletePermissionFolder(PermissionFolderBinding binding)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPermissionPolicyV2Controlling> controller =
        m_localPermissionPolicyV2Controller;
    bool accepted = false;
    try {
        co_await controller->deleteFolderBinding(runnerStateDirectory(), binding.bindingId,
                                                 binding.revision);
        accepted = true;
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    co_await finishPermissionEdit(accepted, folderDeleteFailure);
}

QCoro::Task<bool> VarrowAppModel::saveDefaultPermissionBinding(PermissionDefaultBinding binding)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPermissionPolicyV2Controlling> controller =
        m_localPermissionPolicyV2Controller;
    bool accepted = false;
    try {
        co_await controller->updateDefaultBinding(runnerStateDirectory(),
                                                  defaultBindingDraft(binding));
        accepted = true;
    } catch (...) {
    }
    if (!alive) {
        co_return accepted;
    }
    co_return co_await finishPermissionEdit(accepted, defaultBindingFailure);
}

// Notes carry no revision of their own: every note write names the revision of the whole
// document, read once more first when none has been read yet.
QCoro::Task<std::optional<qint64>> VarrowAppModel::deviceContextRevisionForWrite()
{
    const QPointer<VarrowAppModel> alive(this);
    if (!m_deviceContext) {
        co_await refreshDeviceContext();
        if (!alive) {
            co_return std::nullopt;
        }
    }
    if (!m_deviceContext) {
        setMessage(notesNotReady);
        co_return std::nullopt;
    }
    co_return m_deviceContext->revision;
}

QCoro::Task<bool> VarrowAppModel::addDeviceContextNote(QString title, QString body,
                                                       QList<QString> tags)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::optional<qint64> revision = co_await deviceContextRevisionForWrite();
    if (!alive || !revision) {
        co_return false;
    }
    const std::shared_ptr<LocalDeviceContextControlling> controller =
        m_localDeviceContextController;
    std::optional<DeviceContext> stored;
    try {
        stored = co_await controller->create(runnerStateDirectory(), *revision, title, body, tags);
    } catch (...) {
    }
    if (!alive) {
        co_return stored.has_value();
    }
    if (stored) {
        publish(m_deviceContext, std::move(stored));
        co_return true;
    }
    co_await refreshDeviceContext();
    if (alive) {
        setMessage(noteAddFailure);
    }
    co_return false;
}

QCoro::Task<bool> VarrowAppModel::updateDeviceContextNote(DeviceContextNote note, QString title,
                                                          QString body, QList<QString> tags)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::optional<qint64> revision = co_await deviceContextRevisionForWrite();
    if (!alive || !revision) {
        co_return false;
    }
    const std::shared_ptr<LocalDeviceContextControlling> controller =
        m_localDeviceContextController;
    std::optional<DeviceContext> stored;
    try {
        stored = co_await controller->update(runnerStateDirectory(), *revision, note.noteID, title,
                                             body, tags);
    } catch (...) {
    }
    if (!alive) {
        co_return stored.has_value();
    }
    if (stored) {
        publish(m_deviceContext, std::move(stored));
        co_return true;
    }
    co_await refreshDeviceContext();
    if (alive) {
        setMessage(noteUpdateFailure);
    }
    co_return false;
}

// A failed deletion does not reload: the note stays on screen until the next refresh.
QCoro::Task<void> VarrowAppModel::deleteDeviceContextNote(DeviceContextNote note)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::optional<qint64> revision = co_await deviceContextRevisionForWrite();
    if (!alive || !revision) {
        co_return;
    }
    const std::shared_ptr<LocalDeviceContextControlling> controller =
        m_localDeviceContextController;
    std::optional<DeviceContext> stored;
    try {
        stored = co_await controller->deleteNote(runnerStateDirectory(), *revision, note.noteID);
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    if (stored) {
        publish(m_deviceContext, std::move(stored));
    } else {
        setMessage(noteDeleteFailure);
    }
}

QCoro::Task<std::optional<DeviceContextExport>> VarrowAppModel::exportDeviceContext()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalDeviceContextControlling> controller =
        m_localDeviceContextController;
    std::optional<DeviceContextExport> exported;
    try {
        exported = co_await controller->exportLocal(runnerStateDirectory());
    } catch (...) {
    }
    if (alive && !exported) {
        setMessage(exportFailure);
    }
    co_return exported;
}

QCoro::Task<void>
VarrowAppModel::acknowledgeMonitoringObservation(MonitoringObservation observation)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalMonitoringControlling> controller = m_localMonitoringController;
    bool acknowledged = false;
    try {
        co_await controller->acknowledge(runnerStateDirectory(), observation.observationID);
        acknowledged = true;
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    if (!acknowledged) {
        setMessage(acknowledgeFailure);
        co_return;
    }
    co_await refreshMonitoringBrief();
}

} // namespace varrow
