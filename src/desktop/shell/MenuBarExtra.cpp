#include "desktop/shell/MenuBarExtra.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/SharedAssets.h"
#include "desktop/shell/VarrowMenuBarView.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace varrow {

namespace {

QCoro::Task<void> setMonitoring(VarrowAppModel* model, bool enabled)
{
    co_await model->setMonitoringEnabled(enabled);
}

QCoro::Task<void> setGPTConnection(VarrowAppModel* model, bool enabled)
{
    co_await model->setGPTConnectionEnabled(enabled);
}

QCoro::Task<void> stopEmergency(VarrowAppModel* model, EmergencyAuthority authority)
{
    co_await model->stopEmergencyAccess(std::move(authority));
}

QIcon trayImage()
{
    QIcon icon;
    for (const int size : {16, 18, 22, 24, 32, 36, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(varrowMenuBarImage(size)));
    }
    return icon;
}

} // namespace

MenuBarExtra::MenuBarExtra(VarrowAppModel& model, bool interactionsEnabled, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_interactionsEnabled(interactionsEnabled)
    , m_tray(new QSystemTrayIcon(this))
    , m_menu(new QMenu)
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
    , m_trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
{
    m_tray->setToolTip(QStringLiteral("Varrow"));
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showPanel();
                }
            });
    connect(m_menu, &QMenu::aboutToShow, this, &MenuBarExtra::refresh);
    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    refresh();
    // Without a tray nothing of it is ever seen: its images and panel are made only for one.
    checkTray();
    followDesktopTray();
}

void MenuBarExtra::followDesktopTray()
{
    // An X11 tray is the owner of the screen's tray manager selection. The xcb platform's native
    // interface announces it changing hands (a tray started, ended or replaced), as Qt's own tray
    // icon hears it. Its class is private to Qt; it is a QObject (its only base), whose signal is
    // found by name. Looked at after the announcement: an icon shown in its midst would hear it
    // too and dock a second time.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
        if (native != nullptr &&
            native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(checkTray()),
                    Qt::QueuedConnection);
        }
    }
    // A StatusNotifier tray is its watcher's name on the session bus, with the hosts that
    // register with it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    auto* owners =
        new QDBusServiceWatcher(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this, &MenuBarExtra::checkTray,
            Qt::QueuedConnection);
    for (const QString& host : {QStringLiteral("StatusNotifierHostRegistered"),
                                QStringLiteral("StatusNotifierHostUnregistered")}) {
        bus.connect(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, host, this,
                    SLOT(checkTray()));
    }
}

void MenuBarExtra::setTrayAvailability(std::function<bool()> available)
{
    m_trayAvailable = std::move(available);
    checkTray();
}

void MenuBarExtra::checkTray()
{
    const bool available = m_trayAvailable && m_trayAvailable();
    if (available == m_tray->isVisible()) {
        return;
    }
    if (available) {
        if (m_tray->icon().isNull()) {
            m_tray->setIcon(trayImage());
        }
        m_tray->show();
    } else {
        m_tray->hide();
        if (m_popup) {
            m_popup->hide();
        }
    }
    Q_EMIT trayShownChanged(available);
}

VarrowMenuBarView* MenuBarExtra::panel()
{
    if (!m_panel) {
        m_popup = new QWidget(nullptr, Qt::Popup);
        m_popup->setObjectName(QStringLiteral("menuBarPopup"));
        auto* layout = new QVBoxLayout(m_popup);
        layout->setContentsMargins(0, 0, 0, 0);
        m_panel = new VarrowMenuBarView(m_model, m_interactionsEnabled, m_popup);
        layout->addWidget(m_panel);
        connect(m_panel, &VarrowMenuBarView::openMainWindowRequested, this, [this] {
            m_popup->hide();
            Q_EMIT openMainWindowRequested();
        });
        connect(m_panel, &VarrowMenuBarView::quitRequested, this, &MenuBarExtra::quitRequested);
        connect(m_panel, &VarrowMenuBarView::settingsRequested, this, [this] {
            m_popup->hide();
            Q_EMIT settingsRequested();
        });
    }
    return m_panel;
}

MenuBarExtra::~MenuBarExtra()
{
    m_tray->hide();
    m_tray->setContextMenu(nullptr);
    delete m_popup.data();
    delete m_menu;
}

bool MenuBarExtra::isTrayShown() const
{
    return m_tray->isVisible();
}

QList<QAction*> MenuBarExtra::menuActions() const
{
    QList<QAction*> actions;
    for (QAction* action : m_menu->actions()) {
        if (!action->isSeparator()) {
            actions << action;
        }
    }
    return actions;
}

void MenuBarExtra::showPanel()
{
    panel()->refresh();
    m_popup->adjustSize();
    // Near the tray icon where the tray says where it is, else at the pointer.
    QPoint anchor = m_tray->geometry().isValid() ? m_tray->geometry().bottomLeft() : QCursor::pos();
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        anchor.setX(qBound(area.left(), anchor.x(), area.right() - m_popup->width()));
        anchor.setY(qBound(area.top(), anchor.y(), area.bottom() - m_popup->height()));
    }
    m_popup->move(anchor);
    m_popup->show();
}

void MenuBarExtra::refresh()
{
    // An open menu is not rebuilt under the pointer; it is rebuilt each time it opens.
    if (!m_menu->isVisible()) {
        rebuildMenu();
    }
}

void MenuBarExtra::rebuildMenu()
{
    m_menu->clear();
    VarrowAppModel* target = &m_model;

    QAction* posture =
        m_menu->addAction(QStringLiteral("Varrow \u2013 ") + title(m_model.currentPosture()));
    posture->setEnabled(false);
    m_menu->addSeparator();

    // Checked shows the stored value; a click asks the coordinator and the mark moves once the
    // value is stored. The checks run in the runner: a copy without it offers a line, no switch.
    if (m_model.hasRunnerRuntime()) {
        QAction* monitoring = m_menu->addAction(QStringLiteral("Background monitoring"));
        monitoring->setCheckable(true);
        monitoring->setChecked(m_model.monitoringEnabled());
        connect(monitoring, &QAction::triggered, this, [this, target, monitoring] {
            const bool wanted = !m_model.monitoringEnabled();
            monitoring->setChecked(m_model.monitoringEnabled());
            ui::startTask([target, wanted] { return setMonitoring(target, wanted); });
        });
    } else {
        m_menu->addAction(QStringLiteral("Background monitoring: not installed with this copy"))
            ->setEnabled(false);
    }
    QAction* gpt = m_menu->addAction(QStringLiteral("Allow ChatGPT connections"));
    gpt->setCheckable(true);
    gpt->setChecked(m_model.gptConnectionEnabled());
    connect(gpt, &QAction::triggered, this, [this, target, gpt] {
        const bool wanted = !m_model.gptConnectionEnabled();
        gpt->setChecked(m_model.gptConnectionEnabled());
        ui::startTask([target, wanted] { return setGPTConnection(target, wanted); });
    });

    const QList<EmergencyAuthority> authorities = m_model.activeEmergencyAuthorities();
    if (!authorities.isEmpty()) {
        m_menu->addSeparator();
        for (const EmergencyAuthority& authority : authorities) {
            QAction* stop = m_menu->addAction(VarrowMenuBarView::stopButtonTitle(authority));
            connect(stop, &QAction::triggered, this, [target, authority] {
                ui::startTask([target, authority] { return stopEmergency(target, authority); });
            });
        }
    }
    m_menu->addSeparator();
    QAction* open = m_menu->addAction(QStringLiteral("Open Varrow"));
    connect(open, &QAction::triggered, this, &MenuBarExtra::openMainWindowRequested);
    QAction* settings = m_menu->addAction(QStringLiteral("Settings\u2026"));
    connect(settings, &QAction::triggered, this, &MenuBarExtra::settingsRequested);
    QAction* quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(quit, &QAction::triggered, this, [this] {
        m_model.prepareForTermination();
        Q_EMIT quitRequested();
    });

    if (!m_interactionsEnabled) {
        // A static preview shows the menu but nothing in it acts.
        for (QAction* action : m_menu->actions()) {
            action->setEnabled(false);
        }
    }
}

void MenuBarExtra::machineDidWake()
{
    // The panel reconciles the services after a wake, even while the main window is closed.
    panel()->machineDidWake();
}

} // namespace varrow
