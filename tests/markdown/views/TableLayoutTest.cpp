/*
 * Runs tableLayout::measure over made-up cells and compares column widths, row heights and total
 * size, then checks the points tableLayout::place gives for a grid. Cells stands in for real
 * content: its two callbacks answer the layout's questions from plain numbers and count how often
 * each cell is asked. Bad numbers (NaN, infinity) and incomplete or empty tables are covered
 * beside the ordinary case.
 */
#include "TableLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nemba {
namespace {

using tableLayout::Grid;

// Cells with fixed ideal widths; a cell's height at a width is its ideal
// width over that width (lines), times 20 — wrapping makes it taller.
struct Cells
{
    std::vector<double> ideal;
    std::vector<double> fixedHeight; // NaN: measure by wrapping
    // One count per cell, raised by both the width and the height callback.
    std::vector<int> measured = std::vector<int>(ideal.size(), 0);

    Grid layout(int columns, std::vector<double> caps, double defaultRowHeight = 44)
    {
        // Starts the counts afresh, so they cover the latest layout alone.
        measured.assign(ideal.size(), 0);
        return tableLayout::measure(
            columns, caps, defaultRowHeight, qsizetype(ideal.size()),
            [&](qsizetype i) {
                ++measured[size_t(i)];
                return ideal[size_t(i)];
            },
            [&](qsizetype i, double width) {
                ++measured[size_t(i)];
                // The size check lets fixedHeight be shorter than ideal, or empty: cells without
                // an entry are measured by wrapping.
                if (size_t(i) < fixedHeight.size() && !std::isnan(fixedHeight[size_t(i)]))
                    return fixedHeight[size_t(i)];
                return 20 * std::ceil(ideal[size_t(i)] / width);
            });
    }
};

TEST(TableLayoutTest, ColumnsTakeTheirWidestCellUpToTheirCap)
{
    // Row by row over three columns: the first holds 50 and 80, the second 300 and 90, the third
    // 120 and 150. The widest are 80, 300 and 150, and the cap brings 300 down to 200, so the
    // total is 430.
    Cells cells{{50, 300, 120, 80, 90, 150}, {}};
    const Grid grid = cells.layout(3, {200, 200, 200});
    EXPECT_EQ(grid.columnWidths, (std::vector<double>{80, 200, 150}));
    EXPECT_EQ(grid.size().width(), 430);
    // The 300-wide cell wraps to two lines at 200, and its whole row takes that height.
    EXPECT_EQ(grid.rowHeights, (std::vector<double>{40, 20}));
    EXPECT_EQ(cells.measured, std::vector<int>(6, 2)) << "every cell is measured twice";
}

TEST(TableLayoutTest, UnusableMeasuresAndShapes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        std::vector<double> ideal;
        std::vector<double> heights;
        int columns;
        std::vector<double> caps;
        std::vector<double> widths;
        std::vector<double> rowHeights;
    };
    const Case cases[] = {
        {"an infinite height counts as the default row height", {10, 10}, {inf, 5}, 2, {200, 200}, {10, 10}, {44}},
        {"a NaN height too", {10, 10}, {nan, 50}, 2, {200, 200}, {10, 10}, {50}},
        {"a NaN width never replaces a column's width", {nan, 30, 40, 30}, {1, 1, 1, 1}, 2, {200, 200}, {40, 30}, {1, 1}},
        {"a NaN cap caps nothing", {500, 10}, {1, 1}, 2, {nan, 200}, {500, 10}, {1}},
        {"cells past the last full row are left out", {1, 2, 3, 4, 5, 6, 700}, {}, 3, {200, 200, 200}, {4, 5, 6}, {20, 20}},
        {"no cells: zero widths, no rows", {}, {}, 2, {200, 200}, {0, 0}, {}},
        {"no columns: nothing at all", {1, 2}, {}, 0, {}, {}, {}},
    };
    for (const Case &c : cases) {
        Cells cells{c.ideal, c.heights};
        const Grid grid = cells.layout(c.columns, c.caps);
        EXPECT_EQ(grid.columnWidths, c.widths) << c.name;
        EXPECT_EQ(grid.rowHeights, c.rowHeights) << c.name;
        // Seven cells over three columns make two full rows, so the cell at index 6 must not be
        // asked for its width or height.
        if (c.ideal.size() == 7) {
            EXPECT_EQ(cells.measured[6], 0) << c.name;
        }
    }
    Cells none{{}, {}};
    EXPECT_EQ(none.layout(0, {}).size(), QSizeF(0, 0));
}

TEST(TableLayoutTest, PlacesCellsEdgeToEdgeFromTheOrigin)
{
    const Grid grid{{30, 50}, {20, 40}};
    // Points come row by row. The second column starts at 10 + 30 = 40, and the second row at 20 +
    // 20 = 40 with x back at 10.
    EXPECT_EQ(tableLayout::place(grid, QPointF(10, 20)),
              (std::vector<QPointF>{{10, 20}, {40, 20}, {10, 40}, {40, 40}}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(tableLayout::place(grid, QPointF(nan, 0)).front(), QPointF(0, 0)) << "a NaN x starts rows at 0";
    // Unlike x, a y that is NaN or infinite has no fallback: no cell is placed.
    EXPECT_TRUE(tableLayout::place(grid, QPointF(0, nan)).empty());
    EXPECT_TRUE(tableLayout::place(grid, QPointF(0, std::numeric_limits<double>::infinity())).empty());
    EXPECT_TRUE(tableLayout::place(Grid{}, QPointF(0, 0)).empty()) << "no columns place nothing";
    EXPECT_TRUE(tableLayout::place(Grid{{10, 10}, {}}, QPointF(0, 0)).empty());
}

} // namespace
} // namespace nemba
