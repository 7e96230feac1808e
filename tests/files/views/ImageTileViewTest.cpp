/*
 * Runs the image tile inside loaded QML scenes and checks which face it shows, when it decodes and
 * what reaches the window. Each test passes its attachment in through the scene's `shown`
 * property, then reads the tile's face, decode count and pixel limits. Decoding ends some time
 * after it is started, so its results are awaited, while faces that need no decoding are checked
 * at once. Pauses run on the manual clock, and events are pumped after a resize so that the tile
 * has seen its new size before time moves on.
 */
#include "AttachmentViewsFixture.h"

#include "AttachmentImageTile.h"

namespace nemba {
namespace {

using namespace std::chrono_literals;
using namespace test;

using Face = AttachmentImageTile::Face;

class ImageTileViewTest : public AttachmentViewsFixture
{
protected:
    // Looked up again on each call, so it needs a loaded scene.
    AttachmentImageTile *tile() { return find<AttachmentImageTile>(QStringLiteral("attachmentImageTile")); }

    // The offered width of 500 makes a 4:3 picture's card 390 by 292.5, which the sampled pixel
    // positions below rely on.
    void showSingle(const FileReference &reference)
    {
        load("SingleImage { objectName: \"single\"; attachment: root.shown; availableWidth: 500 }\n"
             "property var shown",
             {{QStringLiteral("shown"), item(reference)}});
        ASSERT_TRUE(tile());
    }
};

TEST_F(ImageTileViewTest, ALocalImageIsDecodedForItsCardAndDrawn)
{
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    showSingle(localImage(QStringLiteral("red"), encodedImage(picture, "png")));
    auto *single = find(QStringLiteral("single"));
    EXPECT_DOUBLE_EQ(single->width(), 390);
    EXPECT_DOUBLE_EQ(single->height(), 292.5);
    // The tile fades in, and until its opacity is 1 the picture's colour would be mixed with the
    // background.
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Image && tile()->opacity() == 1; }));
    // The longer side, 390, rounded up to a multiple of 256.
    EXPECT_EQ(tile()->heldPixelLimit(), 512);
    EXPECT_EQ(tile()->decodeCount(), 1);
    // The frame that shows the fade's end may come a little after it, on a busy machine.
    QImage shot;
    EXPECT_TRUE(waitUntil([&] {
        shot = saveShot(*window, QStringLiteral("single-image"));
        // The middle of the card.
        return shot.pixelColor(195, 146) == QColor(200, 30, 30);
    })) << qPrintable(shot.pixelColor(195, 146).name());
    // The rounded corner shows the window behind it.
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(Qt::white));
}

TEST_F(ImageTileViewTest, ResizesWithinTheBandKeepTheBitmapAndOthersDecodeAfterAPause)
{
    // Wider than 1280, the largest limit this test reaches.
    QImage picture(2000, 1500, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const FileReference reference = localImage(QStringLiteral("green"), encodedImage(picture, "png"));
    load("ImageTile { objectName: \"frame\"; width: 300; height: 200; attachment: root.shown }\n"
         "property var shown",
         {{QStringLiteral("shown"), item(reference)}});
    auto *frame = find(QStringLiteral("frame"));
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Image; }));
    ASSERT_EQ(tile()->heldPixelLimit(), 512);

    frame->setSize({200, 120});   // 256: a bitmap of 512 still serves
    pumpEvents();
    // pixelLimit() is what the present size asks for; heldPixelLimit() is what the bitmap was
    // decoded for. Here they differ, 256 against 512, without a new decode.
    EXPECT_EQ(tile()->pixelLimit(), 256);
    // Well past the pause, so a decode that was merely waiting would show in the count.
    clock.advance(1s);
    pumpEvents();
    EXPECT_EQ(tile()->decodeCount(), 1);

    frame->setSize({600, 400});   // 768
    pumpEvents();
    // Shorter than the pause, so the larger limit has not led to a decode yet.
    clock.advance(100ms);
    pumpEvents();
    EXPECT_EQ(tile()->decodeCount(), 1);
    // A change of the limit within the pause starts the pause again: one
    // decode once the size has settled.
    frame->setSize({700, 400});   // still 768
    frame->setSize({1100, 400});  // 1280
    pumpEvents();
    // 200 ms since the first change but only 100 ms since the last one. Had the pause not started
    // again, the decode would have begun by now.
    clock.advance(100ms);
    pumpEvents();
    EXPECT_EQ(tile()->decodeCount(), 1);
    EXPECT_EQ(tile()->heldPixelLimit(), 512);
    // Makes 160 ms since the last change, which is past the pause.
    clock.advance(60ms);
    ASSERT_TRUE(waitUntil([&] { return tile()->heldPixelLimit() == 1280; }));
    // The first decode and the one for 1280; the limit of 768 in between was never decoded.
    EXPECT_EQ(tile()->decodeCount(), 2);
    EXPECT_EQ(tile()->face(), Face::Image);
}

TEST_F(ImageTileViewTest, FacesFollowTheRepository)
{
    // A bot's image on its way, then failed: loading, then the retry face.
    const FileReference fetched = botImage(QStringLiteral("later"));
    // Fails after 200 ms of manual time, so the loading face holds until the clock is moved.
    served.insert(QStringLiteral("later"), {{}, 200ms, true});
    showSingle(fetched);
    EXPECT_EQ(tile()->face(), Face::Loading);
    (void)environment.load(fetched, FileRepresentation::preview);
    clock.advance(250ms);
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Retry; }));
    ASSERT_TRUE(find(QStringLiteral("attachmentPlaceholder")));
    EXPECT_EQ(find(QStringLiteral("attachmentPlaceholder"))->property("label").toString(),
              QStringLiteral("Couldn't load — tap to retry"));
    saveShot(*window, QStringLiteral("retry-face"));

    // Its preview arrives: decoded from the preview.
    writeTestFile(cachePath(fetched, FileRepresentation::preview), encodedImage(twoColourImage(40, 30), "png"));
    // Replaces the failing entry before the next load. That load asks for the original, while the
    // preview was written straight into the cache.
    served[QStringLiteral("later")] = {encodedImage(twoColourImage(40, 30), "png")};
    (void)environment.load(fetched, FileRepresentation::original);
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Image; }));

    // A local file that is missing, one that is no picture, an unavailable source.
    FileReference missing = referenceOf(QStringLiteral("missing"), FileSource::local(QStringLiteral("gone.png")));
    tile()->setAttachment(item(missing));
    // No waiting here: a missing local file is found without a decode. The junk file below exists,
    // so only decoding it can tell that it is no picture.
    EXPECT_EQ(tile()->face(), Face::Unavailable);
    tile()->setAttachment(item(localImage(QStringLiteral("junk"), "not a picture")));
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Unreadable; }));
    tile()->setAttachment(item(referenceOf(QStringLiteral("none"), FileSource::unavailable())));
    // An unavailable source shows the retry face, not Face::Unavailable, which is for the missing
    // local file.
    EXPECT_EQ(tile()->face(), Face::Retry);
}

TEST_F(ImageTileViewTest, AZeroSizedTileNeverDecodes)
{
    const FileReference reference = localImage(QStringLiteral("small"), encodedImage(twoColourImage(40, 30), "png"));
    load("Item { width: 0; height: 0; ImageTile { anchors.fill: parent; attachment: root.shown } }\n"
         "property var shown",
         {{QStringLiteral("shown"), item(reference)}});
    pumpEvents();
    // The file is on disk, but a size of zero gives a pixel limit of 0, so the tile stays on its
    // loading face.
    EXPECT_EQ(tile()->face(), Face::Loading);
    EXPECT_EQ(tile()->decodeCount(), 0);
}

TEST_F(ImageTileViewTest, AnSvgIsDrawnFromItsOwnBytesAndOnlyExactTypeCountsAsSvg)
{
    // The script element is there to show that the drawing still appears when the file carries
    // one.
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><script>x()</script>)"
                           R"(<rect width="40" height="20" fill="#0000ff"/></svg>)";
    showSingle(localImage(QStringLiteral("drawing"), svg, QStringLiteral("image/svg+xml")));
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Image && tile()->opacity() == 1; }));
    const QImage shot = saveShot(*window, QStringLiteral("svg-tile"));
    EXPECT_EQ(shot.pixelColor(195, 146), QColor(0, 0, 255));

    // Another letter case is a raster type: not decodable as one.
    tile()->setAttachment(item(localImage(QStringLiteral("drawing2"), svg, QStringLiteral("image/SVG+xml"))));
    ASSERT_TRUE(waitUntil([&] { return tile()->face() == Face::Unreadable; }));
}

} // namespace
} // namespace nemba
