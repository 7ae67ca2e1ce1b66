/*
 * Paints a section button by hand: a rounded fill and outline, the section symbol centred in a
 * fixed box, and the title beside it, in green and black while selected. Selection comes in
 * through setSelected, which keeps the accessibility value and selected state in step with what is
 * drawn. sizeHint measures the same layout that paintEvent draws, so the two must change together.
 */
#include "desktop/shell/SectionNavigationButton.h"

#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace varrow {

namespace {

// The symbol is centred in a square with sides of this length, and gap separates that square from
// the title. Both sizeHint and paintEvent use these values.
constexpr int symbolBox = 18;
constexpr int gap = 10;

QFont labelFont()
{
    return ui::font(ui::TextStyle::callout, QFont::DemiBold);
}

} // namespace

SectionNavigationButton::SectionNavigationButton(VarrowDesktopSection section, bool compact,
                                                 QWidget* parent)
    : QAbstractButton(parent)
    , m_section(section)
    , m_compact(compact)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Compact buttons keep their natural width, while rail buttons fill the rail's width. The
    // height is always the size hint's.
    setSizePolicy(compact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The value before anything that announces a change (setText): the first announcement
    // fixes which accessibility interface the button gets.
    ui::accessibility::setValue(this, QStringLiteral("Not selected"));
    ui::accessibility::setSelected(this, false);
    setText(desktopSection::title(section));
    setAccessibleName(desktopSection::title(section) + QStringLiteral(" section"));
    setAccessibleDescription(hint(section));
}

QString SectionNavigationButton::hint(VarrowDesktopSection section)
{
    return QStringLiteral("Press Control %1 to show %2.")
        .arg(desktopSection::shortcutDigit(section))
        .arg(desktopSection::title(section));
}

void SectionNavigationButton::setSelected(bool selected)
{
    // Returning early when nothing changes avoids announcing an unchanged value and repainting.
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    ui::accessibility::setValue(this, selected ? QStringLiteral("Selected")
                                               : QStringLiteral("Not selected"));
    ui::accessibility::setSelected(this, selected);
    update();
}

QSize SectionNavigationButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int content = symbolBox + gap + metrics.horizontalAdvance(text());
    // Example for a compact button with a title 40 px wide and a font 16 px high: width is 18 + 10
    // + 40 + 2 × 11 = 90, and height is max(18, 16) + 2 × 9 = 36.
    const int height = qMax(symbolBox, metrics.height());
    return {content + 2 * horizontalInset(), height + 2 * verticalInset()};
}

void SectionNavigationButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = m_compact ? 9 : 10;
    // The shape sits half a pixel in from each edge, so the one-pixel outline falls on whole
    // pixels instead of blurring across two.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    const QColor fill = m_selected ? ui::colors::green()
                                   : ui::withOpacity(ui::colors::white(), m_compact ? 0.055 : 0.03);
    const QColor outline =
        m_selected ? ui::colors::green() : ui::withOpacity(ui::colors::white(), 0.1);
    ui::paintInBands(&painter, rect(), [&] {
        painter.fillPath(shape, fill);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
        // Keyboard focus only, as the styled buttons and inputs show it: the focus the window
        // hands its first button when it becomes active is not drawn, so activation changes
        // nothing on screen.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setPen(QPen(ui::withOpacity(ui::colors::white(), 0.6), 1.5));
            painter.drawPath(shape);
        }
    });

    const QColor foreground = m_selected ? ui::colors::black() : ui::colors::primary();
    const int x = horizontalInset();
    // The symbol box is centred vertically. The pixmap's logical size, not its pixel size, is used
    // below, so high-DPI pixmaps centre in the same place.
    const QRect symbolRect(x, (height() - symbolBox) / 2, symbolBox, symbolBox);
    const QPixmap symbol =
        ui::symbolPixmap(desktopSection::symbolName(m_section), foreground, symbolSize);
    if (!symbol.isNull()) {
        const QSizeF logical = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF(symbolRect.center().x() - logical.width() / 2 + 0.5,
                                   symbolRect.center().y() - logical.height() / 2 + 0.5),
                           symbol);
    }
    painter.setFont(labelFont());
    painter.setPen(foreground);
    // The title fills the width left after the inset, symbol box and gap, and is centred
    // vertically.
    const QRect textRect(x + symbolBox + gap, 0, width() - x - symbolBox - gap, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace varrow
