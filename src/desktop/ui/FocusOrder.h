#pragma once

#include <QList>

class QWidget;

// Keyboard focus that moves in the order the window shows its controls. Qt's own Tab order is
// the order widgets joined the window, so controls made later (a rebuilt card, a page shown
// after the header, cards made after the first frame) would come after everything else.
namespace varrow::ui {

// The controls under `root` that Tab reaches, in the order they are laid out: each layout's
// items in turn (a row left to right, a column top to bottom), children outside any layout by
// their position. Only shown, enabled widgets that take focus by Tab.
QList<QWidget*> focusOrder(QWidget* root);

// Moves focus from the focused control under `root` to the next (or previous) one of
// focusOrder(root), wrapping at the ends, and scrolls it into view; from a focused widget that is
// no Tab stop (a focusable heading), to the one after (or before) its place. False when `root`
// has none.
bool moveFocusInLayoutOrder(QWidget* root, bool next);

// Lets `heading` hold keyboard focus where a view that moved on by itself puts it, so that a key
// meant for a control that went starts nothing: read out as a heading, it is no Tab stop (Tab
// goes on from its place), no key activates it, and the focus ring shows around it while it has
// keyboard focus (a few pixels outside it, on its parent).
void makeFocusableHeading(QWidget* heading);
// The first shown focusable heading under `root`, or none.
QWidget* focusableHeading(QWidget* root);

} // namespace varrow::ui
