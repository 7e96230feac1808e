#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSGRenderNode>
#include <QSGTransformNode>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QQuickPaintedItem;

namespace nemba {

// Scales `count` premultiplied ARGB pixels by keep / 255, each channel
// rounded (bytes alike, so the compiler does many at once).
inline void scalePremultipliedPixels(uchar *pixels, int count, unsigned keep)
{
    for (int i = 0; i < count * 4; ++i) {
        const auto scaled = quint16(pixels[i] * keep + 128);
        pixels[i] = uchar((scaled + (scaled >> 8)) >> 8);
    }
}

// The parts of a painted item that need painting again, in item coordinates.
struct PaintDirt
{
    bool whole = true;
    QRectF rect;

    // An empty rectangle stands for the whole item.
    void add(const QRectF &part)
    {
        if (part.isEmpty())
            whole = true;
        else
            rect |= part;
    }
    void clear()
    {
        whole = false;
        rect = {};
    }
};

// What a painted item shows in the software scene graph: its picture kept in
// images of a fixed height and at most kTileColumns pixels wide, painted in
// place. A growing item adds rows (in steps) rather than a new picture of its
// whole size, only the dirty part is painted again, and nothing is copied
// before painting (the painted-item node copies its whole picture after each
// size change). An item far larger than the window (a formula thousands of
// cells wide) may hold only the tiles near it: the others have no pixels.
//
// The picture shows through one render node per band of kRowStep rows (an
// item painted whole: one for all of it). The software renderer draws again
// the whole of a node it is told changed, with everything under and over it,
// so only the bands painted are marked: a word fading in on one line of a
// long code block redraws a band of the window, not the block. (A node that
// moves nothing, the bands' parent is a transform node: the renderer places
// a node added later by the state it keeps of transform nodes alone.)
//
// Parts of the picture may show at less than full opacity (words fading
// in): the window applies that as it draws the bands, so a step of a fade
// paints nothing, and only the bands whose parts changed are drawn again.
class PaintTiles final : public QSGTransformNode
{
public:
    // Rows of one tile, in device pixels; the last tile grows in steps of kRowStep.
    static constexpr int kTileRows = 256;
    static constexpr int kRowStep = 64;
    // Columns of one tile, in device pixels: a text view as wide as a window
    // on the finest screens takes one.
    static constexpr int kTileColumns = 4096;

    // `tileRows`: rows of a full tile; an item painted whole at each update
    // takes one tile (kWhole), which paints it in one go.
    static constexpr int kWhole = 1 << 24;
    explicit PaintTiles(QQuickWindow *window, int tileRows = kTileRows);
    ~PaintTiles() override;

    // Brings the tiles to `size` and paints the `dirt` in them: `paint` gets a
    // painter in item coordinates, clipped to the part, over transparency.
    // With `near` (item coordinates), only the tiles within it have pixels,
    // and those a tile from it keep theirs: a tile that comes within it is
    // painted whole, one that goes farther gives its pixels back.
    void paint(QSizeF size, qreal ratio, const PaintDirt &dirt, const std::function<void(QPainter *)> &paint,
               const std::optional<QRectF> &near = std::nullopt);
    // The tiles (columns and rows of them) that hold `part` of an item of
    // `size`, in item coordinates, on a screen of `ratio`.
    [[nodiscard]] static QRect tilesWithin(const QRectF &part, QSizeF size, qreal ratio, int tileRows = kTileRows);

    // A part of the picture (item coordinates) shown at `opacity`.
    struct Fade
    {
        QRectF rect;
        double opacity = 1;
    };
    // The parts shown at less than full opacity from now on, neighbours
    // on a line apart: each covers the pixels a fill of its rectangle
    // without antialiasing covers. Opacities are shown in steps of 1/255; a
    // band whose parts show as before is not drawn again.
    void setFades(const std::vector<Fade> &fades);

    // Whether `item` shows through tiles (a software scene graph), as `update` decides.
    [[nodiscard]] static bool showsTiles(const QQuickPaintedItem &item);

    // Rows of pixels held (of the tiles held in each row of them), the
    // pixels of every tile held, and the picture the tiles show (clear where
    // none is held), for tests.
    [[nodiscard]] int heldRows() const;
    [[nodiscard]] qint64 heldPixels() const;
    [[nodiscard]] QImage picture() const;
    // The bands the window draws the picture in, and which of them the last
    // paint or fades changed (their nodes marked for the renderer), for tests.
    [[nodiscard]] int bandCount() const { return int(m_bands.size()); }
    [[nodiscard]] std::vector<int> changedBands() const;

    // A painted item's node: these tiles in the software scene graph (the dirt
    // painted and cleared), else the painted item's own node. A hidden item
    // (by itself or with what holds it) has none: its picture is given back,
    // and painted whole once it shows again. Such an item calls update() as
    // its visibility changes (releaseWhenHidden).
    // `near`: as for paint().
    static QSGNode *update(QQuickPaintedItem &item, QSGNode *old, QQuickItem::UpdatePaintNodeData *data,
                           PaintDirt &dirt, QSGNode *(*base)(QQuickPaintedItem &, QSGNode *, QQuickItem::UpdatePaintNodeData *),
                           int tileRows = kTileRows, const std::optional<QRectF> &near = std::nullopt);

    // For a painted item's itemChange: a change of its visibility brings its
    // node up to date (gone while hidden, painted again once shown).
    static void releaseWhenHidden(QQuickPaintedItem &item, QQuickItem::ItemChange change);

private:
    class Band;
    friend class Band;

    // Rows of one band: kRowStep, or all of an item painted whole.
    [[nodiscard]] int bandRows() const;
    // One band per kRowStep rows of the picture; `changed`: the rows painted
    // (or whose place changed), whose bands the renderer draws again.
    void fitBands(int firstChanged, int endChanged);
    void renderBand(const Band &band, const QSGRenderNode::RenderState *state) const;

    // Tile (column, row), null where none is held.
    [[nodiscard]] QImage &tile(int column, int row) { return m_tiles[size_t(row * m_columns + column)]; }
    [[nodiscard]] const QImage &tile(int column, int row) const { return m_tiles[size_t(row * m_columns + column)]; }
    [[nodiscard]] int tileRowCount() const { return m_columns > 0 ? int(m_tiles.size()) / m_columns : 0; }

    QPointer<QQuickWindow> m_window;
    QSizeF m_size;
    QSize m_pixels;
    qreal m_ratio = 1;
    int m_tileRows = kTileRows;
    // Row by row, m_columns a row.
    std::vector<QImage> m_tiles;
    int m_columns = 0;
    std::vector<Band *> m_bands;
};

} // namespace nemba
