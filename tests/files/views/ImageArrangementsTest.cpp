#include "DeckScrollCatcher.h"
#include "ImageArrangements.h"
#include "ImageDeckState.h"

#include <QVector3D>

#include <gtest/gtest.h>

namespace nemba {
namespace {

void expectRect(const QRectF &actual, const QRectF &expected, const char *what)
{
    EXPECT_NEAR(actual.x(), expected.x(), 0.05) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 0.05) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 0.05) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 0.05) << what;
}

TEST(ImageArrangementsTest, ACascadeStepsDownAlternatingFromTheMessagesEdge)
{
    const QSizeF size = cascadeSize(std::nullopt, 3);
    EXPECT_NEAR(size.width(), 297.6, 1e-9);
    EXPECT_NEAR(size.height(), 394.4, 1e-9);

    const QList<QRectF> leading = cascadeFrames(size, 3, false);
    const QList<QRectF> trailing = cascadeFrames(size, 3, true);
    ASSERT_EQ(leading.size(), 3);
    ASSERT_EQ(trailing.size(), 3);
    expectRect(leading[0], {0, 10, 192, 144}, "leading 0");
    expectRect(leading[1], {105.6, 125.2, 192, 144}, "leading 1");
    expectRect(leading[2], {38.0, 240.4, 192, 144}, "leading 2");
    expectRect(trailing[0], {105.6, 10, 192, 144}, "trailing 0");
    expectRect(trailing[1], {0, 125.2, 192, 144}, "trailing 1");
    expectRect(trailing[2], {67.6, 240.4, 192, 144}, "trailing 2");

    // Wide offers cap the card at 150 high; no room beside it leaves the card's width.
    EXPECT_NEAR(cascadeSize(1000, 2).width(), 200 + 110, 1e-9);
    EXPECT_NEAR(cascadeSize(1000, 2).height(), 150 * 1.8 + 20, 1e-9);
    EXPECT_EQ(cascadeSize(0, 3), QSizeF(0, 0));
    EXPECT_EQ(cascadeSize(-5, 3), QSizeF(0, 0));
}

TEST(ImageArrangementsTest, ACollageFillsRowsOfThreeAndPutsTheRestBelow)
{
    const struct
    {
        int count;
        qreal height;
        QList<qreal> rowTops;
        qreal side;
    } cases[] = {
        {2, 158.5, {0}, 158.5},
        {4, 212.3, {0, 107.7}, 104.67},
        {5, 266.2, {0, 107.7}, 104.67},
        {7, 320, {0, 107.7, 215.3}, 104.67},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const QSizeF size = collageSize(320, c.count);
        EXPECT_NEAR(size.height(), c.height, 0.05);
        const QList<QRectF> frames = collageFrames(c.count, 320);
        ASSERT_EQ(frames.size(), c.count);
        EXPECT_NEAR(frames[0].width(), c.side, 0.01);
        // The last tile of a row of three or of one sits left; a pair of two splits the row.
        EXPECT_NEAR(frames.last().y(), c.rowTops.last(), 0.05);
    }
    // Four: the lone fourth tile is a tile of a row of three at the left edge.
    const QList<QRectF> four = collageFrames(4, 320);
    expectRect(four[3], {0, 107.67, 104.67, 104.67}, "fourth");
    // Five: the second row holds two halves.
    expectRect(collageFrames(5, 320)[4], {161.5, 107.67, 158.5, 158.5}, "fifth");
    // One image is laid out as two: a half-row tile.
    EXPECT_EQ(collageSize(320, 1), QSizeF(320, 158.5));
    EXPECT_EQ(collageSize(0, 4), QSizeF(0, 0));
    EXPECT_NEAR(collageSize(std::nullopt, 2).height(), 158.5, 1e-9);
}

TEST(ImageArrangementsTest, TheDeckCardIsFourByThreeInsideItsMargins)
{
    const QSizeF size = stack::layoutSize(std::nullopt);
    EXPECT_NEAR(size.width(), 294.4, 1e-9);
    EXPECT_NEAR(size.height(), 212.8, 1e-9);
    expectRect(stack::cardFrame(size, false), {20, 20, 230.4, 172.8}, "leading");
    expectRect(stack::cardFrame(size, true), {44, 20, 230.4, 172.8}, "trailing");
    // At most 400 high, however wide the offer.
    EXPECT_NEAR(stack::layoutSize(2000).height(), 440, 1e-9);
    EXPECT_EQ(stack::layoutSize(0), QSizeF(0, 0));
}

TEST(ImageArrangementsTest, PosesFanCardsBehindAndPeekTheOneBefore)
{
    const struct
    {
        int depth;
        qreal lift;
        stack::Pose pose;
    } cases[] = {
        {0, 0.5, {1, 0, {0, 0}, {0.16, 8, 3}}},
        {1, 0, {0.95, 4, {18, 6}, {0.16, 8, 3}}},
        {2, 0, {0.9025, 8, {30, 11}, {0.16, 8, 3}}},
        {3, 0, {0.857375, 12, {42, 16}, {0.16, 8, 3}}},
        {-1, 0, {0.95, -4, {-18, 6}, {0.38, 20, 10}}},
        // A lift grows the card toward full size and keeps its place.
        {2, 0.5, {0.95125, 8, {30, 11}, {0.16, 8, 3}}},
        {1, 3, {1, 4, {18, 6}, {0.16, 8, 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " lift " << c.lift);
        const stack::Pose pose = stack::restingPose(c.depth, c.lift);
        EXPECT_NEAR(pose.scale, c.pose.scale, 1e-9);
        EXPECT_EQ(pose.degrees, c.pose.degrees);
        EXPECT_EQ(pose.offset, c.pose.offset);
        EXPECT_EQ(pose.shadow, c.pose.shadow);
    }
    // The incoming card travels to the front's place.
    const stack::Pose half = stack::incomingPose(1, 0.5);
    EXPECT_NEAR(half.scale, 0.975, 1e-9);
    EXPECT_EQ(half.degrees, 2);
    EXPECT_EQ(half.offset, QPointF(9, 3));
    const stack::Pose arrived = stack::incomingPose(-1, 4);
    EXPECT_EQ(arrived.scale, 1);
    EXPECT_EQ(arrived.offset, QPointF(0, 0));
    EXPECT_EQ(arrived.shadow, (stack::Shadow{0.38, 20, 10}));
}

TEST(ImageArrangementsTest, TheDraggedFrontCardEasesAwayAndShrinks)
{
    const stack::DragTransform none = stack::dragTransform({0, 0});
    EXPECT_EQ(none.offset, QPointF(0, 0));
    EXPECT_EQ(none.scale, 1);
    const stack::DragTransform full = stack::dragTransform({-400, 20});
    EXPECT_NEAR(full.offset.x(), -140, 1e-9);
    EXPECT_NEAR(full.offset.y(), 6 + 56, 1e-9);
    EXPECT_NEAR(full.scale, 0.84, 1e-9);
    // Half way: e = 0.75.
    const stack::DragTransform half = stack::dragTransform({140, 0});
    EXPECT_NEAR(half.offset.x(), 105, 1e-9);
    EXPECT_NEAR(half.offset.y(), 56 * 0.5625, 1e-9);
    EXPECT_NEAR(half.scale, 1 - 0.16 * 0.5625, 1e-9);
}

TEST(ImageArrangementsTest, StackingPutsTheFrontThenTheIncomingCardOnTop)
{
    EXPECT_EQ(stack::incomingDepth(7, 0, -30), 1);
    EXPECT_EQ(stack::incomingDepth(7, 0, 30), 0) << "no card before the first";
    EXPECT_EQ(stack::incomingDepth(7, 3, 30), -1);
    EXPECT_EQ(stack::incomingDepth(7, 6, -30), 0) << "no card after the last";
    EXPECT_EQ(stack::incomingDepth(1, 0, -30), 0);
    EXPECT_EQ(stack::incomingDepth(7, 3, 0), 0);

    EXPECT_EQ(stack::zIndex(0, false, 7), 9);
    EXPECT_EQ(stack::zIndex(1, true, 7), 8);
    EXPECT_EQ(stack::zIndex(1, false, 7), 6);
    EXPECT_EQ(stack::zIndex(-1, false, 7), 6);
    EXPECT_EQ(stack::zIndex(3, false, 7), 4);
    EXPECT_EQ(stack::zIndex(0, false, 0), 3);
}

TEST(ImageArrangementsTest, ATurnedCardIsSeenInPerspective)
{
    // A 200 × 100 card turned 40° about its vertical axis: its near edge grows, its far edge shrinks.
    const QMatrix4x4 turned = stack::cardMatrix({200, 100}, 1, 0, 40, {});
    auto edgeHeight = [&](qreal x) { return (turned.map(QVector3D(float(x), 100, 0)) - turned.map(QVector3D(float(x), 0, 0))).y(); };
    EXPECT_NEAR(edgeHeight(0), 114.8, 0.5);
    EXPECT_NEAR(edgeHeight(200), 88.6, 0.5);
    // Drawn flat: no point of the turned card leaves the plane it is drawn in.
    for (const QVector3D corner : {QVector3D(0, 0, 0), QVector3D(200, 0, 0), QVector3D(0, 100, 0), QVector3D(200, 100, 0)})
        EXPECT_EQ(turned.map(corner).z(), 0) << corner.x() << "," << corner.y();

    // Unturned: scale and in-plane rotation about the centre, then the offset; no perspective.
    const QMatrix4x4 flat = stack::cardMatrix({200, 100}, 0.5, 90, 0, {10, -5});
    EXPECT_EQ(flat(3, 2), 0);
    const QPointF centre = flat.map(QPointF(100, 50));
    EXPECT_NEAR(centre.x(), 110, 1e-4);
    EXPECT_NEAR(centre.y(), 45, 1e-4);
    // A positive angle turns clockwise on screen (y grows downward): the right edge's middle goes below the centre.
    const QPointF right = flat.map(QPointF(200, 50));
    EXPECT_NEAR(right.x(), 110, 1e-4);
    EXPECT_NEAR(right.y(), 45 + 50, 1e-4);
}

TEST(ImageArrangementsTest, ASwipeCommitsAtTheDistanceAndNeverLeavesTheDeck)
{
    const struct
    {
        int front;
        qreal width;
        int target;
    } cases[] = {
        {0, -50, 0}, {0, -100, 1}, {0, 100, 0}, {3, 120, 2}, {6, -300, 6}, {9, 100, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stack::swipeTarget(c.front, 7, c.width), c.target) << c.front << " " << c.width;
}

TEST(ImageArrangementsTest, AScrollIsASwipeOnlyWhenMostlySideways)
{
    stack::ScrollSwipe across;
    EXPECT_FALSE(across.accumulate(6, 0));
    EXPECT_TRUE(across.accumulate(4, 0));
    EXPECT_EQ(across.translationWidth, 16);
    EXPECT_TRUE(across.accumulate(-5, 30));
    EXPECT_EQ(across.translationWidth, 8);

    stack::ScrollSwipe down;
    EXPECT_FALSE(down.accumulate(5, 0));
    EXPECT_FALSE(down.accumulate(0, 10));
    EXPECT_EQ(down.isAcross, false);
    EXPECT_FALSE(down.accumulate(50, 0));
    EXPECT_EQ(down.translationWidth, 0);
}

TEST(ImageArrangementsTest, TheScrollTrackerTakesASwipeAndSwallowsItsMomentum)
{
    using Phase = DeckScrollTracker::Phase;
    DeckScrollTracker tracker;
    QList<qreal> changes;
    QList<qreal> ends;
    tracker.onChange = [&](qreal width) { changes.append(width); };
    tracker.onEnd = [&](qreal width) { ends.append(width); };

    // A vertical gesture passes every event and reports nothing.
    EXPECT_FALSE(tracker.handle(Phase::began, {}));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(tracker.handle(Phase::updated, {0, -6}));
    EXPECT_FALSE(tracker.handle(Phase::momentum, {0, -3}));
    EXPECT_FALSE(tracker.handle(Phase::ended, {}));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(ends.isEmpty());

    // A sideways one is taken once decided; its momentum is swallowed until its end, which passes.
    EXPECT_FALSE(tracker.handle(Phase::began, {}));
    EXPECT_FALSE(tracker.handle(Phase::updated, {-6, 0}));
    EXPECT_TRUE(tracker.handle(Phase::updated, {-4, 1}));
    EXPECT_TRUE(tracker.handle(Phase::updated, {-50, 0}));
    EXPECT_EQ(changes, (QList<qreal>{-16, -96}));
    EXPECT_TRUE(tracker.handle(Phase::momentum, {-20, 0}));
    EXPECT_EQ(ends, QList<qreal>{-96});
    EXPECT_TRUE(tracker.handle(Phase::momentum, {-10, 0}));
    EXPECT_FALSE(tracker.handle(Phase::ended, {}));
    EXPECT_FALSE(tracker.isSpending());

    // Without momentum the gesture's end reports it; a new gesture ends one left open.
    EXPECT_FALSE(tracker.handle(Phase::began, {}));
    EXPECT_TRUE(tracker.handle(Phase::updated, {20, 0}));
    EXPECT_TRUE(tracker.handle(Phase::ended, {}));
    EXPECT_EQ(ends.last(), 32);
    EXPECT_TRUE(tracker.handle(Phase::updated, {30, 0}));
    EXPECT_FALSE(tracker.handle(Phase::began, {}));
    EXPECT_EQ(ends.last(), 48);

    // A notched wheel is never a swipe.
    EXPECT_FALSE(tracker.handle(Phase::none, {-40, 0}));
    EXPECT_EQ(ends.size(), 3);

    // Pixel scrolls without phases (trackpads under X11) make their own
    // gesture, ended by the quiet time; a vertical one still passes.
    EXPECT_FALSE(tracker.handleUnphased({-6, 0}));
    EXPECT_TRUE(tracker.isUnphasedOpen());
    EXPECT_TRUE(tracker.handleUnphased({-4, 0}));
    EXPECT_TRUE(tracker.handleUnphased({-30, 0}));
    EXPECT_EQ(ends.size(), 3);
    tracker.unphasedQuiet();
    EXPECT_FALSE(tracker.isUnphasedOpen());
    EXPECT_EQ(ends.last(), -64);
    EXPECT_FALSE(tracker.handleUnphased({0, -20}));
    EXPECT_FALSE(tracker.handleUnphased({0, -20}));
    tracker.unphasedQuiet();
    EXPECT_EQ(ends.size(), 4);
}

// Five slots hold the cards that can exist; a step of the front hands one
// slot from one end to the other and leaves the rest showing what they showed.
TEST(ImageArrangementsTest, FiveSlotsShowTheBuiltCardsAndAStepMovesOne)
{
    ImageDeckState deck;
    deck.setCount(50);
    auto slots = [&deck] {
        QList<int> shown;
        for (int slot = 0; slot < ImageDeckState::slotCount; ++slot)
            shown.append(deck.imageAt(slot));
        return shown;
    };
    EXPECT_EQ(slots(), (QList<int>{0, 1, 2, 3, -1}));
    deck.next();
    EXPECT_EQ(slots(), (QList<int>{0, 1, 2, 3, 4}));
    deck.next();
    EXPECT_EQ(slots(), (QList<int>{5, 1, 2, 3, 4}));
    for (int i = 0; i < 60; ++i)
        deck.next();
    EXPECT_EQ(slots(), (QList<int>{-1, -1, -1, 48, 49}));
    deck.previous();
    EXPECT_EQ(slots(), (QList<int>{-1, -1, 47, 48, 49}));

    ImageDeckState small;
    small.setCount(2);
    EXPECT_EQ(small.imageAt(0), 0);
    EXPECT_EQ(small.imageAt(1), 1);
    EXPECT_EQ(small.imageAt(2), -1);
    EXPECT_EQ(small.imageAt(5), -1);
}

TEST(ImageArrangementsTest, TheDeckDecidesASwipeAfterEightPointsAndClampsItsFront)
{
    ImageDeckState deck;
    deck.setCount(7);
    EXPECT_TRUE(deck.isBuilt(0));
    EXPECT_TRUE(deck.isBuilt(3));
    EXPECT_FALSE(deck.isBuilt(4));
    EXPECT_EQ(deck.placement(3).value(QStringLiteral("opacity")).toReal(), 0);
    EXPECT_FALSE(deck.placement(3).value(QStringLiteral("hittable")).toBool());
    EXPECT_FALSE(deck.placement(3).value(QStringLiteral("accessible")).toBool());

    // Seven points neither swipe nor mark the gesture: release opens.
    deck.dragMoved({-7, 0});
    EXPECT_EQ(deck.swipeDecision(), -1);
    EXPECT_TRUE(deck.dragEnded({-7, 0}));

    // Fifty left springs back; a hundred moves on.
    deck.dragMoved({-50, 2});
    EXPECT_EQ(deck.swipeDecision(), 1);
    EXPECT_EQ(deck.drag(), QSizeF(-50, 2));
    EXPECT_FALSE(deck.dragEnded({-50, 2}));
    EXPECT_EQ(deck.clampedFront(), 0);
    EXPECT_EQ(deck.drag(), QSizeF(0, 0));
    deck.dragMoved({-100, 0});
    EXPECT_FALSE(deck.dragEnded({-100, 0}));
    EXPECT_EQ(deck.clampedFront(), 1);

    // Toward a missing neighbour, or mostly down: decided against, nothing moves, nothing opens.
    deck.previous();
    deck.dragMoved({100, 0});
    EXPECT_EQ(deck.swipeDecision(), 0);
    EXPECT_EQ(deck.drag(), QSizeF(0, 0));
    EXPECT_FALSE(deck.dragEnded({100, 0}));
    deck.dragMoved({3, 40});
    EXPECT_EQ(deck.swipeDecision(), 0);
    EXPECT_FALSE(deck.dragEnded({3, 40}));
    EXPECT_EQ(deck.clampedFront(), 0);

    // The actions step within the deck; a shrunk list shows its last card in front.
    for (int i = 0; i < 10; ++i)
        deck.next();
    EXPECT_EQ(deck.clampedFront(), 6);
    EXPECT_FALSE(deck.hasNext());
    deck.previous();
    EXPECT_EQ(deck.clampedFront(), 5);
    deck.setCount(3);
    EXPECT_EQ(deck.frontIndex(), 5);
    EXPECT_EQ(deck.clampedFront(), 2);
    EXPECT_TRUE(deck.placement(2).value(QStringLiteral("isFront")).toBool());
}

TEST(ImageArrangementsTest, ADraggedDeckMovesTheFrontAndBringsTheNextCardUp)
{
    ImageDeckState deck;
    deck.setCount(5);
    deck.dragMoved({-50, 0});
    const QVariantMap front = deck.placement(0);
    EXPECT_NEAR(front.value(QStringLiteral("turn")).toReal(), -3.5, 1e-9);
    EXPECT_LT(front.value(QStringLiteral("offsetX")).toReal(), 0);
    EXPECT_EQ(front.value(QStringLiteral("z")).toInt(), 7);
    const QVariantMap incoming = deck.placement(1);
    EXPECT_EQ(incoming.value(QStringLiteral("z")).toInt(), 6);
    EXPECT_NEAR(incoming.value(QStringLiteral("scale")).toReal(), 0.975, 1e-9);
    EXPECT_NEAR(incoming.value(QStringLiteral("offsetX")).toReal(), 9, 1e-9);
    // Others are lifted, keeping their place.
    const QVariantMap behind = deck.placement(2);
    EXPECT_NEAR(behind.value(QStringLiteral("scale")).toReal(), 0.9025 + 0.5 * 0.0975, 1e-9);
    EXPECT_EQ(behind.value(QStringLiteral("offsetX")).toReal(), 30);

    deck.setReduceMotion(true);
    EXPECT_EQ(deck.placement(0).value(QStringLiteral("turn")).toReal(), 0);
    EXPECT_EQ(deck.placement(2).value(QStringLiteral("degrees")).toReal(), 0);
}

} // namespace
} // namespace nemba
