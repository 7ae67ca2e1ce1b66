#pragma once

#include <QRect>
#include <QSize>
#include <QStyle>

#include <optional>

class QPainter;
class QStyleOption;
class QStyleOptionComplex;
class QWidget;

// What the program's style asks to draw the line edits, pickers and check boxes styleInput() gave
// the program's look (Theme.h). Each answers only for such a widget and leaves every other one
// to the program's style (nullopt or false); `base` is the style that one is built on, which
// draws the parts the look keeps: texts, the drop-down arrow, the focus frame around a check
// box's text.
namespace varrow::ui::inputs {

std::optional<QSize> sizeFromContents(QStyle::ContentsType type, const QSize& contents,
                                      const QWidget* widget);
std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QWidget* widget);
std::optional<QRect> subElementRect(QStyle::SubElement element, const QStyleOption* option,
                                    const QWidget* widget, const QStyle* base);
std::optional<QRect> subControlRect(QStyle::ComplexControl control,
                                    const QStyleOptionComplex* option,
                                    QStyle::SubControl subControl, const QWidget* widget);

bool drawPrimitive(QStyle::PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget);
bool drawControl(QStyle::ControlElement element, const QStyleOption* option, QPainter* painter,
                 const QWidget* widget, const QStyle* base);
bool drawComplexControl(QStyle::ComplexControl control, const QStyleOptionComplex* option,
                        QPainter* painter, const QWidget* widget, const QStyle* base);

} // namespace varrow::ui::inputs
