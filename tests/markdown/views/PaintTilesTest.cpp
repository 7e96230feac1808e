#include "PaintTiles.h"

#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>

#include <QSGRenderNode>

#include <gtest/gtest.h>

#include <optional>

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

// The window draws the picture in bands of kRowStep rows, and draws again
// (with all that lies under and over it) only the bands a paint changed.
TEST(PaintTilesTest, APaintMarksOnlyTheBandsItChanged)
{
    struct Step
    {
        const char *what;
        QSizeF size;
        qreal ratio;
        std::optional<QRectF> part; // none: nothing dirty
        int bands;
        std::vector<int> changed;
    };
    const Step steps[] = {
        {"painted whole", {100, 600}, 1, QRectF(), 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"a part across a band's edge", {100, 600}, 1, QRectF(0, 250, 100, 10), 10, {3, 4}},
        {"a part within a band", {100, 600}, 1, QRectF(0, 520, 100, 3), 10, {8}},
        {"nothing dirty", {100, 600}, 1, std::nullopt, 10, {}},
        {"grown into a new band", {100, 650}, 1, std::nullopt, 11, {9, 10}},
        {"shrunk", {100, 300}, 1, std::nullopt, 5, {4}},
        {"a finer screen", {100, 300}, 2, std::nullopt, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"a part on a finer screen", {100, 300}, 2, QRectF(0, 40, 100, 2), 10, {1}},
    };
    PaintTiles tiles(nullptr);
    Brush red{Qt::red};
    for (const Step &step : steps) {
        PaintDirt dirt = nothing();
        if (step.part)
            dirt.add(*step.part);
        tiles.paint(step.size, step.ratio, dirt, red.paint());
        EXPECT_EQ(tiles.bandCount(), step.bands) << step.what;
        EXPECT_EQ(tiles.changedBands(), step.changed) << step.what;
    }

    // An item painted whole at each update shows in one band.
    PaintTiles whole(nullptr, PaintTiles::kWhole);
    whole.paint(QSizeF(40, 300), 1, PaintDirt{}, red.paint());
    EXPECT_EQ(whole.bandCount(), 1);
}

// Parts shown at less than full opacity mark the bands they lie in, and
// only when what they show changes: an opacity within the same 1/255 step,
// or a part at full opacity, draws nothing again.
TEST(PaintTilesTest, FadedPartsMarkOnlyTheBandsWhoseShadesChange)
{
    PaintTiles tiles(nullptr);
    Brush red{Qt::red};
    tiles.paint(QSizeF(100, 600), 1, PaintDirt{}, red.paint());
    using Fades = std::vector<PaintTiles::Fade>;
    const std::pair<Fades, std::vector<int>> steps[] = {
        {{{QRectF(10, 70, 30, 20), 0.5}}, {1}},
        {{{QRectF(10, 70, 30, 20), 0.5 + 0.1 / 255}}, {}},
        {{{QRectF(10, 70, 30, 20), 0.6}, {QRectF(40, 120, 30, 20), 0.2}}, {1, 2}},
        {{{QRectF(10, 70, 30, 20), 0.6}, {QRectF(40, 120, 30, 20), 1.0}}, {1, 2}},
        {{{QRectF(10, 70, 30, 20), 0.6}}, {}},
        {{}, {1}},
    };
    for (const auto &[fades, changed] : steps) {
        tiles.paint(QSizeF(100, 600), 1, nothing(), red.paint());
        tiles.setFades(fades);
        EXPECT_EQ(tiles.changedBands(), changed) << fades.size() << " fades";
    }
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
    std::vector<PaintTiles::Fade> fades;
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
        if (tiles)
            tiles->setFades(fades);
        return tiles;
    }
};

// Draws nothing, and records the part of the window each render draws of it
// again: an item over it that changes makes the window draw it there.
class RedrawProbe : public QQuickItem
{
public:
    RedrawProbe() { setFlag(ItemHasContents); }
    // The window's rows drawn again by the last render (empty: none).
    QRect lastRedrawn;

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        auto *node = static_cast<Node *>(old);
        if (!node)
            node = new Node(*this);
        node->size = size();
        return node;
    }

private:
    struct Node : QSGRenderNode
    {
        explicit Node(RedrawProbe &probe)
            : probe(probe)
        {
        }
        void render(const RenderState *state) override
        {
            probe.lastRedrawn = state->clipRegion() ? state->clipRegion()->boundingRect() : QRect();
        }
        [[nodiscard]] StateFlags changedStates() const override { return {}; }
        [[nodiscard]] RenderingFlags flags() const override { return BoundedRectRendering; }
        [[nodiscard]] QRectF rect() const override { return {QPointF(), size}; }
        RedrawProbe &probe;
        QSizeF size;
    };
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
    RedrawProbe under;
    under.setParentItem(window.contentItem());
    under.setSize(QSizeF(60, 700));
    RowsItem item;
    item.setParentItem(window.contentItem());
    item.setPosition(QPointF(0, 30));
    item.setSize(QSizeF(40, 600));
    // Translucent, over a clear window: a row drawn over its old self would show.
    window.setColor(Qt::transparent);
    item.rows.assign(600, QColor(255, 0, 0, 128));
    const auto frame = [&] {
        control.polishItems();
        control.sync();
        control.render();
    };
    const auto expectShown = [&](const char *when) {
        for (int y = 0; y < int(item.rows.size()); ++y)
            ASSERT_EQ(target.pixelColor(5, 30 + y), item.rows[size_t(y)]) << when << ", row " << y;
    };
    frame();
    expectShown("first frame");
    // Parts across a tile's edge and within one tile: drawn again under the
    // changed region alone, the rest of the window left as it was. The window
    // draws again the bands of kRowStep rows that hold the part.
    const auto expectRedrawn = [&](int from, int to, const char *when) {
        const int bandFrom = from / PaintTiles::kRowStep * PaintTiles::kRowStep;
        const int bandTo = (to + PaintTiles::kRowStep - 1) / PaintTiles::kRowStep * PaintTiles::kRowStep;
        EXPECT_LE(under.lastRedrawn.top(), 30 + from) << when;
        EXPECT_GE(under.lastRedrawn.bottom() + 1, 30 + to) << when;
        EXPECT_GE(under.lastRedrawn.top(), 30 + bandFrom - 1) << when;
        EXPECT_LE(under.lastRedrawn.bottom() + 1, 30 + bandTo + 1) << when;
    };
    item.paintRows(250, 330, QColor(0, 0, 255, 100));
    frame();
    expectShown("across a tile's edge");
    expectRedrawn(250, 330, "across a tile's edge");
    item.paintRows(517, 520, QColor(0, 255, 0, 60));
    frame();
    expectShown("within a tile");
    expectRedrawn(517, 520, "within a tile");
    // Parts shown at a lower opacity (two words on a line): the window shows
    // them so, the columns beside them as they are, and draws again only
    // their band; back at full opacity, it shows as before.
    const QColor shadedColor = item.rows[300];
    item.fades = {{QRectF(10, 300, 8, 10), 0.4}, {QRectF(22, 300, 8, 10), 0.7}};
    item.update();
    frame();
    for (int y = 295; y < 315; ++y) {
        for (const auto &[x, opacity] : {std::pair{5, 1.0}, {12, 0.4}, {20, 1.0}, {25, 0.7}, {35, 1.0}}) {
            const QColor shown = target.pixelColor(x, 30 + y);
            const int alpha = y >= 300 && y < 310 ? int(std::lround(shadedColor.alpha() * opacity)) : shadedColor.alpha();
            EXPECT_NEAR(shown.alpha(), alpha, 2) << "row " << y << ", column " << x;
            EXPECT_EQ(shown.rgb(), shadedColor.rgb()) << "row " << y << ", column " << x;
        }
    }
    expectRedrawn(300, 310, "a faded part");
    item.fades.clear();
    item.update();
    frame();
    expectShown("no part faded");
    // Grown, it shows its new rows in a band made for them, in its place.
    item.rows.resize(650);
    item.setHeight(650);
    item.paintRows(600, 650, QColor(255, 0, 255, 90));
    frame();
    expectShown("grown");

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
    EXPECT_EQ(item.tiles->heldRows(), 2 * PaintTiles::kTileRows + 3 * PaintTiles::kRowStep);
    expectShown("shown again");
}

} // namespace
} // namespace nemba
