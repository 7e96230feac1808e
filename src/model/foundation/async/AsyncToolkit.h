#pragma once

// The async toolkit in one include: results, tasks, channels, cancellation and sleeping.

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/Channel.h"
#include "foundation/async/PendingReply.h"
#include "foundation/async/SharedTask.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace nemba {

// Waits on `clock` until `deadline`. Cancelling `token` ends the wait promptly
// with CancellationError and cancels the clock's timer. A deadline already
// reached returns without suspending. The clock must outlive the sleep.
QCoro::Task<> sleepUntil(Clock &clock, Instant deadline, CancellationToken token = {});
QCoro::Task<> sleepFor(Clock &clock, Duration delay, CancellationToken token = {});

// Resumes in a later turn of the event loop (at once when there is no
// application object), so that work started from inside an operation never
// runs within it.
QCoro::Task<> nextEventLoopTurn();

namespace detail {

template<typename T>
QCoro::Task<> settleInto(QCoro::Task<T> task, AsyncResult<T> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.resolve();
        } else {
            outcome.resolve(co_await std::move(task));
        }
    } catch (...) {
        outcome.fail(std::current_exception());
    }
}

} // namespace detail

// Gives the outcome of `task` (already running), or ends at once with
// CancellationError when `token` is cancelled first; the task then runs on to
// its end and its outcome is dropped. For waits that are harmless to finish,
// such as a shared connection attempt: work that must stop takes the token itself.
template<typename T>
QCoro::Task<T> untilCancelled(QCoro::Task<T> task, CancellationToken token)
{
    AsyncResult<T> outcome;
    detail::settleInto<T>(std::move(task), outcome);
    const auto registration
        = token.onCancel([outcome] { outcome.fail(std::make_exception_ptr(CancellationError())); });
    co_return co_await outcome;
}

// Waits for every task (they are already running). If any failed, rethrows
// the first failure in input order, but only once all have ended.
QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks);

// The same, giving the values in input order.
template<typename T>
    requires(!std::is_void_v<T>)
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<std::optional<T>> values(tasks.size());
    std::exception_ptr firstError;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
            values[i].emplace(co_await std::move(tasks[i]));
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    std::vector<T> result;
    result.reserve(values.size());
    for (auto &value : values)
        result.push_back(std::move(*value));
    co_return result;
}

} // namespace nemba
