/*
 * Checks how image sizes are measured, remembered and handed to layout, and how thumbnails are
 * made. Two answers are kept apart: knownPixelSize follows the latest recorded size, while
 * layoutPixelSize repeats the first answer it gave for a file. A change to the recorded sizes
 * raises a shared version number and sends a signal, and the tests count both to see that nothing
 * moves without need. Raster images are measured through ImageSource, SVGs by searching their text
 * for the svg tag.
 */
#include "FileRepositoryTestSupport.h"
#include "FileTestImages.h"
#include "ImageSource.h"
#include "foundation/async/Cancellation.h"


#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class FileRepositorySizes : public ::testing::Test
{
protected:
    void SetUp() override { resetFileRepository(); }

    // The tests compare this with a value taken earlier and do not expect a fixed number.
    [[nodiscard]] static qint64 version() { return FileRepository::shared().version(); }

    const FileReference unsized = referenceOf("u1", FileSource::backend(locatorOf("bot", "s", "h1")));
};

// Callers use the result at once to get its reader, so the bytes passed in must be ones that
// fromData accepts.
std::unique_ptr<ImageSource> sourceOf(const QByteArray &bytes)
{
    auto source = ImageSource::fromData(bytes);
    EXPECT_TRUE(source);
    return source;
}

} // namespace

TEST_F(FileRepositorySizes, LayoutKeepsItsFirstAnswer)
{
    FileReference sized = referenceOf("s1", FileSource::backend(locatorOf("bot", "s", "h2")));
    sized.pixelSize = QSizeF(40, 30);
    // The first question settles the answer at the size the reference carries. The merge below
    // records 80 x 60, and layout still gets 40 x 30, so a finished layout does not jump.
    EXPECT_EQ(FileRepository::layoutPixelSize(sized), QSizeF(40, 30));
    FileRepository::mergePixelSizes({{FileRepository::cacheKey(sized), QSizeF(80, 60)}});
    EXPECT_EQ(FileRepository::layoutPixelSize(sized), QSizeF(40, 30));

    // None is an answer too.
    EXPECT_FALSE(FileRepository::layoutPixelSize(unsized));
    const qint64 before = version();
    FileRepository::mergePixelSizes({{FileRepository::cacheKey(unsized), QSizeF(10, 20)}});
    // The size is new to the recorded ones, so the version rises even though layout goes on
    // answering with none.
    EXPECT_EQ(version(), before + 1);
    EXPECT_FALSE(FileRepository::layoutPixelSize(unsized));
    EXPECT_EQ(FileRepository::knownPixelSize(unsized), QSizeF(10, 20));
}

TEST_F(FileRepositorySizes, MergeBumpsTheVersionOnceAndOnlyOnAChange)
{
    SignalCounter versions(&FileRepository::shared(), &FileRepository::versionChanged);
    // Two new sizes in one merge send one signal, not two.
    const FileRepository::PixelSizes sizes{{"k1", QSizeF(1, 2)}, {"k2", QSizeF(3, 4)}};
    FileRepository::mergePixelSizes(sizes);
    EXPECT_EQ(versions.count, 1);
    // The same sizes again, and then an empty merge, change nothing and stay silent.
    FileRepository::mergePixelSizes(sizes);
    FileRepository::mergePixelSizes({});
    EXPECT_EQ(versions.count, 1);
    // One key differing by half a pixel is enough to count as a change.
    FileRepository::mergePixelSizes({{"k1", QSizeF(1, 2.5)}});
    EXPECT_EQ(versions.count, 2);
}

TEST_F(FileRepositorySizes, ImageSizesAreStoredSizes)
{
    EXPECT_EQ(FileRepository::imagePixelSize(sourceOf(transparentPNG(64, 48))->reader()), QSizeF(64, 48));
    // The orientation is not applied.
    EXPECT_EQ(FileRepository::imagePixelSize(sourceOf(rotatedJPEG(64, 32))->reader()), QSizeF(64, 32));
    // The size comes from the header, without decoding. At four bytes a pixel, 30000 x 30000 would
    // take 3.6 GB.
    EXPECT_EQ(FileRepository::imagePixelSize(sourceOf(decompressionBombPNG())->reader()), QSizeF(30000, 30000));
    // SVG is not accepted as an image source, so its size has to come from the text functions
    // tested further down.
    EXPECT_FALSE(ImageSource::fromData("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"));
    EXPECT_FALSE(ImageSource::fromData("not an image"));
}

TEST_F(FileRepositorySizes, ThumbnailsAreBoundedAndTurned)
{
    // Stored as 400 x 200, the image is 200 x 400 once turned, and a bound of 100 makes it 50 x
    // 100. The reported pixelSize stays the stored one.
    const auto rotated = FileRepository::makeThumbnail(sourceOf(rotatedJPEG(400, 200))->reader(), 100);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->image.size(), QSize(50, 100));
    EXPECT_EQ(rotated->pixelSize, QSizeF(400, 200));
    // The red left half is on top once turned.
    EXPECT_GT(rotated->image.pixelColor(25, 10).red(), 200);

    // A bound of 0.5 would give 0.5 x 0.25, so each side is raised to at least one pixel.
    const auto tiny = FileRepository::makeThumbnail(sourceOf(transparentPNG(40, 20))->reader(), 0.5);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->image.size(), QSize(1, 1));
    const auto small = FileRepository::makeThumbnail(sourceOf(transparentPNG(40, 20))->reader(), 500);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->image.size(), QSize(40, 20));

    // Its size can be read, as shown above, but no thumbnail is made of an image this large.
    EXPECT_FALSE(FileRepository::makeThumbnail(sourceOf(decompressionBombPNG())->reader(), 100));
    // The first 80 bytes are enough for a source but not for the whole picture. A partly decoded
    // image is not returned.
    EXPECT_FALSE(FileRepository::makeThumbnail(sourceOf(transparentPNG(40, 30).left(80))->reader(), 100));
}

TEST_F(FileRepositorySizes, DocumentThumbnailsOnlyForImages)
{
    const QString png = FileRepository::cacheFolder() + "/picture.png";
    writeTestFile(png, transparentPNG(300, 150));
    writeTestFile(FileRepository::cacheFolder() + "/paper.pdf", "%PDF-1.4");
    const auto image = runSync(FileRepository::thumbnail({png, 60}));
    ASSERT_TRUE(image);
    // The bound of 60 applies to the longer side: 300 x 150 becomes 60 x 30.
    EXPECT_EQ(image->size(), QSize(60, 30));
    EXPECT_FALSE(runSync(FileRepository::thumbnail({FileRepository::cacheFolder() + "/paper.pdf", 60})));
    const CancellationToken cancelled = CancellationToken::create();
    cancelled.cancel();
    // A cancelled thumbnail comes back empty and does not throw, unlike a cancelled prefetch.
    EXPECT_FALSE(runSync(FileRepository::thumbnail({png, 60}, cancelled)));
}

TEST(FileRepositorySVG, SizesFromTheSVGTag)
{
    // A usable viewBox wins over width and height, and its numbers may be separated by commas or
    // spaces. One with a zero side is passed over, so the third row gives 5 x 7. Without a viewBox
    // both sides must be lengths, which a percentage is not. Units are dropped, not converted:
    // 12em and 12pt both give 12. A tag that is never closed has no size.
    const struct
    {
        const char *text;
        std::optional<QSizeF> size;
    } cases[] = {
        {"<SVG viewBox='0 0 24 24' width='100%'>", QSizeF(24, 24)},
        {"<svg width=\"120px\" height=\"80\">", QSizeF(120, 80)},
        {"<svg viewBox=\"0,0,0,10\" width=\"5\" height=\"7\">", QSizeF(5, 7)},
        {"<svg width=\"50%\" height=\"10\">", std::nullopt},
        {"<svg width=\"10\" height=\"10\"", std::nullopt},
        {"<?xml version='1.0'?><svg\n  viewBox = ' 0, 0 , 300 150 '>", QSizeF(300, 150)},
        {"<svg width='12em' height='12pt'>", QSizeF(12, 12)},
        // The first match counts, also inside another attribute's name.
        {"<svg stroke-width='2' width='30' height='40'>", QSizeF(2, 40)},
        // Only the tag is searched.
        {"<svg><rect width='3' height='4'/></svg>", std::nullopt},
        {"<html></html>", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileRepository::svgPixelSize(QString::fromUtf8(c.text)), c.size) << c.text;
}

TEST(FileRepositorySVG, LengthReader)
{
    // A number is read from the start and the letters after it are dropped as a unit, so "+3.5e2"
    // is 3.5 and not 350. Space around the value is allowed. A percentage, leading letters or a
    // second decimal point make it no length at all.
    const struct
    {
        std::optional<QString> value;
        std::optional<double> length;
    } cases[] = {
        {" +3.5e2", 3.5}, {"-.5", -0.5}, {"\t12px\t", 12}, {"px12", std::nullopt}, {"10%", std::nullopt},
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt}, {"7", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileRepository::svgLength(c.value), c.length) << c.value.value_or("none").toStdString();
}

TEST_F(FileRepositorySizes, PrefetchMeasuresFromDiskOnly)
{
    const FileReference local = referenceOf("l1", FileSource::local("local.png"));
    writeTestFile(mediaPathOf("local.png"), transparentPNG(30, 20));
    // Only the JPEG preview is on disk for this one.
    const FileReference botImage = referenceOf("b1", FileSource::backend(locatorOf("bot", "s", "b1")));
    writeTestFile(cachePath(botImage, FileRepresentation::preview), encodedImage(twoColourImage(64, 16), "jpeg"));
    const FileReference svg =
        referenceOf("v1", FileSource::backend(locatorOf("bot", "s", "v1")), QStringLiteral("image/svg+xml"));
    // The tag starts after 60,000 bytes and is found, while the next file has it at 65,536 and
    // gets no size. Only the beginning of an SVG is searched.
    writeTestFile(cachePath(svg, FileRepresentation::original),
                  QByteArray(60'000, ' ') + "<svg viewBox='0 0 8 6'>" + QByteArray(10'000, ' ') + "</svg>");
    const FileReference lateSVG =
        referenceOf("v2", FileSource::backend(locatorOf("bot", "s", "v2")), QStringLiteral("image/svg+xml"));
    writeTestFile(cachePath(lateSVG, FileRepresentation::original),
                  QByteArray(65'536, ' ') + "<svg viewBox='0 0 8 6'></svg>");
    // An SVG whose only file is a JPEG preview is not text.
    const FileReference previewedSVG =
        referenceOf("v3", FileSource::backend(locatorOf("bot", "s", "v3")), QStringLiteral("image/svg+xml"));
    writeTestFile(cachePath(previewedSVG, FileRepresentation::preview), encodedImage(twoColourImage(8, 8), "jpeg"));
    // Nothing is downloaded to measure a file, so a remote one stays without a size.
    const FileReference remote = referenceOf("r1", FileSource::remote(QUrl("https://example.com/r.png")));
    // This names the same file on disk as the first reference, but its kind is not image. It is
    // neither measured nor given that reference's size.
    const FileReference document = referenceOf("d1", FileSource::local("local.png"), "application/octet-stream",
                                               FileReference::Kind::file);

    const qint64 before = version();
    runSync(FileRepository::prefetch({local, botImage, svg, lateSVG, previewedSVG, remote, document}));
    // Three of the seven get a size, and all three are recorded together, so the version rises by
    // one.
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(FileRepository::knownPixelSize(local), QSizeF(30, 20));
    EXPECT_EQ(FileRepository::knownPixelSize(botImage), QSizeF(64, 16));
    EXPECT_EQ(FileRepository::knownPixelSize(svg), QSizeF(8, 6));
    EXPECT_FALSE(FileRepository::knownPixelSize(lateSVG));
    EXPECT_FALSE(FileRepository::knownPixelSize(previewedSVG));
    EXPECT_FALSE(FileRepository::knownPixelSize(remote));
    EXPECT_FALSE(FileRepository::knownPixelSize(document));

    // Everything measurable is known now: nothing moves.
    runSync(FileRepository::prefetch({local, botImage, svg, remote, document}));
    EXPECT_EQ(version(), before + 1);
}

// Cancelled before it starts or while its measuring waits for a thread, a
// prefetch ends at once with the cancellation and keeps no size.
TEST_F(FileRepositorySizes, ACancelledPrefetchEndsAtOnceAndKeepsNothing)
{
    const FileReference local = referenceOf("l1", FileSource::local("local.png"));
    writeTestFile(mediaPathOf("local.png"), transparentPNG(30, 20));
    const qint64 before = version();

    const CancellationToken cancelled = CancellationToken::create();
    cancelled.cancel();
    EXPECT_THROW(runSync(FileRepository::prefetch({local}, cancelled)), CancellationError);

    {
        // While the pool is held the measuring cannot start, so the prefetch is still waiting when
        // it is cancelled.
        HeldThreadPool held;
        const CancellationToken stop = CancellationToken::create();
        const auto prefetching = watch(FileRepository::prefetch({local}, stop));
        pumpEvents();
        ASSERT_FALSE(prefetching->ended);
        stop.cancel();
        pumpEvents();
        // It ends with the pool still held, so it did not wait for the measuring to finish.
        ASSERT_TRUE(prefetching->ended);
        EXPECT_THROW(std::rethrow_exception(prefetching->error), CancellationError);
    }
    // With the pool free again, measuring that was still queued could run now. Its result must not
    // reach the recorded sizes.
    pumpEvents();
    EXPECT_EQ(version(), before);
    EXPECT_FALSE(FileRepository::knownPixelSize(local));

    // The cancelled attempts leave no mark on the file: a later prefetch measures it as usual.
    runSync(FileRepository::prefetch({local}));
    EXPECT_EQ(FileRepository::knownPixelSize(local), QSizeF(30, 20));
}
