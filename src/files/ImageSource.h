#pragma once

#include <QByteArray>
#include <QImageReader>
#include <QString>

#include <memory>

class QIODevice;

namespace nemba {

// A raster image to read sizes and pictures from: the decoder is chosen from
// the content, never from a file name, and SVG (which has rules of its own)
// is never decoded here. Qt's allocation limit stays in force, so a small
// file that claims a huge picture fails to decode. Not thread-safe; one
// source per thread.
class ImageSource
{
public:
    // None when no raster decoder recognises the bytes.
    [[nodiscard]] static std::unique_ptr<ImageSource> fromData(const QByteArray &bytes);
    // None when the file cannot be opened or no raster decoder recognises it.
    [[nodiscard]] static std::unique_ptr<ImageSource> fromFile(const QString &path);

    ImageSource(const ImageSource &) = delete;
    ImageSource &operator=(const ImageSource &) = delete;
    ~ImageSource();

    [[nodiscard]] QImageReader &reader() { return m_reader; }

private:
    explicit ImageSource(std::unique_ptr<QIODevice> device);
    [[nodiscard]] static std::unique_ptr<ImageSource> open(std::unique_ptr<QIODevice> device);

    std::unique_ptr<QIODevice> m_device;
    QImageReader m_reader;
};

} // namespace nemba
