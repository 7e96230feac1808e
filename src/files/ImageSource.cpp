/*
 * Wraps image bytes or a file in a QImageReader whose raster format is already recognised. Both
 * entry points pass an opened device to open(), which hands out the object only if the format test
 * succeeds.
 */
#include "ImageSource.h"

#include <QBuffer>
#include <QFile>

namespace nemba {

// m_device is declared before m_reader, so the reader is destroyed first and never outlives the
// device it points to.
ImageSource::ImageSource(std::unique_ptr<QIODevice> device)
    : m_device(std::move(device))
{
    m_reader.setDecideFormatFromContent(true);
    m_reader.setDevice(m_device.get());
}

ImageSource::~ImageSource() = default;

std::unique_ptr<ImageSource> ImageSource::open(std::unique_ptr<QIODevice> device)
{
    std::unique_ptr<ImageSource> source(new ImageSource(std::move(device)));
    const QByteArray format = source->m_reader.format();
    // An empty format means that no installed decoder knows the content.
    if (format.isEmpty() || format == "svg" || format == "svgz")
        return nullptr;
    return source;
}

std::unique_ptr<ImageSource> ImageSource::fromData(const QByteArray &bytes)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    if (!buffer->open(QIODevice::ReadOnly))
        return nullptr;
    return open(std::move(buffer));
}

std::unique_ptr<ImageSource> ImageSource::fromFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return open(std::move(file));
}

} // namespace nemba
