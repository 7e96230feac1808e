// A center built over what an earlier run saved: clean-up, interrupted turns,
// the index, saving, and the recovery that follows.

#include "DelegationSeedSupport.h"

#include "ExchangeProjection.h"
#include "FailureText.h"

#include "foundation/async/AsyncResult.h"

using namespace nemba;
using namespace nemba::test;

namespace {

// The failure text a restart gives to a turn that was still running. Other code recognises it too:
// the status sentence and the friendly text checked below both turn it into wording of their own.
const QString closedText = QStringLiteral("The app closed before this finished.");

// The turn runs with an open tool and a waiting question; two requests wait behind it.
DelegationThread interruptedThread()
{
    DelegationTurn running = turnWith(QStringLiteral("t1"),
                                      {DelegationTurnItem::activity(textItem(QStringLiteral("a"), QStringLiteral("Working"))),
                                       DelegationTurnItem::tool(toolEvent(QStringLiteral("open"), QStringLiteral("shell"),
                                                                          BackendToolStatus::working)),
                                       DelegationTurnItem::interaction(question(QStringLiteral("i1")))},
                                      DelegationTurnStatus::running());
    // The same text as the request in the bot's history in the recovery test, which lets the
    // restored turn find its entry there.
    running.request = QStringLiteral("Summarise the report");
    DelegationThread thread = sessionThread(QStringLiteral("th"), QStringLiteral("chat-1"), QStringLiteral("remote-1"),
                                            {running});
    // The IDs "q1" and "q2" become the turn IDs once the requests run, which is how the order of
    // the queue is checked later.
    thread.pending.append(TurnRequest{QStringLiteral("next one"), {}, {}}, QStringLiteral("q1"), std::nullopt);
    thread.pending.append(TurnRequest{QStringLiteral("then two"), {}, {}}, QStringLiteral("q2"), std::nullopt);
    return thread;
}

} // namespace

TEST_F(SeededCenterFixture, ARestartFailsTheRunningTurnThenRecoversItsAnswerAndRunsTheQueueInOrder)
{
    ConversationTurn<BackendFile> recorded
        = historyTurn(QStringLiteral("h1"), QStringLiteral("Summarise the report"), QStringLiteral("All done"));
    // Earlier than the restart at(100), so the recovered turn shows whether its finish time came
    // from the bot or from the local clock.
    recorded.finishedAt = at(-5);
    backend->history = {recorded};
    // Holds the first queued request, so the test can look at the moment when one request runs and
    // the other still waits.
    AsyncResult<void> firstQueued;
    ScriptedBackend::Turn first;
    first.steps = {ScriptedBackend::wait(firstQueued)};
    first.result.text = QStringLiteral("first reply");
    ScriptedBackend::Turn second;
    second.result.text = QStringLiteral("second reply");
    // Two scripts for the two queued requests. The interrupted request needs none, since it is
    // recovered from the history and not sent again.
    backend->turns = {first, second};
    wallClock = at(100);

    restartWith({interruptedThread()});
    QList<DelegationThread> announced;
    // Connected before the event loop runs. The recovery starts only then, so no announcement can
    // be missed.
    QObject::connect(center.get(), &DelegationCenter::finished,
                     [&](const DelegationThread &thread) { announced.append(thread); });

    // Before the event loop runs: failed with its text, the question cancelled, open tools left.
    {
        const DelegationTurn restored = onlyThread().turns.last();
        EXPECT_EQ(restored.status, DelegationTurnStatus::failed(closedText));
        // No bot has been asked yet, so the time of the restart serves as the finish time for now.
        EXPECT_EQ(restored.finishedAt, at(100));
        ASSERT_EQ(turnInteractions(restored.items).size(), 1);
        EXPECT_EQ(turnInteractions(restored.items).first().status, BackendInteractionStatus::cancelled);
        EXPECT_EQ(turnInteractions(restored.items).first().updatedAt, at(100));
        // The disk still holds the state from before the restart, so equal lists mean that the
        // open tool is still marked as working.
        EXPECT_EQ(turnTools(restored.items), turnTools(onDisk().value(0).turns.last().items));
        // The chat is only marked for saving at this point; the file is written by the delayed
        // save checked further down.
        EXPECT_EQ(center->dirtyChats(), QSet<QString>{QStringLiteral("chat-1")});
        EXPECT_TRUE(center->runningChatIDs(center->threads()).isEmpty());
        // Restoring is purely local. The bot is first asked when the event loop turns.
        EXPECT_TRUE(backend->log.isEmpty());
    }

    // The recovery: the answer from the history, announced once; then the first queued request.
    settle();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.first().turns.last().id, QStringLiteral("t1"));
    EXPECT_TRUE(announced.first().pending.isEmpty()) << "what is announced ends with the recovered turn";
    // The first turn and no longer the last, because the queued request has already added a turn
    // behind it.
    const DelegationTurn recovered = threadByID(QStringLiteral("th")).turns.first();
    EXPECT_EQ(recovered.status, DelegationTurnStatus::completed());
    EXPECT_EQ(recovered.answerText(), QStringLiteral("All done"));
    // The bot's own time replaces the at(100) set on restoring.
    EXPECT_EQ(recovered.finishedAt, at(-5));
    EXPECT_EQ(backend->log.value(0), QStringLiteral("refreshHistory remote-1")) << "the recovery asks first";
    EXPECT_EQ(backend->log.filter(QStringLiteral("send ")), QStringList{QStringLiteral("send remote-1 next one")});
    // Only "q2" is left: "q1" has become a turn, which is held at its gate.
    EXPECT_EQ(onlyThread().pending.entries.size(), 1);

    // Saved by the delayed save, not before.
    EXPECT_EQ(onDisk().value(0).turns.last().status, DelegationTurnStatus::running());
    // 1999 ms and then 1 ms pin the save to 2000 ms after the restart. Until then the file still
    // shows the turn as running.
    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(onDisk().value(0).turns.last().status, DelegationTurnStatus::running());
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(onDisk().value(0).turns.first().answerText(), QStringLiteral("All done"));

    // When the first reply ends, the second request is sent without any further call from the
    // test.
    firstQueued.resolve();
    settle();
    EXPECT_EQ(backend->log.filter(QStringLiteral("send ")),
              (QStringList{QStringLiteral("send remote-1 next one"), QStringLiteral("send remote-1 then two")}));
    const DelegationThread after = onlyThread();
    ASSERT_EQ(after.turns.size(), 3);
    EXPECT_EQ(after.turns.at(1).id, QStringLiteral("q1"));
    EXPECT_EQ(after.turns.at(1).answerText(), QStringLiteral("first reply"));
    EXPECT_EQ(after.turns.at(2).id, QStringLiteral("q2"));
    EXPECT_EQ(after.turns.at(2).answerText(), QStringLiteral("second reply"));
    EXPECT_TRUE(after.pending.isEmpty());
    // Long enough for the later history syncs, which come up to 10 s after a turn. They read the
    // recovered entry again and must not announce it a second time.
    advanceInSteps(std::chrono::seconds(12));
    const auto recoveredAnnouncements = std::count_if(announced.cbegin(), announced.cend(), [](const auto &thread) {
        return thread.turns.last().id == QStringLiteral("t1");
    });
    EXPECT_EQ(recoveredAnnouncements, 1);
    // One announcement for each turn: the recovered one and the two from the queue.
    EXPECT_EQ(announced.size(), 3);
}

// Quitting in the middle of a reply: the next run counts the turn up to the
// quit and says what happened in its own words.
TEST_F(SeededCenterFixture, AReplyCutOffByQuittingCountsUpToTheQuitAndSaysSo)
{
    AsyncResult<void> never;
    ScriptedBackend::Turn held;
    held.steps = {ScriptedBackend::wait(never)};
    backend->turns = {held};
    // Hides the fixture's chat ID of the same name, so everything below uses this chat.
    const QString chatID = QStringLiteral("chat-q");
    wallClock = at(10);
    center->send(botID, TurnRequest{QStringLiteral("Write it all"), {}, {}}, std::nullopt, chatID);
    settle();
    // Three times are kept apart: start at(10), quit at(52), restart at(900). The turn must count
    // 42 s; taking the restart for its end would make it 890 s.
    wallClock = at(52);
    center->prepareToQuit();

    wallClock = at(900);
    // The new run gets just what the quit left on disk, so the finish time has to have been saved
    // there.
    restartWith(onDisk());
    const DelegationThread restored = center->threadsInChat(chatID).value(0);
    ASSERT_FALSE(restored.turns.isEmpty());
    const DelegationTurn turn = restored.turns.last();
    EXPECT_EQ(turn.status, DelegationTurnStatus::failed(closedText));
    EXPECT_EQ(turn.startedAt, at(10));
    EXPECT_EQ(turn.finishedAt, at(52));
    // Built from the stored failure text and the bot's name. The raw text is not shown, and the
    // wording clears the bot of blame.
    EXPECT_EQ(ExchangeProjection::statusSentence(turn.status, QStringLiteral("Ada"), std::nullopt),
              QStringLiteral("Nemba closed before Ada finished that. Ada did nothing wrong: send it again to get a full reply."));
    EXPECT_EQ(friendlyFailureText(closedText), QStringLiteral("Nemba closed before it finished; the bot did nothing wrong."));
    never.resolve();
}

TEST_F(SeededCenterFixture, RestorationSettlesLeftoverQuestionsFillsDatesIndexesAndSavesOnlyChangedChats)
{
    // A: an earlier turn's question is kept; the last turn's is cancelled.
    DelegationTurn earlier = answeredTurn(QStringLiteral("a0"));
    // Left open in a turn that is not the last one. Restoring does not touch it, as the check
    // against an unchanged question shows.
    earlier.items.append(DelegationTurnItem::interaction(question(QStringLiteral("old"))));
    DelegationTurn last = answeredTurn(QStringLiteral("a1"));
    last.items.append(DelegationTurnItem::interaction(question(QStringLiteral("new"))));
    const DelegationThread a
        = sessionThread(QStringLiteral("A"), QStringLiteral("chat-a"), QStringLiteral("s-a"), {earlier, last});
    // B: nothing to do and no session.
    const DelegationThread b = threadWith(QStringLiteral("B"), QStringLiteral("chat-b"), {answeredTurn(QStringLiteral("b1"))});
    // C: two threads of one chat and bot with sessions; the later one is indexed.
    const DelegationThread c1 = sessionThread(QStringLiteral("C1"), QStringLiteral("chat-c"), QStringLiteral("s-c1"),
                                              {answeredTurn(QStringLiteral("c1"))});
    // Same chat and bot as C1 but later in the list, which decides which of the two the index
    // names.
    const DelegationThread c2 = sessionThread(QStringLiteral("C2"), QStringLiteral("chat-c"), QStringLiteral("s-c2"),
                                              {answeredTurn(QStringLiteral("c2"))});
    // D: an ended turn without a finish time takes its history entry's.
    DelegationTurn undated = answeredTurn(QStringLiteral("d1"));
    // Cleared by hand, since the date has to be missing for the history entry's to be taken.
    undated.finishedAt.reset();
    undated.serverUserMessageID = QStringLiteral("h-d");
    DelegationThread d = threadWith(QStringLiteral("D"), QStringLiteral("chat-d"), {undated});
    ConversationTurn<FileReference> entry;
    entry.id = QStringLiteral("h-d");
    entry.request = undated.request;
    entry.finishedAt = at(7);
    d.cachedConversation = {entry};
    // Differs from the entry's at(7), so a date taken from the history cannot be confused with one
    // set on restoring.
    wallClock = at(50);

    restartWith({a, b, c1, c2, d});

    const DelegationThread restoredA = threadByID(QStringLiteral("A"));
    EXPECT_EQ(turnInteractions(restoredA.turns.at(0).items).first(), question(QStringLiteral("old")));
    const BackendInteraction settled = turnInteractions(restoredA.turns.at(1).items).first();
    EXPECT_EQ(settled.status, BackendInteractionStatus::cancelled);
    EXPECT_EQ(settled.updatedAt, at(50));
    // Cancelling the leftover question does not alter the outcome of the turn that holds it.
    EXPECT_EQ(restoredA.turns.at(1).status, DelegationTurnStatus::completed());
    EXPECT_EQ(threadByID(QStringLiteral("B")), b);
    EXPECT_EQ(threadByID(QStringLiteral("D")).turns.first().finishedAt, at(7));

    EXPECT_EQ(center->indexedThreadID(QStringLiteral("chat-a"), botID), QStringLiteral("A"));
    // A thread without a session is not indexed, although it is the only one of its chat.
    EXPECT_EQ(center->indexedThreadID(QStringLiteral("chat-b"), botID), std::nullopt);
    EXPECT_EQ(center->indexedThreadID(QStringLiteral("chat-c"), botID), QStringLiteral("C2"));
    // Chat A changed through the cancelled question and chat D through the filled-in date. B and C
    // were only read or indexed, and that alone must not rewrite their files.
    EXPECT_EQ(center->dirtyChats(), (QSet<QString>{QStringLiteral("chat-a"), QStringLiteral("chat-d")}));

    // Nothing was interrupted or queued: no recovery asks the bot anything.
    advanceInSteps(std::chrono::seconds(3));
    // The 3 s that have passed also cover the 2 s save delay, so the dirty chats are written by
    // now as well.
    EXPECT_TRUE(backend->log.isEmpty());
    EXPECT_FALSE(center->hasPendingSave());
    EXPECT_TRUE(center->dirtyChats().isEmpty());
}

TEST_F(SeededCenterFixture, AnInterruptedTurnNoBotCanTellAboutIsAnnouncedWithItsFailure)
{
    DelegationTurn running = turnWith(QStringLiteral("t"), {}, DelegationTurnStatus::running());
    // No session: nothing to ask.
    const DelegationThread sessionless = threadWith(QStringLiteral("S"), QStringLiteral("chat-s"), {running});
    // A bot that is no longer set up.
    DelegationThread orphan
        = sessionThread(QStringLiteral("O"), QStringLiteral("chat-o"), QStringLiteral("s-o"), {running});
    // The session ID is there, but without a bot to ask it is of no use, so this thread ends like
    // the one without a session.
    orphan.backendID = BackendID{QStringLiteral("gone")};

    restartWith({sessionless, orphan});
    QStringList announced;
    QObject::connect(center.get(), &DelegationCenter::finished, [&](const DelegationThread &thread) {
        // Checked for each announcement: the thread goes out with the failure from restoring, as
        // no history could replace it.
        EXPECT_EQ(thread.turns.last().status, DelegationTurnStatus::failed(closedText));
        announced.append(thread.id);
    });
    settle();
    // Sorted because the order of the two announcements is not promised. The comparison still
    // fails if one is missing or comes twice.
    announced.sort();
    EXPECT_EQ(announced, (QStringList{QStringLiteral("O"), QStringLiteral("S")}));
    EXPECT_TRUE(backend->log.isEmpty());
}

TEST_F(SeededCenterFixture, TheRecoveryStopsWhenTheCenterGoes)
{
    AsyncResult<void> gate;
    // An empty history without an error, held back by the gate, so the recovery is still waiting
    // when the center goes.
    backend->historyReplies = {ScriptedBackend::HistoryReply{{}, gate, nullptr}};
    DelegationThread thread = interruptedThread();
    thread.turns.first().items.clear();
    restartWith({thread});
    settle();
    // Confirms that the recovery is under way. Without this the test could pass merely because
    // nothing had started.
    EXPECT_EQ(logCount(QStringLiteral("refreshHistory")), 1);
    // The reply arrives only after the center is gone. Opening the gate first would test an
    // ordinary recovery instead.
    center.reset();
    gate.resolve();
    settle();
    // Both queued requests were still waiting. A recovery that carried on after the center's end
    // would have sent the first of them.
    EXPECT_TRUE(backend->log.filter(QStringLiteral("send ")).isEmpty());
}
