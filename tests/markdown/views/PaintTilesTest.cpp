#include "PaintTiles.h"

#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// Paints every part it is given in one colour, counting the calls.
struct Brush
{
    QColor color;
    int calls = 0;
    std::function<void(QPainter *)> paint()
    {
        return [this](QPainter *painter) {
            ++calls;
            painter->fillRect(QRectF(0, 0, 1e4, 1e4), color);
        };
    }
};

PaintDirt nothing()
{
    PaintDirt dirt;
    dirt.clear();
    return dirt;
}

// Rows from `from` to `to` (exclusive) all show `color` at column 5.
void expectRows(const QImage &picture, int from, int to, QColor color)
{
    for (int y = from; y < to; ++y)
        ASSERT_EQ(picture.pixelColor(5, y), color) << "row " << y;
}

TEST(PaintTilesTest, GrowingKeepsPaintedRowsAndPaintsOnlyTheNewOnes)
{
    PaintTiles tiles(nullptr);
    Brush red{Qt::red};
    tiles.paint(QSizeF(100, 50), 1, PaintDirt{}, red.paint());
    EXPECT_EQ(tiles.heldRows(), PaintTiles::kRowStep);

    // Grown without new dirt: the old rows keep red, the gained ones are painted.
    Brush blue{Qt::blue};
    tiles.paint(QSizeF(100, 120), 1, nothing(), blue.paint());
    const QImage grown = tiles.picture();
    ASSERT_EQ(grown.size(), QSize(100, 120));
    expectRows(grown, 0, 50, Qt::red);
    expectRows(grown, 50, 120, Qt::blue);
    EXPECT_EQ(tiles.heldRows(), 2 * PaintTiles::kRowStep) << "rows are added in steps";

    // A few more rows fit in the step held: nothing is made again.
    Brush green{Qt::green};
    tiles.paint(QSizeF(100, 125), 1, nothing(), green.paint());
    expectRows(tiles.picture(), 0, 50, Qt::red);
    expectRows(tiles.picture(), 120, 125, Qt::green);
    EXPECT_EQ(tiles.heldRows(), 2 * PaintTiles::kRowStep);
}

TEST(PaintTilesTest, OnlyTheDirtyPartIsPaintedAndTallItemsSplitIntoTiles)
{
    PaintTiles tiles(nullptr);
    Brush red{Qt::red};
    tiles.paint(QSizeF(100, 600), 1, PaintDirt{}, red.paint());
    EXPECT_EQ(tiles.heldRows(), 2 * PaintTiles::kTileRows + 2 * PaintTiles::kRowStep);
    EXPECT_EQ(red.calls, 3) << "one paint per tile";

    // A part across the first tiles' border paints just those rows, in both tiles.
    Brush blue{Qt::blue};
    PaintDirt part = nothing();
    part.add(QRectF(0, 250, 100, 10));
    tiles.paint(QSizeF(100, 600), 1, part, blue.paint());
    EXPECT_EQ(blue.calls, 2);
    const QImage picture = tiles.picture();
    expectRows(picture, 0, 250, Qt::red);
    expectRows(picture, 250, 260, Qt::blue);
    expectRows(picture, 260, 600, Qt::red);

    // A new width paints everything again.
    Brush green{Qt::green};
    tiles.paint(QSizeF(80, 600), 1, nothing(), green.paint());
    EXPECT_EQ(tiles.picture().size(), QSize(80, 600));
    expectRows(tiles.picture(), 0, 600, Qt::green);
}

TEST(PaintTilesTest, AWholeItemTakesOneTile)
{
    PaintTiles tiles(nullptr, PaintTiles::kWhole);
    Brush red{Qt::red};
    tiles.paint(QSizeF(40, 300), 1, PaintDirt{}, red.paint());
    EXPECT_EQ(red.calls, 1);
    expectRows(tiles.picture(), 0, 300, Qt::red);
    // Shrunk and grown back within the rows held: the gained rows are painted.
    tiles.paint(QSizeF(40, 100), 1, nothing(), red.paint());
    Brush blue{Qt::blue};
    tiles.paint(QSizeF(40, 300), 1, nothing(), blue.paint());
    expectRows(tiles.picture(), 0, 100, Qt::red);
    expectRows(tiles.picture(), 100, 300, Qt::blue);
}

TEST(PaintTilesTest, RowsAWholeItemGrowsIntoStartClear)
{
    // Painted whole, only the item's rows are painted; the rows held beyond
    // them are cleared once the item grows into them, whatever the paint draws.
    PaintTiles tiles(nullptr, PaintTiles::kWhole);
    Brush red{Qt::red};
    tiles.paint(QSizeF(40, 10), 1, PaintDirt{}, red.paint());
    ASSERT_EQ(tiles.heldRows(), PaintTiles::kRowStep);
    int calls = 0;
    tiles.paint(QSizeF(40, 50), 1, nothing(), [&calls](QPainter *) { ++calls; });
    EXPECT_EQ(calls, 1);
    expectRows(tiles.picture(), 0, 10, Qt::red);
    expectRows(tiles.picture(), 10, 50, Qt::transparent);
}

// A painted item in the software scene graph through its tiles, a colour per
// row: `paintRows` colours the rows of a part and marks them for painting.
class RowsItem : public QQuickPaintedItem
{
public:
    std::vector<QColor> rows;
    PaintDirt dirt;
    // The node of the last sync, and the paints so far.
    PaintTiles *tiles = nullptr;
    int paints = 0;

    void paintRows(int from, int to, QColor color)
    {
        std::fill(rows.begin() + from, rows.begin() + to, color);
        dirt.add(QRectF(0, from, width(), to - from));
        update();
    }

    void paint(QPainter *painter) override
    {
        ++paints;
        for (size_t y = 0; y < rows.size(); ++y)
            painter->fillRect(QRectF(0, double(y), width(), 1), rows[y]);
    }

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override
    {
        QQuickPaintedItem::itemChange(change, value);
        PaintTiles::releaseWhenHidden(*this, change);
    }

    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override
    {
        tiles = static_cast<PaintTiles *>(PaintTiles::update(*this, old, data, dirt, [](QQuickPaintedItem &item, QSGNode *node, UpdatePaintNodeData *d) {
            return static_cast<RowsItem &>(item).QQuickPaintedItem::updatePaintNode(node, d);
        }));
        return tiles;
    }
};

TEST(PaintTilesTest, TheWindowShowsEveryRowOfEveryTileAfterPartsChange)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickRenderControl control;
    QQuickWindow window(&control);
    window.resize(60, 700);
    window.contentItem()->setSize(QSizeF(60, 700));
    QImage target(60, 700, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    window.setRenderTarget(QQuickRenderTarget::fromPaintDevice(&target));
    RowsItem item;
    item.setParentItem(window.contentItem());
    item.setPosition(QPointF(0, 30));
    item.setSize(QSizeF(40, 600));
    item.rows.assign(600, QColor(Qt::red));
    const auto frame = [&] {
        control.polishItems();
        control.sync();
        control.render();
    };
    const auto expectShown = [&](const char *when) {
        for (int y = 0; y < 600; ++y)
            ASSERT_EQ(target.pixelColor(5, 30 + y), item.rows[size_t(y)]) << when << ", row " << y;
    };
    frame();
    expectShown("first frame");
    // Parts across a tile's edge and within one tile: drawn again under the
    // changed region alone, the rest of the window left as it was.
    item.paintRows(250, 330, Qt::blue);
    frame();
    expectShown("across a tile's edge");
    item.paintRows(517, 520, Qt::green);
    frame();
    expectShown("within a tile");

    // Hidden with what holds it, the item gives its picture back; shown
    // again, it paints all of it, with what changed meanwhile.
    QQuickItem holder(window.contentItem());
    item.setParentItem(&holder);
    frame();
    ASSERT_TRUE(item.tiles);
    holder.setVisible(false);
    frame();
    EXPECT_EQ(item.tiles, nullptr);
    const int paintsHidden = item.paints;
    item.paintRows(100, 140, Qt::yellow);
    frame();
    EXPECT_EQ(item.paints, paintsHidden) << "hidden, it does not paint";
    holder.setVisible(true);
    frame();
    ASSERT_TRUE(item.tiles);
    EXPECT_EQ(item.tiles->heldRows(), 2 * PaintTiles::kTileRows + 2 * PaintTiles::kRowStep);
    expectShown("shown again");
}

} // namespace
} // namespace nemba
