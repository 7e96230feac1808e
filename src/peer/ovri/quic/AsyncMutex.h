#pragma once

#include "foundation/async/AsyncResult.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <mutex>

namespace nemba::ovri::quic {

// A lock that coroutines wait for without blocking their thread; waiters get
// it in the order they asked. The guard passes it straight to the next waiter.
class AsyncMutex
{
public:
    class Guard
    {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<AsyncMutex> mutex)
            : m_mutex(std::move(mutex))
        {
        }
        Guard(Guard &&other) noexcept = default;
        Guard &operator=(Guard &&other) noexcept
        {
            release();
            m_mutex = std::move(other.m_mutex);
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        void release()
        {
            if (auto mutex = std::exchange(m_mutex, nullptr))
                mutex->unlock();
        }

    private:
        std::shared_ptr<AsyncMutex> m_mutex;
    };

    // Takes the lock of `mutex`, waiting behind earlier callers.
    [[nodiscard]] static QCoro::Task<Guard> lock(std::shared_ptr<AsyncMutex> mutex)
    {
        AsyncResult<> turn;
        bool mustWait = false;
        {
            std::lock_guard lock(mutex->m_state);
            if (mutex->m_locked) {
                mutex->m_waiters.push_back(turn);
                mustWait = true;
            } else {
                mutex->m_locked = true;
            }
        }
        if (mustWait)
            co_await turn;
        co_return Guard(std::move(mutex));
    }

private:
    void unlock()
    {
        AsyncResult<> next;
        {
            std::lock_guard lock(m_state);
            if (m_waiters.empty()) {
                m_locked = false;
                return;
            }
            next = m_waiters.front();
            m_waiters.pop_front();
        }
        next.resolve();
    }

    std::mutex m_state;
    bool m_locked = false;
    std::deque<AsyncResult<>> m_waiters;
};

} // namespace nemba::ovri::quic
