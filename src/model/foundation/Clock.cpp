#include "Clock.h"

#include "AsyncThreadContext.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>

#include <time.h>

namespace nemba {

BootClock::time_point BootClock::now() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

// QTimer counts monotonic time, which stands still during a suspend while
// BootClock does not; a timeout is therefore only a hint to look at the clock.
class SystemClock final : public Clock
{
public:
    [[nodiscard]] Instant now() const override { return BootClock::now(); }

    TimerId schedule(Instant deadline, std::function<void()> fire) override
    {
        auto context = detail::ThreadContext::current();
        auto *timer = new QTimer(context->receiver());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);

        TimerId id;
        {
            std::lock_guard lock(m_mutex);
            id = TimerId{++m_lastId};
            m_timers.emplace(id, Entry{context, timer, deadline, std::move(fire)});
        }
        QObject::connect(timer, &QTimer::timeout, timer, [this, id] { onTimeout(id); });
        timer->start(delayUntil(deadline));
        return id;
    }

    void cancel(TimerId id) override
    {
        Entry entry;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_timers.find(id);
            if (it == m_timers.end())
                return;
            entry = std::move(it->second);
            m_timers.erase(it);
        }
        // A QTimer may only be touched on its own thread. If it times out
        // before the deletion arrives, onTimeout() finds no entry.
        if (entry.context->isCurrentThread())
            delete entry.timer.data();
        else
            entry.context->post([timer = entry.timer] { delete timer.data(); });
    }

private:
    struct Entry
    {
        std::shared_ptr<detail::ThreadContext> context;
        QPointer<QTimer> timer;
        Instant deadline;
        std::function<void()> fire;
    };

    std::chrono::milliseconds delayUntil(Instant deadline) const
    {
        // Rounded up so the timer never wakes before the deadline on its own
        // account; capped because QTimer takes an int of milliseconds.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        return std::clamp(delay, std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(24 * 20)));
    }

    void onTimeout(TimerId id)
    {
        std::function<void()> fire;
        QPointer<QTimer> timer;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_timers.find(id);
            if (it == m_timers.end())
                return;
            if (now() < it->second.deadline) {
                it->second.timer->start(delayUntil(it->second.deadline));
                return;
            }
            fire = std::move(it->second.fire);
            timer = it->second.timer;
            m_timers.erase(it);
        }
        // Still inside the timer's own signal: it cannot be deleted right away.
        if (timer)
            timer->deleteLater();
        fire();
    }

    std::mutex m_mutex;
    std::uint64_t m_lastId = 0;
    std::map<TimerId, Entry> m_timers;
};

} // namespace

Clock &Clock::system()
{
    // Never destroyed: timers may still be cancelled while statics go away.
    static auto *clock = new SystemClock;
    return *clock;
}

} // namespace nemba
