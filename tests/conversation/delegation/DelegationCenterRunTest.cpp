// Turns run end to end: the runner, the update sink, history syncs and follow-ups.

#include "DelegationCenterTestSupport.h"

#include "AgentQuestionState.h"
#include "BackendError.h"
#include "BackendQuestion.h"
#include "BackendQuestionInteraction.h"
#include "DelegationReconciliation.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

using namespace nemba;
using namespace nemba::test;

namespace {

using Step = ScriptedBackend::Step;

// Builds a turn that runs its steps and then returns a result. `reportedFailure` is part of a
// normal result; a turn that is to throw gets its error set separately by the test.
ScriptedBackend::Turn scripted(QList<Step> steps, const QString &text = {},
                               std::optional<QString> reportedFailure = std::nullopt)
{
    ScriptedBackend::Turn turn;
    turn.steps = std::move(steps);
    turn.result.text = text;
    turn.result.reportedFailure = std::move(reportedFailure);
    return turn;
}

Step delta(const QString &text)
{
    return ScriptedBackend::update(BackendUpdate::delta(text));
}

// Calls with the same ID give the same content, so a repeated update can stand for the same
// question. The inner ID "q" is the key for drafts and answers.
BackendInteraction pendingQuestion(const QString &id)
{
    BackendQuestion question;
    question.id = QStringLiteral("q");
    question.text = QStringLiteral("Which one?");
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction({question}));
    return interaction;
}

} // namespace

TEST_F(DelegationCenterFixture, ARequestRunsEndToEndAndAReloadedCenterHoldsTheSameThreads)
{
    // Splits the script after the two deltas, so the buffered text can be observed before tools
    // and the result arrive.
    AsyncResult<void> afterDeltas;
    // Tool "t1" is reported as working and then complete, but "t2" stays open and the question
    // stays unanswered. Both have to be settled by the end of the turn, as no later update does
    // it.
    ScriptedBackend::Turn turn = scripted(
        {delta(QStringLiteral("Hel")), delta(QStringLiteral("lo")), ScriptedBackend::wait(afterDeltas),
         ScriptedBackend::update(BackendUpdate::tool(toolEvent(QStringLiteral("t1"), QStringLiteral("shell"),
                                                               BackendToolStatus::working))),
         ScriptedBackend::update(BackendUpdate::tool(toolEvent(QStringLiteral("t1")))),
         ScriptedBackend::update(BackendUpdate::tool(toolEvent(QStringLiteral("t2"), QStringLiteral("search"),
                                                               BackendToolStatus::working))),
         ScriptedBackend::update(BackendUpdate::interaction(pendingQuestion(QStringLiteral("i1"))))},
        QStringLiteral("Hello there"));
    // The bot states its own finish time, which is expected on the turn in place of the local
    // clock.
    turn.result.finishedAt = at(30);
    backend->turns = {turn};
    // The bot's record agrees with what streamed, so the follow-up syncs change nothing worth announcing.
    ConversationTurn<BackendFile> recorded
        = historyTurn(QStringLiteral("h1"), QStringLiteral("Say hello"), QStringLiteral("Hello there"));
    // "t2" is recorded as finished too, matching the state in which the end of the turn leaves it.
    recorded.tools = {toolEvent(QStringLiteral("t1")), toolEvent(QStringLiteral("t2"), QStringLiteral("search"))};
    backend->history = {recorded};
    SignalCounter changes(center.get(), &DelegationCenter::threadsChanged);
    SignalCounter finishedSpy(center.get(), &DelegationCenter::finished);

    // The spaces around the request are there on purpose: the session is created with the trimmed
    // text "Say hello".
    const auto sent = center->send(botID, request(QStringLiteral(" Say hello ")), std::nullopt, chatID);
    settle();
    const QString threadID = onlyThread().id;
    EXPECT_EQ(backend->log.value(0), QStringLiteral("createSession Say hello session-") + threadID);
    EXPECT_EQ(onlyThread().sessionID, QStringLiteral("remote-1"));

    // The deltas wait in the buffer: one publication 0.1 s after the first.
    changes.clear();
    // 99 ms and then 1 ms pin the delay to 100 ms. Both deltas come out in a single publication,
    // joined to "Hello".
    advance(std::chrono::milliseconds(99));
    EXPECT_EQ(changes.count(), 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(lastAnswerOrActivityText(onlyThread().turns.last().items), QStringLiteral("Hello"));

    afterDeltas.resolve();
    settle();
    const DelegationTurn done = onlyThread().turns.last();
    // The ID handed out on sending is also the turn's ID, so a caller can find the turn by it.
    EXPECT_EQ(done.id, sent.requestID);
    EXPECT_EQ(done.status, DelegationTurnStatus::completed());
    // The text of the result takes the place of the shorter streamed "Hello".
    EXPECT_EQ(done.answerText(), QStringLiteral("Hello there"));
    EXPECT_EQ(done.finishedAt, at(30));
    // Covers "t2", for which the bot never sent a second event; the completed turn closes it.
    for (const BackendToolEvent &tool : turnTools(done.items))
        EXPECT_EQ(tool.status, BackendToolStatus::complete) << tool.id.toStdString();
    ASSERT_EQ(turnInteractions(done.items).size(), 1);
    EXPECT_EQ(turnInteractions(done.items).first().status, BackendInteractionStatus::cancelled);
    // Cancelling the question is a local act and takes the local clock, while the turn itself
    // carries the bot's at(30).
    EXPECT_EQ(turnInteractions(done.items).first().updatedAt, wallClock);
    EXPECT_EQ(finishedSpy.count(), 1);
    EXPECT_EQ(center->runningTurnID(threadID), std::nullopt);
    // Waits for the store's writes, so the file can be looked for on disk.
    store->flush();
    EXPECT_TRUE(QFileInfo::exists(chatFile(chatID)));
    EXPECT_EQ(tracing->log.first(), QStringLiteral("start %1 %2").arg(BackendKind::responses().displayName(), chatID));
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("tool t1")));
    EXPECT_EQ(tracing->log.last(), QStringLiteral("finish ok"));

    // Follow-up syncs at once, then 1, 4 and 10 s after the turn.
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 1);
    EXPECT_EQ(onlyThread().cachedConversation.size(), 1);
    EXPECT_EQ(onlyThread().turns.last().serverUserMessageID, QStringLiteral("h1"));
    // The steps of 1, 3 and 6 s reach the marks at 1, 4 and 10 s. Another 20 s bring no fifth
    // request, so the series ends there.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 2);
    advance(std::chrono::seconds(3));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 3);
    advance(std::chrono::seconds(6));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 4);
    advance(std::chrono::seconds(20));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 4);
    // The syncs only confirmed what had streamed, so the turn was announced just once.
    EXPECT_EQ(finishedSpy.count(), 1);
    EXPECT_FALSE(center->hasPendingSave());

    store->flush();
    // A second store on the same folder reads what the first one wrote. Without the flush before
    // it, the latest state might not be on disk yet.
    DelegationStore again(folder.path());
    const auto reloaded = makeCenter(again);
    EXPECT_EQ(reloaded->threads(), center->threads());
}

// The views and the chats' records hold the published threads; a finished
// turn that leaves the center's copy of a thread's turns apart from theirs
// holds every turn of the chat twice until the thread is published again.
TEST_F(DelegationCenterFixture, AFinishedTurnLeavesTheCentersTurnsSharedWithThePublishedOnes)
{
    backend->turns = {scripted({delta(QStringLiteral("One"))}, QStringLiteral("One")),
                      scripted({delta(QStringLiteral("Two"))}, QStringLiteral("Two"))};
    QList<DelegationThread> published;
    // Copying the list shares its data with the center's until one side changes it, so this stands
    // in for a view that keeps what was last published.
    QObject::connect(center.get(), &DelegationCenter::threadsChanged, center.get(),
                     [&] { published = center->threads(); });

    for (const QString &text : {QStringLiteral("First"), QStringLiteral("Second")}) {
        (void)center->send(botID, request(text), std::nullopt, chatID);
        settle();
        advance(std::chrono::seconds(30)); // past the follow-up syncs
        ASSERT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::completed()) << text.toStdString();
        ASSERT_EQ(published.size(), 1);
        // isSharedWith asks whether both lists use the same data, not whether they are equal. A
        // center that wrote to its turns after the last publication would hold an equal but
        // separate copy and fail here. Reading with at() and constLast() does not detach, so the
        // check itself cannot cause a split.
        EXPECT_TRUE(center->threads().at(0).turns.isSharedWith(published.at(0).turns)) << text.toStdString();
        EXPECT_TRUE(center->threads().at(0).turns.constLast().items.isSharedWith(published.at(0).turns.constLast().items))
            << text.toStdString();
    }
    EXPECT_EQ(onlyThread().turns.size(), 2);
}

TEST_F(DelegationCenterFixture, ErrorsFailTheTurnNotingPartialOutputAndCancellationEndsItQuietly)
{
    const auto failure = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Lost the bot.")));
    // Taken from an equal error and not spelled out, so the rows check that the turn carries the
    // error's own description.
    const QString description = BackendError::unreachable(QStringLiteral("Lost the bot.")).description();
    // `followUps` counts series of syncs, and each series makes four requests, hence the factor of
    // 4 in the last check.
    struct Row
    {
        const char *name;
        QList<Step> steps;
        std::exception_ptr error;
        DelegationTurnStatus status;
        int followUps;
    };
    // The note on partial output appears only if something had arrived. A cancellation counts as
    // neither failure nor success: its status has no text, and no history is asked for afterwards.
    const QList<Row> rows = {
        {"error", {}, failure, DelegationTurnStatus::failed(description), 1},
        {"error after output", {delta(QStringLiteral("partial"))}, failure,
         DelegationTurnStatus::failed(description + QStringLiteral(" (partial output was captured)")), 1},
        {"cancellation", {}, std::make_exception_ptr(CancellationError()), DelegationTurnStatus::cancelled(), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The log is shared by all rows, so the count of history requests starts afresh for each.
        backend->log.clear();
        ScriptedBackend::Turn turn = scripted(row.steps);
        turn.error = row.error;
        backend->turns = {turn};
        // The row's name doubles as the chat ID, which gives each row a thread of its own.
        const QString chat = QLatin1String(row.name);
        center->send(botID, request(QStringLiteral("go")), std::nullopt, chat);
        settle();
        const DelegationThread thread = center->threadsInChat(chat).value(0);
        EXPECT_EQ(thread.turns.last().status, row.status);
        // An error carries no time from the bot, so the local clock is used.
        EXPECT_EQ(thread.turns.last().finishedAt, wallClock);
        if (!row.steps.isEmpty()) {
            // The failure does not discard what had streamed before it.
            EXPECT_EQ(lastAnswerOrActivityText(thread.turns.last().items), QStringLiteral("partial"));
        }
        // Runs past the last follow-up at 10 s, so no request of this row slips into the next
        // one's count.
        advanceInSteps(std::chrono::seconds(20));
        EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), row.followUps * 4);
    }
}

TEST_F(DelegationCenterFixture, CancellingTheRunnerStopsTheTurnAndACancelledRunnerNeverReachesTheBot)
{
    AsyncResult<void> never;
    backend->turns = {scripted({ScriptedBackend::wait(never)})};
    center->send(botID, request(QStringLiteral("slow")), std::nullopt, chatID);
    settle();
    const QString threadID = onlyThread().id;
    // The running work is the handle by which a turn is cancelled from outside, so it has to exist
    // while the turn runs.
    ASSERT_TRUE(center->runningWork(threadID));
    center->runningWork(threadID)->cancel();
    settle();
    EXPECT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::cancelled());
    EXPECT_EQ(tracing->log.last(), QStringLiteral("finish cancelled"));

    // Cancelled before its first step: the bot is never asked.
    backend->log.clear();
    const QString other = QStringLiteral("other");
    center->send(botID, request(QStringLiteral("never")), std::nullopt, other);
    // No settling between sending and cancelling, so the runner has not taken its first step yet.
    // Settling first would repeat the case above.
    center->runningWork(center->threadsInChat(other).value(0).id)->cancel();
    settle();
    // Not even a session was created for the request.
    EXPECT_TRUE(backend->log.isEmpty());
    // The turn had already been added on sending, so it remains in the thread and is marked as
    // cancelled.
    EXPECT_EQ(center->threadsInChat(other).value(0).turns.last().status, DelegationTurnStatus::cancelled());
}

TEST_F(DelegationCenterFixture, ResultsWithoutOutputWaitForALateReplyAndReportedFailuresCountOnlyWithoutOutput)
{
    // An empty `answer` means that the turn has no answer at all, which differs from an answer
    // with empty text.
    struct Row
    {
        const char *name;
        ScriptedBackend::Turn turn;
        DelegationTurnStatus status;
        std::optional<QString> answer;
    };
    // A reported failure counts only when nothing came with it. In the second row the streamed
    // "Some text" wins: it becomes the answer, the turn completes and "Quota" is dropped.
    const QList<Row> rows = {
        {"reported failure", scripted({}, {}, QStringLiteral("Quota reached.")),
         DelegationTurnStatus::failed(QStringLiteral("Quota reached.")), std::nullopt},
        {"reported failure after output", scripted({delta(QStringLiteral("Some text"))}, {}, QStringLiteral("Quota")),
         DelegationTurnStatus::completed(), QStringLiteral("Some text")},
        {"text only", scripted({}, QStringLiteral("Plain")), DelegationTurnStatus::completed(), QStringLiteral("Plain")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        backend->log.clear();
        backend->turns = {row.turn};
        const QString chat = QLatin1String(row.name);
        center->send(botID, request(QStringLiteral("go")), std::nullopt, chat);
        settle();
        const DelegationTurn turn = center->threadsInChat(chat).value(0).turns.last();
        EXPECT_EQ(turn.status, row.status);
        EXPECT_EQ(turn.answerText(), row.answer);
        EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 1); // the first follow-up, no wait for a reply
        // Lets the remaining follow-ups of this row pass, so they do not add to a later count.
        advanceInSteps(std::chrono::seconds(20));
    }

    // Nothing at all: three history requests 1, 4 and 10 s later, then the turn fails.
    backend->log.clear();
    // No steps, no text and no reported failure: the one kind of result for which the turn stays
    // open and waits for a late reply.
    backend->turns = {scripted({})};
    center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID);
    settle();
    const auto status = [&] { return center->threadsInChat(chatID).value(0).turns.last().status; };
    // No request may go out before the first full second, unlike after a result with output, where
    // one follows at once.
    advance(std::chrono::milliseconds(999));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 1);
    advance(std::chrono::seconds(3));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 2);
    // Two history requests have brought nothing, and the turn is still not given up.
    EXPECT_EQ(status(), DelegationTurnStatus::running());
    // The clock is moved before the last wait, so the finish time shows that the turn ended when
    // it was given up and not when the empty result came.
    wallClock = at(50);
    advance(std::chrono::seconds(6));
    EXPECT_EQ(status(), DelegationTurnStatus::failed(QStringLiteral("The bot returned no output.")));
    EXPECT_EQ(center->threadsInChat(chatID).value(0).turns.last().finishedAt, at(50));
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 4); // three waits, then the first follow-up
}

TEST_F(DelegationCenterFixture, OnlyTheNewestSyncStoresAndAShorterAgreeingHistoryNeverReplacesTheCache)
{
    // One finished turn provides a session to sync and a turn with the request "first" that
    // history entries can be linked to.
    backend->turns = {scripted({}, QStringLiteral("one"))};
    center->send(botID, request(QStringLiteral("first")), std::nullopt, chatID);
    settle();
    const QString threadID = onlyThread().id;
    const auto cachedIDs = [&] {
        QStringList ids;
        for (const auto &entry : onlyThread().cachedConversation)
            ids.append(entry.id);
        return ids;
    };

    AsyncResult<void> slow;
    // Replies are used up in order: the first, held back, goes to the sync started first, and the
    // second, with three entries, goes to the newer one.
    backend->historyReplies = {
        {{historyTurn(QStringLiteral("a1"), QStringLiteral("first"))}, slow, nullptr},
        {{historyTurn(QStringLiteral("b1"), QStringLiteral("first")), historyTurn(QStringLiteral("b2"), QStringLiteral("x")),
          historyTurn(QStringLiteral("b3"), QStringLiteral("y"))},
         std::nullopt,
         nullptr},
    };
    // A QCoro task starts running when it is called, so this sync has already taken the held reply
    // before the next line starts another.
    QCoro::Task<bool> overtaken = center->syncHistory(threadID);
    EXPECT_TRUE(runSync(center->syncHistory(threadID)));
    slow.resolve();
    // Its reply arrives last but belongs to the older request, so it is reported as not stored and
    // "a1" never shows up in the cache.
    EXPECT_FALSE(runSync(std::move(overtaken)));
    EXPECT_EQ(cachedIDs(), (QStringList{QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")}));
    // Storing the history also links the turn to the entry with its request.
    EXPECT_EQ(onlyThread().turns.first().serverUserMessageID, QStringLiteral("b1"));

    // The rows build on each other. The first three leave b1, b2, b3 in place: a history that is
    // only the beginning of the cached one, an error, and an empty reply. The last is just as
    // short as the first row's, but its second entry is c2 where the cache has b2, so it is
    // stored.
    const struct
    {
        const char *name;
        ScriptedBackend::HistoryReply reply;
        bool stored;
        QStringList ids;
    } rows[] = {
        {"shorter, agreeing", {{historyTurn(QStringLiteral("b1"), QStringLiteral("first")),
                                historyTurn(QStringLiteral("b2"), QStringLiteral("x"))}, std::nullopt, nullptr},
         false, {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")}},
        {"error", {{}, std::nullopt, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("no")))}, false,
         {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")}},
        {"empty", {{}, std::nullopt, nullptr}, false, {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")}},
        {"shorter, differing", {{historyTurn(QStringLiteral("b1"), QStringLiteral("first")),
                                 historyTurn(QStringLiteral("c2"), QStringLiteral("x"))}, std::nullopt, nullptr},
         true, {QStringLiteral("b1"), QStringLiteral("c2")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        backend->historyReplies = {row.reply};
        EXPECT_EQ(runSync(center->syncHistory(threadID)), row.stored);
        EXPECT_EQ(cachedIDs(), row.ids);
    }

    // A turn started while a sync was out: the thread's known turns changed, the result is dropped.
    AsyncResult<void> held;
    backend->historyReplies = {{{historyTurn(QStringLiteral("d1"), QStringLiteral("first"))}, held, nullptr}};
    QCoro::Task<bool> outdated = center->syncHistory(threadID);
    // The added turn holds a tool, which makes it one of the known turns. A turn with neither a
    // link nor tools would not count as such a change.
    center->updateThread(threadID, std::nullopt, [](DelegationThread &thread) {
        thread.turns.append(turnWith(QStringLiteral("local"), {DelegationTurnItem::tool(toolEvent(QStringLiteral("x")))}));
    });
    held.resolve();
    EXPECT_FALSE(runSync(std::move(outdated)));
    // The cache is still what the last row left, without "d1".
    EXPECT_EQ(cachedIDs(), (QStringList{QStringLiteral("b1"), QStringLiteral("c2")}));
}

TEST_F(DelegationCenterFixture, UpdatesApplyOnlyWhileTheirTurnIsTheLastWhateverItsStatus)
{
    backend->turns = {scripted({}, QStringLiteral("one"))};
    // The request ID is the turn's ID, which the updates below are addressed to.
    const QString first = center->send(botID, request(QStringLiteral("first")), std::nullopt, chatID).requestID;
    settle();
    const QString threadID = onlyThread().id;

    // Still the last turn, though completed: a late answer lands.
    runSync(center->handleUpdate(BackendUpdate::answer(QStringLiteral("late answer")), threadID, first));
    // The late text replaces the "one" of the result, although the turn had already completed.
    EXPECT_EQ(onlyThread().turns.last().answerText(), QStringLiteral("late answer"));

    // The second turn stays open, so the first is no longer the last one when its late updates
    // come in.
    AsyncResult<void> never;
    backend->turns = {scripted({ScriptedBackend::wait(never)})};
    center->send(botID, request(QStringLiteral("second")), std::nullopt, chatID);
    settle();
    SignalCounter changes(center.get(), &DelegationCenter::threadsChanged);
    // A full copy of the thread, so a change to either turn would be noticed.
    const DelegationThread before = onlyThread();
    runSync(center->handleUpdate(BackendUpdate::delta(QStringLiteral("stale")), threadID, first));
    runSync(center->handleUpdate(BackendUpdate::answer(QStringLiteral("stale")), threadID, first));
    runSync(center->handleUpdate(BackendUpdate::tool(toolEvent(QStringLiteral("t"))), threadID, first));
    // A delta would otherwise sit in the buffer for 0.1 s, and the checks below would pass even if
    // it had been accepted.
    center->flushDeltas();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(onlyThread(), before);
    center->runningWork(threadID)->cancel();
    settle();
}

TEST_F(DelegationCenterFixture, TheSinkFoldsReasoningTracesModelCallsAndTakesBufferedTextFirst)
{
    AsyncResult<void> never;
    backend->turns = {scripted({ScriptedBackend::wait(never)})};
    const QString turnID = center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID).requestID;
    settle();
    const QString threadID = onlyThread().id;
    // Waits for each update to be handled, so the order of the calls is the order in which the
    // turn receives them.
    const auto apply = [&](BackendUpdate update) { runSync(center->handleUpdate(std::move(update), threadID, turnID)); };

    apply(BackendUpdate::delta(QStringLiteral("Looking ")));
    apply(BackendUpdate::delta(QStringLiteral("around")));
    // A tool event with the special thinking name. It ends up among the turn's items as reasoning
    // and not as a tool.
    const BackendToolEvent thinking(QStringLiteral("r"), QString(BackendToolEvent::thinkingName), QStringLiteral("  "),
                                    QStringLiteral("pondering"), QString(), BackendToolStatus::working, {});
    apply(BackendUpdate::tool(thinking));
    apply(BackendUpdate::tool(thinking));
    DelegationTurn turn = onlyThread().turns.last();
    // The two deltas were joined into one activity item in first place. Had the thinking event not
    // taken the buffered text first, that text would have followed the reasoning.
    ASSERT_EQ(turn.items.size(), 3);
    EXPECT_EQ(turn.items.at(0).kind(), DelegationTurnItem::Kind::activity);
    EXPECT_EQ(turn.items.at(0).text()->content, QStringLiteral("Looking around"));
    EXPECT_EQ(turn.items.at(1).kind(), DelegationTurnItem::Kind::reasoning);
    EXPECT_EQ(turn.items.at(2).text()->content, QStringLiteral("pondering"));
    // It is traced as a tool call all the same, even though the turn shows it as reasoning.
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("tool r")));

    SignalCounter changes(center.get(), &DelegationCenter::threadsChanged);
    apply(BackendUpdate::delta(QStringLiteral("more")));
    apply(BackendUpdate::modelCall(BackendModelCall{}));
    EXPECT_EQ(changes.count(), 0); // a model call neither publishes nor takes the buffered text
    EXPECT_EQ(tracing->log.last(), QStringLiteral("model"));

    // The same question again keeps its form; resolved, the form goes.
    const InteractionStateKey key{threadID, turnID, QStringLiteral("i1")};
    // Unlike the model call before it, this update changes the turn, so the waiting "more" is
    // taken in as well; it is found in the items further down.
    apply(BackendUpdate::interaction(pendingQuestion(QStringLiteral("i1"))));
    const auto form = center->questionState(threadID, turnID, pendingQuestion(QStringLiteral("i1")));
    // A half-filled answer that would be lost if the repeated question were given a new form.
    form->setDraft(QStringLiteral("q"), QStringLiteral("half filled"));
    const int generation = center->pendingGeneration(threadID);
    apply(BackendUpdate::interaction(pendingQuestion(QStringLiteral("i1"))));
    EXPECT_EQ(center->questionState(threadID, turnID, pendingQuestion(QStringLiteral("i1"))), form);
    // The generation rises even for a repeated question, so it tells that an update came in, not
    // that the question is different.
    EXPECT_EQ(center->pendingGeneration(threadID), generation + 1);
    // Carries the same ID, so it settles the existing question: the turn still holds one
    // interaction afterwards, not two.
    BackendInteraction resolved = pendingQuestion(QStringLiteral("i1"));
    resolved.status = BackendInteractionStatus::resolved;
    resolved.resolution = BackendInteractionResolution::question({{QStringLiteral("q"), {QStringLiteral("A")}}});
    apply(BackendUpdate::interaction(resolved));
    EXPECT_FALSE(center->hasQuestionState(key));
    turn = onlyThread().turns.last();
    EXPECT_EQ(lastAnswerOrActivityText(turn.items), QStringLiteral("more"));
    ASSERT_EQ(turnInteractions(turn.items).size(), 1);
    // The answer came in as an update from the bot and not through the form, which the turn
    // records.
    EXPECT_TRUE(turnInteractions(turn.items).first().answeredElsewhere);

    center->runningWork(threadID)->cancel();
    settle();
}

TEST_F(DelegationCenterFixture, ReportedSettingsClearSessionChangesAndAcceptedOnesClearRequestParameters)
{
    // A quick way to a thread with a turn, without running the scripted backend.
    const DelegationThread record = center->recordFailure(botID, QStringLiteral("Ada"), QStringLiteral("a"), chatID,
                                                          QStringLiteral("x"));
    // Puts the same two pending values back before each case and clears the accepted ones, so no
    // case sees what the previous one left.
    const auto withPending = [&] {
        center->updateThread(record.id, std::nullopt, [](DelegationThread &thread) {
            thread.pendingConfiguration.model = BackendOverrideChange::set(QStringLiteral("m1"));
            thread.pendingConfiguration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
            thread.acceptedConfiguration = {};
        });
    };
    // Matches both pending values, so whatever stays pending does so because of the capabilities
    // and not because the values differ.
    BackendSessionConfiguration report;
    report.model = BackendConfiguredValue::overridden(QStringLiteral("m1"));
    report.reasoningEffort = BackendConfiguredValue::overridden(QStringLiteral("high"));

    withPending();
    center->applyReportedConfiguration(record.id, std::nullopt, report, defaultSessionConfigurationCapabilities());
    DelegationThread thread = onlyThread();
    EXPECT_EQ(thread.pendingConfiguration.model, std::nullopt);
    // By default the effort is sent along with each request, so the session reporting the same
    // value does not settle it.
    EXPECT_EQ(thread.pendingConfiguration.reasoningEffort, BackendOverrideChange::set(QStringLiteral("high")));
    EXPECT_EQ(thread.reportedConfiguration.model, BackendConfiguredValue::overridden(QStringLiteral("m1")));

    // Here the model is a request parameter too. The same report that cleared it above must now
    // leave it pending.
    BackendSessionConfigurationCapabilities perRequest;
    perRequest.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, false};
    withPending();
    center->applyReportedConfiguration(record.id, std::nullopt, report, perRequest);
    EXPECT_EQ(onlyThread().pendingConfiguration.model, BackendOverrideChange::set(QStringLiteral("m1")));

    // Accepted with the request, for a bot without published capabilities:
    // the model part is ignored, the effort is recorded and clears the pending one.
    withPending();
    BackendSessionConfigurationChange accepted;
    accepted.model = BackendOverrideChange::set(QStringLiteral("m1"));
    accepted.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    // Passes on what the center knows of the bot, which here amounts to the defaults, since none
    // were published.
    center->applyAcceptedConfiguration(record.id, std::nullopt, accepted, center->sessionCapabilities(botID));
    thread = onlyThread();
    // The mirror image of the report: an accepted request settles the effort but says nothing
    // about a model that is applied to the session.
    EXPECT_EQ(thread.acceptedConfiguration.model, std::nullopt);
    EXPECT_EQ(thread.acceptedConfiguration.reasoningEffort, BackendOverrideChange::set(QStringLiteral("high")));
    EXPECT_EQ(thread.pendingConfiguration.model, BackendOverrideChange::set(QStringLiteral("m1")));
    EXPECT_EQ(thread.pendingConfiguration.reasoningEffort, std::nullopt);
}

TEST_F(DelegationCenterFixture, ASaveMidStreamHoldsWhatWasThereAtTheCall)
{
    AsyncResult<void> never;
    backend->turns = {scripted({delta(QStringLiteral("abc")), ScriptedBackend::wait(never)})};
    const QString turnID = center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID).requestID;
    settle();
    // Lets the 0.1 s buffer delay pass, so "abc" is part of the turn before the save is asked for.
    advance(std::chrono::milliseconds(100));
    const QString threadID = onlyThread().id;
    // The thread is changed again before the flush below. The save therefore has to work from the
    // state at this call and not from whatever the thread holds when the file is written.
    center->saveNow(chatID);
    runSync(center->handleUpdate(BackendUpdate::delta(QStringLiteral("XYZ")), threadID, turnID));
    center->flushDeltas();
    // Makes sure the later text did reach the center; its absence from the file would otherwise
    // prove nothing.
    EXPECT_EQ(lastAnswerOrActivityText(onlyThread().turns.last().items), QStringLiteral("abcXYZ"));
    store->flush();
    QFile file(chatFile(chatID));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("abc"));
    EXPECT_FALSE(saved.contains("abcXYZ"));
    center->runningWork(threadID)->cancel();
    settle();
}

TEST(DelegationRecords, KnownTurnsOfferLinkedFilesAndToolsAndLocalToolTurns)
{
    DelegationThread thread;
    ConversationTurn<FileReference> cached;
    cached.id = QStringLiteral("h1");
    cached.request = QStringLiteral("first");
    thread.cachedConversation = {cached};
    DelegationTurn linked = turnWith(QStringLiteral("t1"), {DelegationTurnItem::tool(toolEvent(QStringLiteral("x")))});
    linked.serverUserMessageID = QStringLiteral("h1");
    // One file known to the bot by a handle and one that is only local.
    linked.media = {backendFile(QStringLiteral("f1")), localFile(QStringLiteral("f2"))};
    DelegationTurn local = turnWith(QStringLiteral("t2"), {DelegationTurnItem::tool(toolEvent(QStringLiteral("y")))});
    // The third turn has neither a link nor tools, so it adds nothing to a sync and is left out of
    // the two results.
    thread.turns = {linked, local, turnWith(QStringLiteral("t3"))};

    const auto known = thread.knownTurns();
    ASSERT_EQ(known.size(), 2);
    // Only the file with a bot handle is offered; the local "f2" is not.
    ASSERT_EQ(known.at(0).media.size(), 1);
    EXPECT_EQ(known.at(0).media.first().id, QStringLiteral("f1"));
    EXPECT_EQ(known.at(0).media.first().content.handle(), BackendFileHandle{QStringLiteral("handle-f1")});
    ASSERT_EQ(known.at(0).tools.size(), 1);
    // A turn without a history entry gets an ID made from a fixed prefix and its own: "t2" becomes
    // "nemba-local-t2".
    EXPECT_EQ(known.at(1).id, QStringLiteral("nemba-local-t2"));
    // The turn is offered for its tools, so its text stays empty.
    EXPECT_TRUE(known.at(1).text.isEmpty());
}

TEST(DelegationRecords, TurnsLinkToTheirRequestsAfterTheirBoundaryAndTakeFinishDates)
{
    DelegationThread thread;
    const auto entry = [](const QString &id, const QString &request, std::optional<QDateTime> finished = std::nullopt) {
        ConversationTurn<FileReference> turn;
        turn.id = id;
        turn.request = request;
        turn.finishedAt = finished;
        return turn;
    };
    // The third request contains two spaces, while the turn meant for it is written with a line
    // break and outer blanks. They match only if whitespace is evened out on both sides.
    thread.cachedConversation = {entry(QStringLiteral("h1"), QStringLiteral("alpha"), at(5)),
                                 entry(QStringLiteral("h2"), QStringLiteral("other")),
                                 entry(QStringLiteral("h3"), QStringLiteral("beta  two"))};
    DelegationTurn first = turnWith(QStringLiteral("t1"));
    first.request = QStringLiteral("alpha");
    DelegationTurn second = turnWith(QStringLiteral("t2"));
    second.request = QStringLiteral(" beta\ntwo ");
    DelegationTurn bounded = turnWith(QStringLiteral("t3"), {}, DelegationTurnStatus::running());
    bounded.request = QStringLiteral("alpha");
    // The turn was sent when "h1" was already there, so only the entries after it are candidates.
    // These are "h2" and "h3", and neither says "alpha", so the turn stays unlinked although "h1"
    // has its very words.
    bounded.serverBoundaryID = QStringLiteral("h1");
    thread.turns = {first, second, bounded};
    // Linking has to come first, because a finish date is taken from the entry a turn is linked
    // to.
    thread.linkTurnsToConversation();
    thread.fillFinishDates();
    EXPECT_EQ(thread.turns.at(0).serverUserMessageID, QStringLiteral("h1"));
    // The entry "h2" in between has a different request and is passed over; a link need not go to
    // the next entry in line.
    EXPECT_EQ(thread.turns.at(1).serverUserMessageID, QStringLiteral("h3"));
    EXPECT_EQ(thread.turns.at(2).serverUserMessageID, std::nullopt);
    EXPECT_EQ(thread.turns.at(0).finishedAt, at(5));
    // Without a link there is no entry to take a date from, and the running turn stays without
    // one.
    EXPECT_EQ(thread.turns.at(2).finishedAt, std::nullopt);
}

TEST(DelegationRecords, AFilesOnlyReplyCountsImagesAndOtherFiles)
{
    // In these rows the local file counts as an image and the bot's file as another kind.
    const FileReference image = localFile(QStringLiteral("i"));
    const FileReference other = backendFile(QStringLiteral("f"));
    // A kind with no files is left out of the sentence instead of being listed as zero. Each count
    // has its own singular or plural, while "It is" or "They are" follows the total: 2 images and
    // 1 file make three, hence "They are".
    const struct
    {
        QList<FileReference> media;
        QString text;
    } rows[] = {
        {{image}, QStringLiteral("Returned 1 image and no text. It is attached to your reply.")},
        {{image, image, other}, QStringLiteral("Returned 2 images and 1 file and no text. They are attached to your reply.")},
        {{other, other}, QStringLiteral("Returned 2 files and no text. They are attached to your reply.")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(DelegationReconciliation::filesOnlyReply(row.media), row.text);
}
