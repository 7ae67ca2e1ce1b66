#pragma once

#include "core/local/NativeToolLibraryPresentation.h"
#include "core/permissions/PermissionStoreRecords.h"
#include "desktop/panels/PermissionPolicyEditorState.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// The library of reusable permission policies: one row per policy, one inline editor at a time
// (in place of the policy's row, or after the rows for a new policy). The runner validates and
// versions the policies; the panel checks only for a name and a chosen rule target.
class PermissionPolicyLibraryPanel : public QWidget {
    Q_OBJECT
public:
    PermissionPolicyLibraryPanel(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                                 QWidget* parent = nullptr);

    const PermissionPolicyEditorState& state() const { return m_state; }
    // For tests: the identifiers of new rules and policies.
    void setUuidMaker(std::function<QString()> makeUuid) { m_state.makeUuid = std::move(makeUuid); }

    void beginNew();
    void beginEditing(const PermissionPolicy& policy);
    // Closes the editor ("Cancel", a successful save).
    void reset();
    // Saves the open editor's draft (the existing policy, or none for a new one).
    void save(const std::optional<PermissionPolicy>& existing);

    QString ruleLabel(const PermissionRule& rule) const;

    QPushButton* newPolicyButton() const { return m_new; }
    QLabel* waitingLine() const { return m_waiting; }
    // The open editor, or none.
    QWidget* editor() const;
    // The rows of the policies not being edited (object name "policyRow", property "policyId").
    QList<QWidget*> policyRows() const;

private:
    void refreshFromModel();
    void rebuild();
    QWidget* makeRow(const PermissionPolicy& policy);
    QWidget* makeEditor(const std::optional<PermissionPolicy>& existing);

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    PermissionPolicyEditorState m_state;
    QPushButton* m_new;
    QLabel* m_waiting;
    QWidget* m_list;
    // What the last rebuild showed.
    std::optional<PermissionPolicyList> m_shownPolicies;
    QList<PermissionCapability> m_shownCapabilities;
    std::optional<NativeToolLibraryPresentation> m_shownTools;
    bool m_shownWithRuntime = false;
};

} // namespace varrow::panels
