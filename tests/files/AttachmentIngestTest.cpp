/*
 * Checks how AttachmentIngest::ingest() turns raw bytes, a declared type and a name into a
 * BackendFile under a byte budget and a pixel limit. Data that fits passes through byte for byte;
 * oversized images and less common image types come back as JPEG with a .jpg name. In both cases
 * the id is derived from the resulting bytes, not from the name or the source. A Failure is thrown
 * for an image that can't be decoded or made small enough.
 */
#include "AttachmentIngest.h"
#include "FileTestImages.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// QImageReader reports the stored size without applying an orientation tag, so a turned image
// shows here only if its pixels were turned.
QSize decodedSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

TEST(AttachmentIngestTest, FittingImagesAndOtherDataPassUnchanged)
{
    const QByteArray png = test::encodedImage(test::twoColourImage(100, 80), "PNG");
    struct Case {
        QByteArray data;
        QString mimeType;
        BackendFile::Kind kind;
        QString expectedType;
    };
    // IMAGE/PNG is recognised and normalised to lower case, while application/PDF, carried as a
    // plain file, keeps its spelling. SVG counts as a file too, despite its image/ prefix.
    const Case cases[] = {
        {png, QStringLiteral("image/png"), BackendFile::Kind::image, QStringLiteral("image/png")},
        {png, QStringLiteral("IMAGE/PNG"), BackendFile::Kind::image, QStringLiteral("image/png")},
        {QByteArray("%PDF-1.4 not checked"), QStringLiteral("application/PDF"), BackendFile::Kind::file,
         QStringLiteral("application/PDF")},
        {QByteArray("<svg/>"), QStringLiteral("image/svg+xml"), BackendFile::Kind::file, QStringLiteral("image/svg+xml")},
    };
    for (const Case &c : cases) {
        const BackendFile file = AttachmentIngest::ingest(c.data, c.mimeType, QStringLiteral("a.name"), 1'500'000, 1536);
        EXPECT_EQ(file.kind, c.kind) << c.mimeType.toStdString();
        EXPECT_EQ(file.mimeType, c.expectedType);
        EXPECT_EQ(file.inlineData(), c.data);
        EXPECT_EQ(file.name, QStringLiteral("a.name"));
        EXPECT_EQ(file.id, AttachmentIngest::identifier(c.data));
    }
    EXPECT_TRUE(AttachmentIngest::identifier(png).startsWith(QLatin1String("user:")));
    // "user:" is 5 characters, followed by 32 of digest.
    EXPECT_EQ(AttachmentIngest::identifier(png).size(), 5 + 32);
}

TEST(AttachmentIngestTest, LargeOrUncommonImagesAreReencodedAsJPEG)
{
    const QByteArray wide = test::encodedImage(test::twoColourImage(2000, 1000), "PNG");
    const BackendFile shrunk = AttachmentIngest::ingest(wide, QStringLiteral("image/png"), QStringLiteral("wide.png"), 1'500'000, 1536);
    EXPECT_EQ(shrunk.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(shrunk.name, QStringLiteral("wide.jpg"));
    // The longer side sets the scale: 1536 / 2000 = 0.768, and 1000 x 0.768 = 768.
    EXPECT_EQ(decodedSize(*shrunk.inlineData()), QSize(1536, 768));
    EXPECT_EQ(shrunk.id, AttachmentIngest::identifier(*shrunk.inlineData())) << "the digest of the bytes sent";

    const QByteArray bmp = test::encodedImage(test::twoColourImage(40, 30), "BMP");
    const BackendFile converted = AttachmentIngest::ingest(bmp, QStringLiteral("image/bmp"), QStringLiteral("scan.tiff"), 1'500'000, 1536);
    EXPECT_EQ(converted.name, QStringLiteral("scan.jpg"));
    EXPECT_EQ(decodedSize(*converted.inlineData()), QSize(40, 30)) << "never scaled up";

    // A type outside the common four is re-encoded, turned upright as it asks.
    const BackendFile upright = AttachmentIngest::ingest(test::rotatedJPEG(60, 20), QStringLiteral("image/heic"), QString(),
                                                         1'500'000, 1536);
    // The empty name gains just the extension; the 60 x 20 picture comes out as 20 x 60.
    EXPECT_EQ(upright.name, QStringLiteral(".jpg"));
    EXPECT_EQ(decodedSize(*upright.inlineData()), QSize(20, 60));
}

TEST(AttachmentIngestTest, FailuresOfUndecodableAndUnfittableImages)
{
    // Gives the kind of failure, or nullopt when ingest() accepts the data.
    auto failure = [](const QByteArray &data, qint64 budget) {
        try {
            (void)AttachmentIngest::ingest(data, QStringLiteral("image/png"), QStringLiteral("x.png"), budget, 1536);
        } catch (const AttachmentIngest::Failure &f) {
            return std::optional(f.kind());
        }
        return std::optional<AttachmentIngest::Failure::Kind>();
    };
    EXPECT_EQ(failure(QByteArray("not an image"), 1'500'000), AttachmentIngest::Failure::Kind::notADecodableImage);
    // No JPEG fits in 10 bytes, so shrinking can't help however far it goes.
    EXPECT_EQ(failure(test::encodedImage(test::twoColourImage(2000, 1000), "PNG"), 10),
              AttachmentIngest::Failure::Kind::couldNotFitLimit);
}

TEST(AttachmentIngestTest, JPEGNames)
{
    EXPECT_EQ(AttachmentIngest::jpegName(QStringLiteral("scan.tiff")), QStringLiteral("scan.jpg"));
    EXPECT_EQ(AttachmentIngest::jpegName(QString()), QStringLiteral(".jpg"));
    // With no extension to replace, .jpg is appended.
    EXPECT_EQ(AttachmentIngest::jpegName(QStringLiteral("Pasted image")), QStringLiteral("Pasted image.jpg"));
}

} // namespace
} // namespace nemba
