/*
 * Checks that a back end handed out by the registry passes each operation to the bot's current
 * instance and reports the outcome to the connection supervisor. Test instances record their
 * calls, so the tests can tell which instance answered, even after the registry has dropped one
 * and built another. Turns are held open with a gate, which lets a test rebuild the bot, cancel or
 * answer a question while a turn is running. The central rule is that answers for a session go to
 * the instance running its turn, and to the current instance once that turn has ended.
 */
#include "RegistryTestSupport.h"

#include "SupervisedBackend.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nemba;
using namespace nemba::test;

namespace {

// Works on two managed bots: "a" on the local computer, used by most tests, and "b" on the paired
// computer "n1", used where a reconnection or a second bot is needed.
class SupervisedBackendTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        // The instance factory and the stored configurations have to be in place before
        // makeRegistry, and the local transports are handed to the finished registry.
        buildFreshInstances();
        seed({bot, managedBot(QStringLiteral("n1"), QStringLiteral("b"))},
             {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"))});
        registry = makeRegistry();
        registry->setLocalResponsesTransport(localTransports());
    }

    // The newest instance, or null while none has been built. Tests therefore run an operation
    // such as capabilities() before they ask for it.
    std::shared_ptr<TestAgentBackend> latest() const { return instances.isEmpty() ? nullptr : instances.last(); }

    // Starts a turn and keeps its outcome.
    struct Turn
    {
        // Becomes true after the result or the error is stored, so a true value means the outcome
        // can be read.
        bool done = false;
        std::optional<BackendResult> result;
        std::exception_ptr error;
    };
    // Starts the turn without waiting for it. The back end is taken by reference and is needed
    // during the call alone, which lets a test drop it while the turn goes on.
    static std::shared_ptr<Turn> startTurn(AgentBackend &backend, const QString &sessionID,
                                           CancellationToken token = {})
    {
        auto turn = std::make_shared<Turn>();
        BackendInput input;
        input.text = QStringLiteral("hi");
        // A captureless coroutine that gets everything as parameters, which live in its frame.
        // Captures would be gone once this temporary lambda is destroyed, while the turn may still
        // be suspended.
        [](QCoro::Task<BackendResult> task, std::shared_ptr<Turn> turn) -> QCoro::Task<> {
            try {
                turn->result = co_await std::move(task);
            } catch (...) {
                turn->error = std::current_exception();
            }
            turn->done = true;
        }(backend.send(sessionID, input, [](BackendUpdate) -> QCoro::Task<> { co_return; }, std::move(token)), turn);
        return turn;
    }

    // Appears in the recorded calls as {"approval":{"_0":"yes"}}, the text the tests search for.
    static BackendInteractionResolution approval() { return BackendInteractionResolution::approval(QStringLiteral("yes")); }

    // Its raw id is "managed.local.a", as seen in the supervisor's log.
    const BackendConfiguration bot = managedBot(localComputerID, QStringLiteral("a"), QStringLiteral("Ada"));
    std::unique_ptr<BackendRegistry> registry;
};

} // namespace

// Runs all 23 operations through one handed-out back end and compares the instance's log with the
// expected calls. A new operation needs an entry in the array, a line in the expected list and a
// higher success count.
TEST_F(SupervisedBackendTest, EveryOperationReachesTheSameOperationOfTheCurrentInstance)
{
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    ASSERT_TRUE(supervised);
    EXPECT_EQ(supervised->id(), bot.id);
    EXPECT_EQ(supervised->descriptor().name, QStringLiteral("Ada"));

    BackendRoutineDraft draft;
    draft.name = QStringLiteral("daily");
    BackendSessionConfigurationChange options;
    options.model = BackendOverrideChange::set(QStringLiteral("gpt"));
    BackendInput input;
    input.text = QStringLiteral("hello");
    // Gives operations with different result types one common shape by awaiting each and
    // discarding its value. The lambdas with captures are not coroutines themselves: they start
    // the operation and hand its task to an inner coroutine as a parameter, so no capture is read
    // after a suspension.
    const std::function<QCoro::Task<>(AgentBackend &)> operations[] = {
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.capabilities(); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.listSessions(); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.listSessionsOfOrigin(BackendSessionOrigin::routine); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.routines(); },
        [draft](AgentBackend &b) { return [](QCoro::Task<BackendRoutine> t) -> QCoro::Task<> { (void)co_await std::move(t); }(b.createRoutine(draft)); },
        [draft](AgentBackend &b) {
            return [](QCoro::Task<BackendRoutine> t) -> QCoro::Task<> { (void)co_await std::move(t); }(b.updateRoutine(QStringLiteral("r1"), draft));
        },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.setRoutineEnabled(QStringLiteral("r1"), false); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.runRoutine(QStringLiteral("r1")); },
        [](AgentBackend &b) { return b.deleteRoutine(QStringLiteral("r1")); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.routineRuns(QStringLiteral("r1"), 7); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.createSession(QStringLiteral("T"), std::nullopt); },
        [](AgentBackend &b) -> QCoro::Task<> {
            (void)co_await b.createSessionWithKey(QStringLiteral("T"), QStringLiteral("be brief"), QStringLiteral("k1"));
        },
        [options](AgentBackend &b) {
            return [](QCoro::Task<BackendSession> t) -> QCoro::Task<> { (void)co_await std::move(t); }(
                b.createSessionWithOptions(QStringLiteral("T"), std::nullopt, options, QStringLiteral("k2")));
        },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.history(QStringLiteral("s1")); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.refreshHistory(QStringLiteral("s1"), {}); },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.loadFile(BackendFileHandle{QStringLiteral("f1")}, QStringLiteral("s1")); },
        [](AgentBackend &b) -> QCoro::Task<> {
            (void)co_await b.loadFileVariant(BackendFileHandle{QStringLiteral("f1")}, QStringLiteral("s1"), FileRepresentation::preview);
        },
        [input](AgentBackend &b) {
            return [](QCoro::Task<BackendResult> t) -> QCoro::Task<> { (void)co_await std::move(t); }(
                b.send(QStringLiteral("s1"), input, [](BackendUpdate) -> QCoro::Task<> { co_return; }));
        },
        [](AgentBackend &b) {
            return [](QCoro::Task<BackendInteraction> t) -> QCoro::Task<> { (void)co_await std::move(t); }(
                b.respond(QStringLiteral("s1"), QStringLiteral("i1"), approval()));
        },
        [](AgentBackend &b) -> QCoro::Task<> { (void)co_await b.pendingInteractions(QStringLiteral("s1")); },
        [](AgentBackend &b) { return b.renameSession(QStringLiteral("s1"), QStringLiteral("New")); },
        [](AgentBackend &b) { return b.setSessionHidden(QStringLiteral("s1"), true); },
        [](AgentBackend &b) { return b.deleteSession(QStringLiteral("s1")); },
    };
    // Run one after another, so the log has the same order as the array and can be compared as a
    // list.
    for (const auto &operation : operations)
        runSync(operation(*supervised));

    // A single instance served all the operations; they did not each build one of their own.
    ASSERT_EQ(instances.size(), 1);
    // Each entry is the operation's name and its arguments. A missing value is shown as "-", as in
    // "createSession T -", and a flag as 0 or 1, so setRoutineEnabled with false reads
    // "setRoutineEnabled r1 0".
    EXPECT_EQ(instances.first()->calls,
              (QStringList{
                  QStringLiteral("capabilities"),
                  QStringLiteral("listSessions"),
                  QStringLiteral("listSessionsOfOrigin routine"),
                  QStringLiteral("routines"),
                  QStringLiteral("createRoutine daily"),
                  QStringLiteral("updateRoutine r1 daily"),
                  QStringLiteral("setRoutineEnabled r1 0"),
                  QStringLiteral("runRoutine r1"),
                  QStringLiteral("deleteRoutine r1"),
                  QStringLiteral("routineRuns r1 7"),
                  QStringLiteral("createSession T -"),
                  QStringLiteral("createSessionWithKey T be brief k1"),
                  QStringLiteral(R"(createSessionWithOptions T - {"model":{"operation":"set","value":"gpt"}} k2)"),
                  QStringLiteral("history s1"),
                  QStringLiteral("refreshHistory s1 0"),
                  QStringLiteral("loadFile f1 s1"),
                  QStringLiteral("loadFileVariant f1 s1 preview"),
                  QStringLiteral("send s1 hello"),
                  QStringLiteral(R"(respond s1 i1 {"approval":{"_0":"yes"}})"),
                  QStringLiteral("pendingInteractions s1"),
                  QStringLiteral("renameSession s1 New"),
                  QStringLiteral("setSessionHidden s1 1"),
                  QStringLiteral("deleteSession s1"),
              }));
    // Every one of them was reported as live traffic before its caller went on.
    EXPECT_EQ(connections->calls(QStringLiteral("recordLiveSuccess")).size(), 23);
}

// Two failures that differ only in kind: "unsupported" says something about the bot's abilities
// and leaves the status alone, while "unreachable" says something about the connection and takes
// the bot offline.
TEST_F(SupervisedBackendTest, AnOperationTheBotLacksFailsWithItsSentenceAndLeavesTheStatus)
{
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), bot.id, StatusChangeReason::liveTraffic);
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    // Set on the instance that the capabilities() call above has just built. The operations that
    // follow fail with it until it is replaced.
    latest()->failure = std::make_exception_ptr(BackendError::unsupported(QStringLiteral("This bot does not list its sessions.")));

    EXPECT_EQ(sentenceOf(failureOf(supervised->listSessions())), QStringLiteral("This bot does not list its sessions."));
    // Still the status set at the start, so a refusal did not count against the connection.
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::connected(QStringLiteral("m")));

    // A connection failure of the current instance does take it offline, before the caller hears of it.
    latest()->failure = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("It went away.")));
    EXPECT_EQ(sentenceOf(failureOf(supervised->routines())), QStringLiteral("It went away."));
    // The offline status carries the same sentence the caller received.
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(QStringLiteral("It went away.")));
    // The full list has one entry although two operations failed: the unsupported one was not
    // recorded as a connection failure.
    EXPECT_EQ(connections->calls(QStringLiteral("recordLiveFailure")), QStringList{QStringLiteral("recordLiveFailure managed.local.a")});
}

TEST_F(SupervisedBackendTest, ABotRemovedAfterTheHandOutIsNoLongerSetUp)
{
    // The back end is handed out first and the bot removed afterwards, so the supervised object
    // exists without a configuration behind it.
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    registry->removeConfiguration(bot.id);
    // Clears what the removal itself may have logged, so the check for an empty log covers the two
    // attempts that follow.
    connections->log.clear();

    EXPECT_EQ(sentenceOf(failureOf(supervised->listSessions())), QStringLiteral("This bot is no longer set up."));
    // A turn must fail through its task like the other operations, so the error is read from the
    // stored outcome.
    const auto turn = startTurn(*supervised, QStringLiteral("s1"));
    pumpEvents();
    EXPECT_EQ(sentenceOf(turn->error), QStringLiteral("This bot is no longer set up."));
    // With no bot left there is no connection to report on, neither a success nor a failure.
    EXPECT_TRUE(connections->log.isEmpty());
    EXPECT_FALSE(registry->backend(bot.id));
    // Loading a file through the registry looks the bot up anew and fails with a sentence of its
    // own, different from that of the older handed-out back end.
    EXPECT_EQ(sentenceOf(failureOf(registry->loadFile(bot.id, QStringLiteral("s1"), BackendFileHandle{QStringLiteral("f")}, false))),
              QStringLiteral("That agent is no longer connected."));
}

// A question asked during a turn can be answered only where the turn runs. The test rebuilds the
// bot in the middle of a turn and follows where answers go before and after the turn ends.
TEST_F(SupervisedBackendTest, AnswersDuringATurnReachTheInstanceThatRunsIt)
{
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    const std::shared_ptr<TestAgentBackend> running = latest();
    // An unresolved gate keeps send() suspended on this instance until the test resolves it.
    running->turnGate = AsyncResult<BackendResult>();
    const auto turn = startTurn(*supervised, QStringLiteral("s1"));
    // Lets the turn reach the instance; the rebuild below has to happen while it is already
    // running there.
    pumpEvents();
    ASSERT_FALSE(turn->done);

    // The bot is rebuilt meanwhile (a reconnection, say).
    registry->dropInstance(bot.id);
    (void)runSync(registry->resolveAdapter(bot.id));
    const std::shared_ptr<TestAgentBackend> rebuilt = latest();
    // Without two distinct instances the checks below could not tell where an answer went.
    ASSERT_NE(rebuilt, running);
    // Drops the earlier reports, so any success found later must come from answers given to the
    // older instance.
    connections->log.clear();

    runSync(supervised->respond(QStringLiteral("s1"), QStringLiteral("i1"), approval()));
    runSync(supervised->pendingInteractions(QStringLiteral("s1")));
    EXPECT_TRUE(running->calls.contains(QStringLiteral(R"(respond s1 i1 {"approval":{"_0":"yes"}})")));
    EXPECT_TRUE(running->calls.contains(QStringLiteral("pendingInteractions s1")));
    // Reports about the older instance change nothing.
    EXPECT_TRUE(connections->calls(QStringLiteral("recordLiveSuccess")).isEmpty());

    // Another session, and another supervised back end, use the current instance.
    runSync(supervised->pendingInteractions(QStringLiteral("s2")));
    // A back end handed out afresh for the same bot did not start the turn and does not know of
    // it. Running turns are remembered by the supervised object that started them, so this answer
    // goes to the rebuilt instance even though the session is the same.
    runSync(registry->backend(bot.id)->respond(QStringLiteral("s1"), QStringLiteral("i2"), approval()));
    EXPECT_TRUE(rebuilt->calls.contains(QStringLiteral("pendingInteractions s2")));
    EXPECT_TRUE(rebuilt->calls.contains(QStringLiteral(R"(respond s1 i2 {"approval":{"_0":"yes"}})")));

    // A result the agent reports as failed still counts as live traffic.
    BackendResult failed;
    failed.reportedFailure = QStringLiteral("Tool crashed.");
    // Resolves the gate of the older instance, where the turn has been all along; the rebuilt one
    // has no part in it.
    running->turnGate->resolve(failed);
    pumpEvents();
    ASSERT_TRUE(turn->done);
    // A failure the agent reports travels inside the result. The turn ends normally and no
    // exception is stored.
    EXPECT_EQ(turn->result->reportedFailure, QStringLiteral("Tool crashed."));

    // Once the turn has ended, answers go to the current instance.
    runSync(supervised->respond(QStringLiteral("s1"), QStringLiteral("i3"), approval()));
    EXPECT_TRUE(rebuilt->calls.contains(QStringLiteral(R"(respond s1 i3 {"approval":{"_0":"yes"}})")));
}

// Two turns of session "s1" run on different instances at once. If the end of the first removed
// whatever entry the session had, the second turn would lose its answers.
TEST_F(SupervisedBackendTest, OverlappingTurnsOfASessionEachRemoveOnlyTheirOwnEntry)
{
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    const std::shared_ptr<TestAgentBackend> first = latest();
    first->turnGate = AsyncResult<BackendResult>();
    const auto firstTurn = startTurn(*supervised, QStringLiteral("s1"));
    pumpEvents();

    // Dropping and resolving gives the second turn an instance of its own, so the two entries for
    // "s1" point at different places.
    registry->dropInstance(bot.id);
    (void)runSync(registry->resolveAdapter(bot.id));
    const std::shared_ptr<TestAgentBackend> second = latest();
    second->turnGate = AsyncResult<BackendResult>();
    const auto secondTurn = startTurn(*supervised, QStringLiteral("s1"));
    pumpEvents();

    // The earlier turn ends first; the later one still runs and still answers.
    first->turnGate->resolve(BackendResult{});
    pumpEvents();
    ASSERT_TRUE(firstTurn->done);
    // Confirms that the turns are independent: the first gate has ended one turn and left the
    // other waiting.
    ASSERT_FALSE(secondTurn->done);
    // Makes sure that `second` is no longer the current instance. The answer below can then reach
    // it only through the entry of the running turn, and not by falling back to the current one.
    registry->dropInstance(bot.id);
    runSync(supervised->respond(QStringLiteral("s1"), QStringLiteral("i1"), approval()));
    EXPECT_TRUE(second->calls.contains(QStringLiteral(R"(respond s1 i1 {"approval":{"_0":"yes"}})")));

    // Ends the remaining turn, so no coroutine is left suspended when the fixture is torn down.
    second->turnGate->resolve(BackendResult{});
    pumpEvents();
    ASSERT_TRUE(secondTurn->done);
}

// Covers both sides of a cancellation: a running turn stops and its instance is told, and an
// operation that starts with a cancelled token does not reach the bot at all.
TEST_F(SupervisedBackendTest, CancellingTheTokenStopsARunningTurn)
{
    std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    // Sets a known status, so the later check can show that a cancellation is not taken for a lost
    // connection.
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), bot.id, StatusChangeReason::liveTraffic);
    const std::shared_ptr<TestAgentBackend> running = latest();
    running->turnGate = AsyncResult<BackendResult>();
    const CancellationToken stop = CancellationToken::create();
    const auto turn = startTurn(*supervised, QStringLiteral("s1"), stop);
    pumpEvents();
    ASSERT_FALSE(turn->done);
    // The instance keeps the token of each send. One entry means the turn has arrived and that
    // first() below belongs to it.
    ASSERT_EQ(running->sendTokens.size(), 1);

    stop.cancel();
    pumpEvents();
    // The gate is still unresolved here, so the turn has ended through the token alone.
    ASSERT_TRUE(turn->done);
    EXPECT_TRUE(running->sendTokens.first().isCancelled()) << "the instance running the turn is told to stop";
    EXPECT_THROW(std::rethrow_exception(turn->error), CancellationError);
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::connected(QStringLiteral("m")));

    // The turn is forgotten; a later one runs as usual.
    running->turnGate->resolve(BackendResult{});
    // The gate was resolved just before, so this turn does not wait. It uses the same session
    // without a token, which shows that the earlier cancellation does not carry over.
    const auto next = startTurn(*supervised, QStringLiteral("s1"));
    pumpEvents();
    EXPECT_TRUE(next->done && next->result);

    // An operation asked with a cancelled token ends before it reaches the bot.
    const qsizetype calls = running->calls.size();
    EXPECT_THROW((void)runSync(supervised->listSessions(stop)), CancellationError);
    // The same count as before the cancelled request, so the instance saw nothing of it.
    EXPECT_EQ(running->calls.size(), calls);
}

// Callers take one per use and may drop it at once, keeping only the task.
TEST_F(SupervisedBackendTest, ATurnOutlivesTheBackEndItWasStartedThrough)
{
    std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    const std::shared_ptr<TestAgentBackend> running = latest();
    running->turnGate = AsyncResult<BackendResult>();
    // Started through the named pointer, which is released two lines further down.
    const auto turn = startTurn(*supervised, QStringLiteral("s1"));
    // Started through a temporary pointer that is gone when this statement ends, so the second
    // turn loses its back end even sooner than the first.
    const auto second = startTurn(*registry->backend(bot.id), QStringLiteral("s2"));
    supervised.reset();
    pumpEvents();
    ASSERT_FALSE(turn->done);
    // From here on the log can hold only reports made after both supervised objects were released
    // by the test.
    connections->log.clear();

    BackendResult result;
    result.reportedFailure = QStringLiteral("done");
    // Both turns wait at the gate of the same instance, so this one call ends them both.
    running->turnGate->resolve(result);
    pumpEvents();
    ASSERT_TRUE(turn->done && turn->result);
    EXPECT_EQ(turn->result->reportedFailure, QStringLiteral("done"));
    EXPECT_TRUE(second->done);
    EXPECT_EQ(connections->calls(QStringLiteral("recordLiveSuccess")).size(), 2) << "each reported after the drop";
}

// A turn that fails has three effects: the supervisor is told, the caller gets the error, and the
// session no longer counts as running.
TEST_F(SupervisedBackendTest, AFailedTurnIsReportedPassedOnAndForgotten)
{
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), bot.id, StatusChangeReason::liveTraffic);
    const std::shared_ptr<TestAgentBackend> running = latest();
    running->turnGate = AsyncResult<BackendResult>();
    const auto turn = startTurn(*supervised, QStringLiteral("s1"));
    pumpEvents();

    // Kept in a variable so that the error the caller gets can be compared with it.
    const auto lost = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Connection lost.")));
    running->turnGate->fail(lost);
    pumpEvents();
    ASSERT_TRUE(turn->done);
    // Compares exception pointers, so the very same exception must come through; a copy or a
    // wrapper with the same sentence would not be equal.
    EXPECT_EQ(turn->error, lost);
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(QStringLiteral("Connection lost.")));

    // Its entry is gone: a new instance answers the session now.
    registry->dropInstance(bot.id);
    // No instance is resolved by hand after the drop, so this call has to build the new one
    // itself.
    runSync(supervised->pendingInteractions(QStringLiteral("s1")));
    // Had the failed turn left its entry behind, this question would have gone to the old
    // instance.
    EXPECT_FALSE(running->calls.contains(QStringLiteral("pendingInteractions s1")));
    EXPECT_TRUE(latest()->calls.contains(QStringLiteral("pendingInteractions s1")));
}

// Callers need not ask for a new back end when the connection is rebuilt. The object handed out
// earlier finds the new instance on its next use.
TEST_F(SupervisedBackendTest, AHandedOutBackEndKeepsWorkingAcrossAReconnect)
{
    // Has the same id as the bot seeded in SetUp. It sits on the paired computer, so a change of
    // that computer's secret concerns it.
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("b"));
    const std::shared_ptr<AgentBackend> supervised = registry->backend(remote.id);
    (void)runSync(supervised->listSessions());
    // The first instance, built by the listSessions() call above and kept for comparison with its
    // successor.
    const std::shared_ptr<TestAgentBackend> before = latest();

    // The computer is paired again with a new secret: its bots are rebuilt.
    registry->updatePairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "new"), false);
    // The status changes as soon as the computer is updated, before any operation has gone through
    // the new connection.
    EXPECT_EQ(registry->status(remote.id), BackendConnectionStatus::offline(QStringLiteral("Reconnecting\u2026")));

    EXPECT_NO_THROW((void)runSync(supervised->listSessions()));
    ASSERT_EQ(instances.size(), 2);
    EXPECT_NE(latest(), before);
    EXPECT_TRUE(latest()->calls.contains(QStringLiteral("listSessions")));
    // Two transports for two instances: the rebuilt bot did not go on using the transport made
    // with the old secret.
    EXPECT_EQ(transport->log.count(QStringLiteral("makeResponsesTransport n1 b")), 2);
}

TEST_F(SupervisedBackendTest, HandOutAndLookUps)
{
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("b"));
    const std::shared_ptr<AgentBackend> one = registry->backend(bot.id);
    const std::shared_ptr<AgentBackend> two = registry->backend(bot.id);
    // Each look-up returns a new supervised object, while the instance behind them is shared:
    // after a call through both there is still just one.
    EXPECT_NE(one, two);
    (void)runSync(one->capabilities());
    (void)runSync(two->capabilities());
    EXPECT_EQ(instances.size(), 1);

    // The descriptor is a copy taken at hand-out.
    registry->reconcileManagedAgents({ManifestAgent{QStringLiteral("a"), QStringLiteral("hermes"), QStringLiteral("Renamed"),
                                                    QStringLiteral("s"), QStringLiteral("ns")}},
                                     false, localComputerID);
    // The object handed out before the rename keeps "Ada". Code that shows the name must look the
    // bot up again to see "Renamed".
    EXPECT_EQ(one->descriptor().name, QStringLiteral("Ada"));
    EXPECT_EQ(registry->backend(bot.id)->descriptor().name, QStringLiteral("Renamed"));

    // loadFile goes through the bot with the representation asked for.
    EXPECT_EQ(runSync(registry->loadFile(bot.id, QStringLiteral("s1"), BackendFileHandle{QStringLiteral("f1")}, true)), "f1");
    // The last argument of loadFile chooses the representation, and true arrives at the bot as
    // "preview".
    EXPECT_TRUE(latest()->calls.contains(QStringLiteral("loadFileVariant f1 s1 preview")));

    // Both bots are offline at this point: they count as set up but not as connected.
    EXPECT_TRUE(registry->connectedConfigurations().isEmpty());
    EXPECT_TRUE(registry->hasSetUpConfiguration()); // offline bots count
    registry->setStatus(BackendConnectionStatus::connecting(), bot.id, StatusChangeReason::checkStarted);
    // A check in progress is not yet a connection, so "connecting" does not put the bot in the
    // list.
    EXPECT_TRUE(registry->connectedConfigurations().isEmpty());
    registry->setStatus(BackendConnectionStatus::connected(QString()), remote.id, StatusChangeReason::liveTraffic);
    EXPECT_EQ(idsOf(registry->connectedConfigurations()), QStringList{remote.id.rawValue});
    // One bot is made unavailable and the other not configured. Neither state counts as set up, so
    // the answer turns to false only when both bots have left the usable states.
    registry->setStatus(BackendConnectionStatus::unavailable(QStringLiteral("u")), bot.id, StatusChangeReason::checkFailed);
    registry->setStatus(BackendConnectionStatus::notConfigured(), remote.id, StatusChangeReason::checkFailed);
    EXPECT_FALSE(registry->hasSetUpConfiguration());

    EXPECT_TRUE(registry->hasManagedConfiguration());
    EXPECT_TRUE(registry->isManagedConfiguration(bot.id));
    // An id the registry does not know gives false and not an error.
    EXPECT_FALSE(registry->isManagedConfiguration(botID(QStringLiteral("ghost"))));
    registry->addDirectConfiguration(directBot(QStringLiteral("d")), QStringLiteral("k"));
    // A bot that exists but was added directly is not managed either, so the answer depends on the
    // kind of bot and not just on its being present.
    EXPECT_FALSE(registry->isManagedConfiguration(botID(QStringLiteral("d"))));
}
