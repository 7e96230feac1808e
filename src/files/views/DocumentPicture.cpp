/*
 * Holds two painted items that make a picture of a file in a cancellable task and draw it once it
 * is ready. In DocumentPicture a change of file, size, scene or visibility leads to evaluate,
 * which starts run only when the request differs from the last. In PreviewPicture a new source or
 * size leads to reload, which goes by the pixel limit instead. Both cancel the old task before
 * starting a new one, and run checks its token after waiting and before it touches members, since
 * the item may be gone by then.
 */
#include "DocumentPicture.h"

#include "AttachmentEnvironment.h"
#include "FileRepository.h"
#include "TileDecoding.h"
#include "foundation/async/DetachedTask.h"

#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace nemba {

namespace {

// The whole item covered, top aligned, clipped to the radius.
void drawFilling(QPainter *painter, const QImage &image, const QSizeF &size, qreal radius, bool topAligned)
{
    // The larger ratio covers both sides and lets the other overflow: 100 × 200 in a 100 × 100
    // item gives scale 1, and with top alignment the lower half is clipped off. The image must not
    // be empty, or this divides by zero.
    const qreal scale = std::max(size.width() / image.width(), size.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const qreal y = topAligned ? 0 : (size.height() - drawn.height()) / 2;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    painter->setClipPath(clip);
    painter->drawImage(QRectF(QPointF((size.width() - drawn.width()) / 2, y), drawn), image);
}

} // namespace

DocumentPicture::DocumentPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

DocumentPicture::~DocumentPicture()
{
    if (m_task)
        m_task->cancel();
}

void DocumentPicture::setAttachment(const QVariant &attachment)
{
    if (attachment == m_attachment)
        return;
    m_attachment = attachment;
    m_reference = AttachmentEnvironment::referenceOf(attachment);
    Q_EMIT attachmentChanged();
    evaluate();
}

void DocumentPicture::setFileVersion(qint64 version)
{
    if (version == m_fileVersion)
        return;
    // The version is not part of the request: a new one makes evaluate ask the repository again,
    // and run starts only if the request then differs, as when the file has just become available.
    m_fileVersion = version;
    Q_EMIT attachmentChanged();
    evaluate();
}

void DocumentPicture::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT attachmentChanged();
    update();
}

void DocumentPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        evaluate();
}

void DocumentPicture::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        evaluate();
}

void DocumentPicture::evaluate()
{
    // hasPage compares the page's key with m_key, which may change below, so it is read before and
    // after.
    const bool hadPage = hasPage();
    std::optional<Request> request;
    if (m_reference) {
        m_key = FileRepository::cacheFileName(*m_reference, FileRepresentation::original);
        request = Request{m_key, FileRepository::displayURL(*m_reference).has_value(), size(),
                          window() ? std::max<qreal>(window()->effectiveDevicePixelRatio(), 1) : 1};
    }
    const bool onScreen = window() && isVisible() && request && !size().isEmpty();
    if (!onScreen) {
        if (m_task)
            m_task->cancel();
        m_task.reset();
        // Forgetting the request makes the item start a new run when it is shown again. m_page
        // stays, so a page of the same key can be drawn meanwhile.
        m_request.reset();
    } else if (request != m_request) {
        m_request = request;
        if (m_task)
            m_task->cancel();
        m_task = startTask([this, request = *request](CancellationToken token) { return run(request, token); });
    }
    if (hadPage != hasPage()) {
        Q_EMIT stateChanged();
        update();
    }
}

QCoro::Task<> DocumentPicture::run(Request request, CancellationToken token)
{
    // `this` is touched only while the token stands: the destructor cancels it.
    if (m_page && m_page->key != request.key)
        m_page.reset();
    m_didRead = false;
    Q_EMIT stateChanged();
    const std::optional<QString> path = m_reference ? FileRepository::displayURL(*m_reference) : std::nullopt;
    if (!path) {
        m_didRead = true;
        Q_EMIT stateChanged();
        co_return;
    }
    // An item of 200 × 100 at scale 2 asks for 1.5 × 200 × 2 = 600.
    const qreal side = 1.5 * std::max(request.size.width(), request.size.height()) * request.scale;
    // Named, not temporaries of the co_await: GCC 12 destroys such temporaries twice.
    FileRepository::ThumbnailRequest thumbnailRequest{*path, std::ceil(side)};
    QCoro::Task<std::optional<QImage>> making = FileRepository::thumbnail(std::move(thumbnailRequest), token);
    std::optional<QImage> image = co_await std::move(making);
    // A newer request or leaving the screen cancels too, so a late picture cannot replace a newer
    // one.
    if (token.isCancelled())
        co_return;
    // A failed attempt keeps the page already held for this key; didRead is set either way.
    if (image && !image->isNull())
        m_page = Page{std::move(*image), request.key};
    m_didRead = true;
    Q_EMIT stateChanged();
    update();
}

void DocumentPicture::paint(QPainter *painter)
{
    if (!hasPage() || m_page->image.isNull() || width() <= 0 || height() <= 0)
        return;
    drawFilling(painter, m_page->image, size(), m_radius, true);
}

PreviewPicture::PreviewPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

PreviewPicture::~PreviewPicture()
{
    if (m_task)
        m_task->cancel();
}

void PreviewPicture::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // By content, as every decision about a file the user opens is.
    const QString type = source.isLocalFile() ? QMimeDatabase().mimeTypeForFile(source.toLocalFile()).name() : QString();
    // SVG is tested first because its type also starts with "image/". A source that is not a local
    // file has an empty type and ends as "file".
    m_kind = type == QLatin1String("image/svg+xml") ? QStringLiteral("svg")
           : type.startsWith(QLatin1String("image/")) ? QStringLiteral("image")
           : type == QLatin1String("application/pdf") || type.startsWith(QLatin1String("video/"))
               ? QStringLiteral("document")
               : QStringLiteral("file");
    const bool wasLoaded = loaded();
    m_image = QImage();
    // Zero matches no usable limit, so reload decodes the new source even if the size is
    // unchanged.
    m_limit = 0;
    Q_EMIT sourceChanged();
    if (wasLoaded)
        Q_EMIT loadedChanged();
    reload();
    update();
}

void PreviewPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        reload();
}

void PreviewPicture::reload()
{
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1;
    const int limit = tilePixelLimit(size(), scale);
    if (limit <= 0 || m_kind == QLatin1String("file") || !m_source.isLocalFile() || limit == m_limit)
        return;
    // Noted at the start, not on success: a decode that fails is not tried again until the limit
    // or the source changes. On a resize the old picture stays and is drawn scaled while the new
    // one is made.
    m_limit = limit;
    if (m_task)
        m_task->cancel();
    m_task = startTask([this, path = m_source.toLocalFile(), kind = m_kind, limit](CancellationToken token) {
        return run(path, kind, limit, token);
    });
}

QCoro::Task<> PreviewPicture::run(QString path, QString kind, int limit, CancellationToken token)
{
    std::optional<QImage> image;
    // Named, not temporaries of the co_await: GCC 12 destroys such temporaries twice.
    if (kind == QLatin1String("document")) {
        FileRepository::ThumbnailRequest request{path, qreal(limit)};
        QCoro::Task<std::optional<QImage>> making = FileRepository::thumbnail(std::move(request), token);
        image = co_await std::move(making);
    } else {
        const bool isSvg = kind == QLatin1String("svg");
        // Holds copies and not `this`, so the work does not depend on the item.
        auto decode = [path, isSvg, limit] { return decodeTilePicture(path, isSvg, limit); };
        std::optional<DecodedPicture> decoded = co_await runDetached<std::optional<DecodedPicture>>(std::move(decode));
        if (decoded)
            image = std::move(decoded->image);
    }
    if (token.isCancelled() || !image)
        co_return;
    const bool wasLoaded = loaded();
    m_image = std::move(*image);
    if (!wasLoaded)
        Q_EMIT loadedChanged();
    update();
}

void PreviewPicture::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // The smaller ratio shows the whole picture: 400 × 200 in 200 × 200 gives 0.5, drawn 200 × 100
    // with 50 above and below.
    const qreal scale = std::min(width() / m_image.width(), height() / m_image.height());
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), m_image);
}

} // namespace nemba
