#include "Clock.h"

#include "foundation/async/AsyncThreadContext.h"

#include "foundation/system/Log.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace nemba {

BootClock::time_point BootClock::now() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

NEMBA_LOGGING_CATEGORY(lcClock, "clock")

constexpr Instant clockUnarmed = Instant::max();

// The deadlines one thread waits for, earliest first, and the deadline its
// wake-up is armed for (clockUnarmed when none). Guarded by the clock's mutex.
struct ClockThreadQueue
{
    std::set<std::pair<Instant, TimerId>> due;
    Instant armed = clockUnarmed;
};

// The one wake-up a thread's deadlines share: a timerfd on CLOCK_BOOTTIME
// armed for the earliest of them. QTimer counts monotonic time, which stands
// still during a suspend; the boot clock fires at wake for a deadline that
// passed while the machine slept. One descriptor per thread, however many
// deadlines wait. Used only on its own thread.
class ClockThreadWaker final : public QObject
{
public:
    ClockThreadWaker(std::function<void()> onWake, QObject *parent)
        : QObject(parent)
        , m_onWake(std::move(onWake))
    {
    }

    ~ClockThreadWaker() override
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    ClockThreadWaker(const ClockThreadWaker &) = delete;
    ClockThreadWaker &operator=(const ClockThreadWaker &) = delete;

    // Wakes at `deadline`, or never for clockUnarmed. A deadline already
    // passed wakes at the next turn of the event loop.
    void arm(Instant deadline)
    {
        if (m_fd < 0)
            openDescriptor();
        if (m_fd >= 0) {
            itimerspec spec{};
            if (deadline != clockUnarmed) {
                // A zero value would disarm the timer instead of firing it.
                const auto since = std::max(deadline.time_since_epoch(), Duration(1));
                spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
                spec.it_value.tv_nsec = (since % std::chrono::seconds(1)).count();
            }
            if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0)
                return;
        }
        armFallback(deadline);
    }

private:
    void openDescriptor()
    {
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) {
            if (!m_warned) {
                m_warned = true;
                // Without a timerfd a suspend delays the wake-up; better late than never.
                logWarning(QStringLiteral("no boot-time timer available (%1); deadlines stop during a suspend")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))),
                           lcClock());
            }
            return;
        }
        m_fd = fd;
        if (m_fallback)
            m_fallback->stop();
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // Drains the counter so the descriptor stops reading ready.
            [[maybe_unused]] const auto count = ::read(m_fd, &expirations, sizeof expirations);
            m_onWake();
        });
    }

    void armFallback(Instant deadline)
    {
        if (!m_fallback) {
            m_fallback = new QTimer(this);
            m_fallback->setSingleShot(true);
            m_fallback->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_fallback, &QTimer::timeout, this, [this] { m_onWake(); });
        }
        if (deadline == clockUnarmed) {
            m_fallback->stop();
            return;
        }
        // Rounded up so the timer never wakes before the deadline on its own
        // account; capped because QTimer takes an int of milliseconds.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(deadline - BootClock::now());
        m_fallback->start(
            std::clamp(delay, std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(24 * 20))));
    }

    std::function<void()> m_onWake;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
    bool m_warned = false;
};

// What the calling thread's deadlines share.
struct ClockThreadState
{
    std::shared_ptr<ClockThreadQueue> queue;
    QPointer<ClockThreadWaker> waker;
};

thread_local ClockThreadState clockThreadState;

// Every thread's deadlines wait on that thread's single wake-up, armed for the
// earliest of them; a wake fires what is due, in deadline order, and arms the
// wake-up again for what is left.
class SystemClock final : public Clock
{
public:
    [[nodiscard]] Instant now() const override { return BootClock::now(); }

    TimerId schedule(Instant deadline, std::function<void()> fire) override
    {
        ClockThreadState &state = threadState();
        TimerId id;
        bool earlier = false;
        {
            std::lock_guard lock(m_mutex);
            id = TimerId{++m_lastId};
            m_timers.emplace(id, Entry{state.queue, deadline, std::move(fire)});
            state.queue->due.emplace(deadline, id);
            if (deadline < state.queue->armed) {
                state.queue->armed = deadline;
                earlier = true;
            }
        }
        if (earlier && state.waker)
            state.waker->arm(deadline);
        return id;
    }

    void cancel(TimerId id) override
    {
        // Destroyed outside the lock: what the callback holds may cancel
        // other timers on its way out.
        std::function<void()> dropped;
        std::lock_guard lock(m_mutex);
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        it->second.queue->due.erase({it->second.deadline, id});
        dropped = std::move(it->second.fire);
        m_timers.erase(it);
        // A wake-up armed for this deadline finds nothing due and arms again.
    }

private:
    struct Entry
    {
        std::shared_ptr<ClockThreadQueue> queue;
        Instant deadline;
        std::function<void()> fire;
    };

    ClockThreadState &threadState()
    {
        ClockThreadState &state = clockThreadState;
        if (!state.queue)
            state.queue = std::make_shared<ClockThreadQueue>();
        if (!state.waker) {
            state.waker = new ClockThreadWaker([this] { onWake(); },
                                               detail::ThreadContext::current()->receiver());
            // A fresh wake-up is armed for nothing yet.
            std::lock_guard lock(m_mutex);
            state.queue->armed = clockUnarmed;
        }
        return state;
    }

    void onWake()
    {
        ClockThreadState &state = clockThreadState;
        if (!state.queue)
            return;
        const Instant wokeAt = now();
        std::uint64_t lastBeforeWake = 0;
        {
            std::lock_guard lock(m_mutex);
            lastBeforeWake = m_lastId;
            // The wake-up has gone off: a timer scheduled by a callback below arms it anew.
            state.queue->armed = clockUnarmed;
        }
        // One at a time, so a callback that cancels a later timer keeps it
        // from firing. Timers scheduled during this wake wait for the next
        // turn of the event loop, so a callback that schedules a passed
        // deadline again cannot hold the thread.
        for (;;) {
            std::function<void()> fire;
            {
                std::lock_guard lock(m_mutex);
                auto &due = state.queue->due;
                for (auto it = due.begin(); it != due.end() && it->first <= wokeAt; ++it) {
                    if (std::uint64_t(it->second) > lastBeforeWake)
                        continue;
                    const auto entry = m_timers.find(it->second);
                    fire = std::move(entry->second.fire);
                    m_timers.erase(entry);
                    due.erase(it);
                    break;
                }
            }
            if (!fire)
                break;
            fire();
        }
        Instant next = clockUnarmed;
        {
            std::lock_guard lock(m_mutex);
            auto &due = state.queue->due;
            if (!due.empty() && due.begin()->first < state.queue->armed) {
                next = due.begin()->first;
                state.queue->armed = next;
            }
        }
        if (next != clockUnarmed && state.waker)
            state.waker->arm(next);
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
