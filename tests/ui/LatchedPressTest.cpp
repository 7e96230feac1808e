/*
 * Checks on a manual clock that a press stays visible for 140 ms after its release, and that
 * pressing again or cancelling drops the pending end.
 */
#include "LatchedPress.h"

#include "foundation/time/ManualClock.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace std::chrono_literals;

TEST(LatchedPressTest, AShortClickShowsUntil140msAfterTheRelease)
{
    ManualClock clock;
    LatchedPress latch(clock);
    latch.setPressed(true);
    EXPECT_TRUE(latch.isShowingPress());
    clock.advance(10ms);
    latch.setPressed(false);
    clock.advance(139ms);
    EXPECT_TRUE(latch.isShowingPress());
    clock.advance(1ms);
    EXPECT_FALSE(latch.isShowingPress());
}

TEST(LatchedPressTest, APressDuringTheReleaseKeepsItOnWithoutAGap)
{
    ManualClock clock;
    LatchedPress latch(clock);
    int flips = 0;
    QObject::connect(&latch, &LatchedPress::showingPressChanged, [&] { ++flips; });
    latch.setPressed(true);
    latch.setPressed(false);
    clock.advance(100ms);
    latch.setPressed(true);
    clock.advance(100ms);
    latch.setPressed(false);
    // The first release would have ended at 140 ms, but the press at 100 ms dropped it; the
    // second, at 200 ms, ends at 340. A single flip by 339 ms means the press did not go off in
    // between.
    clock.advance(139ms);
    EXPECT_TRUE(latch.isShowingPress());
    EXPECT_EQ(flips, 1);
    clock.advance(1ms);
    EXPECT_FALSE(latch.isShowingPress());
}

TEST(LatchedPressTest, ACancelledReleaseLeavesTheStateAlone)
{
    ManualClock clock;
    LatchedPress latch(clock);
    latch.setPressed(true);
    latch.setPressed(false);
    // cancel() drops the pending end without carrying it out, so the press stays shown.
    latch.cancel();
    clock.advance(1s);
    EXPECT_TRUE(latch.isShowingPress());
}

} // namespace
} // namespace nemba
