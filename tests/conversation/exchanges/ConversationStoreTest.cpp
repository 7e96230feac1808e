/*
 * Runs the conversation store against saved chats and a feed of delegation threads. A test
 * typically seeds chats, calls start, then changes the store or publishes threads, and compares
 * what the store returns, what the chat files hold and which chat ids were announced. A publish
 * gives the full thread list, so a thread left out is gone. Messages are tied to threads by thread
 * id and, where known, turn id, which decides when a waiting message is answered, settled or
 * hidden. The last test holds step-by-step updates against a store built from scratch.
 */
#include "ConversationTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const BackendID kConversationStoreBotA{QStringLiteral("bot-a")};
const BackendID kConversationStoreBotB{QStringLiteral("bot-b")};

// A manager message awaiting (or reporting) `turnID` of `threadID`.
ChatMessage awaiting(const QString &id, const QString &threadID, std::optional<QString> turnID, bool awaits = true,
                     const QString &conversationStoreContent = {})
{
    // The thread id goes into the message in either case, but without a turn id this map stays
    // empty: the message then waits for a thread without naming a request.
    QMap<QString, QString> turnIDs;
    if (turnID)
        turnIDs.insert(threadID, *turnID);
    // awaits is passed in two places, so a message built here has both flags on or both off.
    return ChatMessage::make(id, MessageOrigin::manager(), conversationStoreContent, awaits, false, false, at(1), {threadID}, turnIDs,
                             awaits);
}

// Sets the bot and session on top of what threadWith gives, so that a test states both;
// std::nullopt means that the thread has no session yet.
DelegationThread conversationStoreSessionThread(const QString &id, const QString &chatID, const BackendID &bot,
                               std::optional<QString> sessionID, QList<DelegationTurn> turns = {})
{
    DelegationThread thread = threadWith(id, chatID, std::move(turns));
    thread.backendID = bot;
    thread.sessionID = std::move(sessionID);
    return thread;
}

QStringList messageIDs(const MessageList &messages)
{
    QStringList ids;
    for (const ChatMessage &message : messages)
        ids.append(message.id);
    return ids;
}

// The fixture is a separate base so that it can also be created as a plain object, which the
// RecordTurnReply test does once per row.
class ConversationStoreTest : public ::testing::Test, public ConversationFixture
{
};

} // namespace

// An announcement is a set of chat ids. An empty set is still an announcement: it says that no
// chat's messages or threads changed.
TEST_F(ConversationStoreTest, AnnouncesChatsWhoseMessagesOrThreadsChanged)
{
    seed(QStringLiteral("a"), {chatMessage(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("hi"))});
    seed(QStringLiteral("b"), {chatMessage(QStringLiteral("m2"), MessageOrigin::user(), QStringLiteral("yo"))});
    start();
    EXPECT_TRUE(announced.isEmpty());

    chats->renameChat(QStringLiteral("a"), QStringLiteral("Renamed"));
    // takeLast removes the entry it returns, so a later check cannot pass on this one again.
    EXPECT_EQ(announced.takeLast(), QSet<QString>{});
    EXPECT_EQ(store->chat(QStringLiteral("a"))->title, QStringLiteral("Renamed"));

    EXPECT_TRUE(store->appendMessageIfMissing(chatMessage(QStringLiteral("m3"), MessageOrigin::user(), QStringLiteral("more")),
                                              QStringLiteral("a"), std::nullopt, false));
    EXPECT_EQ(announced.takeLast(), QSet<QString>{QStringLiteral("a")});

    (void)chats->stageDelete(QStringLiteral("b"));
    EXPECT_EQ(announced.takeLast(), QSet<QString>{QStringLiteral("b")});

    DelegationTurn turn = turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::running());
    const DelegationThread thread = conversationStoreSessionThread(QStringLiteral("th"), QStringLiteral("a"), kConversationStoreBotA, std::nullopt, {turn});
    feed.publish({thread});
    EXPECT_EQ(announced.takeLast(), QSet<QString>{QStringLiteral("a")});
    // The same list again: threads are compared by value, so no chat counts as changed.
    feed.publish({thread});
    EXPECT_EQ(announced.takeLast(), QSet<QString>{});

    DelegationThread streamed = thread;
    streamed.turns[0].appendActivity(QStringLiteral("Working"));
    // Chat c was not seeded. A thread's chat is announced whether or not such a chat is stored.
    const DelegationThread other = conversationStoreSessionThread(QStringLiteral("th2"), QStringLiteral("c"), kConversationStoreBotA, std::nullopt);
    feed.publish({streamed, other});
    EXPECT_EQ(announced.takeLast(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("c")}));
    // Thread th2 is missing from this list, so chat c lost a thread and is announced; th equals
    // its last version, so a is not.
    feed.publish({streamed});
    EXPECT_EQ(announced.takeLast(), QSet<QString>{QStringLiteral("c")});
    EXPECT_TRUE(store->hasRunningTurn(QStringLiteral("a")));
}

// A chat without a bot takes one from its threads, and a chat's session comes from threads of its
// own bot.
TEST_F(ConversationStoreTest, FillsSessionIDsAndGivesChatsTheBotOfTheirThreads)
{
    seed(QStringLiteral("bound"), {chatMessage(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("hi"))}, kConversationStoreBotA);
    seed(QStringLiteral("loose"), {chatMessage(QStringLiteral("m2"), MessageOrigin::user(), QStringLiteral("hi"))});
    seed(QStringLiteral("early"), {chatMessage(QStringLiteral("m3"), MessageOrigin::user(), QStringLiteral("hi"))});
    // Published before start, so the store has to take in the threads that the feed already holds
    // and not just wait for the next publish.
    feed.publish({conversationStoreSessionThread(QStringLiteral("e1"), QStringLiteral("early"), kConversationStoreBotB, QStringLiteral("s-early"))});
    start();
    // Threads known at start give their bots at once.
    EXPECT_EQ(store->chat(QStringLiteral("early"))->backendID, kConversationStoreBotB);
    EXPECT_EQ(store->chat(QStringLiteral("early"))->sessionID, QStringLiteral("s-early"));
    EXPECT_FALSE(store->chat(QStringLiteral("bound"))->sessionID);

    // For chat bound, of bot A, t1 and then t2 give a session, t3 has none to give and t4 belongs
    // to bot B, which leaves s2. Chat loose has no bot: l1 comes first and makes it a chat of bot
    // B, and l2 of bot A does not change that.
    feed.publish({
        conversationStoreSessionThread(QStringLiteral("t1"), QStringLiteral("bound"), kConversationStoreBotA, QStringLiteral("s1")),
        conversationStoreSessionThread(QStringLiteral("t2"), QStringLiteral("bound"), kConversationStoreBotA, QStringLiteral("s2")),
        conversationStoreSessionThread(QStringLiteral("t3"), QStringLiteral("bound"), kConversationStoreBotA, std::nullopt),
        conversationStoreSessionThread(QStringLiteral("t4"), QStringLiteral("bound"), kConversationStoreBotB, QStringLiteral("s4")),
        conversationStoreSessionThread(QStringLiteral("l1"), QStringLiteral("loose"), kConversationStoreBotB, QStringLiteral("s5")),
        conversationStoreSessionThread(QStringLiteral("l2"), QStringLiteral("loose"), kConversationStoreBotA, std::nullopt),
    });
    EXPECT_EQ(store->chat(QStringLiteral("bound"))->sessionID, QStringLiteral("s2"));
    EXPECT_EQ(store->chat(QStringLiteral("loose"))->backendID, kConversationStoreBotB);
    EXPECT_EQ(store->chat(QStringLiteral("loose"))->sessionID, QStringLiteral("s5"));
    // The bot is written to the chat's file, but the session id is not: the store fills it from
    // the threads.
    EXPECT_EQ(onDisk(QStringLiteral("loose"))->backendID, kConversationStoreBotB);
    EXPECT_FALSE(onDisk(QStringLiteral("loose"))->sessionID);
    // The lookup goes by thread, not by the chat's own bot: s4 is found in bound although that
    // chat belongs to bot A. Session and bot must both match, so the same id under bot A finds
    // nothing.
    EXPECT_EQ(store->chatIDForSession(QStringLiteral("s4"), kConversationStoreBotB), QStringLiteral("bound"));
    EXPECT_FALSE(store->chatIDForSession(QStringLiteral("s4"), kConversationStoreBotA));
}

TEST_F(ConversationStoreTest, AnswersQueriesAboutChatsAndThreads)
{
    seed(QStringLiteral("dm"), {chatMessage(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("hi"), 1)}, kConversationStoreBotA, true);
    seed(QStringLiteral("plain"), {chatMessage(QStringLiteral("m2"), MessageOrigin::user(), QStringLiteral("hi"), 2)}, kConversationStoreBotB);
    // The last argument is the archive date: old sits exactly on the limit used below, older lies
    // before it.
    seed(QStringLiteral("old"), {chatMessage(QStringLiteral("m3"), MessageOrigin::user(), QStringLiteral("hi"), 3)},
         std::nullopt, false, at(10));
    seed(QStringLiteral("older"), {chatMessage(QStringLiteral("m4"), MessageOrigin::user(), QStringLiteral("hi"), 4)},
         std::nullopt, false, at(5));
    start();

    EXPECT_EQ(store->dmChat(kConversationStoreBotA)->id, QStringLiteral("dm"));
    EXPECT_FALSE(store->dmChat(kConversationStoreBotB));
    // The limit is exclusive, so a chat archived at at(10) is not before at(10).
    EXPECT_EQ(store->archivedBefore(at(10)), QStringList{QStringLiteral("older")});
    QStringList active;
    // Archived chats are left out and the rest come newest first: the message of plain is dated 2,
    // that of dm 1.
    for (const Chat &chat : store->activeChats())
        active.append(chat.id);
    EXPECT_EQ(active, (QStringList{QStringLiteral("plain"), QStringLiteral("dm")}));
    EXPECT_TRUE(store->messages(QStringLiteral("missing")).isEmpty());

    DelegationThread first = conversationStoreSessionThread(QStringLiteral("t1"), QStringLiteral("dm"), kConversationStoreBotA, QStringLiteral("s"),
                                           {turnWith(QStringLiteral("x"))});
    // A queued request has an id but no turn yet. It shares the id queued with a real turn of the
    // second thread, to show which thread is found.
    first.pending.append(TurnRequest{QStringLiteral("q"), {}, {}}, QStringLiteral("queued"), std::nullopt);
    DelegationThread second = conversationStoreSessionThread(QStringLiteral("t2"), QStringLiteral("dm"), kConversationStoreBotA, QStringLiteral("s"),
                                            {turnWith(QStringLiteral("queued"))});
    DelegationThread waiting = conversationStoreSessionThread(QStringLiteral("t3"), QStringLiteral("plain"), kConversationStoreBotB, std::nullopt);
    waiting.pending.append(TurnRequest{QStringLiteral("q"), {}, {}}, QStringLiteral("w"), std::nullopt);
    feed.publish({first, second, waiting});
    // A queued request matches as a turn does, so the first thread in the list is returned
    // although the second one holds the turn itself.
    EXPECT_EQ(store->threadForTurn(QStringLiteral("queued"), QStringLiteral("dm"))->id, QStringLiteral("t1"));
    EXPECT_EQ(store->threadForTurn(QStringLiteral("x"), QStringLiteral("dm"))->id, QStringLiteral("t1"));
    // The search stays within the given chat: turn x exists, but in dm.
    EXPECT_FALSE(store->threadForTurn(QStringLiteral("x"), QStringLiteral("plain")));
    EXPECT_EQ(store->chatIDForSession(QStringLiteral("s"), kConversationStoreBotA), QStringLiteral("dm"));
    // Neither queued requests nor turns built with the default status count as running.
    EXPECT_FALSE(store->hasRunningTurn(QStringLiteral("dm")));
    EXPECT_FALSE(store->hasRunningTurn(QStringLiteral("plain")));
}

TEST_F(ConversationStoreTest, AppendsOnlyMissingMessages)
{
    seed(QStringLiteral("a"), {chatMessage(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("hi"))});
    start();
    // Duplicates go by id alone, so the other origin and text make no difference. The refused call
    // also leaves the chat's bot unset and announces nothing.
    EXPECT_FALSE(store->appendMessageIfMissing(chatMessage(QStringLiteral("m1"), MessageOrigin::system(), QStringLiteral("other")),
                                               QStringLiteral("a"), kConversationStoreBotA, true));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(onDisk(QStringLiteral("a"))->backendID);

    const ChatMessage result = chatMessage(QStringLiteral("scheduled-run-1"), MessageOrigin::backend(QStringLiteral("Bot A")),
                                           QStringLiteral("Result"), 5);
    // The chat new does not exist yet, so the call creates it and takes its bot and DM flag from
    // the arguments.
    EXPECT_TRUE(store->appendMessageIfMissing(result, QStringLiteral("new"), kConversationStoreBotA, true));
    const std::optional<Chat> created = onDisk(QStringLiteral("new"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->messages, MessageList{result});
    EXPECT_EQ(created->backendID, kConversationStoreBotA);
    EXPECT_TRUE(created->isDM);
}

TEST_F(ConversationStoreTest, AddMessageStoresTheRequestThenThePlaceholder)
{
    start();
    FileReference file = localFile(QStringLiteral("f1"));
    // The call creates the chat, stores the user's message with an empty manager message after it,
    // and returns the id of the second one, which later calls use to settle the reply.
    const QString placeholderID = store->addMessage(QStringLiteral("new"), QStringLiteral("Look"), {file, localFile("f2")});
    const MessageList stored = store->messages(QStringLiteral("new"));
    ASSERT_EQ(stored.size(), 2);
    const ChatMessage &user = stored.at(0);
    const ChatMessage &placeholder = stored.at(1);
    EXPECT_EQ(user.origin, MessageOrigin::user());
    EXPECT_EQ(user.content, QStringLiteral("Look"));
    // Attachments are still on their way, so the message counts as sending; the text-only message
    // further down does not.
    EXPECT_TRUE(user.isSending);
    EXPECT_EQ(user.attachments.size(), 2);
    EXPECT_EQ(placeholder.id, placeholderID);
    EXPECT_EQ(placeholder.origin, MessageOrigin::manager());
    EXPECT_TRUE(placeholder.isStreaming);
    EXPECT_TRUE(placeholder.content.isEmpty());
    // Nothing is delegated yet; the waiting flag comes with awaitDelegatedReply.
    EXPECT_FALSE(placeholder.awaitsDelegationResult);
    // The placeholder is dated first.
    EXPECT_EQ(placeholder.createdAt, at(1000));
    // The dates run against the list order, so sorting these two by date would put the empty reply
    // before its request.
    EXPECT_EQ(user.createdAt, at(1001));
    EXPECT_EQ(user.id.size(), 36);
    EXPECT_EQ(messageIDs(onDisk(QStringLiteral("new"))->messages), messageIDs(stored));

    store->addMessage(QStringLiteral("new"), QStringLiteral("Plain"), {});
    EXPECT_FALSE(store->messages(QStringLiteral("new")).at(2).isSending);
}

TEST_F(ConversationStoreTest, InterruptReplySettlesTheMessage)
{
    // White space alone counts as no text, so this message gets the notice, while texted keeps its
    // partial reply.
    ChatMessage blank = awaiting(QStringLiteral("blank"), QStringLiteral("t"), QStringLiteral("x"), true, QStringLiteral(" \n"));
    blank.wasInterrupted = true;
    const ChatMessage texted = awaiting(QStringLiteral("texted"), QStringLiteral("t"), QStringLiteral("y"), true,
                                        QStringLiteral("Partial"));
    seed(QStringLiteral("a"), {chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi")), blank, texted});
    start();
    store->interruptReply(QStringLiteral("a"), QStringLiteral("blank"));
    store->interruptReply(QStringLiteral("a"), QStringLiteral("texted"));
    store->interruptReply(QStringLiteral("a"), QStringLiteral("missing"));
    const MessageList stored = onDisk(QStringLiteral("a"))->messages;
    EXPECT_EQ(stored.at(1).content, QStringLiteral("Reply interrupted."));
    EXPECT_EQ(stored.at(2).content, QStringLiteral("Partial"));
    // mid(1) skips the user's message and leaves the two replies that were interrupted.
    for (const ChatMessage &message : stored.mid(1)) {
        EXPECT_FALSE(message.isStreaming);
        EXPECT_FALSE(message.wasInterrupted);
        EXPECT_FALSE(message.awaitsDelegationResult);
    }
}

// Recording a turn ends the wait of messages that name this turn, or that name just its thread.
// The turn's status decides whether the wait ends at all and whether the interrupted mark stays.
TEST_F(ConversationStoreTest, RecordTurnReplySettlesTheMessagesThatWaitForTheTurn)
{
    struct Case
    {
        const char *name;
        DelegationTurnStatus status;
        bool recordsTurn;      // the waiting message names the turn, else only the thread
        bool wasInterrupted;
        // Whether recording t1 ends the wait; a turn that is still running must not end it.
        bool settled;
        // Looked at in settled rows alone; in the others the mark has to stay as it was.
        bool stillInterrupted;
    };
    // The mark survives the failure that says the app closed, while the failure boom and a
    // cancellation clear it. The two failures differ in nothing but their text, so the wording is
    // part of the rule.
    const QList<Case> cases{
        {"running", DelegationTurnStatus::running(), true, false, false, false},
        {"completed, by turn id", DelegationTurnStatus::completed(), true, false, true, false},
        {"completed, by thread", DelegationTurnStatus::completed(), false, false, true, false},
        {"closed app keeps the mark", DelegationTurnStatus::failed(QStringLiteral("The app closed before this finished.")),
         true, true, true, true},
        {"other failure clears it", DelegationTurnStatus::failed(QStringLiteral("boom")), true, true, true, false},
        {"cancelled clears it", DelegationTurnStatus::cancelled(), false, true, true, false},
    };
    for (const Case &c : cases) {
        // Each row gets a fresh fixture, since messages settled in one row would otherwise carry
        // over to the next.
        ConversationFixture fixture;
        ChatMessage waiting = awaiting(QStringLiteral("w"), QStringLiteral("th"),
                                       c.recordsTurn ? std::optional<QString>(QStringLiteral("t1")) : std::nullopt);
        waiting.wasInterrupted = c.wasInterrupted;
        // Waits for a request the thread no longer holds.
        const ChatMessage lost = awaiting(QStringLiteral("lost"), QStringLiteral("th"), QStringLiteral("vanished"), true,
                                          QStringLiteral("Partial"));
        fixture.seed(QStringLiteral("a"),
                     {chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi")), waiting, lost});
        fixture.feed.publish({conversationStoreSessionThread(QStringLiteral("th"), QStringLiteral("a"), kConversationStoreBotA, QStringLiteral("s"),
                                            {turnWith(QStringLiteral("t1"), {}, c.status)})});
        fixture.start();
        fixture.store->recordTurnReply(QStringLiteral("a"), QStringLiteral("t1"));
        const MessageList stored = fixture.onDisk(QStringLiteral("a"))->messages;
        ASSERT_EQ(stored.size(), 3) << c.name;
        EXPECT_EQ(!stored.at(1).awaitsDelegationResult, c.settled) << c.name;
        EXPECT_EQ(stored.at(1).wasInterrupted, c.settled ? c.stillInterrupted : c.wasInterrupted) << c.name;
        EXPECT_TRUE(stored.at(1).content.isEmpty()) << c.name;
        // The lost message names a turn that thread th does not have. Settling t1 replaces its
        // "Partial" with a notice, while a turn that is still running leaves it alone.
        EXPECT_EQ(stored.at(2).content, c.settled ? QStringLiteral("That task was stopped before Bot A finished.")
                                                  : QStringLiteral("Partial"))
            << c.name;
    }
}

TEST_F(ConversationStoreTest, MarkDeliveredClearsSendingWhenEveryAttachmentArrived)
{
    start();
    // Stores the user's message with files A and B and, after it, the placeholder.
    store->addMessage(QStringLiteral("a"), QStringLiteral("two"), {localFile(QStringLiteral("A")), localFile(QStringLiteral("B"))});
    ChatMessage plain = chatMessage(QStringLiteral("p"), MessageOrigin::user(), QStringLiteral("plain"), 2000);
    // Marked as sending by hand, because addMessage does not mark a message without attachments.
    plain.isSending = true;
    ASSERT_TRUE(store->appendMessageIfMissing(plain, QStringLiteral("a"), std::nullopt, false));
    // The flags come in list order: the message with two files, its placeholder, then plain.
    const auto sending = [&] {
        QList<bool> flags;
        for (const ChatMessage &message : store->messages(QStringLiteral("a")))
            flags.append(message.isSending);
        return flags;
    };
    // No file was delivered, yet plain is cleared: it has no attachments, so none is missing. The
    // first message still waits for A and B.
    store->markDelivered(QStringLiteral("a"), {});
    EXPECT_EQ(sending(), (QList<bool>{true, false, false}));
    // One of two is not enough, as the flag belongs to the whole message and not to single files.
    store->markDelivered(QStringLiteral("a"), {QStringLiteral("A")});
    EXPECT_EQ(sending(), (QList<bool>{true, false, false}));
    store->markDelivered(QStringLiteral("a"), {QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(sending(), (QList<bool>{false, false, false}));
}

TEST_F(ConversationStoreTest, VisibleMessagesSettleAnsweredPlaceholdersAndDropEmptyNotes)
{
    const ChatMessage user = chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi"));
    const ChatMessage answer = awaiting(QStringLiteral("ans"), QStringLiteral("th"), QStringLiteral("t1"), false,
                                        QStringLiteral("Here"));
    // No text but a file, which is enough to keep the message once it is answered.
    ChatMessage withFile = awaiting(QStringLiteral("w"), QStringLiteral("th"), QStringLiteral("t1"));
    withFile.attachments = {localFile(QStringLiteral("f"))};
    struct Case
    {
        const char *name;
        MessageList messages;
        QStringList visible;
        // Set when the first message stays in the list but loses its waiting and streaming flags.
        bool firstSettled;
    };
    // A waiting message is answered by a later one that shares its thread and does not wait
    // itself. If both name a turn, the turns must be equal, so a wait for t2 is not ended by t1;
    // if either names none, the shared thread is enough. An answered message is dropped when it
    // has neither text nor files. A manager message that does not wait is dropped when it is empty
    // and names no turn.
    const QList<Case> cases{
        {"answered on the same turn, empty: dropped",
         {awaiting("p", "th", QStringLiteral("t1")), answer}, {"ans"}, false},
        {"answered, with text: settled", {awaiting("p", "th", QStringLiteral("t1"), true, "Partial"), answer}, {"p", "ans"}, true},
        {"answered, with a file: settled", {withFile, answer}, {"w", "ans"}, true},
        {"other turn: still waiting", {awaiting("p", "th", QStringLiteral("t2")), answer}, {"p", "ans"}, false},
        {"later message records no turn", {awaiting("p", "th", QStringLiteral("t2")),
                                           awaiting("ans", "th", std::nullopt, false, "Here")}, {"ans"}, false},
        {"waiting message records no turn", {awaiting("p", "th", std::nullopt), answer}, {"ans"}, false},
        {"other thread", {awaiting("p", "th", std::nullopt), awaiting("ans", "other", std::nullopt, false, "x")},
         {"p", "ans"}, false},
        {"a later waiting message answers nothing",
         {awaiting("p", "th", QStringLiteral("t1")), awaiting("q", "th", QStringLiteral("t1"), true, "x")}, {"p", "q"}, false},
        {"the last message waits", {user, awaiting("p", "th", QStringLiteral("t1"))}, {"u", "p"}, false},
        {"empty note without turn ids: dropped", {user, awaiting("n", "th", std::nullopt, false)}, {"u"}, false},
        {"empty note with a turn id: kept", {awaiting("n", "th", QStringLiteral("t1"), false)}, {"n"}, false},
    };
    for (const Case &c : cases) {
        const MessageList visible = ConversationStore::visibleMessages(c.messages);
        EXPECT_EQ(messageIDs(visible), c.visible) << c.name;
        if (c.firstSettled) {
            EXPECT_FALSE(visible.at(0).awaitsDelegationResult) << c.name;
            EXPECT_FALSE(visible.at(0).isStreaming) << c.name;
        } else if (visible.size() == c.messages.size()) {
            // Nothing was dropped and nothing settled, so the messages must come back equal.
            EXPECT_EQ(visible, c.messages) << c.name;
        }
    }
    const MessageList unchanged{user, answer};
    // With nothing to change, the result shares its data with the argument, so filtering a list
    // that needs no change costs no copy.
    EXPECT_TRUE(ConversationStore::visibleMessages(unchanged).isSharedWith(unchanged));
}

TEST_F(ConversationStoreTest, TheFilterReachesTheFileAtTheNextWrite)
{
    seed(QStringLiteral("a"), {chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi")),
                               awaiting(QStringLiteral("p"), QStringLiteral("th"), QStringLiteral("t1")),
                               awaiting(QStringLiteral("ans"), QStringLiteral("th"), QStringLiteral("t1"), false,
                                        QStringLiteral("Here"))});
    start();
    EXPECT_EQ(messageIDs(store->messages(QStringLiteral("a"))), (QStringList{QStringLiteral("u"), QStringLiteral("ans")}));
    // Reading through the store hides p but writes nothing, so the file still has three messages.
    EXPECT_EQ(onDisk(QStringLiteral("a"))->messages.size(), 3);
    // No message has this id, so nothing is written and the file keeps p.
    store->interruptReply(QStringLiteral("a"), QStringLiteral("missing"));
    EXPECT_EQ(onDisk(QStringLiteral("a"))->messages.size(), 3);
    // This call changes ans and so writes the chat. The file takes over the filtered list, and p
    // is gone from there too.
    store->settleMessage(QStringLiteral("a"), QStringLiteral("ans"), MessageOrigin::manager(), QStringLiteral("Final"));
    EXPECT_EQ(messageIDs(onDisk(QStringLiteral("a"))->messages), (QStringList{QStringLiteral("u"), QStringLiteral("ans")}));
}

TEST_F(ConversationStoreTest, MarksMakeAMessageTheOwnerOfARequest)
{
    start();
    const QString placeholder = store->addMessage(QStringLiteral("a"), QStringLiteral("Do it"), {localFile(QStringLiteral("f"))});
    // Ties the placeholder to turn t1 of thread th. The user's message is still sending
    // afterwards, as its file has not been reported as delivered.
    store->awaitDelegatedReply(QStringLiteral("a"), placeholder, QStringLiteral("th"), QStringLiteral("t1"));
    // This is a copy of the message, so it has to be read again after each call that changes the
    // store.
    ChatMessage marked = store->messages(QStringLiteral("a")).at(1);
    EXPECT_EQ(marked.delegationIDs, QStringList{QStringLiteral("th")});
    EXPECT_EQ(marked.delegationTurnIDs.value(QStringLiteral("th")), QStringLiteral("t1"));
    EXPECT_TRUE(marked.awaitsDelegationResult);
    EXPECT_TRUE(marked.isStreaming);
    EXPECT_TRUE(store->messages(QStringLiteral("a")).at(0).isSending);

    // A thread without a turn: the note records no turn for it.
    const DelegationThread empty = conversationStoreSessionThread(QStringLiteral("th"), QStringLiteral("a"), kConversationStoreBotA, std::nullopt);
    // The note turns the placeholder into a system message and ends the wait. As the thread has no
    // turn, the earlier link to t1 is removed and just the thread id stays. The user's message
    // stops sending as well.
    store->noteDelegation(QStringLiteral("a"), placeholder, QStringLiteral("Queued for Bot A"), empty);
    marked = store->messages(QStringLiteral("a")).at(1);
    EXPECT_EQ(marked.origin, MessageOrigin::system());
    EXPECT_EQ(marked.content, QStringLiteral("Queued for Bot A"));
    EXPECT_EQ(marked.delegationIDs, QStringList{QStringLiteral("th")});
    EXPECT_TRUE(marked.delegationTurnIDs.isEmpty());
    EXPECT_FALSE(marked.awaitsDelegationResult);
    EXPECT_FALSE(store->messages(QStringLiteral("a")).at(0).isSending);

    const DelegationThread withTurns = conversationStoreSessionThread(QStringLiteral("th"), QStringLiteral("a"), kConversationStoreBotA, std::nullopt,
                                                     {turnWith(QStringLiteral("t1")), turnWith(QStringLiteral("t2"))});
    // Of several turns the last one is recorded, here t2.
    store->noteDelegation(QStringLiteral("a"), placeholder, QStringLiteral("Note"), withTurns);
    EXPECT_EQ(store->messages(QStringLiteral("a")).at(1).delegationTurnIDs.value(QStringLiteral("th")), QStringLiteral("t2"));

    // Settling replaces origin and text and ends streaming; the message is read from the file to
    // show that the change was written.
    store->settleMessage(QStringLiteral("a"), placeholder, MessageOrigin::manager(), QStringLiteral("Reply stopped."));
    marked = onDisk(QStringLiteral("a"))->messages.at(1);
    EXPECT_EQ(marked.origin, MessageOrigin::manager());
    EXPECT_EQ(marked.content, QStringLiteral("Reply stopped."));
    EXPECT_FALSE(marked.isStreaming);
}

TEST_F(ConversationStoreTest, PendingInteractionAndChatChanges)
{
    seed(QStringLiteral("a"), {chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi"))});
    start();
    int aChanges = 0;
    // Locals are destroyed in reverse order, so context goes before the counter that the callback
    // refers to.
    QObject context;
    store->connectChatChanges(QStringLiteral("a"), &context, [&] { ++aChanges; });

    BackendInteraction question;
    question.id = QStringLiteral("q");
    question.kind = BackendInteractionKind::question(BackendQuestionInteraction());
    // The question sits in the second turn, so the result below has to name t2 and not the
    // thread's first turn.
    DelegationTurn asking = turnWith(QStringLiteral("t2"), {}, DelegationTurnStatus::running());
    asking.upsertInteraction(question);
    feed.publish({conversationStoreSessionThread(QStringLiteral("th"), QStringLiteral("a"), kConversationStoreBotA, std::nullopt,
                                {turnWith(QStringLiteral("t1")), asking})});
    EXPECT_EQ(aChanges, 1);
    const auto pending = store->pendingInteraction(QStringLiteral("a"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->exchange.id, QStringLiteral("t2"));
    EXPECT_EQ(pending->interaction.id, QStringLiteral("q"));
    EXPECT_FALSE(store->pendingInteraction(QStringLiteral("b")));

    // Thread th is now in chat b. The callback for a still runs, because a lost the thread, though
    // the new list holds nothing for it.
    feed.publish({conversationStoreSessionThread(QStringLiteral("th"), QStringLiteral("b"), kConversationStoreBotA, std::nullopt)});
    EXPECT_EQ(aChanges, 2);
    // A rename touches neither messages nor threads, so the callback does not run.
    chats->renameChat(QStringLiteral("a"), QStringLiteral("x"));
    EXPECT_EQ(aChanges, 2);
}

// Threads published step by step, each edit adding to the ones before: after
// each, the store's mirrors and the chats it announces are those of a store
// built from scratch over the same chats and threads.
TEST_F(ConversationStoreTest, EachThreadUpdateMatchesAFreshStore)
{
    // Chat d is not seeded; threads reach it later, to cover a chat id that has threads but no
    // stored chat.
    const QStringList chatIDs{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    seed(QStringLiteral("a"), {chatMessage(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("hi"))}, kConversationStoreBotA);
    seed(QStringLiteral("b"), {chatMessage(QStringLiteral("m2"), MessageOrigin::user(), QStringLiteral("hi"))});
    seed(QStringLiteral("c"), {chatMessage(QStringLiteral("m3"), MessageOrigin::user(), QStringLiteral("hi"))}, kConversationStoreBotB);
    // The edits below change this list in place by index: 0 is ta, 1 is tb and 2 is tc, and the
    // appended threads become 3 (ta2) and 4 (td).
    QList<DelegationThread> threads{
        conversationStoreSessionThread(QStringLiteral("ta"), QStringLiteral("a"), kConversationStoreBotA, std::nullopt,
                      {turnWith(QStringLiteral("t1")), turnWith(QStringLiteral("t2"), {}, DelegationTurnStatus::running())}),
        conversationStoreSessionThread(QStringLiteral("tb"), QStringLiteral("b"), kConversationStoreBotB, std::nullopt,
                      {turnWith(QStringLiteral("t3"), {}, DelegationTurnStatus::running())}),
        conversationStoreSessionThread(QStringLiteral("tc"), QStringLiteral("c"), kConversationStoreBotB, QStringLiteral("s-c"), {turnWith(QStringLiteral("t4"))}),
    };
    feed.publish(threads);
    start();

    BackendInteraction question;
    question.id = QStringLiteral("q");
    question.kind = BackendInteractionKind::question(BackendQuestionInteraction());
    using Edit = std::function<void()>;
    // The edits build on one another, so their order matters: threads[3] exists once ta2 has been
    // added, and after the swap index 0 is tc, which then moves to chat d. Removing index 1 at the
    // end takes tb, the one thread of chat b.
    const QList<std::pair<const char *, Edit>> edits{
        {"nothing", [] {}},
        {"a token streams", [&] { threads[0].turns[1].appendActivity(QStringLiteral("Hel")); }},
        {"a question is asked", [&] { threads[0].turns[1].upsertInteraction(question); }},
        {"another chat's turn finishes", [&] { threads[1].turns[0].status = DelegationTurnStatus::completed(); }},
        {"the question is answered", [&] { threads[0].turns[1].items.clear(); }},
        {"a thread gets a session", [&] { threads[0].sessionID = QStringLiteral("s-a"); }},
        {"a chat without a bot gets a session", [&] { threads[1].sessionID = QStringLiteral("s-b"); }},
        {"a chat gets a second thread",
         [&] { threads.append(conversationStoreSessionThread(QStringLiteral("ta2"), QStringLiteral("a"), kConversationStoreBotA, QStringLiteral("s-a2"))); }},
        {"its second thread changes", [&] { threads[3].backendName = QStringLiteral("Renamed"); }},
        {"a thread of a chat that is not stored", [&] {
             threads.append(conversationStoreSessionThread(QStringLiteral("td"), QStringLiteral("d"), kConversationStoreBotA, std::nullopt,
                                          {turnWith(QStringLiteral("t5"), {}, DelegationTurnStatus::running())}));
         }},
        {"the threads change order", [&] { std::swap(threads[0], threads[2]); }},
        {"a thread moves to another chat", [&] { threads[0].chatID = QStringLiteral("d"); }},
        {"a thread goes", [&] { threads.removeAt(1); }},
    };

    // Reads the threads of the four chats into one value, so that two stores, or two rounds, can
    // be compared at once.
    const auto groups = [&](const ConversationStore &conversations) {
        QHash<QString, QList<DelegationThread>> result;
        for (const QString &id : chatIDs)
            result.insert(id, conversations.threadsByChat(id));
        return result;
    };
    // The state before the first edit; every round compares its threads with those of the round
    // before.
    QHash<QString, QList<DelegationThread>> previous = groups(*store);
    for (const auto &[name, edit] : edits) {
        edit();
        // Cleared right before the publish, so that got holds the announcements of this round
        // alone.
        announced.clear();
        feed.publish(threads);
        // Copied before the fresh store is built over the same chats, so that anything announced
        // while it is built stays out.
        const QList<QSet<QString>> got = announced;
        DelegationThreadFeed freshFeed;
        // Filled before the store is built, because the reference store has to take in the whole
        // list at its start and not as an update.
        freshFeed.publish(threads);
        // The fresh store shares the chats and the registry with the tested one but has its own
        // feed. Its clock and file check return constants.
        const ConversationStore fresh(*chats, freshFeed, *registry, [] { return at(0); },
                                      [](const FileReference &) { return false; });
        EXPECT_EQ(store->cachedChats(), fresh.cachedChats()) << name;
        EXPECT_EQ(store->cachedThreads(), fresh.cachedThreads()) << name;
        const QHash<QString, QList<DelegationThread>> now = groups(fresh);
        EXPECT_EQ(groups(*store), now) << name;
        EXPECT_EQ(store->runningChats(), fresh.runningChats()) << name;
        // A chat is expected if its threads differ from those of the last round. Moving tc from c
        // to d names both chats, while swapping ta and tc names none: within each chat the same
        // threads keep the same order.
        QSet<QString> expected;
        for (const QString &id : chatIDs) {
            if (previous.value(id) != now.value(id))
                expected.insert(id);
            EXPECT_EQ(store->pendingInteraction(id).has_value(), fresh.pendingInteraction(id).has_value()) << name;
            EXPECT_EQ(store->chat(id).has_value(), fresh.chat(id).has_value()) << name;
        }
        // A chat given a bot is written first; the threads' chats are announced last.
        ASSERT_FALSE(got.isEmpty()) << name;
        // For the edit that does nothing, and for the swap, this is an empty set, which still has
        // to be announced.
        EXPECT_EQ(got.constLast(), expected) << name;
        previous = now;
    }
    // The last edit removed tb, yet chat b keeps the bot it took from that thread.
    EXPECT_EQ(store->chat(QStringLiteral("b"))->backendID, kConversationStoreBotB);
}
