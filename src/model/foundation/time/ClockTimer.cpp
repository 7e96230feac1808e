/*
 * Ties one pending clock registration to an object's lifetime. A non-zero m_id means a callback is
 * pending, and starting, stopping and firing all keep it current.
 */
#include "ClockTimer.h"

#include <utility>

namespace nemba {

ClockTimer::ClockTimer(Clock &clock)
    : m_clock(clock)
{
}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start(Instant deadline, std::function<void()> fire)
{
    stop();
    m_fire = std::move(fire);
    // The lambda holds `this`, which is why the destructor has to cancel it.
    m_id = m_clock.schedule(deadline, [this] { onFired(); });
}

void ClockTimer::start(Duration delay, std::function<void()> fire)
{
    start(m_clock.now() + delay, std::move(fire));
}

void ClockTimer::stop()
{
    if (m_id == TimerId{})
        return;
    m_clock.cancel(std::exchange(m_id, TimerId{}));
    m_fire = nullptr;
}

bool ClockTimer::isActive() const
{
    return m_id != TimerId{};
}

Clock &ClockTimer::clock() const
{
    return m_clock;
}

void ClockTimer::onFired()
{
    // Cleared before the callback runs, so isActive() is false inside it and a restart there has
    // no old id to cancel.
    m_id = TimerId{};
    // Moved out first: the callback may restart this timer or destroy it.
    auto fire = std::exchange(m_fire, nullptr);
    fire();
}

} // namespace nemba
