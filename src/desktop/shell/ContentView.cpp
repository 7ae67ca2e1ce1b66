/*
 * Builds the main window's content over one VarrowAppModel: a MainWindowFrame holding the header,
 * the window actions, the message line and the priority column, plus section pages that the frame
 * asks makePage for. Model changes go through a CoalescedRefresh that calls refresh(), which
 * updates the header, message line and priority panels. The constructor also calls refresh() once,
 * so the first paint already matches the model. Each page gets a fresh DashboardEnvironment that
 * carries the shared model, layout store, sign-in link, coordinator actions and panel factories.
 * Link opening can be replaced: setOpenURL swaps both the plain opener and the sign-in opener, and
 * windowOpenURL wraps them behind a QPointer check.
 */
#include "desktop/shell/ContentView.h"

#include "core/app/VarrowAppModel.h"
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/dashboard/ActivityPanel.h"
#include "desktop/dashboard/DevicesInventoryPanel.h"
#include "desktop/dashboard/LifecyclePanel.h"
#include "desktop/dashboard/ProtectionOverview.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/DeviceContextPanel.h"
#include "desktop/panels/ExecutionPolicyPanel.h"
#include "desktop/panels/NativeToolLibraryPanel.h"
#include "desktop/panels/PermissionDefaultAccessPanel.h"
#include "desktop/panels/PermissionFolderAccessPanel.h"
#include "desktop/panels/PermissionGrantsPanel.h"
#include "desktop/panels/PermissionPolicyLibraryPanel.h"
#include "desktop/shell/MainWindowHeader.h"
#include "desktop/shell/MessageLine.h"
#include "desktop/shell/RunnerPanel.h"
#include "desktop/shell/SharedAssets.h"
#include "desktop/shell/WindowActions.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/InformationButton.h"
#include "desktop/ui/Links.h"
#include "desktop/ui/Tasks.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace varrow {

namespace {

using C = VarrowHomeDashboardComponent;

// Holds the model through a QPointer and checks it once before awaiting, so a task started after
// the model is gone does nothing.
QCoro::Task<void> signOut(QPointer<VarrowAppModel> model)
{
    if (model) {
        co_await model->signOut();
    }
}

// The bodies whose panels live beside the dashboard rather than in it.
QWidget* makeComponentPanel(C component, VarrowAppModel& model,
                            const std::shared_ptr<panels::CoordinatorActions>& actions)
{
    // Only the components listed here get a side panel. Any other component yields nullptr. The
    // new widget has no parent here, so whoever receives it takes ownership.
    switch (component) {
    case C::protectionPolicy: return new panels::ExecutionPolicyPanel(model, actions);
    case C::rememberedPermissions: return new panels::PermissionGrantsPanel(model);
    case C::defaultAccess: return new panels::PermissionDefaultAccessPanel(model, actions);
    case C::folderAccess: return new panels::PermissionFolderAccessPanel(model, actions);
    case C::policyLibrary: return new panels::PermissionPolicyLibraryPanel(model, actions);
    case C::deviceNotes: return new panels::DeviceContextPanel(model, actions);
    case C::localServices: return new RunnerPanel(model);
    default: return nullptr;
    }
}

// The symbols the body of a Home card draws as a signed-out user first sees it.
QList<ui::SymbolSize> homeBodySymbolsDrawn(C component)
{
    // Feeds firstScreenSymbols with what each default Home card body shows in the signed-out
    // state; components not listed add nothing. Background monitoring and the ChatGPT connection
    // share the information button's symbols.
    switch (component) {
    case C::backgroundMonitoring:
    case C::chatGPTConnection: return ui::InformationButton::symbolsDrawn();
    case C::protectionPolicy: return panels::ExecutionPolicyPanel::symbolsDrawn();
    case C::protectionStatus:
        // Asked for in the state where local services start during setup, which is the state a
        // signed-out first screen is in.
        return ProtectionOverview::symbolsDrawn(
            protectionOverview::LocalServicesPresentationState::startsDuringSetup);
    case C::defaultAccess: return panels::PermissionDefaultAccessPanel::symbolsDrawn();
    case C::recentActivity: return ActivityPanel::symbolsDrawn();
    default: return {};
    }
}

} // namespace

// Members are set in declaration order, so m_linkOpener exists before m_signInLink's lambda is
// built. That lambda reads m_linkOpener through this each time it runs rather than capturing it,
// so a later setSignInLinkOpener or setOpenURL also reaches the sign-in link.
ContentView::ContentView(VarrowAppModel& model, bool interactionsEnabled,
                         PriorityPanelMakers panels,
                         std::shared_ptr<platform::UserDefaults> viewPreferences, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_interactionsEnabled(interactionsEnabled)
    , m_openURL([](const QUrl& url) { QDesktopServices::openUrl(url); })
    , m_linkOpener(&ui::openLink)
    , m_signInLink(new SignInLink(
          [this](const QUrl& url, std::function<void(bool)> done) {
              m_linkOpener(url, std::move(done));
          },
          this))
    , m_layout(new HomeDashboardLayoutStore(std::move(viewPreferences), interactionsEnabled, this))
    , m_actions(panels::coordinatorActions(model))
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("contentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new MainWindowFrame(this);
    layout->addWidget(m_frame);

    m_header = new MainWindowHeader;
    m_frame->setHeader(m_header);
    // Ignored in a static preview, where interactions are disabled.
    connect(m_header, &MainWindowHeader::signOutRequested, this, [this] {
        if (m_interactionsEnabled) {
            confirmSignOut();
        }
    });
    m_windowActions = new WindowActions;
    m_frame->setWindowActions(m_windowActions);
    // On Home the lifecycle card already shows the message while awaiting a connection, and
    // its own sentence otherwise; the line does not repeat either.
    m_messageLine = new MessageLine(m_model, [this] {
        const LifecycleState& lifecycle = m_model.lifecycle();
        return m_frame->selectedSection() == VarrowDesktopSection::home &&
               (lifecycle.kind() == LifecycleState::Kind::awaitingConnection ||
                (lifecycle.kind() != LifecycleState::Kind::paired &&
                 lifecycle.message() == m_model.message()));
    });
    m_frame->setMessageLine(m_messageLine);
    // The predicate depends on the selected section, so the line is re-evaluated on each section
    // change and not only on model changes.
    connect(m_frame, &MainWindowFrame::sectionSelected, m_messageLine, &MessageLine::refresh);
    // The panels get the guarded windowOpenURL rather than m_openURL, so a link they open after
    // awaited work does nothing once the view is gone.
    m_priority =
        new PriorityPanels(m_model, m_interactionsEnabled, std::move(panels), windowOpenURL());
    m_frame->setPriorityColumn(m_priority);
    // Pages are built only when the frame asks for a section, and each is built with its own
    // DashboardEnvironment.
    m_frame->setPageFactory([this](VarrowDesktopSection section) { return makePage(section); });

    // Ties refresh to the model's changed signal through the coalescer. The direct call below
    // fills the header and the line before the first show.
    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

ContentView::~ContentView() = default;

QList<QList<ui::SymbolSize>> ContentView::firstScreenSymbols()
{
    // Each symbol once, in the order the window asks for them.
    const auto add = [](QList<ui::SymbolSize>& into, const QList<ui::SymbolSize>& symbols) {
        for (const ui::SymbolSize& symbol : symbols) {
            const bool listed = std::any_of(into.cbegin(), into.cend(), [&](const auto& other) {
                return other.name == symbol.name && other.size == symbol.size;
            });
            if (!listed) {
                into.append(symbol);
            }
        }
    };
    // The window's actions, its message line and the set-up card.
    QList<ui::SymbolSize> window;
    add(window, WindowActions::symbolsDrawn());
    add(window, MessageLine::symbolsDrawn());
    add(window, LifecyclePanel::signedOutSymbols());
    add(window, OnboardingProgress::symbolsDrawn(LifecycleState::signedOut()));
    // The default Home cards' headers, and their bodies as a signed-out user sees them.
    QList<ui::SymbolSize> headers;
    QList<ui::SymbolSize> bodies;
    // Walks the default card order, so headers and bodies follow the order in which the cards are
    // built.
    for (const C component : homeDashboard::defaultOrder()) {
        add(headers, HomeDashboardCard::homeSymbolsDrawn(component));
        add(bodies, homeBodySymbolsDrawn(component));
    }
    // Three parts (window, headers, bodies); drawFirstScreenAhead hands each part to its own pool
    // thread.
    return {window, headers, bodies};
}

void ContentView::drawFirstScreenAhead()
{
    // Each part on its own pool thread.
    for (const QList<ui::SymbolSize>& part : firstScreenSymbols()) {
        ui::drawAhead(part);
    }
}

void ContentView::setOpenURL(OpenURL openURL)
{
    // From here on, the sign-in link no longer waits for the desktop's answer. It opens through
    // openURL and always reports success.
    m_openURL = std::move(openURL);
    m_linkOpener = [this](const QUrl& url, const std::function<void(bool)>& done) {
        this->openURL(url);
        done(true);
    };
}

void ContentView::confirmSignOut()
{
    // A second request while the question is still up brings that dialog forward instead of
    // stacking another one.
    if (m_signOutQuestion) {
        m_signOutQuestion->raise();
        m_signOutQuestion->activateWindow();
        return;
    }
    auto* question = new QMessageBox(this);
    question->setObjectName(QStringLiteral("signOutQuestion"));
    question->setIconPixmap(ui::symbolPixmap(
        QStringLiteral("person.crop.circle.badge.exclamationmark"), ui::colors::orange(), 32));
    question->setWindowTitle(QStringLiteral("Sign out of Varrow?"));
    question->setText(QStringLiteral("Sign out of Varrow?"));
    question->setInformativeText(
        QStringLiteral("Varrow removes this computer\u2019s sign-in and device credentials from "
                       "the keyring. ChatGPT can no longer reach this computer until you sign in "
                       "and connect it again."));
    QPushButton* signOutButton =
        question->addButton(QStringLiteral("Sign out"), QMessageBox::DestructiveRole);
    QPushButton* cancel = question->addButton(QMessageBox::Cancel);
    ui::styleButton(signOutButton, ui::ButtonStyle::bordered);
    ui::setTitleColor(signOutButton, ui::colors::red());
    ui::styleButton(cancel, ui::ButtonStyle::bordered);
    // Cancel is both the default and the escape button, so neither Return nor Escape signs out.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself on close, and m_signOutQuestion is a QPointer, so it clears then
    // and the next request opens a new dialog.
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<VarrowAppModel> model(&m_model);
    // Only the Sign out button starts the task. The lambda holds the QPointer to the model, not
    // this view, so the sign-out can start even as the view goes away.
    connect(question, &QMessageBox::buttonClicked, this, [model, signOutButton](auto* clicked) {
        if (clicked == signOutButton) {
            ui::startTask([model] { return signOut(model); });
        }
    });
    m_signOutQuestion = question;
    // open() returns at once; the answer arrives later through buttonClicked.
    question->open();
}

void ContentView::openURL(const QUrl& url) const
{
    // An empty opener passed to setOpenURL makes this a no-op.
    if (m_openURL) {
        m_openURL(url);
    }
}

ContentView::OpenURL ContentView::windowOpenURL()
{
    // Looked up when the link opens, which may be after awaited work: a window closed by then
    // opens nothing.
    return [view = QPointer<ContentView>(this)](const QUrl& url) {
        if (view) {
            view->openURL(url);
        }
    };
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Does its work once per settings domain; nothing in a static preview.
    m_layout->migratePresentationPreferencesIfNeeded();
}

void ContentView::refresh()
{
    m_header->update(m_model);
    m_messageLine->refresh();
    m_priority->refresh();
}

DashboardEnvironment ContentView::dashboardEnvironment()
{
    DashboardEnvironment environment;
    environment.model = &m_model;
    // Every environment is built anew but shares the same layout store, sign-in link and
    // coordinator actions, so all pages act on the same state.
    environment.layout = m_layout;
    environment.interactionsEnabled = m_interactionsEnabled;
    environment.gptURL = varrowGPTURL();
    environment.openUrl = windowOpenURL();
    environment.signInLink = m_signInLink;
    environment.actions = DashboardActions::of(m_model);
    // The factory captures the shared actions pointer by value, so the actions stay alive as long
    // as a page keeps the factory.
    environment.panel = [actions = m_actions](C component, VarrowAppModel& model) {
        return makeComponentPanel(component, model, actions);
    };
    environment.toolLibrary = [](const NativeToolLibraryPresentation& library) -> QWidget* {
        return new panels::NativeToolLibraryPanel(library);
    };
    // A Home card's "Open": the page of its component, as its section button would.
    environment.openDestination = [frame = m_frame](VarrowHomeDashboardDestination destination) {
        // A destination maps to a section through its raw value. A destination with no matching
        // section selects nothing.
        if (const auto section = desktopSection::fromRawValue(rawValue(destination))) {
            frame->selectSection(*section);
        }
    };
    return environment;
}

QWidget* ContentView::makePage(VarrowDesktopSection section)
{
    using S = VarrowDesktopSection;
    using D = VarrowHomeDashboardDestination;
    // The devices page is built from the model alone, not from a DashboardEnvironment.
    switch (section) {
    case S::home: return new HomeContent(dashboardEnvironment());
    case S::controls: return new ComponentPage(D::controls, dashboardEnvironment());
    case S::access: return new ComponentPage(D::access, dashboardEnvironment());
    case S::tools: return new ComponentPage(D::tools, dashboardEnvironment());
    case S::notes: return new ComponentPage(D::notes, dashboardEnvironment());
    case S::activity: return new ComponentPage(D::activity, dashboardEnvironment());
    case S::devices: return new DevicesPage(m_model);
    }
    // Reached only for a value outside the listed sections, which gets an empty widget.
    return new QWidget;
}

} // namespace varrow
