#include "TableGrid.h"

#include "NearWindow.h"
#include "TableCell.h"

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

bool TableGrid::isMeasured(qsizetype index) const
{
    if (index < 0 || size_t(index) >= m_measures.size() || m_grid.columnWidths.empty())
        return false;
    const Measure &measure = m_measures[size_t(index)];
    const size_t column = size_t(index) % m_grid.columnWidths.size();
    return measure.measured && !measure.dirty && measure.width == m_grid.columnWidths[column];
}

void TableGrid::forgetFrom(qsizetype index)
{
    if (size_t(index) >= m_measures.size())
        return;
    for (size_t i = size_t(index); i < m_measures.size(); ++i)
        m_indexes.remove(m_measures[i].cell);
    m_measures.resize(size_t(index));
    requestLayout();
}

qsizetype TableGrid::indexOf(QQuickItem *cell)
{
    collectCells();
    return m_indexes.value(cell, -1);
}

void TableGrid::collectCells()
{
    if (m_cellsValid)
        return;
    m_cellsValid = true;
    // A Repeater making the cells is a child too; it is no cell.
    const QList<QQuickItem *> children = childItems();
    for (Measure &measure : m_measures)
        measure.cell = nullptr;
    qsizetype next = 0;
    for (QQuickItem *child : children) {
        if (child == m_lines || child->inherits("QQuickRepeater"))
            continue;
        const auto *tableCell = qobject_cast<const TableCell *>(child);
        const qsizetype index = tableCell ? tableCell->index() : next++;
        if (index < 0)
            continue;
        if (size_t(index) >= m_measures.size())
            m_measures.resize(size_t(index) + 1);
        Measure &measure = m_measures[size_t(index)];
        // A view new to its place is measured anew.
        if (m_indexes.value(child, -1) != index)
            measure.dirty = true;
        measure.cell = child;
    }
    m_indexes.clear();
    for (size_t i = 0; i < m_measures.size(); ++i) {
        if (m_measures[i].cell)
            m_indexes.insert(m_measures[i].cell, qsizetype(i));
    }
}

void TableGrid::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange && value.item != m_lines && !value.item->inherits("QQuickRepeater")) {
        QQuickItem *cell = value.item;
        connect(cell, &QQuickItem::implicitWidthChanged, this, [this, cell] { cellChanged(cell); });
        connect(cell, &QQuickItem::implicitHeightChanged, this, [this, cell] { cellChanged(cell); });
        // A table cell takes its place by its index at once: a long table
        // adds and removes views every frame, and going through every
        // measure for each would cost the square of its cells.
        const auto *tableCell = qobject_cast<const TableCell *>(cell);
        if (m_cellsValid && tableCell && tableCell->index() >= 0) {
            const auto index = size_t(tableCell->index());
            if (index >= m_measures.size())
                m_measures.resize(index + 1);
            Measure &measure = m_measures[index];
            if (measure.cell)
                m_indexes.remove(measure.cell);
            measure.cell = cell;
            measure.dirty = true;
            m_indexes.insert(cell, qsizetype(index));
        } else {
            m_cellsValid = false;
        }
        requestLayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        // A table cell's view went (its row is far from the window): its
        // measure stays. Other children take their places in order, which a
        // removal changes: every one is measured anew.
        if (qobject_cast<const TableCell *>(value.item)) {
            const qsizetype index = m_indexes.value(value.item, -1);
            m_indexes.remove(value.item);
            if (m_cellsValid && index >= 0 && size_t(index) < m_measures.size() && m_measures[size_t(index)].cell == value.item)
                m_measures[size_t(index)].cell = nullptr;
            else
                m_cellsValid = false;
        } else {
            m_measures.clear();
            m_indexes.clear();
            m_cellsValid = false;
        }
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
    if (const qsizetype index = indexOf(cell); index >= 0)
        m_measures[size_t(index)].dirty = true;
    polish();
}

void TableGrid::showRows(size_t first, size_t last, bool shown)
{
    const size_t columns = m_grid.columnWidths.size();
    const size_t placed = std::min(m_measures.size(), m_grid.rowHeights.size() * columns);
    for (size_t i = first * columns; i < std::min(last * columns, placed); ++i) {
        if (QQuickItem *cell = m_measures[i].cell)
            cell->setVisible(shown);
    }
}

void TableGrid::cullRows()
{
    const size_t columns = m_grid.columnWidths.size();
    const size_t laid = m_grid.rowHeights.size();
    // The rows to come stand after those laid out, each as tall as the
    // others on average.
    const size_t rows = laid + m_rowsToCome;
    if (columns == 0 || rows == 0)
        return;
    collectCells();
    std::pair<size_t, size_t> shown{0, rows};
    m_windowRows.reset();
    if (const std::optional<QRectF> near = nearWindow(*this)) {
        // In one walk down the rows: the first that ends at or below a
        // line, or the first that starts below one.
        double y = 0;
        size_t row = 0;
        const auto heightOf = [&](size_t at) { return at < laid ? m_grid.rowHeights[at] : m_toComeRowHeight; };
        const auto endingBelow = [&](double line) {
            for (; row < rows && y + heightOf(row) < line; ++row)
                y += heightOf(row);
            return row;
        };
        const auto startingBelow = [&](double line) {
            for (; row < rows && y <= line; ++row)
                y += heightOf(row);
            return row;
        };
        // The window is the middle third of what is near it.
        const double windowTop = near->top() + near->height() / 3;
        shown.first = endingBelow(near->top());
        const size_t windowFirst = endingBelow(windowTop);
        const size_t windowEnd = std::max(startingBelow(windowTop + near->height() / 3), windowFirst);
        m_windowRows = std::pair<size_t, size_t>{windowFirst, windowEnd};
        shown.second = std::max(startingBelow(near->bottom()), shown.first);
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
    collectCells();
    const std::vector<double> caps(m_columnMaxWidths.begin(), m_columnMaxWidths.end());
    // A cell without a view keeps what was measured of it; one never
    // measured counts for nothing (a row of those takes the room of a body
    // row on average).
    const double estimate = m_averageRowHeight >= 0 ? m_averageRowHeight : m_defaultRowHeight;
    m_grid = tableLayout::measure(
        m_columnCount, caps, estimate, qsizetype(m_measures.size()),
        [&](qsizetype i) {
            Measure &measure = m_measures[size_t(i)];
            if (measure.cell && measure.dirty) {
                const QVariant ideal = measure.cell->property("idealWidth");
                measure.idealWidth = ideal.isValid() ? ideal.toDouble() : measure.cell->implicitWidth();
            }
            return measure.cell || measure.measured ? measure.idealWidth : NAN;
        },
        [&](qsizetype i, double width) {
            Measure &measure = m_measures[size_t(i)];
            if (measure.cell && (measure.dirty || measure.width != width)) {
                measure.cell->setWidth(width);
                measure.width = width;
                measure.height = measure.cell->implicitHeight();
            }
            return measure.cell || measure.measured ? measure.height : NAN;
        });
    // Cells past the last full row were not measured: they are when their row fills.
    const size_t columns = m_grid.columnWidths.size();
    const size_t placed = std::min(m_measures.size(), m_grid.rowHeights.size() * columns);
    for (size_t i = 0; i < placed; ++i) {
        if (m_measures[i].cell) {
            m_measures[i].dirty = false;
            m_measures[i].measured = true;
        }
    }
    // Only the cells with views are placed.
    std::vector<double> lefts(columns);
    for (size_t c = 1; c < columns; ++c)
        lefts[c] = lefts[c - 1] + m_grid.columnWidths[c - 1];
    double top = 0;
    for (size_t row = 0; columns > 0 && row * columns < m_measures.size(); ++row) {
        const double height = row < m_grid.rowHeights.size() ? m_grid.rowHeights[row] : 0;
        for (size_t c = 0; c < columns && row * columns + c < m_measures.size(); ++c) {
            QQuickItem *cell = m_measures[row * columns + c].cell;
            if (!cell)
                continue;
            if (row * columns + c >= placed) {
                cell->setVisible(false);
                continue;
            }
            cell->setPosition(QPointF(lefts[c], top));
            cell->setSize(QSizeF(m_grid.columnWidths[c], height));
        }
        top += height;
    }
    if (columns == 0) {
        for (const Measure &measure : m_measures) {
            if (measure.cell)
                measure.cell->setVisible(false);
        }
    }
    const QSizeF size = m_grid.size();
    // Rows to come are as tall as the body rows measured so far, on average.
    const std::vector<double> &heights = m_grid.rowHeights;
    double measuredHeight = 0;
    size_t measuredRows = 0;
    for (size_t row = 1; row < heights.size(); ++row) {
        const Measure &first = m_measures[row * columns];
        if (first.cell || first.measured) {
            measuredHeight += heights[row];
            ++measuredRows;
        }
    }
    m_averageRowHeight = measuredRows > 0 ? measuredHeight / double(measuredRows) : -1;
    const double rowHeight = m_averageRowHeight >= 0 ? m_averageRowHeight : m_defaultRowHeight;
    m_rowsToCome = m_columnCount > 0 ? size_t(std::ceil(double(m_cellsToCome) / m_columnCount)) : 0;
    m_toComeRowHeight = rowHeight;
    const double toCome = double(m_rowsToCome) * rowHeight;
    setImplicitSize(size.width(), size.height() + toCome);
    m_shownRows.reset();
    cullRows();
    m_lines->update();
    m_laying = false;
    Q_EMIT gridChanged();
}

} // namespace nemba
