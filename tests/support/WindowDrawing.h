#pragma once

#include "desktop/ui/BusyIndicator.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace varrow::test {

namespace detail {

// Busy indicators move on their own from paint to paint, so they are left out of comparisons.
inline QImage withoutAnimations(QImage image, QWidget* window)
{
    QPainter painter(&image); // in the window's coordinates, whatever the pixel ratio
    for (const ui::BusyIndicator* busy : window->findChildren<ui::BusyIndicator*>()) {
        if (busy->isVisible()) {
            painter.fillRect(QRect(busy->mapTo(window, QPoint(0, 0)), busy->size()), Qt::magenta);
        }
    }
    painter.end();
    return image;
}

} // namespace detail

// What a shown window has drawn so far, as it lies in the window's backing store (the offscreen
// platform keeps one image per window), after the pending paints ran.
inline QImage drawnWindow(QWidget* window)
{
    QTest::qWait(30);
    QApplication::processEvents();
    return detail::withoutAnimations(window->screen()->grabWindow(window->winId()).toImage(),
                                     window);
}

// The same window after a full repaint of every widget in it: what it should show.
inline QImage repaintedWindow(QWidget* window)
{
    window->repaint();
    return detail::withoutAnimations(window->screen()->grabWindow(window->winId()).toImage(),
                                     window);
}

} // namespace varrow::test
