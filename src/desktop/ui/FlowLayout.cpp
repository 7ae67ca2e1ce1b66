/*
 * Arranges its items left to right in rows, starting a new row when the next item's size hint
 * would cross the right edge. Both heightForWidth and setGeometry go through arrange: the first
 * only measures, the second also places each item, so the height a parent reserves matches what is
 * then laid out. Items sit in m_items in the order they were added, and the layout deletes them
 * when it is destroyed. Empty (hidden) items are skipped everywhere and take neither room nor
 * spacing.
 */
#include "desktop/ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace varrow::ui {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent)
    , m_horizontalSpacing(horizontalSpacing)
    , m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // A layout owns its items (not their widgets, which belong to the parent widget).
    while (QLayoutItem* item = takeAt(0)) {
        // takeAt(0) returns nullptr once the list is empty, which ends the loop.
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.push_back(item);
}

int FlowLayout::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Out-of-range indices give nullptr, which is how Qt and callers detect the end when walking
    // items.
    return index >= 0 && index < count() ? m_items[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = m_items[static_cast<size_t>(index)];
    // Erasing shifts every later item down by one index.
    m_items.erase(m_items.begin() + index);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    // Empty: the layout asks for no more room than its items' hints in either direction.
    return {};
}

int FlowLayout::heightForWidth(int width) const
{
    // Measures only: the rect starts at y 0 with no height and apply is false, so the result is
    // the height of all rows plus margins.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest single item.
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // Spacing goes only between items: hints 40 and 60 wide with spacing 8 give 108.
        width += (width > 0 ? m_horizontalSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        // An item wider than the area is cut to the area's width, so it takes a row of its own
        // without overflowing.
        const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        // Wraps only when the row already holds an item, so the first item of a row is always
        // placed; right() + 1 is the exclusive right edge. With an area at x 0 and 100 wide, x at
        // 70 and a hint 40 wide, 110 > 100 starts a new row.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_verticalSpacing;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + m_horizontalSpacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins margins = contentsMargins();
    // Measured from rect's top: the bottom of the last row plus the bottom margin.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace varrow::ui
