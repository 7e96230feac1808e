#include "BlockColumn.h"
#include "FrameFillClock.h"
#include "ViewsFixture.h"

#include <QQuickWindow>
#include <QSignalSpy>

#include <functional>

namespace nemba {
namespace {

// The rows of a list model, with what the window's functions change in them;
// each row's view takes its name, size and visibility from the row.
constexpr char blockColumnRows[] =
    "ListModel { id: rows }\n"
    "function addRows(at, count, h) { for (let i = 0; i < count; ++i)\n"
    "  rows.insert(at + i, {kind: 'box', name: 'row' + (rows.count + i), h: h, w: 100 + at + i, hidden: false}) }\n"
    "function setRole(row, role, value) { rows.setProperty(row, role, value) }\n"
    "function removeRow(row) { rows.remove(row, 1) }\n";
constexpr char blockColumnBox[] =
    "Item { required property string name; required property real h; required property real w\n"
    "  required property bool hidden; objectName: name; width: w; height: h; visible: !hidden\n"
    "  activeFocusOnTab: true }";

class BlockColumnTest : public test::ViewsFixture
{
protected:
    // Calls one of the window's functions with `args` as its arguments.
    template<typename... Args>
    void call(const char *function, const Args &...args)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), function, Q_ARG(QVariant, QVariant(args))...)) << function;
    }
    BlockColumn *column() { return qobject_cast<BlockColumn *>(find(QStringLiteral("ours"))); }
    // Thirty rows of 100 laid out, then moved up to show their end: every view
    // made from then on is the first new one of its frame.
    BlockColumn *thirtyRowsNearTheirEnd()
    {
        call("addRows", 0, 30, 100);
        BlockColumn *ours = column();
        if (!ours)
            return nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            window->update();
            return ours->implicitHeight() == 3'000;
        }));
        renderFrame();
        ours->setFrameBudget(std::chrono::nanoseconds::zero());
        ours->setY(-2'300);
        return ours;
    }
};

TEST_F(BlockColumnTest, StandsItsRowsAsAColumnOfARepeatersViewsDoes)
{
    load(QByteArray(blockColumnRows)
         + "Row {\n"
           "  BlockColumn { objectName: 'ours'; spacing: 10; model: rows; delegates: ({box: box})\n"
           "    Component { id: box; " + blockColumnBox + " } }\n"
           "  Column { objectName: 'theirs'; spacing: 10\n"
           "    Repeater { model: rows; " + blockColumnBox + " } } }\n");
    // Each change's rows are made in its frame however busy the machine.
    column()->setFrameBudget(std::chrono::hours(1));
    call("addRows", 0, 6, 20);
    const std::pair<const char *, std::function<void()>> changes[] = {
        {"as made", [] {}},
        {"a middle row grows", [&] { call("setRole", 2, QStringLiteral("h"), 55); }},
        {"the last row grows", [&] { call("setRole", 5, QStringLiteral("h"), 80); }},
        {"a row without height", [&] { call("setRole", 1, QStringLiteral("h"), 0); }},
        {"a row without width", [&] { call("setRole", 3, QStringLiteral("w"), 0); }},
        {"a view hides itself", [&] { call("setRole", 4, QStringLiteral("hidden"), true); }},
        {"it shows itself again", [&] { call("setRole", 4, QStringLiteral("hidden"), false); }},
        {"the widest narrows", [&] { call("setRole", 5, QStringLiteral("w"), 30); }},
        {"a row joins in the middle", [&] { call("addRows", 2, 1, 33); }},
        {"a middle row leaves", [&] { call("removeRow", 3); }},
        {"the spacing changes",
         [&] {
             column()->setSpacing(4);
             find(QStringLiteral("theirs"))->setProperty("spacing", 4);
         }},
    };
    for (const auto &[what, change] : changes) {
        change();
        renderFrame();
        BlockColumn *ours = column();
        QQuickItem *theirs = find(QStringLiteral("theirs"));
        ASSERT_EQ(ours->count(), theirs->childItems().size() - 1) << what;
        for (int i = 0; i < ours->count(); ++i) {
            const QQuickItem *mine = ours->itemAt(i);
            ASSERT_TRUE(mine) << what << ", row " << i;
            const QQuickItem *other = theirs->childItems()[i];
            ASSERT_EQ(mine->objectName(), other->objectName()) << what << ", row " << i;
            // Qt's Column leaves the children it does not stand where they were.
            if (other->isVisible() && other->width() > 0 && other->height() > 0) {
                EXPECT_EQ(mine->y(), other->y()) << what << ", row " << i;
            }
        }
        EXPECT_EQ(ours->implicitHeight(), theirs->implicitHeight()) << what;
        EXPECT_EQ(ours->implicitWidth(), theirs->implicitWidth()) << what;
    }
}

TEST_F(BlockColumnTest, HasViewsOnlyNearTheWindowAndKeepsThePlacesOfTheRest)
{
    // A hundred rows of 100 in a window 700 high: views show within the
    // window's height above or below it, stay hidden a window's height
    // farther, and go beyond that.
    load(QByteArray(blockColumnRows)
         + "Item { objectName: 'frame'; width: 600; height: 700\n"
           "  BlockColumn { objectName: 'ours'; width: 600; model: rows; delegates: ({box: box})\n"
           "    Component { id: box; " + blockColumnBox + " } } }");
    call("addRows", 0, 100, 100);
    BlockColumn *ours = column();
    ASSERT_TRUE(ours);
    // Every row is made once, a few a frame, to measure it; those made far
    // from the window go again a couple of frames later.
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return ours->implicitHeight() == 10'000;
    }));
    for (int i = 0; i < 3; ++i)
        renderFrame();
    const auto expectViews = [&](int shownFirst, int shownEnd, int keptFirst, int keptEnd, const char *when) {
        for (int i = 0; i < 100; ++i) {
            const QQuickItem *view = ours->itemAt(i);
            const bool pinned = i == 0 || i == 99;
            const bool kept = i >= keptFirst && i < keptEnd;
            EXPECT_EQ(view != nullptr, kept || pinned) << when << ", row " << i;
            if (view) {
                EXPECT_EQ(view->isVisible(), i >= shownFirst && i < shownEnd) << when << ", row " << i;
                EXPECT_EQ(view->y(), 100.0 * i) << when << ", row " << i;
            }
        }
        EXPECT_EQ(ours->implicitHeight(), 10'000) << when;
    };
    expectViews(0, 15, 0, 22, "at the top");

    ours->setY(-5050);
    renderFrame();
    renderFrame();
    expectViews(43, 65, 43, 65, "scrolled to the middle");
    ours->setY(-5650);
    renderFrame();
    renderFrame();
    expectViews(49, 71, 43, 71, "scrolled on a little");

    // A view that holds the keyboard's focus stays, shown, out of reach; a
    // row that grows while it has no view measures again.
    ours->itemAt(60)->forceActiveFocus();
    ASSERT_TRUE(ours->itemAt(60)->hasActiveFocus());
    ours->setY(-9350);
    renderFrame();
    renderFrame();
    ASSERT_TRUE(ours->itemAt(60));
    EXPECT_TRUE(ours->itemAt(60)->isVisible()) << "focused";
    EXPECT_FALSE(ours->itemAt(50));
    call("setRole", 10, QStringLiteral("h"), 300);
    renderFrame();
    renderFrame();
    EXPECT_EQ(ours->implicitHeight(), 10'200);
    EXPECT_FALSE(ours->itemAt(10)) << "measured and let go again";
    EXPECT_EQ(ours->itemAt(87)->y(), 8900);
    EXPECT_EQ(ours->viewCount(), 1 + 1 + (100 - 84)) << "the first, the focused, and those near the end";
}

// Rows seen before come back at once; new rows near the window past the
// frame's budget come in the next frames, in order, the last row too.
TEST_F(BlockColumnTest, NewRowsPastTheFramesBudgetComeInOrderOverTheNextFrames)
{
    load(QByteArray(blockColumnRows)
         + "Item { width: 600; height: 700\n"
           "  BlockColumn { objectName: 'ours'; width: 600; model: rows; delegates: ({box: box})\n"
           "    Component { id: box; " + blockColumnBox + " } } }");
    BlockColumn *ours = thirtyRowsNearTheirEnd();
    ASSERT_TRUE(ours);
    renderFrame();
    renderFrame();
    for (int i = 16; i < 30; ++i)
        EXPECT_TRUE(ours->itemAt(i)) << "seen before, row " << i;

    const auto newViews = [&] {
        int made = 0;
        for (int i = 30; i < 33; ++i)
            made += ours->itemAt(i) ? 1 : 0;
        return made;
    };
    call("addRows", 30, 3, 100);
    std::vector<int> made{newViews()};
    for (int frame = 1; frame < 4; ++frame) {
        renderFrame();
        made.push_back(newViews());
        for (int i = 30; i < 30 + made.back(); ++i) {
            ASSERT_TRUE(ours->itemAt(i)) << "frame " << frame << ": those above the new views have theirs, row " << i;
            EXPECT_EQ(ours->itemAt(i)->y(), 100.0 * i) << "frame " << frame << ", row " << i;
        }
    }
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3, 3}));
}

// Views are made while they are expected to end within the frame's budget,
// by what the last of their kind took: one that would run past it waits for
// the next frame, where it is the first (made whatever its cost), and those
// after it wait with it, so rows still come in order.
TEST_F(BlockColumnTest, AViewExpectedToRunPastTheBudgetWaitsToBeItsFramesFirst)
{
    load(QByteArray(blockColumnRows)
         + "function addKinds(at, kinds) { for (let i = 0; i < kinds.length; ++i)\n"
           "  rows.insert(at + i, {kind: kinds[i], name: 'new' + i, h: 100, w: 100, hidden: false}) }\n"
           "Item { width: 600; height: 700\n"
           "  BlockColumn { objectName: 'ours'; width: 600; model: rows; delegates: ({box: box, slow: box})\n"
           "    Component { id: box; " + blockColumnBox + " } } }");
    BlockColumn *ours = thirtyRowsNearTheirEnd();
    ASSERT_TRUE(ours);
    renderFrame();
    renderFrame();
    ours->setFrameBudget(std::chrono::hours(1));
    // As if each of the last views of this kind had taken days.
    frameFillClock().made(QStringLiteral("slow"), std::chrono::hours(100));

    const auto newViews = [&] {
        int made = 0;
        while (made < 4 && ours->itemAt(30 + made))
            ++made;
        return made;
    };
    call("addKinds", 30, QStringList{QStringLiteral("box"), QStringLiteral("slow"), QStringLiteral("box"),
                                     QStringLiteral("slow")});
    std::vector<int> made{newViews()};
    for (int frame = 1; frame < 4; ++frame) {
        renderFrame();
        made.push_back(newViews());
    }
    EXPECT_EQ(made, (std::vector<int>{1, 3, 4, 4}));
    for (int i = 30; i < 34; ++i)
        EXPECT_EQ(ours->itemAt(i)->y(), 100.0 * i) << "row " << i;
}

// A column that is itself a new row's view, made within its holder's budget
// (a list's items), makes its own rows within that budget too, in order; made
// again when it comes back near the window, it shows whole at once.
TEST_F(BlockColumnTest, ANewColumnInsideABudgetedOneSharesItsBudget)
{
    load(QByteArray(blockColumnRows)
         + "function addNest(at) { rows.insert(at, {kind: 'nest', name: 'nest', h: 0, w: 0, hidden: false}) }\n"
           "Item { width: 600; height: 700\n"
           "  BlockColumn { objectName: 'ours'; width: 600; model: rows; delegates: ({box: box, nest: nest})\n"
           "    Component { id: box; " + blockColumnBox + " }\n"
           "    Component { id: nest; BlockColumn { required property string name; objectName: name; width: 600\n"
           "      delegates: ({box: box})\n"
           "      model: ListModel {\n"
           "        ListElement { kind: 'box'; name: 'in0'; h: 50; w: 100; hidden: false }\n"
           "        ListElement { kind: 'box'; name: 'in1'; h: 50; w: 100; hidden: false }\n"
           "        ListElement { kind: 'box'; name: 'in2'; h: 50; w: 100; hidden: false }\n"
           "        ListElement { kind: 'box'; name: 'in3'; h: 50; w: 100; hidden: false } } } } } }");
    BlockColumn *ours = thirtyRowsNearTheirEnd();
    ASSERT_TRUE(ours);
    renderFrame();
    renderFrame();

    call("addNest", 30);
    auto *inner = qobject_cast<BlockColumn *>(ours->itemAt(30));
    ASSERT_TRUE(inner) << "the first new view of its frame";
    std::vector<int> made;
    for (int frame = 0; frame < 6 && (made.empty() || made.back() < 4); ++frame) {
        renderFrame();
        made.push_back(inner->viewCount());
        for (int i = 0; i < made.back(); ++i)
            ASSERT_TRUE(inner->itemAt(i)) << "frame " << frame << ": in order, row " << i;
    }
    EXPECT_GE(made.front(), 1);
    EXPECT_LT(made.front(), 4) << "its first rows come with it, the others in the next frames";
    EXPECT_EQ(made.back(), 4);
    EXPECT_EQ(ours->implicitHeight(), 3'200);

    // Far away it goes (no longer the last row); back near the window it is
    // made whole in one frame.
    call("addRows", 31, 1, 100);
    ours->setY(0);
    for (int i = 0; i < 4; ++i)
        renderFrame();
    ASSERT_FALSE(ours->itemAt(30));
    ours->setY(-2'300);
    for (int frame = 0; frame < 4 && !ours->itemAt(30); ++frame)
        renderFrame();
    inner = qobject_cast<BlockColumn *>(ours->itemAt(30));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->viewCount(), 4);
}

// Rows away from the window are made a few a frame to measure them, and
// add nothing to the column's height until they are: the column tells that
// rows wait as soon as they do, and that none does once the last made stands
// in its place.
TEST_F(BlockColumnTest, TellsWhenEveryRowHasBeenMade)
{
    load(QByteArray(blockColumnRows)
         + "Item { width: 600; height: 700\n"
           "  BlockColumn { objectName: 'ours'; width: 600; model: rows; delegates: ({box: box})\n"
           "    Component { id: box; " + blockColumnBox + " } } }");
    BlockColumn *ours = column();
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->isAllMade()) << "no rows";
    renderFrame();
    // One view a frame.
    ours->setFrameBudget(std::chrono::nanoseconds::zero());
    QSignalSpy told(ours, &BlockColumn::allMadeChanged);
    const struct
    {
        const char *what;
        std::function<void()> change;
        double height;
    } cases[] = {
        {"forty rows", [&] { call("addRows", 0, 40, 100); }, 4'000},
        {"five more far from the window", [&] { call("addRows", 35, 5, 50); }, 4'250},
        {"five removed before they are made",
         [&] {
             call("addRows", 38, 5, 100);
             EXPECT_FALSE(ours->isAllMade()) << "told at once";
             for (int i = 0; i < 5; ++i)
                 call("removeRow", 38);
         },
         4'250},
    };
    for (const auto &c : cases) {
        told.clear();
        c.change();
        for (int frame = 0; frame < 200; ++frame) {
            renderFrame();
            if (ours->implicitHeight() == c.height)
                break;
            EXPECT_FALSE(ours->isAllMade()) << c.what << ", frame " << frame;
        }
        EXPECT_EQ(ours->implicitHeight(), c.height) << c.what;
        EXPECT_TRUE(ours->isAllMade()) << c.what;
        EXPECT_EQ(told.count(), 2) << c.what;
    }
}

// One delegate for two kinds (an ordered and an unordered list): the first
// view of one kind, made in two steps to learn its roles, may hold the first
// of the other, which is made too, without a word from Qt.
TEST_F(BlockColumnTest, AFirstViewHoldsTheFirstOfAnotherKindOfItsDelegate)
{
    load(QByteArray(blockColumnRows)
         + "function addTwin() { rows.insert(0, {kind: 'twinOuter', name: 'outer', h: 0, w: 0, hidden: false}) }\n"
           "Component { id: twin; BlockColumn { required property string name; objectName: name; width: 600\n"
           "  delegates: ({twinInner: twin}); model: name === 'outer' ? inner : null\n"
           "  ListModel { id: inner; ListElement { kind: 'twinInner'; name: 'inner'; h: 0; w: 0; hidden: false } } } }\n"
           "BlockColumn { objectName: 'ours'; width: 600; model: rows; delegates: ({twinOuter: twin}) }");
    call("addTwin");
    renderFrame();
    EXPECT_TRUE(find(QStringLiteral("outer")));
    EXPECT_TRUE(find(QStringLiteral("inner")));
}

TEST_F(BlockColumnTest, HasTheBaselinesOfItsEndViewsToldOnceAPlacing)
{
    // Views of "text" rows have baselines, 12 from their top and 4 above
    // their bottom; a box has none and gives its bottom.
    load(QByteArray(blockColumnRows)
         + "function addText(at, h) { rows.insert(at, {kind: 'text', name: 'text' + at, h: h, w: 100, hidden: false}) }\n"
           "BlockColumn { objectName: 'ours'; width: 300; spacing: 10; model: rows; delegates: ({box: box, text: text})\n"
           "  Component { id: box; " + blockColumnBox + " }\n"
           "  Component { id: text; Item { required property string name; required property real h;\n"
           "    required property real w; required property bool hidden; objectName: name; width: w; height: h\n"
           "    property real firstBaseline: 12; property real lastBaseline: h - 4 } } }");
    BlockColumn *ours = column();
    ASSERT_TRUE(ours);
    // A busy machine would else spread a change's new views over two frames,
    // each told, and the window's next frame may come before the wait ends.
    ours->setFrameBudget(std::chrono::hours(1));
    QSignalSpy told(ours, &BlockColumn::baselinesChanged);
    const struct
    {
        const char *what;
        std::function<void()> change;
        double first, last;
        int tellings = 1;
    } cases[] = {
        {"no views: its height", [] {}, 0, 0, 0},
        {"boxes: their bottoms", [&] { call("addRows", 0, 3, 20); }, 20, 80},
        {"a text first", [&] { call("addText", 0, 40); }, 12, 130},
        {"a text last", [&] { call("addText", 4, 30); }, 12, 140 + 26},
        {"the last view's baseline moves three times",
         [&] {
             for (const double baseline : {20, 21, 22})
                 ours->itemAt(4)->setProperty("lastBaseline", baseline);
             EXPECT_EQ(told.count(), 0) << "not as it moves";
         },
         12, 140 + 22},
        {"the first row leaves", [&] { call("removeRow", 0); }, 20, 90 + 22},
    };
    for (const auto &c : cases) {
        told.clear();
        c.change();
        renderFrame();
        EXPECT_EQ(ours->firstBaseline(), c.first) << c.what;
        EXPECT_EQ(ours->lastBaseline(), c.last) << c.what;
        EXPECT_EQ(told.count(), c.tellings) << c.what;
    }
    told.clear();
    renderFrame();
    EXPECT_EQ(told.count(), 0) << "nothing moved";
}

} // namespace
} // namespace nemba
