#include "PaintTiles.h"
#include "QmlViewHost.h"
#include "TextureTiles.h"

#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>

#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGTexture>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>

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

// The colour an item painted by stripes() shows at column x: one of its own
// every 100 pixels, so a tile drawn out of its place shows.
QColor stripeAt(int x)
{
    return QColor::fromRgb((x / 100) * 37 % 256, (x / 100) * 91 % 256, 200);
}

std::function<void(QPainter *)> stripes(int width, int *calls = nullptr)
{
    return [width, calls](QPainter *painter) {
        if (calls)
            ++*calls;
        for (int x = 0; x < width; x += 100)
            painter->fillRect(QRectF(x, 0, 100, 1e4), stripeAt(x));
    };
}

TEST(PaintTilesTest, AnItemWiderThanATileHoldsOnlyTheTilesNearWhatIsShown)
{
    constexpr int kColumns = PaintTiles::kTileColumns;
    const QSizeF size(5 * kColumns, 300);
    struct Step
    {
        const char *what;
        std::optional<QRectF> near;
        std::optional<QRectF> dirty; // none: nothing
        std::vector<int> held;       // the columns of tiles held
        int paints;                  // one per tile painted
    };
    const Step steps[] = {
        {"first painted", QRectF(0, 0, 800, 300), QRectF(), {0}, 2},
        {"moved a tile on: the last one stays", QRectF(kColumns + 400, 0, 800, 300), std::nullopt, {0, 1}, 2},
        {"moved far: those two tiles away go", QRectF(3 * kColumns + 400, 0, 800, 300), std::nullopt, {3}, 2},
        {"a part across tiles: painted where held", QRectF(3 * kColumns + 400, 0, 800, 300),
         QRectF(3 * kColumns - 50, 100, 2 * kColumns, 10), {3}, 1},
        {"across two tiles", QRectF(3 * kColumns - 400, 0, 800, 300), std::nullopt, {2, 3}, 2},
        {"all of it", std::nullopt, std::nullopt, {0, 1, 2, 3, 4}, 6},
    };
    PaintTiles tiles(nullptr);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        PaintDirt dirt = nothing();
        if (step.dirty)
            dirt.add(*step.dirty);
        int calls = 0;
        tiles.paint(size, 1, dirt, stripes(int(size.width()), &calls), step.near);
        EXPECT_EQ(calls, step.paints);
        EXPECT_EQ(tiles.heldPixels(), qint64(step.held.size()) * kColumns * (PaintTiles::kTileRows + 64));
        // Every tile held shows its part of the picture; the others nothing.
        const QImage picture = tiles.picture();
        for (int column = 0; column < 5; ++column) {
            const bool held = std::find(step.held.begin(), step.held.end(), column) != step.held.end();
            for (int x = column * kColumns; x < (column + 1) * kColumns; x += 250) {
                for (int y : {0, 280}) {
                    ASSERT_EQ(picture.pixelColor(x, y), held ? stripeAt(x) : QColor(Qt::transparent))
                        << "column " << x << ", row " << y;
                }
            }
        }
    }
    // The tiles that hold a part, clamped to the item.
    EXPECT_EQ(PaintTiles::tilesWithin(QRectF(-1e6, -1e6, 2e6, 2e6), size, 1), QRect(0, 0, 5, 2));
    EXPECT_EQ(PaintTiles::tilesWithin(QRectF(kColumns / 2.0, 10, 10, 10), size, 2), QRect(1, 0, 1, 1));
    EXPECT_TRUE(PaintTiles::tilesWithin(QRectF(-500, 0, 100, 100), size, 1).isEmpty());
}

// A window the test renders itself, with the software scene graph, into an
// image of its size, clear where nothing is drawn.
struct SoftwareWindow
{
    explicit SoftwareWindow(QSize size)
        : target(size, QImage::Format_ARGB32_Premultiplied)
    {
        window.resize(size);
        window.contentItem()->setSize(size);
        target.fill(Qt::transparent);
        window.setRenderTarget(QQuickRenderTarget::fromPaintDevice(&target));
        window.setColor(Qt::transparent);
    }
    void frame()
    {
        control.polishItems();
        control.sync();
        control.render();
    }

    // Chosen once a process, before the first render control is made.
    bool software = (test::useSoftwareRenderer(), true);
    QQuickRenderControl control;
    QQuickWindow window{&control};
    QImage target;
};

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
    SoftwareWindow shown(QSize(60, 700));
    QQuickWindow &window = shown.window;
    const QImage &target = shown.target;
    RedrawProbe under;
    under.setParentItem(window.contentItem());
    under.setSize(QSizeF(60, 700));
    RowsItem item;
    item.setParentItem(window.contentItem());
    item.setPosition(QPointF(0, 30));
    item.setSize(QSizeF(40, 600));
    // Translucent, over a clear window: a row drawn over its old self would show.
    item.rows.assign(600, QColor(255, 0, 0, 128));
    const auto frame = [&] { shown.frame(); };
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

// A window shows a wide item's tiles each in its place, a part faded across
// two of them alike on both sides, and nothing where a tile is not held.
TEST(PaintTilesTest, TheWindowShowsEachColumnOfTilesInItsPlace)
{
    struct StripesItem : QQuickPaintedItem
    {
        std::vector<PaintTiles::Fade> fades;
        std::optional<QRectF> near;
        PaintDirt dirt;
        void paint(QPainter *painter) override { stripes(int(width()))(painter); }
        QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override
        {
            auto *tiles = static_cast<PaintTiles *>(PaintTiles::update(*this, old, data, dirt, [](QQuickPaintedItem &item, QSGNode *node, UpdatePaintNodeData *d) {
                return static_cast<StripesItem &>(item).QQuickPaintedItem::updatePaintNode(node, d);
            }, PaintTiles::kTileRows, near));
            if (tiles)
                tiles->setFades(fades);
            return tiles;
        }
    };
    constexpr int kColumns = PaintTiles::kTileColumns;
    SoftwareWindow shown(QSize(300, 100));
    QImage &target = shown.target;
    StripesItem item;
    item.setParentItem(shown.window.contentItem());
    item.setSize(QSizeF(3 * kColumns, 100));
    // The window's x 150 at the item's second tile's left edge.
    item.setX(150 - kColumns);
    item.fades = {{QRectF(kColumns - 60, 20, 120, 30), 0.5}};
    const auto frame = [&] {
        target.fill(Qt::transparent);
        shown.frame();
    };
    frame();
    for (int x = 0; x < 300; x += 7) {
        const int itemX = x - 150 + kColumns;
        const QColor stripe = stripeAt(itemX);
        for (int y : {5, 30}) {
            const bool faded = y == 30 && itemX >= kColumns - 60 && itemX < kColumns + 60;
            const QColor shown = target.pixelColor(x, y);
            // A faded pixel's colour comes back from its premultiplied form.
            EXPECT_NEAR(shown.red(), stripe.red(), faded ? 2 : 0) << "window column " << x << ", row " << y;
            EXPECT_NEAR(shown.green(), stripe.green(), faded ? 2 : 0) << "window column " << x << ", row " << y;
            EXPECT_NEAR(shown.alpha(), faded ? 128 : 255, 2) << "window column " << x << ", row " << y;
        }
    }
    // Only the first tile held: the window shows nothing of the second.
    item.near = QRectF(0, 0, 100, 100);
    item.update();
    item.setX(150 - 3 * kColumns + 300);
    frame();
    EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::transparent));
}

// A wide item shown through texture tiles under a renderer taking textures
// of `maxSide` at most (none: the software scene graph's own tiles).
class TexturedStripes : public QQuickItem
{
public:
    std::optional<int> maxSide;
    std::optional<QRectF> near;
    bool repaint = false;
    int paints = 0;
    TextureTiles *tiles = nullptr;

    TexturedStripes() { setFlag(ItemHasContents); }
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        tiles = old ? static_cast<TextureTiles *>(old) : new TextureTiles(*window());
        tiles->update(size(), window()->effectiveDevicePixelRatio(), TextureTiles::tileSize(maxSide), near,
                      std::exchange(repaint, false), [this](QPainter *painter) {
                          ++paints;
                          stripes(int(width()))(painter);
                      });
        return tiles;
    }
};

// Tiles of image nodes: each texture within the largest side the renderer
// takes, one only for the tiles near the window (and a tile beside, kept
// from before), each shown in its place.
TEST(TextureTilesTest, OnlyTilesNearTheWindowHoldTexturesEachWithinTheLargestSide)
{
    SoftwareWindow shown(QSize(300, 100));
    EXPECT_EQ(TextureTiles::maxTextureSide(shown.window), std::nullopt);
    const QSizeF size(5000, 300);
    struct Step
    {
        double left;             // of the near part (800 wide), and of what the window shows
        bool repaint;
        std::set<int> columns;   // of the tiles held, in tile columns
        int paints;
    };
    struct Case
    {
        const char *what;
        std::optional<int> maxSide;
        int tileColumns;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"software", std::nullopt, 4096, {{0, false, {0}, 2}, {4200, false, {0, 1}, 2}, {4200, true, {0, 1}, 4}}},
        {"a card of 16,384 a side", 16384, 4096, {{0, false, {0}, 2}, {4200, false, {0, 1}, 2}}},
        {"a card of 1,000 a side", 1000, 1000,
         {{0, false, {0}, 2}, {600, false, {0, 1}, 2}, {2500, false, {1, 2, 3}, 4}, {4600, true, {3, 4}, 4}}},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        TexturedStripes item;
        item.maxSide = each.maxSide;
        item.setParentItem(shown.window.contentItem());
        item.setSize(size);
        for (const Step &step : each.steps) {
            SCOPED_TRACE(step.left);
            item.near = QRectF(step.left, 0, 800, size.height());
            item.repaint = step.repaint;
            item.setX(-step.left);
            item.paints = 0;
            item.update();
            shown.target.fill(Qt::transparent);
            shown.frame();
            ASSERT_TRUE(item.tiles);
            EXPECT_EQ(item.paints, step.paints);
            // Two rows of tiles (256 and 44 pixels) in each column held.
            std::set<int> columns;
            int count = 0;
            for (QSGNode *child = item.tiles->firstChild(); child; child = child->nextSibling()) {
                const auto *image = static_cast<const QSGImageNode *>(child);
                const QSize pixels = image->texture()->textureSize();
                EXPECT_LE(pixels.width(), each.tileColumns);
                EXPECT_LE(pixels.height(), TextureTiles::kTileRows);
                EXPECT_EQ(image->rect().size(), QSizeF(pixels));
                columns.insert(int(image->rect().x()) / each.tileColumns);
                ++count;
            }
            EXPECT_EQ(columns, step.columns);
            EXPECT_EQ(count, 2 * int(step.columns.size()));
            EXPECT_EQ(item.tiles->tileCount(), count);
            // What the window shows of the item, in its place.
            for (int x = 0; x < 300; x += 7) {
                for (int y : {5, 95})
                    ASSERT_EQ(shown.target.pixelColor(x, y), stripeAt(int(step.left) + x)) << "window column " << x << ", row " << y;
            }
        }
        item.setParentItem(nullptr);
        shown.frame();
    }
    // Tiles of a card that takes less than a text view's width, and the tiles a part lies on.
    EXPECT_EQ(TextureTiles::tileSize(2048), QSize(2048, 256));
    EXPECT_EQ(TextureTiles::tileSize(128), QSize(128, 128));
    EXPECT_EQ(TextureTiles::tilesWithin(QRectF(-1e6, -1e6, 2e6, 2e6), size, 1, QSize(1000, 256)), QRect(0, 0, 5, 2));
    EXPECT_EQ(TextureTiles::tilesWithin(QRectF(1200, 10, 10, 10), size, 2, QSize(1000, 256)), QRect(2, 0, 1, 1));
    EXPECT_TRUE(TextureTiles::tilesWithin(QRectF(-500, 0, 100, 100), size, 1, QSize(1000, 256)).isEmpty());
}

} // namespace
} // namespace nemba
