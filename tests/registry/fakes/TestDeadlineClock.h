#pragma once

#include "DeadlineClock.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"

namespace nemba::test {

// A deadline clock over a manual clock the test steps by hand.
class TestDeadlineClock final : public DeadlineClock
{
public:
    explicit TestDeadlineClock(ManualClock &clock)
        : m_clock(clock)
    {
    }

    Instant now() const override { return m_clock.now(); }
    QCoro::Task<> sleep(Instant until, CancellationToken token) override { return sleepUntil(m_clock, until, std::move(token)); }

private:
    ManualClock &m_clock;
};

} // namespace nemba::test
