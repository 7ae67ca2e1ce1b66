#pragma once

#include "core/domain/ExecutionPolicy.h"

#include <QMap>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace varrow::panels {

// The rule of one symbolic location: effect, relative path and the three access boxes. Shows the
// rule it is given and reports every edit with the whole edited rule.
class ExecutionPathRuleEditor : public QWidget {
    Q_OBJECT
public:
    explicit ExecutionPathRuleEditor(ExecutionPolicyLocation location, QWidget* parent = nullptr);

    ExecutionPolicyLocation location() const { return m_location; }
    const ExecutionPathRule& rule() const { return m_rule; }
    // Shows `rule` without reporting an edit.
    void setRule(const ExecutionPathRule& rule);

    QComboBox* effectPicker() const { return m_effect; }
    QLineEdit* pathField() const { return m_path; }
    QCheckBox* accessBox(ExecutionPolicyAccess access) const { return m_access.value(access); }

Q_SIGNALS:
    void ruleEdited(const varrow::ExecutionPathRule& rule);

private:
    void edited();

    ExecutionPolicyLocation m_location;
    ExecutionPathRule m_rule;
    QComboBox* m_effect;
    QLineEdit* m_path;
    QMap<ExecutionPolicyAccess, QCheckBox*> m_access;
    bool m_updating = false;
};

} // namespace varrow::panels
