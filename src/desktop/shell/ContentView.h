#pragma once

#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/PriorityPanels.h"

#include <QUrl>
#include <QWidget>

#include <functional>

namespace varrow {

class MainWindowHeader;
class VarrowAppModel;

namespace ui {
class CoalescedRefresh;
}

// The main window's content: the frame with its navigation, the header, the priority panels and
// the page of the selected section, all over the one coordinator. `interactionsEnabled` is false
// in a static preview: everything is drawn, navigation works, and the panels take no clicks.
class ContentView : public QWidget {
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QUrl&)>;

    ContentView(VarrowAppModel& model, bool interactionsEnabled,
                PriorityPanelMakers panels = PriorityPanelMakers::standard(),
                QWidget* parent = nullptr);

    VarrowAppModel& model() const { return m_model; }
    bool interactionsEnabled() const { return m_interactionsEnabled; }
    MainWindowFrame* frame() const { return m_frame; }
    MainWindowHeader* header() const { return m_header; }
    PriorityPanels* priorityPanels() const { return m_priority; }

    // How the window opens a link (the desktop's default browser unless replaced).
    void setOpenURL(OpenURL openURL) { m_openURL = std::move(openURL); }
    void openURL(const QUrl& url) const;

    // The pages of the sections; the default shows the heading of each section and, on Home,
    // the local services panel.
    void setPageFactory(MainWindowFrame::PageFactory factory);

    // Runs a pending refresh now (tests).
    void refresh();

private:
    QWidget* defaultPage(VarrowDesktopSection section);

    VarrowAppModel& m_model;
    bool m_interactionsEnabled;
    OpenURL m_openURL;
    MainWindowFrame* m_frame;
    MainWindowHeader* m_header;
    PriorityPanels* m_priority;
    ui::CoalescedRefresh* m_refresh;
};

} // namespace varrow
