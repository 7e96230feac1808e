/*
 * Paints one image attachment, decoded to about the size it is shown at. Changes of attachment,
 * file version, size, window, visibility or failures lead to evaluate(), which builds a
 * DecodeRequest and starts, keeps or stops a single decode task. runDecode has the picture decoded
 * in detached work, stores it in m_decoded and asks for a repaint. updateFace derives from the
 * same state which face the view shows. Each wait in the coroutines is followed by a token check
 * before members are used.
 */
#include "AttachmentImageTile.h"

#include "AttachmentEnvironment.h"
#include "FileRepository.h"
#include "TileDecoding.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/DetachedTask.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace nemba {

AttachmentImageTile::AttachmentImageTile(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_environment(AttachmentEnvironment::current())
{
    setAntialiasing(true);
    // A failed load changes no property of the tile, so the face would otherwise stay at Loading.
    connect(&m_environment, &AttachmentEnvironment::failuresChanged, this, &AttachmentImageTile::evaluate);
}

AttachmentImageTile::~AttachmentImageTile()
{
    stopTask();
}

void AttachmentImageTile::setAttachment(const QVariant &attachment)
{
    if (attachment == m_attachment)
        return;
    m_attachment = attachment;
    m_reference = AttachmentEnvironment::referenceOf(attachment);
    // Set before evaluate(), because the decode started there reads both the reference and this
    // flag.
    m_isSvg = m_reference && m_reference->mimeType == QLatin1String("image/svg+xml");
    Q_EMIT attachmentChanged();
    evaluate();
}

void AttachmentImageTile::setFileVersion(qint64 version)
{
    if (version == m_fileVersion)
        return;
    m_fileVersion = version;
    Q_EMIT fileVersionChanged();
    evaluate();
}

// The radius only shapes the clip in paint(), so a repaint is enough and the bitmap stays.
void AttachmentImageTile::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void AttachmentImageTile::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A mere move leaves the pixel limit as it is.
    if (newGeometry.size() != oldGeometry.size())
        evaluate();
}

void AttachmentImageTile::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        evaluate();
}

// A tile scrolled out of its viewport still counts, as long as it is visible and in a window.
bool AttachmentImageTile::isOnScreen() const
{
    return window() && isVisible();
}

void AttachmentImageTile::evaluate()
{
    std::optional<DecodeRequest> request;
    if (m_reference) {
        const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1;
        // The second part of the file entry turns true when something displayable reaches the
        // disk. That makes the request differ from the last one and starts the decode that could
        // not succeed before.
        request = DecodeRequest{{FileRepository::cacheFileName(*m_reference, FileRepresentation::original),
                                 FileRepository::displayURL(*m_reference).has_value()},
                                tilePixelLimit(size(), scale)};
    }
    // Compared before m_request is replaced, but announced only afterwards, so that receivers read
    // the new limit.
    const bool limitChanged = pixelLimit() != (request ? request->pixelLimit : 0);
    const bool changed = request != m_request;
    m_request = request;
    if (limitChanged)
        Q_EMIT pixelLimitChanged();
    // m_taskRunning stays true after a decode has ended, until stopTask clears it. An unchanged
    // request is therefore not decoded again at each evaluation, while a tile that comes back on
    // screen does start a task.
    if (!m_request || !isOnScreen())
        stopTask();
    else if (changed || !m_taskRunning)
        restartTask();
    updateFace();
}

void AttachmentImageTile::updateFace()
{
    Face face = Face::Loading;
    // A picture already decoded wins over all other states, so a later load failure does not take
    // it away.
    if (m_decoded) {
        face = Face::Image;
    } else if (!m_reference || m_reference->isUnavailable() || m_environment.repository().hasFailed(*m_reference)) {
        face = Face::Retry;
    } else {
        const FileSource::Kind source = m_reference->source.kind();
        const bool fetched = source == FileSource::Kind::backend || source == FileSource::Kind::remote;
        // A file still to be downloaded skips this block and stays at Loading. Otherwise the disk
        // decides: neither file nor preview gives Unavailable, and a finished read without a
        // picture gives Unreadable.
        if (FileRepository::hasLocalCopy(*m_reference) || !fetched) {
            const bool onDisk = FileRepository::fileURL(*m_reference)
                             || FileRepository::cachedURL(*m_reference, FileRepresentation::preview);
            if (!onDisk)
                face = Face::Unavailable;
            else if (m_didRead)
                face = Face::Unreadable;
        }
    }
    if (face != m_face) {
        m_face = face;
        Q_EMIT faceChanged();
    }
}

// Leaves m_decoded alone, so a tile that was hidden has its picture at once when it returns.
void AttachmentImageTile::stopTask()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
    m_taskRunning = false;
}

void AttachmentImageTile::restartTask()
{
    stopTask();
    m_taskRunning = true;
    // The request is copied into the task, because m_request may be replaced while the decode is
    // under way.
    m_task = startTask([this, request = *m_request](CancellationToken token) { return runDecode(request, token); });
}

QCoro::Task<> AttachmentImageTile::runDecode(DecodeRequest request, CancellationToken token)
{
    // `this` is touched only while the token stands: the destructor cancels it.
    if (request.pixelLimit <= 0)
        co_return;
    // The same file at another size: the present picture stays up during the work, and a bitmap
    // that still suits the new limit ends the task here.
    if (m_decoded && m_decoded->key == request.file.key) {
        if (keepsDecodedBitmap(m_decoded->pixelLimit, request.pixelLimit))
            co_return;
        // While a tile is being resized, each new limit cancels the task sleeping here and starts
        // another, so only a size that holds for resizeDelay is decoded.
        try {
            co_await sleepFor(m_environment.clock(), resizeDelay, token);
        } catch (const CancellationError &) {
            co_return;
        }
        if (token.isCancelled())
            co_return;
        std::optional<QImage> image = co_await decode(request, token);
        if (token.isCancelled())
            co_return;
        // A failed re-decode keeps what is shown.
        if (image) {
            m_decoded = Decoded{std::move(*image), request.file.key, request.pixelLimit};
            update();
            Q_EMIT faceChanged();
        }
        co_return;
    }
    // Takes back the verdict on an earlier read, so that Unreadable gives way to Loading while
    // this one runs.
    m_didRead = false;
    updateFace();
    std::optional<QImage> image = co_await decode(request, token);
    if (token.isCancelled())
        co_return;
    if (image)
        m_decoded = Decoded{std::move(*image), request.file.key, request.pixelLimit};
    else
        m_decoded.reset();
    // Set even if there was no file to read; updateFace looks at it only when something is on
    // disk.
    m_didRead = true;
    updateFace();
    update();
}

QCoro::Task<std::optional<QImage>> AttachmentImageTile::decode(DecodeRequest request, CancellationToken token)
{
    // Looked up now and not taken from the request, which records only whether there was a path.
    const std::optional<QString> path = m_reference ? FileRepository::displayURL(*m_reference) : std::nullopt;
    if (!path)
        co_return std::nullopt;
    ++m_decodeCount;
    // A copy, so that the pixel size found is stored under the file that was decoded, whatever
    // m_reference holds after the wait.
    const FileReference reference = *m_reference;
    // Captures values and not `this`, since the work may still be running when the tile is
    // destroyed.
    auto work = [path = *path, isSvg = m_isSvg, limit = request.pixelLimit, token]() -> std::optional<DecodedPicture> {
        // Work cancelled before its turn comes skips the costly decoding.
        if (token.isCancelled())
            return std::nullopt;
        return decodeTilePicture(path, isSvg, limit);
    };
    std::optional<DecodedPicture> decoded = co_await runDetached<std::optional<DecodedPicture>>(std::move(work));
    if (!decoded || token.isCancelled())
        co_return std::nullopt;
    if (decoded->pixelSize)
        FileRepository::mergePixelSizes({{FileRepository::cacheKey(reference), *decoded->pixelSize}});
    co_return std::move(decoded->image);
}

void AttachmentImageTile::paint(QPainter *painter)
{
    // Also keeps the divisions below from meeting an image of zero width or height.
    if (!m_decoded || m_decoded->image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QImage &image = m_decoded->image;
    const QRectF bounds(0, 0, width(), height());
    // Photos fill the tile and are cropped; drawings are shown whole.
    const qreal sx = width() / image.width();
    const qreal sy = height() / image.height();
    // For a 200 by 100 tile and a 400 by 400 image, sx is 0.5 and sy 0.25. A photo takes 0.5, is
    // drawn 200 by 200 from y = -50 and loses 50 at top and bottom; an SVG takes 0.25 and stands
    // 100 by 100 at x = 50.
    const qreal scale = m_isSvg ? std::min(sx, sy) : std::max(sx, sy);
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF target(bounds.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip is what crops a photo, as its target reaches beyond the tile; it is needed with
    // square corners too.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, m_radius, m_radius);
        painter->setClipPath(clip);
    } else {
        painter->setClipRect(bounds);
    }
    painter->drawImage(target, image);
}

} // namespace nemba
