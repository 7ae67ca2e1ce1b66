#pragma once

#include <QString>

class QWidget;

// Accessibility values and traits that Qt's own widgets do not carry: the value a switch or a
// navigation button reads out ("On", "Selected"), the selected trait and the heading role.
namespace varrow::ui::accessibility {

// The value assistive technology reads after the widget's name. Set it before the widget is
// first shown; later changes are announced.
void setValue(QWidget* widget, const QString& value);
QString value(const QWidget* widget);

// The selected trait (state "selected").
void setSelected(QWidget* widget, bool selected);

// Read out as a heading (role Heading) under its accessible name. Set it before the widget is
// first shown.
void setHeading(QWidget* widget);

} // namespace varrow::ui::accessibility
