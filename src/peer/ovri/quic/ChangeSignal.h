#pragma once

#include "foundation/async/AsyncResult.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace nemba::ovri::quic {

// A change counter that waiters follow from any thread: a watcher notes the
// generation it has seen and waits for a later one, so changes made while it
// was busy are never lost and any number of them wake it once.
class ChangeSignal
{
public:
    [[nodiscard]] std::uint64_t generation() const
    {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }

    // True once the generation passes `seen`; false once the source has ended
    // (changes made before the end still count).
    [[nodiscard]] AsyncResult<bool> changedAfter(std::uint64_t seen)
    {
        AsyncResult<bool> result;
        std::lock_guard lock(m_mutex);
        if (m_generation > seen)
            result.resolve(true);
        else if (m_ended)
            result.resolve(false);
        else
            m_waiters.push_back(result);
        return result;
    }

    void notify() { wake(false); }
    // The source is gone: waiters are released, later waits end at once.
    void end() { wake(true); }

    [[nodiscard]] bool ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }

private:
    void wake(bool ending)
    {
        std::vector<AsyncResult<bool>> waiters;
        {
            std::lock_guard lock(m_mutex);
            if (m_ended)
                return;
            if (ending)
                m_ended = true;
            else
                ++m_generation;
            waiters.swap(m_waiters);
        }
        for (auto &waiter : waiters)
            waiter.resolve(!ending);
    }

    mutable std::mutex m_mutex;
    std::uint64_t m_generation = 0;
    bool m_ended = false;
    std::vector<AsyncResult<bool>> m_waiters;
};

} // namespace nemba::ovri::quic
