/*
 * Exercises a channel that carries elements from sending threads to one receiving coroutine.
 * Senders push into a shared buffer; next() hands out what is buffered, or suspends until an
 * element, a finish or a cancel wakes it through the receiver's event loop. Finishing closes the
 * channel to new elements but lets the buffered ones out first, then reports the end or the error.
 * Tests that look at a suspended receiver therefore call pumpEvents() between the wake-up and the
 * check.
 */
#include "AsyncTestSupport.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/Channel.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace nemba;
using namespace nemba::test;

namespace {

// Receives until the channel ends; the error that ended it, if any, is kept apart.
template<typename T>
QCoro::Task<std::vector<T>> drain(Channel<T> channel, std::shared_ptr<std::exception_ptr> error)
{
    std::vector<T> received;
    try {
        // The loop tests the optional, not the element, so a received 0 does not end it. An error
        // from next() skips to the handler, and what arrived before it is still returned.
        while (auto element = co_await channel.next())
            received.push_back(std::move(*element));
    } catch (...) {
        *error = std::current_exception();
    }
    co_return received;
}

} // namespace

TEST(AsyncChannel, KeepsSendOrderOfEveryProducerAcrossThreads)
{
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    Channel<std::pair<int, int>> channel;
    auto error = std::make_shared<std::exception_ptr>();
    // A QCoro task starts running when it is called, so the consumer is already suspended in
    // next() when the threads start.
    auto consumer = drain(channel, error); // waiting before anything is sent

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([channel, p] {
            for (int i = 0; i < perProducer; ++i)
                channel.send({p, i});
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Must follow the joins: send() is refused once the channel is finished, so an earlier finish
    // would lose elements and break the count of 4 * 2000 = 8000.
    channel.finish();

    const auto received = runSync(std::move(consumer));
    EXPECT_FALSE(*error);
    ASSERT_EQ(received.size(), std::size_t(producers * perProducer));
    // A producer's counter starts at 0 on first use, so its indexes must arrive as 0, 1, 2 and so
    // on. How the producers interleave is left open.
    std::map<int, int> nextExpected;
    for (const auto &[producer, index] : received)
        ASSERT_EQ(index, nextExpected[producer]++) << "producer " << producer;
}

TEST(AsyncChannel, KeepNewestDropsTheOldestBufferedElements)
{
    // With room for three, sending 4 pushes out 1 and sending 5 pushes out 2, leaving 3, 4, 5.
    // send() still returns true when it displaces an older element.
    auto channel = Channel<int>::keepNewest(3);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(channel.send(i));
    channel.finish();

    auto error = std::make_shared<std::exception_ptr>();
    EXPECT_EQ(runSync(drain(channel, error)), (std::vector<int>{3, 4, 5}));
}

TEST(AsyncChannel, TryNextTakesWhatIsBufferedWithoutWaiting)
{
    auto channel = Channel<int>::keepNewest(1);
    std::vector<int> seen;
    // The observer hears of elements handed to the receiver, not of displaced ones: 1 is pushed
    // out by 2 and never shows up in seen.
    channel.observeTaken([&seen](const int &value) { seen.push_back(value); });
    EXPECT_EQ(channel.tryNext(), std::nullopt);
    channel.send(1);
    channel.send(2);
    EXPECT_EQ(channel.tryNext(), 2);
    EXPECT_EQ(channel.tryNext(), std::nullopt);
    channel.send(3);
    channel.finish();
    // A finished channel still hands out its buffer; its end is next()'s to tell.
    EXPECT_EQ(channel.tryNext(), 3);
    EXPECT_EQ(channel.tryNext(), std::nullopt);
    EXPECT_EQ(runSync(channel.next()), std::nullopt);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(AsyncChannel, FinishDeliversTheBufferBeforeTheEnd)
{
    struct Case
    {
        const char *name;
        std::exception_ptr finishError;
    };
    for (const auto &c : {Case{"clean", nullptr}, Case{"with error", testError("stream broke")}}) {
        SCOPED_TRACE(c.name);
        Channel<std::unique_ptr<int>> channel; // move-only elements are fine
        channel.send(std::make_unique<int>(1));
        channel.send(std::make_unique<int>(2));
        channel.finish(c.finishError);
        // The first finish decides how the channel ends. If this one replaced it, the clean case
        // would throw and the other would carry the wrong message.
        channel.finish(testError("second finish is ignored"));
        EXPECT_TRUE(channel.isFinished());
        EXPECT_FALSE(channel.send(std::make_unique<int>(3)));

        EXPECT_EQ(*runSync(channel.next()).value(), 1);
        EXPECT_EQ(*runSync(channel.next()).value(), 2);
        for (int again = 0; again < 2; ++again) { // the end is reported every time
            if (c.finishError) {
                auto end = observe(channel.next());
                EXPECT_EQ(messageOf(end->error), "stream broke");
            } else {
                EXPECT_EQ(runSync(channel.next()), std::nullopt);
            }
        }
    }
}

TEST(AsyncChannel, FinishWakesAWaitingConsumer)
{
    Channel<int> channel;
    auto waiting = observe(channel.next());
    pumpEvents();
    ASSERT_FALSE(waiting->done);

    // The thread's copy refers to the same channel. Joining first means the finish has happened
    // before the events are pumped.
    std::thread([channel] { channel.finish(testError("gone")); }).join();
    pumpEvents();

    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(messageOf(waiting->error), "gone");
}

TEST(AsyncChannel, CancelledWaitLosesNoElement)
{
    // Both orders of cancel and send before the consumer gets to run.
    for (const bool sendFirst : {false, true}) {
        SCOPED_TRACE(sendFirst ? "send, then cancel" : "cancel, then send");
        Channel<int> channel;
        auto token = CancellationToken::create();
        auto waiting = observe(channel.next(token));
        ASSERT_FALSE(waiting->done);

        // In both orders the cancel decides the outcome of the wait, and 7 must stay in the buffer
        // for the next receiver. Pumping only after both calls keeps the consumer from running in
        // between.
        if (sendFirst) {
            channel.send(7);
            token.cancel();
        } else {
            token.cancel();
            channel.send(7);
        }
        pumpEvents();

        ASSERT_TRUE(waiting->done);
        EXPECT_TRUE(isCancellation(waiting->error));
        auto again = observe(channel.next());
        // No events are pumped after this next(): a buffered element is given without suspending.
        ASSERT_TRUE(again->done) << "the element must still be buffered";
        EXPECT_EQ(again->value, std::optional<int>(7));
    }
}

TEST(AsyncChannel, OnlyOneReceiverAtATime)
{
    Channel<int> channel;
    auto first = observe(channel.next());
    auto second = observe(channel.next());

    // The second next() fails at once instead of queueing, and the first one keeps its place and
    // still receives the 1.
    ASSERT_TRUE(second->done);
    EXPECT_THROW(std::rethrow_exception(second->error), std::logic_error);

    channel.send(1);
    pumpEvents();
    EXPECT_EQ(first->value, 1);
}
