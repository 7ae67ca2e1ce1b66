/*
 * Builds the tray panel and keeps it in step with the app model. The constructor lays out the
 * header (brand image, posture label, runner dot), the monitoring and GPT switches, an empty
 * column for stop buttons and the footer buttons, then fills them with one direct refresh(). Later
 * refreshes go through the CoalescedRefresh each time the model's changed or the runner
 * supervisor's healthChanged signal fires. Switch flips and stop clicks start coroutine tasks on
 * the model and do not change the widgets themselves, so a switch only moves when a later refresh
 * reads the model's value back.
 */
#include "desktop/shell/VarrowMenuBarView.h"

#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/dashboard/HomeDashboardViews.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Inert.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

// Each helper wraps one awaited model call in its own coroutine, so the lambda given to
// ui::startTask makes a fresh Task from its captured pointer and value on every click.
QCoro::Task<void> setMonitoring(VarrowAppModel* model, bool enabled)
{
    co_await model->setMonitoringEnabled(enabled);
}

QCoro::Task<void> setGPTConnection(VarrowAppModel* model, bool enabled)
{
    co_await model->setGPTConnectionEnabled(enabled);
}

// The authority arrives by value, as a copy of the one the click lambda captured, so moving it on
// leaves that capture intact for another click.
QCoro::Task<void> stopEmergency(VarrowAppModel* model, EmergencyAuthority authority)
{
    co_await model->stopEmergencyAccess(std::move(authority));
}

// Renders the image at device pixels and clips it to corners of 8 points, then tags the pixmap
// with the ratio: size 36 at ratio 2 gives a 72-pixel image with 16-pixel corners that lays out as
// 36 points.
QPixmap roundedBrand(int size, qreal ratio)
{
    QImage image = ui::brandImage(qRound(size * ratio));
    QPixmap rounded(image.size());
    rounded.fill(Qt::transparent);
    {
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), image.size()), 8 * ratio, 8 * ratio);
        painter.setClipPath(clip);
        painter.drawImage(0, 0, image);
    }
    rounded.setDevicePixelRatio(ratio);
    return rounded;
}

// A one-point rule painted in white at 12% opacity across the full width.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), ui::withOpacity(ui::colors::white(), 0.12));
    }
};

} // namespace

// m_refresh is created before any widget and holds a callback to refresh(), which it can run from
// any watched signal once wired below.
VarrowMenuBarView::VarrowMenuBarView(VarrowAppModel& model, bool interactionsEnabled,
                                     QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_interactionsEnabled(interactionsEnabled)
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("varrowMenuBarView"));
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* brand = new QLabel(this);
    // The pixmap follows the widget's device pixel ratio at construction, and the label is fixed
    // to the same 36 points.
    brand->setPixmap(roundedBrand(36, devicePixelRatioF()));
    brand->setFixedSize(36, 36);
    header->addWidget(brand);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(ui::makeLabel(QStringLiteral("Varrow"), ui::TextStyle::headline,
                                   ui::colors::primary(), ui::Wrap::singleLine, this));
    // Starts empty; the refresh() at the end of the constructor sets the posture title.
    m_posture = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary(),
                              ui::Wrap::singleLine, this);
    m_posture->setObjectName(QStringLiteral("postureLabel"));
    names->addWidget(m_posture);
    header->addLayout(names);
    header->addStretch(1);
    // Starts orange, which is also the colour refresh() uses while the runner is not running.
    m_runnerDot = new ui::StatusDot(9, ui::colors::orange(), this);
    m_runnerDot->setObjectName(QStringLiteral("runnerDot"));
    header->addWidget(m_runnerDot, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(makeDivider());

    m_monitoring = new ui::LabeledSwitch(QStringLiteral("Background monitoring"), this);
    m_monitoring->setObjectName(QStringLiteral("monitoringSwitch"));
    m_gpt = new ui::LabeledSwitch(QStringLiteral("Allow ChatGPT connections"), this);
    m_gpt->setObjectName(QStringLiteral("gptConnectionSwitch"));
    m_monitoringNotInstalled =
        ui::makeLabel(homeDashboard::monitoringWithoutLocalProtection(), ui::TextStyle::caption,
                      ui::colors::secondary(), ui::Wrap::wrap, this);
    m_monitoringNotInstalled->setObjectName(QStringLiteral("monitoringNotInstalled"));
    // Hidden at first, which lets the isHidden() check in refresh() work out whether the first
    // pass needs to swap it with the switch.
    m_monitoringNotInstalled->hide();
    // The line under its switch's title, as a detail rather than a row of its own.
    auto* monitoring = new QVBoxLayout;
    monitoring->setSpacing(4);
    monitoring->addWidget(m_monitoring);
    monitoring->addWidget(m_monitoringNotInstalled);
    column->addLayout(monitoring);
    column->addWidget(m_gpt);
    // The lambdas capture the model pointer rather than this, so a started task holds only the
    // model. The connection's context is this, so a click after the panel is gone starts nothing.
    VarrowAppModel* target = &m_model;
    // The requested state is not applied to the switch here; refresh() sets it from
    // monitoringEnabled() once the model reports the change.
    connect(m_monitoring->toggle(), &ui::VarrowSwitch::flipRequested, this, [target](bool on) {
        ui::startTask([target, on] { return setMonitoring(target, on); });
    });
    connect(m_gpt->toggle(), &ui::VarrowSwitch::flipRequested, this, [target](bool on) {
        ui::startTask([target, on] { return setGPTConnection(target, on); });
    });

    // The divider above the stop buttons is kept as a member so refresh() can hide it while there
    // are no active authorities.
    m_emergencyDivider = makeDivider();
    column->addWidget(m_emergencyDivider);
    m_emergencyColumn = new QVBoxLayout;
    m_emergencyColumn->setSpacing(8);
    column->addLayout(m_emergencyColumn);

    column->addWidget(makeDivider());

    auto* footer = new QHBoxLayout;
    m_open = ui::makeButton(QStringLiteral("Open Varrow"), ui::ButtonStyle::bordered,
                            ui::defaultTint(), this);
    m_settings = ui::makeButton(QStringLiteral("Settings"), ui::ButtonStyle::bordered,
                                ui::defaultTint(), this);
    m_quit =
        ui::makeButton(QStringLiteral("Quit"), ui::ButtonStyle::bordered, ui::defaultTint(), this);
    footer->addWidget(m_open);
    footer->addWidget(m_settings);
    footer->addStretch(1);
    footer->addWidget(m_quit);
    column->addLayout(footer);
    connect(m_open, &QPushButton::clicked, this, &VarrowMenuBarView::openMainWindowRequested);
    connect(m_settings, &QPushButton::clicked, this, &VarrowMenuBarView::settingsRequested);
    // The model prepares for termination before the signal goes out, so whoever handles
    // quitRequested finds it already prepared.
    connect(m_quit, &QPushButton::clicked, this, [this] {
        m_model.prepareForTermination();
        Q_EMIT quitRequested();
    });

    // Applied after every child exists, so the inert state covers the whole built panel.
    if (!m_interactionsEnabled) {
        ui::makeInert(this);
    }
    // Watching starts only after construction, and the direct refresh() fills the panel before any
    // watched signal can arrive.
    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    m_refresh->watch(&m_model.runnerSupervisor(), &RunnerSupervisor::healthChanged);
    refresh();
}

QWidget* VarrowMenuBarView::makeDivider()
{
    return new Divider(this);
}

// autonomousContainment gives "emergency"; any other mode gives "incident".
QString VarrowMenuBarView::stopButtonTitle(const EmergencyAuthority& authority)
{
    return QStringLiteral("Stop ") +
           (authority.mode == EmergencyAccessMode::autonomousContainment
                ? QStringLiteral("emergency")
                : QStringLiteral("incident")) +
           QStringLiteral(" response now");
}

void VarrowMenuBarView::refresh()
{
    m_posture->setText(title(m_model.currentPosture()));
    const RunnerHealth& health = m_model.runnerSupervisor().health();
    // The accessible name carries the health's short label, so colour is not the only cue.
    m_runnerDot->setColor(health.isRunning() ? ui::colors::green() : ui::colors::orange());
    m_runnerDot->setAccessibleName(health.shortLabel());
    m_monitoring->toggle()->setOn(m_model.monitoringEnabled());
    // The checks run in the runner: without it no switch, and the line says why.
    const bool installed = m_model.hasRunnerRuntime();
    // Visibility is touched only when the state differs. Hidden line and runtime present: true
    // equals true, nothing changes. Hidden line and no runtime: the switch is disabled and hidden,
    // and the line is shown.
    if (m_monitoringNotInstalled->isHidden() != installed) {
        m_monitoring->toggle()->setEnabled(installed);
        m_monitoring->toggle()->setHidden(!installed);
        m_monitoringNotInstalled->setHidden(installed);
    }
    m_gpt->toggle()->setOn(m_model.gptConnectionEnabled());

    const QList<EmergencyAuthority> authorities = m_model.activeEmergencyAuthorities();
    // The divider is updated on every pass, even when the buttons are kept below.
    m_emergencyDivider->setVisible(!authorities.isEmpty());
    // An unchanged list keeps the existing buttons and their connections. This relies on
    // EmergencyAuthority equality.
    if (authorities == m_stopButtonAuthorities) {
        return;
    }
    m_stopButtonAuthorities = authorities;
    // Deleting a button also takes it out of m_emergencyColumn, and the list is then cleared, so
    // no stale pointer remains.
    for (QPushButton* button : std::as_const(m_stopButtons)) {
        delete button;
    }
    m_stopButtons.clear();
    VarrowAppModel* target = &m_model;
    for (const EmergencyAuthority& authority : authorities) {
        QPushButton* button =
            ui::makeButton(stopButtonTitle(authority), ui::ButtonStyle::borderedProminent,
                           ui::colors::red(), this);
        button->setObjectName(QStringLiteral("stopEmergencyButton"));
        // No confirmation step: stopping is always safe.
        connect(button, &QPushButton::clicked, this, [target, authority] {
            ui::startTask([target, authority] { return stopEmergency(target, authority); });
        });
        m_emergencyColumn->addWidget(button);
        m_stopButtons << button;
    }
}

// In a static preview the wake is ignored, so the model is asked to reconcile its services only
// where the panel takes interactions.
void VarrowMenuBarView::machineDidWake()
{
    if (m_interactionsEnabled) {
        m_model.reconcileServicesAfterWake();
    }
}

} // namespace varrow
