/*
 * Holds the coordinator and the windows and tray built over it, and routes every way into and out
 * of the program. start() draws ahead, builds the model and opens the main window; the window's
 * first frame, or its destruction, then builds the tray once and emits started(). The model's
 * changed signal feeds onModelChanged, which relaunches the installed bundle on a new relaunch
 * request: it stops the runner, releases the single-instance channel, starts the new process and
 * queues quit(). quit() and aboutToQuit both stop polling and prepare the coordinator; the
 * destructor takes the windows down before the members they were given.
 */
#include "desktop/shell/VarrowDesktopScene.h"

#include "core/app/VarrowAppModel.h"
#include "core/domain/VarrowRuntimeMode.h"
#include "desktop/shell/CompositionRoot.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/MenuBarExtra.h"
#include "desktop/shell/WindowPlacement.h"
#include "desktop/ui/Tasks.h"
#include "platform/QSettingsUserDefaults.h"
#include "platform/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varrow {

namespace {

// Holds the URL text in its own frame; the model must outlive the task.
QCoro::Task<void> completeSignIn(VarrowAppModel* model, QString url)
{
    co_await model->handleMarquenCallback(std::move(url));
}

QCoro::Task<void> reportRelaunchFailure(VarrowAppModel* model)
{
    co_await model->relaunchFailedAfterUpdate();
}

} // namespace

// m_isStaticPreview and the login item read m_identity in the initialiser list, which works
// because m_identity is declared before both.
VarrowDesktopScene::VarrowDesktopScene(platform::BuildIdentity identity, ModelSource modelSource,
                                       QObject* parent)
    : QObject(parent)
    , m_identity(std::move(identity))
    , m_isStaticPreview(VarrowRuntimeMode::isStaticPreview(
          m_identity.bundleIdentifier, m_identity.environment, m_identity.arguments))
    , m_modelSource(std::move(modelSource))
    , m_loginItem(std::make_unique<platform::XdgAutostartLoginItem>(
          platform::XdgAutostartLoginItem::settingsFor(m_identity)))
{
    if (!m_modelSource) {
        m_modelSource = [this] { return makeVarrowAppModel(m_identity); };
    }
    // The coordinator learns of the end on every way out, not only "Quit".
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (m_mainWindow) {
            m_mainWindow->stopPolling();
        }
        // Skipped in a static preview and when no model was ever built, so quitting never creates
        // one.
        if (!m_isStaticPreview && m_model) {
            m_model->prepareForTermination();
        }
    });
}

VarrowDesktopScene::~VarrowDesktopScene()
{
    // A window that goes without a frame would set up the tray: not while the scene ends.
    if (m_mainWindow) {
        disconnect(m_mainWindow.data(), nullptr, this, nullptr);
    }
    // The windows go first because they were handed the model and the login item, which are
    // members destroyed after this body.
    delete m_mainWindow.data();
    delete m_settingsWindow.data();
    m_menuBarExtra.reset();
    // The coordinator may still publish while it is taken down.
    if (m_model) {
        disconnect(m_model.get(), nullptr, this, nullptr);
    }
}

VarrowAppModel& VarrowDesktopScene::model()
{
    // Records the relaunch request the model starts with, so onModelChanged reacts only to a later
    // change. A model built already asking for a relaunch does not relaunch until the request
    // drops and returns.
    if (!m_model) {
        m_model = m_modelSource();
        m_lastRelaunchRequest = m_model->shouldRelaunchAfterUpdate();
        connect(m_model.get(), &VarrowAppModel::changed, this, &VarrowDesktopScene::onModelChanged);
    }
    return *m_model;
}

void VarrowDesktopScene::setLoginItem(std::unique_ptr<platform::LoginItemControl> loginItem)
{
    m_loginItem = std::move(loginItem);
}

void VarrowDesktopScene::setViewPreferences(std::shared_ptr<platform::UserDefaults> preferences)
{
    m_viewPreferences = std::move(preferences);
}

void VarrowDesktopScene::adoptSingleInstanceChannel(
    std::unique_ptr<platform::SingleInstanceChannel> channel)
{
    m_channel = std::move(channel);
    // A null channel, as from a standalone start, is accepted and leaves links and activation
    // unrouted. A replaced channel is destroyed along with its connections.
    if (m_channel) {
        connect(m_channel.get(), &platform::SingleInstanceChannel::urlReceived, this,
                &VarrowDesktopScene::handleURL);
        connect(m_channel.get(), &platform::SingleInstanceChannel::activationRequested, this,
                &VarrowDesktopScene::openMainWindow);
    }
}

void VarrowDesktopScene::start()
{
    // Drawn on the pool while the model and the window are made.
    MainWindowFrame::drawRailAhead();
    ContentView::drawFirstScreenAhead();
    model();
    // The window exists only after this call, so the two connections below must follow it.
    openMainWindow();
    // The tray waits for the main window's first frame, or for the window to go first.
    connect(m_mainWindow.data(), &MainWindow::firstFrameShown, this, [this] { finishStart(true); });
    // The window is being taken down then: it is not asked about the tray.
    connect(m_mainWindow.data(), &QObject::destroyed, this, [this] { finishStart(false); });
}

void VarrowDesktopScene::finishStart(bool windowAlive)
{
    // The first of firstFrameShown and destroyed wins; the other finds the tray built and returns,
    // so started() is emitted once.
    if (m_menuBarExtra) {
        return;
    }
    m_menuBarExtra = std::make_unique<MenuBarExtra>(model(), !m_isStaticPreview);
    connect(m_menuBarExtra.get(), &MenuBarExtra::openMainWindowRequested, this,
            &VarrowDesktopScene::openMainWindow);
    connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, this,
            &VarrowDesktopScene::openSettings);
    connect(m_menuBarExtra.get(), &MenuBarExtra::quitRequested, this, &VarrowDesktopScene::quit);
    connect(this, &VarrowDesktopScene::didWake, m_menuBarExtra.get(),
            &MenuBarExtra::machineDidWake);
    connect(m_menuBarExtra.get(), &MenuBarExtra::trayShownChanged, this,
            &VarrowDesktopScene::followTray);
    // The first window opened before the tray was set up.
    if (windowAlive) {
        followTray();
    }
    Q_EMIT started();
}

void VarrowDesktopScene::followTray()
{
    if (m_mainWindow) {
        // Before finishStart m_menuBarExtra is null, so a window opened then offers Quit; a tray
        // that hides later turns it back on through trayShownChanged.
        m_mainWindow->setOffersQuit(!m_menuBarExtra || !m_menuBarExtra->isTrayShown());
    }
}

void VarrowDesktopScene::openMainWindow()
{
    if (!m_mainWindow) {
        // A static preview keeps null preferences unless some were set.
        if (!m_viewPreferences && !m_isStaticPreview) {
            // The coordinator's settings file: the layout stays with the build's own settings.
            m_viewPreferences = std::make_shared<platform::QSettingsUserDefaults>(
                platform::QSettingsUserDefaults::standardFilePath(m_identity.bundleIdentifier));
        }
        m_mainWindow = new MainWindow(model(), m_isStaticPreview, *m_loginItem, m_viewPreferences);
        connect(this, &VarrowDesktopScene::didWake, m_mainWindow.data(),
                &MainWindow::machineDidWake);
        connect(m_mainWindow.data(), &MainWindow::settingsRequested, this,
                &VarrowDesktopScene::openSettings);
        // The same orderly end as the tray's "Quit" and a termination signal.
        connect(m_mainWindow.data(), &MainWindow::quitRequested, this, &VarrowDesktopScene::quit,
                Qt::QueuedConnection);
        followTray();
        windowPlacement::place(m_mainWindow, QSize(1040, 720),
                               QSize(MainWindow::minimumWidth, MainWindow::minimumHeight), nullptr,
                               m_viewPreferences.get(), windowPlacement::mainWindowSizeKey);
        new WindowSizeMemory(m_mainWindow, m_viewPreferences, windowPlacement::mainWindowSizeKey);
    }
    // Clearing only the minimised bit keeps a maximised or full-screen state, and adding
    // WindowActive asks for focus as the window returns.
    if (m_mainWindow->isMinimized()) {
        m_mainWindow->setWindowState((m_mainWindow->windowState() & ~Qt::WindowMinimized) |
                                     Qt::WindowActive);
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void VarrowDesktopScene::openSettings()
{
    if (!m_settingsWindow) {
        auto* view =
            new DesktopSettingsView(model(), *m_loginItem, m_isStaticPreview, m_identity.arguments);
        // Closing deletes the view and clears m_settingsWindow, so the next call builds a fresh
        // one.
        view->setAttribute(Qt::WA_DeleteOnClose);
        m_settingsWindow = view;
        // The default size is 40 wider and 100 higher than the minimum. m_mainWindow is null here
        // when the main window is closed.
        windowPlacement::place(
            view,
            QSize(DesktopSettingsView::minimumWidth + 40, DesktopSettingsView::minimumHeight + 100),
            QSize(DesktopSettingsView::minimumWidth, DesktopSettingsView::minimumHeight),
            m_mainWindow, m_viewPreferences.get(), windowPlacement::settingsWindowSizeKey);
        new WindowSizeMemory(view, m_viewPreferences, windowPlacement::settingsWindowSizeKey);
    }
    if (m_settingsWindow->isMinimized()) {
        m_settingsWindow->setWindowState((m_settingsWindow->windowState() & ~Qt::WindowMinimized) |
                                         Qt::WindowActive);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

MainWindow* VarrowDesktopScene::mainWindow() const
{
    return m_mainWindow;
}

QWidget* VarrowDesktopScene::settingsWindow() const
{
    return m_settingsWindow;
}

void VarrowDesktopScene::handleURL(const QUrl& url)
{
    // In a static preview links are dropped without building the model.
    if (m_isStaticPreview) {
        return;
    }
    // Passed on as it came; the coordinator checks it against the sign-in it started.
    VarrowAppModel* coordinator = &model();
    // The coordinator pointer and a copy of the text are captured, as the task runs after this
    // call returns.
    const QString text = url.toString(QUrl::FullyEncoded);
    ui::startTask([coordinator, text] { return completeSignIn(coordinator, text); });
}

void VarrowDesktopScene::machineDidWake()
{
    if (!m_isStaticPreview) {
        Q_EMIT didWake();
    }
}

void VarrowDesktopScene::quit()
{
    // The poll pass under way stops at its next step instead of starting more requests.
    if (m_mainWindow) {
        m_mainWindow->stopPolling();
    }
    // The same steps as the aboutToQuit handler, done here before the loop is asked to end.
    if (!m_isStaticPreview && m_model) {
        m_model->prepareForTermination();
    }
    QCoreApplication::quit();
}

void VarrowDesktopScene::onModelChanged()
{
    if (!m_model) {
        return;
    }
    // A change from false to true relaunches outside a preview, a change from true to false only
    // records it, and a repeat of the same value does nothing.
    const bool request = m_model->shouldRelaunchAfterUpdate();
    if (request == m_lastRelaunchRequest) {
        return;
    }
    m_lastRelaunchRequest = request;
    if (request && !m_isStaticPreview) {
        relaunchInstalledVarrow();
    }
}

void VarrowDesktopScene::relaunchInstalledVarrow()
{
    VarrowAppModel& coordinator = *m_model;
    // A refusal from the coordinator ends the relaunch here, before the runner stops or the
    // channel is released.
    if (!coordinator.beginRelaunchAfterUpdate()) {
        return;
    }
    coordinator.stopRunner();
    // The bundle is expected at its fixed place under the home folder and becomes the new
    // process's working directory.
    const QString bundle = QDir::homePath() + QStringLiteral("/Applications/Varrow.app");
    const QString program = bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop");
    // The new instance must find the single-instance channel free, or it would hand itself
    // over to this one and end.
    std::optional<platform::SingleInstanceChannel::Settings> settings =
        platform::SingleInstanceChannel::settingsFor(m_identity);
    // Recorded before the release, so a failure below reclaims a channel only when this instance
    // held one.
    const bool hadChannel = m_channel != nullptr;
    m_channel.reset();
    // On success quit() is queued, so this call and the model's changed emission return before the
    // loop ends.
    if (QProcess::startDetached(program, {}, bundle)) {
        QMetaObject::invokeMethod(this, &VarrowDesktopScene::quit, Qt::QueuedConnection);
        return;
    }
    if (hadChannel && settings) {
        auto channel = std::make_unique<platform::SingleInstanceChannel>(*settings);
        // Adopted only if this instance becomes primary again; otherwise the channel is dropped
        // and the program runs without one.
        if (channel->start({}) == platform::SingleInstanceChannel::Role::primary) {
            adoptSingleInstanceChannel(std::move(channel));
        }
    }
    VarrowAppModel* target = &coordinator;
    // The coordinator hears of the failure through a task of its own, after the channel is
    // settled.
    ui::startTask([target] { return reportRelaunchFailure(target); });
}

} // namespace varrow
