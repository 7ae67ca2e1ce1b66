#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// The red card inside the execution policy panel: whether Dangerous Mode is active, "Activate…"
// (which only asks the panel to show its confirmation) or "Stop".
class DangerousModeActivationCard : public QWidget {
    Q_OBJECT
public:
    DangerousModeActivationCard(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                                QWidget* parent = nullptr);

    QLabel* statusLine() const { return m_status; }
    QPushButton* actionButton() const { return m_button; }

    static QString inactiveStatus();
    static QString activeStatus();
    // In a copy without the runner runtime, which holds the activation.
    static QString notInstalledStatus();

Q_SIGNALS:
    // "Activate…" was pressed: the owner shows the confirmation.
    void confirmationRequested();

private:
    void refresh();

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    QLabel* m_status;
    QPushButton* m_button;
    bool m_active = false;
};

} // namespace varrow::panels
