#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace nemba {

// Time that keeps counting while the machine sleeps (CLOCK_BOOTTIME), so
// time-outs and back-offs measured across a suspend see the real elapsed time.
struct BootClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock, duration>;
    static constexpr bool is_steady = true;

    [[nodiscard]] static time_point now() noexcept;
};

using Instant = BootClock::time_point;
using Duration = std::chrono::nanoseconds;

// Names one scheduled timer of one clock. TimerId{} names none.
enum class TimerId : std::uint64_t {};

// The source of time and timers. Everything that waits takes a Clock so tests
// can substitute a ManualClock and step time by hand.
//
// schedule() runs `fire` once, on the thread that scheduled it, once now() has
// reached `deadline`; never inside schedule() itself, even for a deadline that
// has passed. cancel() may be called from any thread; after it returns on the
// scheduling thread, `fire` will not run. Cancelling a fired, cancelled or
// unknown id does nothing. `fire` must not throw.
class Clock
{
public:
    virtual ~Clock() = default;
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    [[nodiscard]] virtual Instant now() const = 0;
    virtual TimerId schedule(Instant deadline, std::function<void()> fire) = 0;
    virtual void cancel(TimerId id) = 0;

    // The real clock, shared by the whole process. Its timers need a running
    // Qt event loop on the scheduling thread.
    [[nodiscard]] static Clock &system();

protected:
    Clock() = default;
};

} // namespace nemba
