#pragma once

#include <QString>

class QWidget;

namespace varrow::ui {

// The heading row at the top of a page: the title (title 2, semibold) over the detail (callout,
// secondary, wrapping) on the left, at least 16 pixels of flexible space on the right.
QWidget* makeSectionHeading(const QString& title, const QString& detail, QWidget* parent = nullptr);

// A placeholder card for something not available yet: the "clock.arrow.circlepath" symbol and the
// title (headline) over the detail (callout, secondary, wrapping); inset 18, white at 4.5 % in a
// rounded rectangle of radius 14 outlined in white at 12 %.
QWidget* makeUnavailableDestination(const QString& title, const QString& detail,
                                    QWidget* parent = nullptr);

} // namespace varrow::ui
