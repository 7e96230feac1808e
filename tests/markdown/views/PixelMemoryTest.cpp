/*
 * Checks a pool of picture pixels through the images it hands out and two byte counters, one for
 * pixels in use and one for spares. Each test makes images in an inner scope, so that leaving the
 * scope destroys them and moves their pixels from one counter to the other or back to the system.
 * The counters outlive a single test, so the fixture empties the spares before and after each one.
 */
#include "PixelMemory.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace nemba {
namespace {

// Whether the page holding `at` is in memory.
bool resident(const void *at)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    unsigned char pages = 0;
    // mincore wants a page-aligned address, so `at` is rounded down to its page; one page of
    // length fills one byte, whose lowest bit is the residency. An unmapped page makes the call
    // fail, which also reads as not resident.
    return mincore(reinterpret_cast<void *>(std::uintptr_t(at) / page * page), page, &pages) == 0 && (pages & 1) != 0;
}

class PixelMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override { releaseSparePixels(); }
    void TearDown() override { releaseSparePixels(); }
};

TEST_F(PixelMemoryTest, APictureIsPaintableAndItsPixelsServeTheNextOfItsSize)
{
    const uchar *first = nullptr;
    // Taken as a baseline, so the later checks compare differences and don't need the count to
    // start at zero.
    const std::size_t inUse = pixelBytesInUse();
    {
        QImage image = pixelImage(QSize(300, 200));
        EXPECT_GE(pixelBytesInUse(), inUse + std::size_t(300 * 200 * 4));
        ASSERT_EQ(image.size(), QSize(300, 200));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.bytesPerLine(), 300 * 4);
        image.fill(Qt::transparent);
        // The temporary painter ends with this statement, so painting is finished before the
        // pixels are read.
        QPainter(&image).fillRect(QRect(10, 10, 50, 50), Qt::red);
        EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(100, 100), QColor(Qt::transparent));
        first = image.constBits();
        EXPECT_EQ(sparePixelBytes(), 0U);
    }
    EXPECT_GE(sparePixelBytes(), std::size_t(300 * 200 * 4));
    EXPECT_EQ(pixelBytesInUse(), inUse) << "a spare is not in use";

    EXPECT_NE(pixelImage(QSize(300, 260)).constBits(), first) << "another size gets pixels of its own";
    // The 300x200 spare must have survived the 300x260 request above for the address to match.
    const QImage again = pixelImage(QSize(300, 200));
    EXPECT_EQ(again.constBits(), first);
    EXPECT_GE(pixelBytesInUse(), inUse + std::size_t(300 * 200 * 4)) << "a spare taken is in use again";
    EXPECT_TRUE(pixelImage(QSize()).isNull());
    EXPECT_TRUE(pixelImage(QSize(0, 10)).isNull());
}

TEST_F(PixelMemoryTest, SparePixelsStayUnderTheirCapAndGoBackWhenReleased)
{
    {
        // A megabyte each, made on several threads and freed on this one.
        std::vector<QImage> images(12);
        std::vector<std::thread> makers;
        for (int t = 0; t < 4; ++t)
            makers.emplace_back([&images, t] {
                // Thread 1 fills 1, 5 and 9: no two threads share an element and the vector never
                // resizes, so no lock is needed.
                for (int i = t; i < int(images.size()); i += 4)
                    images[size_t(i)] = pixelImage(QSize(512, 512));
            });
        for (std::thread &maker : makers)
            maker.join();
        for (const QImage &image : images)
            ASSERT_FALSE(image.isNull());
    }
    EXPECT_GT(sparePixelBytes(), 0U);
    EXPECT_LE(sparePixelBytes(), kMaxSparePixelBytes);

    // A picture larger than the cap is never kept: its pixels go back to
    // the system, by the time a release returns.
    releaseSparePixels();
    const uchar *hugeAt = nullptr;
    {
        QImage huge = pixelImage(QSize(2048, 1024));
        huge.fill(Qt::red);
        hugeAt = huge.constBits();
        EXPECT_TRUE(resident(hugeAt));
    }
    EXPECT_EQ(sparePixelBytes(), 0U);
    releaseSparePixels();
    // The address is only queried here, never read through, as its image is gone.
    EXPECT_FALSE(resident(hugeAt));
    // Its pages serve the next picture of its size, cleared.
    const QImage next = pixelImage(QSize(2048, 1024));
    EXPECT_EQ(next.constBits(), hugeAt);
    // The red fill above makes a zero pixel proof of clearing.
    EXPECT_EQ(next.pixel(0, 0), 0U);

    // Kept while pictures are being made, given back once none was for a while.
    const auto madeAt = std::chrono::steady_clock::now();
    { const QImage small = pixelImage(QSize(64, 64)); }
    releaseIdleSparePixels(madeAt);
    EXPECT_GT(sparePixelBytes(), 0U);
    releaseIdleSparePixels(madeAt + std::chrono::seconds(2));
    EXPECT_EQ(sparePixelBytes(), 0U);
}

TEST_F(PixelMemoryTest, ACopyKeepsThePixelsUntilTheLastGoes)
{
    QImage copy;
    {
        QImage image = pixelImage(QSize(100, 100));
        image.fill(Qt::blue);
        // QImage shares its data on assignment, so both images hold the same pixels.
        copy = image;
    }
    EXPECT_EQ(sparePixelBytes(), 0U) << "the copy still shows them";
    EXPECT_EQ(copy.pixelColor(50, 50), QColor(Qt::blue));
    copy = QImage();
    EXPECT_GT(sparePixelBytes(), 0U);
}

} // namespace
} // namespace nemba
