#include "Clock.h"

#include "AsyncThreadContext.h"

#include "Log.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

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

// A one-shot wake-up at an absolute CLOCK_BOOTTIME deadline. QTimer counts
// monotonic time, which stands still during a suspend; a timerfd on the boot
// clock fires at wake for a deadline that passed while the machine slept.
class BootTimer final : public QObject
{
public:
    BootTimer(int fd, std::function<void()> onWake, QObject *parent)
        : QObject(parent)
        , m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read, this)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this, onWake = std::move(onWake)] {
            std::uint64_t expirations = 0;
            // Drains the counter so the descriptor stops reading ready.
            [[maybe_unused]] const auto count = ::read(m_fd, &expirations, sizeof expirations);
            m_notifier.setEnabled(false);
            onWake();
        });
    }

    ~BootTimer() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

    // Null when the kernel refuses a timer (out of descriptors).
    static BootTimer *arm(Instant deadline, std::function<void()> onWake, QObject *parent)
    {
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // A zero value would disarm the timer instead of firing it.
        const auto since = std::max(deadline.time_since_epoch(), Duration(1));
        itimerspec spec{};
        spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        spec.it_value.tv_nsec = (since % std::chrono::seconds(1)).count();
        if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
            ::close(fd);
            return nullptr;
        }
        return new BootTimer(fd, std::move(onWake), parent);
    }

private:
    const int m_fd;
    QSocketNotifier m_notifier;
};

class SystemClock final : public Clock
{
public:
    [[nodiscard]] Instant now() const override { return BootClock::now(); }

    TimerId schedule(Instant deadline, std::function<void()> fire) override
    {
        auto context = detail::ThreadContext::current();
        TimerId id;
        {
            std::lock_guard lock(m_mutex);
            id = TimerId{++m_lastId};
            m_timers.emplace(id, Entry{context, nullptr, deadline, std::move(fire)});
        }
        QObject *waker = makeWaker(id, deadline, context->receiver());
        std::lock_guard lock(m_mutex);
        if (const auto it = m_timers.find(id); it != m_timers.end())
            it->second.waker = waker;
        else
            delete waker; // cancelled from another thread meanwhile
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
        // A waker may only be touched on its own thread. If it fires before
        // the deletion arrives, onWake() finds no entry.
        if (entry.context->isCurrentThread())
            delete entry.waker.data();
        else
            entry.context->post([waker = entry.waker] { delete waker.data(); });
    }

private:
    struct Entry
    {
        std::shared_ptr<detail::ThreadContext> context;
        QPointer<QObject> waker;
        Instant deadline;
        std::function<void()> fire;
    };

    QObject *makeWaker(TimerId id, Instant deadline, QObject *parent)
    {
        if (QObject *timer = BootTimer::arm(deadline, [this, id] { onWake(id); }, parent))
            return timer;
        // Without a timerfd a suspend delays the wake-up; better late than never.
        logWarning(QStringLiteral("no boot-time timer available (%1); this one stops during a suspend")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))),
                   lcClock());
        auto *timer = new QTimer(parent);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id] { onWake(id); });
        timer->start(delayUntil(deadline));
        return timer;
    }

    std::chrono::milliseconds delayUntil(Instant deadline) const
    {
        // Rounded up so the timer never wakes before the deadline on its own
        // account; capped because QTimer takes an int of milliseconds.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        return std::clamp(delay, std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(24 * 20)));
    }

    void onWake(TimerId id)
    {
        std::function<void()> fire;
        QPointer<QObject> waker;
        std::shared_ptr<detail::ThreadContext> context;
        bool early = false;
        Instant deadline;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_timers.find(id);
            if (it == m_timers.end())
                return;
            waker = it->second.waker;
            if (now() < it->second.deadline) {
                early = true;
                deadline = it->second.deadline;
                context = it->second.context;
            } else {
                fire = std::move(it->second.fire);
                m_timers.erase(it);
            }
        }
        // Still inside the waker's own signal: it cannot be deleted right away.
        if (waker)
            waker->deleteLater();
        if (early) {
            QObject *next = makeWaker(id, deadline, context->receiver());
            std::lock_guard lock(m_mutex);
            if (const auto it = m_timers.find(id); it != m_timers.end())
                it->second.waker = next;
            else
                next->deleteLater();
            return;
        }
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
