#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <utility>

namespace nemba {

// Runs `work()` on Qt's global thread pool and resumes the caller with its
// result, or its exception, on the caller's thread. For blocking work (file
// reads, decoding, encoding) that must stay off the UI thread. `work` must
// touch nothing the caller's thread uses meanwhile.
template<typename T, typename Work>
QCoro::Task<T> runDetached(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_return co_await future;
}

} // namespace nemba
