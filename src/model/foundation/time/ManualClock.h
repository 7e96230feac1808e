#pragma once

#include "foundation/time/Clock.h"

#include <map>
#include <mutex>
#include <utility>

namespace nemba {

// A clock that moves only when told to, for tests.
//
// advance()/advanceTo() fire every timer due within the span synchronously on
// the calling thread, in deadline order (equal deadlines in scheduling order),
// with now() equal to each timer's deadline while its callback runs. Timers
// scheduled by those callbacks fire too if they fall within the span. A timer
// whose deadline has already passed fires on the next advance, even advance(0).
// Coroutines woken this way resume from the event loop, so tests pump events
// after advancing.
class ManualClock final : public Clock
{
public:
    static constexpr Instant defaultStart = Instant(std::chrono::hours(24));

    explicit ManualClock(Instant start = defaultStart);

    [[nodiscard]] Instant now() const override;
    TimerId schedule(Instant deadline, std::function<void()> fire) override;
    void cancel(TimerId id) override;

    void advance(Duration by);
    // Time never runs backwards: a target before now() only fires overdue timers.
    void advanceTo(Instant target);

    [[nodiscard]] std::size_t pendingTimers() const;
    // Whether a timer waits for exactly `deadline`: lets a test tell one wait
    // from others (request time-outs) that happen to be pending too.
    [[nodiscard]] bool hasTimerAt(Instant deadline) const;

private:
    using Key = std::pair<Instant, std::uint64_t>;

    mutable std::mutex m_mutex;
    Instant m_now;
    std::uint64_t m_lastId = 0;
    std::map<Key, std::function<void()>> m_queue;
    std::map<std::uint64_t, Instant> m_deadlines;
};

} // namespace nemba
