#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace nemba::test {

// How long a test waits for what should happen. Long, so a busy machine never
// fails a test that would pass given time; a hang still ends at ctest's
// time-out. Short bounds belong only where a test shows that nothing happens.
inline constexpr std::chrono::milliseconds patience = std::chrono::minutes(5);
[[nodiscard]] constexpr int patienceMs() { return static_cast<int>(patience.count()); }

// Delivers posted events (queued coroutine resumptions, queued signals) until
// none are left, within a bound.
void pumpEvents(int rounds = 20);

// Runs the event loop until `done` holds (true) or `limit` passed (false).
[[nodiscard]] bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = patience);

// Runs the event loop for `time`: for a test that shows nothing more happens.
void runEventsFor(std::chrono::milliseconds time);

[[noreturn]] void failTimedOut(std::chrono::milliseconds limit);

// Bytes process `pid` has written so far, counted as each write returns
// (/proc's wchar); -1 when it cannot be read.
[[nodiscard]] qint64 bytesWrittenBy(qint64 pid);

// Runs `task` to completion in a local event loop and returns its result or
// rethrows its error. A task still running after `limit` aborts the test run,
// so a fault shows up as a failure instead of a hang.
template<typename T>
T runSync(QCoro::Task<T> task, std::chrono::milliseconds limit = patience)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        failTimedOut(limit);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace nemba::test
