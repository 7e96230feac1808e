/*
 * Runs one thread that waits in epoll for sockets, a wake-up eventfd and a single timerfd that
 * stands for every timer. Each pass handles the ready descriptors, then the due timers, then
 * deferred work until none is left, and finally sets the timerfd to the nearest deadline. Other
 * threads reach it through post() alone; the maps of watched descriptors and timers have no lock
 * because only that thread uses them.
 */
#include "IoLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nemba::ovri::quic {

std::uint64_t nowNs()
{
    // The same clock as the timerfd, so deadlines built from this value can be armed as absolute
    // times.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ULL + std::uint64_t(ts.tv_nsec);
}

IoLoop &IoLoop::instance()
{
    // Never destroyed: connections may still post while the process exits.
    static IoLoop *loop = new IoLoop();
    return *loop;
}

IoLoop::IoLoop()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_epoll < 0 || m_wakeFd < 0 || m_timerFd < 0)
        throw std::runtime_error("cannot create the network event loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wakeFd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
    ev.data.fd = m_timerFd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timerFd, &ev);
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

void IoLoop::post(std::function<void()> work)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Only the post that finds the queue empty writes to the eventfd: drainPosted() takes the
        // whole queue, so later posts ride on the same wake-up.
        wake = m_posted.empty();
        m_posted.push_back(std::move(work));
    }
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
    }
}

void IoLoop::watch(int fd, std::function<void()> onReadable)
{
    m_watched[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
}

void IoLoop::unwatch(int fd)
{
    // Call this before closing the descriptor, as its number may be reused by another file.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_watched.erase(fd);
}

IoLoop::TimerId IoLoop::addTimer(std::function<void()> onDue)
{
    const TimerId id = m_nextTimer++;
    m_timers.emplace(id, Timer{std::move(onDue), 0});
    return id;
}

void IoLoop::armTimer(TimerId id, std::uint64_t deadlineNs)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second.deadline = deadlineNs;
    // Only an earlier deadline touches the timerfd. A timer moved later, disarmed or removed
    // leaves an early wake-up behind, which finds nothing due and is corrected at the end of the
    // pass.
    if (deadlineNs != 0 && (m_armedFor == 0 || deadlineNs < m_armedFor))
        rearmTimerFd();
}

void IoLoop::removeTimer(TimerId id)
{
    m_timers.erase(id);
}

void IoLoop::deferOnce(const void *key, std::function<void()> work)
{
    for (const auto &entry : m_deferred) {
        if (entry.first == key)
            return;
    }
    m_deferred.emplace_back(key, std::move(work));
}

void IoLoop::rearmTimerFd()
{
    std::uint64_t next = 0;
    for (const auto &[id, timer] : m_timers) {
        if (timer.deadline != 0 && (next == 0 || timer.deadline < next))
            next = timer.deadline;
    }
    m_armedFor = next;
    itimerspec spec{};
    if (next != 0) {
        // An absolute time of zero would disarm the timer.
        next = std::max<std::uint64_t>(next, 1);
        spec.it_value.tv_sec = time_t(next / 1000000000ULL);
        spec.it_value.tv_nsec = long(next % 1000000000ULL);
    }
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void IoLoop::drainPosted()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(m_mutex);
        work.swap(m_posted);
    }
    for (auto &item : work)
        item();
}

void IoLoop::fireTimers()
{
    const std::uint64_t now = nowNs();
    // The ids are gathered first because a callback may add, move or remove timers while the map
    // would be iterated; each id is checked again before it fires.
    std::vector<TimerId> due;
    for (const auto &[id, timer] : m_timers) {
        if (timer.deadline != 0 && timer.deadline <= now)
            due.push_back(id);
    }
    std::sort(due.begin(), due.end(), [this](TimerId a, TimerId b) {
        return m_timers.at(a).deadline < m_timers.at(b).deadline;
    });
    for (TimerId id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.deadline == 0 || it->second.deadline > now)
            continue;
        // Cleared before the call so that the callback can arm its own timer again, and called
        // through a copy since it may also remove it.
        it->second.deadline = 0;
        auto onDue = it->second.onDue;
        onDue();
    }
}

void IoLoop::run()
{
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(m_epoll, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wakeFd) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto read = ::read(m_wakeFd, &value, sizeof value);
                // The eventfd is read before the queue is taken. The other way round, a post
                // landing in between would have its wake-up swallowed.
                drainPosted();
            } else if (fd == m_timerFd) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto read = ::read(m_timerFd, &value, sizeof value);
            } else {
                auto it = m_watched.find(fd);
                if (it != m_watched.end()) {
                    auto onReadable = it->second; // may unwatch itself
                    (*onReadable)();
                }
            }
        }
        fireTimers();
        while (!m_deferred.empty()) {
            auto deferred = std::move(m_deferred);
            m_deferred.clear();
            for (auto &entry : deferred)
                entry.second();
        }
        rearmTimerFd();
    }
}

} // namespace nemba::ovri::quic
