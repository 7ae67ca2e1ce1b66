#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

class QWidget;

namespace varrow::look {

// `widget` drawn over the main window's background, as it shows in its window (a page alone
// leaves the background to the window).
QImage drawnOnWindow(QWidget* widget);

// One text or control of a window drawn with too little contrast against what lies behind it.
struct ContrastFinding {
    QString where; // the widget's class and object name, and its text
    double ratio = 0;
};

// Draws `root` and checks every visible, enabled text and control in it: the colour each is
// styled with (its palette, which style sheets set too), laid over the colour most of its own
// area shows, must reach `minimum`; a check box's box must stand out as much from the card
// around it. Disabled controls are left out, as the guideline does; so is what `root` clips away.
QList<ContrastFinding> auditContrast(QWidget* root, double minimum = 4.5);

} // namespace varrow::look
