/*
 * Turns a user's attachment into a back-end file that carries its bytes inline. Pictures that
 * already fit the byte and pixel budgets keep their bytes, and others are re-encoded as ever
 * smaller JPEGs until one fits. Anything else is passed on as a plain file, and a picture that
 * can't be read or made to fit raises a Failure.
 */
#include "AttachmentIngest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <optional>

namespace nemba::AttachmentIngest {

namespace {

constexpr double kSmallestSize = 256;

bool passesThrough(const QString &loweredType)
{
    static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                      QStringLiteral("image/gif"), QStringLiteral("image/webp")};
    return types.contains(loweredType);
}

BackendFile inlineFile(const QByteArray &data, BackendFile::Kind kind, const QString &mimeType, const QString &name)
{
    return BackendFile::fromBytesOrURL(identifier(data), kind, mimeType, std::nullopt, data, name);
}

// Scales down only, and reads at full size when the reader can't tell the size beforehand. Empty
// when decoding or encoding fails.
std::optional<QByteArray> jpegThumbnail(const QByteArray &data, double size)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid()) {
        const double longest = std::max(full.width(), full.height());
        if (longest > size) {
            // A 4000 by 3000 picture with a size of 2000 gets the factor 0.5 and becomes 2000 by
            // 1500. The lower bound of 1 keeps a very thin picture from rounding to a zero side.
            const double factor = size / longest;
            reader.setScaledSize(QSize(std::max(1, int(std::lround(full.width() * factor))),
                                       std::max(1, int(std::lround(full.height() * factor)))));
        }
    }
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // JPEG has no alpha: transparent parts go on white rather than black.
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(80);
    if (!writer.write(opaque))
        return std::nullopt;
    return encoded;
}

} // namespace

const char *Failure::what() const noexcept
{
    return m_kind == Kind::notADecodableImage ? "not a decodable image" : "could not fit the limit";
}

// Derived from the content alone, so equal bytes share an identifier whatever their names. A
// re-encoded picture is identified by its JPEG bytes, not by the original's.
QString identifier(const QByteArray &data)
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).left(16);
    return QStringLiteral("user:") + QString::fromLatin1(digest.toHex());
}

QString jpegName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype slash = name.lastIndexOf(u'/');
    // Only a dot inside the last path part, and not at the very start, begins an extension:
    // "a.b/c" becomes "a.b/c.jpg" and ".png" becomes ".png.jpg".
    QString stem = dot > 0 && dot > slash ? name.left(dot) : name;
    if (stem.isEmpty())
        stem = name;
    return stem + QStringLiteral(".jpg");
}

BackendFile ingest(const QByteArray &data, const QString &mimeType, const QString &name, qint64 byteBudget,
                   double pixelBudget)
{
    const QString lowered = mimeType.toLower();
    // The budgets apply to pictures only; other types, and SVG, keep their bytes and their type as
    // given.
    if (!lowered.startsWith(QLatin1String("image/")) || lowered == QLatin1String("image/svg+xml"))
        return inlineFile(data, BackendFile::Kind::file, mimeType, name);

    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        throw Failure(Failure::Kind::notADecodableImage);
    const QSize size = reader.size();
    // A picture of unknown size doesn't count as fitting and takes the JPEG path.
    const bool withinPixels = size.isValid() && std::max(size.width(), size.height()) <= pixelBudget;
    if (passesThrough(lowered) && data.size() <= byteBudget && withinPixels)
        return inlineFile(data, BackendFile::Kind::image, lowered, name);

    // From a pixel budget of 2000 the tries are 2000, 1000 and 500; 250 is below the smallest
    // size, so the loop ends there.
    for (double side = pixelBudget; side >= kSmallestSize; side /= 2) {
        const std::optional<QByteArray> jpeg = jpegThumbnail(data, side);
        if (jpeg && jpeg->size() <= byteBudget)
            return inlineFile(*jpeg, BackendFile::Kind::image, QStringLiteral("image/jpeg"), jpegName(name));
    }
    throw Failure(Failure::Kind::couldNotFitLimit);
}

} // namespace nemba::AttachmentIngest
