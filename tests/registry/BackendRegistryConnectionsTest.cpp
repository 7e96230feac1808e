/*
 * Drives recovery requests, connection passes, capability refreshes and change events through the
 * registry, and reads the results from the fake connections' call log. Fakes hold a pass or a
 * check open through an AsyncResult that the test resolves later, and the fake clock moves time by
 * exact amounts. Coroutines advance when pumpEvents() runs, so the tests pump after each step that
 * should wake a waiter, and also before claiming that one is still waiting.
 */
#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class RegistryConnectionsTest : public RegistryFixture
{
protected:
    // Marks a bot connected without running a probe, as if live traffic had shown it to be
    // reachable.
    void connect(BackendRegistry &registry, const BackendID &id)
    {
        registry.setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), id, StatusChangeReason::liveTraffic);
    }

    // Shared between the test and the wrapper coroutine, so it outlives whichever of them finishes
    // first.
    struct Watched
    {
        bool done = false;
        std::exception_ptr error;
    };

    // Starts `task` and tells when it has ended.
    static std::shared_ptr<Watched> watch(QCoro::Task<> task)
    {
        auto state = std::make_shared<Watched>();
        // The lambda captures nothing and takes both values as parameters. Parameters are moved
        // into the coroutine frame, while captures would live in the temporary lambda and dangle
        // after the first suspension.
        [](QCoro::Task<> task, std::shared_ptr<Watched> state) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                state->error = std::current_exception();
            }
            // Reached after a failure as well, so done means ended, not succeeded.
            state->done = true;
        }(std::move(task), state);
        return state;
    }
};

} // namespace

TEST_F(RegistryConnectionsTest, RecoveryRoundsFollowWhereTheRequestComesFrom)
{
    const auto registry = makeRegistry();
    registry->recoverConnections();
    registry->retryConnections();
    registry->noteBecameActive();
    registry->noteEnteredBackground();
    EXPECT_TRUE(connections->background);
    registry->noteBecameActive();
    EXPECT_FALSE(connections->background);
    registry->noteBecameActive();
    // In order of the calls: an automatic recovery asks for 2, a retry for 1, and becoming active
    // for 2 unless the app was in the background before, which gives 1. The last call gives 2
    // again, so the background mark is used up by one activation.
    EXPECT_EQ(connections->calls(QStringLiteral("recover")),
              (QStringList{QStringLiteral("recover 2"), QStringLiteral("recover 1"), QStringLiteral("recover 2"),
                           QStringLiteral("recover 1"), QStringLiteral("recover 2")}));
}

TEST_F(RegistryConnectionsTest, WaitingForAPassAlsoWaitsForTheNextOne)
{
    const auto registry = makeRegistry();
    // With no pass running the wait ends without suspending, so done is already true although no
    // events were pumped.
    EXPECT_TRUE(watch(registry->waitForConnectionPass())->done);

    connections->runningPass = AsyncResult<void>();
    const auto waiting = watch(registry->waitForConnectionPass());
    pumpEvents();
    EXPECT_FALSE(waiting->done);

    // The pass ends and another one starts before the waiter looks again.
    const AsyncResult<void> first = *connections->runningPass;
    connections->runningPass = AsyncResult<void>();
    // The handle to the first pass was copied before the field was overwritten; otherwise nothing
    // could resolve it any more. When the waiter wakes it finds the second pass and must go on
    // waiting, so checking once would not be enough.
    first.resolve();
    pumpEvents();
    EXPECT_FALSE(waiting->done);

    connections->runningPass->resolve();
    pumpEvents();
    EXPECT_TRUE(waiting->done);
}

TEST_F(RegistryConnectionsTest, CapabilitiesOfConnectedBotsAreRefreshedAtMostEvery15Seconds)
{
    seed({managedBot(localComputerID, QStringLiteral("a")), directBot(QStringLiteral("d")),
          managedBot(localComputerID, QStringLiteral("b"))});
    const auto registry = makeRegistry();

    // Nothing connected: no check, and the interval is not armed.
    runSync(registry->refreshConnectedCapabilities());
    EXPECT_TRUE(connections->calls(QStringLiteral("checkNow")).isEmpty());

    // Connected in the order b, a, while the expected calls list a, b: the bots are checked in the
    // order of the configuration. The direct bot between them never connects and is left out.
    connect(*registry, botID(QStringLiteral("managed.local.b")));
    connect(*registry, botID(QStringLiteral("managed.local.a")));
    // Runs at once although the clock has not moved since the empty refresh, which shows that the
    // empty one did not start the interval.
    runSync(registry->refreshConnectedCapabilities());
    clock.advance(std::chrono::milliseconds(14999));
    runSync(registry->refreshConnectedCapabilities());
    // 14999 ms after the last check was still too early; this step makes it exactly 15000 ms, and
    // the limit itself counts as elapsed. Three refreshes thus give two checks.
    clock.advance(std::chrono::milliseconds(1));
    runSync(registry->refreshConnectedCapabilities());

    EXPECT_EQ(connections->calls(QStringLiteral("checkNow")),
              (QStringList{QStringLiteral("checkNow managed.local.a,managed.local.b"),
                           QStringLiteral("checkNow managed.local.a,managed.local.b")}));
}

TEST_F(RegistryConnectionsTest, ARefreshEndsWhenItsChecksHaveRun)
{
    seed({managedBot(localComputerID, QStringLiteral("a"))});
    const auto registry = makeRegistry();
    connect(*registry, botID(QStringLiteral("managed.local.a")));
    // Keeps the check open, so the refresh can be seen waiting for it instead of ending once the
    // check is requested.
    connections->checkGate = AsyncResult<void>();

    const auto refreshing = watch(registry->refreshConnectedCapabilities());
    pumpEvents();
    EXPECT_FALSE(refreshing->done);
    connections->checkGate->resolve();
    pumpEvents();
    EXPECT_TRUE(refreshing->done);
}

TEST_F(RegistryConnectionsTest, ASlowListenerHearsOfEveryChangedBotOnceInOrder)
{
    const auto registry = makeRegistry();
    const BackendChangeStream changes = registry->backendChanges();
    // Five announcements, three bots. A repeat of a bot still waiting to be read is folded into
    // its first place, so a, b, a, c, b is heard as a, b, c.
    for (const char *id : {"a", "b", "a", "c", "b"})
        registry->announceChange(BackendChange{botID(QString::fromUtf8(id))});

    QStringList heard;
    for (int i = 0; i < 3; ++i)
        heard.append(runSync(changes.next())->backendID.rawValue);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    // A change after the listener took one is heard again.
    registry->announceChange(BackendChange{botID(QStringLiteral("a"))});
    EXPECT_EQ(runSync(changes.next())->backendID, botID(QStringLiteral("a")));

    // A listener that waits is woken by the next announcement.
    std::optional<BackendChange> received;
    // The stream is passed by value and so lives in the coroutine frame; the result goes out
    // through a reference to a variable of the test, which outlasts the wait.
    [](BackendChangeStream stream, std::optional<BackendChange> &out) -> QCoro::Task<> {
        out = co_await stream.next();
    }(changes, received);
    pumpEvents();
    EXPECT_FALSE(received);
    registry->announceChange(BackendChange{botID(QStringLiteral("d"))});
    pumpEvents();
    EXPECT_EQ(received, BackendChange{botID(QStringLiteral("d"))});
}

TEST_F(RegistryConnectionsTest, CapabilityEventsOfTheCurrentInstanceAskForChecks)
{
    const BackendConfiguration bot = managedBot(localComputerID, QStringLiteral("a"));
    seed({bot});
    const auto registry = makeRegistry();
    auto instance = std::make_shared<TestAgentBackend>(bot.id);
    // The factory now hands out this instance, so the test can send events from the very object
    // the registry is listening to.
    factory->backend = instance;
    registry->setLocalResponsesTransport(localTransports());
    // Resolving creates the instance's generation, which recordAdapterSuccess() needs further down
    // to match the success to this instance.
    const ResolvedAgentAdapter adapter = runSync(registry->resolveAdapter(bot.id));

    // Connected: checked at once.
    connect(*registry, bot.id);
    instance->capabilityEvents.send(BackendChange{bot.id});
    pumpEvents();
    EXPECT_EQ(connections->calls(QStringLiteral("checkNow")), QStringList{QStringLiteral("checkNow managed.local.a")});

    // Not connected: remembered for the next success of this instance.
    registry->setStatus(BackendConnectionStatus::offline(QStringLiteral("x")), bot.id, StatusChangeReason::checkFailed);
    instance->capabilityEvents.send(BackendChange{bot.id});
    pumpEvents();
    EXPECT_EQ(connections->calls(QStringLiteral("checkNow")).size(), 1);
    registry->setCapabilities(bot.id, BackendCapabilities{});
    // Emptied so that the record found after the success must have been made by it, as the
    // remembered event asks for a check.
    connections->scheduleRecords.records.clear();
    registry->recordAdapterSuccess(bot.id, adapter.generation);
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::connected(QString()));
    EXPECT_TRUE(connections->scheduleRecords.records.contains(ConnectionTarget::agent(bot.id)));

    // A dropped instance's events are ignored.
    registry->dropInstance(bot.id);
    instance->capabilityEvents.send(BackendChange{bot.id});
    pumpEvents();
    // Still the single call from the connected phase; neither the offline event nor the one after
    // the drop added another.
    EXPECT_EQ(connections->calls(QStringLiteral("checkNow")).size(), 1);
}

TEST_F(RegistryConnectionsTest, AWatcherWithoutAGenerationIgnoresItsEvents)
{
    const BackendID id = botID(QStringLiteral("managed.local.a"));
    seed({managedBot(localComputerID, QStringLiteral("a"))});
    const auto registry = makeRegistry();
    connect(*registry, id);
    auto instance = std::make_shared<TestAgentBackend>(id);
    // Started directly, without resolveAdapter(), so the registry holds no generation for this
    // bot. The bot is connected, so an accepted event would have shown up as a checkNow call.
    registry->startCapabilityWatcher(instance, id);
    instance->capabilityEvents.send(BackendChange{id});
    pumpEvents();
    EXPECT_TRUE(connections->calls(QStringLiteral("checkNow")).isEmpty());
}

TEST_F(RegistryConnectionsTest, SupersedingARequestOfABotWithoutRecordCreatesOnlyTheRequest)
{
    const auto registry = makeRegistry();
    const BackendID id = botID(QStringLiteral("x"));
    EXPECT_FALSE(registry->runtime(id));
    registry->supersedeConnectRequest(id);
    const auto runtime = registry->runtime(id);
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(runtime->connectRequest);
    // The new record must not look as if the bot had an instance or a route; just the request is
    // filled in.
    EXPECT_FALSE(runtime->instance || runtime->instanceGeneration || runtime->instanceTarget || runtime->route
                 || runtime->routeRevision || runtime->target);
    // A random id stands for an older request: it is not current, while the stored one is.
    EXPECT_FALSE(registry->isCurrentConnectRequest(id, QUuid::createUuid()));
    EXPECT_TRUE(registry->isCurrentConnectRequest(id, *runtime->connectRequest));
}
