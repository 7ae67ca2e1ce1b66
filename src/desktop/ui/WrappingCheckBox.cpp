/*
 * Lays out and paints a check box as a style-drawn indicator at the top left with word-wrapped
 * text beside it, and gives a height for each width so a layout can make it narrow. indicatorRect,
 * textLeft and textRect all measure from the same style metrics and font, so heightForWidth, both
 * size hints and paintEvent agree on where each part goes.
 */
#include "desktop/ui/WrappingCheckBox.h"

#include "desktop/ui/Theme.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace varrow::ui {

namespace {

// Below this the text would break after nearly every word.
constexpr int narrowestTextWidth = 160;
// Used both to measure and to draw, so the measured height is the height painted.
constexpr Qt::Alignment textFlags = Qt::AlignLeft | Qt::AlignTop;

} // namespace

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
    // The indicator is drawn by the style, so it takes the program's check box look.
    styleInput(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts call heightForWidth once they have chosen a width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRect WrappingCheckBox::indicatorRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const int width = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int height = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    // Level with the first line of text.
    const int top = std::max(0, (fontMetrics().height() - height) / 2);
    return {0, top, width, height};
}

int WrappingCheckBox::textLeft() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return indicatorRect().width() +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
}

QRect WrappingCheckBox::textRect(int width) const
{
    const int left = textLeft();
    // At least 1 px wide so a box narrower than its indicator still measures; the zero-height
    // rectangle grows to the wrapped text.
    return fontMetrics().boundingRect(QRect(left, 0, std::max(1, width - left), 0),
                                      textFlags | Qt::TextWordWrap, text());
}

int WrappingCheckBox::heightForWidth(int width) const
{
    // QRect::bottom is top + height - 1, hence the + 1.
    return std::max(indicatorRect().bottom() + 1, textRect(width).height());
}

QSize WrappingCheckBox::sizeHint() const
{
    // The one-line width of the whole text, plus 1 px of slack over the measured advance.
    const int width = textLeft() + fontMetrics().horizontalAdvance(text()) + 1;
    return {width, heightForWidth(width)};
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // Never wider than the one-line width, never narrower than the indicator plus 160 px of text.
    const int width = std::min(sizeHint().width(), textLeft() + narrowestTextWidth);
    return {width, heightForWidth(width)};
}

void WrappingCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = indicatorRect();
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
    // Wrapped at the widget's own width, as heightForWidth measured it.
    const QRect text = textRect(width());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text, textFlags | Qt::TextWordWrap, this->text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = text.adjusted(-2, 0, 2, 0);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrappingCheckBox::hitButton(const QPoint& position) const
{
    // Any point of the widget, text included, counts as a press on the button.
    return rect().contains(position);
}

} // namespace varrow::ui
