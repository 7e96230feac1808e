// The service's running: requests, their merging and spacing, the ticker,
// status changes, change announcements, targets, restarts and cancellation.
#include "RoutineTestSupport.h"

#include "StatusChangeReason.h"

using namespace std::chrono_literals;

namespace nemba::test {
namespace {

// Tests here drive a running service around one bot: they move the test clock with advance and
// read how often the bot's routines were asked for, which shows the sweeps that reached it.
class RoutineServiceRunTest : public RoutineServiceFixture
{
protected:
    std::shared_ptr<RoutineBackend> bot;

    void SetUp() override { bot = makeBot(); }

    // Only the model varies between calls, so a test can change the status without changing which
    // bots are connected. Pumping events lets the service react before the next assertion.
    void setConnected(const QString &model)
    {
        registry->setStatus(BackendConnectionStatus::connected(model), bot->id(), StatusChangeReason::liveTraffic);
        pumpEvents();
    }
    void setOffline()
    {
        registry->setStatus(BackendConnectionStatus::offline(QStringLiteral("Gone")), bot->id(),
                            StatusChangeReason::liveTraffic);
        pumpEvents();
    }
};

TEST_F(RoutineServiceRunTest, RequestsDuringASweepMergeIntoOneSweepAfterTheGap)
{
    AsyncResult<void> gate;
    // The gate holds the sweep inside the bot's routine read. The read is counted before it waits,
    // so the count is already 1 while the sweep is still open.
    bot->routinesGate = gate;
    startService();
    ASSERT_EQ(bot->routineReads(), 1) << "a start with a connected bot sweeps at once";

    for (int i = 0; i < 10; ++i)
        service->requestSweep();
    advance(2s);
    bot->routinesGate.reset();
    gate.resolve();
    pumpEvents();
    // The sweep began at 0 s and ends at 2 s. The 5 s gap counts from the end, so the next sweep
    // is due at 7 s.
    const Instant ended = clock.now();
    EXPECT_EQ(service->lastSweepEndedAt(), ended);

    advance(4900ms);
    EXPECT_EQ(bot->routineReads(), 1);
    advance(100ms);
    EXPECT_EQ(bot->routineReads(), 2) << "one more sweep, 5 s after the end of the first";
    // Only 107 s have passed since the start, less than the ticker's 120 s, so a third read here
    // could only come from a request that was not merged.
    advance(100s);
    EXPECT_EQ(bot->routineReads(), 2);
}

TEST_F(RoutineServiceRunTest, ARequestWaitsOutOnlyWhatIsLeftOfTheGap)
{
    startService();
    ASSERT_EQ(bot->routineReads(), 1);

    advance(2s);
    service->requestSweep();
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 1);
    // The first sweep ended 2 s before the request, which leaves 3 s of the gap: 2999 ms is one
    // short, and the next millisecond releases the sweep.
    advance(2999ms);
    EXPECT_EQ(bot->routineReads(), 1);
    advance(1ms);
    EXPECT_EQ(bot->routineReads(), 2);

    advance(10s);
    service->requestSweep();
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 3) << "a request after the gap sweeps at once";
}

TEST_F(RoutineServiceRunTest, TheTickerSweepsEveryInterval)
{
    startService();
    // Ticks are due 120 s and 240 s after the start; 119 s shows that the first does not come
    // early.
    advance(119s);
    EXPECT_EQ(bot->routineReads(), 1);
    advance(1s);
    EXPECT_EQ(bot->routineReads(), 2);
    advance(120s);
    EXPECT_EQ(bot->routineReads(), 3);
}

TEST_F(RoutineServiceRunTest, AStartWithNothingConnectedWaitsForTheFirstConnection)
{
    // Going offline before the start leaves the service running with no sweep made, hence no end
    // time either.
    setOffline();
    startService();
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(bot->routineReads(), 0);
    EXPECT_EQ(service->lastSweepEndedAt(), std::nullopt);

    setConnected(QStringLiteral("m1"));
    EXPECT_EQ(bot->routineReads(), 1);
}

TEST_F(RoutineServiceRunTest, OnlyAChangedNonEmptySetOfConnectedBotsAsksForASweep)
{
    startService();
    // The gap has to be over before the status changes. Otherwise a wrongly requested sweep would
    // merely be held back and the unchanged count would prove nothing.
    advance(10s);
    setConnected(QStringLiteral("other model"));
    EXPECT_EQ(bot->routineReads(), 1) << "the same bots, another model";
    setOffline();
    EXPECT_EQ(bot->routineReads(), 1) << "nobody left to sweep";
    // The set goes from empty to one bot, so it is both changed and non-empty.
    setConnected(QStringLiteral("m1"));
    EXPECT_EQ(bot->routineReads(), 2);
}

TEST_F(RoutineServiceRunTest, AChangeAnnouncementAsksForASweepAndTheWatcherSurvivesAStop)
{
    startService();
    advance(10s);
    registry->announceChange(BackendChange{bot->id()});
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 2);

    service->stop();
    pumpEvents();
    registry->announceChange(BackendChange{bot->id()});
    advance(10s);
    EXPECT_EQ(bot->routineReads(), 2) << "nothing sweeps while stopped";
    service->start();
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 3) << "the connected bot after the restart";
    advance(10s);
    // Had the announcement made while stopped been remembered, it would have swept once the gap
    // after the restart was over, and the count below would be 5 instead of 4.
    registry->announceChange(BackendChange{bot->id()});
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 4);
}

TEST_F(RoutineServiceRunTest, NoteChatsSweepsOnlyForAChatThatReceivesResults)
{
    bot->routineList = {routine(QStringLiteral("r1"), QStringLiteral("s1"))};
    // Routine r1 originates in session s1, and the target maps s1 to chat-1. That pair is how the
    // first sweep learns that this bot delivers into chat-1.
    target->sessionChats.insert(QStringLiteral("s1"), QStringLiteral("chat-1"));
    startService();
    ASSERT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{QStringLiteral("chat-1")});
    advance(10s);

    service->noteChats(QStringLiteral("elsewhere"));
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 1);
    service->noteChats(QStringLiteral("chat-1"));
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 2);
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{QStringLiteral("chat-1")});

    // Known from an earlier sweep: still a sweep, though the bot went away.
    setOffline();
    advance(10s);
    // An offline bot is not read, so its count cannot show this sweep; a later end time does.
    const Instant before = *service->lastSweepEndedAt();
    service->noteChats(QStringLiteral("chat-1"));
    pumpEvents();
    EXPECT_GT(*service->lastSweepEndedAt(), before);
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{QStringLiteral("chat-1")});
}

TEST_F(RoutineServiceRunTest, TargetsAreListedOnceAndDroppedWhenReleased)
{
    startService();
    service->wake(target);
    EXPECT_EQ(service->targetCount(), 1);
    auto second = std::make_shared<FakeTarget>();
    service->wake(second);
    EXPECT_EQ(service->targetCount(), 2);
    // This drops the only owner outside the service. The count falls without a call to sleep, so
    // the service must not keep its targets alive.
    second.reset();
    EXPECT_EQ(service->targetCount(), 1);
}

TEST_F(RoutineServiceRunTest, TheLastTargetToSleepStopsTheServiceAndAWakeStartsItAgain)
{
    startService();
    auto second = std::make_shared<FakeTarget>();
    service->wake(second);
    service->sleep(target);
    EXPECT_TRUE(service->isRunning());
    service->sleep(second);
    EXPECT_FALSE(service->isRunning());
    // Long enough for two ticks of 120 s, had the ticker survived the stop.
    advance(300s);
    EXPECT_EQ(bot->routineReads(), 1) << "no ticks while stopped";

    service->wake(target);
    pumpEvents();
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(bot->routineReads(), 2);
}

TEST_F(RoutineServiceRunTest, ARestartMidSweepSweepsAgainOnlyAfterTheOldSweepStopped)
{
    auto second = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("second")});
    makeRegistry({bot, second});
    AsyncResult<void> gate;
    bot->routinesGate = gate;
    startService();
    ASSERT_EQ(bot->routineReads(), 1);

    // Starting again while a sweep is held at the gate replaces the loop, but two sweeps must not
    // overlap.
    service->start();
    pumpEvents();
    EXPECT_EQ(bot->routineReads(), 1) << "the new loop waits for the old one";
    bot->routinesGate.reset();
    gate.resolve();
    pumpEvents();
    // The old sweep stopped before the second bot; the new one swept both.
    EXPECT_EQ(bot->routineReads(), 2);
    // A count of 2 would mean that the replaced sweep had gone on to the second bot after its gate
    // opened.
    EXPECT_EQ(second->routineReads(), 1);
}

TEST_F(RoutineServiceRunTest, ACancelledSweepKeepsWhatItLearntButNotItsEnd)
{
    auto second = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("second")});
    makeRegistry({bot, second});
    bot->routineList = {routine(QStringLiteral("r1"), QStringLiteral("s1"))};
    target->sessionChats.insert(QStringLiteral("s1"), QStringLiteral("chat-1"));
    startService();
    const std::optional<Instant> firstEnd = service->lastSweepEndedAt();
    ASSERT_TRUE(firstEnd);
    // The same session now leads to another chat, so the second sweep has something new to learn.
    target->sessionChats.insert(QStringLiteral("s1"), QStringLiteral("chat-2"));

    advance(10s);
    AsyncResult<void> gate;
    // The gate is on the second bot, so the stop falls after the first bot's part is complete and
    // before the sweep as a whole is.
    second->routinesGate = gate;
    service->requestSweep();
    pumpEvents();
    ASSERT_EQ(second->routineReads(), 2);
    service->stop();
    second->routinesGate.reset();
    gate.resolve();
    pumpEvents();
    EXPECT_EQ(service->lastSweepEndedAt(), firstEnd);
    // Chats are stored bot by bot, not at the end of the sweep: chat-2 is kept even though the end
    // time is still that of the first sweep.
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{QStringLiteral("chat-2")});
}

TEST_F(RoutineServiceRunTest, AReleasedServiceEndsItsTasks)
{
    AsyncResult<void> gate;
    bot->routinesGate = gate;
    startService();
    // The service goes away while its sweep is suspended, so the sweep resumes with its owner gone
    // and has to end without another read.
    service.reset();
    bot->routinesGate.reset();
    gate.resolve();
    pumpEvents();
    advance(300s);
    EXPECT_EQ(bot->routineReads(), 1);
    // Neither the ticker nor a wait for the gap may leave a timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
} // namespace nemba::test
