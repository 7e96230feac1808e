#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSGRenderNode>
#include <QSizeF>

#include <functional>
#include <vector>

class QPainter;
class QQuickPaintedItem;

namespace nemba {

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
// images of a fixed height, each item's width, painted in place. A growing
// item adds rows (in steps) rather than a new picture of its whole size, only
// the dirty part is painted again, and nothing is copied before painting (the
// painted-item node copies its whole picture after each size change).
class PaintTiles final : public QSGRenderNode
{
public:
    // Rows of one tile, in device pixels; the last tile grows in steps of kRowStep.
    static constexpr int kTileRows = 256;
    static constexpr int kRowStep = 64;

    // `tileRows`: rows of a full tile; an item painted whole at each update
    // takes one tile (kWhole), which paints it in one go.
    static constexpr int kWhole = 1 << 24;
    explicit PaintTiles(QQuickWindow *window, int tileRows = kTileRows);

    // Brings the tiles to `size` and paints the `dirt` in them: `paint` gets a
    // painter in item coordinates, clipped to the part, over transparency.
    void paint(QSizeF size, qreal ratio, const PaintDirt &dirt, const std::function<void(QPainter *)> &paint);

    void render(const RenderState *state) override;
    [[nodiscard]] StateFlags changedStates() const override { return {}; }
    [[nodiscard]] RenderingFlags flags() const override { return BoundedRectRendering; }
    [[nodiscard]] QRectF rect() const override { return {QPointF(), m_size}; }

    // Rows of pixels held, and the picture the tiles show, for tests.
    [[nodiscard]] int heldRows() const;
    [[nodiscard]] QImage picture() const;

    // A painted item's node: these tiles in the software scene graph (the dirt
    // painted and cleared), else the painted item's own node. A hidden item
    // (by itself or with what holds it) has none: its picture is given back,
    // and painted whole once it shows again. Such an item calls update() as
    // its visibility changes (releaseWhenHidden).
    static QSGNode *update(QQuickPaintedItem &item, QSGNode *old, QQuickItem::UpdatePaintNodeData *data,
                           PaintDirt &dirt, QSGNode *(*base)(QQuickPaintedItem &, QSGNode *, QQuickItem::UpdatePaintNodeData *),
                           int tileRows = kTileRows);

    // For a painted item's itemChange: a change of its visibility brings its
    // node up to date (gone while hidden, painted again once shown).
    static void releaseWhenHidden(QQuickPaintedItem &item, QQuickItem::ItemChange change);

private:
    QPointer<QQuickWindow> m_window;
    QSizeF m_size;
    QSize m_pixels;
    qreal m_ratio = 1;
    int m_tileRows = kTileRows;
    std::vector<QImage> m_tiles;
};

} // namespace nemba
