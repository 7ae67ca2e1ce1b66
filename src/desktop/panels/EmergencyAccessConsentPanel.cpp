/*
 * Builds the consent card for one emergency authority request: a header, an optional verification
 * code, the response mode, each requested capability, the exact boundaries and roots, the access
 * lifetime with the request's own expiry, an acknowledgement checkbox, and Approve and Deny.
 * Approve is enabled only while the box is checked and the request has not expired. A one-second
 * timer redraws the expiry line; model changes and the checkbox re-evaluate Approve. Both buttons
 * send a copy of the request and a decision through CoordinatorActions, and the clock is injected
 * so expiry can be tested.
 */
#include "desktop/panels/EmergencyAccessConsentPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/EmergencyPanelText.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/WrappingCheckBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// Red for autonomous containment and orange for every other mode; used for the outline, the icons
// and the Approve button.
QColor accentColor(EmergencyAccessMode mode)
{
    return mode == EmergencyAccessMode::autonomousContainment ? ui::colors::red()
                                                              : ui::colors::orange();
}

// Names of symbols for makeSymbolLabel: one for autonomous containment, the other for all
// remaining modes.
QString modeSymbol(EmergencyAccessMode mode)
{
    return mode == EmergencyAccessMode::autonomousContainment
               ? QStringLiteral("bolt.trianglebadge.exclamationmark.fill")
               : QStringLiteral("person.fill.checkmark");
}

// One symbol for per-action consent and the timer symbol for every other cadence.
QString cadenceSymbol(ElevationConsentCadence cadence)
{
    return cadence == ElevationConsentCadence::perAction ? QStringLiteral("hand.raised.fill")
                                                         : QStringLiteral("timer");
}

// Lets the user select and copy the text, as for the verification code, raw capability identifiers
// and requested roots.
QLabel* selectable(QLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A symbol and a text side by side.
QHBoxLayout* symbolLine(const QString& symbol, const QColor& symbolColor, QLabel* text)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(makeSymbolLabel(symbol, symbolColor, 14), 0, Qt::AlignTop);
    line->addWidget(text, 1);
    return line;
}

} // namespace

// Pluralizes only for counts other than one: maxActions 1 gives "At most 1 action over …", while 3
// or 0 give "actions".
QString EmergencyAccessConsentPanel::boundariesSentence(const EmergencyAuthorityRequest& request)
{
    return QStringLiteral("At most %1 action%2 over %3.")
        .arg(request.maxActions)
        .arg(request.maxActions == 1 ? QString() : QStringLiteral("s"))
        .arg(requestedDurationText(request.ttlSeconds));
}

// The wording matches the cadence, so the user acknowledges either a prompt before each action or
// one approval covering every listed action within the limits.
QString EmergencyAccessConsentPanel::acknowledgementText(ElevationConsentCadence cadence)
{
    return cadence == ElevationConsentCadence::perAction
               ? QStringLiteral("I approve this temporary elevation request. Varrow will still "
                                "ask before every off-road action.")
               : QStringLiteral("I approve this exact purpose, location scope, action limit, and "
                                "time window without another prompt for each listed action.");
}

// The button names the mode, so the user sees which kind of access a click grants.
QString EmergencyAccessConsentPanel::approveLabel(EmergencyAccessMode mode)
{
    return mode == EmergencyAccessMode::autonomousContainment
               ? QStringLiteral("Approve emergency response")
               : QStringLiteral("Approve temporary access");
}

EmergencyAccessConsentPanel::EmergencyAccessConsentPanel(
    VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
    EmergencyAuthorityRequest request, Clock clock, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_request(std::move(request))
    , m_clock(std::move(clock))
{
    const QColor accent = accentColor(m_request.mode);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The fill is always orange-tinted; only the 2-pixel outline follows the accent, at 0.55
    // opacity for containment and 0.50 otherwise.
    ui::CardStyle style = ui::CardStyle::tinted(ui::colors::orange(), 0.07, 0);
    style.outline = ui::withOpacity(
        accent, m_request.mode == EmergencyAccessMode::autonomousContainment ? 0.55 : 0.50);
    style.outlineWidth = 2;
    style.spacing = 16;
    auto* card = new ui::Card(style, this);
    card->setObjectName(QStringLiteral("emergencyConsentCard"));
    outer->addWidget(card);
    QVBoxLayout* column = card->column();

    // 1. Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.shield.fill"), accent, 29), 0,
                      Qt::AlignTop);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(4);
    QLabel* heading =
        ui::makeLabel(title(m_request.purpose.kind), ui::font(ui::TextStyle::title2, QFont::Bold));
    heading->setObjectName(QStringLiteral("heading"));
    headings->addWidget(heading);
    QLabel* subheading = ui::makeLabel(m_request.clientLabel +
                                           QStringLiteral(" requests temporary elevated access: ") +
                                           m_request.purpose.summary,
                                       ui::TextStyle::body, ui::colors::secondary());
    subheading->setObjectName(QStringLiteral("subheading"));
    headings->addWidget(subheading);
    header->addLayout(headings, 1);
    column->addLayout(header);

    // 2. Verification code.
    if (m_request.displayFingerprint && !m_request.displayFingerprint->isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(ui::makeLabel(QStringLiteral("Verification code"), ui::TextStyle::body,
                                     ui::colors::secondary(), ui::Wrap::singleLine));
        row->addStretch(1);
        QFont code = ui::monospacedFont(ui::TextStyle::body);
        code.setBold(true);
        QLabel* value = selectable(ui::makeLabel(*m_request.displayFingerprint, code,
                                                 ui::colors::primary(), ui::Wrap::singleLine));
        value->setObjectName(QStringLiteral("verificationCode"));
        row->addWidget(value);
        column->addLayout(row);
    }

    // 3. Response mode.
    auto* modeBox = new ui::Card(ui::CardStyle::filled(accent, 0.09, 10, 12, 5), card);
    modeBox->setObjectName(QStringLiteral("responseModeBox"));
    modeBox->column()->addWidget(ui::makeLabel(QStringLiteral("Response mode"),
                                               ui::font(ui::TextStyle::caption, QFont::DemiBold),
                                               ui::colors::secondary()));
    QLabel* modeTitle = ui::makeLabel(title(m_request.mode), ui::TextStyle::headline);
    modeTitle->setObjectName(QStringLiteral("modeTitle"));
    modeBox->column()->addLayout(symbolLine(modeSymbol(m_request.mode), accent, modeTitle));
    QLabel* modeDetail = ui::makeLabel(detail(m_request.mode), ui::TextStyle::body);
    modeDetail->setObjectName(QStringLiteral("modeDescription"));
    modeBox->column()->addWidget(modeDetail);
    column->addWidget(modeBox);

    // 4. Capabilities.
    auto* powers = new QVBoxLayout;
    powers->setSpacing(6);
    powers->addWidget(ui::makeLabel(QStringLiteral("What this can do"), ui::TextStyle::headline));
    powers->addWidget(ui::makeLabel(
        QStringLiteral("These are powerful, exact permissions. Depending on the items below, "
                       "Varrow may inspect or change files, inspect or stop processes, run bounded "
                       "security commands, and inspect or change network protections."),
        ui::TextStyle::body, ui::colors::secondary()));
    // Each capability shows a readable name and, beneath it, the raw identifier, so the user can
    // check the exact permission granted.
    for (const QString& capability : m_request.capabilities) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel* icon =
            makeSymbolLabel(emergencyCapabilityIcon(capability), ui::colors::orange(), 14);
        icon->setFixedWidth(18);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        QLabel* name = ui::makeLabel(emergencyCapabilityName(capability), ui::TextStyle::body);
        name->setObjectName(QStringLiteral("capabilityName"));
        names->addWidget(name);
        QLabel* raw = selectable(ui::makeLabel(
            capability, ui::monospacedFont(ui::TextStyle::footnote), ui::colors::secondary()));
        raw->setObjectName(QStringLiteral("capabilityIdentifier"));
        names->addWidget(raw);
        row->addLayout(names, 1);
        powers->addLayout(row);
    }
    column->addLayout(powers);

    // 5. Boundaries.
    auto* boundaries =
        new ui::Card(ui::CardStyle::filled(ui::colors::white(), 0.05, 10, 12, 6), card);
    boundaries->setObjectName(QStringLiteral("boundariesBox"));
    boundaries->column()->addWidget(
        ui::makeLabel(QStringLiteral("Exact boundaries"), ui::TextStyle::headline));
    QLabel* cadence = ui::makeLabel(title(m_request.consentCadence), ui::TextStyle::body);
    cadence->setObjectName(QStringLiteral("cadenceTitle"));
    boundaries->column()->addLayout(
        symbolLine(cadenceSymbol(m_request.consentCadence), ui::colors::primary(), cadence));
    QLabel* sentence = ui::makeLabel(boundariesSentence(m_request), ui::TextStyle::body);
    sentence->setObjectName(QStringLiteral("boundariesSentence"));
    boundaries->column()->addWidget(sentence);
    // Each requested root is listed on its own line, in the request's order.
    for (const QString& root : m_request.requestedRoots) {
        QLabel* path = selectable(ui::makeLabel(root, ui::monospacedFont(ui::TextStyle::footnote),
                                                ui::colors::primary()));
        path->setObjectName(QStringLiteral("requestedRoot"));
        boundaries->column()->addLayout(
            symbolLine(QStringLiteral("folder.fill"), ui::colors::secondary(), path));
    }
    column->addWidget(boundaries);

    // 6. Lifetime and the request's own expiry.
    auto* lifetime = new QVBoxLayout;
    lifetime->setSpacing(3);
    QLabel* lasts =
        ui::makeLabel(QStringLiteral("If approved, access lasts at most ") +
                          requestedDurationText(m_request.ttlSeconds) + QStringLiteral("."),
                      ui::font(ui::TextStyle::body, QFont::DemiBold));
    lasts->setObjectName(QStringLiteral("lifetimeLine"));
    lifetime->addWidget(lasts);
    // The expiry line starts empty; the refresh at the end of the constructor fills it through
    // tick.
    m_expiry = ui::makeLabel(QString(), ui::TextStyle::footnote, ui::colors::secondary());
    m_expiry->setObjectName(QStringLiteral("expiryLine"));
    lifetime->addWidget(m_expiry);
    column->addLayout(lifetime);

    // 7. Acknowledgement.
    m_acknowledgement =
        new ui::WrappingCheckBox(acknowledgementText(m_request.consentCadence), card);
    m_acknowledgement->setObjectName(QStringLiteral("acknowledgement"));
    // Unchecking the box disables Approve again right away through refresh.
    connect(m_acknowledgement, &QCheckBox::toggled, this, [this](bool checked) {
        m_understands = checked;
        refresh();
    });
    column->addWidget(m_acknowledgement);

    // 8. Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_approve = ui::makeButton(approveLabel(m_request.mode), ui::ButtonStyle::borderedProminent,
                               accent, card);
    m_approve->setObjectName(QStringLiteral("approveButton"));
    // The actions and a copy of the request are captured so the task works even if the panel
    // closes before respond finishes.
    connect(m_approve, &QPushButton::clicked, this, [this] {
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        EmergencyAuthorityRequest request = m_request;
        ui::startTask([actions, request] {
            return actions->respond(request, ControlRequestDecision::approve);
        });
    });
    buttons->addWidget(m_approve);
    m_deny =
        ui::makeButton(QStringLiteral("Deny"), ui::ButtonStyle::bordered, ui::defaultTint(), card);
    m_deny->setObjectName(QStringLiteral("denyButton"));
    ui::setTitleColor(m_deny, ui::colors::red());
    connect(m_deny, &QPushButton::clicked, this, [this] {
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        EmergencyAuthorityRequest request = m_request;
        ui::startTask(
            [actions, request] { return actions->respond(request, ControlRequestDecision::deny); });
    });
    buttons->addWidget(m_deny);
    // Wraps rather than widening the card past a narrow window.
    QLabel* onlyHere = ui::makeLabel(QStringLiteral("Only this computer can approve this request."),
                                     ui::TextStyle::footnote, ui::colors::secondary());
    onlyHere->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    buttons->addWidget(onlyHere, 1);
    column->addLayout(buttons);

    // The timer is owned by the panel and stops with it; each timeout rewrites only the expiry
    // line.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &EmergencyAccessConsentPanel::tick);
    m_timer->start();

    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

// The injected clock supplies "now", so tests can move time without waiting.
void EmergencyAccessConsentPanel::tick()
{
    m_expiry->setText(expiryText(m_request.expiresAt, m_clock()));
}

// At expiry itself secsTo is 0, which still counts as "expires" with a remaining part; one second
// later it reads "expired" with no countdown. For example, expiresAt 90 seconds ahead gives
// "expires" plus the relative date and the remaining time.
QString EmergencyAccessConsentPanel::expiryText(const QDateTime& expiresAt, const QDateTime& now)
{
    const QString when = ui::format::relativeDate(expiresAt, now);
    // Past its end the line says so, without a countdown held at zero.
    if (now.secsTo(expiresAt) < 0) {
        return QStringLiteral("This approval request expired ") + when + QLatin1Char('.');
    }
    return QStringLiteral("This approval request expires ") + when + QStringLiteral(" (") +
           remaining(expiresAt, now) + QStringLiteral(").");
}

void EmergencyAccessConsentPanel::refresh()
{
    // Evaluated when the panel is drawn, not on every tick of the countdown.
    m_approve->setEnabled(m_understands && m_request.expiresAt > m_clock());
    tick();
}

} // namespace varrow::panels
