#include "KeyringQuit.h"

#include <atomic>

namespace nemba::keyringQuit {

namespace {

using QuitClock = std::chrono::steady_clock;

// Milliseconds of the steady clock; zero while no quit has begun.
std::atomic<qint64> keyringQuitDeadline{0};

qint64 keyringQuitNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(QuitClock::now().time_since_epoch()).count();
}

} // namespace

void begin(std::chrono::milliseconds budget)
{
    qint64 none = 0;
    (void)keyringQuitDeadline.compare_exchange_strong(none, keyringQuitNow() + budget.count());
}

void reset()
{
    keyringQuitDeadline.store(0);
}

bool finish(std::unique_ptr<QThreadPool> &pool)
{
    if (!pool)
        return true;
    const qint64 deadline = keyringQuitDeadline.load();
    if (deadline == 0) {
        pool->waitForDone();
        return true;
    }
    const qint64 left = std::max<qint64>(0, deadline - keyringQuitNow());
    if (pool->waitForDone(int(left)))
        return true;
    pool->clear();
    // Deleting the pool would wait for its thread: the process's exit ends it instead.
    (void)pool.release();
    return false;
}

} // namespace nemba::keyringQuit
