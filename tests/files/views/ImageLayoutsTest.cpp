/*
 * Checks the functions that size picture and video cards, choose decode limits and name file
 * types, using plain values with no window or repository. The limit and bitmap tests belong
 * together: one rounds a tile's size to a decode limit, the other says whether a bitmap held for
 * one limit can serve another. The tests share no state and can run in any order.
 */
#include "ImageLayouts.h"
#include "TileDecoding.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

struct SingleImageCase
{
    // Empty when no width is offered, which differs from a width of 0: that one gives an empty
    // card.
    std::optional<qreal> width;
    std::optional<QSizeF> pixels;
    QSizeF expected;
};

TEST(ImageLayoutsTest, SingleImageFollowsTheOfferedWidthAndTheImageAspect)
{
    // An offered width of 500 gives a card up to 390 wide. A 1:2 picture would be 780 high there,
    // so the height stops at 400 and the width follows to 200.
    const SingleImageCase cases[] = {
        {std::nullopt, std::nullopt, {249.6, 187.2}},
        {500, QSizeF(800, 800), {390, 390}},
        {500, QSizeF(1000, 2000), {200, 400}},
        {500, QSizeF(2000, 1000), {390, 195}},
        {0, QSizeF(800, 800), {0, 0}},
        {-10, std::nullopt, {0, 0}},
        // A side of zero or below counts as unknown: 4:3.
        {500, QSizeF(0, 100), {390, 292.5}},
        {500, QSizeF(-4, 3), {390, 292.5}},
        // Width 1: the base is 1, the height limit 1.125.
        {1, std::nullopt, {1, 0.75}},
    };
    for (const SingleImageCase &c : cases) {
        const QSizeF size = singleImageSize(c.width, c.pixels);
        EXPECT_NEAR(size.width(), c.expected.width(), 1e-9) << c.width.value_or(-1);
        EXPECT_NEAR(size.height(), c.expected.height(), 1e-9) << c.width.value_or(-1);
    }
}

TEST(ImageLayoutsTest, PixelLimitIsTheLongerDevicePixelSideInStepsOf256)
{
    // 300 x 2 is 600 device pixels, and the next multiple of 256 is 768.
    EXPECT_EQ(tilePixelLimit({300, 200}, 2), 768);
    EXPECT_EQ(tilePixelLimit({300, 200}, 1), 512);
    // A ratio below 1 counts as 1: 150 pixels would have given 256.
    EXPECT_EQ(tilePixelLimit({300, 200}, 0.5), 512);
    EXPECT_EQ(tilePixelLimit({120, 120}, 2), 256);
    EXPECT_EQ(tilePixelLimit({256, 100}, 1), 256);
    // An exact multiple stays as it is; one pixel more moves to the next step.
    EXPECT_EQ(tilePixelLimit({257, 100}, 1), 512);
    EXPECT_EQ(tilePixelLimit({0, 0}, 2), 0);
}

TEST(ImageLayoutsTest, ABitmapServesLimitsUpToHalfItsOwn)
{
    EXPECT_TRUE(keepsDecodedBitmap(768, 512));
    EXPECT_TRUE(keepsDecodedBitmap(768, 768));
    // Exactly half still serves. For 768 the lower bound is 384, so 256 below is refused, as is
    // anything above 768.
    EXPECT_TRUE(keepsDecodedBitmap(1024, 512));
    EXPECT_FALSE(keepsDecodedBitmap(768, 1024));
    EXPECT_FALSE(keepsDecodedBitmap(768, 256));
}

TEST(ImageLayoutsTest, VideoCardsAreSixteenByNineWithinTheirShare)
{
    EXPECT_EQ(videoCardSize(400), QSizeF(312, 175.5));
    // 78% of 600 would be 468, so the cap of 360 applies. With no width the result is that of a
    // width of 320.
    EXPECT_EQ(videoCardSize(600), QSizeF(360, 202.5));
    EXPECT_NEAR(videoCardSize(std::nullopt).width(), 249.6, 1e-9);
    EXPECT_NEAR(videoCardSize(std::nullopt).height(), 140.4, 1e-9);
    EXPECT_EQ(videoCardSize(0), QSizeF(0, 0));
}

TEST(ImageLayoutsTest, BadgesAndTypeLabels)
{
    // Types are matched as written: capitals or a parameter after the type lead to the general
    // `doc` symbol.
    const std::pair<const char *, const char *> symbols[] = {
        {"application/pdf", "doc.richtext"}, {"APPLICATION/PDF", "doc"},       {"application/pdf; x=1", "doc"},
        {"text/markdown", "doc.text"},       {"image/svg+xml", "photo"},      {"video/quicktime", "film"},
        {"audio/mpeg", "waveform"},          {"application/zip", "doc"},      {"", "doc"},
    };
    for (const auto &[type, symbol] : symbols)
        EXPECT_EQ(badgeSymbol(QString::fromLatin1(type)), QString::fromLatin1(symbol)) << type;

    EXPECT_EQ(badgeHint(QStringLiteral("report.pdf")), QStringLiteral("PDF"));
    EXPECT_EQ(badgeHint(QStringLiteral("archive.tar.gz")), QStringLiteral("GZ"));
    EXPECT_EQ(badgeHint(QStringLiteral("README")), QString());
    EXPECT_EQ(badgeHint(std::nullopt), QString());

    // The name's suffix wins over the type; the type is used when there is no name, and FILE when
    // neither gives a label.
    EXPECT_EQ(typeLabel(QStringLiteral("notes.md"), QStringLiteral("application/pdf")), QStringLiteral("MD"));
    EXPECT_EQ(typeLabel(std::nullopt, QStringLiteral("application/pdf")), QStringLiteral("PDF"));
    EXPECT_EQ(typeLabel(QStringLiteral("README"), QStringLiteral("application/x-unknown-thing")), QStringLiteral("FILE"));
}

} // namespace
} // namespace nemba
