#include "FilePreview.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace nemba {

namespace {

constexpr int kMaximumSide = 1024;
constexpr int kQuality = 82;

// A JPEG already within the bound, whose data decodes (checked at the smallest
// size the decoder offers, which reads little).
bool previewPassesThrough(const QByteArray &imageBytes)
{
    QBuffer buffer;
    buffer.setData(imageBytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (reader.format() != "jpeg")
        return false;
    const QSize size = reader.size();
    if (!size.isValid() || std::max(size.width(), size.height()) > kMaximumSide)
        return false;
    reader.setScaledSize(QSize(1, 1));
    return !reader.read().isNull();
}

// The image with its orientation applied, decoded at no more than the bound
// where the format can do that.
QImage boundedImage(const QByteArray &imageBytes)
{
    QBuffer buffer;
    buffer.setData(imageBytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The stored size, before any rotation, which is what the decoder scales.
    const QSize stored = reader.size();
    if (stored.isValid() && std::max(stored.width(), stored.height()) > kMaximumSide) {
        reader.setScaledSize(stored.scaled(kMaximumSide, kMaximumSide, Qt::KeepAspectRatio)
                                 .expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (!image.isNull() && std::max(image.width(), image.height()) > kMaximumSide)
        image = image.scaled(kMaximumSide, kMaximumSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

std::optional<QByteArray> makePreviewJPEG(const QByteArray &imageBytes)
{
    if (imageBytes.isEmpty())
        return std::nullopt;
    if (previewPassesThrough(imageBytes))
        return imageBytes;

    const QImage image = boundedImage(imageBytes);
    if (image.isNull())
        return std::nullopt;

    // Opaque white under the image, so transparent areas come out white.
    QImage canvas(image.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
    }

    QByteArray encoded;
    QBuffer output(&encoded);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(kQuality);
    if (!writer.write(canvas))
        return std::nullopt;
    return encoded;
}

} // namespace nemba
