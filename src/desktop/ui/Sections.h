#pragma once

#include "desktop/ui/Theme.h"

#include <QString>

#include <initializer_list>

class QBoxLayout;
class QLabel;
class QWidget;

namespace varrow::ui {

// The heading row at the top of a page: the title (title 2, semibold) over the detail (callout,
// secondary, wrapping) on the left, at least 16 pixels of flexible space on the right.
QWidget* makeSectionHeading(const QString& title, const QString& detail, QWidget* parent = nullptr);

// The heading at the top of a card, added to `column`: the title (title 3, semibold) over the
// detail (`detailStyle`, secondary, wrapping), 4 apart, and the trailing widgets (the card's
// buttons), if any, on the right, aligned to the top.
struct CardHeading {
    QLabel* title;
    QLabel* detail;
};
CardHeading addCardHeading(QBoxLayout* column, const QString& title, const QString& detail,
                           TextStyle detailStyle, std::initializer_list<QWidget*> trailing = {});

// A placeholder card for something not available yet: the "clock.arrow.circlepath" symbol and the
// title (headline) over the detail (callout, secondary, wrapping); inset 18, white at 4.5 % in a
// rounded rectangle of radius 14 outlined in white at 12 %.
QWidget* makeUnavailableDestination(const QString& title, const QString& detail,
                                    QWidget* parent = nullptr);

// Why a view fed by local protection stays empty in a copy without the runner runtime, one
// sentence: `source` begins it with what is missing ("Tool descriptions come from").
QString withoutLocalProtection(const QString& source);

} // namespace varrow::ui
