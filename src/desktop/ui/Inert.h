#pragma once

class QWidget;

namespace varrow::ui {

// Turns `widget` and everything in it, now and later, into a picture of itself: drawn as usual,
// but it takes no pointer events, no keyboard focus and no key presses or shortcuts, so nothing in
// it can act (the panels of the static preview). Scrolling over it still scrolls the page.
void makeInert(QWidget* widget);

// Whether `widget` or one of its ancestors was made inert.
bool isInert(const QWidget* widget);

} // namespace varrow::ui
