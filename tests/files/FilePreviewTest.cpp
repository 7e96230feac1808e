/*
 * Runs makePreviewJPEG from bytes to bytes: a test draws an image, encodes it with Qt, passes the
 * result through and looks at what comes back. Small JPEGs are compared byte for byte, while the
 * other previews are decoded again and checked for size and a few sampled pixels. The drawn image
 * has a red and a blue half, so a wrong turn or a mirrored result shows up as the wrong colour at
 * a sampled point. Input that holds no complete image must give no preview.
 */
#include "FilePreview.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// Left half red, right half blue, so a rotation shows.
QImage filePreviewTwoColourImage(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    // The whole image is blue first and red then covers the left half. With an odd width, width /
    // 2 rounds down and blue gets the extra column.
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A failed write is only reported. The function still returns whatever bytes it has, so the
    // caller's checks run on those.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

// A JPEG that tells viewers to turn it a quarter clockwise (EXIF orientation 6).
QByteArray filePreviewRotatedJPEG(int width, int height)
{
    const QByteArray jpeg = encoded(filePreviewTwoColourImage(width, height), "jpeg");
    // The length of 34 counts its own 2 bytes, then 6 for the Exif mark, 8 for the header, 2 for
    // the entry count, 12 for the entry and 4 for the end. Adding an entry means raising it by 12.
    const QByteArray exif = QByteArray::fromHex("ffe10022"             // APP1, 34 bytes
                                                "457869660000"         // "Exif\0\0"
                                                "4d4d002a00000008"     // big-endian TIFF, IFD at 8
                                                "0001"                 // one entry
                                                "011200030000000100060000" // orientation = 6
                                                "00000000");           // no further IFD
    // A JPEG opens with a two-byte start marker, and the segment has to come directly after it.
    // Everything behind the marker follows unchanged.
    return jpeg.left(2) + exif + jpeg.mid(2);
}

struct Decoded
{
    QByteArray format;
    QImage image;
};

Decoded decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // With this off, an orientation tag left in a preview has no effect here. A turned size can
    // then come only from pixels that were really turned.
    reader.setAutoTransform(false);
    // The format is asked for before read() moves the device on.
    Decoded decoded{reader.format(), {}};
    decoded.image = reader.read();
    return decoded;
}

// JPEG is lossy, so colours are compared channel by channel and may be off by up to 39. Pure red
// against pure blue differs by 255 in two channels and fails.
bool near(QColor actual, QColor expected)
{
    const int tolerance = 40;
    return std::abs(actual.red() - expected.red()) < tolerance && std::abs(actual.green() - expected.green()) < tolerance
        && std::abs(actual.blue() - expected.blue()) < tolerance;
}

} // namespace

TEST(FilePreview, SmallJPEGsPassThroughUnchanged)
{
    const QByteArray jpeg = encoded(filePreviewTwoColourImage(800, 600), "jpeg");
    EXPECT_EQ(makePreviewJPEG(jpeg), jpeg);
    // Its orientation is left to the viewer.
    const QByteArray rotated = filePreviewRotatedJPEG(400, 200);
    EXPECT_EQ(makePreviewJPEG(rotated), rotated);
    // A longer side of exactly 1024 is still inside the bound, so this one is not encoded again
    // either.
    const QByteArray bounded = encoded(filePreviewTwoColourImage(1024, 10), "jpeg");
    EXPECT_EQ(makePreviewJPEG(bounded), bounded);
}

TEST(FilePreview, LargeImagesShrinkToTheBound)
{
    // The longer side becomes 1024 and the other follows, dropping the fraction: 1000 * 1024 /
    // 3000 is 341.3, giving 341, and 300 * 1024 / 1500 is 204.8, giving 204 and not 205.
    const struct
    {
        QByteArray bytes;
        QSize size;
    } cases[] = {
        {encoded(filePreviewTwoColourImage(2000, 1000), "jpeg"), {1024, 512}},
        {encoded(filePreviewTwoColourImage(1000, 3000), "png"), {341, 1024}},
        {encoded(filePreviewTwoColourImage(300, 200), "png"), {300, 200}}, // never scaled up
        {encoded(filePreviewTwoColourImage(1500, 300), "webp"), {1024, 204}},
        {encoded(filePreviewTwoColourImage(1100, 1100), "tiff"), {1024, 1024}},
    };
    for (const auto &c : cases) {
        const auto preview = makePreviewJPEG(c.bytes);
        ASSERT_TRUE(preview) << c.size.width();
        const Decoded decoded = decode(*preview);
        EXPECT_EQ(decoded.format, "jpeg");
        EXPECT_EQ(decoded.image.size(), c.size);
        EXPECT_TRUE(near(decoded.image.pixelColor(2, 2), Qt::red));
        EXPECT_TRUE(near(decoded.image.pixelColor(c.size.width() - 3, c.size.height() - 3), Qt::blue));
    }
}

TEST(FilePreview, LargeRotatedJPEGComesOutTurned)
{
    // Stored as 2000 x 1000, the image is 1000 x 2000 once turned, and halving to the bound of
    // 1024 gives about 512 x 1024.
    const auto preview = makePreviewJPEG(filePreviewRotatedJPEG(2000, 1000));
    ASSERT_TRUE(preview);
    const QImage image = decode(*preview).image;
    ASSERT_EQ(image.size(), QSize(512, 1024));
    // The red left half is now on top.
    EXPECT_TRUE(near(image.pixelColor(256, 200), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(256, 800), Qt::blue));
}

TEST(FilePreview, TransparencyTurnsWhite)
{
    QImage image(200, 100, QImage::Format_ARGB32);
    // Qt::transparent is black with no alpha. Merely dropping the alpha channel would therefore
    // give a black background, not a white one.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is encoded.
        QPainter painter(&image);
        painter.fillRect(50, 25, 100, 50, Qt::red);
    }
    const auto preview = makePreviewJPEG(encoded(image, "png"));
    ASSERT_TRUE(preview);
    const QImage decoded = decode(*preview).image;
    ASSERT_EQ(decoded.size(), QSize(200, 100));
    EXPECT_TRUE(near(decoded.pixelColor(5, 5), Qt::white));
    EXPECT_TRUE(near(decoded.pixelColor(100, 50), Qt::red));
}

TEST(FilePreview, NoImageNoPreview)
{
    EXPECT_FALSE(makePreviewJPEG({}));
    EXPECT_FALSE(makePreviewJPEG("not an image at all"));
    const QByteArray jpeg = encoded(filePreviewTwoColourImage(800, 600), "jpeg");
    // The first 20 bytes still start like a JPEG but hold no picture, so recognising the format is
    // not enough to get a preview.
    EXPECT_FALSE(makePreviewJPEG(jpeg.left(20)));
    EXPECT_EQ(previewMimeType, u"image/jpeg"_qs);
}
