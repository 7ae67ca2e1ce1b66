#pragma once

#include <QCoroTask>
#include <QScrollArea>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace varrow {

class VarrowAppModel;

namespace platform {
class LoginItemControl;
}

namespace ui {
class CoalescedRefresh;
class LabeledSwitch;
} // namespace ui

// The settings window: open at login, the automatic-update preferences of the signed update
// channel, the command-line tool with a copy button, and, only when the program was started with
// "--support-settings", a collapsed group in which support staff can edit the hosted connection.
// It reads the coordinator and calls its actions; its own state is the support fields' text and
// two flags. Escape and Control+W close it.
class DesktopSettingsView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 540;

    DesktopSettingsView(VarrowAppModel& model, platform::LoginItemControl& loginItem,
                        bool isStaticPreview, const QStringList& arguments,
                        QWidget* parent = nullptr);

    bool supportSettingsEnabled() const { return m_supportSettingsEnabled; }

    // The command that runs the local Varrow tool of this copy: its node executable and runner
    // script as configured, the home folder written "~" where the shell expands it. None when
    // the copy has no runner runtime.
    std::optional<QString> commandLine() const;

    // Copies the coordinator's configuration into the support fields.
    void load();
    // Hands the support fields to the coordinator as a configuration; does nothing while one of
    // the four URL fields does not parse.
    void save();

    // Runs a pending refresh now (tests).
    void refresh();

    // The support field with the given label ("Control-plane URL", ...).
    QLineEdit* supportField(const QString& label) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QCoro::Task<void> loadPreferencesWhenShown();
    QWidget* makeAutomaticUpdatePreferences(QWidget* parent);
    QWidget* makeCommandLineGroup(QWidget* parent);
    QWidget* makeSupportGroup(QWidget* parent);

    VarrowAppModel& m_model;
    platform::LoginItemControl& m_loginItem;
    bool m_isStaticPreview;
    bool m_supportSettingsEnabled;
    ui::CoalescedRefresh* m_refresh;
    // Shown, and the load it asks for has not begun yet.
    bool m_awaitingLoad = false;

    ui::LabeledSwitch* m_launchAtLogin = nullptr;

    QWidget* m_preferencesControls = nullptr;
    ui::LabeledSwitch* m_automaticUpdates = nullptr;
    QComboBox* m_restartPolicy = nullptr;
    ui::LabeledSwitch* m_criticalOverride = nullptr;
    QLabel* m_explanation = nullptr;
    QWidget* m_pinRow = nullptr;
    QLabel* m_pinText = nullptr;
    QPushButton* m_pinButton = nullptr;
    QWidget* m_loadingRow = nullptr;
    QWidget* m_unavailableRow = nullptr;
    QLabel* m_unavailableText = nullptr;
    QLabel* m_errorLine = nullptr;
    // This copy has no update tool: said plainly, nothing to retry.
    QLabel* m_notInThisCopy = nullptr;
    QLabel* m_manualChecks = nullptr;

    QPushButton* m_copyButton = nullptr;
    QLabel* m_commandPath = nullptr;
    QLabel* m_commandNote = nullptr;
    QLabel* m_commandMissing = nullptr;

    QToolButton* m_supportDisclosure = nullptr;
    QWidget* m_supportContent = nullptr;
    QList<QLineEdit*> m_supportFields;
};

} // namespace varrow
