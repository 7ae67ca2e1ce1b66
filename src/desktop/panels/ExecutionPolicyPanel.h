#pragma once

#include "desktop/ui/Icons.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class QToolButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;
class DangerousModeActivationCard;
class ExecutionPolicyEditor;
class ExecutionPolicyPresetRow;

// The "Protection level" component: the five built-in levels as rows, the Dangerous Mode card
// with its confirmation, and the legacy editor of a custom policy. Changes nothing by itself.
class ExecutionPolicyPanel : public QWidget {
    Q_OBJECT
public:
    ExecutionPolicyPanel(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                         QWidget* parent = nullptr);

    // True while the Dangerous Mode confirmation is on screen.
    bool showDangerousConfirmation() const { return m_showDangerousConfirmation; }
    void setShowDangerousConfirmation(bool show);
    // The open confirmation, or none.
    QMessageBox* dangerousConfirmation() const { return m_confirmation; }

    QToolButton* levelsDisclosure() const { return m_levelsDisclosure; }
    QWidget* levelsExplanation() const { return m_levelsExplanation; }
    const QList<ExecutionPolicyPresetRow*>& presetRows() const { return m_rows; }
    DangerousModeActivationCard* dangerousModeCard() const { return m_card; }
    ExecutionPolicyEditor* editor() const { return m_editor; }

    // The symbols it draws as it is made, at their sizes: each level's and Dangerous Mode's.
    static QList<ui::SymbolSize> symbolsDrawn();

    static QString confirmationTitle();
    static QString confirmationMessage();

private:
    void presentConfirmation();

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    bool m_showDangerousConfirmation = false;
    QPointer<QMessageBox> m_confirmation;
    QToolButton* m_levelsDisclosure;
    QWidget* m_levelsExplanation;
    QList<ExecutionPolicyPresetRow*> m_rows;
    DangerousModeActivationCard* m_card;
    ExecutionPolicyEditor* m_editor;
};

} // namespace varrow::panels
