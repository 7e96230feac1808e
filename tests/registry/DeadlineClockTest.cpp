/*
 * Checks two deadline clocks: one on real time, whose sleep returns for a past deadline and throws
 * once cancelled, and one driven by a manual clock that the test advances itself.
 */
#include "SystemClock.h"

#include "fakes/TestDeadlineClock.h"

#include "../model/AsyncTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;

TEST(DeadlineClock, SystemClockSleepsOnTheSystemClockAndStopsWhenCancelled)
{
    SystemClock clock;
    const Instant now = clock.now();
    EXPECT_LE(now, Clock::system().now());

    // A deadline already reached returns at once.
    test::runSync(clock.sleep(now - 1s, {}));

    const CancellationToken token = CancellationToken::create();
    // Cancelled before the sleep starts, so the one-hour deadline is never waited out.
    token.cancel();
    EXPECT_THROW(test::runSync(clock.sleep(now + 1h, token)), CancellationError);
}

TEST(DeadlineClock, TestClockWakesWhenItsManualClockReachesTheDeadline)
{
    ManualClock manual;
    test::TestDeadlineClock clock(manual);
    const Instant deadline = clock.now() + 15s;

    const auto sleeping = test::observe(clock.sleep(deadline, {}));
    test::advanceAndSettle(manual, 14s);
    EXPECT_FALSE(sleeping->done);
    // 14 s of the 15 s leave the sleep pending; this last second lands exactly on the deadline,
    // which counts as reached.
    test::advanceAndSettle(manual, 1s);
    EXPECT_TRUE(sleeping->done);
    EXPECT_FALSE(sleeping->error);

    const CancellationToken token = CancellationToken::create();
    const auto cancelled = test::observe(clock.sleep(clock.now() + 1h, token));
    token.cancel();
    test::pumpEvents();
    ASSERT_TRUE(cancelled->done);
    EXPECT_TRUE(isCancellation(cancelled->error));
}
