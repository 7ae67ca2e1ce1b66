#pragma once

#include <QString>

class QWidget;

// Accessibility values and traits that Qt's own widgets do not carry: the value a switch or a
// navigation button reads out ("On", "Selected") and the selected trait.
namespace varrow::ui::accessibility {

// The value assistive technology reads after the widget's name. Set it before the widget is
// first shown; later changes are announced.
void setValue(QWidget* widget, const QString& value);
QString value(const QWidget* widget);

// The selected trait (state "selected").
void setSelected(QWidget* widget, bool selected);

} // namespace varrow::ui::accessibility
