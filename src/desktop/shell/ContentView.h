#pragma once

#include "desktop/dashboard/HomeDashboardViews.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/PriorityPanels.h"
#include "desktop/ui/Icons.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QMessageBox;

namespace varrow {

class HomeDashboardLayoutStore;
class MainWindowHeader;
class MessageLine;
class SignInLink;
class VarrowAppModel;
class WindowActions;

namespace panels {
class CoordinatorActions;
}

namespace platform {
class UserDefaults;
}

namespace ui {
class CoalescedRefresh;
}

// The main window's content: the frame with its navigation and the window's own actions, the
// header, the coordinator's message line, the priority panels and the page of the selected
// section, all over the one coordinator.
// `interactionsEnabled` is false in a static preview: everything is drawn, navigation works, and
// the panels take no clicks.
//
// The Home layout and the page orders live in `viewPreferences` (the application's settings);
// without it, and always in a static preview, they live in memory for the life of the view.
class ContentView : public QWidget {
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QUrl&)>;
    // Hands a link to the desktop and answers whether it was taken.
    using LinkOpener = std::function<void(const QUrl&, std::function<void(bool opened)>)>;

    ContentView(VarrowAppModel& model, bool interactionsEnabled,
                PriorityPanelMakers panels = PriorityPanelMakers::standard(),
                std::shared_ptr<platform::UserDefaults> viewPreferences = {},
                QWidget* parent = nullptr);
    ~ContentView() override;

    // The symbols a new user's first window shows (signed out, the default Home) besides its
    // rail, at their sizes, in the order the window is built, in parts: taken from what each of
    // its parts says it draws.
    static QList<QList<ui::SymbolSize>> firstScreenSymbols();
    // Draws them on the thread pool, each part on a thread of its own, while the window is being
    // built. A symbol not listed, or listed at another size, is drawn when the window asks for
    // it, as any other.
    static void drawFirstScreenAhead();

    VarrowAppModel& model() const { return m_model; }
    bool interactionsEnabled() const { return m_interactionsEnabled; }
    MainWindowFrame* frame() const { return m_frame; }
    MainWindowHeader* header() const { return m_header; }
    MessageLine* messageLine() const { return m_messageLine; }
    WindowActions* windowActions() const { return m_windowActions; }
    SignInLink* signInLink() const { return m_signInLink; }
    PriorityPanels* priorityPanels() const { return m_priority; }
    HomeDashboardLayoutStore* layoutStore() const { return m_layout; }

    // How the window opens a link (the desktop's default browser unless replaced); the sign-in
    // page too, then taken as always opened.
    void setOpenURL(OpenURL openURL);
    // How the window opens the sign-in page, with the desktop's answer (ui::openLink unless
    // replaced).
    void setSignInLinkOpener(LinkOpener opener) { m_linkOpener = std::move(opener); }
    void openURL(const QUrl& url) const;
    // The window's open-URL action for the panels and pages: safe to keep in work that outlives
    // the window, after which it does nothing.
    OpenURL windowOpenURL();

    // What the Home page, the component pages and their bodies are built with.
    DashboardEnvironment dashboardEnvironment();

    // Runs a pending refresh now (tests).
    void refresh();

    // "Sign out" of the header: asks first, since it removes the account's credentials.
    void confirmSignOut();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makePage(VarrowDesktopSection section);

    VarrowAppModel& m_model;
    bool m_interactionsEnabled;
    OpenURL m_openURL;
    LinkOpener m_linkOpener;
    SignInLink* m_signInLink;
    HomeDashboardLayoutStore* m_layout;
    std::shared_ptr<panels::CoordinatorActions> m_actions;
    MainWindowFrame* m_frame;
    MainWindowHeader* m_header;
    MessageLine* m_messageLine;
    WindowActions* m_windowActions;
    PriorityPanels* m_priority;
    ui::CoalescedRefresh* m_refresh;
    QPointer<QMessageBox> m_signOutQuestion;
};

} // namespace varrow
