#include "FormulaPictures.h"

#include <QPainter>

#include <algorithm>

namespace nemba {

namespace {

// The entry around a kept picture: the image's own record, the cache's node
// and the hash's.
constexpr qint64 kEntryBytes = 320;

} // namespace

FormulaPictures &FormulaPictures::shared()
{
    // Never destroyed: paragraphs may paint until the process ends.
    static FormulaPictures *const pictures = new FormulaPictures;
    return *pictures;
}

std::optional<QImage> FormulaPictures::find(const QString &key)
{
    const std::lock_guard locked(m_lock);
    if (const QImage *kept = m_images.object(key))
        return *kept;
    return std::nullopt;
}

QImage FormulaPictures::draw(const QString &key, QSize pixels, double devicePixelRatio,
                             const std::function<void(QPainter &)> &paint)
{
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // Painted through another image over the same pixels: an image keeps
        // the engine that painted it, and the rasterizer's buffers with it,
        // until it goes, which took more than a small formula's pixels.
        QImage canvas(picture.bits(), picture.width(), picture.height(), picture.bytesPerLine(), picture.format());
        QPainter painter(&canvas);
        paint(painter);
    }
    picture.setDevicePixelRatio(devicePixelRatio);
    const qint64 bytes = picture.sizeInBytes() + key.size() * qint64(sizeof(QChar)) + kEntryBytes;
    const std::lock_guard locked(m_lock);
    ++m_drawn;
    m_images.insert(key, new QImage(picture), std::max(bytes, kMaxBytes / kMaxPictures));
    return picture;
}

int FormulaPictures::count() const
{
    const std::lock_guard locked(m_lock);
    return int(m_images.size());
}

int FormulaPictures::drawn() const
{
    const std::lock_guard locked(m_lock);
    return m_drawn;
}

} // namespace nemba
