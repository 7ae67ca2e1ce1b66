#pragma once

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace varrow::test {

// What a shown window has drawn so far, as it lies in the window's backing store (the offscreen
// platform keeps one image per window), after the pending paints ran.
inline QImage drawnWindow(QWidget* window)
{
    QTest::qWait(30);
    QApplication::processEvents();
    return window->screen()->grabWindow(window->winId()).toImage();
}

// The same window after a full repaint of every widget in it: what it should show.
inline QImage repaintedWindow(QWidget* window)
{
    window->repaint();
    return window->screen()->grabWindow(window->winId()).toImage();
}

} // namespace varrow::test
