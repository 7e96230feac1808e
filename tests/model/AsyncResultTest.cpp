/*
 * Checks a result that is settled once and awaited by several coroutines. The first resolve() or
 * fail() fixes the outcome and posts a wake-up to the thread of each suspended awaiter; the
 * settling call returns before they run. Awaiting after that point completes at once. The tests
 * therefore settle, look at the state in between, and then run the event loop. The two thread
 * tests settle from a thread other than the awaiter's.
 */
#include "AsyncTestSupport.h"
#include "foundation/async/AsyncResult.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace nemba;
using namespace nemba::test;

namespace {

// Takes the result by value, so the coroutine frame holds its own handle while it is suspended.
QCoro::Task<int> awaitValue(AsyncResult<int> result)
{
    co_return co_await result;
}

struct WorkerRecord
{
    std::thread::id thread;
    std::thread::id resumedOn;
    int value = 0;
};

QCoro::Task<> awaitThenQuit(AsyncResult<int> result, std::shared_ptr<WorkerRecord> record)
{
    record->value = co_await result;
    record->resumedOn = std::this_thread::get_id();
    // Runs in the worker's event loop after the resume, so quitting here ends that loop. The
    // record must be filled in first, because the test reads it as soon as the thread has ended.
    QThread::currentThread()->quit();
}

} // namespace

TEST(AsyncResult, ResolveReturnsBeforeTheAwaiterRuns)
{
    AsyncResult<int> result;
    auto awaiter = observe(awaitValue(result));
    ASSERT_FALSE(awaiter->done);

    EXPECT_TRUE(result.resolve(7));
    EXPECT_FALSE(awaiter->done) << "the awaiter must be resumed from the event loop, not inside resolve()";

    pumpEvents();
    ASSERT_TRUE(awaiter->done);
    EXPECT_EQ(awaiter->value, 7);
}

TEST(AsyncResult, FirstSettleWinsForEveryAwaiter)
{
    struct Case
    {
        const char *name;
        bool resolveFirst;
    };
    for (const Case c : {Case{"resolved first", true}, Case{"failed first", false}}) {
        SCOPED_TRACE(c.name);
        AsyncResult<int> result;
        auto early1 = observe(awaitValue(result));
        auto early2 = observe(awaitValue(result));

        if (c.resolveFirst) {
            EXPECT_TRUE(result.resolve(1));
            EXPECT_FALSE(result.fail(testError("late")));
        } else {
            EXPECT_TRUE(result.fail(testError("first")));
            EXPECT_FALSE(result.resolve(2));
        }
        EXPECT_FALSE(result.resolve(3));
        pumpEvents();

        // Awaiting a settled result completes without going through the event loop.
        auto late = observe(awaitValue(result));
        EXPECT_TRUE(late->done);

        // The early awaiters suspended before the settling and the late one did not, yet the three
        // must agree on the outcome.
        for (const auto &awaiter : {early1, early2, late}) {
            ASSERT_TRUE(awaiter->done);
            if (c.resolveFirst) {
                EXPECT_EQ(awaiter->value, 1);
            } else {
                EXPECT_EQ(messageOf(awaiter->error), "first");
            }
        }
        EXPECT_EQ(result.isSettled(), true);
        // messageOf() gives an empty string for a null error, which is what a resolved result
        // holds.
        EXPECT_EQ(messageOf(result.error()), c.resolveFirst ? "" : "first");
    }
}

TEST(AsyncResult, VoidResultCarriesCompletionAndErrors)
{
    AsyncResult<void> done;
    AsyncResult<void> failed;
    auto doneAwaiter = observe(done.task());
    auto failedAwaiter = observe(failed.task());

    EXPECT_TRUE(done.resolve());
    EXPECT_FALSE(done.resolve());
    EXPECT_TRUE(failed.fail(testError("broken")));
    pumpEvents();

    EXPECT_TRUE(doneAwaiter->done);
    EXPECT_FALSE(doneAwaiter->error);
    EXPECT_EQ(messageOf(failedAwaiter->error), "broken");
}

TEST(AsyncResult, SettledOnAnotherThreadResumesOnTheAwaitersThread)
{
    AsyncResult<int> result;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> resumedOn;
    // The vector is passed by reference and lives in the test's frame. Both awaiters push to it
    // without a lock, which works because they resume one after the other on the main thread.
    auto awaiter = [](AsyncResult<int> result, std::vector<std::thread::id> &resumedOn) -> QCoro::Task<int> {
        const int value = co_await result;
        resumedOn.push_back(std::this_thread::get_id());
        co_return value;
    };
    auto first = observe(awaiter(result, resumedOn));
    auto second = observe(awaiter(result, resumedOn));

    std::thread([result] { result.resolve(5); }).join();
    // The settling thread has already ended here, so an empty list shows that it did not run the
    // awaiters itself; they wait for the main thread's loop.
    EXPECT_TRUE(resumedOn.empty());
    pumpEvents();

    EXPECT_EQ(first->value, 5);
    EXPECT_EQ(second->value, 5);
    EXPECT_EQ(resumedOn, (std::vector<std::thread::id>{mainThread, mainThread}));
}

TEST(AsyncResult, AwaiterOnAWorkerThreadResumesThere)
{
    AsyncResult<int> result;
    AsyncResult<int> settledTooLate;
    auto record = std::make_shared<WorkerRecord>();
    QThread worker;
    // Gives invokeMethod() an object that lives in the worker, so the lambda runs there. It has no
    // parent, since Qt refuses to move an object that has one, and is deleted through the finished
    // signal instead.
    auto *anchor = new QObject;
    anchor->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, anchor, &QObject::deleteLater);
    worker.start();
    // Blocks until the lambda has returned, so both coroutines are suspended on the worker before
    // anything is settled, and the captured references stay valid. A blocking call like this would
    // deadlock if the anchor lived in the calling thread.
    QMetaObject::invokeMethod(
        anchor,
        [&] {
            record->thread = std::this_thread::get_id();
            awaitThenQuit(result, record);
            awaitValue(settledTooLate);
        },
        Qt::BlockingQueuedConnection);

    result.resolve(9);
    // Waiting for the thread to end also makes its writes to the record visible here; the fields
    // have no lock of their own.
    ASSERT_TRUE(worker.wait(QDeadlineTimer(patience)));

    EXPECT_EQ(record->value, 9);
    EXPECT_EQ(record->resumedOn, record->thread);
    EXPECT_NE(record->thread, std::this_thread::get_id());
    // Its awaiter's thread has ended: the wake-up has nowhere to go and is dropped.
    EXPECT_TRUE(settledTooLate.resolve(1));
}
