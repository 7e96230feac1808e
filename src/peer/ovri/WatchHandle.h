#pragma once

#include "foundation/async/TaskHandle.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

namespace nemba::ovri {

// The only means of ending a watcher early: stop, or let go of the handle.
// It can outlive its watcher harmlessly.
class WatchHandle
{
public:
    explicit WatchHandle(TaskHandle<> watcher);
    // Letting go of the handle cancels a watcher still in it.
    ~WatchHandle();
    WatchHandle(const WatchHandle &) = delete;
    WatchHandle &operator=(const WatchHandle &) = delete;

    // Asks the watcher to end, without waiting for it: a call in progress is
    // abandoned (its token cancelled) and no further call follows. Never
    // fails; later calls do nothing.
    [[nodiscard]] QCoro::Task<> stop();

private:
    void cancel();

    std::mutex m_mutex;
    std::optional<TaskHandle<>> m_watcher;
};

} // namespace nemba::ovri
