#pragma once

#include "foundation/time/ClockTimer.h"

#include <functional>
#include <optional>

namespace nemba {

// Runs an action at most once per interval. The first call runs it at once; a
// call within the interval after a run waits for the interval's end, and the
// calls until then join that one run. So a burst of calls costs one run now
// and one at the end, and the last call is never dropped. Use it on one
// thread, one whose event loop serves the clock's timers.
class Throttle
{
public:
    Throttle(Duration interval, std::function<void()> action, Clock &clock = Clock::system());
    Throttle(const Throttle &) = delete;
    Throttle &operator=(const Throttle &) = delete;

    void call();

private:
    void run();

    const Duration m_interval;
    const std::function<void()> m_action;
    ClockTimer m_waiting;
    std::optional<Instant> m_lastRun;
};

} // namespace nemba
