/*
 * Spaces out runs of an action, using the pending timer itself as the sign that a later run is
 * already arranged.
 */
#include "Throttle.h"

#include <utility>

namespace nemba {

Throttle::Throttle(Duration interval, std::function<void()> action, Clock &clock)
    : m_interval(interval)
    , m_action(std::move(action))
    , m_waiting(clock)
{
}

void Throttle::call()
{
    if (m_waiting.isActive())
        return;
    const Instant now = m_waiting.clock().now();
    if (!m_lastRun || now >= *m_lastRun + m_interval) {
        run();
        return;
    }
    m_waiting.start(*m_lastRun + m_interval, [this] { run(); });
}

void Throttle::run()
{
    // Recorded before the action, so a call() made from inside it is measured against this run.
    m_lastRun = m_waiting.clock().now();
    m_action();
}

} // namespace nemba
