/*
 * Exercises timers on two clocks and the ClockTimer wrapper over them. A ManualClock moves when a
 * test calls advance(), which runs due callbacks on the way, so firing times can be compared
 * exactly. The system clock runs callbacks from the event loop of the thread that scheduled them,
 * so those tests must spin a loop and check that a timer is not early. ClockTimer keeps at most
 * one callback pending on its clock and cancels it on restart, stop or destruction.
 */
#include "AsyncTestSupport.h"
#include "TestSupport.h"
#include "foundation/time/ClockTimer.h"
#include "foundation/time/ManualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace nemba;

namespace {

struct Fired
{
    std::string label;
    Duration at;
};

bool operator==(const Fired &a, const Fired &b)
{
    return a.label == b.label && a.at == b.at;
}

// GoogleTest finds this by argument-dependent lookup for failure messages. The cast drops
// fractions: 1500ms prints as 1s, although operator== compares the full duration.
void PrintTo(const Fired &f, std::ostream *os)
{
    *os << f.label << "@" << std::chrono::duration_cast<std::chrono::seconds>(f.at).count() << "s";
}

} // namespace

TEST(ClockManual, FiresDueTimersInDeadlineOrderAtTheirOwnTime)
{
    ManualClock clock;
    const Instant start = clock.now();
    std::vector<Fired> fired;
    auto record = [&](std::string label) {
        // The label is captured by value because the parameter is gone when the timer fires.
        // Reading the clock inside the callback records the time advance() has reached at that
        // moment, not the end of the span.
        return [&fired, &clock, start, label] { fired.push_back({label, clock.now() - start}); };
    };

    clock.schedule(start + 30s, record("c"));
    clock.schedule(start + 10s, record("a1"));
    clock.schedule(start + 20s, record("b"));
    // Same deadline as a1, to pin the tie rule: timers due together fire in the order they were
    // scheduled.
    clock.schedule(start + 10s, record("a2"));
    clock.schedule(start + 50s, record("late"));

    clock.advance(40s);

    EXPECT_EQ(fired, (std::vector<Fired>{{"a1", 10s}, {"a2", 10s}, {"b", 20s}, {"c", 30s}}));
    EXPECT_EQ(clock.now(), start + 40s);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(ClockManual, TimersScheduledByCallbacksFireWithinTheSpan)
{
    ManualClock clock;
    const Instant start = clock.now();
    std::vector<Fired> fired;

    clock.schedule(start + 10s, [&] {
        fired.push_back({"first", clock.now() - start});
        // The clock reads start + 10s here, so inner falls due at 15s, ahead of the already
        // scheduled second at 18s, while beyond at 110s lies past the 20s span and stays pending.
        clock.schedule(clock.now() + 5s, [&] { fired.push_back({"inner", clock.now() - start}); });
        clock.schedule(clock.now() + 100s, [&] { fired.push_back({"beyond", clock.now() - start}); });
    });
    clock.schedule(start + 18s, [&] { fired.push_back({"second", clock.now() - start}); });

    clock.advance(20s);

    EXPECT_EQ(fired, (std::vector<Fired>{{"first", 10s}, {"inner", 15s}, {"second", 18s}}));
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(ClockManual, CancelledAndOverdueTimers)
{
    ManualClock clock;
    int cancelledRuns = 0;
    int overdueRuns = 0;

    const TimerId cancelled = clock.schedule(clock.now() + 1s, [&] { ++cancelledRuns; });
    clock.cancel(cancelled);
    clock.cancel(cancelled); // a second cancel is harmless

    // A deadline already passed never fires inside schedule(), only on the next advance.
    clock.schedule(clock.now() - 1s, [&] { ++overdueRuns; });
    EXPECT_EQ(overdueRuns, 0);

    const Instant before = clock.now();
    clock.advance(0s);
    EXPECT_EQ(overdueRuns, 1);
    EXPECT_EQ(clock.now(), before); // time does not run backwards to an overdue deadline

    clock.advance(5s);
    EXPECT_EQ(cancelledRuns, 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ClockTimer, RestartStopAndDestructionCancelThePendingCallback)
{
    ManualClock clock;
    std::vector<std::string> fired;
    {
        ClockTimer timer(clock);
        timer.start(Duration(10s), [&] { fired.push_back("old"); });
        timer.start(Duration(20s), [&] { fired.push_back("new"); });
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(clock.pendingTimers(), 1u);

        // At 15s the first deadline of 10s has passed and the second of 20s has not, so a callback
        // left over from the replaced start would show here.
        clock.advance(15s);
        EXPECT_TRUE(fired.empty());
        clock.advance(5s);
        EXPECT_EQ(fired, std::vector<std::string>{"new"});
        EXPECT_FALSE(timer.isActive());

        timer.start(clock.now() + 1s, [&] { fired.push_back("stopped"); });
        timer.stop();
        EXPECT_FALSE(timer.isActive());

        timer.start(Duration(1s), [&] { fired.push_back("destroyed"); });
    }
    clock.advance(10s);
    EXPECT_EQ(fired, std::vector<std::string>{"new"});
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ClockTimer, CallbackCanRestartItsOwnTimer)
{
    ManualClock clock;
    ClockTimer timer(clock);
    int ticks = 0;
    // A named std::function lets the lambda refer to itself. It runs at 1s, 2s and 3s; the third
    // run does not restart, and the 10s span leaves room for an unwanted fourth to show.
    std::function<void()> tick = [&] {
        if (++ticks < 3)
            timer.start(Duration(1s), tick);
    };
    timer.start(Duration(1s), tick);

    clock.advance(10s);

    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(timer.isActive());
}

TEST(ClockSystem, TimerFiresOnceTheBootClockReachesTheDeadline)
{
    Clock &clock = Clock::system();
    const Instant deadline = clock.now() + 15ms;
    std::optional<Instant> firedAt;
    int cancelledRuns = 0;
    QEventLoop loop;

    const TimerId cancelled = clock.schedule(clock.now() + 5ms, [&] { ++cancelledRuns; });
    clock.schedule(deadline, [&] {
        firedAt = clock.now();
        loop.quit();
    });
    clock.cancel(cancelled);
    // Keeps the test from hanging: if the timer does not fire, the loop ends after two seconds
    // with firedAt still empty.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();

    ASSERT_TRUE(firedAt.has_value());
    EXPECT_GE(*firedAt, deadline);
    EXPECT_EQ(cancelledRuns, 0);
}

TEST(ClockSystem, CancelFromAnotherThreadStopsTheTimer)
{
    Clock &clock = Clock::system();
    int runs = 0;
    const TimerId id = clock.schedule(clock.now() + 10ms, [&] { ++runs; });
    // join() completes the cancel before this thread enters its loop, so the callback cannot have
    // run even if the 10ms are already over.
    std::thread([&] { clock.cancel(id); }).join();

    QEventLoop loop;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(runs, 0);
}

namespace {

// The boot-clock timer descriptors this process holds, read from /proc
// (fdinfo gives "clockid: 7" for CLOCK_BOOTTIME).
int bootTimerDescriptors()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // These links point to names such as anon_inode:[timerfd] that are no real files, and QDir
    // leaves such links out unless System is set.
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        if (!QFileInfo(fds.filePath(fd)).symLinkTarget().contains(QStringLiteral("timerfd")))
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("clockid: 7"))
            ++count;
    }
    return count;
}

} // namespace

// A machine cannot be suspended from a test; what is checked is the mechanism
// that makes a suspend harmless: the wait is armed on the boot clock in the
// kernel (which fires at wake for a deadline passed while asleep), not on a
// monotonic timer that stands still while the machine sleeps. However many
// deadlines wait, a thread holds one such descriptor.
TEST(ClockSystem, DeadlinesShareOneBootClockTimerAndFireInOrder)
{
    Clock &clock = Clock::system();
    // Earlier tests may already have given this thread its descriptor, so the checks below allow
    // at most one more than this count.
    const int before = bootTimerDescriptors();
    const Instant start = clock.now();
    std::vector<int> fired;
    bool overdueFired = false;
    QEventLoop loop;

    // A deadline already behind us, as after a long sleep: due at the next turn of the loop.
    clock.schedule(start - 1h, [&] { overdueFired = true; });
    EXPECT_FALSE(overdueFired) << "never inside schedule()";
    TimerId cancelledByCallback{};
    // Scheduled latest first, so each new deadline is the earliest so far.
    for (int i = 199; i >= 0; --i) {
        // Deadlines run from 20ms for 0 to 29.95ms for 199. Timer 10 at 20.5ms cancels timer 150
        // at 27.5ms, and both may be due at the same wake-up, so a cancel must also reach a timer
        // already due.
        const TimerId id = clock.schedule(start + 20ms + i * 50us, [&, i] {
            fired.push_back(i);
            EXPECT_GE(clock.now(), start + 20ms + i * 50us);
            if (i == 10)
                clock.cancel(cancelledByCallback);
        });
        if (i == 150)
            cancelledByCallback = id;
    }
    EXPECT_LE(bootTimerDescriptors(), before + 1);

    clock.schedule(start + 40ms, [&] { loop.quit(); });
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_TRUE(overdueFired);
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i)
        if (i != 150)
            expected.push_back(i);
    EXPECT_EQ(fired, expected) << "deadline order, a timer cancelled by an earlier callback never fires";
    EXPECT_LE(bootTimerDescriptors(), before + 1);
}

TEST(ClockSystem, EachThreadsTimersFireOnThatThread)
{
    Clock &clock = Clock::system();
    std::atomic<int> onWorker{0};
    std::atomic<int> elsewhere{0};
    QThread worker;
    worker.start();
    QObject anchor;
    // Moving the object makes invokeMethod queue the lambdas to the worker, so schedule() itself
    // is called on that thread.
    anchor.moveToThread(&worker);
    const auto workerThread = &worker;
    for (int i = 0; i < 3; ++i) {
        QMetaObject::invokeMethod(&anchor, [&, workerThread, i] {
            clock.schedule(clock.now() + (3 - i) * 5ms, [&, workerThread] {
                (QThread::currentThread() == workerThread ? onWorker : elsewhere)++;
            });
        });
    }
    bool mainFired = false;
    clock.schedule(clock.now() + 5ms, [&] { mainFired = QThread::currentThread() == qApp->thread(); });
    EXPECT_TRUE(test::waitUntil([&] { return onWorker.load() == 3 && mainFired; }));
    EXPECT_EQ(elsewhere.load(), 0);
    // The thread must have ended before its QThread is destroyed, which Qt treats as fatal.
    worker.quit();
    worker.wait();
}
