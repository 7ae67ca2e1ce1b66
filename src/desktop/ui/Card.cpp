/*
 * Builds the styles cards are drawn with and the Card frame that paints them. A Card has an outer
 * layout, whose margins are the style's inset, holding the content column and a stretch below it.
 * setCardStyle reapplies the inset and spacing and repaints; paintEvent draws the stored style as
 * a rounded face.
 */
#include "desktop/ui/Card.h"

#include "desktop/ui/Faces.h"
#include "desktop/ui/Theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace varrow::ui {

CardStyle CardStyle::statusPanel()
{
    return filled(colors::quaternary(), 0.55, 14, 16, 10);
}

CardStyle CardStyle::filled(const QColor& color, qreal fillOpacity, qreal cornerRadius, int inset,
                            int spacing)
{
    CardStyle style;
    style.fill = withOpacity(color, fillOpacity);
    style.cornerRadius = cornerRadius;
    style.inset = inset;
    style.spacing = spacing;
    return style;
}

CardStyle CardStyle::tinted(const QColor& color, qreal fillOpacity, qreal outlineOpacity,
                            qreal cornerRadius, int inset)
{
    CardStyle style;
    style.fill = withOpacity(color, fillOpacity);
    // Only tinted sets an outline, and it leaves spacing at its default of 10; filled leaves the
    // outline empty, so no stroke is drawn.
    style.outline = withOpacity(color, outlineOpacity);
    style.cornerRadius = cornerRadius;
    style.inset = inset;
    return style;
}

CardStyle CardStyle::neutral(qreal fillOpacity, qreal outlineOpacity, qreal cornerRadius, int inset)
{
    return tinted(colors::white(), fillOpacity, outlineOpacity, cornerRadius, inset);
}

Card::Card(const CardStyle& style, QWidget* parent)
    : QFrame(parent)
    , m_style(style)
    , m_column(new QVBoxLayout)
{
    setAttribute(Qt::WA_StyledBackground, false);
    // Content keeps to the top through a stretch below it, not through the layout's alignment:
    // an aligned layout is never given more than its size hint, which cuts wrapped text once the
    // card is narrower than the hint assumes.
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(m_column);
    outer->addStretch(1);
    m_column->setContentsMargins(0, 0, 0, 0);
    setCardStyle(style);
}

void Card::setCardStyle(const CardStyle& style)
{
    m_style = style;
    // layout() is the outer layout made in the constructor, so the inset surrounds both the column
    // and the stretch; the column itself keeps zero margins.
    layout()->setContentsMargins(style.inset, style.inset, style.inset, style.inset);
    m_column->setSpacing(style.spacing);
    update();
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRoundedFace(&painter, rect(), m_style.cornerRadius, m_style.fill, m_style.outline,
                     m_style.outlineWidth);
}

Card* makeStatusPanelCard(QWidget* parent)
{
    auto* card = new Card(CardStyle::statusPanel(), parent);
    // The vertical Minimum policy lets the card grow taller but never below 150 pixels, and the
    // Expanding width fills the row.
    card->setMinimumHeight(150);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return card;
}

} // namespace varrow::ui
