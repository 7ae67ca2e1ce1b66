/*
 * Draws a red banner for one live emergency authority: its mode title, a countdown to expiry, its
 * permission count, a shortened receipt digest, and a button that stops the authority. The
 * authority, the actions object and the clock are fixed at construction. Afterwards only the
 * countdown label changes, through tick, which the constructor calls once and a one-second timer
 * calls after that. The stop button starts an asynchronous stopEmergencyAccess with its own copies
 * of the authority and the shared actions. The static text builders are public, so their strings
 * can be produced without a widget.
 */
#include "desktop/panels/ActiveEmergencyAccessBanner.h"

#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/EmergencyPanelText.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// The red gradient card behind the banner.
class GradientCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient runs diagonally from the top-left to the bottom-right corner. darker(135)
        // divides the red's brightness by 1.35 and darker(185) divides it by 1.85, so the card
        // darkens toward the bottom-right.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        // Deep enough for its white text to read at 4.5:1 even at the bright end.
        gradient.setColorAt(0, ui::colors::red().darker(135));
        gradient.setColorAt(1, ui::colors::red().darker(185));
        QPainterPath path;
        // The fill follows this rounded path (radius 16 on both axes), so the widget's corners
        // outside the path stay unpainted.
        path.addRoundedRect(QRectF(rect()), 16, 16);
        ui::paintInBands(&painter, rect(), [&] { painter.fillPath(path, gradient); });
    }
};

} // namespace

QString ActiveEmergencyAccessBanner::bannerTitle(EmergencyAccessMode mode)
{
    // Only autonomousContainment reads as emergency response; every other mode gets the incident
    // title.
    return mode == EmergencyAccessMode::autonomousContainment
               ? QStringLiteral("Emergency response is active")
               : QStringLiteral("Incident response is active");
}

QString ActiveEmergencyAccessBanner::countdownLine(const EmergencyAuthority& authority,
                                                   const QDateTime& now)
{
    // Joins the mode's title with the time left from now until expiresAt, both built by panel
    // helpers. The result changes as now advances, which is why tick rebuilds it each second.
    return title(authority.mode) + QStringLiteral(" on this computer \u2022 ") +
           remaining(authority.expiresAt, now) + QStringLiteral(" remaining");
}

QString ActiveEmergencyAccessBanner::scopeLine(const EmergencyAuthority& authority)
{
    const qsizetype count = authority.capabilities.size();
    // Pluralises by count: 1 gives "1 exact permission", while 0 or 2 give "0 exact permissions"
    // and "2 exact permissions". Only the first 12 characters of the digest are shown, or the
    // whole digest if it is shorter, and the ellipsis is appended either way.
    return QStringLiteral("%1 exact permission%2 \u2022 receipt %3\u2026")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(authority.receiptDigest.left(12));
}

ActiveEmergencyAccessBanner::ActiveEmergencyAccessBanner(
    std::shared_ptr<CoordinatorActions> actions, EmergencyAuthority authority, Clock clock,
    QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_authority(std::move(authority))
    , m_clock(std::move(clock))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new GradientCard(this);
    card->setObjectName(QStringLiteral("activeEmergencyCard"));
    outer->addWidget(card);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(14);
    row->addWidget(makeSymbolLabel(QStringLiteral("bolt.shield.fill"), ui::colors::white(), 27), 0,
                   Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    QLabel* heading =
        ui::makeLabel(bannerTitle(m_authority.mode), ui::font(ui::TextStyle::body, QFont::Bold),
                      ui::colors::white());
    heading->setObjectName(QStringLiteral("bannerTitle"));
    lines->addWidget(heading);
    // Starts empty; the tick at the end of the constructor fills it.
    m_countdown = ui::makeLabel(QString(), ui::TextStyle::body, ui::colors::white());
    m_countdown->setObjectName(QStringLiteral("countdownLine"));
    lines->addWidget(m_countdown);
    QLabel* scope = ui::makeLabel(scopeLine(m_authority),
                                  ui::monospacedFont(ui::TextStyle::footnote), ui::colors::white());
    scope->setObjectName(QStringLiteral("scopeLine"));
    scope->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(scope);
    row->addLayout(lines, 1);

    m_stop = ui::makeButton(QStringLiteral("Stop access now"), ui::ButtonStyle::borderedProminent,
                            ui::colors::white(), card);
    m_stop->setObjectName(QStringLiteral("stopAccessButton"));
    ui::setTitleColor(m_stop, ui::colors::red());
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // Copies into locals so the lambda given to startTask captures values rather than this.
        // The task then keeps the actions alive through the shared pointer and stops exactly the
        // authority this banner was built with, independent of the banner's own lifetime.
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        EmergencyAuthority authority = m_authority;
        ui::startTask([actions, authority] { return actions->stopEmergencyAccess(authority); });
    });
    row->addWidget(m_stop, 0, Qt::AlignVCenter);

    // One accessibility element that holds the title, the lines and the button.
    setAccessibleName(bannerTitle(m_authority.mode));

    // Parented to the banner, so the timer is deleted along with it.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &ActiveEmergencyAccessBanner::tick);
    m_timer->start();
    // Fills the countdown at once instead of leaving it blank for the first second.
    tick();
}

void ActiveEmergencyAccessBanner::tick()
{
    m_countdown->setText(countdownLine(m_authority, m_clock()));
}

} // namespace varrow::panels
