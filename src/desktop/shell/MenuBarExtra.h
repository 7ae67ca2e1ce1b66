#pragma once

#include <QObject>
#include <QPointer>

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
// is the entry point.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(VarrowAppModel& model, bool interactionsEnabled, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // Whether the desktop shows the tray entry (it has a system tray).
    bool isTrayShown() const;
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

Q_SIGNALS:
    void openMainWindowRequested();
    // "Settings…", the menu's way to the settings window.
    void settingsRequested();
    void quitRequested();

private:
    void rebuildMenu();

    VarrowAppModel& m_model;
    bool m_interactionsEnabled;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
    QPointer<QWidget> m_popup;
    QPointer<VarrowMenuBarView> m_panel;
    ui::CoalescedRefresh* m_refresh;
};

} // namespace varrow
