/*
 * Lays out rows top to bottom and keeps the layout items it is given, deleting them when it is
 * destroyed. Heights per width are cached in a four-slot ring, and the size hint is cached too;
 * every change to the items goes through invalidate(), which drops both caches. heightForWidth and
 * setGeometry ask for the same inner width, so placing the rows reuses the heights measured for
 * the enclosing layout. retireRow removes a row without deleting it before pending events reach
 * it.
 */
#include "desktop/ui/KeyedRows.h"

#include <QWidget>

namespace varrow::ui {

RowsLayout::RowsLayout(int spacing)
    : m_spacing(spacing)
{
    // No margins, so rows fill the widget unless a caller sets some.
    setContentsMargins(0, 0, 0, 0);
}

RowsLayout::~RowsLayout()
{
    qDeleteAll(m_items);
}

void RowsLayout::insertRow(qsizetype index, QWidget* row)
{
    // Added at the end, then moved to its place.
    addWidget(row);
    // addWidget ends in addItem, which appends; the new item is then moved, with the index
    // clamped: inserting at 10 among 3 rows leaves it last, at 3.
    m_items.move(m_items.size() - 1, qBound(qsizetype(0), index, m_items.size() - 1));
    invalidate();
}

void RowsLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* RowsLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* RowsLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int RowsLayout::count() const
{
    return int(m_items.size());
}

Qt::Orientations RowsLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool RowsLayout::hasHeightForWidth() const
{
    return true;
}

// On a miss, the next slot in turn is overwritten, the one filled longest ago. Spacing is added
// only between visible rows: three of 20 with spacing 4 total 68; a hidden row gets -1 and no
// spacing.
const RowsLayout::Measure& RowsLayout::measured(int width) const
{
    for (const Measure& measure : m_measures) {
        if (measure.width == width) {
            return measure;
        }
    }
    Measure& measure = m_measures[m_nextMeasure];
    m_nextMeasure = (m_nextMeasure + 1) % m_measures.size();
    measure.width = width;
    measure.heights.resize(std::size_t(m_items.size()));
    measure.total = 0;
    bool first = true;
    for (std::size_t index = 0; index < measure.heights.size(); ++index) {
        const QLayoutItem* item = m_items[qsizetype(index)];
        if (item->isEmpty()) {
            measure.heights[index] = -1;
            continue;
        }
        // The row's layout item keeps its height for the width until the row changes.
        const int height =
            item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        measure.heights[index] = height;
        measure.total += height + (first ? 0 : m_spacing);
        first = false;
    }
    return measure;
}

int RowsLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // The horizontal margins come off first, the same width setGeometry measures for, so both find
    // the same slot.
    return measured(width - margins.left() - margins.right()).total + margins.top() +
           margins.bottom();
}

int RowsLayout::minimumHeightForWidth(int width) const
{
    return heightForWidth(width);
}

QSize RowsLayout::sizeHint() const
{
    // Kept until invalidate(): the widest visible row, the heights summed with spacing between
    // them.
    if (!m_hint) {
        int width = 0;
        int height = 0;
        bool first = true;
        for (QLayoutItem* item : m_items) {
            if (item->isEmpty()) {
                continue;
            }
            const QSize hint = item->sizeHint();
            width = qMax(width, hint.width());
            height += hint.height() + (first ? 0 : m_spacing);
            first = false;
        }
        const QMargins margins = contentsMargins();
        m_hint = QSize(width, height).grownBy(margins);
    }
    return *m_hint;
}

QSize RowsLayout::minimumSize() const
{
    int width = 0;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            width = qMax(width, item->minimumSize().width());
        }
    }
    const QMargins margins = contentsMargins();
    // Height 0: the real height comes from heightForWidth.
    return QSize(width + margins.left() + margins.right(), 0);
}

void RowsLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const Measure& measure = measured(area.width());
    int top = area.top();
    for (std::size_t index = 0; index < measure.heights.size(); ++index) {
        const int height = measure.heights[index];
        // Hidden rows are skipped without moving the next row down.
        if (height < 0) {
            continue;
        }
        const QRect place(area.left(), top, area.width(), height);
        // Rows whose place did not change are not touched.
        QLayoutItem* item = m_items[qsizetype(index)];
        if (item->geometry() != place) {
            item->setGeometry(place);
        }
        top += height + m_spacing;
    }
}

void RowsLayout::invalidate()
{
    // Laying out the widget invalidates every layout in it: only the totals are forgotten, each
    // row's layout item keeps its own measures until the row changes.
    for (Measure& measure : m_measures) {
        // A width of -1 marks the slot unused, so the next lookup measures again.
        measure.width = -1;
    }
    m_hint.reset();
    QLayout::invalidate();
}

void retireRow(QLayout* layout, QWidget* row)
{
    layout->removeWidget(row);
    // Hidden at once so it leaves the screen now; the deletion waits until the events already on
    // their way to it have been delivered.
    row->hide();
    row->deleteLater();
}

} // namespace varrow::ui
