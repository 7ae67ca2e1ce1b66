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
    QWidget* content() const { return m_content; }
    QComboBox* startingProtectionLevel() const { return m_profile; }
    QComboBox* askPicker() const { return m_ask; }
    ui::VarrowSwitch* approvedToolsSwitch() const { return m_approvedTools; }
    ui::VarrowSwitch* downloadNewToolsSwitch() const { return m_downloadNewTools; }
    ui::VarrowSwitch* provisionalLocalToolsSwitch() const { return m_provisionalLocalTools; }
    QLineEdit* ruleListField(RuleList list) const { return m_lists.value(list); }
    ExecutionPathRuleEditor* pathRuleEditor(ExecutionPolicyLocation location) const
    {
        return m_rules.value(location);
    }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* saveButton() const { return m_save; }

private:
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
    QWidget* m_content;
    QComboBox* m_profile;
    ui::VarrowSwitch* m_approvedTools;
    ui::VarrowSwitch* m_downloadNewTools;
    ui::VarrowSwitch* m_provisionalLocalTools;
    QComboBox* m_ask;
    QMap<RuleList, QLineEdit*> m_lists;
    QMap<ExecutionPolicyLocation, ExecutionPathRuleEditor*> m_rules;
    QPushButton* m_reset;
    QPushButton* m_save;
};

} // namespace varrow::panels
