#include "desktop/ui/Faces.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace varrow::ui {

void paintRoundedFace(QPainter* painter, const QRectF& rect, qreal radius, const QColor& fill,
                      const std::optional<QColor>& outline, qreal outlineWidth)
{
    const qreal half = outline ? outlineWidth / 2 : 0;
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(half, half, -half, -half), radius, radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, fill);
    if (outline) {
        painter->strokePath(path, QPen(*outline, outlineWidth));
    }
    painter->restore();
}

bool hasKeyboardFocus(const QStyleOption& option)
{
    return (option.state & QStyle::State_HasFocus) &&
           (option.state & QStyle::State_KeyboardFocusChange);
}

void paintFocusRing(QPainter* painter, const QRectF& rect, qreal radius, const QColor& color)
{
    constexpr qreal width = 1.5;
    QPainterPath ring;
    ring.addRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius,
                        radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->strokePath(ring, QPen(color, width));
    painter->restore();
}

} // namespace varrow::ui
