/*
 * Exercises the coroutine tools built on clocks, results and cancellation tokens: event loop
 * slices, sleeps, task handles, shared flights, joins and replies with a time-out. Most tests use
 * a ManualClock, so nothing ends until the test moves time on and then runs the event loop, which
 * advanceAndSettle() does in that order. Tasks start at once when created, so timers and start
 * counts can be checked before any event is processed. The slice tests and one sleep test use real
 * time instead.
 */
#include "AsyncTestSupport.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/EventLoopSlice.h"
#include "foundation/time/ManualClock.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace nemba;
using namespace nemba::test;

namespace {

// Sleeps on the given clock, then throws a TestError if a message was given, or else returns the
// value. The clock is held by reference and the message by pointer, so both must outlive the
// suspended task.
QCoro::Task<int> valueAfter(Clock &clock, Duration delay, int value, const char *failure = nullptr)
{
    co_await sleepFor(clock, delay);
    if (failure)
        throw TestError(failure);
    co_return value;
}

// Collects qWarning output while alive.
class WarningCapture
{
public:
    WarningCapture()
    {
        s_messages.clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture the object and has
        // to write to the static list. Messages below or above warning level are swallowed while
        // it is installed.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtWarningMsg)
                s_messages.push_back(message);
        });
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    WarningCapture(const WarningCapture &) = delete;
    WarningCapture &operator=(const WarningCapture &) = delete;

    [[nodiscard]] const std::vector<QString> &messages() const { return s_messages; }

private:
    // Shared by all instances and emptied by the constructor, so captures should not overlap: a
    // second one would wipe what the first had collected.
    static inline std::vector<QString> s_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST(EventLoopSlice, IsDueAfterItsLengthOfWorkInOneTurnAndFreshInTheNext)
{
    // Spinning for 210 ms against a slice of 200 ms puts it just past its length. The later wait
    // of 300 ms is longer still, yet must not make the slice due, because the loop runs during it.
    EventLoopSlice slice(200ms);
    EXPECT_FALSE(slice.due());
    // Work, not a wait: the loop does not run while it spins.
    const auto spunUntil = std::chrono::steady_clock::now() + 210ms;
    while (std::chrono::steady_clock::now() < spunUntil) {
    }
    EXPECT_TRUE(slice.due());
    runSync(slice.yield());
    EXPECT_FALSE(slice.due()) << "a yield starts a new slice";

    // Time spent waiting in the loop is no work of the slice's.
    EXPECT_FALSE(waitUntil([] { return false; }, 300ms));
    EXPECT_FALSE(slice.due()) << "the turn after a wait starts a new slice";
}

TEST(AsyncSleep, EndsAtTheDeadlineOfTheManualClock)
{
    ManualClock clock;
    const Instant deadline = clock.now() + 10s;
    auto sleeper = observe(sleepFor(clock, 10s));

    // Stops one second short, at 9 of 10 s, so that the next step lands exactly on the deadline:
    // reaching it is enough.
    advanceAndSettle(clock, 9s);
    EXPECT_FALSE(sleeper->done);

    advanceAndSettle(clock, 1s);
    EXPECT_TRUE(sleeper->done);
    EXPECT_FALSE(sleeper->error);
    EXPECT_EQ(clock.now(), deadline);

    // A deadline already reached does not wait at all.
    EXPECT_TRUE(observe(sleepUntil(clock, deadline - 1s))->done);
}

TEST(AsyncSleep, CancellationEndsItWithoutTimeMoving)
{
    ManualClock clock;
    auto token = CancellationToken::create();
    auto sleeper = observe(sleepFor(clock, 1h, token));
    // The sleep has registered its timer before any event was processed, so the cancel below has
    // something to remove.
    ASSERT_EQ(clock.pendingTimers(), 1u);

    token.cancel();
    // Checked before the events are pumped: the timer is removed inside cancel(), while the
    // sleeper itself resumes later from the loop.
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the timer goes with the cancel";
    pumpEvents();

    ASSERT_TRUE(sleeper->done);
    EXPECT_THROW(std::rethrow_exception(sleeper->error), CancellationError);

    // An already cancelled token fails at once and schedules nothing.
    auto late = observe(sleepFor(clock, 1s, token));
    EXPECT_TRUE(late->done);
    EXPECT_TRUE(isCancellation(late->error));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(AsyncSleep, RealClockSleepEnds)
{
    const Instant start = BootClock::now();
    runSync(sleepFor(Clock::system(), 5ms));
    // Only a lower bound is checked, since a busy machine may wake the sleeper much later.
    EXPECT_GE(BootClock::now() - start, 5ms);
}

TEST(AsyncUntilCancelled, GivesTheOutcomeOrStopsWaitingAtTheCancellation)
{
    AsyncResult<int> answer;
    auto waited = observe(untilCancelled(answer.task(), CancellationToken::create()));
    answer.resolve(7);
    pumpEvents();
    EXPECT_EQ(waited->value, 7);

    AsyncResult<int> late;
    const CancellationToken token = CancellationToken::create();
    auto stopped = observe(untilCancelled(late.task(), token));
    token.cancel();
    pumpEvents();
    ASSERT_TRUE(stopped->done);
    EXPECT_THROW(std::rethrow_exception(stopped->error), CancellationError);
    // The awaited work runs on to its end; its outcome goes nowhere.
    late.fail(std::make_exception_ptr(std::runtime_error("late failure")));
    pumpEvents();
    // The late failure must not replace the CancellationError that the caller has already
    // received.
    EXPECT_THROW(std::rethrow_exception(stopped->error), CancellationError);
}

TEST(AsyncTaskHandle, EveryAwaiterGetsTheResultBeforeAndAfterTheEnd)
{
    ManualClock clock;
    auto handle = startTask([&clock](CancellationToken) { return valueAfter(clock, 5s, 42); });
    auto early = observe(handle.result());
    // The temporary handle is gone at the end of this statement, so the wait must not depend on
    // the handle it was started from.
    auto copyEarly = observe(TaskHandle(handle).result());
    EXPECT_FALSE(handle.isFinished());

    advanceAndSettle(clock, 5s);

    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(early->value, 42);
    EXPECT_EQ(copyEarly->value, 42);
    EXPECT_EQ(runSync(handle.result()), 42);
}

TEST(AsyncTaskHandle, CancelReachesTheTaskThroughItsToken)
{
    for (const bool viaParent : {false, true}) {
        SCOPED_TRACE(viaParent ? "parent token cancelled" : "handle cancelled");
        ManualClock clock;
        auto parent = CancellationToken::create();
        // The sleep of an hour can end only through the token, as the clock is never moved. The
        // token given to the task must react to the handle's own cancel() and to the parent alike.
        auto handle = startTask(
            [&clock](CancellationToken token) -> QCoro::Task<> { co_await sleepFor(clock, 1h, token); }, parent);

        if (viaParent)
            parent.cancel();
        else
            handle.cancel();
        pumpEvents();

        EXPECT_TRUE(handle.isFinished());
        EXPECT_THROW(runSync(handle.result()), CancellationError);
    }
}

TEST(AsyncTaskHandle, DroppingEveryHandleLeavesTheTaskRunning)
{
    ManualClock clock;
    auto finished = std::make_shared<bool>(false);
    {
        auto handle = startTask([&clock, finished](CancellationToken token) -> QCoro::Task<> {
            co_await sleepFor(clock, 10s, token);
            // Reading captures after a suspension: the lambda must still be alive.
            *finished = true;
        });
    }
    advanceAndSettle(clock, 10s);
    EXPECT_TRUE(*finished);
}

TEST(AsyncTaskHandle, OnlyFailuresNobodyAskedForAreLogged)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        // Whether result() was asked for decides the logging. A cancellation is not logged even
        // when nobody asked.
        bool awaited;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"unobserved failure", testError("lost failure"), false, true},
        {"unobserved cancellation", std::make_exception_ptr(CancellationError()), false, false},
        {"awaited failure", testError("seen failure"), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        WarningCapture warnings;
        {
            // The sleep delays the failure until the handle has left its scope, so the error turns
            // up when no handle is left to report it to.
            auto handle = startTask([&clock, error = c.error](CancellationToken) -> QCoro::Task<> {
                co_await sleepFor(clock, 1s);
                std::rethrow_exception(error);
            });
            // The returned record is dropped, but the coroutine inside observe() goes on waiting,
            // and that counts as someone having asked.
            if (c.awaited)
                observe(handle.result());
        }
        advanceAndSettle(clock, 1s);

        const bool logged = !warnings.messages().empty();
        EXPECT_EQ(logged, c.logged);
        if (logged) {
            EXPECT_TRUE(warnings.messages().front().contains(QStringLiteral("lost failure")));
        }
    }
}

TEST(AsyncSharedTask, CallersShareOneFlightAndItsErrorThenANewFlightStarts)
{
    ManualClock clock;
    SharedTask<int> shared;
    int starts = 0;
    // Builds the job for one flight. The value is read after the increment, so it equals the
    // number of the flight: the second one yields 2.
    auto work = [&](const char *failure) {
        return [&clock, &starts, failure] {
            ++starts;
            return valueAfter(clock, 5s, starts, failure);
        };
    };

    std::vector<std::shared_ptr<Observed<int>>> callers;
    for (int i = 0; i < 3; ++i)
        callers.push_back(observe(shared.run(work("refresh failed"))));
    // Three calls, one start: the first run() starts the job at once, and the other two join it
    // instead of calling their own.
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(shared.isRunning());

    advanceAndSettle(clock, 5s);
    EXPECT_FALSE(shared.isRunning());
    for (const auto &caller : callers)
        EXPECT_EQ(messageOf(caller->error), "refresh failed");
    // Comparing exception_ptr values tests identity, not content, so equal messages would not be
    // enough.
    EXPECT_EQ(callers[0]->error, callers[2]->error) << "one error object, shared";

    auto next = observe(shared.run(work(nullptr)));
    EXPECT_EQ(starts, 2);
    advanceAndSettle(clock, 5s);
    EXPECT_EQ(next->value, 2);
}

TEST(AsyncSharedTask, CancelStopsTheFlightForEveryCaller)
{
    ManualClock clock;
    SharedTask<> shared;
    // The job may also take a token; shared.cancel() reaches the sleep through it.
    auto job = [&clock](CancellationToken token) { return sleepFor(clock, 1h, token); };
    auto first = observe(shared.run(job));
    auto second = observe(shared.run(job));

    shared.cancel();
    pumpEvents();

    EXPECT_TRUE(isCancellation(first->error));
    EXPECT_TRUE(isCancellation(second->error));
}

TEST(AsyncWhenAll, RethrowsTheFirstFailureInInputOrderOnceAllHaveEnded)
{
    ManualClock clock;
    std::vector<QCoro::Task<>> tasks;
    auto slowSuccess = std::make_shared<bool>(false);
    // The clock is passed as a parameter because the lambda is a temporary: its captures would be
    // gone after this statement, while parameters are kept in the coroutine frame.
    tasks.push_back([](Clock &clock) -> QCoro::Task<> { co_await valueAfter(clock, 20s, 0, "first input"); }(clock));
    tasks.push_back([](Clock &clock, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await sleepFor(clock, 30s);
        *done = true;
    }(clock, slowSuccess));
    tasks.push_back([](Clock &clock) -> QCoro::Task<> { co_await valueAfter(clock, 10s, 0, "third input"); }(clock));
    auto all = observe(whenAll(std::move(tasks)));

    // The third input failed at 10 s and the first at 20 s, while the second runs until 30 s.
    // Input order, not time, decides, so "first input" is rethrown although it failed later.
    advanceAndSettle(clock, 20s);
    EXPECT_FALSE(all->done) << "both failures are in, but one task still runs";

    advanceAndSettle(clock, 10s);
    ASSERT_TRUE(all->done);
    EXPECT_TRUE(*slowSuccess);
    EXPECT_EQ(messageOf(all->error), "first input");
}

TEST(AsyncWhenAll, GivesValuesInInputOrder)
{
    ManualClock clock;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(valueAfter(clock, 3s, 1));
    tasks.push_back(valueAfter(clock, 2s, 2));
    tasks.push_back(valueAfter(clock, 1s, 3));
    auto all = observe(whenAll(std::move(tasks)));

    // The tasks end in the reverse of their input order, after 1, 2 and 3 s, so values collected
    // as they came in would read 3, 2, 1.
    advanceAndSettle(clock, 3s);
    EXPECT_EQ(all->value, (std::vector<int>{1, 2, 3}));
    // An empty list has nothing to wait for and completes without the event loop.
    EXPECT_TRUE(observe(whenAll(std::vector<QCoro::Task<>>{}))->done);
}

TEST(AsyncPendingReply, TimesOutWithTheFactorysErrorUnlessSettledFirst)
{
    struct Case
    {
        const char *name;
        bool resolveBeforeTimeout;
    };
    for (const auto &c : {Case{"no answer", false}, Case{"answered", true}}) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        // The error comes from a factory rather than being passed ready-made. The steps of 29 s
        // and 1 s stop just before the limit and then reach it exactly.
        PendingReply<int> reply(clock, 30s, [] { return testError("The back end did not answer."); });
        auto awaiter = observe(reply.value());

        advanceAndSettle(clock, 29s);
        EXPECT_FALSE(awaiter->done);
        if (c.resolveBeforeTimeout) {
            EXPECT_TRUE(reply.resolve(3));
            EXPECT_EQ(clock.pendingTimers(), 0u) << "settling stops the timer";
        }
        // For the answered case this also runs the awaiter, and moving past the limit must not
        // turn the 3 into a time-out.
        advanceAndSettle(clock, 1s);

        ASSERT_TRUE(awaiter->done);
        EXPECT_TRUE(reply.isSettled());
        if (c.resolveBeforeTimeout) {
            EXPECT_EQ(awaiter->value, 3);
        } else {
            EXPECT_EQ(messageOf(awaiter->error), "The back end did not answer.");
            EXPECT_FALSE(reply.resolve(4)) << "a reply after the time-out is ignored";
        }
    }
}
