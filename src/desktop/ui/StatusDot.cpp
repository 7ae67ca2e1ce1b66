/*
 * Draws a fixed-size circle. setColor() repaints only on a real change, and a fully transparent
 * colour paints nothing while the widget keeps its place.
 */
#include "desktop/ui/StatusDot.h"

#include <QPainter>

namespace varrow::ui {

StatusDot::StatusDot(int diameter, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(color)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor& color)
{
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void StatusDot::paintEvent(QPaintEvent*)
{
    if (m_color.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    // The circle fills the whole square.
    painter.drawEllipse(QRectF(rect()));
}

} // namespace varrow::ui
