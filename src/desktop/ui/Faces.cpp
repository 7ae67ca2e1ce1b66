#include "desktop/ui/Faces.h"

#include <optional>

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QtMath>

namespace varrow::ui {

namespace {

// What the painter can still paint, in the coordinates of `transform`: the widget's exposed
// region (the paint engine's system clip, in device coordinates) and the painter's own clip.
std::optional<QRect> exposedRect(QPainter* painter, const QTransform& transform)
{
    std::optional<QRect> exposed;
    const auto narrow = [&exposed](const QRect& rect) {
        exposed = exposed ? *exposed & rect : rect;
    };
    if (const QPaintEngine* engine = painter->paintEngine()) {
        const QRegion system = engine->systemClip();
        if (!system.isEmpty()) {
            bool invertible = false;
            const QTransform fromDevice = painter->deviceTransform().inverted(&invertible);
            if (invertible) {
                narrow((fromDevice * transform)
                           .mapRect(QRectF(system.boundingRect()))
                           .toAlignedRect());
            }
        }
    }
    if (painter->hasClipping()) {
        narrow(transform.mapRect(painter->clipBoundingRect()).toAlignedRect());
    }
    return exposed;
}

} // namespace

void paintInBands(QPainter* painter, const QRectF& area, const std::function<void()>& paint)
{
    // A row across a curve is several spans, a row across straight sides three or four: bands
    // of 8 device rows where the corners round off, 20 between them.
    constexpr int curvedRows = 16;
    const qreal ratio = painter->device()->devicePixelRatioF();
    const int curvedBand = qMax(1, qFloor(8 / ratio));
    const int straightBand = qMax(1, qFloor(20 / ratio));
    // Thin outlines are drawn by Qt's cosmetic stroker, which starts a clipped segment afresh:
    // under a scale its pixels at a band's edge would differ.
    const QTransform transform = painter->transform();
    if (transform.type() > QTransform::TxTranslate) {
        paint();
        return;
    }
    const QRect bounds = transform.mapRect(area).toAlignedRect();
    // Bands outside the clip would draw nothing: a tall card is painted only where it is exposed.
    const std::optional<QRect> clip = exposedRect(painter, transform);
    for (int top = bounds.top(); top <= bounds.bottom();) {
        const bool curved = top < bounds.top() + curvedRows ||
                            top + straightBand > bounds.bottom() + 1 - curvedRows;
        const int height = curved ? curvedBand : straightBand;
        if (clip && (top > clip->bottom() || top + height <= clip->top())) {
            top += height;
            continue;
        }
        // Clipped in whole pixels of the device, so that the bands meet exactly.
        painter->save();
        painter->resetTransform();
        painter->setClipRect(QRect(bounds.left(), top, bounds.width(), height), Qt::IntersectClip);
        painter->setTransform(transform);
        paint();
        painter->restore();
        top += height;
    }
}

void paintRoundedFace(QPainter* painter, const QRectF& rect, qreal radius, const QColor& fill,
                      const std::optional<QColor>& outline, qreal outlineWidth)
{
    const qreal half = outline ? outlineWidth / 2 : 0;
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(half, half, -half, -half), radius, radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintInBands(painter, rect, [&] {
        painter->fillPath(path, fill);
        if (outline) {
            painter->strokePath(path, QPen(*outline, outlineWidth));
        }
    });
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
    paintInBands(painter, rect, [&] { painter->strokePath(ring, QPen(color, width)); });
    painter->restore();
}

} // namespace varrow::ui
