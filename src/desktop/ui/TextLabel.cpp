#include "desktop/ui/TextLabel.h"

#include "desktop/ui/Faces.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QtMath>

namespace varrow::ui {

TextLabel::TextLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{}

TextLabel::~TextLabel() = default;

TextLabel::Inputs TextLabel::currentInputs() const
{
    return {text(),        font(),       contentsMargins(),  margin(),
            indent(),      frameWidth(), alignment(),        layoutDirection(),
            textFormat(),  wordWrap(),   buddy() != nullptr, minimumSize(),
            maximumWidth()};
}

void TextLabel::forget() const
{
    m_unbroken.reset();
    m_hint.reset();
    m_minimumHint.reset();
    m_heights.fill(Height{});
    m_nextSlot = 0;
}

void TextLabel::follow() const
{
    Inputs inputs = currentInputs();
    if (!(inputs == m_inputs)) {
        m_inputs = std::move(inputs);
        forget();
    }
}

bool TextLabel::laysOutItself() const
{
    // Tabs, mnemonics, rich text and no text at all are measured by QLabel's own path.
    return m_inputs.format == Qt::PlainText && m_inputs.wordWrap && !m_inputs.hasBuddy &&
           !m_inputs.text.isEmpty() && !m_inputs.text.contains(QLatin1Char('\t')) &&
           pixmap().isNull();
}

QSize TextLabel::textSize(int width) const
{
    // As QFontMetrics::boundingRect(0, 0, width, 2000, flags, text) measures wrapped text: lines
    // one leading apart, each placed on a whole pixel. Every layout shapes the text again, so a
    // width the unbroken text fits in is answered from the one unbroken layout.
    QString text = m_inputs.text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const auto layOut = [&](qreal lineWidth) {
        QTextLayout layout(text, m_inputs.font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        const qreal leading = fontMetrics().leading();
        qreal height = -leading;
        qreal widest = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            height = qCeil(height + leading);
            line.setPosition(QPointF(0, height));
            height += line.height();
            widest = qMax(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return std::pair{widest, QRectF(0, 0, widest, height).toAlignedRect().size()};
    };
    if (!m_unbroken) {
        m_unbroken = layOut(qreal(1 << 20)); // wider than any screen
    }
    if (width >= m_unbroken->first) {
        return m_unbroken->second;
    }
    return layOut(width).second;
}

QSize TextLabel::sizeForWidth(int width) const
{
    // QLabel's rule for a label of text: the text's size at the width left inside the margins,
    // an indent, and without a width a shape near the golden ratio.
    if (m_inputs.minimumSize.width() > 0) {
        width = qMax(width, m_inputs.minimumSize.width());
    }
    const QMargins contents = m_inputs.contents;
    const QFontMetrics metrics = fontMetrics();
    int extraWidth = 2 * m_inputs.margin;
    int extraHeight = extraWidth;
    int indent = m_inputs.indent;
    if (indent < 0 && m_inputs.frameWidth > 0) {
        indent = metrics.horizontalAdvance(QLatin1Char('x')) - m_inputs.margin * 2;
    }
    const Qt::Alignment align = QStyle::visualAlignment(m_inputs.direction, m_inputs.alignment);
    if (indent > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) {
            extraWidth += indent;
        }
        if (align & (Qt::AlignTop | Qt::AlignBottom)) {
            extraHeight += indent;
        }
    }
    const bool tryWidth = width < 0;
    if (tryWidth) {
        width = qMin(metrics.averageCharWidth() * 80, m_inputs.maximumWidth);
    }
    width -= extraWidth + contents.left() + contents.right();
    QSize text = textSize(width);
    if (tryWidth && text.height() < 4 * metrics.lineSpacing() && text.width() > width / 2) {
        text = textSize(width / 2);
    }
    if (tryWidth && text.height() < 2 * metrics.lineSpacing() && text.width() > width / 4) {
        text = textSize(width / 4);
    }
    return (QSize(text.width() + extraWidth, text.height() + extraHeight) +
            QSize(contents.left() + contents.right(), contents.top() + contents.bottom()))
        .expandedTo(m_inputs.minimumSize);
}

QSize TextLabel::sizeHint() const
{
    ensurePolished();
    follow();
    if (!laysOutItself()) {
        return QLabel::sizeHint();
    }
    if (!m_hint) {
        m_hint = sizeForWidth(-1);
    }
    return *m_hint;
}

QSize TextLabel::minimumSizeHint() const
{
    ensurePolished();
    follow();
    if (!laysOutItself()) {
        return QLabel::minimumSizeHint();
    }
    if (!m_minimumHint) {
        // One line of height at most; the width of its longest word.
        const QSize hint = sizeHint();
        QSize minimum(sizeForWidth(0).width(), sizeForWidth(QWIDGETSIZE_MAX).height());
        minimum.setHeight(qMin(minimum.height(), hint.height()));
        m_minimumHint = minimum;
    }
    return *m_minimumHint;
}

int TextLabel::heightForWidth(int width) const
{
    follow();
    for (const Height& known : m_heights) {
        if (known.width == width) {
            return known.height;
        }
    }
    const int height =
        laysOutItself() ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
    m_heights[m_nextSlot] = {width, height};
    m_nextSlot = (m_nextSlot + 1) % m_heights.size();
    return height;
}

void TextLabel::changeEvent(QEvent* event)
{
    // A new style may measure the same text differently (a new font is among the inputs).
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange: forget(); break;
    default: break;
    }
    QLabel::changeEvent(event);
}

bool TextLabel::event(QEvent* event)
{
    // On another screen the same font may have other metrics.
    if (event->type() == QEvent::ScreenChangeInternal) {
        forget();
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
        paintRoundedFace(&painter, rect(), m_radius, m_fill);
    }
    TextLabel::paintEvent(event);
}

} // namespace varrow::ui
