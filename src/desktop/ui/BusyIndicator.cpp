/*
 * Paints a green arc over a faint ring and turns it by stepping an angle on a timer that runs only
 * between show and hide. Each 40 ms tick adds 18 degrees and repaints, so a full turn takes 20
 * frames, 800 ms.
 */
#include "desktop/ui/BusyIndicator.h"

#include "desktop/ui/Theme.h"

#include <QPainter>
#include <QTimerEvent>

namespace varrow::ui {

namespace {

constexpr int frameMilliseconds = 40;
constexpr int degreesPerFrame = 18;

} // namespace

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("In progress"));
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring is an eighth of the diameter wide, at least 2: the default 16 gives 2, 32 gives 4.
    // The rect is inset by half that so the stroke stays inside the widget.
    const qreal width = std::max(2.0, m_diameter / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QColor track = colors::secondary();
    track.setAlphaF(0.35);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    painter.setPen(QPen(colors::green(), width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusyIndicator::timerEvent(QTimerEvent* event)
{
    // Ticks from any other timer go to the base class.
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_angle = (m_angle + degreesPerFrame) % 360;
    update();
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start(frameMilliseconds, this);
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace varrow::ui
