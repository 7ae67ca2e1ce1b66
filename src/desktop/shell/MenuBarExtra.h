#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace varrow {

class VarrowAppModel;
class VarrowMenuBarView;

namespace ui {
class CoalescedRefresh;
}

// The tray entry of the program: the tray icon (the template image of the brand mark) whose
// click opens the panel VarrowMenuBarView, and whose menu offers the same switches and actions
// for trays that only show menus. Without a system tray none of it is shown and the main window
// is the entry point. The desktop's tray may come and go while the program runs (a panel
// restarts, a tray is added): the entry follows it as the desktop announces it, without polling.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(VarrowAppModel& model, bool interactionsEnabled, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // Whether the desktop shows the tray entry (it has a system tray).
    bool isTrayShown() const;
    // Replaces how the entry learns whether the desktop has a tray (tests); checks at once.
    void setTrayAvailability(std::function<bool()> available);
    QMenu* menu() const { return m_menu; }
    // The panel the tray icon opens, made when first needed.
    VarrowMenuBarView* panel();
    // The menu's entries, in order (separators left out).
    QList<QAction*> menuActions() const;

    void showPanel();
    // Runs a pending refresh now (tests).
    void refresh();

public Q_SLOTS:
    void machineDidWake();
    // Shows or hides the entry as the desktop's tray is there or not.
    void checkTray();

Q_SIGNALS:
    // The tray entry appeared or went with the desktop's tray.
    void trayShownChanged(bool shown);
    void openMainWindowRequested();
    // "Settings…", the menu's way to the settings window.
    void settingsRequested();
    void quitRequested();

private:
    void rebuildMenu();
    // Checks the tray again whenever the desktop says one came, went or was replaced.
    void followDesktopTray();

    VarrowAppModel& m_model;
    bool m_interactionsEnabled;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
    QPointer<QWidget> m_popup;
    QPointer<VarrowMenuBarView> m_panel;
    ui::CoalescedRefresh* m_refresh;
    std::function<bool()> m_trayAvailable;
};

} // namespace varrow
