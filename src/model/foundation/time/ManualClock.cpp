/*
 * Holds time as a plain value and fires timers from within advanceTo. A pending timer has an entry
 * in both maps, changed under one lock: m_queue gives the firing order, and m_deadlines supplies
 * the deadline that cancel needs to rebuild the queue key.
 */
#include "ManualClock.h"

namespace nemba {

ManualClock::ManualClock(Instant start)
    : m_now(start)
{
}

Instant ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

TimerId ManualClock::schedule(Instant deadline, std::function<void()> fire)
{
    std::lock_guard lock(m_mutex);
    const auto id = ++m_lastId;
    m_queue.emplace(Key{deadline, id}, std::move(fire));
    m_deadlines.emplace(id, deadline);
    return TimerId{id};
}

void ManualClock::cancel(TimerId id)
{
    // Destroyed after the lock is released: the callback may own anything.
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    const auto raw = static_cast<std::uint64_t>(id);
    auto it = m_deadlines.find(raw);
    if (it == m_deadlines.end())
        return;
    auto queued = m_queue.find(Key{it->second, raw});
    dropped = std::move(queued->second);
    m_queue.erase(queued);
    m_deadlines.erase(it);
}

void ManualClock::advance(Duration by)
{
    advanceTo(now() + by);
}

void ManualClock::advanceTo(Instant target)
{
    // Each pass takes one timer and reads the queue afresh, so what a callback schedules or
    // cancels counts at once. Going from 0 s to 10 s with timers at 3 s and 7 s, now() reads 3,
    // then 7, and ends at 10.
    for (;;) {
        std::function<void()> fire;
        {
            std::lock_guard lock(m_mutex);
            // Repeated on each pass because a callback may itself have advanced the clock past the
            // target.
            target = std::max(target, m_now);
            if (m_queue.empty() || m_queue.begin()->first.first > target) {
                m_now = target;
                return;
            }
            auto node = m_queue.extract(m_queue.begin());
            m_deadlines.erase(node.key().second);
            // An overdue timer has a deadline before m_now and must not turn time back.
            m_now = std::max(m_now, node.key().first);
            fire = std::move(node.mapped());
        }
        // Unlocked, so the callback may schedule, cancel or read the time.
        fire();
    }
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool ManualClock::hasTimerAt(Instant deadline) const
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1, so a key with id 0 sorts before every timer of that deadline.
    const auto first = m_queue.lower_bound(Key{deadline, 0});
    return first != m_queue.end() && first->first.first == deadline;
}

} // namespace nemba
