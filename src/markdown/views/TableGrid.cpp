/*
 * Lays out its child items as the cells of a table, row by row in child order. Changes to the
 * properties, the children or their implicit sizes ask for a polish, and the polish runs
 * layoutNow(), which measures the grid, places the cells and sets the implicit size. The grid from
 * the last pass is kept in m_grid, so the widths and heights read from outside stay the old ones
 * until the next pass.
 */
#include "TableGrid.h"

namespace nemba {

TableGrid::TableGrid(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void TableGrid::setColumnCount(int count)
{
    if (count == m_columnCount)
        return;
    m_columnCount = count;
    requestLayout();
    Q_EMIT layoutChanged();
}

void TableGrid::setColumnMaxWidths(const QList<qreal> &widths)
{
    if (widths == m_columnMaxWidths)
        return;
    m_columnMaxWidths = widths;
    requestLayout();
    Q_EMIT layoutChanged();
}

void TableGrid::setDefaultRowHeight(qreal height)
{
    if (height == m_defaultRowHeight)
        return;
    m_defaultRowHeight = height;
    requestLayout();
    Q_EMIT layoutChanged();
}

QList<qreal> TableGrid::columnWidths() const
{
    return {m_grid.columnWidths.begin(), m_grid.columnWidths.end()};
}

QList<qreal> TableGrid::rowHeights() const
{
    return {m_grid.rowHeights.begin(), m_grid.rowHeights.end()};
}

QList<QQuickItem *> TableGrid::cells() const
{
    // A Repeater making the cells is a child too; it is no cell.
    QList<QQuickItem *> cells;
    for (QQuickItem *child : childItems()) {
        if (!child->inherits("QQuickRepeater"))
            cells.append(child);
    }
    return cells;
}

void TableGrid::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange && !value.item->inherits("QQuickRepeater")) {
        connect(value.item, &QQuickItem::implicitWidthChanged, this, &TableGrid::requestLayout);
        connect(value.item, &QQuickItem::implicitHeightChanged, this, &TableGrid::requestLayout);
        requestLayout();
    } else if (change == ItemChildRemovedChange) {
        // A removed item may live on under another parent, and its size must then no longer
        // trigger a layout here.
        disconnect(value.item, nullptr, this, nullptr);
        requestLayout();
    }
}

void TableGrid::requestLayout()
{
    // Measuring gives cells widths, which changes their heights: not a new request.
    if (!m_laying)
        polish();
}

void TableGrid::updatePolish()
{
    layoutNow();
}

// m_laying is set for the whole pass, so size changes caused by the pass itself do not ask for
// another. It is cleared before gridChanged, so a handler's own changes do count.
void TableGrid::layoutNow()
{
    m_laying = true;
    const QList<QQuickItem *> items = cells();
    const std::vector<double> caps(m_columnMaxWidths.begin(), m_columnMaxWidths.end());
    m_grid = tableLayout::measure(
        m_columnCount, caps, m_defaultRowHeight, items.size(),
        [&](qsizetype i) {
            // A cell may state its wanted width in an `idealWidth` property; one without it is
            // asked for its implicit width.
            const QVariant ideal = items[i]->property("idealWidth");
            return ideal.isValid() ? ideal.toDouble() : items[i]->implicitWidth();
        },
        [&](qsizetype i, double width) {
            // The width must be set before the height is read, since wrapped content gets its
            // height from its width.
            items[i]->setWidth(width);
            return items[i]->implicitHeight();
        });
    const std::vector<QPointF> corners = tableLayout::place(m_grid, QPointF(0, 0));
    const size_t columns = m_grid.columnWidths.size();
    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem *cell = items[i];
        // Items beyond the measured grid are hidden rather than left at an old place; they show
        // again once a later pass has a corner for them.
        if (size_t(i) >= corners.size()) {
            cell->setVisible(false);
            continue;
        }
        cell->setVisible(true);
        cell->setPosition(corners[size_t(i)]);
        // The index gives column and row: with 3 columns, item 7 is in column 1 of row 2, both
        // counted from 0.
        cell->setSize(QSizeF(m_grid.columnWidths[size_t(i) % columns], m_grid.rowHeights[size_t(i) / columns]));
    }
    const QSizeF size = m_grid.size();
    setImplicitSize(size.width(), size.height());
    m_laying = false;
    Q_EMIT gridChanged();
}

} // namespace nemba
