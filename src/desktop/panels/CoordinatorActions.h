#pragma once

#include "core/domain/ControlRequest.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/domain/ExecutionPolicy.h"
#include "core/local/DeviceContextRecords.h"
#include "core/permissions/PermissionPolicyDrafts.h"
#include "core/permissions/PermissionStoreRecords.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

// The coordinator operations the panels start. The program hands every panel the coordinator's
// own operations (coordinatorActions()); tests hand a recorder, so that a click is shown to ask
// for exactly one operation with exactly the values the panel shows.
class CoordinatorActions {
public:
    virtual ~CoordinatorActions() = default;

    virtual QCoro::Task<void> activateExecutionPolicyPreset(ExecutionPolicyPreset preset) = 0;
    virtual QCoro::Task<void> saveCustomExecutionPolicy(ExecutionPolicy policy) = 0;
    virtual QCoro::Task<void> activateDangerousMode() = 0;
    virtual QCoro::Task<void> stopDangerousMode() = 0;

    virtual QCoro::Task<bool> saveDefaultPermissionBinding(PermissionDefaultBinding binding) = 0;
    virtual QCoro::Task<bool> addPermissionFolder(QString path,
                                                  std::optional<QString> defaultPolicyID) = 0;
    virtual QCoro::Task<void> deletePermissionFolder(PermissionFolderBinding binding) = 0;
    virtual QCoro::Task<bool> savePermissionPolicy(PermissionPolicyDraft draft,
                                                   std::optional<PermissionPolicy> existing) = 0;
    virtual QCoro::Task<void> deletePermissionPolicy(PermissionPolicy policy) = 0;

    virtual QCoro::Task<void> refreshDeviceContext() = 0;
    virtual QCoro::Task<bool> addDeviceContextNote(QString title, QString body,
                                                   QList<QString> tags) = 0;
    virtual QCoro::Task<bool> updateDeviceContextNote(DeviceContextNote note, QString title,
                                                      QString body, QList<QString> tags) = 0;
    virtual QCoro::Task<void> deleteDeviceContextNote(DeviceContextNote note) = 0;
    virtual QCoro::Task<std::optional<DeviceContextExport>> exportDeviceContext() = 0;

    virtual QCoro::Task<void> respond(EmergencyAuthorityRequest request,
                                      ControlRequestDecision decision) = 0;
    virtual QCoro::Task<void> stopEmergencyAccess(EmergencyAuthority authority) = 0;
};

// The coordinator's own operations; the model must outlive what it returns.
std::shared_ptr<CoordinatorActions> coordinatorActions(VarrowAppModel& model);

} // namespace varrow::panels
