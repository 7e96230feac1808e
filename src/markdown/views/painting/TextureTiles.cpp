/*
 * Cuts an item's picture into a grid of cells in device pixels, and keeps a texture only for the
 * cells asked for. update() compares the new geometry with the stored one, drops cells that no
 * longer fit, and sends the rest through paintTile(), which draws one cell into an image and hangs
 * its texture node under this node. The tile list and the child nodes describe the same cells, so
 * they change together.
 */
#include "TextureTiles.h"

#include "PixelMemory.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>

#include <algorithm>
#include <cmath>

namespace nemba {

TextureTiles::TextureTiles(QQuickWindow &window)
    : m_window(&window)
{
}

// The tiles' nodes are children of this node, which deletes them.
TextureTiles::~TextureTiles() = default;

std::optional<int> TextureTiles::maxTextureSide(QQuickWindow &window)
{
    QSGRendererInterface *renderer = window.rendererInterface();
    if (!renderer || renderer->graphicsApi() == QSGRendererInterface::Software)
        return std::nullopt;
    // The limit is queried only through OpenGL, and only while its context is current; other
    // graphics interfaces get the common side.
    if (renderer->graphicsApi() == QSGRendererInterface::OpenGL) {
        auto *context = static_cast<QOpenGLContext *>(
            renderer->getResource(&window, QSGRendererInterface::OpenGLContextResource));
        // Current on the render thread while the scene graph syncs.
        if (context && QOpenGLContext::currentContext() == context) {
            // Stays 0 if the query writes nothing, which leads to the fallback below.
            GLint side = 0;
            context->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
            if (side > 0)
                return int(side);
        }
    }
    return kCommonTextureSide;
}

QSize TextureTiles::tileSize(std::optional<int> maxSide)
{
    // At least 1, so the divisions by a tile's size never meet zero. A limit of 2048 gives tiles
    // of 2048 by 256; no limit gives 4096 by 256.
    const int side = std::max(1, maxSide.value_or(kTileColumns));
    return {std::min(kTileColumns, side), std::min(kTileRows, side)};
}

QRect TextureTiles::tilesWithin(const QRectF &part, QSizeF size, qreal ratio, QSize tile)
{
    // Rounded exactly as in update(), so both count the same cells.
    const QSize pixels(int(std::round(size.width() * ratio)), int(std::round(size.height() * ratio)));
    if (pixels.isEmpty() || tile.isEmpty())
        return {};
    // Rounds up: 600 pixel rows in tiles of 256 make (600 + 255) / 256 = 3 rows.
    const QRect all(0, 0, (pixels.width() + tile.width() - 1) / tile.width(),
                    (pixels.height() + tile.height() - 1) / tile.height());
    // In pixels, clamped first: a part may reach far beyond the item.
    const QRectF within = QRectF(part.topLeft() * ratio, part.size() * ratio) & QRectF(QPointF(), QSizeF(pixels));
    if (within.isEmpty())
        return {};
    // Both corners are inclusive cells. A part ending at pixel 512 also takes row 2, which the
    // intersection drops if the picture ends there.
    return QRect(QPoint(int(within.left()) / tile.width(), int(within.top()) / tile.height()),
                 QPoint(int(std::ceil(within.right())) / tile.width(), int(std::ceil(within.bottom())) / tile.height()))
        & all;
}

void TextureTiles::clear()
{
    for (Tile &tile : m_tiles) {
        removeChildNode(tile.node);
        delete tile.node;
    }
    m_tiles.clear();
}

qint64 TextureTiles::heldPixels() const
{
    qint64 pixels = 0;
    // Widened before multiplying: 2048 full tiles of 4096 by 256 already exceed a 32-bit int.
    for (const Tile &tile : m_tiles)
        pixels += qint64(tile.pixels.width()) * tile.pixels.height();
    return pixels;
}

void TextureTiles::update(QSizeF size, qreal ratio, QSize tile, const std::optional<QRectF> &near, bool repaint,
                          const std::function<void(QPainter *)> &paint)
{
    // As a painted item sizes its picture: whole points, and whole pixels.
    const QSizeF points(std::round(size.width()), std::round(size.height()));
    const QSize pixels(int(std::round(size.width() * ratio)), int(std::round(size.height() * ratio)));
    if (pixels != m_pixels || ratio != m_ratio || tile != m_tile || pixels.isEmpty() || tile.isEmpty())
        clear();
    // Stored before any painting, since paintTile() reads these members.
    m_size = points;
    m_pixels = pixels;
    m_ratio = ratio;
    m_tile = tile;
    if (pixels.isEmpty() || tile.isEmpty())
        return;

    const QRect all(0, 0, (pixels.width() + tile.width() - 1) / tile.width(),
                    (pixels.height() + tile.height() - 1) / tile.height());
    // The tiles to hold, and those that keep their texture (a tile farther on
    // each side: a small move back finds them still there).
    const QRect wanted = near ? tilesWithin(*near, size, ratio, tile) : all;
    // Wanted rows 2 to 4 keep rows 1 to 5, but row 1 or 5 is not painted anew if it has no tile.
    const QRect kept = near ? wanted.adjusted(-1, -1, 1, 1) & all : all;
    std::erase_if(m_tiles, [&](Tile &held) {
        if (kept.contains(held.cell))
            return false;
        removeChildNode(held.node);
        delete held.node;
        return true;
    });
    // Comes before the missing tiles are made, so those are painted once.
    if (repaint) {
        for (Tile &held : m_tiles)
            paintTile(held, paint);
    }
    for (int row = wanted.top(); row <= wanted.bottom(); ++row) {
        for (int column = wanted.left(); column <= wanted.right(); ++column) {
            const QPoint cell(column, row);
            if (std::any_of(m_tiles.begin(), m_tiles.end(), [&](const Tile &held) { return held.cell == cell; }))
                continue;
            // Edge tiles are cut short: the third row of 600 pixels holds 600 - 512 = 88.
            Tile made{cell,
                      QSize(std::min(tile.width(), pixels.width() - column * tile.width()),
                            std::min(tile.height(), pixels.height() - row * tile.height())),
                      nullptr};
            paintTile(made, paint);
            // A tile without a texture is not recorded, so the next update that wants it tries
            // again.
            if (made.node)
                m_tiles.push_back(made);
        }
    }
}

void TextureTiles::paintTile(Tile &tile, const std::function<void(QPainter *)> &paint)
{
    if (!m_window)
        return;
    // Where the tile lies in the item; the last column and row end where it does.
    const QPoint corner(tile.cell.x() * m_tile.width(), tile.cell.y() * m_tile.height());
    // The last edges use the rounded item size: 100.4 points at ratio 1.5 make 151 pixels, or
    // 100.67 points, but the tile ends at 100.
    const bool lastColumn = corner.x() + tile.pixels.width() >= m_pixels.width();
    const bool lastRow = corner.y() + tile.pixels.height() >= m_pixels.height();
    const QPointF topLeft = QPointF(corner) / m_ratio;
    const QPointF bottomRight(lastColumn ? m_size.width() : (corner.x() + tile.pixels.width()) / m_ratio,
                              lastRow ? m_size.height() : (corner.y() + tile.pixels.height()) / m_ratio);
    const QRectF area(topLeft, bottomRight);

    QImage image = pixelImage(tile.pixels);
    // Reused pixels still hold an earlier picture, which would show through wherever `paint` draws
    // nothing.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(m_ratio);
    {
        QPainter painter(&image);
        painter.translate(-area.topLeft());
        painter.setClipRect(area);
        paint(&painter);
    }
    // Pixels and texture alike: the texture's source is its whole picture.
    image.setDevicePixelRatio(1);
    QSGTexture *texture = m_window->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel);
    // On a repaint, the old node stays and goes on showing its last picture.
    if (!texture)
        return;
    texture->setFiltering(QSGTexture::Linear);
    auto *node = m_window->createImageNode();
    node->setTexture(texture);
    // Deleting the node therefore frees its texture too, which clear() and update() rely on.
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    node->setSourceRect(QRectF(QPointF(), QSizeF(tile.pixels)));
    node->setRect(area);
    if (tile.node) {
        insertChildNodeBefore(node, tile.node);
        removeChildNode(tile.node);
        delete tile.node;
    } else {
        appendChildNode(node);
    }
    tile.node = node;
}

} // namespace nemba
