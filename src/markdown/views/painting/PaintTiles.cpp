#include "PaintTiles.h"

#include "PixelMemory.h"
#include "TextureTiles.h"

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
    for (int row = 0; row < tileRowCount(); ++row) {
        int held = 0;
        for (int column = 0; column < m_columns; ++column)
            held = std::max(held, tile(column, row).height());
        rows += held;
    }
    return rows;
}

qint64 PaintTiles::heldPixels() const
{
    qint64 pixels = 0;
    for (const QImage &each : m_tiles)
        pixels += qint64(each.width()) * each.height();
    return pixels;
}

QImage PaintTiles::picture() const
{
    QImage picture(m_pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    for (int y = 0; y < m_pixels.height(); ++y) {
        for (int column = 0; column < m_columns; ++column) {
            const QImage &held = tile(column, y / m_tileRows);
            if (!held.isNull())
                std::memcpy(picture.scanLine(y) + size_t(column) * kTileColumns * 4, held.constScanLine(y % m_tileRows),
                            size_t(held.bytesPerLine()));
        }
    }
    return picture;
}

QRect PaintTiles::tilesWithin(const QRectF &part, QSizeF size, qreal ratio, int tileRows)
{
    return TextureTiles::tilesWithin(part, size, ratio, QSize(kTileColumns, std::max(kRowStep, tileRows)));
}

void PaintTiles::paint(QSizeF size, qreal ratio, const PaintDirt &dirt, const std::function<void(QPainter *)> &paint,
                       const std::optional<QRectF> &near)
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
        m_columns = 0;
        fitBands(0, 0);
        return;
    }

    // Full tiles, then a last row of them in steps: old rows keep their pixels.
    const int tileRows = (pixels.height() + m_tileRows - 1) / m_tileRows;
    m_columns = (pixels.width() + kTileColumns - 1) / kTileColumns;
    m_tiles.resize(size_t(tileRows * m_columns));
    // The tiles to hold, and those that keep their pixels (a tile farther
    // on each side: a small move back finds them still there).
    const QRect all(0, 0, m_columns, tileRows);
    const QRect wanted = near ? tilesWithin(*near, size, ratio, m_tileRows) : all;
    const QRect kept = near ? wanted.adjusted(-1, -1, 1, 1) & all : all;
    // Tiles made now, painted whole, and the rows they hold.
    std::vector<bool> fresh(m_tiles.size());
    int freshTop = pixels.height();
    int freshBottom = 0;
    for (int t = 0; t < tileRows; ++t) {
        const int needed = std::min(m_tileRows, pixels.height() - t * m_tileRows);
        const bool last = t + 1 == tileRows;
        for (int c = 0; c < m_columns; ++c) {
            QImage &held = tile(c, t);
            if (!kept.contains(c, t)) {
                held = QImage();
                continue;
            }
            if (held.isNull() && !wanted.contains(c, t))
                continue;
            const int width = std::min(kTileColumns, pixels.width() - c * kTileColumns);
            // A last tile taller than needed stays: the item may grow again.
            if (held.width() == width && held.height() >= (last ? needed : m_tileRows))
                continue;
            const int rows = last ? std::min(m_tileRows, (needed + kRowStep - 1) / kRowStep * kRowStep) : m_tileRows;
            QImage grown = pixelImage(QSize(width, rows));
            // Painted whole below (each of the item's rows gets its clear fill):
            // no fill first. Spare rows are cleared when the item grows into them.
            if (!dirt.whole)
                grown.fill(Qt::transparent);
            if (held.isNull()) {
                fresh[size_t(t * m_columns + c)] = true;
                freshTop = std::min(freshTop, t * m_tileRows);
                freshBottom = std::max(freshBottom, t * m_tileRows + needed);
            }
            const int keptRows = std::min({held.height(), rows, std::max(0, oldRows - t * m_tileRows)});
            for (int y = 0; y < keptRows && held.width() == grown.width(); ++y)
                std::memcpy(grown.scanLine(y), held.constScanLine(y), size_t(grown.bytesPerLine()));
            grown.setDevicePixelRatio(ratio);
            held = std::move(grown);
        }
    }
    // Rows the item gained show nothing yet.
    if (pixels.height() > oldRows)
        dirty |= QRectF(0, oldRows / ratio, points.width(), points.height() - oldRows / ratio);
    // The item's own rows when painting it whole: a tile's spare rows are
    // never shown, and rows the item gains are dirtied above before they are.
    if (dirt.whole)
        dirty = QRectF(QPointF(), points);
    if (dirty.isEmpty() && freshTop >= freshBottom) {
        fitBands(0, 0);
        return;
    }
    int firstChanged = freshTop;
    int endChanged = freshBottom;
    if (!dirty.isEmpty()) {
        firstChanged = std::min(firstChanged, int(std::floor(dirty.top() * ratio)));
        endChanged = std::max(endChanged, int(std::ceil(dirty.bottom() * ratio)));
    }
    fitBands(firstChanged, endChanged);

    for (int t = 0; t < tileRows; ++t) {
        for (int c = 0; c < m_columns; ++c) {
            QImage &held = tile(c, t);
            if (held.isNull())
                continue;
            const double left = c * kTileColumns / ratio;
            const double right = c + 1 == m_columns ? points.width() : (c * kTileColumns + held.width()) / ratio;
            const QRectF area(left, t * m_tileRows / ratio, right - left, held.height() / ratio);
            const QRectF part = fresh[size_t(t * m_columns + c)] ? area & QRectF(QPointF(), points) : dirty & area;
            const QRect aligned = part.toAlignedRect() & area.toAlignedRect();
            if (aligned.isEmpty())
                continue;
            QPainter painter(&held);
            painter.translate(-area.topLeft());
            painter.setClipRect(aligned);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(aligned, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            paint(&painter);
        }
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
    // The columns of tiles under the clip.
    int firstColumn = 0;
    int endColumn = m_columns;
    // A column's place in points: the picture's pixels spread over the item's points.
    const double pointsPerPixel = m_size.width() / m_pixels.width();
    if (clip && !clip->isEmpty() && invertible) {
        const QRectF shown = toItem.mapRect(QRectF(clip->boundingRect()));
        firstColumn = std::max(0, int(std::floor(shown.left() / pointsPerPixel)) / kTileColumns);
        endColumn = std::min(m_columns, int(std::ceil(shown.right() / pointsPerPixel)) / kTileColumns + 1);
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
        const int t = row / m_tileRows;
        if (t >= tileRowCount())
            break;
        const int within = row % m_tileRows;
        // Every tile held holds the item's rows of its row of tiles.
        int rows = std::min({kRowStep - within % kRowStep, m_tileRows - within, endRow - row});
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
        for (int c = firstColumn; c < endColumn; ++c) {
            const QImage &held = tile(c, t);
            if (held.isNull())
                continue;
            const int left = c * kTileColumns;
            const QRectF target(left * pointsPerPixel, row / m_ratio, held.width() * pointsPerPixel, rows / m_ratio);
            const bool shaded = std::any_of(over.begin(), over.end(), [&](const Band::Shade *shade) {
                return shade->pixels.right() >= left && shade->pixels.left() < left + held.width();
            });
            if (!shaded) {
                painter->drawImage(target, held, QRectF(0, within, held.width(), rows));
                continue;
            }
            // One for all items: the window draws one band at a time.
            thread_local QImage stretch;
            if (stretch.width() < held.width())
                stretch = QImage(held.width(), kRowStep, QImage::Format_ARGB32_Premultiplied);
            uchar *pixels = stretch.bits();
            const qsizetype stride = stretch.bytesPerLine();
            const size_t rowBytes = size_t(held.width()) * 4;
            for (int y = 0; y < rows; ++y)
                std::memcpy(pixels + y * stride, held.constScanLine(within + y), rowBytes);
            for (const Band::Shade *shade : over) {
                const int from = std::max(left, shade->pixels.left()) - left;
                const int count = std::min(left + held.width(), shade->pixels.right() + 1) - left - from;
                for (int y = 0; y < rows && count > 0; ++y)
                    scalePremultipliedPixels(pixels + y * stride + from * 4, count, unsigned(shade->alpha));
            }
            painter->drawImage(target, stretch, QRectF(0, 0, held.width(), rows));
        }
        row += rows;
    }
}

QSGNode *PaintTiles::update(QQuickPaintedItem &item, QSGNode *old, QQuickItem::UpdatePaintNodeData *data,
                            PaintDirt &dirt, QSGNode *(*base)(QQuickPaintedItem &, QSGNode *, QQuickItem::UpdatePaintNodeData *),
                            int tileRows, const std::optional<QRectF> &near)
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
                 [&item](QPainter *painter) { item.paint(painter); }, near);
    dirt.clear();
    return tiles;
}

void PaintTiles::releaseWhenHidden(QQuickPaintedItem &item, QQuickItem::ItemChange change)
{
    if (change == QQuickItem::ItemVisibleHasChanged)
        item.update();
}

} // namespace nemba
