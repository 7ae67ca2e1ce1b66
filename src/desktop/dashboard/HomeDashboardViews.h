#pragma once

#include "core/dashboard/HomeDashboard.h"
#include "desktop/dashboard/DashboardActions.h"
#include "desktop/dashboard/DashboardViews.h"
#include "desktop/ui/Icons.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>

class QVBoxLayout;

namespace varrow {

class HomeDashboardLayoutStore;
class HomeDashboardUtilityControl;
class SignInLink;
class VarrowAppModel;
struct NativeToolLibraryPresentation;

namespace ui {
class ServiceToggleRow;
}

namespace homeDashboard {

// The display title of a component ("ChatGPT connections").
QString title(VarrowHomeDashboardComponent component);
// The title and symbol of the main-window section that shows a page ("Controls",
// "slider.horizontal.3").
QString sectionTitle(VarrowHomeDashboardDestination destination);
QString sectionSymbol(VarrowHomeDashboardDestination destination);
// Why a copy without the runner runtime, which runs the checks, offers no Background monitoring
// switch (on Home and in the tray).
QString monitoringWithoutLocalProtection();

} // namespace homeDashboard

// What the Home page, the component pages and the component bodies are built with. The panels
// of other parts of the program come through `panel`: it returns the body of a component it
// knows (for example the execution-policy panel of "protection-policy"), or nullptr; a body it
// does not know is shown as an empty placeholder named "componentBody.missing".
struct DashboardEnvironment {
    using OpenUrl = std::function<void(const QUrl&)>;
    using PanelFactory = std::function<QWidget*(VarrowHomeDashboardComponent, VarrowAppModel&)>;
    using ToolLibraryFactory = std::function<QWidget*(const NativeToolLibraryPresentation&)>;

    VarrowAppModel* model = nullptr;
    HomeDashboardLayoutStore* layout = nullptr;
    // False in a static preview.
    bool interactionsEnabled = true;
    // The published GPT link, opened by "Connect ChatGPT".
    QUrl gptURL;
    OpenUrl openUrl;
    // The window's record of the sign-in page it opened (Home's lifecycle panel); none in tests
    // that open links through `openUrl` alone.
    QPointer<SignInLink> signInLink;
    // The switch and update actions (DashboardActions::of(model) in the program).
    DashboardActions actions;
    PanelFactory panel;
    ToolLibraryFactory toolLibrary;
    // Opens the page of a destination in the main window (selects and focuses its section).
    std::function<void(VarrowHomeDashboardDestination)> openDestination;
};

// The one place that turns a component into its body; Home and the pages both use it, so a
// component looks and behaves the same wherever it is placed. Building it never calls the model.
QWidget* makeHomeComponentBody(VarrowHomeDashboardComponent component,
                               const DashboardEnvironment& environment);

// The switch rows of the two switch components.
ui::ServiceToggleRow* makeMonitoringControl(const DashboardEnvironment& environment);
ui::ServiceToggleRow* makeChatGPTConnectionControl(const DashboardEnvironment& environment);

// One card of Home or of a page: the header (title with its section's symbol, then the layout
// controls) over the component's body. The body stays while the card moves.
class HomeDashboardCard : public QWidget {
    Q_OBJECT
public:
    // `destination` absent: a Home card.
    HomeDashboardCard(VarrowHomeDashboardComponent component,
                      std::optional<VarrowHomeDashboardDestination> destination, QWidget* body,
                      const DashboardEnvironment& environment, QWidget* parent = nullptr);

    static constexpr int titleSymbolSize = 14;
    // The symbols a Home card of `component` draws, at their sizes: its title's and its layout
    // controls'.
    static QList<ui::SymbolSize> homeSymbolsDrawn(VarrowHomeDashboardComponent component);

    VarrowHomeDashboardComponent component() const { return m_component; }
    QWidget* body() const { return m_body; }
    // The header's open button (Home cards) or title label (page cards).
    QWidget* titleWidget() const { return m_title; }
    QList<HomeDashboardUtilityControl*> controls() const;
    // Rebuilds the controls for the card's position and the current Home layout.
    void updateControls(int index, int count);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VarrowHomeDashboardComponent m_component;
    std::optional<VarrowHomeDashboardDestination> m_destination;
    DashboardEnvironment m_environment;
    QWidget* m_title = nullptr;
    QWidget* m_controls = nullptr;
    QWidget* m_body = nullptr;
};

// A column of cards kept in the order the layout gives; cards are made once per component and
// moved, not rebuilt, when the order changes.
class HomeDashboardCardColumn : public QWidget {
    Q_OBJECT
public:
    using Order = std::function<HomeDashboardComponents()>;

    HomeDashboardCardColumn(std::optional<VarrowHomeDashboardDestination> destination, Order order,
                            const DashboardEnvironment& environment, QWidget* parent = nullptr);

    QList<HomeDashboardCard*> cards() const;
    void synchronize();

private:
    std::optional<VarrowHomeDashboardDestination> m_destination;
    Order m_order;
    DashboardEnvironment m_environment;
    QVBoxLayout* m_column;
    QHash<int, QPointer<HomeDashboardCard>> m_cards;
    QWidget* m_empty = nullptr;
};

// The Home section's page: while the computer is not paired the set-up progress and the lifecycle
// panel, then the user's pinned components, or "Make Home yours" when there is none.
class HomeContent : public QWidget {
    Q_OBJECT
public:
    explicit HomeContent(const DashboardEnvironment& environment, QWidget* parent = nullptr);

    HomeDashboardCardColumn* dashboard() const { return m_dashboard; }
    // The set-up part (progress and lifecycle panel); hidden while paired.
    QWidget* setup() const { return m_setup; }

private:
    HomeDashboardCardColumn* m_dashboard;
    QWidget* m_setup;
};

// One of the five component pages: its heading, every component of the destination in the
// stored order, and what the page adds (the Controls introduction, the Activity boundary note,
// the Access page's refresh of the permission policies when it is made).
class ComponentPage : public QWidget {
    Q_OBJECT
public:
    ComponentPage(VarrowHomeDashboardDestination destination,
                  const DashboardEnvironment& environment, QWidget* parent = nullptr);

    VarrowHomeDashboardDestination destination() const { return m_destination; }
    HomeDashboardCardColumn* cardColumn() const { return m_cards; }

    static QString headingTitle(VarrowHomeDashboardDestination destination);
    static QString headingDetail(VarrowHomeDashboardDestination destination);

private:
    VarrowHomeDashboardDestination m_destination;
    HomeDashboardCardColumn* m_cards;
};

} // namespace varrow
