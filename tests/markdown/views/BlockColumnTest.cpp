#include "BlockColumn.h"
#include "ViewsFixture.h"

#include <QQuickWindow>

#include <functional>

namespace nemba {
namespace {

class BlockColumnTest : public test::ViewsFixture
{
protected:
    // A BlockColumn and a Qt Quick Column side by side, with the same children.
    void loadPair(int children)
    {
        QByteArray body;
        for (const char *kind : {"BlockColumn", "Column"}) {
            body += QByteArray(kind) + " { objectName: '" + kind + "'; spacing: 10\n"
                    "  Repeater { model: " + QByteArray::number(children) + "\n"
                    "    Item { objectName: '" + kind + "-' + index; width: 100 + index; height: 20 } } }\n";
        }
        load(body);
    }

    QQuickItem *child(const char *kind, int index)
    {
        return find(QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(index));
    }
};

TEST_F(BlockColumnTest, StandsItsChildrenAsAColumnDoes)
{
    loadPair(6);
    using Change = std::function<void(QQuickItem *column, const std::function<QQuickItem *(int)> &child)>;
    const std::pair<const char *, Change> changes[] = {
        {"as made", [](QQuickItem *, const auto &) {}},
        {"a middle child grows", [](QQuickItem *, const auto &child) { child(2)->setHeight(55); }},
        {"the last child grows", [](QQuickItem *, const auto &child) { child(5)->setHeight(80); }},
        {"a child without height", [](QQuickItem *, const auto &child) { child(1)->setHeight(0); }},
        {"a child without width", [](QQuickItem *, const auto &child) { child(3)->setWidth(0); }},
        {"a child hides itself", [](QQuickItem *, const auto &child) { child(4)->setVisible(false); }},
        {"it shows itself again", [](QQuickItem *, const auto &child) { child(4)->setVisible(true); }},
        {"the widest narrows", [](QQuickItem *, const auto &child) { child(5)->setWidth(30); }},
        {"a child joins in the middle",
         [](QQuickItem *column, const auto &child) {
             auto *joined = new QQuickItem(column);
             joined->setSize(QSizeF(300, 33));
             joined->stackBefore(child(2));
         }},
        {"a middle child leaves", [](QQuickItem *, const auto &child) { delete child(3); }},
        {"the spacing changes", [](QQuickItem *column, const auto &) { column->setProperty("spacing", 4); }},
    };
    for (const auto &[what, change] : changes) {
        for (const char *kind : {"BlockColumn", "Column"}) {
            QQuickItem *column = find(QLatin1String(kind));
            change(column, [&](int index) { return child(kind, index); });
        }
        renderFrame();
        QQuickItem *ours = find(QStringLiteral("BlockColumn"));
        QQuickItem *theirs = find(QStringLiteral("Column"));
        ASSERT_EQ(ours->childItems().size(), theirs->childItems().size()) << what;
        for (qsizetype i = 0; i < ours->childItems().size(); ++i) {
            const QQuickItem *mine = ours->childItems()[i];
            const QQuickItem *other = theirs->childItems()[i];
            // Qt's Column leaves the children it does not stand where they were.
            if (other->isVisible() && other->width() > 0 && other->height() > 0) {
                EXPECT_EQ(mine->y(), other->y()) << what << ", child " << i;
            }
        }
        EXPECT_EQ(ours->implicitHeight(), theirs->implicitHeight()) << what;
        EXPECT_EQ(ours->implicitWidth(), theirs->implicitWidth()) << what;
    }
}

TEST_F(BlockColumnTest, ShowsOnlyTheChildrenNearTheWindowAndKeepsThePlacesOfTheRest)
{
    // A hundred children of 100 in a window 700 high: what lies within the
    // window's height above or below the window shows.
    load("Item { objectName: 'frame'; width: 600; height: 700\n"
         "  BlockColumn { objectName: 'column'; width: 600\n"
         "    Repeater { model: 100\n"
         "      Item { objectName: 'child-' + index; width: 600; height: 100; activeFocusOnTab: true } } } }");
    auto *column = qobject_cast<BlockColumn *>(find(QStringLiteral("column")));
    ASSERT_TRUE(column);
    renderFrame();
    const auto item = [this](int index) { return find(QStringLiteral("child-%1").arg(index)); };
    const auto expectShown = [&](int first, int end, const char *when) {
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(item(i)->isVisible(), i >= first && i < end) << when << ", child " << i;
            EXPECT_EQ(item(i)->y(), 100.0 * i) << when << ", child " << i;
        }
        EXPECT_EQ(column->implicitHeight(), 10'000) << when;
    };
    expectShown(0, 15, "at the top");

    column->setY(-5050);
    renderFrame();
    expectShown(43, 65, "scrolled to the middle");

    // A child that hides itself stays hidden within reach (and takes no place,
    // so those after it move up); one that holds the keyboard's focus stays
    // shown out of reach.
    item(50)->setVisible(false);
    item(60)->forceActiveFocus();
    ASSERT_TRUE(item(60)->hasActiveFocus());
    column->setY(-9350);
    renderFrame();
    EXPECT_FALSE(item(50)->isVisible());
    EXPECT_TRUE(item(60)->isVisible()) << "focused";
    EXPECT_FALSE(item(59)->isVisible());
    EXPECT_TRUE(item(99)->isVisible());
    EXPECT_FALSE(item(86)->isVisible());
    EXPECT_TRUE(item(87)->isVisible());
    EXPECT_EQ(item(87)->y(), 8600);

    // Hidden with the column, the children keep standing; shown again, the
    // ones near the window show.
    find(QStringLiteral("frame"))->setVisible(false);
    item(90)->setHeight(300);
    column->layoutNow();
    EXPECT_EQ(item(91)->y(), 9200);
    EXPECT_EQ(column->implicitHeight(), 10'100);
    find(QStringLiteral("frame"))->setVisible(true);
    column->setY(-5000);
    item(60)->setFocus(false);
    renderFrame();
    EXPECT_TRUE(item(45)->isVisible());
    EXPECT_FALSE(item(50)->isVisible()) << "still hidden by itself";
    EXPECT_FALSE(item(95)->isVisible());
    EXPECT_FALSE(item(10)->isVisible());
}

} // namespace
} // namespace nemba
