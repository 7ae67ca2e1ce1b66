/*
 * Shows the local runner's state in a card: a coloured dot, a status word, at most one action and
 * an explanatory note. The action is a restart button for a runner that is down, a plain restart,
 * or a note pointing at the emergency banner. refresh recomputes everything from the model and the
 * runner supervisor's health. It runs again through m_refresh whenever the model or the supervisor
 * signals a change. statusLabel and color each derive the state on their own, and refresh uses
 * both.
 */
#include "desktop/shell/RunnerPanel.h"

#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

// Shown while the runtime is installed but the panel is waiting for setup.
const QString setupNote = QStringLiteral(
    "Sign in to finish setup. Selected background checks and the local CLI will start during "
    "setup; ChatGPT remains optional.");
const QString dutyNote = QStringLiteral(
    "Keeps the local CLI available and runs monitoring or ChatGPT work according to the "
    "independent controls on Home. Closing the main window leaves these services on duty; open "
    "Varrow again from the system tray or your applications.");
// Takes precedence over the other notes whenever the model has no runner runtime.
const QString notInstalledNote = QStringLiteral(
    "Local protection (background checks, local tools and the command-line tool) is not "
    "installed with this copy of Varrow.");

// The card's heading: a small symbol and the title in one row, with a stretch so both sit at the
// left.
QWidget* makeTitle(QWidget* parent)
{
    auto* title = new QWidget(parent);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = new QLabel(title);
    symbol->setPixmap(ui::symbolPixmap(QStringLiteral("bolt.shield"), ui::colors::primary(), 14));
    row->addWidget(symbol);
    row->addWidget(ui::makeLabel(QStringLiteral("Local Varrow services"), ui::TextStyle::headline,
                                 ui::colors::primary(), ui::Wrap::singleLine));
    row->addStretch(1);
    return title;
}

} // namespace

RunnerPanel::RunnerPanel(VarrowAppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("runnerPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    ui::Card* card = ui::makeStatusPanelCard(this);
    outer->addWidget(card);
    QVBoxLayout* column = card->column();
    column->addWidget(makeTitle(card));

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_dot = new ui::StatusDot(10, ui::colors::gray(), card);
    m_status = ui::makeLabel(QString(), ui::TextStyle::body, ui::colors::primary(),
                             ui::Wrap::singleLine, card);
    m_status->setObjectName(QStringLiteral("runnerStatusLabel"));
    m_restartServices = ui::makeButton(QStringLiteral("Restart services"),
                                       ui::ButtonStyle::borderedProminent, ui::defaultTint(), card);
    m_restartServices->setObjectName(QStringLiteral("restartServicesButton"));
    m_restart = ui::makeButton(QStringLiteral("Restart"), ui::ButtonStyle::bordered,
                               ui::defaultTint(), card);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    // Takes the place of Restart while any emergency authority is active. refresh shows at most
    // one of the three controls.
    m_emergencyNote = ui::makeLabel(QStringLiteral("Use \u201cStop access now\u201d above"),
                                    ui::font(ui::TextStyle::caption, QFont::Medium),
                                    ui::colors::red(), ui::Wrap::singleLine, card);
    m_emergencyNote->setObjectName(QStringLiteral("emergencyNote"));
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_status, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    statusRow->addWidget(m_restartServices);
    statusRow->addWidget(m_restart);
    statusRow->addWidget(m_emergencyNote);
    column->addLayout(statusRow);

    m_note = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary(),
                           ui::Wrap::wrap, card);
    m_note->setObjectName(QStringLiteral("runnerNote"));
    column->addWidget(m_note);
    column->addStretch(1);

    // Both buttons restart the runner; the model returns at once and works in its own task.
    const auto restart = [this] { m_model.startRunner(); };
    connect(m_restartServices, &QPushButton::clicked, this, restart);
    connect(m_restart, &QPushButton::clicked, this, restart);

    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    // The supervisor's own notices too, so the status never lags behind the runner.
    m_refresh->watch(&m_model.runnerSupervisor(), &RunnerSupervisor::healthChanged);
    refresh();
}

bool RunnerPanel::isWaitingForSetup() const
{
    // Both conditions are needed: a runner that is already running while signed out reports its
    // real health instead of "Starts during setup".
    return m_model.lifecycle().kind() == LifecycleState::Kind::signedOut &&
           !m_model.runnerSupervisor().health().isRunning();
}

QString RunnerPanel::statusLabel() const
{
    // The runtime check comes first, so a copy without one reads "Not installed with this copy"
    // even while signed out.
    if (!m_model.hasRunnerRuntime()) {
        return QStringLiteral("Not installed with this copy");
    }
    if (isWaitingForSetup()) {
        return QStringLiteral("Starts during setup");
    }
    switch (m_model.runnerSupervisor().health().kind()) {
    case RunnerHealth::Kind::running: return QStringLiteral("Running");
    case RunnerHealth::Kind::failed: return QStringLiteral("Needs attention");
    case RunnerHealth::Kind::stopped: return QStringLiteral("Stopped");
    case RunnerHealth::Kind::starting: return QStringLiteral("Starting");
    }
    // Reached only for a kind value outside the four listed.
    return {};
}

QColor RunnerPanel::color() const
{
    // Gray whenever statusLabel gives one of its two early answers, so the dot matches the text.
    if (isWaitingForSetup() || !m_model.hasRunnerRuntime()) {
        return ui::colors::gray();
    }
    switch (m_model.runnerSupervisor().health().kind()) {
    case RunnerHealth::Kind::running: return ui::colors::green();
    case RunnerHealth::Kind::failed: return ui::colors::red();
    case RunnerHealth::Kind::stopped: return ui::colors::gray();
    case RunnerHealth::Kind::starting: return ui::colors::orange();
    }
    return ui::colors::gray();
}

void RunnerPanel::refresh()
{
    const bool installed = m_model.hasRunnerRuntime();
    // Without a runtime nothing can start, so nothing offers to.
    const bool waiting = isWaitingForSetup() || !installed;
    const RunnerHealth::Kind health = m_model.runnerSupervisor().health().kind();
    // Starting counts as up, so a runner that is still starting offers Restart, not Restart
    // services.
    const bool down = health == RunnerHealth::Kind::failed || health == RunnerHealth::Kind::stopped;
    const bool emergency = !m_model.activeEmergencyAuthorities().isEmpty();

    m_dot->setColor(color());
    m_status->setText(statusLabel());
    // When not waiting, exactly one of these three shows: down gives Restart services, up without
    // an emergency gives Restart, and up with one gives the note. While waiting, none shows.
    // Example: installed, signed in, health stopped, one authority active. down is true, so
    // Restart services shows and the note stays hidden.
    m_restartServices->setVisible(!waiting && down);
    m_restart->setVisible(!waiting && !down && !emergency);
    m_emergencyNote->setVisible(!waiting && !down && emergency);
    // Example: with no runtime the note is notInstalledNote, even while signed out. Installed,
    // signed out and the runner not running gives setupNote. Every other case gives dutyNote.
    m_note->setText(!installed ? notInstalledNote : waiting ? setupNote : dutyNote);
}

} // namespace varrow
