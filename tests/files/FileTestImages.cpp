#include "FileTestImages.h"

#include "foundation/system/TestHost.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>

namespace nemba::test {

namespace {

// Every test of this executable keeps its files below a fresh temporary root,
// never the user's folders.
[[maybe_unused]] const bool isolatedRoots = [] {
    qputenv(nemba::testHostVariable, "1");
    return true;
}();

quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> made{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray length(4, '\0');
    qToBigEndian(quint32(data.size()), length.data());
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return length + type + data + crc;
}

} // namespace

QByteArray encodedImage(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage twoColourImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    return image;
}

QByteArray transparentPNG(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.fillRect(width / 4, height / 4, width / 2, height / 2, Qt::red);
    }
    return encodedImage(image, "png");
}

QByteArray rotatedJPEG(int width, int height)
{
    const QByteArray jpeg = encodedImage(twoColourImage(width, height), "jpeg");
    const QByteArray exif = QByteArray::fromHex("ffe10022"                 // APP1, 34 bytes
                                                "457869660000"             // "Exif\0\0"
                                                "4d4d002a00000008"         // big-endian TIFF, IFD at 8
                                                "0001"                     // one entry
                                                "011200030000000100060000" // orientation = 6
                                                "00000000");               // no further IFD
    return jpeg.left(2) + exif + jpeg.mid(2);
}

QByteArray decompressionBombPNG()
{
    // Compressing 112 MB of rows takes a while: once per run.
    static const QByteArray bomb = [] {
    constexpr quint32 side = 30000;
    // One bit per pixel, all black: each row is a filter byte and 3750 zero bytes.
    QByteArray header(13, '\0');
    qToBigEndian(side, header.data());
    qToBigEndian(side, header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    const QByteArray rows(qsizetype(side) * (1 + side / 8), '\0');
    // qCompress puts the length before the zlib stream that PNG wants.
    const QByteArray compressed = qCompress(rows, 9).mid(4);
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header) + chunk("IDAT", compressed)
        + chunk("IEND", {});
    }();
    return bomb;
}

void writeTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace nemba::test
