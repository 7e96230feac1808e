#include "TileDecoding.h"

#include "FileTestImages.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nemba {
namespace {

using namespace test;

// A drawing that tries everything a file picture should not do: a script, a
// link, and pictures taken from a local file and from a FIFO (which would
// block the reader forever). Its own content is a green square.
QByteArray hostileSvg(const QString &png, const QString &fifo)
{
    return QStringLiteral(R"(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100" viewBox="0 0 100 100">
  <script>alert(1)</script>
  <a xlink:href="https://example.invalid/"><rect x="0" y="0" width="100" height="100" fill="#00ff00"/></a>
  <image x="0" y="0" width="50" height="50" xlink:href="%1"/>
  <image x="50" y="50" width="50" height="50" href="file://%2"/>
  <image x="50" y="0" width="50" height="50" xlink:href="data:image/png;base64,%3"/>
</svg>)")
        .arg(png, fifo,
             QString::fromLatin1(encodedImage(QImage(4, 4, QImage::Format_RGB32), "png").toBase64()))
        .toUtf8();
}

TEST(TileDecodingTest, SvgKeepsOnlyPicturesItCarriesInside)
{
    const std::optional<QByteArray> cleaned =
        selfContainedSvg(hostileSvg(QStringLiteral("/tmp/x.png"), QStringLiteral("/tmp/fifo")));
    ASSERT_TRUE(cleaned);
    EXPECT_FALSE(cleaned->contains("/tmp/x.png"));
    EXPECT_FALSE(cleaned->contains("/tmp/fifo"));
    EXPECT_TRUE(cleaned->contains("data:image/png"));
    EXPECT_TRUE(cleaned->contains("<rect")) << cleaned->toStdString();
    EXPECT_FALSE(selfContainedSvg("<svg><g></svg>"));
}

TEST(TileDecodingTest, HostileSvgDrawsFromItsOwnBytesAtThePixelLimit)
{
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("red.png"));
    QImage red(50, 50, QImage::Format_RGB32);
    red.fill(Qt::red);
    writeTestFile(png, encodedImage(red, "png"));
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString svg = folder.filePath(QStringLiteral("drawing.svg"));
    writeTestFile(svg, hostileSvg(png, fifo));

    const std::optional<DecodedPicture> drawn = decodeTilePicture(svg, true, 256);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->image.size(), QSize(256, 256));
    // Where the local picture would have been, the drawing's own green.
    EXPECT_EQ(drawn->image.pixelColor(20, 20), QColor(0, 255, 0));
    EXPECT_EQ(drawn->image.pixelColor(200, 200), QColor(0, 255, 0));
    // The FIFO itself is no picture either.
    EXPECT_FALSE(decodeTilePicture(fifo, true, 256));
}

TEST(TileDecodingTest, PhotosAreDownsampledToTheLimitWithTheirOrientation)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("turned.jpg"));
    writeTestFile(path, rotatedJPEG(1200, 800));
    const std::optional<DecodedPicture> decoded = decodeTilePicture(path, false, 512);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.size(), QSize(341, 512));
    ASSERT_TRUE(decoded->pixelSize);

    const QString junk = folder.filePath(QStringLiteral("junk.png"));
    writeTestFile(junk, "not a picture");
    EXPECT_FALSE(decodeTilePicture(junk, false, 512));
    EXPECT_FALSE(decodeTilePicture(path, false, 0));
}

} // namespace
} // namespace nemba
