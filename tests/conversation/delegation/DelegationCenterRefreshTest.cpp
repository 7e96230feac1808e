// Keeping shown chats in step with their bots: the visible-chat ticks, session
// configurations, merging history into one turn, and when questions are worth
// asking about.

#include "DelegationSeedSupport.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/TaskHandle.h"

#include <stdexcept>

using namespace nemba;
using namespace nemba::test;

namespace {

using namespace std::chrono_literals;

// Both settings are reported as overridden values. The effort falls back to "low", the value the
// listing test below leaves pending, so that test shows that a matching report alone does not
// clear an effort.
BackendSession listedSession(const QString &id, const QString &model, const QString &effort = QStringLiteral("low"))
{
    BackendSession session;
    session.id = id;
    session.configuration.model = BackendConfiguredValue::overridden(model);
    session.configuration.reasoningEffort = BackendConfiguredValue::overridden(effort);
    return session;
}

// A thread whose only turn is linked to the bot's entry "h1", which holds `text`.
DelegationThread delegationCenterRefreshLinkedThread(DelegationTurnStatus status, const QString &text)
{
    // The turn is linked by hand through its message ID, so a merge does not depend on how turns
    // are matched to entries by their request text.
    DelegationTurn turn = turnWith(QStringLiteral("t1"), {}, std::move(status));
    turn.finishedAt = at(1);
    turn.serverUserMessageID = QStringLiteral("h1");
    DelegationThread thread
        = sessionThread(QStringLiteral("th"), QStringLiteral("chat-1"), QStringLiteral("remote-1"), {turn});
    ConversationTurn<FileReference> entry;
    entry.id = QStringLiteral("h1");
    entry.request = turn.request;
    entry.text = text;
    // One second later than the turn's own finish time, so the two dates can be told apart.
    entry.finishedAt = at(2);
    thread.cachedConversation = {entry};
    return thread;
}

} // namespace

TEST_F(SeededCenterFixture, InteractionsAreWorthAskingForWhileTheLastTurnMayStillWait)
{
    // The clock is set far enough on that the ages below stay positive times: 31 minutes ago is
    // 10000 - 1860, so at(8140).
    wallClock = at(10'000);
    // Builds a one-turn thread that ended `secondsAgo` before the clock. Without a value the
    // finish time is cleared explicitly, so whatever the turn helper filled in cannot decide the
    // result.
    const auto ended = [](DelegationTurnStatus status, std::optional<qint64> secondsAgo, bool answered = false) {
        DelegationTurn turn = answered ? answeredTurn(QStringLiteral("t")) : turnWith(QStringLiteral("t"));
        turn.status = std::move(status);
        turn.finishedAt = secondsAgo ? std::optional(at(10'000 - *secondsAgo)) : std::nullopt;
        return threadWith(QStringLiteral("th"), QStringLiteral("c"), {turn});
    };
    // The rows pin down a window that is open at its far end: 29 minutes (1740 s) still asks,
    // exactly 30 (1800 s) no longer does. A cancelled or answered turn is not asked about even 5 s
    // after it ended, and an ended turn without a finish time counts as too old. Only the running
    // row needs no date.
    const struct
    {
        const char *what;
        DelegationThread thread;
        bool ask;
    } rows[] = {
        {"running", ended(DelegationTurnStatus::running(), std::nullopt), true},
        {"cancelled a moment ago", ended(DelegationTurnStatus::cancelled(), 5), false},
        {"completed with an answer", ended(DelegationTurnStatus::completed(), 5, true), false},
        {"completed without an answer 29 minutes ago", ended(DelegationTurnStatus::completed(), 29 * 60), true},
        {"completed without an answer 31 minutes ago", ended(DelegationTurnStatus::completed(), 31 * 60), false},
        {"completed without an answer exactly 30 minutes ago", ended(DelegationTurnStatus::completed(), 30 * 60), false},
        {"completed without an answer or a finish time", ended(DelegationTurnStatus::completed(), std::nullopt), false},
        {"failed 29 minutes ago", ended(DelegationTurnStatus::failed(QStringLiteral("x")), 29 * 60), true},
        {"failed without a finish time", ended(DelegationTurnStatus::failed(QStringLiteral("x")), std::nullopt), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(center->shouldAskForInteractions(row.thread), row.ask) << row.what;
}

TEST_F(SeededCenterFixture, HistoryMergedIntoATurnIsSavedAndAnnouncedOnlyForATurnSettledBefore)
{
    // `changed` stands for both the return value of the first merge and the chat becoming dirty;
    // `announced` is narrower. A cancelled turn takes in the late text without an announcement,
    // and an entry with empty text leaves the turn as it was.
    const struct
    {
        const char *what;
        DelegationTurnStatus status;
        QString botText;
        bool announcing;
        bool changed;
        bool announced;
    } rows[] = {
        {"failed at start-up, answered since", DelegationTurnStatus::failed(QStringLiteral("The app closed before this finished.")),
         QStringLiteral("Late answer"), true, true, true},
        {"completed without text, answered since", DelegationTurnStatus::completed(), QStringLiteral("Late answer"), true,
         true, true},
        {"cancelled, answered since", DelegationTurnStatus::cancelled(), QStringLiteral("Late answer"), true, true, false},
        {"asked not to announce", DelegationTurnStatus::failed(QStringLiteral("x")), QStringLiteral("Late answer"), false,
         true, false},
        {"nothing recorded yet", DelegationTurnStatus::completed(), QString(), true, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a newly restored center, so no earlier merge can influence it.
        restartWith({delegationCenterRefreshLinkedThread(row.status, row.botText)});
        // Restoring a thread may itself mark the chat dirty. Letting that save run first means
        // that a dirty chat found below comes from the merge.
        advance(DelegationCenter::saveDelay);
        ASSERT_TRUE(center->dirtyChats().isEmpty());
        // Connected after the restart, so only announcements made by this row's merges are
        // collected. The list belongs to the row and keeps counting through the second merge.
        QList<DelegationThread> announced;
        QObject::connect(center.get(), &DelegationCenter::finished,
                         [&](const DelegationThread &thread) { announced.append(thread); });

        EXPECT_EQ(center->applyHistoryToTurn(QStringLiteral("th"), QStringLiteral("t1"), row.announcing), row.changed);
        EXPECT_EQ(center->dirtyChats().contains(QStringLiteral("chat-1")), row.changed);
        EXPECT_EQ(announced.size(), row.announced ? 1 : 0);
        if (row.changed) {
            EXPECT_EQ(onlyThread().turns.first().answerText(), row.botText);
        }
        if (row.announced) {
            // Here the announced thread equals the whole thread, because the recovered turn is its
            // only one and nothing follows it.
            EXPECT_EQ(announced.first(), onlyThread());
        }
        if (!row.changed)
            continue;
        // Merged again, the same history changes nothing: nothing published, saved or announced.
        advance(DelegationCenter::saveDelay);
        // Counting starts once the first merge has been saved, so neither its publication nor its
        // dirty mark can be taken for an effect of the second.
        SignalCounter published(center.get(), &DelegationCenter::threadsChanged);
        // The second call still returns true although it changes nothing. A caller therefore
        // cannot read the result as "something changed just now".
        EXPECT_TRUE(center->applyHistoryToTurn(QStringLiteral("th"), QStringLiteral("t1"), row.announcing));
        EXPECT_EQ(published.count(), 0);
        EXPECT_TRUE(center->dirtyChats().isEmpty());
        EXPECT_EQ(announced.size(), row.announced ? 1 : 0);
    }
    // An unknown thread and an unknown turn are both answered with false. The thread "th" from the
    // last row still exists, so the second call fails on the turn ID alone.
    EXPECT_FALSE(center->applyHistoryToTurn(QStringLiteral("gone"), QStringLiteral("t1"), true));
    EXPECT_FALSE(center->applyHistoryToTurn(QStringLiteral("th"), QStringLiteral("gone"), true));
}

TEST_F(SeededCenterFixture, ARunningTurnTakesInItsHistoryWithoutBeingAnnounced)
{
    // Never resolved in this test, which keeps the turn running until it is cancelled at the end.
    AsyncResult<void> gate;
    ScriptedBackend::Turn held;
    held.steps = {ScriptedBackend::wait(gate)};
    backend->turns = {held};
    center->send(botID, request(QStringLiteral("Go")), std::nullopt, chatID);
    settle();
    const DelegationThread running = onlyThread();
    ConversationTurn<FileReference> entry;
    entry.id = QStringLiteral("h1");
    entry.request = QStringLiteral("Go");
    entry.text = QStringLiteral("Partial");
    // Puts the history in place without asking the bot. No link is set by hand here; the entry
    // repeats the request "Go" of the running turn and has no finish time.
    center->setCachedConversation(running.id, std::nullopt, {entry});
    SignalCounter announced(center.get(), &DelegationCenter::finished);

    // Announcing is allowed by the last argument, so the silence checked below comes from the turn
    // still running and not from the flag.
    EXPECT_TRUE(center->applyHistoryToTurn(running.id, running.turns.last().id, true));
    EXPECT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::running());
    EXPECT_EQ(onlyThread().turns.last().answerText(), QStringLiteral("Partial"));
    EXPECT_EQ(announced.count(), 0);
    // The gate stays closed, so cancelling is what ends the turn before the fixture is torn down.
    center->runningWork(running.id)->cancel();
    settle();
}

TEST_F(SeededCenterFixture, ASnapshotEndsWithItsTurnAndHasNoQueue)
{
    DelegationThread thread = sessionThread(QStringLiteral("th"), chatID, QStringLiteral("remote-1"),
                                            {answeredTurn(QStringLiteral("t1")), answeredTurn(QStringLiteral("t2"))});
    restartWith({thread});
    // Asking for the first of two turns must cut off the second, while the thread's other data,
    // such as the session ID, is kept.
    const auto snapshot = center->threadSnapshot(QStringLiteral("th"), QStringLiteral("t1"));
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->turns.size(), 1);
    EXPECT_EQ(snapshot->turns.first(), thread.turns.first());
    EXPECT_EQ(snapshot->sessionID, thread.sessionID);
    // For the last turn nothing is cut off, so both turns remain.
    EXPECT_EQ(center->threadSnapshot(QStringLiteral("th"), QStringLiteral("t2"))->turns.size(), 2);
    // No snapshot is made for a turn or a thread that does not exist; the result is empty and does
    // not fall back to the full thread.
    EXPECT_FALSE(center->threadSnapshot(QStringLiteral("th"), QStringLiteral("t9")));
    EXPECT_FALSE(center->threadSnapshot(QStringLiteral("none"), QStringLiteral("t1")));
}

TEST_F(SeededCenterFixture, ListedConfigurationsReachTheChatsSessionsOnceABot)
{
    DelegationThread listed = sessionThread(QStringLiteral("A"), chatID, QStringLiteral("remote-1"),
                                            {answeredTurn(QStringLiteral("a"))});
    // Asked for and now applied by the bot on the session: no longer pending.
    listed.pendingConfiguration.model = BackendOverrideChange::set(QStringLiteral("m2"));
    // A request parameter stays pending whatever the session says.
    listed.pendingConfiguration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("low"));
    // In the refreshed chat, but its session "remote-2" is missing from the listing, so the thread
    // has to come out unchanged.
    const DelegationThread unlisted = sessionThread(QStringLiteral("B"), chatID, QStringLiteral("remote-2"),
                                                    {answeredTurn(QStringLiteral("b"))});
    DelegationThread orphan = sessionThread(QStringLiteral("C"), chatID, QStringLiteral("remote-3"),
                                            {answeredTurn(QStringLiteral("c"))});
    // Names a bot that is not set up, so there is nobody to list this thread's session.
    orphan.backendID = BackendID{QStringLiteral("gone")};
    // Shares the session "remote-1" with thread A but lies in another chat. It shows that the
    // refresh goes by chat and not by session ID alone.
    const DelegationThread elsewhere = sessionThread(QStringLiteral("D"), QStringLiteral("chat-2"),
                                                     QStringLiteral("remote-1"), {answeredTurn(QStringLiteral("d"))});
    // The second "remote-1" entry tests which duplicate counts, and "remote-9" belongs to none of
    // the threads.
    backend->sessions = {listedSession(QStringLiteral("remote-1"), QStringLiteral("m2")),
                         listedSession(QStringLiteral("remote-1"), QStringLiteral("duplicate")),
                         listedSession(QStringLiteral("remote-9"), QStringLiteral("m9"))};
    restartWith({listed, unlisted, orphan, elsewhere});
    // With no published capabilities the defaults apply: a model is confirmed by the session's
    // report, while the effort travels with each request. Other capabilities would change which
    // pending values are cleared below.
    ASSERT_FALSE(registry->capabilities().contains(botID)) << "the bot's defaults are what this test is about";

    const auto refresh = [&] {
        TaskHandle<> task = startTask([&](CancellationToken) { return center->refreshSessionConfigurations(chatID); });
        settle();
        // A failed assertion leaves only this lambda, so the test would go on to its own checks.
        ASSERT_TRUE(task.isFinished());
    };
    refresh();
    EXPECT_EQ(logCount(QStringLiteral("listSessions")), 1) << "one listing for two threads of the bot; none for a bot gone";
    const DelegationThread a = threadByID(QStringLiteral("A"));
    EXPECT_EQ(a.reportedConfiguration.model, BackendConfiguredValue::overridden(QStringLiteral("m2")))
        << "of two entries for one session, the first counts";
    EXPECT_EQ(a.pendingConfiguration.model, std::nullopt);
    EXPECT_EQ(a.pendingConfiguration.reasoningEffort, BackendOverrideChange::set(QStringLiteral("low")));
    // Compared as a whole thread, so a stray change to any compared field would show, not just one
    // to the configuration.
    EXPECT_EQ(threadByID(QStringLiteral("B")), unlisted);
    EXPECT_EQ(threadByID(QStringLiteral("D")), elsewhere);
    // Only the refreshed chat is marked. "chat-2" stays out although its thread has a listed
    // session.
    EXPECT_EQ(center->dirtyChats(), QSet<QString>{chatID});
    advance(DelegationCenter::saveDelay);
    EXPECT_EQ(onDisk().value(0).reportedConfiguration.model, BackendConfiguredValue::overridden(QStringLiteral("m2")));

    // The same listing again changes nothing and still marks the chat dirty.
    refresh();
    EXPECT_EQ(threadByID(QStringLiteral("A")), a);
    EXPECT_EQ(center->dirtyChats(), QSet<QString>{chatID});

    // A failing listing is dropped.
    backend->listError = std::make_exception_ptr(std::runtime_error("offline"));
    // The model "m3" acts as a marker: if the listing were used in spite of its error, A would no
    // longer equal the earlier copy, which holds "m2".
    backend->sessions = {listedSession(QStringLiteral("remote-1"), QStringLiteral("m3"))};
    refresh();
    EXPECT_EQ(threadByID(QStringLiteral("A")), a);
}

TEST_F(SeededCenterFixture, AShownChatRefreshesFifteenSecondsAfterEachTickEndsUntilItsTaskIsCancelled)
{
    // An older thread of the chat and the indexed one, which takes a new running turn.
    const DelegationThread older = sessionThread(QStringLiteral("old"), chatID, QStringLiteral("remote-8"),
                                                 {answeredTurn(QStringLiteral("o"))});
    const DelegationThread current = sessionThread(QStringLiteral("cur"), chatID, QStringLiteral("remote-9"),
                                                   {answeredTurn(QStringLiteral("c"))});
    // The order matters: of several threads of one chat and bot the later one is indexed, so the
    // request sent below without a thread ID lands in "cur".
    restartWith({older, current});
    AsyncResult<void> running;
    ScriptedBackend::Turn held;
    held.steps = {ScriptedBackend::wait(running)};
    backend->turns = {held};
    center->send(botID, request(QStringLiteral("Go")), std::nullopt, chatID);
    settle();
    ASSERT_EQ(threadByID(QStringLiteral("cur")).turns.last().status, DelegationTurnStatus::running());

    // The runner's own history requests for the running turn are not the sync's.
    const int runnerRequests = logCount(QStringLiteral("refreshHistory remote-9"));
    // In order: listings, history requests for the older thread, and history requests for the
    // running one less those counted before the sync began.
    const auto counts = [&] {
        return std::array<int, 3>{logCount(QStringLiteral("listSessions")),
                                  logCount(QStringLiteral("refreshHistory remote-8")),
                                  logCount(QStringLiteral("refreshHistory remote-9")) - runnerRequests};
    };
    // The sync does not end by itself while the chat is shown. Its token is passed on so that
    // cancelling the handle can reach the wait between ticks.
    TaskHandle<> sync
        = startTask([&](CancellationToken token) { return center->syncVisibleChat(chatID, std::move(token)); });
    settle();
    EXPECT_EQ(counts(), (std::array{1, 1, 1})) << "shown: configurations, then every session's history";

    // 14 s and then 1 s pin the period to 15 s: nothing may happen before, and the tick must come
    // on time.
    advance(14s);
    EXPECT_EQ(counts(), (std::array{1, 1, 1}));
    advance(1s);
    EXPECT_EQ(counts(), (std::array{2, 2, 1})) << "a tick leaves the running turn to its runner";

    // A slow listing stretches the period: the next tick waits for this one to end.
    AsyncResult<void> slow;
    backend->listGate = slow;
    advance(15s);
    // The third listing has gone out, but the older thread's history count stays at 2, because a
    // tick asks for histories only after its listing has come back.
    EXPECT_EQ(counts(), (std::array{3, 2, 1}));
    // Only later listings are freed by this. The one already waiting stays held until `slow`
    // resolves, as the unchanged counts show.
    backend->listGate.reset();
    // More than two full periods pass while the listing is held, yet no ticks pile up or overlap.
    advance(40s);
    EXPECT_EQ(counts(), (std::array{3, 2, 1}));
    slow.resolve();
    settle();
    EXPECT_EQ(counts(), (std::array{3, 3, 1}));
    // The 15 s are counted from the end of the slow tick. Were they counted from its start, 40 s
    // earlier, the next one would already be due.
    advance(14s);
    EXPECT_EQ(counts(), (std::array{3, 3, 1}));
    advance(1s);
    EXPECT_EQ(counts(), (std::array{4, 4, 1}));

    // Cancelled while it sleeps: it ends without another tick.
    advance(5s);
    // Cancelled 5 s into a 15 s wait. The 60 s that follow would be enough for several more ticks.
    sync.cancel();
    settle();
    EXPECT_TRUE(sync.isFinished());
    advance(60s);
    EXPECT_EQ(counts(), (std::array{4, 4, 1}));

    // Lets the held turn end, so its runner is not left waiting when the fixture goes.
    running.resolve();
    settle();
}
