#pragma once

#include <QPointF>
#include <QSizeF>

#include <functional>
#include <span>
#include <vector>

namespace nemba::tableLayout {

// Column widths and row heights of a table's grid of cells, which are given
// row after row, `columnCount` to a row; cells past the last full row are
// left out.
struct Grid
{
    std::vector<double> columnWidths;
    std::vector<double> rowHeights;

    // Always the full grid, whatever space there is: tables scroll sideways.
    [[nodiscard]] QSizeF size() const;
};

// Each column as wide as its widest cell's ideal width, up to its cap (a
// NaN width or cap counts for nothing); each row as tall as its tallest cell
// at its column's width, a height that is not finite counting as
// `defaultRowHeight`. Measures every cell twice.
[[nodiscard]] Grid measure(int columnCount, std::span<const double> columnMaxWidths, double defaultRowHeight,
                           qsizetype cellCount, const std::function<double(qsizetype cell)> &idealWidth,
                           const std::function<double(qsizetype cell, double width)> &heightAt);

// The top-left corner of each placed cell, edge to edge from `origin`
// (x = 0 when it is NaN); none when origin's y is not finite.
[[nodiscard]] std::vector<QPointF> place(const Grid &grid, QPointF origin);

} // namespace nemba::tableLayout
