// The center's state, request intake, queue and saving.

#include "DelegationCenterTestSupport.h"

#include "BackendError.h"
#include "foundation/async/AsyncResult.h"

using namespace nemba;
using namespace nemba::test;

namespace {

using Placement = DelegationCenter::Placement;

// Builds a scripted turn that goes through `steps` and then ends with `text` as its result. With
// the default empty list there is nothing to hold it up, so one `settle` is enough to complete it.
ScriptedBackend::Turn answering(const QString &text, QList<ScriptedBackend::Step> steps = {})
{
    ScriptedBackend::Turn turn;
    turn.steps = std::move(steps);
    turn.result.text = text;
    return turn;
}

// Keeps the order of the turns, so comparing the list checks both which requests ran and in what
// sequence.
QStringList turnIDs(const DelegationThread &thread)
{
    QStringList ids;
    for (const DelegationTurn &turn : thread.turns)
        ids.append(turn.id);
    return ids;
}

} // namespace

TEST_F(DelegationCenterFixture, RequestsOpenAThreadQueueBehindItAndStartInArrivalOrder)
{
    // Holds the first turn open. Without it the first `settle` could finish all three turns, and
    // the wait in the queue would not be exercised.
    AsyncResult<void> gate;
    backend->turns = {answering(QStringLiteral("one"), {ScriptedBackend::wait(gate)}), answering(QStringLiteral("two")),
                      answering(QStringLiteral("three"))};
    // The entry id "h1" is what the fourth request must later carry as its boundary.
    backend->history = {historyTurn(QStringLiteral("h1"), QStringLiteral("first"), QStringLiteral("one"))};

    // Delivered in one job: the runner has not begun, yet the second request queues.
    const auto first = center->send(botID, request(QStringLiteral("first")), std::nullopt, chatID);
    // Blank instructions are normalised to none on the queueing path: " \n " becomes nullopt in
    // the pending entry and is still nullopt when the bot gets it. The fourth request below shows
    // the other path.
    const auto second = center->send(botID, request(QStringLiteral("second")), QStringLiteral(" \n "), chatID);
    const auto third = center->send(botID, request(QStringLiteral("third")), QStringLiteral("be brief"), chatID);
    EXPECT_EQ(first.placement, Placement::newThread);
    EXPECT_EQ(second.placement, Placement::queued);
    EXPECT_EQ(third.placement, Placement::queued);
    // Placement is decided inside `send`, before the bot has been contacted at all.
    EXPECT_TRUE(backend->log.isEmpty());

    DelegationThread thread = onlyThread();
    EXPECT_EQ(turnIDs(thread), QStringList{first.requestID});
    EXPECT_EQ(thread.turns.first().status, DelegationTurnStatus::running());
    EXPECT_EQ(center->runningTurnID(thread.id), first.requestID);
    // Three requests give two entries, because the first one is already the running turn and is
    // not kept in the queue as well.
    ASSERT_EQ(thread.pending.entries.size(), 2);
    EXPECT_EQ(thread.pending.entries.at(0).id, second.requestID);
    EXPECT_EQ(thread.pending.entries.at(0).instructions, std::nullopt); // blank, and queued
    EXPECT_EQ(thread.pending.entries.at(1).instructions, QStringLiteral("be brief"));
    EXPECT_EQ(center->indexedThreadID(chatID, botID), thread.id);

    // The first `settle` brings the runner to the gate. Resolving the gate and settling again ends
    // turn one and then drains the queue.
    settle();
    gate.resolve();
    settle();
    thread = onlyThread();
    EXPECT_EQ(turnIDs(thread), (QStringList{first.requestID, second.requestID, third.requestID}));
    for (const DelegationTurn &turn : thread.turns)
        EXPECT_EQ(turn.status, DelegationTurnStatus::completed());
    EXPECT_EQ(thread.turns.at(2).answerText(), QStringLiteral("three"));
    EXPECT_TRUE(thread.pending.isEmpty());
    EXPECT_EQ(center->runningTurnID(thread.id), std::nullopt);
    // The queued requests reuse the session made for the first one, so three turns cost a single
    // creation.
    EXPECT_EQ(logCount(QStringLiteral("createSession")), 1);
    ASSERT_EQ(backend->inputs.size(), 3);
    EXPECT_EQ(backend->inputs.at(1).text, QStringLiteral("second"));
    EXPECT_EQ(backend->inputs.at(1).instructions, std::nullopt);
    EXPECT_EQ(backend->inputs.at(2).instructions, QStringLiteral("be brief"));
    // The id handed back by `send` is kept through the queue and reaches the bot as the turn id,
    // so a caller can follow a request by it.
    EXPECT_EQ(backend->inputs.at(2).turnID, third.requestID);

    // An idle thread with a session takes the next request as a new turn,
    // bounded by the last entry of its cached history.
    const auto fourth = center->send(botID, request(QStringLiteral("fourth")), QStringLiteral(" "), chatID);
    EXPECT_EQ(fourth.placement, Placement::newTurn);
    thread = onlyThread();
    EXPECT_EQ(thread.turns.last().id, fourth.requestID);
    EXPECT_EQ(thread.turns.last().serverBoundaryID, QStringLiteral("h1"));
    settle();
    ASSERT_EQ(backend->inputs.size(), 4);
    EXPECT_EQ(backend->inputs.at(3).instructions, QStringLiteral(" ")); // passed on unchanged when it starts at once
}

// A thread whose session could not be created cannot be continued. The next request gets a new
// thread, and the settings that the failed thread never got to apply must not be lost with it.
TEST_F(DelegationCenterFixture, AThreadWithoutSessionHandsOverToANewThreadWithItsPendingSettings)
{
    backend->createError = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No route.")));
    TurnRequest withModel = request(QStringLiteral("first"));
    withModel.configuration.model = BackendOverrideChange::set(QStringLiteral("m1"));
    const auto first = center->send(botID, withModel, std::nullopt, chatID);
    // Lets the creation fail, which marks the turn failed and leaves the thread idle and without a
    // session. Before that the second request would meet a running turn.
    settle();
    const DelegationThread failed = onlyThread();
    EXPECT_TRUE(failed.turns.last().status.isFailed());
    EXPECT_EQ(failed.sessionID, std::nullopt);

    backend->createError = nullptr;
    // This request sets only the effort. The replacement must therefore combine "m1" from the
    // failed thread with "high" from here.
    TurnRequest withEffort = request(QStringLiteral("second"));
    withEffort.configuration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    const auto second = center->send(botID, withEffort, std::nullopt, chatID);
    EXPECT_EQ(second.placement, Placement::newThread);
    ASSERT_EQ(center->threads().size(), 2);
    // Read before any further `settle`, so these are the settings as `send` itself left them and
    // not the result of a run.
    const DelegationThread replacement = center->threads().last();
    EXPECT_NE(replacement.id, failed.id);
    EXPECT_EQ(replacement.pendingConfiguration.model, BackendOverrideChange::set(QStringLiteral("m1")));
    EXPECT_EQ(replacement.pendingConfiguration.reasoningEffort, BackendOverrideChange::set(QStringLiteral("high")));
    // The chat's index moves to the replacement, while the failed thread stays in the list of
    // threads.
    EXPECT_EQ(center->indexedThreadID(chatID, botID), replacement.id);
    EXPECT_NE(first.requestID, second.requestID);
}

// A set value survives on an existing thread only if the model lists it and its list is exact; an
// inherit change survives only if the field supports inheritance. With the exact list low and
// high, "high" stays and "max" goes, but with an inexact list even "high" goes.
TEST_F(DelegationCenterFixture, AReasoningEffortTheModelDoesNotListIsDroppedOnAnExistingThreadOnly)
{
    struct Row
    {
        const char *name;
        std::optional<BackendOverrideChange> effort;
        // Passed as the last argument of the model. It says whether the listed efforts can be
        // relied on for the check.
        bool exact;
        // Whether the bot's effort field accepts an inherit change. It matters in the two inherit
        // rows.
        bool inheritance;
        // Whether the second request's effort is still pending on the thread afterwards. The first
        // request's effort is kept in all rows.
        bool kept;
    };
    const Row rows[] = {
        {"listed", BackendOverrideChange::set(QStringLiteral("high")), true, false, true},
        {"not listed", BackendOverrideChange::set(QStringLiteral("max")), true, false, false},
        {"not exact", BackendOverrideChange::set(QStringLiteral("high")), false, false, false},
        {"inherit supported", BackendOverrideChange::inherit(), true, true, true},
        {"inherit unsupported", BackendOverrideChange::inherit(), true, false, false},
    };
    // The center is shared by all rows, so each row uses a chat of its own, such as "chat-listed".
    // Otherwise the second row would continue the first row's thread and skip the new-thread case.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Two scripted replies, one for the opening request and one for the follow-up whose effort
        // is checked.
        backend->turns = {answering(QStringLiteral("a")), answering(QStringLiteral("b"))};
        BackendCapabilities capabilities;
        capabilities.models = {BackendModel(QStringLiteral("m1"), QStringLiteral("M1"), std::nullopt, std::nullopt, true,
                                            std::nullopt, {QStringLiteral("low"), QStringLiteral("high")}, row.exact)};
        capabilities.sessionConfiguration.reasoningEffort
            = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, row.inheritance};
        registry->setCapabilities(botID, capabilities);

        const QString chat = QStringLiteral("chat-") + QLatin1String(row.name);
        TurnRequest first = request(QStringLiteral("first"));
        first.configuration.reasoningEffort = row.effort;
        first.configuration.model = BackendOverrideChange::set(QStringLiteral("m1"));
        center->send(botID, first, std::nullopt, chat);
        // No check on a new thread's first turn.
        EXPECT_EQ(center->threadsInChat(chat).value(0).pendingConfiguration.reasoningEffort, row.effort);
        // Gives the thread a session and makes it idle. Without this the next request would be
        // queued and the newTurn path would not be reached.
        settle();

        TurnRequest next = request(QStringLiteral("next"));
        next.configuration.reasoningEffort = row.effort;
        EXPECT_EQ(center->send(botID, next, std::nullopt, chat).placement, Placement::newTurn);
        const DelegationThread thread = center->threadsInChat(chat).value(0);
        // The follow-up names no model, so the "m1" checked next is carried over from the first
        // request. Dropping the effort must not take the model with it.
        EXPECT_EQ(thread.pendingConfiguration.reasoningEffort.has_value(), row.kept);
        EXPECT_EQ(thread.pendingConfiguration.model, BackendOverrideChange::set(QStringLiteral("m1")));
        settle();
    }
}

// Trimming comes before measuring. The last row has 62 characters with its blanks but exactly 60
// without, so it gets no ellipsis. The third row has 61 and becomes its first 60 plus the
// ellipsis.
TEST_F(DelegationCenterFixture, SessionTitlesAreTrimmedAndCutAtSixtyCharacters)
{
    const QString sixty = QString(60, QLatin1Char('a'));
    const struct
    {
        QString request;
        QString title;
    } rows[] = {
        {QStringLiteral("  Plan the trip \n"), QStringLiteral("Plan the trip")},
        {sixty, sixty},
        {sixty + QStringLiteral("b"), sixty + QStringLiteral("…")},
        {QStringLiteral(" ") + sixty + QStringLiteral("\n"), sixty},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(DelegationCenter::sessionTitle(row.request), row.title);
    }
    // Sends the overlong row through the center, to show that the cut title is what reaches the
    // bot and not just what the helper returns.
    const auto sent = center->send(botID, request(rows[2].request), std::nullopt, chatID);
    settle();
    const DelegationThread thread = onlyThread();
    EXPECT_EQ(thread.turns.first().id, sent.requestID);
    ASSERT_FALSE(backend->log.isEmpty());
    EXPECT_EQ(backend->log.first(),
              QStringLiteral("createSession %1 session-%2").arg(rows[2].title, thread.id));
    EXPECT_EQ(thread.sessionID, QStringLiteral("remote-1"));
}

// A recorded failure is a thread with one turn that has already ended. It is left out of the
// chat's index, so it cannot swallow the next request.
TEST_F(DelegationCenterFixture, AFailureRecordIsSavedAtOnceAndNeverBecomesTheChatsThread)
{
    SignalCounter finishedSpy(center.get(), &DelegationCenter::finished);
    const DelegationThread record = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("hello"), chatID,
                                                          QStringLiteral("Couldn't reach Ada."));
    EXPECT_EQ(record.turns.first().status, DelegationTurnStatus::failed(QStringLiteral("Couldn't reach Ada.")));
    EXPECT_EQ(record.turns.first().finishedAt, wallClock);
    EXPECT_EQ(center->indexedThreadID(chatID, botID), std::nullopt);
    // Recording a failure does not announce it. A caller that wants the announcement publishes it
    // separately, as the completions test does.
    EXPECT_EQ(finishedSpy.count(), 0);
    // The write has already been handed to the store, so no delay is pending. `flush` then makes
    // sure that it has reached the disk.
    EXPECT_FALSE(center->hasPendingSave());
    store->flush();
    EXPECT_TRUE(QFileInfo::exists(chatFile(chatID)));

    EXPECT_EQ(center->send(botID, request(QStringLiteral("again")), std::nullopt, chatID).placement,
              Placement::newThread);
    EXPECT_EQ(center->threads().size(), 2);
}

// An unknown bot is not refused by `send`. The request opens a thread under the fallback name
// "Bot", and the error appears as the status of its turn once the runner has started.
TEST_F(DelegationCenterFixture, ABotWithoutConfigurationFailsItsTurnWithoutATrace)
{
    const BackendID ghost{QStringLiteral("ghost")};
    center->send(ghost, request(QStringLiteral("hello")), std::nullopt, chatID);
    EXPECT_EQ(onlyThread().backendName, QStringLiteral("Bot"));
    settle();
    const DelegationThread thread = onlyThread();
    EXPECT_EQ(thread.turns.last().status, DelegationTurnStatus::failed(QStringLiteral("That bot is not configured.")));
    EXPECT_TRUE(tracing->log.isEmpty());
    EXPECT_TRUE(backend->log.isEmpty());
}

// Completions are kept for a chat without a listener and told apart by the turn that ended, so
// publishing one twice gives two `finished` signals but a single undelivered entry.
TEST_F(DelegationCenterFixture, CompletionsWaitForAListenerOncePerEndedTurn)
{
    const DelegationThread record = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("hello"), chatID,
                                                          QStringLiteral("x"));
    SignalCounter finishedSpy(center.get(), &DelegationCenter::finished);
    SignalCounter completionSpy(center.get(), &DelegationCenter::completions);
    center->publishCompletion(record);
    center->publishCompletion(record);
    EXPECT_EQ(finishedSpy.count(), 2);
    EXPECT_EQ(completionSpy.count(), 0);
    EXPECT_EQ(center->undelivered(chatID).size(), 1);
    // The copy keeps the thread's id and only gains a last turn. That this counts as a second
    // entry shows that the thread id alone is not the key.
    DelegationThread later = record;
    later.turns.append(turnWith(QStringLiteral("t2")));
    center->publishCompletion(later);
    EXPECT_EQ(center->undelivered(chatID).size(), 2);

    // Taking the entries also removes them. With a listener registered, the next publication is
    // signalled directly and the store of undelivered ones stays empty.
    EXPECT_EQ(center->takeUndelivered(chatID).size(), 2);
    center->listeners().insert(chatID);
    center->publishCompletion(later);
    EXPECT_EQ(completionSpy.count(), 1);
    EXPECT_TRUE(center->undelivered(chatID).isEmpty());
}

TEST_F(DelegationCenterFixture, RunningChatsAreSignalledOnlyWhenTheirSetChanges)
{
    // Keeps the chat active while the unrelated changes below are made. The scripted answer update
    // comes after the gate, so it falls into the step that ends the turn.
    AsyncResult<void> gate;
    backend->turns = {answering(QStringLiteral("done"), {ScriptedBackend::wait(gate),
                                                          ScriptedBackend::update(BackendUpdate::answer(QStringLiteral("a")))})};
    SignalCounter active(center.get(), &DelegationCenter::activeChatsChanged);
    // Settling with nothing running must give no signal, so the counts below start from a true
    // zero.
    settle();
    EXPECT_EQ(active.count(), 0);
    center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID);
    EXPECT_EQ(active.count(), 0); // delivered one event-loop turn later
    settle();
    EXPECT_EQ(active.count(), 1);
    // Neither marking the chat for saving nor renaming its bot starts or ends a turn, so the set
    // stays the same and the count stays at one.
    center->markDirty(chatID);
    center->updateThread(onlyThread().id, std::nullopt, [](DelegationThread &thread) { thread.backendName = QStringLiteral("B"); });
    settle();
    EXPECT_EQ(active.count(), 1);
    gate.resolve();
    settle();
    // The second signal is for the chat leaving the set. The answer streamed just before the end
    // adds none of its own.
    EXPECT_EQ(active.count(), 2);
}

// Two conditions have to hold together, being in the background and having a running turn. The
// steps switch them one at a time, and the state follows at once without waiting for the event
// loop.
TEST_F(DelegationCenterFixture, BackgroundTimeIsHeldOnlyInTheBackgroundWhileATurnRuns)
{
    AsyncResult<void> gate;
    backend->turns = {answering(QStringLiteral("done"), {ScriptedBackend::wait(gate)})};
    center->enterBackground();
    EXPECT_TRUE(center->isInBackground());
    EXPECT_FALSE(center->holdsBackgroundTime());
    // The hold is taken inside `send`. If it waited for the runner to start, there would be a gap
    // in which a background app has work but no time for it.
    center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID);
    EXPECT_TRUE(center->holdsBackgroundTime());
    center->enterForeground();
    EXPECT_FALSE(center->holdsBackgroundTime());
    center->enterBackground();
    EXPECT_TRUE(center->holdsBackgroundTime());
    settle();
    gate.resolve();
    settle();
    // Still in the background, but the turn has ended, and that alone must release the hold.
    EXPECT_FALSE(center->holdsBackgroundTime());
    // A stale turn id leaves the running entry alone.
    center->send(botID, request(QStringLiteral("again")), std::nullopt, chatID);
    const QString threadID = onlyThread().id;
    // The turn id is compared before clearing, so a late call on behalf of an older turn cannot
    // end the bookkeeping of the newer one.
    center->clearRunning(threadID, QStringLiteral("other"));
    EXPECT_TRUE(center->runningTurnID(threadID).has_value());
    EXPECT_TRUE(center->holdsBackgroundTime());
    // Lets the second turn run out, so that the test does not leave it running when the fixture is
    // torn down.
    settle();
}

// The delay is counted from the first unsaved change and later changes do not extend it, so steady
// activity cannot put a save off forever.
TEST_F(DelegationCenterFixture, ChangesAreSavedTwoSecondsAfterTheFirstAndSaveNowWritesEveryDirtyChat)
{
    // Each record is written when it is made, so both chats start clean with a file that holds the
    // old name.
    const DelegationThread a = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("a"),
                                                     QStringLiteral("A"), QStringLiteral("x"));
    const DelegationThread b = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("b"),
                                                     QStringLiteral("B"), QStringLiteral("x"));
    store->flush();
    // Flushes first so that a write already handed over is seen. A file that cannot be opened
    // counts as not holding the text.
    const auto fileHolds = [&](const QString &chat, const QString &text) {
        store->flush();
        QFile file(chatFile(chat));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8());
    };
    // Goes through `updateThread`, which marks the chat dirty and starts the delay if none is
    // running.
    const auto rename = [&](const DelegationThread &thread, const QString &name) {
        center->updateThread(thread.id, std::nullopt, [&](DelegationThread &t) { t.backendName = name; });
    };

    rename(a, QStringLiteral("First"));
    advance(std::chrono::milliseconds(1500));
    rename(a, QStringLiteral("Second"));
    // The first change was at 0 ms and the second at 1500 ms, so the clock now reads 1999 and
    // nothing is written. One more millisecond writes "Second". A delay restarted by the second
    // change would end at 3500.
    advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(fileHolds(QStringLiteral("A"), QStringLiteral("Second")));
    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(fileHolds(QStringLiteral("A"), QStringLiteral("Second")));
    EXPECT_FALSE(center->hasPendingSave());

    // A change of A, then a second later saveNow for B: both written at once.
    rename(a, QStringLiteral("Third"));
    advance(std::chrono::milliseconds(1000));
    // Naming B still writes A, because all dirty chats are saved together, and the delay that A
    // had started is dropped.
    center->saveNow(QStringLiteral("B"));
    EXPECT_TRUE(center->dirtyChats().isEmpty());
    EXPECT_FALSE(center->hasPendingSave());
    EXPECT_TRUE(fileHolds(QStringLiteral("A"), QStringLiteral("Third")));
    // The next change starts a new delay of its own.
    advance(std::chrono::milliseconds(1500));
    // Counting from "Third" at 0 ms, `saveNow` came at 1000 and this change at 2500, so it is due
    // at 4500. The checks at 4499 and 4500 would fail if the new change had joined the old delay.
    rename(b, QStringLiteral("Fourth"));
    advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(fileHolds(QStringLiteral("B"), QStringLiteral("Fourth")));
    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(fileHolds(QStringLiteral("B"), QStringLiteral("Fourth")));

    // saveDirty leaves a pending delay pending; it then writes only what is new.
    rename(a, QStringLiteral("Fifth"));
    center->saveDirty();
    EXPECT_TRUE(center->hasPendingSave());
    EXPECT_TRUE(fileHolds(QStringLiteral("A"), QStringLiteral("Fifth")));
    // The delay still runs out after the early save. By then the chat is no longer dirty, so what
    // ends here is just the pending state.
    advance(std::chrono::milliseconds(2000));
    EXPECT_FALSE(center->hasPendingSave());

    // A chat whose threads are gone loses its file.
    center->markDirty(QStringLiteral("gone"));
    center->saveDirty();
    store->flush();
    EXPECT_FALSE(QFileInfo::exists(chatFile(QStringLiteral("gone"))));
}

// Covers the two ways in which a center can end with unsaved changes: released early, when the
// delayed save must not act on an object that is gone, and at application quit, when the changes
// must be written.
TEST_F(DelegationCenterFixture, APendingSaveOfAReleasedCenterWritesNothingAndQuitWritesDirtyChats)
{
    const DelegationThread a = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("a"), chatID,
                                                     QStringLiteral("x"));
    center->updateThread(a.id, std::nullopt, [](DelegationThread &t) { t.backendName = QStringLiteral("Renamed"); });
    // Destroyed while its delay is still pending. The store belongs to the fixture and lives on,
    // so a write that slipped through would be visible in the file.
    center.reset();
    // Three seconds is beyond the two-second delay, so a surviving timer would have fired by now.
    advance(std::chrono::seconds(3));
    store->flush();
    QFile file(chatFile(chatID));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Renamed"));
    // The same QFile is opened again below, and opening it while it is still open would fail.
    file.close();

    // The new center reads the thread back from the store, which is why the old id can still be
    // used.
    center = makeCenter(*store);
    center->updateThread(a.id, std::nullopt, [](DelegationThread &t) { t.backendName = QStringLiteral("AtQuit"); });
    // A direct connection runs the quit handlers before this call returns. No `flush` follows, so
    // the test shows that the handler itself waits for the write.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    // The quit handler waits for the writer: the file is there now.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("AtQuit"));
}

// The index is not taken over from the old center but must come out right from the stored threads:
// the answered one has a session and is found, while the failure record is loaded but not indexed.
TEST_F(DelegationCenterFixture, ARestoredCenterIndexesThreadsThatHaveASession)
{
    backend->turns = {answering(QStringLiteral("one"))};
    center->send(botID, request(QStringLiteral("first")), std::nullopt, chatID);
    center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("never sent"), QStringLiteral("other"),
                          QStringLiteral("x"));
    // The session id arrives only when the turn runs. Saved before this, the thread would be
    // stored without one and would not be indexed later.
    settle();
    center->saveDirty();
    store->flush();

    // A second store on the same folder sees only what is on disk, so nothing can leak from the
    // first one's memory.
    DelegationStore again(folder.path());
    const auto restored = makeCenter(again);
    EXPECT_EQ(restored->threads().size(), 2);
    EXPECT_EQ(restored->indexedThreadID(chatID, botID), center->indexedThreadID(chatID, botID));
    EXPECT_EQ(restored->indexedThreadID(QStringLiteral("other"), botID), std::nullopt);
}
