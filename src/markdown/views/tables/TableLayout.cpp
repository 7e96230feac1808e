/*
 * Sizes a table in two passes over its cells and keeps nothing between calls. Column widths must
 * be final before heights are asked for, as a cell's height depends on its column's width. The
 * resulting Grid then gives the cells' corners and the total extent by running sums.
 */
#include "TableLayout.h"

#include <cmath>
#include <numeric>

namespace nemba::tableLayout {

QSizeF Grid::size() const
{
    // Starting from 0.0 keeps the sums in double; an int 0 would drop fractions at each step.
    return {std::accumulate(columnWidths.begin(), columnWidths.end(), 0.0),
            std::accumulate(rowHeights.begin(), rowHeights.end(), 0.0)};
}

Grid measure(int columnCount, std::span<const double> columnMaxWidths, double defaultRowHeight, qsizetype cellCount,
             const std::function<double(qsizetype)> &idealWidth, const std::function<double(qsizetype, double)> &heightAt)
{
    Grid grid;
    if (columnCount < 1)
        return grid;
    // Whole rows only: 7 cells in 3 columns make 2 rows, and cell 6 is never measured.
    const qsizetype rows = cellCount / columnCount;
    grid.columnWidths.assign(size_t(columnCount), 0.0);
    const auto capOf = [&](int column) {
        // A column without a cap gets NaN, which fails the comparison below and leaves it
        // unbounded.
        return size_t(column) < columnMaxWidths.size() ? columnMaxWidths[size_t(column)] : NAN;
    };
    for (qsizetype r = 0; r < rows; ++r) {
        for (int c = 0; c < columnCount; ++c) {
            const double measured = idealWidth(r * columnCount + c);
            double &width = grid.columnWidths[size_t(c)];
            // Written as comparisons so that NaN never wins.
            const double grown = width <= measured ? measured : width;
            const double cap = capOf(c);
            // With a cap of 200, ideal widths 150 and 260 give 150, then 200.
            width = cap < grown ? cap : grown;
        }
    }
    grid.rowHeights.assign(size_t(rows), 0.0);
    for (qsizetype r = 0; r < rows; ++r) {
        double height = 0;
        for (int c = 0; c < columnCount; ++c) {
            double measured = heightAt(r * columnCount + c, grid.columnWidths[size_t(c)]);
            // Replaced per cell, so a taller neighbour still sets the row's height.
            if (!std::isfinite(measured))
                measured = defaultRowHeight;
            height = height <= measured ? measured : height;
        }
        grid.rowHeights[size_t(r)] = height;
    }
    return grid;
}

std::vector<QPointF> place(const Grid &grid, QPointF origin)
{
    std::vector<QPointF> corners;
    if (!std::isfinite(origin.y()) || grid.columnWidths.empty())
        return corners;
    corners.reserve(grid.rowHeights.size() * grid.columnWidths.size());
    double y = origin.y();
    for (const double height : grid.rowHeights) {
        double x = std::isnan(origin.x()) ? 0 : origin.x();
        for (const double width : grid.columnWidths) {
            // Corners follow cell order: index r * columns + c.
            corners.emplace_back(x, y);
            x += width;
        }
        y += height;
    }
    return corners;
}

} // namespace nemba::tableLayout
