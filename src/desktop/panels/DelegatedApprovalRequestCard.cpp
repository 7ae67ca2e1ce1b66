/*
 * Shows one incoming remote approval request as an orange card. A clickable header row toggles a
 * details section listing the action, target, subject, optional capability, two verification
 * codes, the lifetime after approval and the request's expiry. Clicking does not change the card's
 * own expansion: it emits expandedToggled with the opposite state, and the owner then calls
 * setExpanded. setExpanded updates the header through showState and animates the details. Value
 * labels are named "detail: " plus their title so detailValue can find them; the expiry label is
 * found that way and rewritten each second by tick.
 */
#include "desktop/panels/DelegatedApprovalRequestCard.h"

#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Animations.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// A button drawn only by its children: the whole row is the target. A class of its own, so that
// the accessibility layer reports its value.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    // Sizes come from the layout holding the child widgets; with no layout, an invalid QSize is
    // returned.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // Draws nothing, so only the child labels show over the card behind.
    void paintEvent(QPaintEvent*) override {}
};

ui::CardStyle delegatedCardStyle()
{
    ui::CardStyle style = ui::CardStyle::tinted(ui::colors::orange(), 0.08, 0.38, 12, 0);
    // No spacing between header and details, because both supply their own 12-pixel margins.
    style.spacing = 0;
    return style;
}

QLabel* symbolLabel(const QString& name, const QColor& color, int size)
{
    auto* label = new QLabel;
    label->setPixmap(ui::symbolPixmap(name, color, size));
    // Clicks on the symbol pass through to the header button it sits in.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

DelegatedApprovalRequestCard::DelegatedApprovalRequestCard(RequestedDelegatedApproval request,
                                                           QDateTime requestExpiresAt,
                                                           bool isExpanded, Clock clock,
                                                           QWidget* parent)
    : ui::Card(delegatedCardStyle(), parent)
    , m_request(std::move(request))
    , m_requestExpiresAt(std::move(requestExpiresAt))
    , m_expanded(isExpanded)
    , m_clock(std::move(clock))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("DelegatedApprovalRequestCard"));

    // Created without a parent; column()->addWidget below reparents it into the card.
    m_header = new RowButton;
    m_header->setObjectName(QStringLiteral("delegatedDetailsHeader"));
    // The value first: it decides how assistive technology sees the button.
    ui::accessibility::setValue(m_header, m_expanded ? QStringLiteral("Expanded")
                                                     : QStringLiteral("Collapsed"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setAccessibleName(QStringLiteral("Remote approval details"));
    m_header->setAccessibleDescription(QStringLiteral(
        "Shows the exact target, action, verification codes, and expiry before you approve."));
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->setSpacing(10);
    headerRow->addWidget(
        symbolLabel(QStringLiteral("arrow.triangle.branch"), ui::colors::orange(), 16));
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    QLabel* headerTitle =
        ui::makeLabel(QStringLiteral("Remote approval details"),
                      ui::font(ui::TextStyle::callout, QFont::DemiBold), ui::colors::primary());
    m_headerDetail = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary());
    m_headerDetail->setObjectName(QStringLiteral("headerDetail"));
    // Both texts let mouse events through, so a click anywhere on the row reaches the button.
    for (QLabel* label : {headerTitle, m_headerDetail}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerTexts->addWidget(label);
    }
    headerRow->addLayout(headerTexts, 1);
    headerRow->addSpacing(8);
    m_headerAction = ui::makeLabel(QString(), ui::font(ui::TextStyle::caption, QFont::DemiBold),
                                   ui::colors::blue(), ui::Wrap::singleLine);
    m_headerAction->setObjectName(QStringLiteral("headerAction"));
    m_headerAction->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_headerAction);
    m_chevron = new QLabel;
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_chevron);
    column()->addWidget(m_header);
    // Asks for the opposite state instead of setting it; nothing changes until the owner calls
    // setExpanded.
    connect(m_header, &QAbstractButton::clicked, this,
            [this] { Q_EMIT expandedToggled(!m_expanded); });

    m_details = new QWidget;
    m_details->setObjectName(QStringLiteral("details"));
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(12, 0, 12, 12);
    details->setSpacing(10);
    column()->addWidget(m_details);

    addDetailRow(QStringLiteral("Action"), actionTitle(m_request.action), ValueStyle::plain);
    addDetailRow(QStringLiteral("Target device"), m_request.targetDeviceID, ValueStyle::code);
    addDetailRow(QStringLiteral("Request subject"), m_request.subjectID, ValueStyle::code);
    // The capability row appears only when the request names one.
    if (m_request.capabilityID) {
        addDetailRow(QStringLiteral("Capability"), *m_request.capabilityID, ValueStyle::code);
    }
    addDetailRow(QStringLiteral("Request verification code"), m_request.requestDigest,
                 ValueStyle::verificationCode);
    addDetailRow(QStringLiteral("Details verification code"), m_request.parametersDigest,
                 ValueStyle::verificationCode);
    // The sentence states the single use within a lifetime formatted from approvalTTLSeconds.
    addDetailRow(QStringLiteral("After approval"),
                 QStringLiteral("May be used once within ") +
                     approvalLifetimeText(m_request.approvalTTLSeconds) + QLatin1Char('.'),
                 ValueStyle::plain);
    // Added with an empty value. The next line fetches its label by the same title and tick fills
    // it, so changing the title in only one of these places leaves m_expiry null.
    addDetailRow(QStringLiteral("This request"), QString(), ValueStyle::plain);
    m_expiry = detailValue(QStringLiteral("This request"));
    QLabel* notice = ui::makeLabel(
        QStringLiteral("This does not give general remote access or run anything now. The target "
                       "device must verify this one-use authorization before it can run the "
                       "named check."),
        ui::TextStyle::caption, ui::colors::secondary());
    notice->setObjectName(QStringLiteral("notice"));
    details->addWidget(notice);

    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &DelegatedApprovalRequestCard::tick);
    m_timer->start();
    // Fills the expiry now so it is not blank for the first second.
    tick();
    showState();
    // Initial visibility is set directly, without the animation that setExpanded uses.
    m_details->setVisible(m_expanded);
}

void DelegatedApprovalRequestCard::setExpanded(bool expanded)
{
    // Ignores repeated values, so the animation runs only on a real change.
    if (expanded != m_expanded) {
        m_expanded = expanded;
        showState();
        if (m_expanded) {
            ui::revealFromTop(m_details);
        } else {
            ui::concealToTop(m_details);
        }
    }
}

QLabel* DelegatedApprovalRequestCard::detailValue(const QString& title) const
{
    // findChild searches recursively, which reaches value labels inside their row widgets. It
    // returns null when no row has this title.
    return m_details->findChild<QLabel*>(QStringLiteral("detail: ") + title);
}

QString DelegatedApprovalRequestCard::actionTitle(const QString& action)
{
    if (action == QLatin1String("remote_session")) {
        return QStringLiteral("Start one remote Varrow session");
    }
    if (action == QLatin1String("remote_capability")) {
        return QStringLiteral("Use one approved remote capability");
    }
    if (action == QLatin1String("remote_deployment")) {
        return QStringLiteral("Use one approved remote deployment lease");
    }
    // Any unrecognised action name falls back to a generic title instead of showing the raw name.
    return QStringLiteral("Remote action");
}

QString DelegatedApprovalRequestCard::shownVerificationCode(const QString& code)
{
    // Codes of up to 20 characters are shown whole. A 64-character digest becomes its first 12
    // characters, an ellipsis and its last 8, which is 21 characters in all.
    if (code.size() <= 20) {
        return code;
    }
    return code.left(12) + QChar(0x2026) + code.right(8);
}

QString DelegatedApprovalRequestCard::approvalLifetimeText(qint64 seconds)
{
    const QString text = ui::format::lifetime(seconds);
    // Falls back to a fixed phrase when the formatter returns empty text, so the surrounding
    // sentence still reads.
    return text.isEmpty() ? QStringLiteral("the requested time") : text;
}

QString DelegatedApprovalRequestCard::expiryText(const QDateTime& requestExpiresAt,
                                                 const QDateTime& now)
{
    // Gives both the absolute expiry time and the time left from now, each built by the shared
    // formatters.
    return QStringLiteral("Expires at ") + ui::format::abbreviatedDateTime(requestExpiresAt) +
           QStringLiteral(" (") + ui::format::countdown(requestExpiresAt, now) +
           QStringLiteral(" remaining).");
}

void DelegatedApprovalRequestCard::addDetailRow(const QString& title, const QString& value,
                                                ValueStyle style)
{
    auto* row = new QWidget;
    auto* rowColumn = new QVBoxLayout(row);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(2);
    rowColumn->addWidget(ui::makeLabel(title, ui::font(ui::TextStyle::caption, QFont::DemiBold),
                                       ui::colors::secondary()));
    QLabel* valueLabel = nullptr;
    // Plain values use callout text. Code and verification-code values use medium-weight
    // monospaced caption text, and they are selectable and wrap.
    if (style == ValueStyle::plain) {
        valueLabel = ui::makeLabel(value, ui::TextStyle::callout, ui::colors::primary());
    } else {
        QFont font = ui::monospacedFont(ui::TextStyle::caption);
        font.setWeight(QFont::Medium);
        const QString shown =
            style == ValueStyle::verificationCode ? shownVerificationCode(value) : value;
        valueLabel = ui::makeLabel(shown, font, ui::colors::primary());
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Assistive technology reads the whole code, never the shortened one.
        valueLabel->setAccessibleName(title + QStringLiteral(": ") + value);
        // Long codes break anywhere rather than widening the card.
        valueLabel->setWordWrap(true);
    }
    // This is the name detailValue looks up, so titles must be unique within a card for a lookup
    // to find the intended row.
    valueLabel->setObjectName(QStringLiteral("detail: ") + title);
    rowColumn->addWidget(valueLabel);
    // Adding the row to the details layout reparents it into m_details, which is what lets
    // findChild reach it.
    m_details->layout()->addWidget(row);
}

void DelegatedApprovalRequestCard::showState()
{
    m_headerDetail->setText(
        m_expanded ? QStringLiteral("This approval is bound to the details below.")
                   : QStringLiteral("Review the target, action, verification codes, and expiry."));
    m_headerAction->setText(m_expanded ? QStringLiteral("Hide") : QStringLiteral("Review"));
    const QString chevron =
        m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    m_chevron->setPixmap(ui::symbolPixmap(chevron, ui::colors::secondary(), 10));
    // Records which symbol is shown, since the pixmap itself does not say.
    m_chevron->setProperty("symbol", chevron);
    ui::accessibility::setValue(m_header, m_expanded ? QStringLiteral("Expanded")
                                                     : QStringLiteral("Collapsed"));
}

void DelegatedApprovalRequestCard::tick()
{
    // Called every second by the timer and reads the injected clock each time, so a test clock can
    // drive the countdown.
    m_expiry->setText(expiryText(m_requestExpiresAt, m_clock()));
}

} // namespace varrow::panels

#include "DelegatedApprovalRequestCard.moc"
