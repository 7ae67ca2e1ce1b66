/*
 * Turns the model's lifecycle, runner health, runtime presence, preferences and control channel
 * into a status card with a header and four tiles. presentationState reduces those inputs to one
 * of five states. header and the tile functions then map that state, plus at most one other input
 * or two, to a text and a colour. ProtectionOverview::shown gathers every result into one Shown
 * value; build lays it out and records it, and the model's change signal compares against it to
 * decide whether to rebuild. placeTiles flows the tiles into a grid from the width alone, both
 * after each build and on each resize.
 */
#include "desktop/dashboard/ProtectionOverview.h"

#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Tasks.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace varrow {

namespace protectionOverview {

using State = LocalServicesPresentationState;
namespace colors = ui::colors;

State presentationState(const LifecycleState& lifecycle, const RunnerHealth& health,
                        bool hasRunnerRuntime)
{
    // Running is checked first, so it wins over every other input: a running runner reads onDuty
    // even when hasRunnerRuntime is false or the user is signed out.
    if (health.kind() == RunnerHealth::Kind::running) {
        return State::onDuty;
    }
    if (!hasRunnerRuntime) {
        return State::notInstalled;
    }
    // This comes before the starting check, so a runner that is starting while signed out still
    // shows startsDuringSetup.
    if (lifecycle.kind() == LifecycleState::Kind::signedOut) {
        return State::startsDuringSetup;
    }
    if (health.kind() == RunnerHealth::Kind::starting) {
        return State::startingUp;
    }
    // Any other health, such as failed or stopped, with the runtime present and the user signed
    // in, lands here.
    return State::needsAttention;
}

Header header(State state)
{
    switch (state) {
    case State::onDuty:
        return {QStringLiteral("Local Varrow is on duty"),
                QStringLiteral("Local tools stay available while Varrow is open. Background "
                               "monitoring and ChatGPT access are managed separately."),
                QStringLiteral("checkmark.shield.fill"), colors::green()};
    case State::startingUp:
        return {QStringLiteral("Varrow services are starting"),
                QStringLiteral("Local tools and any selected background services will be "
                               "available shortly."),
                QStringLiteral("shield.fill"), colors::secondary()};
    case State::startsDuringSetup:
        return {QStringLiteral("Varrow services start during setup"),
                QStringLiteral("Sign in to continue. Selected background checks and local tools "
                               "start during setup; ChatGPT remains optional."),
                QStringLiteral("shield.fill"), colors::secondary()};
    case State::needsAttention:
        return {QStringLiteral("Varrow services need attention"),
                QStringLiteral("Restart services to restore the local CLI and any enabled "
                               "monitoring or ChatGPT connection."),
                QStringLiteral("exclamationmark.shield.fill"), colors::orange()};
    case State::notInstalled:
        return {QStringLiteral("Local protection is not installed"),
                QStringLiteral("This copy of Varrow came without its local runner, so background "
                               "checks and local tools are not available."),
                QStringLiteral("shield.fill"), colors::secondary()};
    }
    // Reached only for a value outside the five enumerators; it gives empty texts and a default,
    // invalid QColor.
    return {};
}

// Each state that can run monitoring honours the preference. notInstalled ignores it, and
// startsDuringSetup shows the choice rather than On or Off.
TileValue monitoringOverview(State state, bool monitoringEnabled)
{
    const auto off = TileValue{QStringLiteral("Off"), colors::secondary()};
    switch (state) {
    case State::onDuty:
        return monitoringEnabled ? TileValue{QStringLiteral("On"), colors::green()} : off;
    case State::startingUp:
        return monitoringEnabled ? TileValue{QStringLiteral("Starting"), colors::secondary()} : off;
    case State::startsDuringSetup:
        return {monitoringEnabled ? QStringLiteral("Starts during setup")
                                  : QStringLiteral("Not selected"),
                colors::secondary()};
    case State::needsAttention:
        return monitoringEnabled
                   ? TileValue{QStringLiteral("Selected, not running"), colors::secondary()}
                   : off;
    case State::notInstalled: return {QStringLiteral("Not installed"), colors::secondary()};
    }
    return off;
}

// Only onDuty and notInstalled read the channel's kind, and they ignore gptConnectionEnabled. The
// other three states ignore the channel.
TileValue cloudDeliveryOverview(State state, bool gptConnectionEnabled,
                                const ControlChannelStatus& channel)
{
    using K = ControlChannelStatus::Kind;
    switch (state) {
    case State::onDuty:
    case State::notInstalled:
        switch (channel.kind()) {
        case K::disabled: return {QStringLiteral("Off"), colors::secondary()};
        case K::signInRequired: return {QStringLiteral("Sign in required"), colors::red()};
        case K::checking: return {QStringLiteral("Checking\u2026"), colors::orange()};
        case K::ready: return {QStringLiteral("Ready"), colors::green()};
        case K::approvalPending: return {QStringLiteral("Approval needed"), colors::orange()};
        case K::degraded: return {QStringLiteral("Needs attention"), colors::red()};
        }
        // A channel kind outside the six handled ones falls through to the empty value below.
        break;
    case State::startingUp:
        return {gptConnectionEnabled ? QStringLiteral("Waiting for services")
                                     : QStringLiteral("Turned off"),
                colors::secondary()};
    case State::startsDuringSetup: return {QStringLiteral("Not connected"), colors::secondary()};
    case State::needsAttention:
        return gptConnectionEnabled
                   ? TileValue{QStringLiteral("Unavailable while stopped"), colors::orange()}
                   : TileValue{QStringLiteral("Turned off"), colors::secondary()};
    }
    return {};
}

// Only startsDuringSetup renames the tile; every other state keeps "Protection level".
QString protectionTileTitle(State state)
{
    return state == State::startsDuringSetup ? QStringLiteral("Selected protection")
                                             : QStringLiteral("Protection level");
}

// The posture text comes from title(posture) in every state. The colour is grey while in setup or
// not installed, whatever the posture. Otherwise it is yellow for incidentResponse, red for
// emergencyResponse and green for any other posture.
TileValue protectionTile(State state, ProtectionPosture posture)
{
    QColor color = colors::green();
    if (state == State::startsDuringSetup || state == State::notInstalled) {
        color = colors::secondary();
    } else if (posture == ProtectionPosture::incidentResponse) {
        color = ui::yellowColor();
    } else if (posture == ProtectionPosture::emergencyResponse) {
        color = colors::red();
    }
    return {title(posture), color};
}

// The health is read only in needsAttention: failed shows red "Needs attention", and any other
// health, such as stopped, shows grey "Stopped".
TileValue localToolsOverview(State state, const RunnerHealth& health)
{
    switch (state) {
    case State::onDuty: return {QStringLiteral("Running"), colors::green()};
    case State::startingUp: return {QStringLiteral("Starting"), colors::secondary()};
    case State::startsDuringSetup:
        return {QStringLiteral("Starts during setup"), colors::secondary()};
    case State::notInstalled: return {QStringLiteral("Not installed"), colors::secondary()};
    case State::needsAttention:
        return health.kind() == RunnerHealth::Kind::failed
                   ? TileValue{QStringLiteral("Needs attention"), colors::red()}
                   : TileValue{QStringLiteral("Stopped"), colors::secondary()};
    }
    return {};
}

} // namespace protectionOverview

namespace {

// The four tiles' symbols.
const QString monitoringSymbol = QStringLiteral("waveform.path.ecg");
const QString cloudSymbol = QStringLiteral("person.crop.circle.badge.checkmark");
const QString protectionSymbol = QStringLiteral("scope");
const QString toolsSymbol = QStringLiteral("terminal");

} // namespace

// The four inputs are stored for the getters and used once to build the child widgets; the tile
// never updates them, so a changed value needs a new tile.
StatusTile::StatusTile(const QString& title, const QString& value, const QString& systemImage,
                       const QColor& color, QWidget* parent)
    : QFrame(parent)
    , m_title(title)
    , m_value(value)
    , m_systemImage(systemImage)
    , m_color(color)
{
    setObjectName(QStringLiteral("statusTile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new ui::SymbolView(systemImage, color, symbolSize, this), 0, Qt::AlignLeft);
    auto* valueLabel = ui::makeLabel(value, ui::font(ui::TextStyle::callout, QFont::DemiBold),
                                     ui::colors::primary(), ui::Wrap::wrap, this);
    valueLabel->setObjectName(QStringLiteral("statusTile.value"));
    // Caps the value at two lines plus 2 px; with a line spacing of 16 the limit is 34 px. Longer
    // text is clipped rather than growing the tile.
    valueLabel->setMaximumHeight(valueLabel->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(valueLabel);
    auto* titleLabel =
        ui::makeLabel(title, ui::TextStyle::caption, ui::colors::secondary(), ui::Wrap::wrap, this);
    titleLabel->setObjectName(QStringLiteral("statusTile.title"));
    column->addWidget(titleLabel);
    // Content at the top; the wrapped labels keep the tile's full width, so they are never cut.
    column->addStretch(1);
    // Keeps tiles of short values level with each other in a grid row.
    setMinimumHeight(74);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Screen readers get both parts in one name, for example "Monitoring: On".
    setAccessibleName(title + QStringLiteral(": ") + value);
}

void StatusTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Paints only the rounded face at radius 11, the window background at 70% opacity; the symbol
    // and the labels are child widgets drawn over it.
    ui::paintRoundedFace(&painter, rect(), 11,
                         ui::withOpacity(ui::colors::windowBackground(), 0.7));
}

ProtectionOverview::ProtectionOverview(VarrowAppModel& model, QWidget* parent)
    : RebuildingView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("protectionOverview"));
    // These 20 px side margins are the 40 that placeTiles subtracts from the width.
    contentLayout()->setContentsMargins(20, 20, 20, 20);
    contentLayout()->setSpacing(18);
    // Rebuilt only for a change it shows: a rebuild lays out every text of the card again.
    connect(&model, &VarrowAppModel::changed, this, [this] {
        if (shown() != m_shown) {
            scheduleRebuild();
        }
    });
    // Builds at once instead of waiting for the first model change.
    rebuild();
}

// The state is computed once and passed to every tile function, so all tiles agree. channelWarning
// is set only for a degraded channel and carries its message, so a new message while degraded also
// counts as a change.
ProtectionOverview::Shown ProtectionOverview::shown() const
{
    namespace po = protectionOverview;
    const RunnerHealth& health = m_model.runnerSupervisor().health();
    const auto state =
        po::presentationState(m_model.lifecycle(), health, m_model.hasRunnerRuntime());
    const ControlChannelStatus& channel = m_model.controlChannelStatus();
    return {state,
            po::monitoringOverview(state, m_model.monitoringEnabled()),
            po::cloudDeliveryOverview(state, m_model.gptConnectionEnabled(), channel),
            po::protectionTile(state, m_model.currentPosture()),
            po::localToolsOverview(state, health),
            channel.kind() == ControlChannelStatus::Kind::degraded
                ? std::optional<QString>(channel.message())
                : std::nullopt};
}

// Five entries: the header symbol, which varies with the state, and the four fixed tile symbols.
// They use the same constants as build, so the list matches what is drawn.
QList<ui::SymbolSize>
ProtectionOverview::symbolsDrawn(protectionOverview::LocalServicesPresentationState state)
{
    return {{protectionOverview::header(state).systemImage, headerSymbolSize},
            {monitoringSymbol, StatusTile::symbolSize},
            {cloudSymbol, StatusTile::symbolSize},
            {protectionSymbol, StatusTile::symbolSize},
            {toolsSymbol, StatusTile::symbolSize}};
}

void ProtectionOverview::build(QBoxLayout* layout)
{
    namespace po = protectionOverview;
    const Shown current = shown();
    // Recorded before laying out, so the comparison in the change handler is made against exactly
    // what this build draws.
    m_shown = current;
    const auto state = current.state;
    const auto head = po::header(state);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(14);
    headerRow->addWidget(new ui::SymbolView(head.systemImage, head.color, headerSymbolSize), 0,
                         Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* title = ui::makeLabel(head.title, ui::font(ui::TextStyle::title2, QFont::DemiBold));
    title->setObjectName(QStringLiteral("protectionOverview.title"));
    texts->addWidget(title);
    auto* detail = ui::makeLabel(head.detail, ui::TextStyle::body, ui::colors::secondary());
    detail->setObjectName(QStringLiteral("protectionOverview.detail"));
    texts->addWidget(detail);
    headerRow->addLayout(texts, 1);
    // The restart button exists only in needsAttention, which is why restartButton can return
    // null.
    if (state == po::LocalServicesPresentationState::needsAttention) {
        auto* restart =
            ui::makeButton(QStringLiteral("Restart services"), ui::ButtonStyle::borderedProminent);
        restart->setObjectName(QStringLiteral("protectionOverview.restart"));
        connect(restart, &QPushButton::clicked, this,
                [model = &m_model] { ui::startAction([model] { model->startRunner(); }); });
        headerRow->addWidget(restart, 0, Qt::AlignTop);
    }
    layout->addLayout(headerRow);

    const auto& monitoring = current.monitoring;
    const auto& cloud = current.cloud;
    const auto& protection = current.protection;
    const auto& tools = current.tools;
    // Each build makes four new tiles in the fixed order Monitoring, ChatGPT connection,
    // protection, Local tools; placeTiles relies on that order for positions.
    m_tiles = {
        new StatusTile(QStringLiteral("Monitoring"), monitoring.value, monitoringSymbol,
                       monitoring.color),
        new StatusTile(QStringLiteral("ChatGPT connection"), cloud.value, cloudSymbol, cloud.color),
        new StatusTile(po::protectionTileTitle(state), protection.value, protectionSymbol,
                       protection.color),
        new StatusTile(QStringLiteral("Local tools"), tools.value, toolsSymbol, tools.color),
    };
    auto* grid = new QWidget;
    m_grid = new QGridLayout(grid);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(tileSpacing);
    for (auto* tile : m_tiles) {
        // The tiles are parented to the grid widget before placeTiles adds them to its layout.
        tile->setParent(grid);
    }
    layout->addWidget(grid);
    // Placed at once, since a rebuild need not come with a resize event.
    placeTiles();

    if (current.channelWarning) {
        auto* warning = new ui::SymbolLabel(*current.channelWarning,
                                            QStringLiteral("exclamationmark.triangle.fill"),
                                            ui::colors::orange(), ui::font(ui::TextStyle::callout));
        warning->setObjectName(QStringLiteral("protectionOverview.channelWarning"));
        layout->addWidget(warning);
    }
}

void ProtectionOverview::placeTiles()
{
    // A resize can arrive before the first build, when there is no grid yet.
    if (!m_grid) {
        return;
    }
    const int available = qMax(0, width() - 40);
    // The number of columns fits tiles of at least minimumTileWidth, bounded to 1 through the tile
    // count. At width 400 the space is 360 and (360+12)/(170+12) = 2 columns; at 800 it is 772/182
    // = 4.
    const int columns = qBound(1, (available + tileSpacing) / (minimumTileWidth + tileSpacing),
                               int(m_tiles.size()));
    m_columns = columns;
    // Every tile is removed and re-added, so each call flows the grid from scratch, whatever the
    // previous column count.
    for (auto* tile : m_tiles) {
        m_grid->removeWidget(tile);
    }
    for (int i = 0; i < m_tiles.size(); ++i) {
        m_grid->addWidget(m_tiles[i], i / columns, i % columns);
    }
    // Stretch goes only to used columns, so they share the width equally and a column left over
    // from a wider layout takes none. The bound of 4 is the tile count.
    for (int c = 0; c < 4; ++c) {
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    }
}

void ProtectionOverview::resizeEvent(QResizeEvent* event)
{
    RebuildingView::resizeEvent(event);
    // A resize only re-flows the existing tiles; it does not rebuild them.
    placeTiles();
}

void ProtectionOverview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A faint white face with a tertiary border at 45%, radius 16, behind the whole card.
    ui::paintRoundedFace(&painter, rect(), 16, ui::withOpacity(ui::colors::white(), 0.05),
                         ui::withOpacity(ui::colors::tertiary(), 0.45));
}

QList<StatusTile*> ProtectionOverview::tiles() const
{
    return m_tiles;
}

QPushButton* ProtectionOverview::restartButton() const
{
    // Looked up by object name among the view's children, so it is null in every state but
    // needsAttention.
    return findChild<QPushButton*>(QStringLiteral("protectionOverview.restart"));
}

QString ProtectionOverview::headerTitle() const
{
    auto* label = findChild<QLabel*>(QStringLiteral("protectionOverview.title"));
    // An empty string if the header has not been built.
    return label ? label->text() : QString();
}

// A fixed caption that reads nothing from the model, so it never needs rebuilding; the caller
// places it and may give it a parent.
QWidget* makeBoundaryNote(QWidget* parent)
{
    auto* note = new QWidget(parent);
    note->setObjectName(QStringLiteral("boundaryNote"));
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ui::SymbolView(QStringLiteral("lock.shield"), ui::colors::secondary(), 12),
                   0, Qt::AlignTop);
    row->addWidget(
        ui::makeLabel(QStringLiteral("Your protection policy limits which tools can run and which "
                                     "files they can reach. Any temporary incident or emergency "
                                     "access stays visible while it is active."),
                      ui::TextStyle::caption, ui::colors::secondary()),
        1);
    return note;
}

} // namespace varrow
