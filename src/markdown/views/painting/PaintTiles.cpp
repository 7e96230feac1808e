#include "PaintTiles.h"

#include "PixelMemory.h"

#include <QPainter>
#include <QQuickPaintedItem>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemba {

// One band of a painted item's picture, as the window draws it.
class PaintTiles::Band final : public QSGRenderNode
{
public:
    Band(const PaintTiles &owner, int index)
        : m_owner(owner)
        , m_index(index)
    {
    }

    void render(const RenderState *state) override { m_owner.renderBand(*this, state); }
    [[nodiscard]] StateFlags changedStates() const override { return {}; }
    [[nodiscard]] RenderingFlags flags() const override { return BoundedRectRendering; }
    [[nodiscard]] QRectF rect() const override { return m_rect; }

    // A part of the band's picture in pixels, shown at alpha / 255.
    struct Shade
    {
        QRect pixels;
        int alpha;
        bool operator==(const Shade &) const = default;
    };

    const PaintTiles &m_owner;
    const int m_index;
    QRectF m_rect;
    bool m_changed = false;
    // By their top, then their left.
    std::vector<Shade> m_shades;
};

PaintTiles::PaintTiles(QQuickWindow *window, int tileRows)
    : m_window(window)
    , m_tileRows(std::max(kRowStep, tileRows))
{
}

// The bands are children of this node, which deletes them.
PaintTiles::~PaintTiles() = default;

int PaintTiles::bandRows() const
{
    return m_tileRows >= kWhole ? kWhole : kRowStep;
}

std::vector<int> PaintTiles::changedBands() const
{
    std::vector<int> changed;
    for (const Band *band : m_bands) {
        if (band->m_changed)
            changed.push_back(band->m_index);
    }
    return changed;
}

void PaintTiles::fitBands(int firstChanged, int endChanged)
{
    const int rows = bandRows();
    const size_t count = m_pixels.isEmpty() ? 0 : size_t((m_pixels.height() + rows - 1) / rows);
    while (m_bands.size() > count) {
        Band *band = m_bands.back();
        m_bands.pop_back();
        removeChildNode(band);
        delete band;
    }
    while (m_bands.size() < count) {
        auto *band = new Band(*this, int(m_bands.size()));
        m_bands.push_back(band);
        appendChildNode(band);
    }
    for (Band *band : m_bands) {
        const int top = band->m_index * rows;
        const int end = std::min(m_pixels.height(), top + rows);
        const QRectF rect(0, top / m_ratio, m_size.width(), (end - top) / m_ratio);
        band->m_changed = rect != band->m_rect || (top < endChanged && end > firstChanged);
        band->m_rect = rect;
        if (band->m_changed)
            band->markDirty(QSGNode::DirtyMaterial);
    }
}

void PaintTiles::setFades(const std::vector<Fade> &fades)
{
    const int rows = bandRows();
    std::vector<std::vector<Band::Shade>> shades(m_bands.size());
    for (const Fade &fade : fades) {
        const int alpha = int(std::lround(std::clamp(fade.opacity, 0.0, 1.0) * 255));
        // As a fill without antialiasing rounds its rectangle.
        const QRect pixels = QRect(QPoint(int(std::lround(fade.rect.left() * m_ratio)), int(std::lround(fade.rect.top() * m_ratio))),
                                   QPoint(int(std::lround(fade.rect.right() * m_ratio)) - 1,
                                          int(std::lround(fade.rect.bottom() * m_ratio)) - 1))
            & QRect(QPoint(), m_pixels);
        if (alpha == 255 || pixels.isEmpty())
            continue;
        for (int b = pixels.top() / rows; b <= pixels.bottom() / rows && b < int(m_bands.size()); ++b)
            shades[size_t(b)].push_back({pixels & QRect(0, b * rows, m_pixels.width(), rows), alpha});
    }
    for (size_t b = 0; b < m_bands.size(); ++b) {
        std::vector<Band::Shade> &band = shades[b];
        std::sort(band.begin(), band.end(), [](const Band::Shade &a, const Band::Shade &c) {
            return std::pair(a.pixels.top(), a.pixels.left()) < std::pair(c.pixels.top(), c.pixels.left());
        });
        if (band == m_bands[b]->m_shades)
            continue;
        m_bands[b]->m_shades = std::move(band);
        m_bands[b]->m_changed = true;
        m_bands[b]->markDirty(QSGNode::DirtyMaterial);
    }
}

bool PaintTiles::showsTiles(const QQuickPaintedItem &item)
{
    const QQuickWindow *window = item.window();
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

int PaintTiles::heldRows() const
{
    int rows = 0;
    for (const QImage &tile : m_tiles)
        rows += tile.height();
    return rows;
}

QImage PaintTiles::picture() const
{
    QImage picture(m_pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < m_pixels.height(); ++y) {
        const QImage &tile = m_tiles[size_t(y / m_tileRows)];
        std::memcpy(picture.scanLine(y), tile.constScanLine(y % m_tileRows), size_t(picture.bytesPerLine()));
    }
    return picture;
}

void PaintTiles::paint(QSizeF size, qreal ratio, const PaintDirt &dirt, const std::function<void(QPainter *)> &paint)
{
    // As the painted item sizes its picture: whole points, and whole pixels.
    const QSizeF points(std::round(size.width()), std::round(size.height()));
    const QSize pixels(int(std::round(size.width() * ratio)), int(std::round(size.height() * ratio)));
    QRectF dirty = dirt.whole ? QRectF(QPointF(), points) : dirt.rect & QRectF(QPointF(), points);
    if (pixels.width() != m_pixels.width() || ratio != m_ratio) {
        m_tiles.clear();
        dirty = QRectF(QPointF(), points);
    }
    const int oldRows = m_pixels.height();
    m_pixels = pixels;
    m_size = points;
    m_ratio = ratio;
    if (pixels.isEmpty()) {
        m_tiles.clear();
        fitBands(0, 0);
        return;
    }

    // Full tiles, then a last one in steps: old rows keep their pixels.
    const int tileCount = (pixels.height() + m_tileRows - 1) / m_tileRows;
    m_tiles.resize(size_t(tileCount));
    for (int t = 0; t < tileCount; ++t) {
        const int needed = std::min(m_tileRows, pixels.height() - t * m_tileRows);
        QImage &tile = m_tiles[size_t(t)];
        const bool last = t + 1 == tileCount;
        // A last tile taller than needed stays: the item may grow again.
        if (tile.width() == pixels.width() && tile.height() >= (last ? needed : m_tileRows))
            continue;
        const int rows = last ? std::min(m_tileRows, (needed + kRowStep - 1) / kRowStep * kRowStep) : m_tileRows;
        QImage grown = pixelImage(QSize(pixels.width(), rows));
        // Painted whole below (each of the item's rows gets its clear fill):
        // no fill first. Spare rows are cleared when the item grows into them.
        if (!dirt.whole)
            grown.fill(Qt::transparent);
        const int kept = std::min({tile.height(), rows, std::max(0, oldRows - t * m_tileRows)});
        for (int y = 0; y < kept && tile.width() == grown.width(); ++y)
            std::memcpy(grown.scanLine(y), tile.constScanLine(y), size_t(grown.bytesPerLine()));
        grown.setDevicePixelRatio(ratio);
        tile = std::move(grown);
    }
    // Rows the item gained show nothing yet.
    if (pixels.height() > oldRows)
        dirty |= QRectF(0, oldRows / ratio, points.width(), points.height() - oldRows / ratio);
    // The item's own rows when painting it whole: a tile's spare rows are
    // never shown, and rows the item gains are dirtied above before they are.
    if (dirt.whole)
        dirty = QRectF(QPointF(), points);
    if (dirty.isEmpty()) {
        fitBands(0, 0);
        return;
    }
    fitBands(int(std::floor(dirty.top() * ratio)), int(std::ceil(dirty.bottom() * ratio)));

    for (int t = 0; t < tileCount; ++t) {
        QImage &tile = m_tiles[size_t(t)];
        const QRectF area(0, t * m_tileRows / ratio, points.width(), tile.height() / ratio);
        const QRect part = (dirty & area).toAlignedRect() & area.toAlignedRect();
        if (part.isEmpty())
            continue;
        QPainter painter(&tile);
        painter.translate(0, -area.top());
        painter.setClipRect(part);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(part, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paint(&painter);
    }
}

void PaintTiles::renderBand(const Band &band, const QSGRenderNode::RenderState *state) const
{
    if (!m_window)
        return;
    auto *painter = static_cast<QPainter *>(
        m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
    if (!painter)
        return;
    // The clip first: it is in the window's coordinates.
    const QRegion *clip = state->clipRegion();
    if (clip && !clip->isEmpty())
        painter->setClipRegion(*clip, Qt::ReplaceClip);
    const QTransform transform = band.matrix()->toTransform();
    painter->setTransform(transform);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Only the band's rows under the clip are drawn.
    const int rows = bandRows();
    int firstRow = band.m_index * rows;
    int endRow = std::min(m_pixels.height(), firstRow + rows);
    bool invertible = false;
    const QTransform toItem = transform.inverted(&invertible);
    if (clip && !clip->isEmpty() && invertible) {
        const QRectF shown = toItem.mapRect(QRectF(clip->boundingRect()));
        firstRow = std::max(firstRow, int(std::floor(shown.top() * m_ratio)));
        endRow = std::min(endRow, int(std::ceil(shown.bottom() * m_ratio)));
    }
    // In bands of at most kRowStep rows, within one tile each: the raster
    // engine hands a blend of 96 rows or more to its worker threads, and
    // waking them costs more than the blend. Rows with shaded parts go in
    // stretches between the shades' edges, copied and shaded first: one
    // blend a stretch, however many parts it has.
    painter->setOpacity(band.inheritedOpacity());
    const std::vector<Band::Shade> &shades = band.m_shades;
    std::vector<const Band::Shade *> over;
    for (int row = firstRow; row < endRow;) {
        const size_t t = size_t(row / m_tileRows);
        if (t >= m_tiles.size())
            break;
        const QImage &tile = m_tiles[t];
        const int within = row % m_tileRows;
        int rows = std::min({kRowStep - within % kRowStep, tile.height() - within, endRow - row});
        if (rows <= 0)
            break;
        // The shades over this row, and where the next one starts or one ends.
        over.clear();
        for (const Band::Shade &shade : shades) {
            if (shade.pixels.top() > row) {
                rows = std::min(rows, shade.pixels.top() - row);
                break;
            }
            if (shade.pixels.bottom() >= row) {
                over.push_back(&shade);
                rows = std::min(rows, shade.pixels.bottom() + 1 - row);
            }
        }
        const QRectF target(0, row / m_ratio, m_size.width(), rows / m_ratio);
        if (over.empty()) {
            painter->drawImage(target, tile, QRectF(0, within, tile.width(), rows));
        } else {
            // One for all items: the window draws one band at a time.
            thread_local QImage shaded;
            if (shaded.width() < tile.width())
                shaded = QImage(tile.width(), kRowStep, QImage::Format_ARGB32_Premultiplied);
            uchar *stretch = shaded.bits();
            const qsizetype stride = shaded.bytesPerLine();
            const size_t rowBytes = size_t(tile.width()) * 4;
            for (int y = 0; y < rows; ++y)
                std::memcpy(stretch + y * stride, tile.constScanLine(within + y), rowBytes);
            for (const Band::Shade *shade : over) {
                const int left = std::max(0, shade->pixels.left());
                const int count = std::min(tile.width(), shade->pixels.right() + 1) - left;
                for (int y = 0; y < rows && count > 0; ++y)
                    scalePremultipliedPixels(stretch + y * stride + left * 4, count, unsigned(shade->alpha));
            }
            painter->drawImage(target, shaded, QRectF(0, 0, tile.width(), rows));
        }
        row += rows;
    }
}

QSGNode *PaintTiles::update(QQuickPaintedItem &item, QSGNode *old, QQuickItem::UpdatePaintNodeData *data,
                            PaintDirt &dirt, QSGNode *(*base)(QQuickPaintedItem &, QSGNode *, QQuickItem::UpdatePaintNodeData *),
                            int tileRows)
{
    QQuickWindow *window = item.window();
    if (!window || window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
        // As the painted item does itself when it has no size.
        if (!item.isVisible()) {
            delete old;
            dirt.whole = true;
            return nullptr;
        }
        dirt.clear();
        return base(item, old, data);
    }
    if (item.width() <= 0 || item.height() <= 0 || !item.isVisible()) {
        delete old;
        dirt.whole = true;
        return nullptr;
    }
    auto *tiles = static_cast<PaintTiles *>(old);
    if (!tiles) {
        tiles = new PaintTiles(window, tileRows);
        dirt.whole = true;
    }
    tiles->paint(item.size(), window->effectiveDevicePixelRatio(), dirt,
                 [&item](QPainter *painter) { item.paint(painter); });
    dirt.clear();
    return tiles;
}

void PaintTiles::releaseWhenHidden(QQuickPaintedItem &item, QQuickItem::ItemChange change)
{
    if (change == QQuickItem::ItemVisibleHasChanged)
        item.update();
}

} // namespace nemba
