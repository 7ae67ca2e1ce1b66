#pragma once

#include "core/domain/ExecutionPolicy.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// One built-in protection level: its symbol, title, description and what it lets Varrow do,
// "CURRENT" while it is the saved policy, otherwise a "Use" button.
class ExecutionPolicyPresetRow : public QWidget {
    Q_OBJECT
public:
    ExecutionPolicyPresetRow(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                             ExecutionPolicyPreset preset, QWidget* parent = nullptr);

    ExecutionPolicyPreset preset() const { return m_preset; }
    bool isCurrent() const { return m_current; }

    // From the preset's built-in policy: the tool part, " • ", the ask part.
    static QString summary(ExecutionPolicyPreset preset);
    static QString symbol(ExecutionPolicyPreset preset);
    static constexpr int symbolSize = 16;

    QPushButton* useButton() const { return m_use; }
    QLabel* currentBadge() const { return m_badge; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    ExecutionPolicyPreset m_preset;
    bool m_current = false;
    QWidget* m_circle = nullptr;
    QLabel* m_badge;
    QPushButton* m_use;
};

} // namespace varrow::panels
