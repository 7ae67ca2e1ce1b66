/*
 * Shows one incoming control request as a blue card: a connection, a capability grant or a
 * delegated approval. The constructor builds the card in a fixed order: the header, an optional
 * verification code, an optional delegated-approval card, an optional grant section, the expiry
 * line and three buttons. A one-second timer keeps the expiry line current. The grant section's
 * pickers write m_grantDuration and m_actionConsentCadence, and showChoices copies those values
 * back into the pickers and their detail texts. Each button calls send, which builds an Answer
 * from the current choices and hands a respond coroutine to ui::startTask. The static helpers turn
 * kinds, scopes, durations and times into the texts shown.
 */
#include "desktop/panels/IncomingApprovalPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/DelegatedApprovalRequestCard.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/FlowLayout.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// The lifetime a time-bound grant asks for, whatever the request itself asked.
constexpr qint64 timeBoundSeconds = 8 * 3600;

// The order of the duration picker's items. A picker index is mapped back to a duration by
// position here, so this list and the items added in buildGrantSection must stay in the same
// order.
const QList<CapabilityGrantDuration> durationOrder = {
    CapabilityGrantDuration::once, CapabilityGrantDuration::oneHour,
    CapabilityGrantDuration::timeBound, CapabilityGrantDuration::untilRevoked};

// A blue-tinted card whose style spacing of 14 sets the gap between sections.
ui::CardStyle panelStyle()
{
    ui::CardStyle style = ui::CardStyle::tinted(ui::colors::blue(), 0.08, 0.35, 16, 20);
    style.spacing = 14;
    return style;
}

// Records the symbol name as a dynamic property, so the shown symbol can be read back from the
// label.
QLabel* symbolLabel(const QString& name, const QColor& color, int size)
{
    auto* label = new QLabel;
    label->setPixmap(ui::symbolPixmap(name, color, size));
    label->setProperty("symbol", name);
    return label;
}

// A picker with its title on the leading side, as a menu-style picker shows it.
QComboBox* addPicker(QVBoxLayout* column, const QString& title, const QString& objectName)
{
    // The picker's accessible name is its visible title, so the two cannot drift apart.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(
        ui::makeLabel(title, ui::TextStyle::body, ui::colors::primary(), ui::Wrap::singleLine));
    auto* picker = new QComboBox;
    ui::styleInput(picker);
    picker->setObjectName(objectName);
    picker->setAccessibleName(title);
    row->addWidget(picker);
    row->addStretch(1);
    column->addLayout(row);
    return picker;
}

// Takes the request and answer by value, so the coroutine owns its data across the co_await. It
// moves the request into the model's respond call.
QCoro::Task<void> respond(VarrowAppModel& model, IncomingControlRequest request,
                          IncomingApprovalPanel::Answer answer)
{
    co_await model.respond(std::move(request), answer.decision, answer.grantDuration,
                           answer.grantTtlSeconds, answer.actionConsentCadence);
}

} // namespace

// Uses the real UTC clock. The other constructor accepts any clock, which fixes what "now" means
// for the expiry line and the delegated card.
IncomingApprovalPanel::IncomingApprovalPanel(VarrowAppModel& model, IncomingControlRequest request,
                                             QWidget* parent)
    : IncomingApprovalPanel(model, std::move(request), &QDateTime::currentDateTimeUtc, parent)
{}

// m_grantDuration is initialised from m_request, not from the parameter, because the parameter has
// already been moved into m_request.
IncomingApprovalPanel::IncomingApprovalPanel(VarrowAppModel& model, IncomingControlRequest request,
                                             Clock clock, QWidget* parent)
    : ui::Card(panelStyle(), parent)
    , m_model(model)
    , m_request(std::move(request))
    , m_clock(std::move(clock))
    , m_grantDuration(initialGrantDuration(m_request))
{
    setObjectName(QStringLiteral("IncomingApprovalPanel"));
    QVBoxLayout* panel = column();

    // Header: the kind's symbol, title, who asks and what answering means.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    QLabel* icon = symbolLabel(symbol(m_request.kind), ui::colors::blue(), 25);
    icon->setObjectName(QStringLiteral("kindSymbol"));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(4);
    QLabel* titleLabel =
        ui::makeLabel(title(m_request.kind), ui::font(ui::TextStyle::title3, QFont::DemiBold));
    titleLabel->setObjectName(QStringLiteral("title"));
    QLabel* client = ui::makeLabel(m_request.clientLabel, ui::TextStyle::headline);
    client->setObjectName(QStringLiteral("clientLabel"));
    // A label from the outside is shown as the text it is.
    client->setTextFormat(Qt::PlainText);
    QLabel* detailLabel =
        ui::makeLabel(detail(m_request), ui::TextStyle::body, ui::colors::secondary());
    detailLabel->setObjectName(QStringLiteral("detail"));
    detailLabel->setTextFormat(Qt::PlainText);
    headerTexts->addWidget(titleLabel);
    headerTexts->addWidget(client);
    headerTexts->addWidget(detailLabel);
    header->addLayout(headerTexts, 1);
    panel->addLayout(header);

    // The verification code row appears only when a fingerprint exists and is non-empty. An empty
    // fingerprint is treated like a missing one.
    if (m_request.displayFingerprint && !m_request.displayFingerprint->isEmpty()) {
        auto* codeRow = new QHBoxLayout;
        codeRow->setSpacing(12);
        QLabel* codeTitle = ui::makeLabel(QStringLiteral("Verification code"), ui::TextStyle::body,
                                          ui::colors::primary(), ui::Wrap::singleLine);
        codeTitle->setObjectName(QStringLiteral("verificationCodeTitle"));
        QFont codeFont = ui::monospacedFont(ui::TextStyle::body);
        codeFont.setWeight(QFont::DemiBold);
        QLabel* code = ui::makeLabel(*m_request.displayFingerprint, codeFont, ui::colors::primary(),
                                     ui::Wrap::singleLine);
        code->setObjectName(QStringLiteral("verificationCode"));
        code->setTextFormat(Qt::PlainText);
        // Plain text that can be selected, so the code can be copied for comparison but never acts
        // as a link.
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setAccessibleName(QStringLiteral("Verification code"));
        codeRow->addWidget(codeTitle);
        codeRow->addStretch(1);
        codeRow->addWidget(code);
        panel->addLayout(codeRow);
    }

    if (m_request.requestedDelegatedApproval) {
        // The delegated card is given the request's expiry and the same clock, so its timing
        // matches this card's expiry line.
        m_delegatedCard = new DelegatedApprovalRequestCard(*m_request.requestedDelegatedApproval,
                                                           m_request.expiresAt,
                                                           m_delegatedDetailsExpanded, m_clock);
        // The expanded state is kept here and pushed back into the card, so the panel's flag and
        // the card's display stay in step.
        connect(m_delegatedCard, &DelegatedApprovalRequestCard::expandedToggled, this,
                [this](bool expanded) {
                    m_delegatedDetailsExpanded = expanded;
                    m_delegatedCard->setExpanded(expanded);
                });
        panel->addWidget(m_delegatedCard);
    }

    if (m_request.requestedGrant) {
        // Called before the expiry line is added, so the grant section sits above it.
        // buildGrantSection appends to the card's layout.
        buildGrantSection(*m_request.requestedGrant);
    }

    m_expiry = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary());
    m_expiry->setObjectName(QStringLiteral("expiry"));
    panel->addWidget(m_expiry);

    // Wraps onto a second line in a narrow window.
    auto* buttons = new ui::FlowLayout(8, 8);
    m_approve = ui::makeButton(approveTitle(m_request.kind), ui::ButtonStyle::borderedProminent,
                               ui::colors::blue());
    m_approve->setObjectName(QStringLiteral("approve"));
    // The three decisions: approve, dismiss on this computer only, and deny everywhere. Each is
    // sent as a ControlRequestDecision.
    m_dismiss = ui::makeButton(QStringLiteral("Not this computer"));
    m_dismiss->setObjectName(QStringLiteral("dismiss"));
    m_deny = ui::makeButton(QStringLiteral("Deny everywhere"));
    m_deny->setObjectName(QStringLiteral("deny"));
    // The destructive role: the title in red.
    ui::setTitleColor(m_deny, ui::colors::red());
    buttons->addWidget(m_approve);
    buttons->addWidget(m_dismiss);
    buttons->addWidget(m_deny);
    panel->addLayout(buttons);
    connect(m_approve, &QPushButton::clicked, this,
            [this] { send(ControlRequestDecision::approve); });
    connect(m_dismiss, &QPushButton::clicked, this,
            [this] { send(ControlRequestDecision::dismiss); });
    connect(m_deny, &QPushButton::clicked, this, [this] { send(ControlRequestDecision::deny); });

    // Ticks every 1000 ms so the countdown advances each second.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &IncomingApprovalPanel::tick);
    m_timer->start();
    // An immediate tick fills the expiry line before the first timeout. showChoices then puts the
    // initial duration and cadence into the pickers.
    tick();
    showChoices();
}

void IncomingApprovalPanel::buildGrantSection(const RequestedCapabilityGrant& grant)
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("grantSection"));
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(6);
    sectionColumn->addWidget(ui::makeLabel(QStringLiteral("Varrow is asking permission to"),
                                           ui::font(ui::TextStyle::caption, QFont::DemiBold),
                                           ui::colors::secondary()));
    // One row per requested scope, each with a check mark and a readable name from capabilityName.
    for (const QString& scope : grant.scopes) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("scope: ") + scope);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        rowLayout->addWidget(
            symbolLabel(QStringLiteral("checkmark.circle"), ui::colors::primary(), 12));
        QLabel* name = ui::makeLabel(capabilityName(scope), ui::TextStyle::callout);
        name->setObjectName(QStringLiteral("scopeName"));
        name->setTextFormat(Qt::PlainText);
        rowLayout->addWidget(name, 1);
        sectionColumn->addWidget(row);
    }

    // Only capability-grant requests get pickers. Other kinds show the lifetime the request asked
    // for and return early, leaving the duration and cadence pickers unset.
    if (m_request.kind != ControlRequestKind::capabilityGrant) {
        QLabel* requested = ui::makeLabel(requestedForText(grant.expiresInSeconds),
                                          ui::TextStyle::caption, ui::colors::secondary());
        requested->setObjectName(QStringLiteral("requestedFor"));
        sectionColumn->addWidget(requested);
        layout()->addWidget(section);
        return;
    }

    m_durationPicker =
        addPicker(sectionColumn, QStringLiteral("Permission length"), QStringLiteral("duration"));
    for (const CapabilityGrantDuration duration : durationOrder) {
        // Each item also stores its enum value as an int, though the handler below maps the row
        // index through durationOrder.
        m_durationPicker->addItem(durationLabel(duration, grant),
                                  QVariant::fromValue(static_cast<int>(duration)));
    }
    m_durationDetail = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary());
    m_durationDetail->setObjectName(QStringLiteral("durationDetail"));
    sectionColumn->addWidget(m_durationDetail);
    // activated fires only on a user's choice, not on setCurrentIndex in showChoices, so the sync
    // does not loop. An index outside durationOrder keeps the current duration.
    connect(m_durationPicker, &QComboBox::activated, this, [this](int index) {
        m_grantDuration = durationOrder.value(index, m_grantDuration);
        showChoices();
    });

    // The cadence picker exists only when the grant allows a grant window. Without it,
    // m_actionConsentCadence stays at whatever value it already holds.
    if (grant.allowsGrantWindow) {
        m_cadencePicker =
            addPicker(sectionColumn, QStringLiteral("Changes"), QStringLiteral("cadence"));
        m_cadencePicker->addItem(QStringLiteral("Ask before each change"));
        m_cadencePicker->addItem(QStringLiteral("Use this approval for changes"));
        m_cadenceDetail = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary());
        m_cadenceDetail->setObjectName(QStringLiteral("cadenceDetail"));
        sectionColumn->addWidget(m_cadenceDetail);
        connect(m_cadencePicker, &QComboBox::activated, this, [this](int index) {
            // Row 1 means grantWindow. Any other row means perAction.
            m_actionConsentCadence = index == 1 ? CapabilityGrantActionConsentCadence::grantWindow
                                                : CapabilityGrantActionConsentCadence::perAction;
            showChoices();
        });
    }
    layout()->addWidget(section);
}

void IncomingApprovalPanel::showChoices()
{
    if (m_durationPicker) {
        // Maps the chosen duration back to its row. For example, timeBound is at position 2 of
        // durationOrder, so row 2 is selected.
        m_durationPicker->setCurrentIndex(int(durationOrder.indexOf(m_grantDuration)));
        m_durationDetail->setText(
            permissionDurationDetail(m_grantDuration, m_request.requestedGrant));
    }
    if (m_cadencePicker) {
        const bool window =
            m_actionConsentCadence == CapabilityGrantActionConsentCadence::grantWindow;
        m_cadencePicker->setCurrentIndex(window ? 1 : 0);
        m_cadenceDetail->setText(cadenceDetail(m_actionConsentCadence));
        // The detail turns orange for grantWindow, the choice that stops Varrow asking before each
        // consequential action.
        ui::styleLabel(m_cadenceDetail, ui::font(ui::TextStyle::caption),
                       window ? ui::colors::orange() : ui::colors::secondary());
    }
}

void IncomingApprovalPanel::tick()
{
    // The clock is read on every tick, so an injected clock controls what the line says.
    m_expiry->setText(expiryText(m_request.expiresAt, m_clock()));
}

IncomingApprovalPanel::Answer IncomingApprovalPanel::answer(ControlRequestDecision decision) const
{
    // Starts with only the decision. Every optional field is left empty.
    Answer result{decision, std::nullopt, std::nullopt, std::nullopt};
    // Dismiss, deny, and approval of connection or delegated requests carry nothing but the
    // decision.
    if (decision != ControlRequestDecision::approve ||
        m_request.kind != ControlRequestKind::capabilityGrant) {
        return result;
    }
    result.grantDuration = m_grantDuration;
    // Only timeBound sends a lifetime: 8 × 3600 = 28800 seconds. The other durations send no TTL.
    if (m_grantDuration == CapabilityGrantDuration::timeBound) {
        result.grantTtlSeconds = timeBoundSeconds;
    }
    // The cadence is sent only when the requested grant has consequential capabilities. A
    // read-only grant omits it even if a cadence was picked.
    if (m_request.requestedGrant && m_request.requestedGrant->hasConsequentialCapabilities) {
        result.actionConsentCadence = m_actionConsentCadence;
    }
    return result;
}

void IncomingApprovalPanel::send(ControlRequestDecision decision)
{
    VarrowAppModel* model = &m_model;
    // The answer is computed once, when the lambda is made, so it holds the choices as they were
    // at the click. The request is copied into the task.
    auto work = [model, request = m_request, answer = answer(decision)] {
        return respond(*model, request, answer);
    };
    ui::startTask(std::move(work));
}

QString IncomingApprovalPanel::title(ControlRequestKind kind)
{
    switch (kind) {
    case ControlRequestKind::connection: return QStringLiteral("Incoming connection");
    case ControlRequestKind::capabilityGrant: return QStringLiteral("Permission request");
    case ControlRequestKind::delegatedApproval: return QStringLiteral("Remote approval request");
    }
    // Reached only for a value outside the enum. It falls back to the connection title, as symbol
    // does with its symbol.
    return QStringLiteral("Incoming connection");
}

QString IncomingApprovalPanel::symbol(ControlRequestKind kind)
{
    switch (kind) {
    case ControlRequestKind::connection: return QStringLiteral("rectangle.connected.to.line.below");
    case ControlRequestKind::capabilityGrant: return QStringLiteral("key.horizontal.fill");
    case ControlRequestKind::delegatedApproval:
        return QStringLiteral("laptopcomputer.and.arrow.down");
    }
    return QStringLiteral("rectangle.connected.to.line.below");
}

QString IncomingApprovalPanel::approveTitle(ControlRequestKind kind)
{
    // Only delegated approvals get the one-time wording. Connections and grants share "Approve on
    // this computer".
    return kind == ControlRequestKind::delegatedApproval
               ? QStringLiteral("Approve one-time request")
               : QStringLiteral("Approve on this computer");
}

QString IncomingApprovalPanel::detail(const IncomingControlRequest& request)
{
    switch (request.kind) {
    case ControlRequestKind::connection:
        // The client label is joined into this text. The detail label is plain text, so markup in
        // the label is shown as written.
        return QStringLiteral("Approve only if you just asked ") + request.clientLabel +
               QStringLiteral(" to connect and the code matches. This connects that request to "
                              "this computer; it does not approve any security changes.");
    case ControlRequestKind::capabilityGrant:
        return QStringLiteral(
            "Review the exact tools, how long they remain available, and whether Varrow must ask "
            "again before each change. You can revoke remembered permission at any time.");
    case ControlRequestKind::delegatedApproval:
        return QStringLiteral(
            "Review the exact remote request below. Approval creates one short-lived, one-use "
            "authorization for the named device; it does not run the action or grant general "
            "access.");
    }
    return {};
}

QString IncomingApprovalPanel::capabilityName(const QString& scope)
{
    // Built once on first call, a fixed table from scope identifiers to readable names.
    static const QHash<QString, QString> names = {
        {QStringLiteral("macos_security_posture"),
         QStringLiteral("Check important Linux security settings")},
        {QStringLiteral("macos_network_listeners"),
         QStringLiteral("Check which apps are listening for network connections")},
        {QStringLiteral("macos_persistence_inventory"),
         QStringLiteral("Check what starts automatically on this computer")},
        {QStringLiteral("npm_supply_chain_assessment"),
         QStringLiteral("Check JavaScript packages for known supply-chain risk")},
        {QStringLiteral("sensitive_file_mode_assessment"),
         QStringLiteral("Check whether a sensitive file is too broadly accessible")},
        {QStringLiteral("workspace_file_inspection"), QStringLiteral("Inspect one named file")},
        {QStringLiteral("workspace_text_search"),
         QStringLiteral("Search text in the approved folder")},
        {QStringLiteral("workspace_directory_inventory"),
         QStringLiteral("List files in the approved folder")},
        {QStringLiteral("file_mode_owner_only"),
         QStringLiteral("Limit one approved file to this account")},
        {QStringLiteral("macos_firewall_set"), QStringLiteral("Turn the Linux firewall on or off")},
    };
    if (const auto found = names.constFind(scope); found != names.constEnd()) {
        return *found;
    }
    // A scope missing from the table is shown as its identifier passed through capitalizedWords.
    return ui::format::capitalizedWords(scope);
}

QString IncomingApprovalPanel::durationLabel(CapabilityGrantDuration duration,
                                             const std::optional<RequestedCapabilityGrant>& grant)
{
    switch (duration) {
    case CapabilityGrantDuration::once: return QStringLiteral("Only this check");
    case CapabilityGrantDuration::oneHour: return QStringLiteral("For one hour");
    case CapabilityGrantDuration::timeBound: return QStringLiteral("For this scan (8 hours)");
    case CapabilityGrantDuration::untilRevoked: return durableGrantLabel(grant);
    }
    return {};
}

QString
IncomingApprovalPanel::durableGrantLabel(const std::optional<RequestedCapabilityGrant>& grant)
{
    // No grant, or a grant without consequential capabilities, is labelled as read-only checks.
    // Otherwise the label depends on allowsGrantWindow.
    if (!grant || !grant->hasConsequentialCapabilities) {
        return QStringLiteral("Always allow these read-only checks");
    }
    return grant->allowsGrantWindow ? QStringLiteral("Don't ask again for these exact tools")
                                    : QStringLiteral("Keep these tools available until revoked");
}

QString IncomingApprovalPanel::permissionDurationDetail(
    CapabilityGrantDuration duration, const std::optional<RequestedCapabilityGrant>& grant)
{
    switch (duration) {
    case CapabilityGrantDuration::once:
        return QStringLiteral("Varrow can use this permission for one security check. A later "
                              "check will ask again.");
    case CapabilityGrantDuration::oneHour:
        return QStringLiteral("Varrow can repeat these same checks for one hour on this accepted "
                              "ChatGPT connection.");
    case CapabilityGrantDuration::timeBound:
        return QStringLiteral(
            "Varrow can reuse these exact tools for this scan, up to eight hours.");
    case CapabilityGrantDuration::untilRevoked:
        // The until-revoked detail depends on allowsGrantWindow. Without a grant window, it says
        // each consequential change still asks.
        if (grant && grant->allowsGrantWindow) {
            return QStringLiteral(
                "Varrow can reuse only these exact tools on this computer until you "
                "revoke the permission. Path and posture limits still apply.");
        }
        return QStringLiteral(
            "Varrow can reuse these exact tools until you revoke the "
            "permission, but each consequential change still asks on this computer.");
    }
    return {};
}

QString IncomingApprovalPanel::cadenceDetail(CapabilityGrantActionConsentCadence cadence)
{
    return cadence == CapabilityGrantActionConsentCadence::grantWindow
               ? QStringLiteral("This approval covers consequential uses of only the listed "
                                "registered tools until the permission expires or you revoke it.")
               : QStringLiteral("Varrow will still show the exact change and ask on this computer "
                                "before each consequential action.");
}

QString IncomingApprovalPanel::requestedForText(qint64 expiresInSeconds)
{
    const QString lifetime = ui::format::lifetime(expiresInSeconds);
    // When ui::format::lifetime yields an empty string for the seconds given, a generic phrase
    // replaces it.
    return QStringLiteral("Requested for ") +
           (lifetime.isEmpty() ? QStringLiteral("the requested duration") : lifetime);
}

QString IncomingApprovalPanel::expiryText(const QDateTime& expiresAt, const QDateTime& now)
{
    const QString when = ui::format::relativeDate(expiresAt, now);
    // Past its end the line says so, without a countdown held at zero.
    if (now.secsTo(expiresAt) < 0) {
        return QStringLiteral("Request expired ") + when;
    }
    return QStringLiteral("Request expires ") + when + QStringLiteral(" (") +
           ui::format::countdown(expiresAt, now) + QLatin1Char(')');
}

CapabilityGrantDuration
IncomingApprovalPanel::initialGrantDuration(const IncomingControlRequest& request)
{
    // A grant whose bundleID is "read_only_security" starts at untilRevoked. Every other request,
    // including one with no grant, starts at oneHour.
    if (request.requestedGrant && request.requestedGrant->bundleID &&
        *request.requestedGrant->bundleID == QLatin1String("read_only_security")) {
        return CapabilityGrantDuration::untilRevoked;
    }
    return CapabilityGrantDuration::oneHour;
}

} // namespace varrow::panels
