/*
 * Supplies the program's CoordinatorActions, which passes every panel operation straight to a
 * VarrowAppModel and returns the model's own task. coordinatorActions wraps this forwarder in a
 * shared pointer, which panels copy into their click handlers. The forwarder stores only a
 * reference to the model, so the model must outlive every copy of that pointer, including any
 * still held by a running task.
 */
#include "desktop/panels/CoordinatorActions.h"

#include "core/app/VarrowAppModel.h"

namespace varrow::panels {

namespace {

// Forwards each operation to the coordinator unchanged.
class ModelCoordinatorActions final : public CoordinatorActions {
public:
    // Binds to the caller's model without copying it; the forwarder owns nothing.
    explicit ModelCoordinatorActions(VarrowAppModel& model)
        : m_model(model)
    {}

    QCoro::Task<void> activateExecutionPolicyPreset(ExecutionPolicyPreset preset) override
    {
        // Each override returns the model's task itself rather than awaiting it. Starting,
        // awaiting and results such as the bool of the save calls therefore all come from the
        // model unchanged.
        return m_model.activateExecutionPolicyPreset(preset);
    }
    QCoro::Task<void> saveCustomExecutionPolicy(ExecutionPolicy policy) override
    {
        // By-value arguments are moved on, so forwarding adds no further copy.
        return m_model.saveCustomExecutionPolicy(std::move(policy));
    }
    QCoro::Task<void> activateDangerousMode() override { return m_model.activateDangerousMode(); }
    QCoro::Task<void> stopDangerousMode() override { return m_model.stopDangerousMode(); }

    QCoro::Task<bool> saveDefaultPermissionBinding(PermissionDefaultBinding binding) override
    {
        return m_model.saveDefaultPermissionBinding(std::move(binding));
    }
    QCoro::Task<bool> addPermissionFolder(QString path,
                                          std::optional<QString> defaultPolicyID) override
    {
        return m_model.addPermissionFolder(std::move(path), std::move(defaultPolicyID));
    }
    QCoro::Task<void> deletePermissionFolder(PermissionFolderBinding binding) override
    {
        return m_model.deletePermissionFolder(std::move(binding));
    }
    QCoro::Task<bool> savePermissionPolicy(PermissionPolicyDraft draft,
                                           std::optional<PermissionPolicy> existing) override
    {
        return m_model.savePermissionPolicy(std::move(draft), std::move(existing));
    }
    QCoro::Task<void> deletePermissionPolicy(PermissionPolicy policy) override
    {
        return m_model.deletePermissionPolicy(std::move(policy));
    }

    QCoro::Task<void> refreshDeviceContext() override { return m_model.refreshDeviceContext(); }
    QCoro::Task<bool> addDeviceContextNote(QString title, QString body,
                                           QList<QString> tags) override
    {
        return m_model.addDeviceContextNote(std::move(title), std::move(body), std::move(tags));
    }
    QCoro::Task<bool> updateDeviceContextNote(DeviceContextNote note, QString title, QString body,
                                              QList<QString> tags) override
    {
        return m_model.updateDeviceContextNote(std::move(note), std::move(title), std::move(body),
                                               std::move(tags));
    }
    QCoro::Task<void> deleteDeviceContextNote(DeviceContextNote note) override
    {
        return m_model.deleteDeviceContextNote(std::move(note));
    }
    QCoro::Task<std::optional<DeviceContextExport>> exportDeviceContext() override
    {
        return m_model.exportDeviceContext();
    }

    QCoro::Task<void> respond(EmergencyAuthorityRequest request,
                              ControlRequestDecision decision) override
    {
        return m_model.respond(std::move(request), decision);
    }
    // The authority is handed over whole, so the model receives the same record the banner
    // displayed.
    QCoro::Task<void> stopEmergencyAccess(EmergencyAuthority authority) override
    {
        return m_model.stopEmergencyAccess(std::move(authority));
    }

private:
    VarrowAppModel& m_model;
};

} // namespace

std::shared_ptr<CoordinatorActions> coordinatorActions(VarrowAppModel& model)
{
    // Makes a new forwarder on each call; every forwarder made from one model shares that model.
    return std::make_shared<ModelCoordinatorActions>(model);
}

} // namespace varrow::panels
