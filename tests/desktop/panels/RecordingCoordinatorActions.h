/*
 * A test double for panels::CoordinatorActions. Each override appends its name to `operations` and
 * its arguments to a matching list, then returns a task that has already finished. Operations that
 * report success answer with `saveResult`, and the export answers with `exportResult`. A test sets
 * these before triggering the panel. Tests check `operations` for call order and the typed lists
 * for arguments. Each override records before returning its task, so the record exists as soon as
 * the panel makes the call, whether or not the task is ever awaited.
 */
#pragma once

#include "desktop/panels/CoordinatorActions.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace varrow::test {

// Records every coordinator operation a panel starts, with its arguments, and answers with the
// results the test set.
class RecordingCoordinatorActions : public panels::CoordinatorActions {
public:
    // Operation names in call order.
    QStringList operations;

    // One entry per call of the matching operation, in call order. The i-th entry belongs to the
    // i-th occurrence of that name in `operations`; the same holds for each list below.
    QList<ExecutionPolicyPreset> presets;
    QList<ExecutionPolicy> customPolicies;
    QList<PermissionDefaultBinding> defaultBindings;
    // Holds addPermissionFolder's two arguments as passed, including a nullopt defaultPolicyID.
    struct FolderAddition {
        QString path;
        std::optional<QString> defaultPolicyID;
    };
    QList<FolderAddition> folderAdditions;
    QList<PermissionFolderBinding> deletedFolders;
    // Holds savePermissionPolicy's arguments; `existing` is empty whenever the panel passes none.
    struct PolicySave {
        PermissionPolicyDraft draft;
        std::optional<PermissionPolicy> existing;
    };
    QList<PolicySave> policySaves;
    QList<PermissionPolicy> deletedPolicies;
    struct NoteWrite {
        std::optional<DeviceContextNote> note; // absent for an addition
        QString title;
        QString body;
        QList<QString> tags;
    };
    // Additions and updates share this list in call order. Tests tell them apart by whether `note`
    // is set.
    QList<NoteWrite> noteWrites;
    QList<DeviceContextNote> deletedNotes;
    // Pairs each answered emergency request with the decision the panel sent for it.
    struct EmergencyAnswer {
        EmergencyAuthorityRequest request;
        ControlRequestDecision decision;
    };
    QList<EmergencyAnswer> emergencyAnswers;
    QList<EmergencyAuthority> stoppedAuthorities;

    // Results of the operations that return one.
    bool saveResult = true;
    // Starts as nullopt, so exportDeviceContext answers "nothing to export" until a test assigns a
    // value.
    std::optional<DeviceContextExport> exportResult;

    // Counts how often one operation name was recorded; an unknown name gives 0. The result is
    // narrowed from qsizetype to int.
    int count(const QString& operation) const { return int(operations.count(operation)); }

    // Completed tasks (the recording itself happens before, outside any coroutine body).
    static QCoro::Task<void> done() { co_return; }
    // Takes its value by copy when called. A task therefore carries the saveResult or exportResult
    // in force at the moment of the call, and a test that changes the field later affects only
    // later calls.
    template <typename T>
    static QCoro::Task<T> ready(T value)
    {
        co_return value;
    }

    QCoro::Task<void> activateExecutionPolicyPreset(ExecutionPolicyPreset preset) override
    {
        operations << QStringLiteral("activateExecutionPolicyPreset");
        presets << preset;
        return done();
    }
    QCoro::Task<void> saveCustomExecutionPolicy(ExecutionPolicy policy) override
    {
        operations << QStringLiteral("saveCustomExecutionPolicy");
        customPolicies << policy;
        return done();
    }
    QCoro::Task<void> activateDangerousMode() override
    {
        operations << QStringLiteral("activateDangerousMode");
        return done();
    }
    QCoro::Task<void> stopDangerousMode() override
    {
        operations << QStringLiteral("stopDangerousMode");
        return done();
    }
    // Answers with saveResult as it stands at this call. A test sets it to false to simulate a
    // failed save.
    QCoro::Task<bool> saveDefaultPermissionBinding(PermissionDefaultBinding binding) override
    {
        operations << QStringLiteral("saveDefaultPermissionBinding");
        defaultBindings << binding;
        return ready(saveResult);
    }
    QCoro::Task<bool> addPermissionFolder(QString path,
                                          std::optional<QString> defaultPolicyID) override
    {
        operations << QStringLiteral("addPermissionFolder");
        folderAdditions << FolderAddition{path, defaultPolicyID};
        return ready(saveResult);
    }
    QCoro::Task<void> deletePermissionFolder(PermissionFolderBinding binding) override
    {
        operations << QStringLiteral("deletePermissionFolder");
        deletedFolders << binding;
        return done();
    }
    QCoro::Task<bool> savePermissionPolicy(PermissionPolicyDraft draft,
                                           std::optional<PermissionPolicy> existing) override
    {
        operations << QStringLiteral("savePermissionPolicy");
        policySaves << PolicySave{draft, existing};
        return ready(saveResult);
    }
    QCoro::Task<void> deletePermissionPolicy(PermissionPolicy policy) override
    {
        operations << QStringLiteral("deletePermissionPolicy");
        deletedPolicies << policy;
        return done();
    }
    QCoro::Task<void> refreshDeviceContext() override
    {
        operations << QStringLiteral("refreshDeviceContext");
        return done();
    }
    QCoro::Task<bool> addDeviceContextNote(QString title, QString body,
                                           QList<QString> tags) override
    {
        operations << QStringLiteral("addDeviceContextNote");
        // nullopt in the note slot is what marks this record as an addition rather than an update.
        noteWrites << NoteWrite{std::nullopt, title, body, tags};
        return ready(saveResult);
    }
    QCoro::Task<bool> updateDeviceContextNote(DeviceContextNote note, QString title, QString body,
                                              QList<QString> tags) override
    {
        operations << QStringLiteral("updateDeviceContextNote");
        // Keeps the note exactly as the panel passed it, so tests can compare it with the original
        // note.
        noteWrites << NoteWrite{note, title, body, tags};
        return ready(saveResult);
    }
    QCoro::Task<void> deleteDeviceContextNote(DeviceContextNote note) override
    {
        operations << QStringLiteral("deleteDeviceContextNote");
        deletedNotes << note;
        return done();
    }
    // Records the request even when exportResult is nullopt. This is why every export attempt is
    // counted, including ones that produce no dialog.
    QCoro::Task<std::optional<DeviceContextExport>> exportDeviceContext() override
    {
        operations << QStringLiteral("exportDeviceContext");
        return ready(exportResult);
    }
    QCoro::Task<void> respond(EmergencyAuthorityRequest request,
                              ControlRequestDecision decision) override
    {
        operations << QStringLiteral("respond");
        emergencyAnswers << EmergencyAnswer{request, decision};
        return done();
    }
    QCoro::Task<void> stopEmergencyAccess(EmergencyAuthority authority) override
    {
        operations << QStringLiteral("stopEmergencyAccess");
        stoppedAuthorities << authority;
        return done();
    }
};

} // namespace varrow::test
