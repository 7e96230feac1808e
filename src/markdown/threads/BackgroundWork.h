#pragma once

#include "foundation/async/AsyncResult.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <exception>
#include <utility>

namespace nemba {

// Runs `work` on the shared worker pool; the awaiting coroutine resumes on
// its own thread with the result. Parsing never runs on the main thread.
template<typename T, typename Work>
QCoro::Task<T> runInBackground(Work work)
{
    AsyncResult<T> result;
    QThreadPool::globalInstance()->start([result, work = std::move(work)]() mutable {
        try {
            result.resolve(work());
        } catch (...) {
            result.fail(std::current_exception());
        }
    });
    co_return co_await result;
}

} // namespace nemba
