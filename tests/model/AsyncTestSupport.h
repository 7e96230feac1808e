#pragma once

#include "TestSupport.h"
#include "foundation/time/ManualClock.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace nemba::test {

// What became of a task watched by observe(). Shared, so a test that fails
// early leaves nothing suspended that points into its stack.
template<typename T>
struct Observed
{
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template<typename T>
std::shared_ptr<Observed<T>> observe(QCoro::Task<T> task)
{
    auto observed = std::make_shared<Observed<T>>();
    [](QCoro::Task<T> task, std::shared_ptr<Observed<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                out->value.emplace(true);
            } else {
                out->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), observed);
    return observed;
}

// Moves time on and lets the coroutines it woke run.
inline void advanceAndSettle(ManualClock &clock, Duration by)
{
    clock.advance(by);
    pumpEvents();
}

// An error of the kind later code defines, for checking identity of what is thrown.
class TestError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline std::exception_ptr testError(const char *what)
{
    return std::make_exception_ptr(TestError(what));
}

// The message of a stored error, or "" when there is none.
inline std::string messageOf(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

} // namespace nemba::test
