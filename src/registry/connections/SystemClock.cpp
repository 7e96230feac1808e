/*
 * Forwards both operations to Clock::system(), so a deadline computed from now() and its sleep
 * share one time base.
 */
#include "SystemClock.h"

#include "foundation/async/AsyncToolkit.h"

namespace nemba {

Instant SystemClock::now() const
{
    return Clock::system().now();
}

QCoro::Task<> SystemClock::sleep(Instant until, CancellationToken token)
{
    return sleepUntil(Clock::system(), until, std::move(token));
}

} // namespace nemba
