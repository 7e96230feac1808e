/*
 * Checks that a FadeClock rounds time down to steps of a thirtieth of a second, and that it runs
 * work when the next step starts. A ManualClock stands underneath, so time moves only when a test
 * advances it and the expected instants are exact to the nanosecond.
 */
#include "FadeClock.h"
#include "foundation/time/ManualClock.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace nemba {
namespace {

using namespace std::chrono_literals;

Instant at(Duration since)
{
    return ManualClock::defaultStart + since;
}

TEST(FadeClockTest, StepsAThirtiethOfASecondLongStartingAtWholeTenths)
{
    struct Case
    {
        Duration now;
        Duration start;
        Duration next;
    };
    // A third of 100 ms is not a whole number of nanoseconds, so step starts round up: 33'333'333
    // ns still belongs to the step at 0, and one nanosecond later the next begins. Every third
    // step lands on a whole tenth, so the rounding never adds up.
    const Case cases[] = {
        {0ns, 0ns, 33'333'334ns},
        {33'333'333ns, 0ns, 33'333'334ns},
        {33'333'334ns, 33'333'334ns, 66'666'667ns},
        {100ms, 100ms, 133'333'334ns},
        {99'999'999ns, 66'666'667ns, 100ms},
        {999'999'999ns, 966'666'667ns, 1s},
        {1s + 250ms, 1s + 233'333'334ns, 1s + 266'666'667ns},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FadeClock::stepStart(at(c.now)), at(c.start)) << c.now.count();
        EXPECT_EQ(FadeClock::nextStepStart(at(c.now)), at(c.next)) << c.now.count();
    }
    ManualClock base;
    FadeClock clock(base);
    base.advance(1s + 250ms);
    EXPECT_EQ(clock.now(), at(1s + 233'333'334ns));
}

TEST(FadeClockTest, RunsEachOwnersStepOnceWhenTheNextStepStarts)
{
    ManualClock base;
    FadeClock clock(base);
    QObject kept;
    auto gone = std::make_unique<QObject>();
    int keptSteps = 0;
    int goneSteps = 0;
    std::optional<Instant> ranAt;
    clock.atNextStep(&kept, [&] { ++keptSteps; });
    clock.atNextStep(&kept, [&] {
        ++keptSteps;
        ranAt = base.now();
    });
    clock.atNextStep(gone.get(), [&] { ++goneSteps; });
    // The owner goes while its step is still waiting, so that step must never run.
    gone.reset();
    base.advance(33ms);
    EXPECT_EQ(keptSteps, 0) << "not before the step starts";
    base.advance(1ms);
    EXPECT_EQ(keptSteps, 1) << "a second request replaces the first";
    EXPECT_EQ(ranAt, at(33'333'334ns));
    EXPECT_EQ(goneSteps, 0);
    base.advance(1s);
    EXPECT_EQ(keptSteps, 1) << "once";

    // A step may ask for the next one.
    std::function<void()> again = [&] {
        // The count enters at 1, so the step runs three times, asking again at 2 and 3 and
        // stopping at 4, all within one advance.
        if (++keptSteps < 4)
            clock.atNextStep(&kept, again);
    };
    clock.atNextStep(&kept, again);
    base.advance(1s);
    EXPECT_EQ(keptSteps, 4);
}

} // namespace
} // namespace nemba
