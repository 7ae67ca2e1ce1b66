/*
 * Draws a 28-pixel circular icon button that shrinks slightly while pressed. Pressed and released
 * start animatePress, which eases m_scale towards 0.91 or back to 1 with a QVariantAnimation; each
 * animation value repaints. paintEvent scales about the centre and draws the disc, its ring, a
 * keyboard focus ring and the symbol, with colours picked from the disabled, active, destructive
 * and hovering states. enterEvent and leaveEvent keep the hover flag, and hitButton accepts clicks
 * only inside the circle.
 */
#include "desktop/dashboard/HomeDashboardUtilityControl.h"

#include "desktop/ui/Animations.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QPainter>

namespace varrow {

namespace colors = ui::colors;

HomeDashboardUtilityControl::HomeDashboardUtilityControl(QString systemImage, QString label,
                                                         QString help, bool isDisabled,
                                                         bool isDestructive, bool isActive,
                                                         std::function<void()> action,
                                                         QWidget* parent)
    : QAbstractButton(parent)
    , m_systemImage(std::move(systemImage))
    , m_isDestructive(isDestructive)
    , m_isActive(isActive)
    , m_press(new QVariantAnimation(this))
{
    // The press takes the shared press duration, so every such control animates alike.
    m_press->setDuration(int(ui::pressDuration.count()));
    m_press->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
    setAccessibleName(label);
    setToolTip(help);
    setEnabled(!isDisabled);
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The action is moved into the click slot; an empty action makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

// The checks run in order of precedence: disabled over active over destructive hover, e.g. an
// active, destructive control under the pointer is still green.
QColor HomeDashboardUtilityControl::foregroundColor() const
{
    if (isDisabled()) {
        return ui::withOpacity(colors::secondary(), 0.52);
    }
    if (m_isActive) {
        return colors::green();
    }
    if (m_isDestructive && m_isHovering) {
        return colors::red();
    }
    return colors::primary();
}

QColor HomeDashboardUtilityControl::backgroundColor() const
{
    if (isDisabled()) {
        return ui::withOpacity(colors::white(), 0.025);
    }
    if (m_isActive) {
        return ui::withOpacity(colors::green(), m_isHovering ? 0.22 : 0.13);
    }
    return ui::withOpacity(colors::white(), m_isHovering ? 0.13 : 0.065);
}

QColor HomeDashboardUtilityControl::ringColor() const
{
    if (isDisabled()) {
        return ui::withOpacity(colors::white(), 0.055);
    }
    return ui::withOpacity(colors::white(), m_isHovering ? 0.24 : 0.12);
}

void HomeDashboardUtilityControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDisabled()) {
        // A disabled control is dimmed as a whole, on top of its own faded colours.
        painter.setOpacity(0.72);
    }
    // Inset by half a pixel so the 1-pixel ring lies on whole pixels and is not clipped at the
    // widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A disabled control is never drawn scaled, even if an animation left m_scale below 1.
    if (m_scale != 1.0 && !isDisabled()) {
        painter.translate(bounds.center());
        painter.scale(m_scale, m_scale);
        painter.translate(-bounds.center());
    }
    ui::paintInBands(&painter, rect(), [&] {
        painter.setPen(Qt::NoPen);
        painter.setBrush(backgroundColor());
        painter.drawEllipse(bounds);
        painter.setPen(QPen(ringColor(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds);
    });
    // Focus that came from the keyboard shows as a ring around the circle.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        ui::paintFocusRing(&painter, QRectF(rect()), width() / 2.0,
                           palette().color(QPalette::Highlight));
    }
    const QPixmap symbol = ui::symbolPixmap(m_systemImage, foregroundColor(), symbolSize);
    if (!symbol.isNull()) {
        const QSizeF size = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF(bounds.center().x() - size.width() / 2,
                                   bounds.center().y() - size.height() / 2),
                           symbol);
    }
}

void HomeDashboardUtilityControl::animatePress(bool pressed)
{
    // Starting from the current scale lets a quick release reverse the shrink from wherever it has
    // got to, without a jump.
    m_press->stop();
    m_press->setStartValue(m_scale);
    m_press->setEndValue(pressed ? 0.91 : 1.0);
    m_press->start();
}

void HomeDashboardUtilityControl::enterEvent(QEnterEvent* event)
{
    m_isHovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HomeDashboardUtilityControl::leaveEvent(QEvent* event)
{
    m_isHovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool HomeDashboardUtilityControl::hitButton(const QPoint& position) const
{
    const QPointF center = QRectF(rect()).center();
    const QPointF d = QPointF(position) - center;
    // Radius 14 is half of the fixed 28-pixel size, so the square's corners take no clicks.
    return d.x() * d.x() + d.y() * d.y() <= 14.0 * 14.0;
}

} // namespace varrow
