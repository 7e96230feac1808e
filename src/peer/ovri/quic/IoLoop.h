#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nemba::ovri::quic {

// Nanoseconds on the boot clock (it keeps counting through suspend), the time
// base of every connection's timers.
[[nodiscard]] std::uint64_t nowNs();

// The library's one I/O thread: it owns every socket, every timer and every
// QUIC and TLS session, none of which may be touched from another thread.
// Work reaches it through post(); it runs callbacks for readable sockets and
// due timers. Created on first use, it lives until the process ends.
class IoLoop
{
public:
    [[nodiscard]] static IoLoop &instance();

    // Runs `work` on the I/O thread, in posting order. Callable from any thread.
    void post(std::function<void()> work);
    [[nodiscard]] bool isIoThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // I/O thread only. `onReadable` runs whenever the descriptor can be read.
    void watch(int fd, std::function<void()> onReadable);
    void unwatch(int fd);

    // I/O thread only. A timer fires once at `deadlineNs` (nowNs() time); arming
    // again moves it, 0 disarms it.
    using TimerId = std::uint64_t;
    [[nodiscard]] TimerId addTimer(std::function<void()> onDue);
    void armTimer(TimerId id, std::uint64_t deadlineNs);
    void removeTimer(TimerId id);

    // I/O thread only: runs once after the current batch of events, so work
    // triggered by many packets is done once (sending, waking waiters).
    void deferOnce(const void *key, std::function<void()> work);

private:
    IoLoop();
    void run();
    void drainPosted();
    void fireTimers();
    void rearmTimerFd();

    struct Timer
    {
        std::function<void()> onDue;
        std::uint64_t deadline = 0;
    };

    int m_epoll = -1;
    int m_wakeFd = -1;
    int m_timerFd = -1;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_posted;
    std::unordered_map<int, std::shared_ptr<std::function<void()>>> m_watched;
    std::unordered_map<TimerId, Timer> m_timers;
    TimerId m_nextTimer = 1;
    std::uint64_t m_armedFor = 0;
    std::vector<std::pair<const void *, std::function<void()>>> m_deferred;
    std::thread m_thread;
};

} // namespace nemba::ovri::quic
