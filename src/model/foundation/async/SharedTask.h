#pragma once

#include "foundation/async/TaskHandle.h"

#include <QCoro/QCoroTask>

#include <concepts>
#include <optional>
#include <utility>

namespace nemba {

// Single flight: while one run is in progress, further run() calls join it
// instead of starting their own, and every caller gets the same value or
// error. Once it has finished, the next run() starts afresh. `work` is called
// either with no arguments or with the flight's CancellationToken.
//
// Use it on one thread. Destroying it leaves a flight in progress running for
// those already waiting on it.
template<typename T = void>
class SharedTask
{
public:
    SharedTask() = default;

    template<typename F>
        requires std::invocable<F &> || TaskFunction<F>
    [[nodiscard]] QCoro::Task<T> run(F work)
    {
        if (!isRunning()) {
            if constexpr (TaskFunction<F>)
                m_flight.emplace(startTask(std::move(work)));
            else
                m_flight.emplace(startTask([work = std::move(work)](CancellationToken) mutable { return work(); }));
        }
        return m_flight->result();
    }

    [[nodiscard]] bool isRunning() const { return m_flight && !m_flight->isFinished(); }

    // Cancels the flight in progress, for every caller waiting on it.
    void cancel() const
    {
        if (m_flight)
            m_flight->cancel();
    }

private:
    std::optional<TaskHandle<T>> m_flight;
};

} // namespace nemba
