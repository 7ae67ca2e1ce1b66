/*
 * Draws a two-state switch whose position, m_on, changes only through setOn, and turns each click
 * into flipRequested carrying the opposite position. LabeledSwitch puts a body-style title beside
 * one switch and greys that title while the row is disabled.
 */
#include "desktop/ui/VarrowSwitch.h"

#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace varrow::ui {

VarrowSwitch::VarrowSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    // The button's own checked state stays unused, so a click never toggles anything by itself;
    // m_on alone holds the position.
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Matches the initial false of m_on; setOn returns early on an unchanged value, so it would
    // never set this first value.
    accessibility::setValue(this, QStringLiteral("Off"));
    connect(this, &QAbstractButton::clicked, this, &VarrowSwitch::onClicked);
}

void VarrowSwitch::setOn(bool on)
{
    if (on == m_on) {
        return;
    }
    m_on = on;
    accessibility::setValue(this, on ? QStringLiteral("On") : QStringLiteral("Off"));
    update();
}

void VarrowSwitch::onClicked()
{
    // Taken before any setOn so the signal carries the asked-for position whether or not the
    // switch follows clicks.
    const bool requested = !m_on;
    if (m_followsClicks) {
        setOn(requested);
    }
    Q_EMIT flipRequested(requested);
}

void VarrowSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    }
    const QSizeF track(38, 22);
    // Centred in the widget: at the 46 by 30 size hint the track sits at (4, 4), and the focus
    // ring, 3 px further out, at (1, 1) with size 44 by 28.
    const QRectF trackRect(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2),
                           track);
    QPainterPath path;
    path.addRoundedRect(trackRect, track.height() / 2, track.height() / 2);
    // Focus shows as a ring around the track, a gap away, so it reads on a green track too.
    QPainterPath ring;
    const QRectF ringRect = trackRect.adjusted(-3, -3, 3, 3);
    ring.addRoundedRect(ringRect, ringRect.height() / 2, ringRect.height() / 2);
    paintInBands(&painter, rect(), [&] {
        painter.fillPath(path, m_on ? colors::green() : withOpacity(colors::white(), 0.22));
        if (hasFocus()) {
            painter.strokePath(ring, QPen(palette().color(QPalette::Highlight), 1.5));
        }
        // An 18 px knob inset 2 px: with the track at x 4 to 42, off puts it at x 6 and on at 42 -
        // 2 - 18 = 22.
        const qreal knob = track.height() - 4;
        const qreal x = m_on ? trackRect.right() - 2 - knob : trackRect.left() + 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::white());
        painter.drawEllipse(QRectF(x, trackRect.top() + 2, knob, knob));
    });
}

LabeledSwitch::LabeledSwitch(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(makeLabel(title, TextStyle::body, colors::primary(), Wrap::wrap, this))
    , m_switch(new VarrowSwitch(this))
{
    m_switch->setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Stretch 1 gives the title all spare width; the fixed-size switch keeps its hint.
    row->addWidget(m_title, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

void LabeledSwitch::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // The label keeps its current font and only its colour follows the enabled state.
        styleLabel(m_title, m_title->font(), isEnabled() ? colors::primary() : colors::tertiary());
    }
    QWidget::changeEvent(event);
}

} // namespace varrow::ui
