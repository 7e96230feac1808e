// Questions and approvals of a turn: form states, the bot's pending list,
// answers, and stopping a turn.

#include "DelegationCenterTestSupport.h"

#include "AgentQuestionState.h"
#include "BackendError.h"
#include "BackendQuestion.h"
#include "BackendQuestionInteraction.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

using namespace nemba;
using namespace nemba::test;

namespace {

using DelegationCenterInteractionsStep = ScriptedBackend::Step;

// The text that every refusal made before sending must carry, whatever the reason for it.
const QString kNoLongerAvailable = QStringLiteral("This request is no longer available.");

// The single question has the id "q" and its choices have lower-case ids and upper-case labels.
// The case matters in the tests: locked answers are given as labels, such as "B", while a form's
// selection holds ids, such as "b".
BackendInteraction interactionQuestion(const QString &id, BackendQuestionAnswers locked = {})
{
    BackendQuestion asked;
    asked.id = QStringLiteral("q");
    asked.text = QStringLiteral("Which one?");
    asked.choices = {{QStringLiteral("a"), QStringLiteral("A"), std::nullopt},
                     {QStringLiteral("b"), QStringLiteral("B"), std::nullopt}};
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction({asked}, std::move(locked)));
    return interaction;
}

// An approval with one choice, "yes". It has no locked answers and nothing to fill in, so its form
// stays empty.
BackendInteraction approval(const QString &id)
{
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Run it?"), std::nullopt, {BackendApprovalChoice{QStringLiteral("yes"), std::nullopt, {}}}));
    return interaction;
}

// Works on its own copy, so the same helper call can stand for the pending and the settled form of
// an interaction. Without a resolution it is settled with no known answer.
BackendInteraction settled(BackendInteraction interaction, BackendInteractionStatus status,
                           std::optional<BackendInteractionResolution> resolution = std::nullopt)
{
    interaction.status = status;
    interaction.resolution = std::move(resolution);
    return interaction;
}

DelegationCenterInteractionsStep streamed(BackendUpdate update)
{
    return ScriptedBackend::update(std::move(update));
}

// The wait is put after the given steps, so these have been streamed by the time the turn stops at
// the gate. `text` becomes the result only once the gate is resolved.
ScriptedBackend::Turn waitingTurn(QList<DelegationCenterInteractionsStep> steps, AsyncResult<void> gate, const QString &text = QStringLiteral("done"))
{
    ScriptedBackend::Turn turn;
    turn.steps = std::move(steps);
    turn.steps.append(ScriptedBackend::wait(std::move(gate)));
    turn.result.text = text;
    return turn;
}

// Returns a copy, so a caller has to look again after a change. Tests that dereference the result
// directly rely on the interaction being in the turn.
std::optional<BackendInteraction> interactionIn(const DelegationTurn &turn, const QString &id)
{
    for (const BackendInteraction &interaction : turnInteractions(turn.items)) {
        if (interaction.id == id)
            return interaction;
    }
    return std::nullopt;
}

// Runs a task expected to throw and gives its error's description.
QString delegationCenterInteractionsFailureOf(QCoro::Task<> task)
{
    // Only a NembaError is turned into text; an exception of another kind passes through and fails
    // the test. The closing "(no error)" makes a task that did not throw differ from the expected
    // message.
    try {
        runSync(std::move(task));
    } catch (const NembaError &error) {
        return error.description();
    }
    return QStringLiteral("(no error)");
}

} // namespace

// Adds turns that stay running to the fixture. All of them wait on the same gate, so a test can
// inspect a live turn in as many chats as it likes and one resolve frees them all.
class DelegationCenterInteractionsTest : public DelegationCenterFixture
{
protected:
    // Resolved in TearDown. Until then a turn made by `runningThread` ends only by being stopped.
    AsyncResult<void> held;

    // A thread of `chat` whose running turn streamed `interactions` and waits.
    QString runningThread(const QString &chat, const QList<BackendInteraction> &interactions)
    {
        QList<DelegationCenterInteractionsStep> steps;
        for (const BackendInteraction &interaction : interactions)
            steps.append(streamed(BackendUpdate::interaction(interaction)));
        // Appended rather than assigned, so that replies a test has scripted earlier keep their
        // place.
        backend->turns.append(waitingTurn(steps, held));
        center->send(botID, request(QStringLiteral("go")), std::nullopt, chat);
        // Lets the turn stream its interactions and reach the gate. The thread returned is the
        // first one of the chat, so the chat must not have been used before.
        settle();
        return center->threadsInChat(chat).value(0).id;
    }

    // A copy of the state at the time of the call. An unknown thread gives a default turn, so a
    // wrong id shows up as a failed comparison and not as a crash.
    [[nodiscard]] DelegationTurn lastTurn(const QString &threadID) const
    {
        const std::optional<DelegationThread> found = center->thread(threadID);
        return found ? found->turns.last() : DelegationTurn{};
    }

    // What the chat's file holds now.
    [[nodiscard]] QList<DelegationThread> stored(const QString &chat)
    {
        // Waits for writes that have been handed over and then reads with a fresh store, so the
        // result comes from the disk and not from the center's memory.
        store->flush();
        DelegationStore reader(folder.path());
        QList<DelegationThread> inChat;
        for (const DelegationThread &thread : reader.load()) {
            if (thread.chatID == chat)
                inChat.append(thread);
        }
        return inChat;
    }

    // Lets the debounced saves run, so that what is dirty afterwards is new.
    void saveEverything() { advance(DelegationCenter::saveDelay); }

    // The gate is opened first and the runners are left to finish while the center and the fakes
    // still exist. Tearing the fixture down earlier would leave turns suspended on them.
    void TearDown() override
    {
        held.resolve();
        settle();
        DelegationCenterFixture::TearDown();
    }
};

// --- Form states ---------------------------------------------------------------------------

TEST_F(DelegationCenterInteractionsTest, CardsShareOneFormThatLockedAnswersFillAndThatARemovalRenews)
{
    // The turn has to be running with "i1" in it, as the updates below are handled as if the bot
    // had streamed them into this turn.
    const QString threadID = runningThread(chatID, {interactionQuestion(QStringLiteral("i1"))});
    const QString turnID = lastTurn(threadID).id;
    const auto apply = [&](const BackendInteraction &interaction) {
        runSync(center->handleUpdate(BackendUpdate::interaction(interaction), threadID, turnID));
    };

    const auto first = center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1")));
    const auto second = center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1")));
    // Both cards get the same form object, which is why a selection made through one is seen
    // through the other.
    EXPECT_EQ(first, second);
    first->setSelection(QStringLiteral("q"), {QStringLiteral("a")});
    EXPECT_EQ(second->selection(QStringLiteral("q")), QSet<QString>{QStringLiteral("a")});

    // The same question again keeps the form; changed, it gets a new one
    // that shows what the bot locked.
    apply(interactionQuestion(QStringLiteral("i1")));
    EXPECT_EQ(center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1"))), first);
    // The id stays the same and only the locked answers differ. That is enough for the old form to
    // be replaced.
    const BackendInteraction changed = interactionQuestion(QStringLiteral("i1"), {{QStringLiteral("q"), {QStringLiteral("B")}}});
    apply(changed);
    const auto replaced = center->questionState(threadID, turnID, changed);
    EXPECT_NE(replaced, first);
    // The bot locked the label "B", and the form shows it as the choice id "b". The selection of
    // "a" made earlier is gone with the old form.
    EXPECT_EQ(replaced->selection(QStringLiteral("q")), QSet<QString>{QStringLiteral("b")});

    // A first form for an interaction that arrived with locked answers shows them.
    const auto locked = center->questionState(threadID, turnID,
                                              interactionQuestion(QStringLiteral("i2"), {{QStringLiteral("q"), {QStringLiteral("A"), QStringLiteral("why not")}}}));
    // "A" is the label of a choice and becomes the selection "a". "why not" matches no label, so
    // it is taken as free text and ends up in the draft.
    EXPECT_EQ(locked->selection(QStringLiteral("q")), QSet<QString>{QStringLiteral("a")});
    EXPECT_EQ(locked->draft(QStringLiteral("q")), QStringLiteral("why not"));
    // Approvals get an empty form.
    EXPECT_TRUE(center->questionState(threadID, turnID, approval(QStringLiteral("i3")))->selections().isEmpty());

    // Resolved, the form goes; pending again, a new one is made.
    apply(settled(interactionQuestion(QStringLiteral("i1")), BackendInteractionStatus::resolved));
    // `questionState` makes a form when there is none, so it cannot be used to show that one is
    // missing. This query does not create anything.
    EXPECT_FALSE(center->hasQuestionState({threadID, turnID, QStringLiteral("i1")}));
    apply(interactionQuestion(QStringLiteral("i1")));
    const auto renewed = center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1")));
    // The interaction is pending again under its old id, yet nothing entered or locked before it
    // was resolved may come back.
    EXPECT_NE(renewed, replaced);
    EXPECT_TRUE(renewed->selections().isEmpty());
}

// --- Pending list ----------------------------------------------------------------------------

TEST_F(DelegationCenterInteractionsTest, MergingAPendingListIntoTheLastTurn)
{
    // The answer that the bot reports in the rows where the interaction comes back resolved.
    const BackendInteractionResolution answer = BackendInteractionResolution::question({{QStringLiteral("q"), {QStringLiteral("A")}}});
    struct Row
    {
        const char *name;
        QList<BackendInteraction> listed;
        // Applied after the generation was taken, before the merge.
        std::function<void(DelegationCenter &, const QString &threadID, const QString &turnID)> meanwhile;
        // The expected return value: true only if the list changed the turn. When it is false, the
        // thread must be exactly as it was and nothing may be marked for saving.
        bool merged;
        BackendInteractionStatus status; // of i1 afterwards
        // True only if the bot reports an answer that was not given here. An interaction that just
        // vanished from the list does not count as answered elsewhere.
        bool answeredElsewhere;
        // An interaction that vanished loses its form, while one that comes back resolved through
        // the list keeps it, so that its card can still show the answer.
        bool formKept;
        int interactionCount;
    };
    const auto answeredHere = [](DelegationCenter &center, const QString &threadID, const QString &turnID) {
        // Sets the mark by hand, as if an answer to "i1" were on its way to the bot.
        center.locallyAnswered().insert({threadID, turnID, QStringLiteral("i1")});
    };
    // A pending interaction missing from the list is closed, unless it was answered here, when the
    // answer itself decides. A list is ignored as a whole if an update overtook it, if the turn
    // was cancelled or if another turn has become the last.
    const QList<Row> rows = {
        {"vanished", {}, nullptr, true, BackendInteractionStatus::resolved, false, false, 1},
        {"vanished but answered here", {}, answeredHere, false, BackendInteractionStatus::pending, false, true, 1},
        {"resolved elsewhere", {settled(interactionQuestion(QStringLiteral("i1")), BackendInteractionStatus::resolved, answer)},
         nullptr, true, BackendInteractionStatus::resolved, true, true, 1},
        {"resolved here", {settled(interactionQuestion(QStringLiteral("i1")), BackendInteractionStatus::resolved, answer)},
         answeredHere, true, BackendInteractionStatus::resolved, false, true, 1},
        {"identical", {interactionQuestion(QStringLiteral("i1"))}, nullptr, false, BackendInteractionStatus::pending, false, true, 1},
        {"a new approval", {interactionQuestion(QStringLiteral("i1")), approval(QStringLiteral("i2"))}, nullptr, true,
         BackendInteractionStatus::pending, false, true, 2},
        {"overtaken by a streamed update", {},
         [](DelegationCenter &center, const QString &threadID, const QString &turnID) {
             // The update repeats the question unchanged, so only the generation differs. The
             // empty list would otherwise close "i1" just as in the first row.
             runSync(center.handleUpdate(BackendUpdate::interaction(interactionQuestion(QStringLiteral("i1"))), threadID, turnID));
         },
         false, BackendInteractionStatus::pending, false, true, 1},
        {"turn cancelled", {approval(QStringLiteral("i2"))},
         [](DelegationCenter &center, const QString &threadID, const QString &) {
             center.updateThread(threadID, std::nullopt, [](DelegationThread &thread) {
                 // The listed approval is new, so it would raise the count to 2 if a cancelled
                 // turn still took lists.
                 thread.setLastTurnStatus(DelegationTurnStatus::cancelled());
             });
         },
         false, BackendInteractionStatus::pending, false, true, 1},
        {"turn no longer last", {},
         [](DelegationCenter &center, const QString &threadID, const QString &) {
             center.updateThread(threadID, std::nullopt, [](DelegationThread &thread) {
                 // The later turn is empty. "i1" stays in the turn before it, which is why the
                 // checks below look at the first turn and not the last.
                 thread.turns.append(turnWith(QStringLiteral("later"), {}));
             });
         },
         false, BackendInteractionStatus::pending, false, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's name is also the chat id, so the rows do not share threads although they share
        // the center.
        const QString chat = QLatin1String(row.name);
        const QString threadID = runningThread(chat, {interactionQuestion(QStringLiteral("i1"))});
        const QString turnID = lastTurn(threadID).id;
        const auto form = center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1")));
        // Clears the dirty mark left by starting the turn. Without this the dirty checks below
        // could not tell the merge from what went before.
        saveEverything();
        center->bumpPendingGeneration(threadID);
        // Taken at the point where a real request for the list would go out, so whatever
        // `meanwhile` does falls between asking and merging.
        const int generation = center->pendingGeneration(threadID);
        if (row.meanwhile) {
            row.meanwhile(*center, threadID, turnID);
            saveEverything();
        }
        // Taken after `meanwhile`, so a difference from it can only come from the merge.
        const DelegationThread before = *center->thread(threadID);
        // Moves the clock to a value of its own, so a timestamp written by the merge can be
        // recognised.
        wallClock = at(100);

        EXPECT_EQ(center->mergePendingInteractions(row.listed, threadID, turnID, generation), row.merged);
        const DelegationThread after = *center->thread(threadID);
        const std::optional<BackendInteraction> i1 = interactionIn(after.turns.first(), QStringLiteral("i1"));
        ASSERT_TRUE(i1);
        EXPECT_EQ(i1->status, row.status);
        EXPECT_EQ(i1->answeredElsewhere, row.answeredElsewhere);
        EXPECT_EQ(turnInteractions(after.turns.first().items).size(), row.interactionCount);
        // Asked without creating a form. `questionState` would make the missing one and hide the
        // difference.
        EXPECT_EQ(center->hasQuestionState({threadID, turnID, QStringLiteral("i1")}), row.formKept);
        if (!row.merged) {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(center->dirtyChats().contains(chat));
            continue;
        }
        // Of the rows, only "vanished" gets in here: it is resolved, not elsewhere and without a
        // resolution. The close is decided locally then, so its time is the center's clock.
        if (i1->status == BackendInteractionStatus::resolved && !i1->answeredElsewhere && !i1->resolution) {
            EXPECT_EQ(i1->updatedAt, at(100));
        }
        // Written at once, not after the save delay.
        EXPECT_FALSE(center->dirtyChats().contains(chat));
        // Compares with the file itself. Being no longer dirty would not prove that the merged
        // turn was what got written.
        EXPECT_EQ(stored(chat).value(0).turns.last(), after.turns.last());
    }
}

// The two questions differ only in whether a card has asked for a form. The existing one must be
// refilled in place, because cards already hold it, and the other must not be made just because a
// list arrived.
TEST_F(DelegationCenterInteractionsTest, AMergeRefillsStartedFormsWithLockedAnswersAndMakesNoOthers)
{
    const QString threadID = runningThread(chatID, {interactionQuestion(QStringLiteral("i1")), interactionQuestion(QStringLiteral("i2"))});
    const QString turnID = lastTurn(threadID).id;
    const auto form = center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1")));
    // Draft and skip mark are both set so that the locked answer has something to override. Left
    // in place, the form would contradict what the bot has already accepted.
    form->setDraft(QStringLiteral("q"), QStringLiteral("typing"));
    form->setQuestionIndex(0);
    form->setSkippedQuestionIDs({QStringLiteral("q")});
    center->bumpPendingGeneration(threadID);

    const BackendQuestionAnswers locked{{QStringLiteral("q"), {QStringLiteral("A")}}};
    EXPECT_TRUE(center->mergePendingInteractions({interactionQuestion(QStringLiteral("i1"), locked), interactionQuestion(QStringLiteral("i2"), locked)},
                                                 threadID, turnID, center->pendingGeneration(threadID)));
    // Still the same object, unlike a changed question that arrives as a streamed update, which
    // replaces the form.
    EXPECT_EQ(center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1"))), form);
    EXPECT_EQ(form->selection(QStringLiteral("q")), QSet<QString>{QStringLiteral("a")});
    EXPECT_EQ(form->draft(QStringLiteral("q")), QString());
    EXPECT_TRUE(form->skippedQuestionIDs().isEmpty());
    EXPECT_FALSE(center->hasQuestionState({threadID, turnID, QStringLiteral("i2")}));
}

// `restorePendingInteractions` takes the generation, asks the bot and merges. The cases cover a
// list that is merged, one that is overtaken, a request that fails and threads for which the bot
// is not asked.
TEST_F(DelegationCenterInteractionsTest, FetchingThePendingListMergesOnlyWhatNothingOvertook)
{
    const QString threadID = runningThread(chatID, {interactionQuestion(QStringLiteral("i1"))});
    const QString turnID = lastTurn(threadID).id;

    // "i1" is unchanged and "i2" is new, so the true result comes from the added approval.
    backend->pending = {interactionQuestion(QStringLiteral("i1")), approval(QStringLiteral("i2"))};
    EXPECT_TRUE(runSync(center->restorePendingInteractions(threadID)));
    EXPECT_EQ(logCount(QStringLiteral("pendingInteractions remote-1")), 1);
    EXPECT_TRUE(interactionIn(lastTurn(threadID), QStringLiteral("i2")));

    // A streamed update lands while the list is on its way: the list is stale.
    AsyncResult<void> slow;
    // A scripted reply consists of the list, a gate to wait on and an error. The list is empty, so
    // merging it would close "i1"; that "i1" stays pending later proves it was thrown away.
    backend->pendingReplies = {{{}, slow, nullptr}};
    QCoro::Task<bool> fetching = center->restorePendingInteractions(threadID);
    // Brings the request to its wait. The update below must come after the generation was taken,
    // or the list would not count as stale.
    settle();
    runSync(center->handleUpdate(BackendUpdate::interaction(approval(QStringLiteral("i3"))), threadID, turnID));
    slow.resolve();
    EXPECT_FALSE(runSync(std::move(fetching)));
    EXPECT_EQ(interactionIn(lastTurn(threadID), QStringLiteral("i1"))->status, BackendInteractionStatus::pending);

    // A failed request changes nothing and reports nothing.
    backend->pendingReplies = {{{}, std::nullopt, std::make_exception_ptr(BackendError::server(QStringLiteral("Down.")))}};
    EXPECT_FALSE(runSync(center->restorePendingInteractions(threadID)));
    EXPECT_EQ(interactionIn(lastTurn(threadID), QStringLiteral("i1"))->status, BackendInteractionStatus::pending);

    // Nothing asked: no session, a cancelled turn, an unknown thread.
    backend->log.clear();
    const DelegationThread failed = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("x"),
                                                          QStringLiteral("other"), QStringLiteral("Failed."));
    EXPECT_FALSE(runSync(center->restorePendingInteractions(failed.id)));
    EXPECT_FALSE(runSync(center->restorePendingInteractions(QStringLiteral("missing"))));
    // The thread still has its session, so the cancelled turn is the only reason for not asking.
    center->cancelTurn(threadID);
    EXPECT_FALSE(runSync(center->restorePendingInteractions(threadID)));
    EXPECT_EQ(logCount(QStringLiteral("pendingInteractions")), 0);
}

// A bot that never answers: the caller's token ends the wait for its pending
// list and for an answer at once; nothing is merged, the answer is not taken
// as given, and the bot is not asked again.
TEST_F(DelegationCenterInteractionsTest, CancellingTheTokenEndsWaitsOnABotThatNeverAnswers)
{
    const QString threadID = runningThread(chatID, {interactionQuestion(QStringLiteral("i1"))});
    const QString turnID = lastTurn(threadID).id;
    AsyncResult<void> never;

    // The reply holds a new approval and would be merged if it were ever used, so its absence
    // afterwards is meaningful.
    backend->pendingReplies = {{{approval(QStringLiteral("i2"))}, never, nullptr}};
    const CancellationToken stopListing = CancellationToken::create();
    QCoro::Task<bool> listing = center->restorePendingInteractions(threadID, stopListing);
    // The bot has to be waiting when the token is cancelled. The case of a token cancelled
    // beforehand is tried separately at the end.
    settle();
    EXPECT_EQ(logCount(QStringLiteral("pendingInteractions remote-1")), 1);
    stopListing.cancel();
    EXPECT_THROW((void)runSync(std::move(listing)), CancellationError);
    EXPECT_FALSE(interactionIn(lastTurn(threadID), QStringLiteral("i2")));

    backend->log.clear();
    backend->respondReplies = {{std::nullopt, never, nullptr}};
    const InteractionStateKey key{threadID, turnID, QStringLiteral("i1")};
    const CancellationToken stopAnswer = CancellationToken::create();
    const auto answer = BackendInteractionResolution::question({{QStringLiteral("q"), {QStringLiteral("a")}}});
    QCoro::Task<> answering = center->answerInteraction(threadID, QStringLiteral("i1"), answer, stopAnswer);
    settle();
    // The mark is set before the bot has replied. It keeps a pending list that arrives in between
    // from closing the question over the user's answer.
    EXPECT_TRUE(center->locallyAnswered().contains(key));
    stopAnswer.cancel();
    EXPECT_THROW(runSync(std::move(answering)), CancellationError);
    // The mark has to go again, because the answer was not delivered. If it stayed, a later list
    // without "i1" would be ignored and the card would remain open.
    EXPECT_FALSE(center->locallyAnswered().contains(key));
    EXPECT_EQ(interactionIn(lastTurn(threadID), QStringLiteral("i1"))->status, BackendInteractionStatus::pending);
    // A refusal by the bot makes the center ask for the pending list. Cancellation by the caller
    // must not.
    EXPECT_EQ(logCount(QStringLiteral("pendingInteractions")), 0);

    // Asked with a token already cancelled, neither reaches the bot.
    EXPECT_THROW((void)runSync(center->restorePendingInteractions(threadID, stopListing)), CancellationError);
    EXPECT_THROW(runSync(center->answerInteraction(threadID, QStringLiteral("i1"), answer, stopAnswer)), CancellationError);
    // The one entry is from the answer that was cancelled while waiting. The log was cleared
    // before it, and the call with the cancelled token adds nothing.
    EXPECT_EQ(logCount(QStringLiteral("respond")), 1);
    // Lets go of whatever still waits on this gate in the scripted bot before the fixture is taken
    // down.
    never.resolve();
    settle();
}

// --- Stopping --------------------------------------------------------------------------------

TEST_F(DelegationCenterInteractionsTest, StoppingMidStreamEndsTheTurnAtOnceAndARequestRightAfterRunsUntouched)
{
    // One subagent is running and one has completed, since stopping must change the first and
    // leave the second alone.
    const QList<BackendSubagent> subagents{
        BackendSubagent(QStringLiteral("s1"), QStringLiteral("Look"), QString(), QString(), BackendSubagent::Status::running, 0),
        BackendSubagent(QStringLiteral("s2"), QStringLiteral("Read"), QString(), QString(), BackendSubagent::Status::completed, 1)};
    // The turn stops at the gate with one open item of each kind: a working tool, a pending
    // approval and a delta that has not yet been flushed into the turn.
    backend->turns.append(waitingTurn(
        {streamed(BackendUpdate::tool(toolEvent(QStringLiteral("t1"), QStringLiteral("task"), BackendToolStatus::working, subagents))),
         streamed(BackendUpdate::interaction(approval(QStringLiteral("a1")))),
         streamed(BackendUpdate::delta(QStringLiteral("buffered")))},
        held));
    // A gate of its own, so the second turn can still be running while the late updates from the
    // first one arrive.
    AsyncResult<void> secondGate;
    backend->turns.append(waitingTurn({}, secondGate, QStringLiteral("second answer")));
    center->send(botID, request(QStringLiteral("first")), std::nullopt, chatID);
    settle();
    const QString threadID = onlyThread().id;
    const QString firstTurnID = lastTurn(threadID).id;
    // Both are queued behind the running turn. Stopping discards them, and the count of sends at
    // the end shows that they were not started later either.
    center->send(botID, request(QStringLiteral("queued 1")), std::nullopt, chatID);
    center->send(botID, request(QStringLiteral("queued 2")), std::nullopt, chatID);
    // Set by hand so that the check below can show that stopping also clears the marks of the
    // stopped turn.
    center->locallyAnswered().insert({threadID, firstTurnID, QStringLiteral("a1")});
    ASSERT_EQ(onlyThread().pending.entries.size(), 2);
    SignalCounter finishedSpy(center.get(), &DelegationCenter::finished);
    wallClock = at(40);

    // The checks after this run without a `settle`, so the status, the time, the tools, the
    // interactions and the queue must all be dealt with inside the call.
    center->cancelTurn(threadID);
    DelegationTurn turn = lastTurn(threadID);
    EXPECT_EQ(turn.status, DelegationTurnStatus::cancelled());
    EXPECT_EQ(turn.finishedAt, at(40));
    // The delta was still in the buffer when the turn was stopped and is dropped, so the turn has
    // no text.
    EXPECT_EQ(lastAnswerOrActivityText(turn.items), std::nullopt);
    const QList<BackendToolEvent> tools = turnTools(turn.items);
    ASSERT_EQ(tools.size(), 1);
    ASSERT_EQ(tools.first().subagents.size(), 2);
    // The tool itself is closed as complete, while its running subagent becomes cancelled. The one
    // that had finished keeps its status.
    EXPECT_EQ(tools.first().status, BackendToolStatus::complete);
    EXPECT_EQ(tools.first().subagents.at(0).status, BackendSubagent::Status::cancelled);
    EXPECT_EQ(tools.first().subagents.at(1).status, BackendSubagent::Status::completed);
    EXPECT_EQ(interactionIn(turn, QStringLiteral("a1"))->status, BackendInteractionStatus::cancelled);
    EXPECT_TRUE(center->locallyAnswered().isEmpty());
    EXPECT_TRUE(onlyThread().pending.isEmpty());
    EXPECT_EQ(center->runningTurnID(threadID), std::nullopt);
    EXPECT_EQ(finishedSpy.count(), 1);
    // Stopping does not wait for the bot. It cancels the token that the send was given, and the
    // send winds down on its own.
    EXPECT_TRUE(backend->sendTokens.value(0).isCancelled());
    EXPECT_FALSE(center->dirtyChats().contains(chatID));
    // Written at once: the store already holds the stopped turn without the save delay having
    // passed.
    EXPECT_EQ(stored(chatID).value(0).turns.last(), turn);

    // At once a new request: a new turn on the same thread, while the old send winds down.
    const auto second = center->send(botID, request(QStringLiteral("again")), std::nullopt, chatID);
    EXPECT_EQ(second.placement, DelegationCenter::Placement::newTurn);
    settle();
    // The sink handed to the first send. Calling it now plays a bot that keeps streaming after its
    // turn was stopped, while another turn is running on the same thread.
    const BackendUpdateSink oldSink = backend->sendSinks.value(0);
    runSync(oldSink(BackendUpdate::delta(QStringLiteral("late text"))));
    runSync(oldSink(BackendUpdate::answer(QStringLiteral("late answer"))));
    runSync(oldSink(BackendUpdate::interaction(approval(QStringLiteral("late")))));
    // Lets the flush delay pass, so a late delta that had been wrongly buffered would show up in a
    // turn by now.
    advance(DelegationCenter::deltaFlushDelay);
    secondGate.resolve();
    settle();

    const DelegationThread thread = onlyThread();
    ASSERT_EQ(thread.turns.size(), 2);
    // Equality with the copy taken right after stopping covers the late delta, answer and approval
    // in one check.
    EXPECT_EQ(thread.turns.first(), turn);
    const DelegationTurn &next = thread.turns.last();
    EXPECT_EQ(next.id, second.requestID);
    EXPECT_EQ(next.status, DelegationTurnStatus::completed());
    EXPECT_EQ(next.answerText(), QStringLiteral("second answer"));
    EXPECT_TRUE(turnInteractions(next.items).isEmpty());
    EXPECT_EQ(lastAnswerOrActivityText(next.items), QStringLiteral("second answer"));
    // The stopped runner ended quietly: one announcement each, no queued request ran.
    EXPECT_EQ(finishedSpy.count(), 2);
    // Four requests were made, but the two queued ones were discarded, so only the first and the
    // last reached the bot.
    EXPECT_EQ(logCount(QStringLiteral("send")), 2);
    EXPECT_TRUE(thread.pending.isEmpty());
}

// Stopping is also used on a thread whose turn has ended. It then throws away what is still
// waiting but leaves the turn's status and finishing time alone and announces nothing.
TEST_F(DelegationCenterInteractionsTest, StoppingWhatIsNotRunning)
{
    const QString threadID = runningThread(chatID, {approval(QStringLiteral("a1"))});
    const QString turnID = lastTurn(threadID).id;
    SignalCounter finishedSpy(center.get(), &DelegationCenter::finished);

    // A card of an earlier turn, an unknown thread: nothing happens.
    center->cancelTurn(threadID, QStringLiteral("earlier"));
    center->cancelTurn(QStringLiteral("missing"));
    EXPECT_EQ(lastTurn(threadID).status, DelegationTurnStatus::running());
    // Puts text into the buffer just before the stop, so that a flush left over from it could be
    // noticed after the runner has wound down.
    runSync(center->handleUpdate(BackendUpdate::delta(QStringLiteral("buffered")), threadID, turnID));
    center->cancelTurn(threadID, turnID);
    EXPECT_EQ(lastTurn(threadID).status, DelegationTurnStatus::cancelled());
    // Counted before settling. The one announcement is made by the stop itself, and the runner
    // must not add another when it ends.
    EXPECT_EQ(finishedSpy.count(), 1);
    // The stopped runner winds down without announcing or flushing the dropped text.
    settle();
    saveEverything();
    EXPECT_EQ(finishedSpy.count(), 1);
    EXPECT_EQ(lastAnswerOrActivityText(lastTurn(threadID).items), std::nullopt);

    struct Row
    {
        const char *name;
        bool queued;
        bool pendingInteraction;
        // Whether stopping has anything to change. With nothing to discard, the chat must not be
        // marked for saving.
        bool dirty;
    };
    const Row rows[] = {
        {"nothing to discard", false, false, false},
        {"a queued request", true, false, true},
        {"a pending interaction", false, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The stopped thread is reused and its state is set directly. That makes no announcement,
        // so the count of one holds for all rows.
        center->updateThread(threadID, std::nullopt, [&](DelegationThread &thread) {
            thread.setLastTurnStatus(DelegationTurnStatus::completed());
            if (row.queued)
                thread.pending.append(request(QStringLiteral("later")), QStringLiteral("p1"), std::nullopt);
            if (row.pendingInteraction)
                thread.turns.last().upsertInteraction(approval(QStringLiteral("a2")));
        });
        // Saves the preparation above, so that a dirty chat afterwards is the doing of
        // `cancelTurn`.
        saveEverything();
        const DelegationTurn before = lastTurn(threadID);
        center->cancelTurn(threadID);
        EXPECT_EQ(center->dirtyChats().contains(chatID), row.dirty);
        EXPECT_TRUE(onlyThread().pending.isEmpty());
        EXPECT_EQ(lastTurn(threadID).status, DelegationTurnStatus::completed());
        EXPECT_EQ(lastTurn(threadID).finishedAt, before.finishedAt);
        EXPECT_EQ(finishedSpy.count(), 1);
        settle();
        // Still the send from `runningThread`. The discarded request must not start once the event
        // loop runs.
        EXPECT_EQ(logCount(QStringLiteral("send")), 1);
    }
    // Added by the last row. A pending interaction of a completed turn is cancelled even though
    // the turn itself stays completed.
    EXPECT_EQ(interactionIn(lastTurn(threadID), QStringLiteral("a2"))->status, BackendInteractionStatus::cancelled);
}

// --- Answering -------------------------------------------------------------------------------

TEST_F(DelegationCenterInteractionsTest, AnAcceptedAnswerShowsTheBotsStatusAndAnOlderListDoesNotRevertIt)
{
    const QString threadID = runningThread(chatID, {approval(QStringLiteral("a1"))});
    const QString turnID = lastTurn(threadID).id;
    // A form must exist first, or its removal after the answer would not prove anything.
    const auto form = center->questionState(threadID, turnID, approval(QStringLiteral("a1")));
    center->bumpPendingGeneration(threadID);
    // The generation that a list asked for before the answer would carry. It is used below to
    // deliver such a list late.
    const int before = center->pendingGeneration(threadID);

    const BackendInteractionResolution choice = BackendInteractionResolution::approval(QStringLiteral("yes"));
    // The bot's reply to an answer can carry the interaction as it now stands. That version is
    // what the card has to show.
    backend->respondReplies = {
        {settled(approval(QStringLiteral("a1")), BackendInteractionStatus::resolved, choice), std::nullopt, nullptr}};
    runSync(center->answerInteraction(threadID, QStringLiteral("a1"), choice));
    EXPECT_TRUE(backend->log.contains(QStringLiteral("respond remote-1 a1")));
    EXPECT_EQ(backend->resolutions, QList<BackendInteractionResolution>{choice});
    BackendInteraction shown = *interactionIn(lastTurn(threadID), QStringLiteral("a1"));
    EXPECT_EQ(shown.status, BackendInteractionStatus::resolved);
    EXPECT_EQ(shown.resolution, choice);
    EXPECT_FALSE(shown.answeredElsewhere);
    EXPECT_FALSE(center->hasQuestionState({threadID, turnID, QStringLiteral("a1")}));
    // The mark stays after success, unlike after a cancelled or refused answer, because the bot's
    // echo may come later and has to be recognised as the answer given here.
    EXPECT_TRUE(center->locallyAnswered().contains({threadID, turnID, QStringLiteral("a1")}));
    // Saved with the usual delay, whereas a merged list is written at once.
    EXPECT_TRUE(center->dirtyChats().contains(chatID));

    // The list asked for before the answer still shows it pending: not merged.
    EXPECT_FALSE(center->mergePendingInteractions({approval(QStringLiteral("a1"))}, threadID, turnID, before));
    // Merging the old list would have put the answered approval back to pending and asked the user
    // again.
    EXPECT_EQ(interactionIn(lastTurn(threadID), QStringLiteral("a1"))->status, BackendInteractionStatus::resolved);

    // The bot's resolved echo is not taken for an answer from elsewhere.
    runSync(center->handleUpdate(BackendUpdate::interaction(settled(approval(QStringLiteral("a1")),
                                                                    BackendInteractionStatus::resolved, choice)),
                                 threadID, turnID));
    // The echo is resolved with a resolution, just as an answer from elsewhere would be. Only the
    // mark tells the two apart.
    EXPECT_FALSE(interactionIn(lastTurn(threadID), QStringLiteral("a1"))->answeredElsewhere);
}

// When the bot refuses an answer, the center asks for the pending list to find out why. If the
// question is still listed or the list cannot be had, the refusal is passed on; if it is gone,
// there is nothing left to answer and the call succeeds.
TEST_F(DelegationCenterInteractionsTest, ARefusedAnswerIsReportedOnlyWhileTheBotMayStillWait)
{
    const BackendError refusal = BackendError::server(QStringLiteral("Not now."));
    struct Row
    {
        const char *name;
        // What the bot replies when asked for its pending list after the refusal.
        ScriptedBackend::PendingReply listed;
        QString error; // empty: the call succeeds
    };
    const QList<Row> rows = {
        {"still pending", {{interactionQuestion(QStringLiteral("i1"))}, std::nullopt, nullptr}, refusal.description()},
        {"list unreadable", {{}, std::nullopt, std::make_exception_ptr(BackendError::server(QStringLiteral("Down.")))},
         refusal.description()},
        {"gone", {{approval(QStringLiteral("other"))}, std::nullopt, nullptr}, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString chat = QLatin1String(row.name);
        const QString threadID = runningThread(chat, {interactionQuestion(QStringLiteral("i1"))});
        const QString turnID = lastTurn(threadID).id;
        const InteractionStateKey key{threadID, turnID, QStringLiteral("i1")};
        const auto form = center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1")));
        // Typed text that must survive a reported refusal, so that the user can try again.
        form->setDraft(QStringLiteral("q"), QStringLiteral("my answer"));
        backend->respondReplies = {{std::nullopt, std::nullopt, std::make_exception_ptr(refusal)}};
        backend->pendingReplies = {row.listed};
        // Taken before answering, because it tells the two outcomes apart: it stays the same on a
        // reported refusal and goes up by one when the question is closed.
        const int generation = center->pendingGeneration(threadID);
        wallClock = at(70);

        const auto answer = BackendInteractionResolution::question({{QStringLiteral("q"), {QStringLiteral("my answer")}}});
        // The task is made once and moved into just one of the two branches below, as it can be
        // run only once.
        QCoro::Task<> answering = center->answerInteraction(threadID, QStringLiteral("i1"), answer);
        if (!row.error.isEmpty()) {
            EXPECT_EQ(delegationCenterInteractionsFailureOf(std::move(answering)), row.error);
            EXPECT_EQ(interactionIn(lastTurn(threadID), QStringLiteral("i1"))->status, BackendInteractionStatus::pending);
            // The same form object, not an equal one, so an open card keeps its connection to it.
            EXPECT_EQ(center->questionState(threadID, turnID, interactionQuestion(QStringLiteral("i1"))), form);
            EXPECT_EQ(form->draft(QStringLiteral("q")), QStringLiteral("my answer"));
            // Withdrawn because the answer did not count. The question is open again for lists and
            // for a further answer.
            EXPECT_FALSE(center->locallyAnswered().contains(key));
            EXPECT_EQ(center->pendingGeneration(threadID), generation);
            continue;
        }
        // Returns normally although the bot refused, since an error about a question that is no
        // longer open would be of no use to the user.
        runSync(std::move(answering));
        const BackendInteraction closed = *interactionIn(lastTurn(threadID), QStringLiteral("i1"));
        EXPECT_EQ(closed.status, BackendInteractionStatus::resolved);
        // The list has no entry for "i1" to take a time from, so the center's clock at 70 is used.
        EXPECT_EQ(closed.updatedAt, at(70));
        EXPECT_FALSE(center->hasQuestionState(key));
        EXPECT_TRUE(center->locallyAnswered().contains(key));
        // The raised generation makes a list that was asked for earlier stale, so it cannot reopen
        // the question.
        EXPECT_EQ(center->pendingGeneration(threadID), generation + 1);
    }
}

// All the reasons give the same text, nothing is sent and no mark is left behind. A mark left here
// would make later lists skip an interaction that was in fact not answered.
TEST_F(DelegationCenterInteractionsTest, AnswersThatCannotBeDeliveredAreRefusedBeforeSending)
{
    const QString bot = QStringLiteral("bot-gone");
    struct Row
    {
        const char *name;
        // Null where the wrong id alone causes the refusal and the thread itself is in order.
        std::function<void(DelegationThread &)> change;
        QString interactionID;
    };
    const QList<Row> rows = {
        {"unknown thread", nullptr, QStringLiteral("i1")},
        {"no session", [](DelegationThread &thread) { thread.sessionID.reset(); }, QStringLiteral("i1")},
        {"turn cancelled", [](DelegationThread &thread) { thread.setLastTurnStatus(DelegationTurnStatus::cancelled()); },
         QStringLiteral("i1")},
        {"not in the last turn", nullptr, QStringLiteral("i9")},
        {"already settled",
         [](DelegationThread &thread) {
             // Closes "i1" in the turn without any answer from here, so the interaction is found
             // but no longer pending.
             thread.turns.last().settlePendingInteractions(BackendInteractionStatus::resolved, at(1));
         },
         QStringLiteral("i1")},
        {"bot not configured", [bot](DelegationThread &thread) { thread.backendID = BackendID{bot}; },
         QStringLiteral("i1")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString chat = QLatin1String(row.name);
        const QString threadID = runningThread(chat, {interactionQuestion(QStringLiteral("i1"))});
        if (row.change)
            center->updateThread(threadID, std::nullopt, row.change);
        // Starting the thread has filled the log, and the count of responses below is meant for
        // the refused call alone.
        backend->log.clear();
        // This row still gets a running thread like the others and only aims the answer at an id
        // that does not exist.
        const QString target = QLatin1String(row.name) == QLatin1String("unknown thread") ? QStringLiteral("missing") : threadID;
        EXPECT_EQ(delegationCenterInteractionsFailureOf(center->answerInteraction(target, row.interactionID,
                                                      BackendInteractionResolution::approval(QStringLiteral("yes")))),
                  kNoLongerAvailable);
        EXPECT_EQ(logCount(QStringLiteral("respond")), 0);
        EXPECT_TRUE(center->locallyAnswered().isEmpty());
    }

    // A failed or completed last turn still takes answers.
    const QString threadID = runningThread(QStringLiteral("failed turn"), {interactionQuestion(QStringLiteral("i1"))});
    // Only the status is changed. The session and the pending question remain, and that is enough
    // for an answer to be sent; a cancelled turn refuses it.
    center->updateThread(threadID, std::nullopt, [](DelegationThread &thread) {
        thread.setLastTurnStatus(DelegationTurnStatus::failed(QStringLiteral("Broke.")));
    });
    runSync(center->answerInteraction(threadID, QStringLiteral("i1"), BackendInteractionResolution::question({})));
    // The log was last cleared in the loop, where nothing was sent, so the one response is the
    // answer to the failed turn.
    EXPECT_EQ(logCount(QStringLiteral("respond")), 1);
}
