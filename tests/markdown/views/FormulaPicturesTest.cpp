#include "FormulaPictures.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace nemba {
namespace {

QString keyOf(int i)
{
    return QStringLiteral("#202020 0 0 1 ") + QString::number(i);
}

TEST(FormulaPicturesTest, APictureIsKeptAsDrawn)
{
    FormulaPictures pictures;
    EXPECT_FALSE(pictures.find(keyOf(0)));
    const QImage drawn = pictures.draw(keyOf(0), QSize(40, 20), 2, [](QPainter &painter) {
        painter.fillRect(QRect(0, 0, 10, 20), Qt::red);
    });
    EXPECT_EQ(drawn.size(), QSize(40, 20));
    EXPECT_EQ(drawn.devicePixelRatio(), 2);
    EXPECT_EQ(drawn.pixelColor(5, 10), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(30, 10).alpha(), 0) << "the rest is transparent";
    const std::optional<QImage> kept = pictures.find(keyOf(0));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, drawn);
    EXPECT_EQ(pictures.drawn(), 1);
}

// However many formulas a long session shows, the pictures stop at their
// count, or their bytes for large ones, keeping the latest and the last used.
TEST(FormulaPicturesTest, ManyFormulasKeepTheLatestWithinTheBounds)
{
    struct Case
    {
        QSize pixels;
        int formulas;
        int mostKept;
    };
    const qint64 large = 512 * 512 * 4;
    for (const Case &c : {Case{QSize(60, 24), 1000, FormulaPictures::kMaxPictures},
                          Case{QSize(512, 512), 40, int(FormulaPictures::kMaxBytes / large)}}) {
        SCOPED_TRACE(c.pixels.width());
        FormulaPictures pictures;
        for (int i = 0; i < c.formulas; ++i) {
            pictures.draw(keyOf(i), c.pixels, 1, [](QPainter &painter) { painter.drawLine(0, 0, 10, 10); });
            // The first formula stays in use, as one the screen keeps showing.
            EXPECT_TRUE(pictures.find(keyOf(0)));
        }
        EXPECT_LE(pictures.count(), c.mostKept);
        EXPECT_GE(pictures.count(), c.mostKept - 1);
        EXPECT_TRUE(pictures.find(keyOf(c.formulas - 1)));
        EXPECT_FALSE(pictures.find(keyOf(1)));
        EXPECT_EQ(pictures.drawn(), c.formulas);
    }
}

} // namespace
} // namespace nemba
