#pragma once

#include "foundation/time/Clock.h"

#include <functional>

namespace nemba {

// A single-shot timer on a Clock that stops itself when destroyed, so a
// callback never outlives its owner. Starting it again replaces the pending
// deadline and callback. Use it on one thread, the one it fires on.
class ClockTimer
{
public:
    explicit ClockTimer(Clock &clock = Clock::system());
    ~ClockTimer();
    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

    void start(Instant deadline, std::function<void()> fire);
    void start(Duration delay, std::function<void()> fire);
    void stop();

    [[nodiscard]] bool isActive() const;
    [[nodiscard]] Clock &clock() const;

private:
    void onFired();

    Clock &m_clock;
    TimerId m_id{};
    std::function<void()> m_fire;
};

} // namespace nemba
