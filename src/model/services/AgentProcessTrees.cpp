/*
 * Tracks agents from start to end in one shared, mutex-guarded record. running() registers a
 * group, stop() moves it to the stopping list, asks it to end and arms a timer for the kill, and a
 * quit calls beginQuit() and then finishQuit(), which polls instead of relying on timers. Timer
 * and quit both claim a tree through take() before killing it.
 */
#include "AgentProcessTrees.h"

#include <QMutex>
#include <QMutexLocker>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace nemba::agentProcessTrees {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct PendingStop
{
    explicit PendingStop(ProcessTreeStop made)
        : tree(std::move(made))
    {
    }
    ProcessTreeStop tree;
};

struct Trees
{
    QMutex mutex;
    // Each running agent's start, so that a later process given its id is never taken for it.
    QHash<pid_t, std::optional<unsigned long long>> running;
    std::list<std::shared_ptr<PendingStop>> stopping;
    std::optional<SteadyClock::time_point> quitDeadline;
};

Trees &trees()
{
    // Never deleted, so threads or timers still active during static destruction find a live
    // mutex.
    static auto *const shared = new Trees;
    return *shared;
}

// Takes `pending` out of the list; false when another road already did.
bool take(const std::shared_ptr<PendingStop> &pending)
{
    Trees &all = trees();
    QMutexLocker lock(&all.mutex);
    const auto found = std::find(all.stopping.begin(), all.stopping.end(), pending);
    if (found == all.stopping.end())
        return false;
    // Erasing under the lock lets just one caller win, so a tree is not killed by both the timer
    // and the quit.
    all.stopping.erase(found);
    return true;
}

} // namespace

void running(pid_t group)
{
    if (group <= 0)
        return;
    const std::optional<unsigned long long> started = processStartTime(group);
    Trees &all = trees();
    QMutexLocker lock(&all.mutex);
    all.running.insert(group, started);
}

void stop(ProcessTreeStop stop, Clock &clock, Instant deadline)
{
    const auto pending = std::make_shared<PendingStop>(std::move(stop));
    {
        Trees &all = trees();
        QMutexLocker lock(&all.mutex);
        all.running.remove(pending->tree.group());
        all.stopping.push_back(pending);
    }
    pending->tree.terminate();
    // The weak pointer lets a tree already taken by finishQuit() be freed; its timer then does
    // nothing.
    clock.schedule(deadline, [weak = std::weak_ptr<PendingStop>(pending)] {
        const std::shared_ptr<PendingStop> due = weak.lock();
        if (due && take(due))
            due->tree.kill();
    });
}

void beginQuit(std::chrono::milliseconds budget)
{
    QHash<pid_t, std::optional<unsigned long long>> groups;
    {
        Trees &all = trees();
        QMutexLocker lock(&all.mutex);
        if (all.quitDeadline)
            return;
        all.quitDeadline = SteadyClock::now() + budget;
        // Copied because stop() locks the same non-recursive mutex and removes entries from
        // `running`.
        groups = all.running;
    }
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        // An agent gone leaves its group to what it started; an id taken by
        // another process since is not the agent's any more.
        const std::optional<unsigned long long> now = processStartTime(it.key());
        // A recorded start of 500 and a current one of 900 mean the id was reused; no current
        // start means the leader is gone, and its group is still stopped.
        if (now && now != it.value())
            continue;
        // The quit's deadline governs these; the clock's timer never has to fire.
        stop(ProcessTreeStop(it.key()), Clock::system(), Clock::system().now() + budget);
    }
}

void finishQuit()
{
    Trees &all = trees();
    SteadyClock::time_point deadline = SteadyClock::now();
    {
        QMutexLocker lock(&all.mutex);
        if (all.quitDeadline)
            deadline = *all.quitDeadline;
    }
    for (;;) {
        std::list<std::shared_ptr<PendingStop>> stopping;
        {
            QMutexLocker lock(&all.mutex);
            stopping = all.stopping;
        }
        // Works on a copy with the mutex free, as take() locks it; a fresh copy each round also
        // picks up trees added meanwhile.
        stopping.remove_if([](const std::shared_ptr<PendingStop> &pending) {
            if (!pending->tree.isOver())
                return false;
            (void)take(pending);
            return true;
        });
        if (stopping.empty())
            return;
        // Without a quit begun, the deadline is the time of entry, so this holds in the first
        // round.
        if (SteadyClock::now() >= deadline) {
            for (const std::shared_ptr<PendingStop> &pending : stopping) {
                if (take(pending))
                    pending->tree.kill();
            }
            return;
        }
        QThread::msleep(20);
    }
}

void resetQuit()
{
    Trees &all = trees();
    QMutexLocker lock(&all.mutex);
    all.quitDeadline.reset();
}

} // namespace nemba::agentProcessTrees
