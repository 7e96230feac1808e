#pragma once

#include "foundation/async/AsyncResult.h"
#include "foundation/async/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace nemba {

namespace detail {

template<typename>
inline constexpr bool isQCoroTask = false;
template<typename T>
inline constexpr bool isQCoroTask<QCoro::Task<T>> = true;

// Logs an error nobody can see any more; cancellations are expected and stay quiet.
void reportUnobservedError(std::exception_ptr error);

template<typename T>
struct TaskState
{
    explicit TaskState(CancellationToken t)
        : token(std::move(t))
    {
    }

    ~TaskState()
    {
        if (!observed.load())
            reportUnobservedError(result.error());
    }

    TaskState(const TaskState &) = delete;
    TaskState &operator=(const TaskState &) = delete;

    CancellationToken token;
    AsyncResult<T> result;
    std::atomic<bool> observed{false};
};

// Holds `work` in its own frame for the whole run, so a coroutine lambda's
// captures stay alive while its coroutine runs.
template<typename T, typename F>
QCoro::Task<> runTask(std::shared_ptr<TaskState<T>> state, F work)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work(state->token);
            state->result.resolve();
        } else {
            state->result.resolve(co_await work(state->token));
        }
    } catch (...) {
        state->result.fail(std::current_exception());
    }
}

template<typename T>
QCoro::Task<T> awaitTask(std::shared_ptr<TaskState<T>> state)
{
    co_return co_await state->result;
}

} // namespace detail

// Something startTask() can run: called with the task's token, returns a QCoro::Task.
template<typename F>
concept TaskFunction = std::invocable<F &, CancellationToken>
    && detail::isQCoroTask<std::invoke_result_t<F &, CancellationToken>>;

template<TaskFunction F>
using TaskResultOf = typename std::invoke_result_t<F &, CancellationToken>::value_type;

// A shared handle to a task started by startTask(). Copies refer to the same
// task. Dropping every handle neither cancels nor stops the task: call
// cancel() first when that is what you want. A failure that no handle ever
// asked for through result() is logged when the last handle and the task are
// gone, unless it is a cancellation.
template<typename T = void>
class TaskHandle
{
public:
    // For startTask().
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state)
        : m_state(std::move(state))
    {
    }

    // Cancels the token the task was started with; the task decides how soon it stops.
    void cancel() const { m_state->token.cancel(); }

    [[nodiscard]] bool isFinished() const { return m_state->result.isSettled(); }

    // The task's value or error; any number of callers, before or after it ends.
    [[nodiscard]] QCoro::Task<T> result() const
    {
        m_state->observed = true;
        return detail::awaitTask(m_state);
    }

private:
    std::shared_ptr<detail::TaskState<T>> m_state;
};

// Starts `work(token)` right away on this thread (it runs up to its first
// suspension before startTask returns). The token is a child of `parent`, so
// cancelling the parent cancels the task too.
template<TaskFunction F>
TaskHandle<TaskResultOf<F>> startTask(F work, CancellationToken parent = {})
{
    using T = TaskResultOf<F>;
    auto state = std::make_shared<detail::TaskState<T>>(parent.child());
    detail::runTask<T>(state, std::move(work));
    return TaskHandle<T>(std::move(state));
}

} // namespace nemba
