/*
 * Builds Home and the component pages out of cards. makeHomeComponentBody turns a component into
 * its body: one of the switches made here, the tool library, activity, protection, updates, or a
 * panel supplied by the environment. HomeDashboardCard wraps a body with a title and a row of
 * utility controls that move, remove or pin the component through HomeDashboardLayoutStore.
 * HomeDashboardCardColumn keeps one card per component in the order its function returns and
 * synchronises after each store change. HomeContent puts the set-up widgets above the Home column,
 * and ComponentPage puts a heading above a page's column; a column without a destination is Home.
 */
#include "desktop/dashboard/HomeDashboardViews.h"

#include "core/app/VarrowAppModel.h"
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/dashboard/ActivityPanel.h"
#include "desktop/dashboard/HomeDashboardUtilityControl.h"
#include "desktop/dashboard/LifecyclePanel.h"
#include "desktop/dashboard/NubelUpdatePanel.h"
#include "desktop/dashboard/ProtectionOverview.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Inert.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/ServiceToggleRow.h"
#include "desktop/ui/Tasks.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace varrow {

namespace prefs = VarrowHomeDashboardPreferences;
namespace colors = ui::colors;
using C = VarrowHomeDashboardComponent;
using D = VarrowHomeDashboardDestination;

namespace homeDashboard {

// Every enumerator has a title; the empty string after the switch is reached only for a value
// outside the enum.
QString title(VarrowHomeDashboardComponent component)
{
    switch (component) {
    case C::backgroundMonitoring: return QStringLiteral("Background monitoring");
    case C::chatGPTConnection: return QStringLiteral("ChatGPT connections");
    case C::protectionPolicy: return QStringLiteral("Protection level");
    case C::protectionStatus: return QStringLiteral("Protection status");
    case C::rememberedPermissions: return QStringLiteral("Remembered permissions");
    case C::defaultAccess: return QStringLiteral("Default access");
    case C::folderAccess: return QStringLiteral("Folder access");
    case C::policyLibrary: return QStringLiteral("Policies");
    case C::toolLibrary: return QStringLiteral("Security tools");
    case C::deviceNotes: return QStringLiteral("Notes for this computer");
    case C::recentActivity: return QStringLiteral("Activity");
    case C::localServices: return QStringLiteral("Local Varrow services");
    case C::softwareUpdates: return QStringLiteral("Software updates");
    }
    return {};
}

QString sectionTitle(VarrowHomeDashboardDestination destination)
{
    switch (destination) {
    case D::controls: return QStringLiteral("Controls");
    case D::access: return QStringLiteral("Access");
    case D::tools: return QStringLiteral("Tools");
    case D::notes: return QStringLiteral("Notes");
    case D::activity: return QStringLiteral("Activity");
    }
    return {};
}

QString sectionSymbol(VarrowHomeDashboardDestination destination)
{
    switch (destination) {
    case D::controls: return QStringLiteral("slider.horizontal.3");
    case D::access: return QStringLiteral("checklist");
    case D::tools: return QStringLiteral("shield.lefthalf.filled");
    case D::notes: return QStringLiteral("note.text");
    case D::activity: return QStringLiteral("clock.arrow.circlepath");
    }
    return {};
}

QString monitoringWithoutLocalProtection()
{
    return ui::withoutLocalProtection(QStringLiteral("Background monitoring belongs to"));
}

} // namespace homeDashboard

namespace {

// The tool library's body: the panel while a presentation exists, else the placeholder; made
// again only when the presentation itself changes, so the panel keeps its state meanwhile.
class ToolLibraryBody : public ui::RebuildingView {
public:
    // Same rebuild pattern as a page: remember what was built from, rebuild only when that
    // differs.
    ToolLibraryBody(VarrowAppModel& model, DashboardEnvironment::ToolLibraryFactory factory)
        : m_model(model)
        , m_factory(std::move(factory))
    {
        setObjectName(QStringLiteral("toolLibraryBody"));
        // Any other model change leaves the panel as it is, so its own state survives.
        connect(&model, &VarrowAppModel::changed, this, [this] {
            if (m_model.toolLibraryPresentation() != m_shown) {
                scheduleRebuild();
            }
        });
        rebuild();
    }

protected:
    void build(QBoxLayout* layout) override
    {
        m_shown = m_model.toolLibraryPresentation();
        // The factory is called only when both a presentation and a factory exist.
        QWidget* panel = m_shown && m_factory ? m_factory(*m_shown) : nullptr;
        if (!m_shown && !m_model.hasRunnerRuntime()) {
            // A copy without the runner never gets the descriptions: no promise of them then.
            panel = ui::makeUnavailableDestination(
                QStringLiteral("No local tool details"),
                ui::withoutLocalProtection(QStringLiteral("Tool descriptions come from")));
            panel->setObjectName(QStringLiteral("toolLibraryPlaceholder"));
        } else if (!m_shown) {
            panel = ui::makeUnavailableDestination(
                QStringLiteral("Tool details will appear when local services are ready"),
                QStringLiteral(
                    "Varrow keeps the descriptions on this computer so you can understand a "
                    "tool before you approve it."));
            panel->setObjectName(QStringLiteral("toolLibraryPlaceholder"));
        } else if (!panel) {
            panel = new QWidget;
            panel->setObjectName(QStringLiteral("componentBody.missing"));
        }
        layout->addWidget(panel);
    }

private:
    VarrowAppModel& m_model;
    DashboardEnvironment::ToolLibraryFactory m_factory;
    std::optional<NativeToolLibraryPresentation> m_shown;
};

QCoro::Task<void> refreshPermissionPolicies(QPointer<VarrowAppModel> model, QPointer<QObject> page)
{
    // A page that went before its refresh started asks for nothing.
    if (model && page) {
        co_await model->refreshPermissionPolicyV2();
    }
}

// value is a pointer to one of the model's getters; it gives the switch its first state and its
// state after each model change, and change, when set, runs the stored change as a task.
ui::ServiceToggleRow* makeSwitchRow(const DashboardEnvironment& environment, const QString& title,
                                    const QString& detail, const QString& explanation,
                                    bool (VarrowAppModel::*value)() const,
                                    std::function<QCoro::Task<void>(bool)> change)
{
    VarrowAppModel& model = *environment.model;
    auto* row = new ui::ServiceToggleRow(title, detail, explanation, (model.*value)(),
                                         environment.interactionsEnabled, [change](bool on) {
                                             if (change) {
                                                 ui::startTask([change, on] { return change(on); });
                                             }
                                         });
    // The switch shows the stored value, so it moves once the model has kept the change.
    QObject::connect(&model, &VarrowAppModel::changed, row,
                     [row, &model, value] { row->setIsOn((model.*value)()); });
    return row;
}

// A body that is drawn in full but takes neither clicks nor keys in a static preview.
QWidget* withoutInteractions(QWidget* body, bool interactionsEnabled)
{
    // Inert bodies keep their look but take no input.
    if (!interactionsEnabled) {
        ui::makeInert(body);
    }
    return body;
}

} // namespace

ui::ServiceToggleRow* makeMonitoringControl(const DashboardEnvironment& environment)
{
    auto* row = makeSwitchRow(
        environment, QStringLiteral("Background monitoring"),
        QStringLiteral("Runs periodic, passive, read-only checks in the background. It reports "
                       "current security state; it is not comprehensive real-time detection."),
        QStringLiteral("Checks fixed Linux security controls, listening services, and common "
                       "persistence locations on its schedule. It does not change files or "
                       "settings."),
        &VarrowAppModel::monitoringEnabled, environment.actions.setMonitoringEnabled);
    row->setObjectName(QStringLiteral("monitoringControl"));
    // The checks run in the runner: a copy without it offers no switch and says why. The support
    // settings can name a runtime while the program runs, so the row follows the model.
    VarrowAppModel& model = *environment.model;
    // Clears the unavailable message when a runner runtime exists and shows the "no local
    // protection" text otherwise.
    const auto follow = [row, &model] {
        row->setUnavailable(model.hasRunnerRuntime()
                                ? std::nullopt
                                : std::optional(homeDashboard::monitoringWithoutLocalProtection()));
    };
    // Applied once now, then after each model change.
    follow();
    QObject::connect(&model, &VarrowAppModel::changed, row, follow);
    return row;
}

ui::ServiceToggleRow* makeChatGPTConnectionControl(const DashboardEnvironment& environment)
{
    auto* row = makeSwitchRow(
        environment, QStringLiteral("Allow ChatGPT connections"),
        QStringLiteral("Lets your approved Varrow GPT reach this computer securely."),
        QStringLiteral(
            "Turning this off keeps your account and device pairing but makes this computer "
            "unreachable from ChatGPT. It does not stop local monitoring or the CLI."),
        &VarrowAppModel::gptConnectionEnabled, environment.actions.setGPTConnectionEnabled);
    row->setObjectName(QStringLiteral("chatGPTConnectionControl"));
    return row;
}

QWidget* makeHomeComponentBody(VarrowHomeDashboardComponent component,
                               const DashboardEnvironment& environment)
{
    VarrowAppModel& model = *environment.model;
    const bool interactive = environment.interactionsEnabled;
    QWidget* body = nullptr;
    switch (component) {
    // The first four cases return at once and so never pass through withoutInteractions; the
    // others do.
    case C::backgroundMonitoring: return makeMonitoringControl(environment);
    case C::chatGPTConnection: return makeChatGPTConnectionControl(environment);
    case C::toolLibrary: return new ToolLibraryBody(model, environment.toolLibrary);
    case C::recentActivity: return new ActivityPanel(model);
    case C::protectionStatus: body = new ProtectionOverview(model); break;
    case C::softwareUpdates:
        body = new NubelUpdatePanel(model, environment.actions, environment.openUrl);
        break;
    case C::protectionPolicy:
    case C::rememberedPermissions:
    case C::defaultAccess:
    case C::folderAccess:
    case C::policyLibrary:
    case C::deviceNotes:
    case C::localServices:
        // An environment without a panel function, or one returning null, leaves a named empty
        // placeholder.
        body = environment.panel ? environment.panel(component, model) : nullptr;
        if (!body) {
            body = new QWidget;
            body->setObjectName(QStringLiteral("componentBody.missing"));
        }
        break;
    }
    return withoutInteractions(body, interactive);
}

// ---- Cards -------------------------------------------------------------------------------------

namespace {

// Shared by homeSymbolsDrawn and updateControls, so the symbols listed as drawn are the ones the
// controls use.
const QString moveUpSymbol = QStringLiteral("arrow.up");
const QString moveDownSymbol = QStringLiteral("arrow.down");
const QString removeSymbol = QStringLiteral("xmark");

} // namespace

// The symbols a Home card draws with their sizes: the section symbol at title size and the three
// Home controls at 12. The pin symbols are not listed, since only page cards show them.
QList<ui::SymbolSize> HomeDashboardCard::homeSymbolsDrawn(VarrowHomeDashboardComponent component)
{
    const int control = HomeDashboardUtilityControl::symbolSize;
    return {
        {homeDashboard::sectionSymbol(homeDashboard::canonicalDestination(component)),
         titleSymbolSize},
        {moveUpSymbol, control},
        {moveDownSymbol, control},
        {removeSymbol, control},
    };
}

HomeDashboardCard::HomeDashboardCard(VarrowHomeDashboardComponent component,
                                     std::optional<VarrowHomeDashboardDestination> destination,
                                     QWidget* body, const DashboardEnvironment& environment,
                                     QWidget* parent)
    : QWidget(parent)
    , m_component(component)
    , m_destination(destination)
    , m_environment(environment)
    , m_body(body)
{
    // The name is "card." plus the component's raw value, one per component.
    setObjectName(QStringLiteral("card.") + rawValue(component));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    const auto section = homeDashboard::canonicalDestination(component);
    const QString title = homeDashboard::title(component);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // A Home card's title is a plain button that opens the component's section; a page card's
    // title is a label.
    if (!destination) {
        // The symbol as far from the title as in a page card's label.
        auto* open = new QPushButton(ui::symbolIcon(homeDashboard::sectionSymbol(section),
                                                    colors::primary(), titleSymbolSize, 6),
                                     title);
        // The icon is drawn 6 pixels wider than the symbol, matching the padding given to
        // symbolIcon.
        open->setIconSize(QSize(titleSymbolSize + 6, titleSymbolSize));
        ui::styleButton(open, ui::ButtonStyle::plain);
        open->setFont(ui::font(ui::TextStyle::headline));
        open->setObjectName(QStringLiteral("card.open"));
        open->setProperty("systemImage", homeDashboard::sectionSymbol(section));
        open->setAccessibleDescription(QStringLiteral("Opens this component in ") +
                                       homeDashboard::sectionTitle(section) + QStringLiteral("."));
        // Copied, so the slot does not reach back into the environment.
        const auto openDestination = environment.openDestination;
        connect(open, &QPushButton::clicked, this, [openDestination, section] {
            if (openDestination) {
                openDestination(section);
            }
        });
        m_title = open;
    } else {
        auto* label = new ui::SymbolLabel(title, homeDashboard::sectionSymbol(section),
                                          colors::primary(), ui::font(ui::TextStyle::headline));
        label->setObjectName(QStringLiteral("card.title"));
        m_title = label;
    }
    if (destination) {
        // The page card's title may wrap, so it takes the row's free width.
        header->addWidget(m_title, 1, Qt::AlignVCenter);
    } else {
        header->addWidget(m_title, 0, Qt::AlignVCenter);
        header->addStretch(1);
    }
    header->addSpacing(8);
    // The control row stays empty until updateControls fills it.
    m_controls = new QWidget;
    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    // Negative spacing lets neighbouring 28-pixel circles overlap by 4 pixels.
    controls->setSpacing(-4);
    header->addWidget(m_controls, 0, Qt::AlignVCenter);
    column->addLayout(header);
    // The card takes ownership of the body.
    body->setParent(this);
    column->addWidget(body);
}

QList<HomeDashboardUtilityControl*> HomeDashboardCard::controls() const
{
    // Only direct children of the control row, so controls inside the body are never picked up.
    return m_controls->findChildren<HomeDashboardUtilityControl*>(QString(),
                                                                  Qt::FindDirectChildrenOnly);
}

void HomeDashboardCard::updateControls(int index, int count)
{
    // A control used from the keyboard keeps focus in its new place: the same control, or the
    // card's next one that can still act (the first card cannot move up).
    QString focused;
    // The focused control is remembered by its symbol, which differs among a card's three
    // controls.
    for (HomeDashboardUtilityControl* control : controls()) {
        if (control->hasFocus()) {
            focused = control->systemImage();
        }
    }
    // Runs when the function returns, after the new controls exist, on either return path. E.g.
    // the move-up control moved its card to index 0: it is found at 0 but disabled, so focus goes
    // to move down. A pin whose symbol changed to pin.fill is not found; the search then starts at
    // the first control.
    const auto keepFocus = qScopeGuard([this, focused] {
        if (focused.isEmpty()) {
            return;
        }
        const QList<HomeDashboardUtilityControl*> made = controls();
        qsizetype at = 0;
        while (at < made.size() && made.at(at)->systemImage() != focused) {
            ++at;
        }
        for (qsizetype i = 0; i < made.size(); ++i) {
            HomeDashboardUtilityControl* candidate = made.at((at + i) % made.size());
            if (candidate->isEnabled()) {
                candidate->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    });
    // Deletes the old controls, the focused one included, which is why focus was recorded first.
    ui::clearLayout(m_controls->layout());
    auto* row = m_controls->layout();
    HomeDashboardLayoutStore* store = m_environment.layout;
    const auto component = m_component;
    const QString title = homeDashboard::title(component);
    const bool first = index == 0;
    // With count 1 a card is both first and last, so both move controls are disabled.
    const bool last = index == count - 1;
    // Home cards get move up, move down and a destructive remove that unpins.
    if (!m_destination) {
        row->addWidget(new HomeDashboardUtilityControl(
            moveUpSymbol, QStringLiteral("Move ") + title + QStringLiteral(" up"),
            QStringLiteral("Move this component up on Home."), first, false, false,
            [store, component] { store->movePinnedComponent(component, -1); }, m_controls));
        row->addWidget(new HomeDashboardUtilityControl(
            moveDownSymbol, QStringLiteral("Move ") + title + QStringLiteral(" down"),
            QStringLiteral("Move this component down on Home."), last, false, false,
            [store, component] { store->movePinnedComponent(component, 1); }, m_controls));
        row->addWidget(new HomeDashboardUtilityControl(
            removeSymbol, QStringLiteral("Remove ") + title + QStringLiteral(" from Home"),
            QStringLiteral("Remove this component from Home."), false, true, false,
            [store, component] { store->togglePin(component); }, m_controls));
        return;
    }
    // Page cards move within their page and get a pin control that is active while the component
    // is on Home.
    const auto destination = *m_destination;
    const QString page = rawValue(destination);
    row->addWidget(new HomeDashboardUtilityControl(
        moveUpSymbol, QStringLiteral("Move ") + title + QStringLiteral(" up"),
        QStringLiteral("Move this component up in ") + page + QStringLiteral("."), first, false,
        false,
        [store, component, destination] { store->movePageComponent(component, destination, -1); },
        m_controls));
    row->addWidget(new HomeDashboardUtilityControl(
        moveDownSymbol, QStringLiteral("Move ") + title + QStringLiteral(" down"),
        QStringLiteral("Move this component down in ") + page + QStringLiteral("."), last, false,
        false,
        [store, component, destination] { store->movePageComponent(component, destination, 1); },
        m_controls));
    const bool pinned = store->isPinned(component);
    row->addWidget(new HomeDashboardUtilityControl(
        pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"),
        pinned ? QStringLiteral("Remove ") + title + QStringLiteral(" from Home")
               : QStringLiteral("Pin ") + title + QStringLiteral(" to Home"),
        pinned ? QStringLiteral("Remove this component from Home.")
               : QStringLiteral("Add this component to Home."),
        false, false, pinned, [store, component] { store->togglePin(component); }, m_controls));
}

void HomeDashboardCard::paintEvent(QPaintEvent*)
{
    // The cards lie on the window's own background: white at 2.5 % over it is this opaque colour,
    // which fills without blending every pixel.
    QPainter painter(this);
    // Same fill and ring opacity as the utility controls' resting background.
    ui::paintRoundedFace(
        &painter, rect(), 14,
        ui::over(ui::withOpacity(colors::white(), 0.025), colors::windowBackground()),
        ui::withOpacity(colors::white(), 0.10));
}

// ---- Card column -------------------------------------------------------------------------------

HomeDashboardCardColumn::HomeDashboardCardColumn(
    std::optional<VarrowHomeDashboardDestination> destination, Order order,
    const DashboardEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_destination(destination)
    , m_order(std::move(order))
    , m_environment(environment)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(destination ? QStringLiteral("pageCards") : QStringLiteral("homeDashboard"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    // Queued: a control must not be deleted inside its own click.
    connect(environment.layout, &HomeDashboardLayoutStore::changed, this,
            &HomeDashboardCardColumn::synchronize, Qt::QueuedConnection);
    // Fills the column at once rather than waiting for the first store change.
    synchronize();
}

QList<HomeDashboardCard*> HomeDashboardCardColumn::cards() const
{
    QList<HomeDashboardCard*> result;
    for (int i = 0; i < m_column->count(); ++i) {
        // Only card widgets are returned; the empty-Home card is skipped.
        if (auto* card = qobject_cast<HomeDashboardCard*>(m_column->itemAt(i)->widget())) {
            result.append(card);
        }
    }
    return result;
}

void HomeDashboardCardColumn::synchronize()
{
    const auto order = m_order();
    // Drops cards whose component left the order and entries whose card was already deleted
    // elsewhere; deleting a null pointer is harmless.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!order.contains(C(it.key())) || !it.value()) {
            delete it.value().data();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    while (m_column->count() > 0) {
        // takeAt removes the layout items only; the widgets stay children and are added again
        // below in the new order.
        delete m_column->takeAt(0);
    }
    // Only Home shows an empty state; a page with no components simply ends up with an empty
    // column.
    if (order.isEmpty() && !m_destination) {
        // Before its first migration an empty Home is only the layout the migration replaces
        // (the window migrates it as it first shows): the change that follows brings the cards.
        if (m_environment.layout->awaitsMigration()) {
            return;
        }
        // The empty card is built once and reused while Home stays empty.
        if (!m_empty) {
            m_empty = new ui::Card(ui::CardStyle::neutral(0.0, 0.0, 14, 18), this);
            m_empty->setObjectName(QStringLiteral("homeDashboard.empty"));
            m_empty->setMinimumHeight(220);
            auto* column = static_cast<ui::Card*>(m_empty)->column();
            // Centred by stretches so the wrapped description keeps the card's width.
            column->addStretch(1);
            auto* symbol = new ui::SymbolView(QStringLiteral("pin"), colors::secondary(), 28);
            column->addWidget(symbol, 0, Qt::AlignHCenter);
            auto* title = ui::makeLabel(QStringLiteral("Make Home yours"),
                                        ui::font(ui::TextStyle::title3, QFont::DemiBold));
            title->setAlignment(Qt::AlignHCenter);
            title->setObjectName(QStringLiteral("homeDashboard.emptyTitle"));
            column->addWidget(title);
            auto* description = ui::makeLabel(
                QStringLiteral("Add an individual control, tool, note, or activity panel from its "
                               "own page. Home never changes the underlying setting\u2014it only "
                               "keeps your chosen components nearby."),
                ui::TextStyle::callout, colors::secondary());
            description->setAlignment(Qt::AlignHCenter);
            description->setObjectName(QStringLiteral("homeDashboard.emptyDescription"));
            column->addWidget(description);
            column->addStretch(1);
        }
        m_column->addWidget(m_empty);
        m_empty->show();
        return;
    }
    // Any component on Home replaces the empty state.
    if (m_empty) {
        delete m_empty;
        m_empty = nullptr;
    }
    for (int index = 0; index < order.size(); ++index) {
        const auto component = order.at(index);
        // A card is made only for a component that has none, so existing bodies keep their state
        // across reorders.
        auto& card = m_cards[int(component)];
        if (!card) {
            card = new HomeDashboardCard(component, m_destination,
                                         makeHomeComponentBody(component, m_environment),
                                         m_environment, this);
        }
        // Controls are rebuilt on every pass because a card's index or the count may have changed.
        card->updateControls(index, int(order.size()));
        m_column->addWidget(card);
        if (isVisible() && !card->isVisible()) {
            // At the column's width before it shows: showing lays the card out at its current
            // size, and every wrapped text in it would first be measured at a made-up width.
            card->resize(width(), card->height());
        }
        card->show();
    }
}

// ---- Home --------------------------------------------------------------------------------------

HomeContent::HomeContent(const DashboardEnvironment& environment, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    VarrowAppModel& model = *environment.model;
    // The set-up part stays for as long as the computer is not paired; the progress and the
    // lifecycle panel follow the model themselves.
    auto* setup = new QWidget(this);
    setup->setObjectName(QStringLiteral("homeSetup"));
    auto* setupColumn = new QVBoxLayout(setup);
    setupColumn->setContentsMargins(0, 0, 0, 0);
    setupColumn->setSpacing(22);
    setupColumn->addWidget(new OnboardingProgressView(model, setup));
    setupColumn->addWidget(new LifecyclePanel(model, environment.gptURL, environment.openUrl,
                                              environment.interactionsEnabled, setup,
                                              environment.signInLink));
    // Read at each call, so the check follows the model's current lifecycle.
    const auto paired = [&model] {
        return model.lifecycle().kind() == LifecycleState::Kind::paired;
    };
    setup->setHidden(paired());
    connect(&model, &VarrowAppModel::changed, setup, [setup, paired] {
        // Only a change of pairing touches the set-up part, not every model change.
        if (setup->isHidden() != paired()) {
            setup->setHidden(paired());
        }
    });
    m_setup = setup;
    column->addWidget(setup);

    HomeDashboardLayoutStore* store = environment.layout;
    m_dashboard = new HomeDashboardCardColumn(
        std::nullopt, [store] { return store->homeComponents(); }, environment, this);
    column->addWidget(m_dashboard);
    column->addStretch(1);
}

// ---- Component pages ---------------------------------------------------------------------------

QString ComponentPage::headingTitle(VarrowHomeDashboardDestination destination)
{
    // Page headings can differ from the section titles, e.g. tools is "Security tools" here and
    // "Tools" in the section.
    switch (destination) {
    case D::controls: return QStringLiteral("Controls");
    case D::access: return QStringLiteral("Access");
    case D::tools: return QStringLiteral("Security tools");
    case D::notes: return QStringLiteral("Notes for this computer");
    case D::activity: return QStringLiteral("Status and activity");
    }
    return {};
}

QString ComponentPage::headingDetail(VarrowHomeDashboardDestination destination)
{
    switch (destination) {
    case D::controls:
        return QStringLiteral("Choose what runs on this computer and how much Varrow may do. These "
                              "choices stay local to this device.");
    case D::access:
        return QStringLiteral(
            "Set what Varrow may request on this computer. The local runner applies "
            "these policies, including folder inheritance; every change is "
            "revision-checked.");
    case D::tools:
        return QStringLiteral(
            "See what Varrow can check on this computer and which actions need your "
            "approval. Open Capabilities on any card for the exact work it can "
            "do.");
    case D::notes:
        return QStringLiteral("Keep setup facts, preferences, and constraints that apply to this "
                              "exact device. These notes stay here unless you export them.");
    case D::activity:
        return QStringLiteral("Check protection status, review recent Varrow work, local service "
                              "health, and signed software updates.");
    }
    return {};
}

ComponentPage::ComponentPage(VarrowHomeDashboardDestination destination,
                             const DashboardEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_destination(destination)
{
    setObjectName(rawValue(destination) + QStringLiteral("Content"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The tools page spaces its parts wider than the others.
    column->setSpacing(destination == D::tools ? 22 : 16);
    auto* heading = ui::makeSectionHeading(headingTitle(destination), headingDetail(destination));
    heading->setObjectName(QStringLiteral("page.heading"));
    column->addWidget(heading);
    if (destination == D::controls) {
        auto* intro = ui::makeLabel(
            QStringLiteral("Keep routine checks on and decide whether your approved Varrow chat "
                           "can reach this computer. The local Terminal tool stays available while "
                           "Varrow is open."),
            ui::TextStyle::callout, colors::secondary());
        intro->setObjectName(QStringLiteral("page.introduction"));
        column->addWidget(intro);
    }
    HomeDashboardLayoutStore* store = environment.layout;
    m_cards = new HomeDashboardCardColumn(
        destination, [store, destination] { return store->pageComponents(destination); },
        environment, this);
    column->addWidget(m_cards);
    if (destination == D::activity) {
        // Only the activity page adds the boundary note, below its cards.
        column->addWidget(makeBoundaryNote());
    }
    column->addStretch(1);
    if (destination == D::access) {
        // The page's own refresh of the policies, each time the page is made.
        QPointer<VarrowAppModel> model(environment.model);
        QPointer<QObject> page(this);
        // The task gets weak pointers to the model and page; refreshPermissionPolicies checks both
        // before asking.
        ui::startTask([model, page] { return refreshPermissionPolicies(model, page); });
    }
}

} // namespace varrow
