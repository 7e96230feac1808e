/*
 * Checks the store that loads each bot's routines and keeps one state per bot: loading, a sorted
 * list, unsupported or failed. A RoutineBackend in the registry supplies the list, an error, or a
 * gate that holds its answer back. The tests start loads, read the state in between, then resolve
 * the gate and run the loads to their end, which shows what happens when loads overlap or the bot
 * disconnects. They also cover pausing a routine and listing the sessions one can start from.
 */
#include "RoutinesStore.h"

#include "RoutineTestSupport.h"

#include "BackendError.h"
#include "foundation/system/NembaError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using Loaded = RoutinesStore::Loaded;

// routine() derives the name from the id; setting it separately lets a test tell sorting by name
// from sorting by id.
BackendRoutine named(const QString &id, const QString &name, bool enabled = true,
                     std::optional<QDateTime> nextRunAt = std::nullopt)
{
    BackendRoutine made = routine(id, std::nullopt);
    made.name = name;
    made.isEnabled = enabled;
    made.nextRunAt = std::move(nextRunAt);
    return made;
}

QStringList ids(const QList<BackendRoutine> &routines)
{
    QStringList found;
    for (const BackendRoutine &routine : routines)
        found.append(routine.id);
    return found;
}

class RoutinesStoreTest : public RoutineServiceFixture
{
protected:
    std::shared_ptr<RoutineBackend> bot;
    std::unique_ptr<RoutinesStore> store;

    void SetUp() override
    {
        bot = makeBot();
        store = std::make_unique<RoutinesStore>(*registry);
    }
    void TearDown() override
    {
        // The store was built on the registry, so it goes first, while the registry is still
        // there.
        store.reset();
        RoutineServiceFixture::TearDown();
    }
    void setStatus(const BackendConnectionStatus &status)
    {
        // Goes through the registry, as the store looks up the connection there and not on the
        // bot.
        registry->setStatus(status, bot->id(), StatusChangeReason::liveTraffic);
    }
};

TEST_F(RoutinesStoreTest, RoutinesSortEnabledThenByNextRunThenByName)
{
    const QDateTime nine(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC);
    // The two dated routines lead by time, then the undated ones by name. "run 2" comes before
    // "Run 10" because digits compare as a number and case is ignored. The paused one is last
    // although its name, "A", would sort first.
    const QList<BackendRoutine> listed = {named("paused", "A", false),         named("run 10", "Run 10"),
                                          named("late", "Z", true, nine.addSecs(3600)), named("run 2", "run 2"),
                                          named("early", "Z", true, nine),       named("twin-1", "Same"),
                                          named("twin-2", "same")};
    EXPECT_EQ(ids(RoutinesStore::sorted(listed)),
              (QStringList{"early", "late", "run 2", "run 10", "twin-1", "twin-2", "paused"}));
}

TEST_F(RoutinesStoreTest, ALoadShowsLoadingThenTheSortedListAndAReloadKeepsItMeanwhile)
{
    bot->routineList = {named("b", "B"), named("a", "A")};
    AsyncResult<void> gate;
    bot->routinesGate = gate;
    // The load runs as far as the gate right away, so the loading state is visible before any
    // event is pumped.
    auto first = store->load(bot->id());
    EXPECT_EQ(store->state(bot->id()), Loaded::loading());
    // Clearing the member only lets later calls through. The load already waiting is released by
    // resolve().
    bot->routinesGate.reset();
    gate.resolve();
    runSync(std::move(first));
    EXPECT_EQ(ids(store->state(bot->id())->routines()), (QStringList{"a", "b"}));
    EXPECT_EQ(store->routine(QStringLiteral("b"), bot->id())->name, QStringLiteral("B"));
    EXPECT_EQ(store->routine(QStringLiteral("zz"), bot->id()), std::nullopt);

    AsyncResult<void> second;
    bot->routinesGate = second;
    bot->routineList = {named("c", "C")};
    auto reload = store->load(bot->id());
    // Loading shows only when there is no list yet; a reload leaves the old one in place until the
    // new answer is in.
    EXPECT_EQ(ids(store->state(bot->id())->routines()), (QStringList{"a", "b"}));
    bot->routinesGate.reset();
    second.resolve();
    runSync(std::move(reload));
    EXPECT_EQ(ids(store->state(bot->id())->routines()), QStringList{"c"});
}

TEST_F(RoutinesStoreTest, TheLastStartedLoadWins)
{
    AsyncResult<void> slow;
    bot->routinesGate = slow;
    bot->routineList = {named("old", "Old")};
    // Held at the gate, so the load started after it finishes before it.
    auto first = store->load(bot->id());
    bot->routinesGate.reset();
    auto second = store->load(bot->id());
    runSync(std::move(second));
    // Changed before the gate opens, so if the first load's late answer were taken, the state
    // would show "stale" and not "old".
    bot->routineList = {named("stale", "Stale")};
    slow.resolve();
    runSync(std::move(first));
    EXPECT_EQ(ids(store->state(bot->id())->routines()), QStringList{"old"});
}

TEST_F(RoutinesStoreTest, ABotThatIsNotConnectedFailsAtOnceAndALateAnswerIsDropped)
{
    // Starting from a loaded list shows that losing the connection replaces it, where a reload
    // would have kept it.
    runSync(store->load(bot->id()));
    AsyncResult<void> gate;
    bot->routinesGate = gate;
    // Begun while connected and held through all four status changes below.
    auto pending = store->load(bot->id());
    for (const BackendConnectionStatus &status :
         {BackendConnectionStatus::offline(QStringLiteral("x")), BackendConnectionStatus::unavailable(QStringLiteral("x")),
          BackendConnectionStatus::connecting(), BackendConnectionStatus::notConfigured()}) {
        setStatus(status);
        runSync(store->load(bot->id()));
        EXPECT_EQ(store->state(bot->id()), Loaded::failed(QStringLiteral("Not connected")));
    }
    // The held answer arrives only now, after newer loads have failed, and must not overwrite
    // their result.
    bot->routinesGate.reset();
    gate.resolve();
    runSync(std::move(pending));
    EXPECT_EQ(store->state(bot->id()), Loaded::failed(QStringLiteral("Not connected")));
    EXPECT_EQ(store->routine(QStringLiteral("r"), bot->id()), std::nullopt);
}

TEST_F(RoutinesStoreTest, ErrorsBecomeUnsupportedOrFailed)
{
    bot->routinesError = std::make_exception_ptr(BackendError::unsupported(QStringLiteral("Any text.")));
    runSync(store->load(bot->id()));
    // This error has a state of its own and its text is dropped, while a server error keeps its
    // text in the failed state.
    EXPECT_EQ(store->state(bot->id()), Loaded::unsupported());
    bot->routinesError = std::make_exception_ptr(BackendError::server(QStringLiteral("The bot broke.")));
    runSync(store->load(bot->id()));
    EXPECT_EQ(store->state(bot->id()), Loaded::failed(QStringLiteral("The bot broke.")));
}

TEST_F(RoutinesStoreTest, BotsNeedRoutineManagementButLoadAllLoadsEveryBot)
{
    EXPECT_TRUE(store->bots().isEmpty()) << "no capabilities known yet";
    BackendCapabilities capabilities;
    capabilities.routineManagement = true;
    registry->setCapabilities(bot->id(), capabilities);
    ASSERT_EQ(store->bots().size(), 1);
    capabilities.routineManagement = false;
    registry->setCapabilities(bot->id(), capabilities);
    EXPECT_TRUE(store->bots().isEmpty());

    bot->routineList = {named("a", "A")};
    // The capability is off at this point, so bots() is empty, yet loadAll() still loads the bot.
    runSync(store->loadAll());
    EXPECT_EQ(ids(store->state(bot->id())->routines()), QStringList{"a"});
}

TEST_F(RoutinesStoreTest, PausingReloadsAndAnUnknownBotIsNotConnected)
{
    bot->routineList = {named("a", "A")};
    runSync(store->setEnabled(QStringLiteral("a"), false, bot->id()));
    // The change is sent first and the list fetched after it, so the state comes from the bot's
    // answer.
    EXPECT_THAT(bot->log, ::testing::ElementsAre("setEnabled a false", "routines"));
    EXPECT_FALSE(store->state(bot->id())->routines().first().isEnabled);

    const BackendID unknown{QStringLiteral("unknown")};
    EXPECT_THROW(runSync(store->setEnabled(QStringLiteral("a"), true, unknown)), BackendError);
    // Caught by hand because the text of the error is checked, not just its type.
    std::exception_ptr failure;
    try {
        (void)store->backend(unknown);
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(describeError(failure), QStringLiteral("This bot is not connected."));
    // Failing for an unknown bot must not leave a state entry behind for it.
    EXPECT_FALSE(store->byBot().contains(unknown));
}

TEST_F(RoutinesStoreTest, OriginSessionsLeaveOutRunsAndPutUndatedLast)
{
    BackendSession undated = run(QStringLiteral("undated"), QString(), std::nullopt);
    undated.origin = BackendSessionOrigin::interactive;
    // run() builds a routine's session, so its routine id has to go as well as its origin before
    // it can pass for an ordinary one.
    undated.routineID.reset();
    BackendSession older = undated;
    older.id = QStringLiteral("older");
    // A session with no stated origin still counts; only those made by a routine are left out.
    older.origin.reset();
    older.updatedAt = wall(8);
    BackendSession newer = undated;
    newer.id = QStringLiteral("newer");
    newer.updatedAt = wall(9);
    // Listed out of order on purpose. The run has the latest date, so it would come first if it
    // were not filtered out.
    bot->sessions = {undated, run(QStringLiteral("a-run"), QStringLiteral("r"), wall(10)), older, newer};
    QStringList found;
    for (const BackendSession &session : runSync(store->originSessions(bot->id())))
        found.append(session.id);
    EXPECT_EQ(found, (QStringList{"newer", "older", "undated"}));
}

} // namespace
} // namespace nemba::test
