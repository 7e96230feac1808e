#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>
#include <QSGTransformNode>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QSGImageNode;

namespace nemba {

// A picture far larger than the window (a formula thousands of cells wide)
// shown as tiles that are image nodes of their own, on every renderer: a
// painted item's single texture is bounded by what the graphics card takes
// (16,384 pixels a side on most), past which the picture is drawn smaller
// and shows blurred. Each tile's texture stays within the renderer's largest
// side, and only the tiles near the window have one: each is painted as it
// comes near and let go once farther. In the software scene graph a texture
// shares the pixels it was made from; on a graphics card they are given back
// once it is uploaded.
// (The parent is a transform node that moves nothing: the software renderer
// places a node added later by the state it keeps of transform nodes alone.)
class TextureTiles final : public QSGTransformNode
{
public:
    // A tile's columns and rows in device pixels, at most: a text view as
    // wide as a window on the finest screens takes one column.
    static constexpr int kTileColumns = 4096;
    static constexpr int kTileRows = 256;
    // The largest texture side taken when the renderer cannot be asked:
    // what graphics cards of the last fifteen years all take.
    static constexpr int kCommonTextureSide = 4096;

    explicit TextureTiles(QQuickWindow &window);
    ~TextureTiles() override;
    TextureTiles(const TextureTiles &) = delete;
    TextureTiles &operator=(const TextureTiles &) = delete;

    // The largest texture side `window`'s renderer takes, asked of its
    // graphics context on the render thread (as a paint node is updated);
    // none for the software scene graph, which has no bound.
    [[nodiscard]] static std::optional<int> maxTextureSide(QQuickWindow &window);
    // A tile's size in device pixels under a renderer taking `maxSide`.
    [[nodiscard]] static QSize tileSize(std::optional<int> maxSide);
    // The tiles (columns and rows of them) that hold `part` of an item of
    // `size`, in item coordinates, on a screen of `ratio`.
    [[nodiscard]] static QRect tilesWithin(const QRectF &part, QSizeF size, qreal ratio, QSize tile);

    // Brings the tiles to an item of `size` on a screen of `ratio`: with
    // `near` (item coordinates) only the tiles within it have a texture, and
    // those a tile farther keep theirs; without it every tile has one. A
    // tile that gets one is painted by `paint` (a painter in item
    // coordinates, clipped to the tile, over transparency); `repaint` paints
    // every tile kept again. `tile`: a tile's size in device pixels.
    void update(QSizeF size, qreal ratio, QSize tile, const std::optional<QRectF> &near, bool repaint,
                const std::function<void(QPainter *)> &paint);
    // Lets every texture go.
    void clear();

    // The tiles that have a texture, and their pixels, for tests.
    [[nodiscard]] int tileCount() const { return int(m_tiles.size()); }
    [[nodiscard]] qint64 heldPixels() const;

private:
    struct Tile
    {
        QPoint cell;
        QSize pixels;
        QSGImageNode *node = nullptr;
    };
    void paintTile(Tile &tile, const std::function<void(QPainter *)> &paint);

    QPointer<QQuickWindow> m_window;
    QSizeF m_size;
    QSize m_pixels;
    qreal m_ratio = 1;
    QSize m_tile;
    std::vector<Tile> m_tiles;
};

} // namespace nemba
