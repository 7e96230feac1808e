#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace nemba::detail {

// Hands work to one thread's Qt event loop. A thread gets its context on first
// use; the context stops accepting work when that thread ends, so a producer on
// another thread never posts to an object that has gone.
class ThreadContext
{
public:
    ~ThreadContext();
    ThreadContext(const ThreadContext &) = delete;
    ThreadContext &operator=(const ThreadContext &) = delete;

    [[nodiscard]] static std::shared_ptr<ThreadContext> current();

    // Queues `work` to run later from the thread's event loop; callable from
    // any thread. False when the thread has ended; `work` is then dropped.
    bool post(std::function<void()> work);

    [[nodiscard]] bool isCurrentThread() const;

    // A QObject living on the context's thread, to parent per-thread helpers
    // such as timers. Use only on that thread.
    [[nodiscard]] QObject *receiver() const;

private:
    ThreadContext();
    void shutDown();

    friend struct ThreadContextHolder;

    mutable std::mutex m_mutex;
    QObject *m_receiver = nullptr;
    const std::thread::id m_thread;
};

} // namespace nemba::detail
