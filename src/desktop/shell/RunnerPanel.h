#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace varrow {

class VarrowAppModel;

namespace ui {
class CoalescedRefresh;
class StatusDot;
} // namespace ui

// The body of the "Local Varrow services" component: whether the local runner is up, with a
// button that restarts it. Recomputed from the coordinator (and the runner's health) whenever
// either changes.
class RunnerPanel : public QWidget {
    Q_OBJECT
public:
    explicit RunnerPanel(VarrowAppModel& model, QWidget* parent = nullptr);

    QString statusLabel() const;
    QColor color() const;

    // Runs a pending refresh now (tests).
    void refresh();

private:
    // Signed out and the runner not running: the runner starts with the setup.
    bool isWaitingForSetup() const;

    VarrowAppModel& m_model;
    ui::CoalescedRefresh* m_refresh;
    ui::StatusDot* m_dot;
    QLabel* m_status;
    QPushButton* m_restartServices;
    QPushButton* m_restart;
    QLabel* m_emergencyNote;
    QLabel* m_note;
};

} // namespace varrow
