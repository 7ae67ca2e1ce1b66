#pragma once

#include "core/domain/EmergencyAuthority.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace varrow {

class VarrowAppModel;

namespace ui {
class CoalescedRefresh;
class LabeledSwitch;
class StatusDot;
} // namespace ui

// The tray's panel: the brand with the protection posture and a runner dot, the background
// monitoring (in a copy without the runner runtime, why there is none) and ChatGPT connection
// switches, one stop button per active emergency authority,
// and "Open Varrow", "Settings" and "Quit". The switches show the coordinator's values; every
// action goes to the coordinator. In a static preview nothing in it takes clicks.
class VarrowMenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;

    VarrowMenuBarView(VarrowAppModel& model, bool interactionsEnabled, QWidget* parent = nullptr);

    ui::LabeledSwitch* monitoringSwitch() const { return m_monitoring; }
    // Why the monitoring switch is not offered, in a copy without the runner runtime.
    QLabel* monitoringNotInstalledLine() const { return m_monitoringNotInstalled; }
    ui::LabeledSwitch* gptSwitch() const { return m_gpt; }
    QList<QPushButton*> stopButtons() const { return m_stopButtons; }
    QLabel* postureLabel() const { return m_posture; }
    ui::StatusDot* runnerDot() const { return m_runnerDot; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* settingsButton() const { return m_settings; }
    QPushButton* quitButton() const { return m_quit; }

    // "Stop emergency response now" or "Stop incident response now".
    static QString stopButtonTitle(const EmergencyAuthority& authority);

    // Runs a pending refresh now (tests).
    void refresh();

public Q_SLOTS:
    // The machine woke from sleep.
    void machineDidWake();

Q_SIGNALS:
    // "Open Varrow": bring the main window forward, or open it again.
    void openMainWindowRequested();
    // "Settings": the settings window.
    void settingsRequested();
    // "Quit", after the coordinator prepared for termination.
    void quitRequested();

private:
    QWidget* makeDivider();

    VarrowAppModel& m_model;
    bool m_interactionsEnabled;
    ui::CoalescedRefresh* m_refresh;
    QLabel* m_posture;
    ui::StatusDot* m_runnerDot;
    ui::LabeledSwitch* m_monitoring;
    QLabel* m_monitoringNotInstalled;
    ui::LabeledSwitch* m_gpt;
    QWidget* m_emergencyDivider;
    QVBoxLayout* m_emergencyColumn;
    QList<QPushButton*> m_stopButtons;
    // The authorities the buttons were made for: they are remade only when these change, so a
    // click in progress is never lost to a refresh.
    QList<EmergencyAuthority> m_stopButtonAuthorities;
    QPushButton* m_open;
    QPushButton* m_settings;
    QPushButton* m_quit;
};

} // namespace varrow
