#pragma once

#include <QCoroTask>
#include <QScrollArea>
#include <QStringList>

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
// two flags.
class DesktopSettingsView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 540;
    static inline const QString commandPath =
        QStringLiteral("~/Applications/Varrow.app/Contents/MacOS/varrow");

    DesktopSettingsView(VarrowAppModel& model, platform::LoginItemControl& loginItem,
                        bool isStaticPreview, const QStringList& arguments,
                        QWidget* parent = nullptr);

    bool supportSettingsEnabled() const { return m_supportSettingsEnabled; }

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

    QPushButton* m_copyButton = nullptr;

    QToolButton* m_supportDisclosure = nullptr;
    QWidget* m_supportContent = nullptr;
    QList<QLineEdit*> m_supportFields;
};

} // namespace varrow
