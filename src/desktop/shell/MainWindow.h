#pragma once

#include "base/Async.h"

#include <QWidget>

class QShortcut;

#include <chrono>
#include <memory>
#include <optional>

namespace varrow {

class ContentView;
class VarrowAppModel;

namespace platform {
class LoginItemControl;
class UserDefaults;
} // namespace platform

// The one main window: the content view over the coordinator. As it is first shown, before it is
// laid out, its start task brings the coordinator up (bootstrap), migrates the stored Home layout
// and lets the work this queued run, so that its first frame is the finished window; once that
// frame is on screen it synchronises open at login and runs the poll loop every 5 seconds. Closing
// the window deletes it and ends the poll loop, while the runner and the tray stay up. A window
// opened again starts over.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 540;
    // How long the rest of the start task waits for the first frame at most.
    static constexpr std::chrono::milliseconds firstFrameWait{1000};

    // `viewPreferences` keeps the Home layout and the page orders (in memory when absent).
    MainWindow(VarrowAppModel& model, bool isStaticPreview, platform::LoginItemControl& loginItem,
               std::shared_ptr<platform::UserDefaults> viewPreferences = {},
               QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* contentView() const { return m_content; }
    // Whether the start task's poll loop runs.
    bool isPolling() const { return m_polling.has_value(); }
    // Ends the poll loop at its next step (the program ends).
    void stopPolling();

    // Without a tray the window is the one way to quit: it then shows "Quit Varrow" with its
    // actions. Control+Q quits in every window.
    void setOffersQuit(bool offers);
    bool offersQuit() const;

Q_SIGNALS:
    // "Settings" or Control+Comma: the settings window.
    void settingsRequested();
    // "Quit Varrow" or Control+Q.
    void quitRequested();
    // Once, when the first frame is on screen (or the wait for it ended); the start task's work
    // that the first frame does not need runs from here.
    void firstFrameShown();

public Q_SLOTS:
    // The machine woke from sleep.
    void machineDidWake();
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Tab moves in the order the window shows its controls: rail, header, then the page.
    bool focusNextPrevChild(bool next) override;

private:
    void prepareFirstFrame();
    void finishStartTask();

    VarrowAppModel& m_model;
    bool m_isStaticPreview;
    platform::LoginItemControl& m_loginItem;
    ContentView* m_content;
    QShortcut* m_quitShortcut;
    bool m_started = false;
    bool m_finishedStart = false;
    std::optional<async::CancellationToken> m_polling;
};

} // namespace varrow
