#pragma once

#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;
class QStyleOption;

// The rounded faces the program paints for its cards and controls, and the ring that shows
// keyboard focus on the controls it draws itself.
namespace varrow::ui {

// Qt's raster engine hands a fill of 96 spans or more (each row of a shape is a few spans) to the
// global thread pool and waits for it. For the small shapes these windows draw, waking the pool's
// threads costs many times the fill itself: about half of the first frame's painting. `paint`
// runs once per band of a few rows of `area`, clipped to it, so that every fill stays on this
// thread; the pixels are the same. Meant for shapes whose curves lie within 16 rows of their top
// and bottom (rounded faces, small circles); others still paint right, maybe on the pool. Under a
// scaled or rotated painter `paint` runs once, unclipped.
void paintInBands(QPainter* painter, const QRectF& area, const std::function<void()>& paint);

// A rounded rectangle filled with `fill` and, given an `outline`, outlined `outlineWidth` wide
// just inside `rect`: the outline is centred on the filled shape's edge, so the fill shows half
// through it where the outline is translucent.
void paintRoundedFace(QPainter* painter, const QRectF& rect, qreal radius, const QColor& fill,
                      const std::optional<QColor>& outline = std::nullopt, qreal outlineWidth = 1);

// The radius that rounds the outer edge of an outline `outlineWidth` wide by `outerRadius`.
constexpr qreal outlinedRadius(qreal outerRadius, qreal outlineWidth = 1)
{
    return outerRadius - outlineWidth / 2;
}

// Whether a control has focus that came from the keyboard, which it then shows with a ring.
bool hasKeyboardFocus(const QStyleOption& option);
// The focus ring: 1.5 pixels in `color` just inside `rect`, rounded by `radius`.
void paintFocusRing(QPainter* painter, const QRectF& rect, qreal radius, const QColor& color);

} // namespace varrow::ui
