/*
 * Draws a label in a state colour over a capsule of that colour at 16 % opacity, sized from the
 * caption font's text width plus fixed insets. setState changes text and colour together and
 * updates the accessible name, size hint and paint at once.
 */
#include "desktop/ui/CapsuleBadge.h"

#include "desktop/ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace varrow::ui {

namespace {
constexpr int horizontalInset = 10;
constexpr int verticalInset = 5;

QFont badgeFont()
{
    return font(TextStyle::caption, QFont::Medium);
}
} // namespace

CapsuleBadge::CapsuleBadge(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

CapsuleBadge::CapsuleBadge(const QString& text, const QColor& color, QWidget* parent)
    : CapsuleBadge(parent)
{
    setState(text, color);
}

void CapsuleBadge::setState(const QString& text, const QColor& color)
{
    // An unchanged state returns early, so repeated calls cost no relayout or repaint.
    if (text == m_text && color == m_color) {
        return;
    }
    m_text = text;
    m_color = color;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize CapsuleBadge::sizeHint() const
{
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(m_text) + 2 * horizontalInset,
            metrics.height() + 2 * verticalInset};
}

void CapsuleBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath capsule;
    // A radius of half the height makes both ends full semicircles at any width.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, withOpacity(m_color, 0.16));
    painter.setFont(badgeFont());
    painter.setPen(m_color);
    painter.drawText(bounds, Qt::AlignCenter, m_text);
}

} // namespace varrow::ui
