#include "foundation/time/ManualClock.h"
#include "foundation/time/Throttle.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace nemba;

TEST(Throttle, ABurstRunsOnceAtOnceAndOnceWhenTheIntervalHasPassed)
{
    ManualClock clock;
    const Instant start = clock.now();
    std::vector<Duration> runs;
    Throttle throttle(10s, [&] { runs.push_back(clock.now() - start); }, clock);

    throttle.call(); // runs now
    clock.advance(1s);
    throttle.call(); // waits for 10 s
    clock.advance(4s);
    throttle.call(); // joins the waiting run
    EXPECT_EQ(runs, (std::vector<Duration>{0s}));
    clock.advance(5s);
    EXPECT_EQ(runs, (std::vector<Duration>{0s, 10s}));

    clock.advance(15s);
    throttle.call(); // 15 s after the last run: at once
    clock.advance(1s);
    throttle.call(); // waits for 35 s
    clock.advance(30s);
    EXPECT_EQ(runs, (std::vector<Duration>{0s, 10s, 25s, 35s}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}
