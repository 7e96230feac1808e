#pragma once

#include "foundation/async/AsyncThreadContext.h"

#include <QCoro/QCoroTask>

#include <QtGlobal>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nemba {

namespace detail {

struct Unit
{
};

// The waiting side of a result: which coroutines wait and where to resume them.
class AsyncResultCore
{
protected:
    struct Waiter
    {
        std::shared_ptr<ThreadContext> context;
        std::coroutine_handle<> handle;
    };

    // False, without suspending, when the result settled in the meantime.
    bool suspend(std::coroutine_handle<> handle)
    {
        auto context = ThreadContext::current();
        std::lock_guard lock(m_mutex);
        if (m_settled)
            return false;
        m_waiters.push_back({std::move(context), handle});
        return true;
    }

    // Never resumes inline: the producer may hold locks or be half-way
    // through an update, and the waiter belongs to its own thread's loop.
    static void resumeLater(std::vector<Waiter> waiters)
    {
        for (auto &waiter : waiters)
            waiter.context->post([handle = waiter.handle] { handle.resume(); });
    }

    mutable std::mutex m_mutex;
    bool m_settled = false;
    std::vector<Waiter> m_waiters;
};

template<typename Stored>
class AsyncResultState : public AsyncResultCore
{
public:
    bool settleValue(Stored value) { return settle<1>(std::move(value)); }
    bool settleError(std::exception_ptr error) { return settle<2>(std::move(error)); }

    [[nodiscard]] bool isSettled() const
    {
        std::lock_guard lock(m_mutex);
        return m_settled;
    }

    [[nodiscard]] std::exception_ptr error() const
    {
        std::lock_guard lock(m_mutex);
        if (const auto *error = std::get_if<std::exception_ptr>(&m_outcome))
            return *error;
        return {};
    }

    // Every awaiter gets its own copy of the value.
    Stored get() const
    {
        std::lock_guard lock(m_mutex);
        if (const auto *error = std::get_if<std::exception_ptr>(&m_outcome))
            std::rethrow_exception(*error);
        return std::get<Stored>(m_outcome);
    }

    using AsyncResultCore::suspend;

private:
    template<std::size_t Index, typename Outcome>
    bool settle(Outcome outcome)
    {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(m_mutex);
            if (m_settled)
                return false;
            m_outcome.template emplace<Index>(std::move(outcome));
            m_settled = true;
            waiters.swap(m_waiters);
        }
        resumeLater(std::move(waiters));
        return true;
    }

    std::variant<std::monostate, Stored, std::exception_ptr> m_outcome;
};

} // namespace detail

// A one-shot result that any number of coroutines can co_await, on any thread.
//
// Copies are handles to the same result. The first resolve() or fail() settles
// it and returns true; later ones change nothing and return false. Awaiters
// that suspended are resumed from the event loop of the thread they suspended
// on, never inside resolve()/fail(), so a producer is never re-entered by the
// code it wakes. Awaiting a settled result does not suspend. Each awaiter gets
// a copy of the value, or the error rethrown.
//
// An awaiter needs a running Qt event loop on its thread. A result that is
// never settled leaves its awaiters suspended for good, so whoever owns the
// producing side must settle it, e.g. fail it with CancellationError on teardown.
template<typename T = void>
class AsyncResult
{
    using Stored = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;
    using State = detail::AsyncResultState<Stored>;

public:
    AsyncResult()
        : m_state(std::make_shared<State>())
    {
    }

    bool resolve() const
        requires std::is_void_v<T>
    {
        return m_state->settleValue(detail::Unit{});
    }

    bool resolve(Stored value) const
        requires(!std::is_void_v<T>)
    {
        return m_state->settleValue(std::move(value));
    }

    // A null error settles nothing.
    bool fail(std::exception_ptr error) const
    {
        Q_ASSERT(error);
        if (!error)
            return false;
        return m_state->settleError(std::move(error));
    }

    [[nodiscard]] bool isSettled() const { return m_state->isSettled(); }

    // The error it failed with; null while unsettled or when resolved.
    [[nodiscard]] std::exception_ptr error() const { return m_state->error(); }

    // The same result as a task, for APIs that hand out QCoro::Task.
    [[nodiscard]] QCoro::Task<T> task() const { return awaitState(m_state); }

    friend bool operator==(const AsyncResult &a, const AsyncResult &b) { return a.m_state == b.m_state; }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;

            bool await_ready() const { return state->isSettled(); }
            bool await_suspend(std::coroutine_handle<> handle) { return state->suspend(handle); }
            T await_resume()
            {
                if constexpr (std::is_void_v<T>)
                    state->get();
                else
                    return state->get();
            }
        };
        return Awaiter{m_state};
    }

private:
    static QCoro::Task<T> awaitState(std::shared_ptr<State> state)
    {
        AsyncResult result;
        result.m_state = std::move(state);
        co_return co_await result;
    }

    std::shared_ptr<State> m_state;
};

} // namespace nemba
