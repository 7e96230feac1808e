/*
 * Turns an image file into a bitmap no larger than a tile needs. A tile's size first becomes a
 * pixel limit in steps of 256. Bitmap formats then go through the image source and the thumbnail
 * maker, while SVG bytes are filtered and painted by the SVG renderer. A failure at any stage
 * comes back as an empty optional, and two atomic counters shared by all threads record the
 * attempts.
 */
#include "TileDecoding.h"

#include "FileRepository.h"
#include "ImageSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace nemba {

namespace {

// Documents larger than this are not drawn: a picture, not a data dump.
constexpr qint64 maximumSvgBytes = 32 * 1024 * 1024;

std::atomic<int> decodesInAll{0};
std::atomic<int> decodesOnMainThread{0};

// The name without its prefix: namespaces are left as written.
QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

bool isInlineReference(const QXmlStreamAttributes &attributes)
{
    // "href" and "xlink:href" are both checked, and one outside reference is enough to reject. An
    // element with no href at all counts as inline.
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (localName(attribute.qualifiedName()) != QLatin1String("href"))
            continue;
        if (!attribute.value().trimmed().startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

} // namespace

int tilePixelLimit(QSizeF size, qreal scale)
{
    // 100 × 40 at scale 2 gives 200, which rounds up to 256; 257 would give 512.
    const qreal longer = std::max(size.width(), size.height()) * std::max<qreal>(scale, 1);
    // Negated so that a NaN product returns 0 too, not just zero or negative sizes.
    if (!(longer > 0))
        return 0;
    // Capped at 65536 before the conversion, so a huge size cannot overflow the int.
    return int(std::ceil(std::min<qreal>(longer, 1 << 16) / 256)) * 256;
}

std::optional<QByteArray> selfContainedSvg(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    // Written back as it was, default namespace and prefixes included.
    reader.setNamespaceProcessing(false);
    QByteArray output;
    QXmlStreamWriter writer(&output);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && localName(reader.qualifiedName()) == QLatin1String("image")
            && !isInlineReference(reader.attributes())) {
            // Reads up to the matching end tag, so no half of the element reaches the writer.
            reader.skipCurrentElement();
            continue;
        }
        // Entity and document-type declarations are not carried over: nothing
        // in the output can name anything outside it.
        if (reader.tokenType() == QXmlStreamReader::DTD || reader.tokenType() == QXmlStreamReader::EntityReference)
            continue;
        if (reader.tokenType() != QXmlStreamReader::Invalid)
            writer.writeCurrentToken(reader);
    }
    // Errors surface only as reading goes on, so the output may be half written here and is
    // dropped.
    if (reader.hasError())
        return std::nullopt;
    return output;
}

std::optional<DecodedPicture> decodeTilePicture(const QString &path, bool isSvg, int pixelLimit)
{
    if (pixelLimit <= 0 || !FileRepository::isRegularFile(path))
        return std::nullopt;
    // Counted before the decoding, so attempts that fail are included.
    decodesInAll.fetch_add(1, std::memory_order_relaxed);
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        decodesOnMainThread.fetch_add(1, std::memory_order_relaxed);
    if (!isSvg) {
        const std::unique_ptr<ImageSource> source = ImageSource::fromFile(path);
        if (!source)
            return std::nullopt;
        std::optional<FileRepository::Thumbnail> made = FileRepository::makeThumbnail(source->reader(), pixelLimit);
        if (!made)
            return std::nullopt;
        return DecodedPicture{std::move(made->image), made->pixelSize};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumSvgBytes)
        return std::nullopt;
    const std::optional<QByteArray> document = selfContainedSvg(file.readAll());
    if (!document)
        return std::nullopt;
    QSvgRenderer renderer(*document);
    if (!renderer.isValid())
        return std::nullopt;
    QSizeF natural = renderer.viewBoxF().size();
    if (natural.isEmpty())
        natural = renderer.defaultSize();
    if (natural.isEmpty())
        natural = QSizeF(pixelLimit, pixelLimit);
    // A 200 × 100 view box at limit 256 becomes 256 × 128. The lower bound of 1 keeps a very thin
    // picture from rounding to an empty image.
    const QSize target = natural.scaled(pixelLimit, pixelLimit, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    // The painter must let go of the image before it is moved out below.
    painter.end();
    return DecodedPicture{std::move(image), std::nullopt};
}

TileDecodeCounts tileDecodeCounts()
{
    return {decodesInAll.load(std::memory_order_relaxed), decodesOnMainThread.load(std::memory_order_relaxed)};
}

} // namespace nemba
