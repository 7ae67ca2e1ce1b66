#include "desktop/shell/MainWindow.h"

#include "core/app/VarrowAppModel.h"
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/LaunchAtLoginManager.h"
#include "desktop/shell/MainWindowHeader.h"
#include "desktop/shell/WindowActions.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/Tasks.h"

#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace varrow {

MainWindow::MainWindow(VarrowAppModel& model, bool isStaticPreview,
                       platform::LoginItemControl& loginItem,
                       std::shared_ptr<platform::UserDefaults> viewPreferences, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_isStaticPreview(isStaticPreview)
    , m_loginItem(loginItem)
{
    setObjectName(QStringLiteral("varrow-main"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(isStaticPreview ? QStringLiteral("Varrow Preview") : QStringLiteral("Varrow"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new ContentView(model, !isStaticPreview, PriorityPanelMakers::standard(),
                                std::move(viewPreferences), this);
    layout->addWidget(m_content);
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, &MainWindow::settingsRequested);
    m_quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    // The settings window and dialogs quit too while this window is open.
    m_quitShortcut->setContext(Qt::ApplicationShortcut);
    connect(m_quitShortcut, &QShortcut::activated, this, &MainWindow::quitRequested);
    WindowActions* actions = m_content->windowActions();
    connect(actions, &WindowActions::settingsRequested, this, &MainWindow::settingsRequested);
    connect(actions, &WindowActions::quitRequested, this, &MainWindow::quitRequested);
}

bool MainWindow::offersQuit() const
{
    return m_content->windowActions()->quitOffered();
}

void MainWindow::setOffersQuit(bool offers)
{
    m_content->windowActions()->setQuitOffered(offers);
}

MainWindow::~MainWindow()
{
    // The poll loop belongs to the window's content.
    stopPolling();
}

void MainWindow::stopPolling()
{
    if (m_polling) {
        m_polling->cancel();
        m_polling.reset();
    }
}

void MainWindow::setVisible(bool visible)
{
    const bool first = visible && !m_started;
    if (first) {
        m_started = true;
        prepareFirstFrame();
        // A window the desktop never draws (on a hidden workspace) still gets going.
        QTimer::singleShot(firstFrameWait, this, &MainWindow::finishStartTask);
    }
    QWidget::setVisible(visible);
    if (first) {
        // Shown, not yet exposed: what showing set going (the scroll bar the laid-out page asks
        // for, the page laid out again beside it) is done before the first frame is drawn.
        ui::deliverPostedEvents();
    }
}

void MainWindow::prepareFirstFrame()
{
    // Before anything is laid out or drawn: what changes on a window already shown is laid out
    // and drawn again, and shows the user a window rearranging itself. The migration's write of
    // the settings file runs on the thread pool while the coordinator starts and the views
    // follow the migrated layout; it is finished (waited for) before the first frame.
    HomeDashboardLayoutStore* layout = m_content->layoutStore();
    layout->beginMigration();
    m_model.bootstrap();
    // What the migration and the restored state set going (the coordinator's first turn of its
    // start-up task, the views' rebuilds and refreshes) runs now, while the window is hidden.
    ui::deliverPostedEvents();
    layout->migratePresentationPreferencesIfNeeded();
    ui::deliverPostedEvents();
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_started && !m_finishedStart) {
        // After this frame has been flushed to the screen.
        QTimer::singleShot(0, this, &MainWindow::finishStartTask);
    }
}

void MainWindow::finishStartTask()
{
    if (m_finishedStart) {
        return;
    }
    m_finishedStart = true;
    if (!m_isStaticPreview) {
        // Let go: the file work runs on the thread pool, the outcome reaches the coordinator.
        async::letGo(LaunchAtLoginManager::syncInBackground(m_model.launchAtLoginEnabled(),
                                                            &m_model, m_loginItem, false));
        async::CancellationToken token;
        m_polling = token;
        // Let go: it runs until the token is cancelled with the window.
        async::letGo(m_model.monitorControlRequests(std::chrono::seconds(5), token));
    }
    Q_EMIT firstFrameShown();
}

bool MainWindow::focusNextPrevChild(bool next)
{
    return ui::moveFocusInLayoutOrder(this, next);
}

void MainWindow::machineDidWake()
{
    if (!m_isStaticPreview) {
        m_model.reconcileServicesAfterWake();
    }
}

} // namespace varrow
