#pragma once

#include "core/domain/ExecutionPolicy.h"

#include <QMap>
#include <QWidget>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::ui {
class VarrowSwitch;
}

namespace varrow::panels {

class CoordinatorActions;
class ExecutionPathRuleEditor;

// The closed-by-default "Legacy advanced settings" section: edits a draft custom policy and hands
// the whole draft to the coordinator on "Save custom policy". While closed, the draft follows
// every change of the saved policy's identifier.
class ExecutionPolicyEditor : public QWidget {
    Q_OBJECT
public:
    // The four identifier lists.
    enum class RuleList { toolsAllow, toolsDeny, categoriesAllow, categoriesDeny };

    ExecutionPolicyEditor(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                          ExecutionPolicy draft, bool expanded = false, QWidget* parent = nullptr);

    const ExecutionPolicy& draft() const { return m_draft; }
    // Replaces the draft and shows it.
    void setDraft(ExecutionPolicy draft);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    QToolButton* disclosureButton() const { return m_disclosure; }
    // The section's controls, made when first asked for.
    QWidget* content();
    QComboBox* startingProtectionLevel();
    QComboBox* askPicker();
    ui::VarrowSwitch* approvedToolsSwitch();
    ui::VarrowSwitch* downloadNewToolsSwitch();
    ui::VarrowSwitch* provisionalLocalToolsSwitch();
    QLineEdit* ruleListField(RuleList list);
    ExecutionPathRuleEditor* pathRuleEditor(ExecutionPolicyLocation location);
    QPushButton* resetButton();
    QPushButton* saveButton();

private:
    void ensureContent();
    void showDraft();
    void followSavedPolicy();
    QList<QString>& list(RuleList list);

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    ExecutionPolicy m_draft;
    bool m_expanded;
    QString m_savedPolicyID;
    bool m_updating = false;

    QToolButton* m_disclosure;
    QWidget* m_content = nullptr;
    QComboBox* m_profile = nullptr;
    ui::VarrowSwitch* m_approvedTools = nullptr;
    ui::VarrowSwitch* m_downloadNewTools = nullptr;
    ui::VarrowSwitch* m_provisionalLocalTools = nullptr;
    QComboBox* m_ask = nullptr;
    QMap<RuleList, QLineEdit*> m_lists;
    QMap<ExecutionPolicyLocation, ExecutionPathRuleEditor*> m_rules;
    QPushButton* m_reset = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace varrow::panels
