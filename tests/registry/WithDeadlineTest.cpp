#include "WithDeadline.h"

#include "fakes/TestDeadlineClock.h"

#include "../model/AsyncTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;

namespace {

class WithDeadlineTest : public ::testing::Test
{
protected:
    ManualClock manual;
    std::shared_ptr<DeadlineClock> clock = std::make_shared<test::TestDeadlineClock>(manual);
    // The operation's token, once it started.
    std::shared_ptr<CancellationToken> seen = std::make_shared<CancellationToken>();

    // An operation that answers `value` after `delay` on the manual clock,
    // or never when `delay` is none; it ends when cancelled.
    std::function<QCoro::Task<std::optional<int>>(CancellationToken)> after(std::optional<Duration> delay,
                                                                            std::optional<int> value)
    {
        return [this, delay, value](CancellationToken token) -> QCoro::Task<std::optional<int>> {
            *seen = token;
            co_await sleepUntil(manual, delay ? manual.now() + *delay : Instant::max(), token);
            co_return value;
        };
    }
};

} // namespace

TEST_F(WithDeadlineTest, GivesTheValueWhenTheOperationWinsAndNoneWhenTheDeadlineDoes)
{
    // Finished in 1 s under 3 s: the value at 1 s, and a present-but-empty value stays apart from none.
    const auto quick = test::observe(withDeadline<std::optional<int>>(3s, clock, after(1s, 7)));
    test::advanceAndSettle(manual, 1s);
    ASSERT_TRUE(quick->done);
    ASSERT_TRUE(quick->value.has_value());
    EXPECT_EQ(*quick->value, std::optional<std::optional<int>>(std::optional<int>(7)));
    EXPECT_EQ(manual.pendingTimers(), 0u); // the losing sleep was cancelled

    const auto empty = test::observe(withDeadline<std::optional<int>>(3s, clock, after(0s, std::nullopt)));
    test::pumpEvents();
    ASSERT_TRUE(empty->done);
    ASSERT_TRUE(empty->value.has_value());
    ASSERT_TRUE(empty->value->has_value());
    EXPECT_FALSE(empty->value->value().has_value());

    // Never finishing under 5 s: none at 5 s, the operation cancelled.
    const auto stuck = test::observe(withDeadline<std::optional<int>>(5s, clock, after(std::nullopt, 1)));
    test::advanceAndSettle(manual, 4s);
    EXPECT_FALSE(stuck->done);
    test::advanceAndSettle(manual, 1s);
    ASSERT_TRUE(stuck->done);
    ASSERT_TRUE(stuck->value.has_value());
    EXPECT_FALSE(stuck->value->has_value());
    EXPECT_TRUE(seen->isCancelled());
}

TEST_F(WithDeadlineTest, ACancelledCallerGetsNoneAtOnceAndErrorsPassThrough)
{
    const CancellationToken caller = CancellationToken::create();
    const auto waiting = test::observe(withDeadline<std::optional<int>>(1h, clock, after(std::nullopt, 1), caller));
    test::pumpEvents();
    caller.cancel();
    test::pumpEvents();
    ASSERT_TRUE(waiting->done);
    ASSERT_TRUE(waiting->value.has_value());
    EXPECT_FALSE(waiting->value->has_value());
    EXPECT_TRUE(seen->isCancelled());
    EXPECT_EQ(manual.pendingTimers(), 0u);

    const auto failing = test::observe(withDeadline<int>(1h, clock, [](CancellationToken) -> QCoro::Task<int> {
        throw test::TestError("refused");
        co_return 0;
    }));
    test::pumpEvents();
    ASSERT_TRUE(failing->done);
    EXPECT_EQ(test::messageOf(failing->error), "refused");
}
