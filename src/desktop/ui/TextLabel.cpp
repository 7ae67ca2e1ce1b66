#include "desktop/ui/TextLabel.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace varrow::ui {

TextLabel::TextLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{}

TextLabel::Inputs TextLabel::currentInputs() const
{
    return {text(),   font(),      contentsMargins(), margin(),
            indent(), alignment(), textFormat(),      wordWrap()};
}

void TextLabel::forgetHeights() const
{
    m_heights.fill(Height{});
    m_nextSlot = 0;
}

int TextLabel::heightForWidth(int width) const
{
    Inputs inputs = currentInputs();
    if (!(inputs == m_inputs)) {
        m_inputs = std::move(inputs);
        forgetHeights();
    }
    for (const Height& known : m_heights) {
        if (known.width == width) {
            return known.height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    m_heights[m_nextSlot] = {width, height};
    m_nextSlot = (m_nextSlot + 1) % m_heights.size();
    return height;
}

void TextLabel::changeEvent(QEvent* event)
{
    // A new font, style or palette may measure the same text differently.
    forgetHeights();
    QLabel::changeEvent(event);
}

bool TextLabel::event(QEvent* event)
{
    // On another screen the same font may have other metrics.
    if (event->type() == QEvent::ScreenChangeInternal) {
        forgetHeights();
    }
    return QLabel::event(event);
}

BadgeLabel::BadgeLabel(const QString& text, const QColor& fill, qreal radius,
                       const QMargins& padding, QWidget* parent)
    : TextLabel(text, parent)
    , m_fill(fill)
    , m_radius(radius)
{
    setContentsMargins(padding);
}

void BadgeLabel::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_fill);
    }
    TextLabel::paintEvent(event);
}

} // namespace varrow::ui
