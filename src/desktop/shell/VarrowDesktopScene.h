#pragma once

#include "platform/BuildIdentity.h"
#include "platform/SingleInstanceChannel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace varrow {

class DesktopSettingsView;
class MainWindow;
class MenuBarExtra;
class VarrowAppModel;

namespace platform {
class LoginItemControl;
class UserDefaults;
} // namespace platform

// The application: owns the one coordinator (built by the composition root the first time it is
// read) and the three ways in: the main window, the tray and the settings window. It hands URL
// opens to the sign-in, wake-ups to the services, quitting to the coordinator, and relaunches the
// installed bundle when a verified update waits for a restart. In a static preview the windows
// are drawn, but URL opens, wake-ups, quitting and the relaunch do nothing.
class VarrowDesktopScene : public QObject {
    Q_OBJECT
public:
    using ModelSource = std::function<std::unique_ptr<VarrowAppModel>()>;

    // `modelSource` defaults to the composition root for `identity`.
    explicit VarrowDesktopScene(platform::BuildIdentity identity, ModelSource modelSource = {},
                                QObject* parent = nullptr);
    ~VarrowDesktopScene() override;

    bool isStaticPreview() const { return m_isStaticPreview; }
    const platform::BuildIdentity& identity() const { return m_identity; }

    // The one coordinator; built on the first call.
    VarrowAppModel& model();
    bool hasModel() const { return m_model != nullptr; }

    // The login item (the XDG autostart entry unless replaced before start()).
    void setLoginItem(std::unique_ptr<platform::LoginItemControl> loginItem);
    platform::LoginItemControl& loginItem() const { return *m_loginItem; }
    // Where the main window keeps its Home layout and page orders (the application's settings
    // file of the build unless replaced before the window opens).
    void setViewPreferences(std::shared_ptr<platform::UserDefaults> preferences);
    // The channel that keeps the program to one instance; released for a relaunch.
    void adoptSingleInstanceChannel(std::unique_ptr<platform::SingleInstanceChannel> channel);

    // Opens the main window, and sets up the tray once the window's first frame is on screen.
    void start();

    // The open main window; none while it is closed.
    MainWindow* mainWindow() const;
    MenuBarExtra* menuBarExtra() const { return m_menuBarExtra.get(); }
    QWidget* settingsWindow() const;

public Q_SLOTS:
    // "Open Varrow" and a second start: brings the main window forward (out of the dock when it
    // was minimised), or opens a new one when it was closed.
    void openMainWindow();
    // Brings the settings window forward, or opens it over the main window.
    void openSettings();
    // A URL the desktop opened with the program (the OAuth redirect).
    void handleURL(const QUrl& url);
    // The machine woke from sleep: every live window hears it.
    void machineDidWake();
    // Prepares the coordinator for the end and ends the event loop.
    void quit();

Q_SIGNALS:
    void didWake();
    // Once after start(): the main window's first frame is on screen and the tray is set up. Work
    // that the first window does not need can begin.
    void started();

private:
    void finishStart(bool windowAlive);
    void onModelChanged();
    // The main window offers Quit while no tray does.
    void followTray();
    void relaunchInstalledVarrow();

    platform::BuildIdentity m_identity;
    bool m_isStaticPreview;
    ModelSource m_modelSource;
    std::unique_ptr<VarrowAppModel> m_model;
    std::unique_ptr<platform::LoginItemControl> m_loginItem;
    std::shared_ptr<platform::UserDefaults> m_viewPreferences;
    std::unique_ptr<platform::SingleInstanceChannel> m_channel;
    QPointer<MainWindow> m_mainWindow;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    QPointer<QWidget> m_settingsWindow;
    bool m_lastRelaunchRequest = false;
};

} // namespace varrow
