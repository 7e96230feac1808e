#include "TableGrid.h"

#include "NearWindow.h"

#include <QQuickWindow>
#include <QSGRectangleNode>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nemba {

namespace {

// Draws the grid's lines as plain rectangle nodes, above the cells.
class GridLines : public QQuickItem
{
public:
    explicit GridLines(TableGrid &grid)
        : m_grid(grid)
    {
        setFlag(ItemHasContents);
        setZ(1);
    }

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        QQuickWindow *w = window();
        // Only the shown rows' lines: the rest would be nodes the renderer
        // walks at every move of the document.
        const auto [first, end] = m_grid.shownRows();
        const std::vector<QRectF> rects = m_grid.lineColor().alpha() > 0 ? m_grid.lineRects(first, end) : std::vector<QRectF>();
        if (!w || rects.empty()) {
            delete old;
            return nullptr;
        }
        QSGNode *root = old ? old : new QSGNode;
        while (root->childCount() > int(rects.size())) {
            QSGNode *last = root->lastChild();
            root->removeChildNode(last);
            delete last;
        }
        while (root->childCount() < int(rects.size()))
            root->appendChildNode(w->createRectangleNode());
        // A row's line is at most 254/255 opaque, which no eye tells from
        // opaque: the software renderer merges every opaque node into one
        // region each frame, at a cost that grows with the square of their
        // number. A column's line keeps its colour: the raster engine hands a
        // translucent fill of 96 or more pixel rows to its worker threads, and
        // waking them costs far more than filling a column one pixel wide.
        const QColor columnColor = m_grid.lineColor();
        QColor rowColor = columnColor;
        rowColor.setAlpha(std::min(rowColor.alpha(), 254));
        QSGNode *child = root->firstChild();
        for (const QRectF &rect : rects) {
            auto *line = static_cast<QSGRectangleNode *>(child);
            line->setRect(rect);
            line->setColor(rect.width() > rect.height() ? rowColor : columnColor);
            child = child->nextSibling();
        }
        return root;
    }

private:
    TableGrid &m_grid;
};

} // namespace

TableGrid::TableGrid(QQuickItem *parent)
    : QQuickItem(parent)
{
    m_lines = new GridLines(*this);
    m_lines->setParent(this);
    m_lines->setParentItem(this);
}

void TableGrid::setLineColor(const QColor &color)
{
    if (color == m_lineColor)
        return;
    m_lineColor = color;
    m_lines->update();
    Q_EMIT layoutChanged();
}

std::vector<QRectF> TableGrid::lineRects() const
{
    return lineRects(0, m_grid.rowHeights.size());
}

std::vector<QRectF> TableGrid::lineRects(size_t first, size_t end) const
{
    std::vector<QRectF> rects;
    const QSizeF size = m_grid.size();
    const size_t rows = m_grid.rowHeights.size();
    end = std::min(end, rows);
    if (first >= end)
        return rects;
    double top = 0;
    for (size_t row = 0; row < first; ++row)
        top += m_grid.rowHeights[row];
    double y = top;
    for (size_t row = first; row < end; ++row) {
        y += m_grid.rowHeights[row];
        if (row + 1 < rows || rows == 1)
            rects.emplace_back(0, y - 1, size.width(), 1);
    }
    double x = 0;
    for (size_t column = 0; column + 1 < m_grid.columnWidths.size(); ++column) {
        x += m_grid.columnWidths[column];
        rects.emplace_back(x - 1, top, 1, y - top);
    }
    return rects;
}

std::pair<size_t, size_t> TableGrid::shownRows() const
{
    return m_shownRows.value_or(std::pair<size_t, size_t>{0, m_grid.rowHeights.size()});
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

void TableGrid::setCellsToCome(int cells)
{
    if (cells == m_cellsToCome)
        return;
    m_cellsToCome = cells;
    requestLayout();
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

const QList<QQuickItem *> &TableGrid::cells()
{
    if (m_cellsValid)
        return m_cells;
    // A Repeater making the cells is a child too; it is no cell.
    m_cells.clear();
    for (QQuickItem *child : childItems()) {
        if (child != m_lines && !child->inherits("QQuickRepeater"))
            m_cells.append(child);
    }
    m_cellsValid = true;
    return m_cells;
}

void TableGrid::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange && value.item != m_lines && !value.item->inherits("QQuickRepeater")) {
        QQuickItem *cell = value.item;
        connect(cell, &QQuickItem::implicitWidthChanged, this, [this, cell] { cellChanged(cell); });
        connect(cell, &QQuickItem::implicitHeightChanged, this, [this, cell] { cellChanged(cell); });
        m_cellsValid = false;
        requestLayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        m_cellsValid = false;
        // Cells are removed only when the table is made anew: so is every measure
        // (a new cell may even take a removed one's address).
        m_measures.clear();
        requestLayout();
    } else if (change == ItemSceneChange || change == ItemVisibleHasChanged) {
        // Hidden (a table far from the window), it does not look each frame.
        QQuickWindow *w = isVisible() ? (change == ItemSceneChange ? value.window : window()) : nullptr;
        if (w != m_framesOf) {
            QObject::disconnect(m_frameConnection);
            m_frameConnection = w ? connect(w, &QQuickWindow::afterAnimating, this, &TableGrid::cullRows)
                                  : QMetaObject::Connection();
            m_framesOf = w;
        }
        if (change == ItemSceneChange || value.boolValue) {
            m_shownRows.reset();
            cullRows();
        }
    }
}

void TableGrid::cellChanged(QQuickItem *cell)
{
    // Measuring gives cells widths, which changes their heights: what the
    // measure reads, not a change.
    if (m_laying)
        return;
    for (Measure &measure : m_measures) {
        if (measure.cell == cell)
            measure.dirty = true;
    }
    polish();
}

void TableGrid::showRows(size_t first, size_t last, bool shown)
{
    const size_t columns = m_grid.columnWidths.size();
    const size_t placed = std::min(size_t(m_cells.size()), m_grid.rowHeights.size() * columns);
    for (size_t i = first * columns; i < std::min(last * columns, placed); ++i)
        m_cells[qsizetype(i)]->setVisible(shown);
}

void TableGrid::cullRows()
{
    const size_t columns = m_grid.columnWidths.size();
    const size_t rows = m_grid.rowHeights.size();
    if (columns == 0 || rows == 0)
        return;
    (void)cells();
    std::pair<size_t, size_t> shown{0, rows};
    if (const std::optional<QRectF> near = nearWindow(*this)) {
        double top = 0;
        size_t row = 0;
        for (; row < rows && top + m_grid.rowHeights[row] < near->top(); ++row)
            top += m_grid.rowHeights[row];
        shown.first = row;
        for (; row < rows && top <= near->bottom(); ++row)
            top += m_grid.rowHeights[row];
        shown.second = std::max(row, shown.first);
    }
    showRun(m_shownRows, shown, rows, [this](size_t first, size_t last, bool show) { showRows(first, last, show); });
    if (m_shownRows != shown)
        m_lines->update();
    m_shownRows = shown;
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

void TableGrid::layoutNow()
{
    m_laying = true;
    const QList<QQuickItem *> &items = cells();
    // Measures kept for the cells still in their places; new cells are measured.
    m_measures.resize(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        Measure &measure = m_measures[size_t(i)];
        if (measure.cell != items[i])
            measure = Measure{items[i]};
    }
    const std::vector<double> caps(m_columnMaxWidths.begin(), m_columnMaxWidths.end());
    m_grid = tableLayout::measure(
        m_columnCount, caps, m_defaultRowHeight, items.size(),
        [&](qsizetype i) {
            Measure &measure = m_measures[size_t(i)];
            if (measure.dirty) {
                const QVariant ideal = items[i]->property("idealWidth");
                measure.idealWidth = ideal.isValid() ? ideal.toDouble() : items[i]->implicitWidth();
            }
            return measure.idealWidth;
        },
        [&](qsizetype i, double width) {
            Measure &measure = m_measures[size_t(i)];
            if (measure.dirty || measure.width != width) {
                items[i]->setWidth(width);
                measure.width = width;
                measure.height = items[i]->implicitHeight();
            }
            return measure.height;
        });
    // Cells past the last full row were not measured: they are when their row fills.
    const size_t columns = m_grid.columnWidths.size();
    const size_t placed = std::min(size_t(items.size()), m_grid.rowHeights.size() * columns);
    for (size_t i = 0; i < placed; ++i)
        m_measures[i].dirty = false;
    const std::vector<QPointF> corners = tableLayout::place(m_grid, QPointF(0, 0));
    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem *cell = items[i];
        if (size_t(i) >= corners.size()) {
            cell->setVisible(false);
            continue;
        }
        cell->setPosition(corners[size_t(i)]);
        cell->setSize(QSizeF(m_grid.columnWidths[size_t(i) % columns], m_grid.rowHeights[size_t(i) / columns]));
    }
    const QSizeF size = m_grid.size();
    // Rows to come are as tall as the body rows so far, on average.
    const std::vector<double> &heights = m_grid.rowHeights;
    const double rowHeight = heights.size() > 1
        ? std::accumulate(heights.begin() + 1, heights.end(), 0.0) / double(heights.size() - 1)
        : m_defaultRowHeight;
    const double toCome = m_columnCount > 0 ? std::ceil(double(m_cellsToCome) / m_columnCount) * rowHeight : 0;
    setImplicitSize(size.width(), size.height() + toCome);
    m_shownRows.reset();
    cullRows();
    m_lines->update();
    m_laying = false;
    Q_EMIT gridChanged();
}

} // namespace nemba
