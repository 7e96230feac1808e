#pragma once

#include "DeadlineClock.h"

#include "foundation/async/AsyncToolkit.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// Races `finished` against `deadline` on `clock`: true when `finished` settled
// first, false when the deadline came first. Cancelling `token` ends the race
// at once; either answer may then come back, so callers test the token too.
// The losing wait is cancelled.
[[nodiscard]] QCoro::Task<bool> waitUntil(Instant deadline, AsyncResult<void> finished,
                                          std::shared_ptr<DeadlineClock> clock, CancellationToken token = {});

namespace detail {

template<typename T>
struct DeadlineOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

} // namespace detail

// Runs `operation` in a task of its own and waits for it at most `duration`
// on `clock`, the deadline fixed before the operation starts. Gives its value,
// or rethrows its error, when it ends first. Gives none when the deadline
// passes first or `token` is cancelled: the operation's task is then
// cancelled, not waited for, and whatever it ends with is dropped.
template<typename T>
[[nodiscard]] QCoro::Task<std::optional<T>> withDeadline(Duration duration, std::shared_ptr<DeadlineClock> clock,
                                                         std::function<QCoro::Task<T>(CancellationToken)> operation,
                                                         CancellationToken token = {})
{
    const Instant deadline = clock->now() + duration;
    const auto outcome = std::make_shared<detail::DeadlineOutcome<T>>();
    const AsyncResult<void> finished;
    // Lambdas are named before use: GCC 12 mishandles temporaries with
    // non-trivial members in coroutine bodies.
    auto run = [operation = std::move(operation), outcome, finished](CancellationToken operationToken) -> QCoro::Task<> {
        try {
            outcome->value.emplace(co_await operation(operationToken));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        finished.resolve();
    };
    const TaskHandle<> running = startTask(std::move(run));
    const bool finishedFirst = co_await waitUntil(deadline, finished, std::move(clock), token);
    if (!finishedFirst || token.isCancelled()) {
        running.cancel();
        co_return std::nullopt;
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(outcome->value);
}

} // namespace nemba
