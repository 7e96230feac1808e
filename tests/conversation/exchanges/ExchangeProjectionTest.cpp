/*
 * Checks the projection that joins stored chat messages to the turns and queued requests of
 * delegated bot threads, together with the Exchange and failure-text helpers it relies on. The
 * one-shot ExchangeProjection functions are first pinned to literal expected values. They then
 * serve as the reference for the live projections, which keep state between updates and must give
 * the same result after each edit. The LiveProjection fixture holds messages, threads and a set of
 * cached file ids, and its edits run strictly in order because each builds on the lists left by
 * the one before.
 */
#include "BotChoice.h"
#include "DelegationTestSupport.h"
#include "Exchange.h"
#include "ExchangeProjection.h"
#include "FailureText.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString kThread = QStringLiteral("thread-1");
const QString kChat = QStringLiteral("chat-1");

// Copies out what each handle points to, so lists can be compared by value rather than by pointer.
// Every handle must be set, since each is dereferenced; a projection limited to its newest
// exchanges leaves some null and must be read one by one through exchange(i) instead.
QList<Exchange> values(const QList<SharedExchange> &exchanges)
{
    QList<Exchange> result;
    for (const SharedExchange &exchange : exchanges)
        result.append(*exchange);
    return result;
}

// The default text is deliberately not blank, so a test that cares only about position or time can
// leave it out. The three false flags keep the message out of every streaming or waiting state.
ChatMessage userMessage(const QString &id, qint64 seconds, const QString &text = QStringLiteral("please"))
{
    return ChatMessage::make(id, MessageOrigin::user(), text, false, false, false, at(seconds));
}

// A message of the manager that owns a request of kThread.
ChatMessage owner(const QString &id, std::optional<QString> turnID, qint64 seconds = 0, bool awaits = false,
                  const QString &content = {}, MessageOrigin origin = MessageOrigin::manager())
{
    // Without a turn id the map stays empty while the message still names kThread. That is the
    // case in which the projection has to choose a turn by start time.
    QMap<QString, QString> turnIDs;
    if (turnID)
        turnIDs.insert(kThread, *turnID);
    // awaits is passed in two places, so a waiting owner starts out both streaming and awaiting
    // its result. A test that ends the wait by hand has to clear both flags.
    return ChatMessage::make(id, std::move(origin), content, awaits, false, false, at(seconds), {kThread}, turnIDs,
                             awaits);
}

// The turn id doubles as the id of its single answer item. The start time is set after turnWith
// has built the turn, because ownership by nearest start depends on it.
DelegationTurn turnAt(const QString &id, qint64 seconds, const QString &answer,
                      DelegationTurnStatus status = DelegationTurnStatus::completed())
{
    DelegationTurn turn = turnWith(id, {DelegationTurnItem::answer(textItem(id, answer))}, std::move(status));
    turn.startedAt = at(seconds);
    return turn;
}

// Each queued id becomes a pending request with the text "later", no attachments and no
// instructions. A queued id shares its namespace with turn ids: an owner names either one in the
// same map.
DelegationThread thread(QList<DelegationTurn> turns, QList<QString> queued = {})
{
    DelegationThread result = threadWith(kThread, kChat, std::move(turns));
    for (const QString &id : queued)
        result.pending.append(TurnRequest{QStringLiteral("later"), {}, {}}, id, std::nullopt);
    return result;
}

// With this test a fetchable file that an owner kept is dropped unless its turn lists it again, so
// tests that are not about files need no cache.
const FileOnDiskTest kNothingCached = [](const FileReference &) { return false; };

// Shortens the calls to the from-scratch projection. It keeps nothing between calls, which is what
// lets the live tests use it as their reference.
MessageList project(const MessageList &messages, const QList<DelegationThread> &threads,
                           const FileOnDiskTest &isCached = kNothingCached)
{
    return ExchangeProjection::messages(messages, threads, isCached);
}

// Reduces files to their ids in list order, so a comparison covers both which files remain and
// where they stand.
QStringList fileIDs(const QList<FileReference> &files)
{
    QStringList ids;
    for (const FileReference &file : files)
        ids.append(file.id);
    return ids;
}

} // namespace

// Two messages name turn t1. The earlier one takes the answer and the later one comes out exactly
// as it went in, so a reply is not shown twice.
TEST(ExchangeProjection, TheFirstMessageNamingARequestOwnsIt)
{
    const MessageList messages{userMessage(QStringLiteral("u"), 0), owner(QStringLiteral("a"), QStringLiteral("t1")),
                                      owner(QStringLiteral("b"), QStringLiteral("t1"))};
    const QList<DelegationThread> threads{thread({turnAt(QStringLiteral("t1"), 0, QStringLiteral("Done."))})};

    const MessageList projected = project(messages, threads);
    EXPECT_EQ(projected.at(1).content, QStringLiteral("Done."));
    EXPECT_EQ(projected.at(2), messages.at(2));

    const QList<Exchange> exchanges = ExchangeProjection::exchanges(messages, threads, kNothingCached);
    ASSERT_EQ(exchanges.size(), 1);
    // The exchange holds the user message just before the owner and then the owner in its
    // projected form, with "Done." filled in. The second message naming t1 is not part of it.
    EXPECT_EQ(exchanges.at(0).messages, (MessageList{messages.at(0), projected.at(1)}));
}

// Distance is the absolute difference between the message's creation and the turn's start, so a
// turn that starts later can win. On equal distance the turn earlier in the list wins, whatever
// its start time.
TEST(ExchangeProjection, AMessageWithoutTurnIDOwnsTheTurnStartedNearestToIt)
{
    struct Case
    {
        const char *name;
        QList<DelegationTurn> turns;
        qint64 createdAt;
        // The owner is created blank and the turns are completed, so the answer that shows up in
        // its content reveals which turn was picked.
        QString expected; // the answer of the owned turn
    };
    // At 140 the start at 100 is 40 away and the one at 200 is 60 away, so B wins; at 160 the
    // distances swap and C wins. At 150 both Late (200) and Early (100) are 50 away, and Late wins
    // for standing first in the list. Outside the range the nearest end wins: -50 is 150 from X
    // and 350 from Y, while 900 is 800 from X and 600 from Y.
    const QList<Case> cases{
        {"nearer earlier start", {turnAt("a", 0, "A"), turnAt("b", 100, "B"), turnAt("c", 200, "C")}, 140, "B"},
        {"nearer later start", {turnAt("a", 0, "A"), turnAt("b", 100, "B"), turnAt("c", 200, "C")}, 160, "C"},
        {"tie goes to the earlier in the list", {turnAt("late", 200, "Late"), turnAt("early", 100, "Early")}, 150, "Late"},
        {"same start, earlier in the list", {turnAt("x", 100, "X"), turnAt("y", 100, "Y")}, 90, "X"},
        {"same earlier start, earlier in the list", {turnAt("x", 100, "X"), turnAt("y", 100, "Y")}, 150, "X"},
        {"before every turn", {turnAt("x", 100, "X"), turnAt("y", 300, "Y")}, -50, "X"},
        {"after every turn", {turnAt("x", 100, "X"), turnAt("y", 300, "Y")}, 900, "Y"},
    };
    for (const Case &c : cases) {
        // Each case gets its own single message and thread, so no other owner can compete for the
        // turns.
        const MessageList projected =
            project({owner(QStringLiteral("m"), std::nullopt, c.createdAt)}, {thread(c.turns)});
        EXPECT_EQ(projected.at(0).content, c.expected) << c.name;
    }
}

// Covers what an owner displays in each state of its request: waiting, running, completed,
// cancelled and failed. The text comes from the turn only when the owner has none of its own to
// keep, except that a running turn replaces old text even with nothing.
TEST(ExchangeProjection, OwnersShowTheStateOfTheirRequest)
{
    const QString bot = QStringLiteral("Bot A");
    const QString stopped = QStringLiteral("That task was stopped before Bot A finished.");
    const QString queuedSentence =
        QStringLiteral("Bot A is still on the last one \u2014 I'll pass that straight on when it's free.");
    // Builds the full failure sentence around the explanation that changes between cases. The
    // bot's raw error text does not appear in it; the closing words send the reader to the error
    // badge.
    const auto failed = [&](const QString &explanation) {
        return bot + QStringLiteral(" couldn't finish that. ") + explanation + QStringLiteral(" Open its error badge for details.");
    };
    const DelegationTurn runningWithText = turnWith(
        QStringLiteral("t1"), {DelegationTurnItem::answer(textItem(QStringLiteral("a"), QStringLiteral("Half a reply")))},
        DelegationTurnStatus::running());
    const DelegationTurn runningSilent = turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::running());
    const DelegationTurn completedSilent = turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::completed());
    // An activity item is text streamed so far, not yet a final answer. It stands in for the reply
    // only while nothing follows it; once a tool comes after it, it counts as narration and the
    // bubble goes blank.
    const DelegationTurnItem streamed = DelegationTurnItem::activity(textItem(QStringLiteral("s"), QStringLiteral("So far")));
    const DelegationTurnItem tool = DelegationTurnItem::tool(toolEvent(QStringLiteral("x"), QStringLiteral("shell"),
                                                                       BackendToolStatus::working));
    const DelegationTurn runningStreamed = turnWith(QStringLiteral("t1"), {streamed}, DelegationTurnStatus::running());
    // Identical to the silent running turn except for waitsForBot, so any difference in the result
    // is due to that flag. Its status still says running, yet the owner must read as queued.
    DelegationTurn waiting = runningSilent;
    waiting.waitsForBot = true;

    struct Case
    {
        const char *name;
        ChatMessage message;
        DelegationThread thread;
        QString content;
        // Checked together with the content because the two can disagree with the stored message:
        // a completed turn ends streaming even when the owner's awaiting flag was left on.
        bool isStreaming;
    };
    // A cut-off reply keeps its text, then a blank line and the notice. The stop notice is put in
    // asterisks only when text precedes it. An open code fence must be closed first or the notice
    // would render as code: after "~~~~", a line of three tildes is too short and backticks are
    // the wrong character, so "~~~~" is added. A block opened by three backticks is closed by
    // four, indented three spaces, so nothing is added there. Whitespace such as " \n" counts as
    // no text.
    const QList<Case> cases{
        {"queued, blank", owner("m", QStringLiteral("q1"), 0, true, QStringLiteral(" \n")),
         thread({runningSilent}, {QStringLiteral("q1")}), queuedSentence, true},
        {"queued, with text", owner("m", QStringLiteral("q1"), 0, true, QStringLiteral("Asking")),
         thread({runningSilent}, {QStringLiteral("q1")}), QStringLiteral("Asking"), true},
        {"held by the bot behind another turn", owner("m", QStringLiteral("t1"), 0, true), thread({waiting}),
         queuedSentence, true},
        {"running with text", owner("m", QStringLiteral("t1"), 0, true), thread({runningWithText}),
         QStringLiteral("Half a reply"), true},
        {"running, nothing yet", owner("m", QStringLiteral("t1"), 0, true, QStringLiteral("old")), thread({runningSilent}),
         QString(), true},
        {"running, streamed text", owner("m", QStringLiteral("t1"), 0, true), thread({runningStreamed}),
         QStringLiteral("So far"), true},
        {"running, narration then a tool", owner("m", QStringLiteral("t1"), 0, true),
         thread({turnWith(QStringLiteral("t1"), {streamed, tool}, DelegationTurnStatus::running())}), QString(), true},
        {"cancelled after streaming", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {streamed}, DelegationTurnStatus::cancelled())}),
         QStringLiteral("So far\n\n*") + stopped + QLatin1Char('*'), false},
        {"cancelled after narration and a tool", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {streamed, tool}, DelegationTurnStatus::cancelled())}), stopped, false},
        {"failed after streaming", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {streamed}, DelegationTurnStatus::failed(QStringLiteral("boom")))}),
         QStringLiteral("So far\n\n") + failed(QStringLiteral("The bot reported an error.")), false},
        {"cancelled inside a fence", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {DelegationTurnItem::activity(textItem("f", "~~~~\ncode\n~~~\n  ```"))},
                          DelegationTurnStatus::cancelled())}),
         QStringLiteral("~~~~\ncode\n~~~\n  ```\n~~~~\n\n*") + stopped + QLatin1Char('*'), false},
        {"cancelled after a closed fence", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {DelegationTurnItem::activity(textItem("f", "```js\nx\n   ````\nDone"))},
                          DelegationTurnStatus::cancelled())}),
         QStringLiteral("```js\nx\n   ````\nDone\n\n*") + stopped + QLatin1Char('*'), false},
        {"completed with an answer", owner("m", QStringLiteral("t1")), thread({turnAt("t1", 0, "The answer")}),
         QStringLiteral("The answer"), false},
        {"completed, awaiting flag left on", owner("m", QStringLiteral("t1"), 0, true),
         thread({turnAt("t1", 0, "The answer")}), QStringLiteral("The answer"), false},
        {"completed without an answer", owner("m", QStringLiteral("t1")), thread({completedSilent}),
         QStringLiteral("Bot A finished that task."), false},
        {"cancelled", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::cancelled())}), stopped, false},
        {"refused, any case", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::failed(QStringLiteral("Connection REFUSED")))}),
         failed(QStringLiteral("It couldn't be reached. Check that it is running, then try again.")), false},
        {"model not found", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::failed(QStringLiteral("Model llama: Not Found")))}),
         failed(QStringLiteral("Its model isn't available. Update its model setting, then try again.")), false},
        {"other failure", owner("m", QStringLiteral("t1")),
         thread({turnWith(QStringLiteral("t1"), {}, DelegationTurnStatus::failed(QStringLiteral("boom")))}),
         failed(QStringLiteral("The bot reported an error.")), false},
        {"finished with text of its own", owner("m", QStringLiteral("t1"), 0, false, QStringLiteral("Mine")),
         thread({turnAt("t1", 0, "The answer")}), QStringLiteral("Mine"), false},
        {"system note", owner("m", QStringLiteral("t1"), 0, false, {}, MessageOrigin::system()),
         thread({turnAt("t1", 0, "The answer")}), QString(), false},
    };
    for (const Case &c : cases) {
        // One message and one thread go in, so the projected message is at index 0. The projection
        // keeps the number of messages; it rewrites owners in place.
        const ChatMessage projected = project({c.message}, {c.thread}).at(0);
        EXPECT_EQ(projected.content, c.content) << c.name;
        EXPECT_EQ(projected.isStreaming, c.isStreaming) << c.name;
    }

    // The exchange of a turn the bot holds is queued, not running, until the bot takes it.
    const MessageList awaiting{owner(QStringLiteral("m"), QStringLiteral("t1"), 0, true)};
    // The owner and the turn's running status are the same in both checks. Only waitsForBot
    // differs, and it alone turns the exchange from running to queued.
    EXPECT_EQ(ExchangeProjection::exchanges(awaiting, {thread({waiting})}, kNothingCached).value(0).status,
              ExchangeStatus::queued);
    EXPECT_EQ(ExchangeProjection::exchanges(awaiting, {thread({runningSilent})}, kNothingCached).value(0).status,
              ExchangeStatus::running);

    // Two spaces would normally count as blank and be replaced by the completed answer. The
    // interrupted flag overrides that, and the message must come back unchanged, spaces included.
    ChatMessage interrupted = owner(QStringLiteral("m"), QStringLiteral("t1"), 0, false, QStringLiteral("  "));
    interrupted.wasInterrupted = true;
    EXPECT_EQ(project({interrupted}, {thread({turnAt("t1", 0, "The answer")})}).at(0), interrupted);
}

// Covers three ways to find no request: no turn to choose from, a turn id the thread does not
// have, and a thread that is not in the list. In each, the message passes through untouched.
TEST(ExchangeProjection, UnmatchedOwnersAreLeftAlone)
{
    // A thread without turns gives an owner without a turn id nothing to own;
    // unknown threads and requests are skipped.
    const MessageList messages{owner(QStringLiteral("a"), std::nullopt), owner(QStringLiteral("b"), QStringLiteral("gone")),
                                      ChatMessage::make(QStringLiteral("c"), MessageOrigin::manager(), {}, false, false, false,
                                                        at(0), {QStringLiteral("elsewhere")})};
    EXPECT_EQ(project(messages, {thread({})}), messages);

    // A waiting request has no start time to compare, so message "a", which names the thread but
    // no turn, does not attach to it. The request still gets an exchange of its own, only with no
    // messages.
    DelegationThread queuedOnly = thread({}, {QStringLiteral("q1")});
    const QList<Exchange> exchanges = ExchangeProjection::exchanges(messages, {queuedOnly}, kNothingCached);
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_EQ(exchanges.at(0).status, ExchangeStatus::queued);
    EXPECT_TRUE(exchanges.at(0).messages.isEmpty());
    // With neither an owner nor an earlier turn to borrow a time from, the start must still be a
    // valid date, so code that sorts or displays exchanges need not handle a missing one.
    EXPECT_TRUE(exchanges.at(0).startedAt.isValid());
}

// An owner's attachments and its turn's media are joined by file id. A shared id takes the turn's
// version in the owner's position, new files go to the end, and a fetchable file found only on the
// owner stays only if it is on disk.
TEST(ExchangeProjection, TurnMediaMergeIntoTheOwnersAttachments)
{
    FileReference kept = backendFile(QStringLiteral("cached"));
    FileReference dropped = backendFile(QStringLiteral("gone"));
    FileReference local = localFile(QStringLiteral("local"));
    FileReference unavailable = unavailableFile(QStringLiteral("nowhere"));
    FileReference replaced = backendFile(QStringLiteral("same"));
    // Has the same id as the file it replaces but a different second argument. The two are
    // therefore unequal, and comparing whole values shows which one survived.
    FileReference replacement = backendFile(QStringLiteral("same"), QStringLiteral("bot-b"));
    FileReference added = backendFile(QStringLiteral("new"));
    // Records each id the projection asks about, in order. The disk test may be costly, so the
    // number of calls is part of what is checked and not just its answers.
    QStringList asked;
    const FileOnDiskTest isCached = [&](const FileReference &file) {
        asked.append(file.id);
        return file.id == QStringLiteral("cached");
    };

    ChatMessage message = owner(QStringLiteral("m"), QStringLiteral("t1"));
    // The five files cover each outcome: cached stays, gone is dropped, local and nowhere stay
    // without a disk test, and same is replaced where it stands. The turn's "new" then follows at
    // the end.
    message.attachments = {kept, dropped, local, replaced, unavailable};
    DelegationTurn turn = turnAt(QStringLiteral("t1"), 0, QStringLiteral("Files"));
    turn.media = {replacement, added};
    const ChatMessage projected = project({message}, {thread({turn})}, isCached).at(0);

    EXPECT_EQ(fileIDs(projected.attachments),
              (QStringList{QStringLiteral("cached"), QStringLiteral("local"), QStringLiteral("same"),
                           QStringLiteral("nowhere"), QStringLiteral("new")}));
    // Index 2 and not 3, because "gone" dropped out ahead of it. The replacement keeps the old
    // file's place among those that remain.
    EXPECT_EQ(projected.attachments.at(2), replacement);
    // Only fetchable files the turn no longer lists reach the disk.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("cached"), QStringLiteral("gone")}));

    // A note of the system gets the files but no sentence.
    ChatMessage note = owner(QStringLiteral("n"), QStringLiteral("t1"), 0, false, {}, MessageOrigin::system());
    // The note has no attachments of its own, so its files are simply the turn's media in the
    // turn's order. Its content stays empty although the turn completed with an answer.
    const ChatMessage projectedNote = project({note}, {thread({turn})}, isCached).at(0);
    EXPECT_EQ(projectedNote.content, QString());
    EXPECT_EQ(fileIDs(projectedNote.attachments), (QStringList{QStringLiteral("same"), QStringLiteral("new")}));
}

// For each thread the exchanges come in a fixed order: turns, then queued requests, then server
// history that no turn stands for. Start times do not reorder them: h2 starts at 5 yet comes after
// t2, which starts at 30.
TEST(ExchangeProjection, ExchangesListTurnsQueuedRequestsAndUnrepresentedHistory)
{
    DelegationTurn first = turnAt(QStringLiteral("t1"), 10, QStringLiteral("One"));
    // Links the turn to history entry h1. Because of this link h1 is left out of the history
    // exchanges; otherwise the same request would be listed twice.
    first.serverUserMessageID = QStringLiteral("h1");
    first.serverBoundaryID = QStringLiteral("h0");
    first.finishedAt = at(20);
    first.attachments = {localFile(QStringLiteral("sent"))};
    DelegationTurn failing = turnWith(QStringLiteral("t2"), {}, DelegationTurnStatus::failed(QStringLiteral("boom")));
    failing.startedAt = at(30);
    DelegationThread threadA = thread({first, failing});
    BackendSessionConfigurationChange change;
    change.model = BackendOverrideChange::inherit();
    // The first pending request carries a file, a configuration change and instructions, so each
    // can be followed into its exchange. The second has none of them and no owner, which leaves
    // its start time to the fallback.
    threadA.pending.append(TurnRequest{QStringLiteral("next"), {localFile(QStringLiteral("q-file"))}, change},
                           QStringLiteral("q1"), QStringLiteral("be brief"));
    threadA.pending.append(TurnRequest{QStringLiteral("after"), {}, {}}, QStringLiteral("q2"), std::nullopt);

    // Only the id is set, since the entry is matched by id alone and should then not appear at
    // all.
    ConversationTurn<FileReference> represented;
    represented.id = QStringLiteral("h1");
    ConversationTurn<FileReference> remote;
    remote.id = QStringLiteral("h2");
    remote.responseID = QStringLiteral("r2");
    remote.text = QStringLiteral("From the server");
    // History has no start time of its own here, so the finish time is what the exchange uses as
    // its start.
    remote.finishedAt = at(5);
    remote.tools = {toolEvent(QStringLiteral("tool"))};
    ConversationTurn<FileReference> undated;
    // Has neither a response id nor a finish time, which exercises both fallbacks: the answer item
    // takes the entry's own id, and the start becomes a fixed date far in the past.
    undated.id = QStringLiteral("h3");
    undated.text = QStringLiteral("Old");
    threadA.cachedConversation = {represented, remote, undated};

    const MessageList messages{userMessage(QStringLiteral("u1"), 0), owner(QStringLiteral("o1"), QStringLiteral("t1")),
                                      userMessage(QStringLiteral("u2"), 40),
                                      owner(QStringLiteral("o2"), QStringLiteral("q1"), 41, true)};
    // The same thread listed twice: messages link to the first, both list their turns.
    const QList<Exchange> exchanges = ExchangeProjection::exchanges(messages, {threadA, threadA}, kNothingCached);
    // Each copy of the thread gives two turns, two queued requests and two history entries, since
    // h1 is represented by t1. That is six, listed twice.
    ASSERT_EQ(exchanges.size(), 12);
    QStringList ids;
    for (const Exchange &exchange : exchanges)
        ids.append(exchange.id);
    EXPECT_EQ(ids.mid(0, 6), (QStringList{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("q1"),
                                          QStringLiteral("q2"), QStringLiteral("h2"), QStringLiteral("h3")}));
    // The second copy must give the same six exchanges in the same order, equal in every compared
    // field.
    EXPECT_EQ(exchanges.mid(6), exchanges.mid(0, 6));

    const MessageList projected = ExchangeProjection::messages(messages, {threadA}, kNothingCached);
    // Filled in field by field and compared as a whole, so a field that the projection sets
    // unexpectedly also shows up. A new field of Exchange that a turn fills needs a line here.
    Exchange turnExchange;
    turnExchange.id = QStringLiteral("t1");
    turnExchange.chatID = kChat;
    turnExchange.threadID = kThread;
    turnExchange.backendID = BackendID{QStringLiteral("bot-a")};
    turnExchange.backendName = QStringLiteral("Bot A");
    turnExchange.status = ExchangeStatus::completed;
    turnExchange.startedAt = at(10);
    turnExchange.finishedAt = at(20);
    // h1 is where the exchange sits in the server's history and h0 is the point after which it was
    // sent. They come from two separate fields of the turn and must not be swapped.
    turnExchange.serverAnchorID = QStringLiteral("h1");
    turnExchange.sentAfterServerID = QStringLiteral("h0");
    turnExchange.messages = {messages.at(0), projected.at(1)};
    turnExchange.items = first.items;
    turnExchange.requestAttachments = first.attachments;
    EXPECT_EQ(exchanges.at(0), turnExchange);

    EXPECT_EQ(exchanges.at(1).status, ExchangeStatus::failed);
    // The exchange keeps the bot's own error text. Only the owner's bubble gets the friendlier
    // sentence, so the original stays available for the details.
    EXPECT_EQ(exchanges.at(1).failureText, QStringLiteral("boom"));
    EXPECT_TRUE(exchanges.at(1).messages.isEmpty());

    const Exchange &queued = exchanges.at(2);
    EXPECT_EQ(queued.status, ExchangeStatus::queued);
    // The start is the creation time of the owner, 41, and not that of the user message at 40. A
    // queued request has no start time of its own.
    EXPECT_EQ(queued.startedAt, at(41));
    EXPECT_EQ(queued.instructions, QStringLiteral("be brief"));
    EXPECT_EQ(queued.configuration, change);
    EXPECT_EQ(fileIDs(queued.requestAttachments), QStringList{QStringLiteral("q-file")});
    EXPECT_EQ(queued.messages, (MessageList{messages.at(2), projected.at(3)}));
    EXPECT_TRUE(queued.messages.at(1).isStreaming);
    // Without an owner a queued request starts with the thread's last turn.
    EXPECT_EQ(exchanges.at(3).startedAt, at(30));

    const Exchange &history = exchanges.at(4);
    // No status marks an exchange as history read from the server, as opposed to a turn or a
    // queued request this side knows the state of.
    EXPECT_FALSE(history.status);
    EXPECT_EQ(history.startedAt, at(5));
    EXPECT_EQ(history.serverAnchorID, QStringLiteral("h2"));
    // The tool comes first and the text last, as the answer. The answer item carries the response
    // id r2, not the entry id h2.
    ASSERT_EQ(history.items.size(), 2);
    EXPECT_EQ(history.items.at(1), DelegationTurnItem::answer(textItem(QStringLiteral("r2"), QStringLiteral("From the server"))));
    // The first day of year 1 keeps the date valid while placing undated history before any real
    // exchange when sorted by time.
    EXPECT_EQ(exchanges.at(5).startedAt, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(exchanges.at(5).items, DelegationTurnItems{DelegationTurnItem::answer(textItem(QStringLiteral("h3"), QStringLiteral("Old")))});
}

// A chat that streams, edited step by step; each edit adds to the ones before.
class LiveProjection : public ::testing::Test
{
protected:
    using Edit = std::function<void()>;

    // Sets up one finished turn, one running turn and a second thread in the same chat. o2 names
    // no turn; created at 11, it is 0 away from t2's start and 11 away from t1's, so it follows
    // t2.
    LiveProjection()
    {
        messages = {userMessage(QStringLiteral("u1"), 0), owner(QStringLiteral("o1"), QStringLiteral("t1")),
                    userMessage(QStringLiteral("u2"), 10), owner(QStringLiteral("o2"), std::nullopt, 11, true)};
        // The set of cached ids starts empty, so "old-file" is absent from the first projection
        // and appears once an edit caches it. The turn's "new-file" is present from the start.
        messages[1].attachments = {backendFile(QStringLiteral("old-file"))};
        DelegationTurn first = turnAt(QStringLiteral("t1"), 0, QStringLiteral("First answer"));
        first.media = {backendFile(QStringLiteral("new-file"))};
        DelegationThread other = threadWith(QStringLiteral("thread-2"), kChat,
                                            {turnAt(QStringLiteral("b1"), 2, QStringLiteral("Other answer"))});
        threads = {thread({first, turnWith(QStringLiteral("t2"), {}, DelegationTurnStatus::running())}), other};
        // Set here because turnWith takes no start time. It must match o2's creation time closely,
        // as o2 finds this turn by nearness alone.
        threads[0].turns[1].startedAt = at(11);
    }

    // Finds the turn by position, not by id, so it is valid only while the first thread is the
    // original one. Edits that come after that thread is removed must not use it; they go through
    // threads.last() or threads.first().
    DelegationTurn &running() { return threads[0].turns[1]; }

    static DelegationTurn startedTurn(const QString &id, qint64 seconds)
    {
        DelegationTurn turn = turnWith(id, {}, DelegationTurnStatus::running());
        turn.startedAt = at(seconds);
        return turn;
    }

    // The steps capture the fixture by reference and change its lists when called, not when the
    // list is built. Many use positions counted from either end, so inserting, removing or
    // reordering a step can change what later steps touch.
    QList<std::pair<const char *, Edit>> edits()
    {
        return {
            {"nothing", [] {}},
            {"a token streams", [&] { running().appendActivity(QStringLiteral("Hel")); }},
            {"more tokens stream", [&] { running().appendActivity(QStringLiteral("lo there")); }},
            {"the other thread's turn changes", [&] { threads[1].turns[0].request = QStringLiteral("Edited"); }},
            {"a file the owner kept reaches the cache", [&] { cached.insert(QStringLiteral("old-file")); }},
            {"the turn finishes",
             [&] {
                 // The final text replaces "Hello there" as streamed, with the same words. The
                 // owner's content need not change, but its streaming flag must, so the update
                 // still has to report a change.
                 running().setAnswerText(QStringLiteral("Hello there"));
                 running().status = DelegationTurnStatus::completed();
             }},
            {"the user writes after every owner",
             [&] { messages.append(userMessage(QStringLiteral("u-late"), 15, QStringLiteral("thanks"))); }},
            {"that message is edited", [&] { messages.last().content = QStringLiteral("thanks a lot"); }},
            {"the bot is renamed", [&] { threads[0].backendName = QStringLiteral("Renamed bot"); }},
            {"a request is queued",
             [&] {
                 // The request and its two messages arrive in one edit, as a send does. The owner
                 // names q1, the pending id, well before any turn of that name exists.
                 threads[0].pending.append(TurnRequest{QStringLiteral("later"), {}, {}}, QStringLiteral("q1"),
                                           std::nullopt);
                 messages.append(userMessage(QStringLiteral("u3"), 20));
                 messages.append(owner(QStringLiteral("o3"), QStringLiteral("q1"), 21, true));
             }},
            {"the queued request gets instructions",
             [&] { threads[0].pending.entries[0].instructions = QStringLiteral("be brief"); }},
            {"the bot is renamed while it is queued", [&] { threads[0].backendName = QStringLiteral("Queued bot"); }},
            {"the queued request starts",
             [&] {
                 // The pending entry goes and a turn with the same id q1 takes its place in one
                 // edit. o3 keeps naming q1, so its exchange carries on from queued to running
                 // without any change to the message.
                 threads[0].pending.entries.clear();
                 DelegationTurn started = turnWith(QStringLiteral("q1"), {}, DelegationTurnStatus::running());
                 started.startedAt = at(21);
                 threads[0].turns.append(started);
             }},
            {"it streams", [&] { threads[0].turns[2].appendActivity(QStringLiteral("Next")); }},
            {"the server's history arrives",
             [&] {
                 ConversationTurn<FileReference> history;
                 // No turn carries h1 yet, so this entry first shows up as an exchange of its own.
                 // The next edit links it to the first turn, and that exchange has to disappear
                 // again.
                 history.id = QStringLiteral("h1");
                 history.text = QStringLiteral("From the server");
                 threads[0].cachedConversation = {history};
             }},
            {"a turn learns it stands for that history",
             [&] { threads[0].turns[0].serverUserMessageID = QStringLiteral("h1"); }},
            {"a turn starts later than it did", [&] { threads[0].turns[1].startedAt = at(30); }},
            {"the stored messages change", [&] { messages[0].content = QStringLiteral("edited"); }},
            {"the thread goes", [&] { threads.removeFirst(); }},
            // No owner left: a send's messages are the projection as they stand.
            {"the user sends",
             [&] {
                 messages.append(userMessage(QStringLiteral("u4"), 40, QStringLiteral("and now?")));
                 // This manager message is streaming but names no thread, so it owns nothing and
                 // passes through as it is.
                 messages.append(ChatMessage::make(QStringLiteral("o4"), MessageOrigin::manager(), QString(), true,
                                                   false, false, at(41)));
             }},
            {"a bot takes the sent request",
             [&] {
                 DelegationTurn taken = turnWith(QStringLiteral("t4"), {}, DelegationTurnStatus::running());
                 taken.startedAt = at(41);
                 // Brings kThread back, this time after the other thread and with only t4 in it.
                 // Older messages still name this thread and turns it no longer has, so the kept
                 // state must not revive what it knew of them.
                 threads.append(thread({taken}));
                 // Replaces the message under the same id o4, now naming a turn. The kept
                 // projection has to notice that an existing message became an owner, not just
                 // that one was added.
                 messages.last() = owner(QStringLiteral("o4"), QStringLiteral("t4"), 41, true);
             }},
            {"the sent request streams", [&] { threads.last().turns.last().appendActivity(QStringLiteral("On it")); }},
            // The chat's end changes under messages that own requests.
            {"the owner's reply is recorded",
             [&] {
                 // The owner now has text of its own and no longer waits, although its turn is
                 // still running. The kept projection must follow a change in the message even
                 // when the thread stays the same.
                 messages.last().content = QStringLiteral("Done");
                 messages.last().awaitsDelegationResult = false;
             }},
            {"the user writes and a later message names the same request",
             [&] {
                 messages.append(userMessage(QStringLiteral("u5"), 42, QStringLiteral("more?")));
                 // The list now ends u4, o4, u5, o5, and o4 owns t4. The next step removes the
                 // third from the end, o4, which hands t4 to o5. After o6 is appended the third
                 // from the end is u5, which is edited, and then the second from the end, o5, is
                 // removed.
                 messages.append(owner(QStringLiteral("o5"), QStringLiteral("t4"), 43));
             }},
            {"the first owner goes and the later one takes the request",
             [&] { messages.removeAt(messages.size() - 3); }},
            {"a message names a request no thread holds",
             [&] { messages.append(owner(QStringLiteral("o6"), QStringLiteral("t-gone"), 44)); }},
            {"the user's message before the owner is edited",
             [&] { messages[messages.size() - 3].content = QStringLiteral("more, please"); }},
            {"the owner goes", [&] { messages.removeAt(messages.size() - 2); }},
            // Turns start after the others.
            {"a request is handed off before its turn starts",
             [&] {
                 messages.append(userMessage(QStringLiteral("u6"), 50));
                 // o7 names t5 before any turn has that id, so it stays unmatched for one update.
                 // Once the turn is appended the link has to be found for a message that did not
                 // change.
                 messages.append(owner(QStringLiteral("o7"), QStringLiteral("t5"), 51, true));
             }},
            {"its turn starts", [&] { threads.last().turns.append(startedTurn(QStringLiteral("t5"), 51)); }},
            {"the user sends as the next turn starts",
             [&] {
                 threads.last().turns.last().status = DelegationTurnStatus::completed();
                 messages.append(userMessage(QStringLiteral("u7"), 52));
                 messages.append(owner(QStringLiteral("o8"), QStringLiteral("t6"), 53, true));
                 // Ending t5, sending and starting t6 fall into one update, so a turn's end, new
                 // messages and a new turn have to be handled together. For o9, created at 60 in
                 // the next step, t6 at 53 is 7 away; t7 then starts at 60 and is nearer, while t8
                 // at 90 is 30 away and changes nothing.
                 threads.last().turns.append(startedTurn(QStringLiteral("t6"), 53));
             }},
            {"a message names the thread without a turn",
             [&] { messages.append(owner(QStringLiteral("o9"), std::nullopt, 60, true, QStringLiteral("Asking"))); }},
            {"a turn starts nearer to it", [&] { threads.last().turns.append(startedTurn(QStringLiteral("t7"), 60)); }},
            {"a turn starts farther from it", [&] { threads.last().turns.append(startedTurn(QStringLiteral("t8"), 90)); }},
            {"the other thread starts a turn", [&] { threads.first().turns.append(startedTurn(QStringLiteral("b2"), 61)); }},
        };
    }

    MessageList messages;
    QList<DelegationThread> threads;
    // Ids of the files treated as being on disk. It is separate from the messages and threads, so
    // a kept projection has to notice a change here even when both lists are the same.
    QSet<QString> cached;
    // Reads the set at the time of each call through the fixture, so one test object follows every
    // later edit. It is valid only as long as the fixture lives.
    const FileOnDiskTest isCached = [this](const FileReference &file) { return cached.contains(file.id); };
};

// After each edit the kept projection gives what a projection from scratch
// gives, and says whether it changed; each bot's latest exchange is the one
// picked from all the exchanges.
TEST_F(LiveProjection, EachMessageUpdateMatchesAFullProjection)
{
    LiveMessageProjection live;
    // The first update goes from nothing to four messages and so counts as a change.
    EXPECT_TRUE(live.update(messages, threads, isCached));
    MessageList previous = live.messages();
    EXPECT_EQ(previous, project(messages, threads, isCached));
    for (const auto &[name, edit] : edits()) {
        edit();
        // Made afresh from the edited lists and independent of the live object, so an error
        // carried over from an earlier step cannot hide in it.
        const MessageList expected = project(messages, threads, isCached);
        const bool changed = live.update(messages, threads, isCached);
        EXPECT_EQ(live.messages(), expected) << name;
        // The answer must be exact both ways. An edit that leaves the messages equal, such as the
        // one that does nothing, must report false, or the caller would redraw for no reason.
        EXPECT_EQ(changed, expected != previous) << name;
        // The latest exchanges come from the messages' projection without a full list of exchanges
        // being kept. Picking them from the complete list has to give the same choice.
        EXPECT_EQ(live.latestExchanges(),
                  BotChoice::latestExchanges(ExchangeProjection::exchanges(messages, threads, isCached)))
            << name;
        previous = expected;
    }
}

// The same for the exchanges: a kept update lists exactly the exchanges that
// differ, and replaces them without moving the others; where turns started,
// it lists the new exchanges and those that differ from what they were.
TEST_F(LiveProjection, EachExchangeUpdateMatchesAFullProjection)
{
    LiveExchangeProjection live;
    // The first update has no earlier state to describe a difference from, so it reports that
    // everything changed.
    EXPECT_TRUE(live.update(messages, threads, isCached).all);
    // Compared, never copied: a copy would share the kept list.
    QList<Exchange> previous = ExchangeProjection::exchanges(messages, threads, isCached);
    EXPECT_EQ(values(live.exchanges()), previous);
    // Much of what follows runs only when an update was kept, moved or appended. The counters show
    // at the end that those branches were reached and did not pass by never running.
    qsizetype keptUpdates = 0;
    qsizetype movingUpdates = 0;
    qsizetype appendingUpdates = 0;
    for (const auto &[name, edit] : edits()) {
        edit();
        const QList<Exchange> expected = ExchangeProjection::exchanges(messages, threads, isCached);
        // constData reads the address without detaching. It is compared again after the update to
        // show that the list was changed in place.
        const SharedExchange *storage = live.exchanges().constData();
        // Each exchange held, not the list: sharing the list would move its storage.
        const std::vector<SharedExchange> held(live.exchanges().cbegin(), live.exchanges().cend());
        const LiveExchangeProjection::Changes changes = live.update(messages, threads, isCached);
        EXPECT_EQ(values(live.exchanges()), expected) << name;
        // When everything is reported as changed, the positions and the other flags say nothing
        // more, so only the values above are checked.
        if (!changes.all) {
            ++keptUpdates;
            // Where it was before: the same place, or, as exchanges were
            // inserted, the same thread and request.
            QHash<QPair<QString, QString>, const Exchange *> before;
            // The map holds pointers into the previous list, which must stay unchanged until the
            // end of this step, where it is replaced. Thread and request are both needed as the
            // key, since an id is only looked up within its thread.
            for (const Exchange &exchange : previous)
                before.insert({exchange.threadID, exchange.id}, &exchange);
            QList<qsizetype> differing;
            for (qsizetype i = 0; i < expected.size(); ++i) {
                // If exchanges moved, position says nothing and the old value is looked up by key.
                // Otherwise it is the one at the same index, and an index past the old end has
                // none. With 5 before and 6 now, index 5 is therefore new and must be listed.
                const Exchange *was = changes.moved ? before.value({expected.at(i).threadID, expected.at(i).id})
                    : i < previous.size()           ? &previous.at(i)
                                                    : nullptr;
                if (!was || !(expected.at(i) == *was))
                    differing.append(i);
            }
            // The reported positions must be complete, free of extras and in ascending order,
            // because a caller updates exactly those rows.
            EXPECT_EQ(changes.exchanges, differing) << name;
            if (changes.appended) {
                // The others stayed where they were.
                ++appendingUpdates;
                ASSERT_GE(expected.size(), previous.size()) << name;
                // Appended means that everything known before keeps its index and new exchanges
                // come after it. A caller may then add rows at the end without looking at the
                // earlier ones.
                for (qsizetype i = 0; i < previous.size(); ++i) {
                    EXPECT_EQ(expected.at(i).threadID, previous.at(i).threadID) << name;
                    EXPECT_EQ(expected.at(i).id, previous.at(i).id) << name;
                }
            }
            if (changes.moved) {
                ++movingUpdates;
            } else {
                // The same address means the list was neither copied nor reallocated. This holds
                // only when nothing moved, since inserting may need new storage.
                EXPECT_EQ(live.exchanges().constData(), storage) << name;
                // The exchanges not listed are the very ones their holders share.
                for (qsizetype i = 0; i < qsizetype(held.size()); ++i) {
                    // Compares handles and not values: an unlisted exchange has to be the very
                    // same object. The copies in held keep the old objects alive, so a new one
                    // cannot turn up at an old address by chance.
                    if (!changes.exchanges.contains(i))
                        EXPECT_EQ(live.exchanges().at(i), held.at(size_t(i))) << name << " exchange " << i;
                }
            }
        }
        previous = expected;
    }
    // Streaming, the cache, edits after the owners and a turn's edits are kept updates.
    EXPECT_GE(keptUpdates, 8);
    // Turns starting after the others; the last thread's after every other exchange.
    EXPECT_GE(movingUpdates, 4);
    EXPECT_GE(appendingUpdates, 1);
}

// Held to its newest exchange alone, a kept projection makes the others when
// they are read: the same values, listed as changed whenever they changed,
// the same stamp while they stay the same; a stamp of a value that changed
// reads nothing any more, one that stayed reads it wherever it moved.
TEST_F(LiveProjection, ExchangesNotHeldAreMadeWhenReadAndStampedByValue)
{
    // The 1 limits how many of the newest exchanges are held. Unfinished ones are held as well, so
    // more than one can be present.
    LiveExchangeProjection live(1);
    live.update(messages, threads, isCached);
    // Goes through exchange(i), which makes those that are not held. Reading exchanges() directly
    // would meet null handles.
    const auto read = [&] {
        QList<Exchange> all;
        for (qsizetype i = 0; i < live.size(); ++i)
            all.append(*live.exchange(i));
        return all;
    };
    const auto key = [](const Exchange &exchange) { return std::pair(exchange.threadID, exchange.id); };
    QList<Exchange> previous = read();
    EXPECT_EQ(previous, ExchangeProjection::exchanges(messages, threads, isCached));
    // Shares the object through which exchanges are read by position and stamp. It is taken once
    // and kept across all updates, as a view would do, and it outlives the projection at the end.
    const std::shared_ptr<const ExchangeSource> source = live.source();
    for (const auto &[name, edit] : edits()) {
        // Notes the place and stamp of each exchange before the edit. Both are needed afterwards,
        // to check that an old stamp still finds its exchange after that exchange has moved.
        QHash<std::pair<QString, QString>, std::pair<qsizetype, quint64>> stamps;
        for (qsizetype i = 0; i < live.size(); ++i)
            stamps.insert(key(previous.at(i)), {i, live.stamp(i)});
        edit();
        const QList<Exchange> expected = ExchangeProjection::exchanges(messages, threads, isCached);
        const LiveExchangeProjection::Changes changes = live.update(messages, threads, isCached);
        // Ends the test on a mismatch, because everything below indexes both lists by the same
        // position.
        ASSERT_EQ(read(), expected) << name;
        QHash<std::pair<QString, QString>, const Exchange *> before;
        for (const Exchange &exchange : previous)
            before.insert(key(exchange), &exchange);
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const Exchange &now = expected.at(i);
            // Queued and running exchanges still change, so they are held wherever they stand.
            // History has no status and therefore counts as neither.
            const bool open = now.status == ExchangeStatus::queued || now.status == ExchangeStatus::running;
            EXPECT_EQ(live.exchanges().at(i) != nullptr, open || i == expected.size() - 1) << name << " exchange " << i;
            const Exchange *was = before.value(key(now));
            const bool same = was && *was == now;
            // Checked in one direction only: whatever changed must be listed, but more may be
            // listed. An exchange that is not held has no old value to compare with, so an exact
            // list cannot be asked for here.
            if (!same && !changes.all)
                EXPECT_TRUE(changes.exchanges.contains(i)) << name << " exchange " << i;
            if (!was)
                continue;
            const auto [wasAt, wasStamp] = stamps.value(key(now));
            // Asks with the old position and the old stamp together. If the value stayed the same,
            // this has to work even when the exchange now has another index; if it changed,
            // nothing may come back, so a reader cannot take the new value for the old one.
            const SharedExchange byOldStamp = source->exchange(wasAt, wasStamp);
            if (same) {
                EXPECT_EQ(live.stamp(i), wasStamp) << name << " exchange " << i;
                ASSERT_TRUE(byOldStamp) << name << " exchange " << i;
                EXPECT_EQ(*byOldStamp, now) << name << " exchange " << i;
            } else {
                EXPECT_NE(live.stamp(i), wasStamp) << name << " exchange " << i;
                EXPECT_FALSE(byOldStamp) << name << " exchange " << i;
            }
        }
        previous = expected;
    }
    // Gone with the projection.
    const quint64 last = live.stamp(live.size() - 1);
    // Replacing the projection ends what the source reads from. The source object itself remains
    // valid to call and answers with nothing, even for a stamp that was current a moment ago.
    live = LiveExchangeProjection();
    EXPECT_FALSE(source->exchange(0, last));
}

// Updates come at most once a frame, so one update may follow many edits:
// from any earlier state, one update brings a kept projection to what a
// projection from scratch gives, however many edits it missed.
TEST_F(LiveProjection, AKeptProjectionCatchesUpOnWhatItMissed)
{
    // A snapshot of all three inputs. The lists share their data until an edit writes to them, so
    // keeping every state costs little and later edits do not alter earlier snapshots.
    struct State
    {
        MessageList messages;
        QList<DelegationThread> threads;
        QSet<QString> cached;
    };
    // Starts with the state before any edit, so the index of a state is the number of edits
    // applied: 35 edits give 36 states, 0 to 35.
    std::vector<State> states{{messages, threads, cached}};
    for (const auto &[name, edit] : edits()) {
        edit();
        states.push_back({messages, threads, cached});
    }
    const auto cacheOf = [](const State &state) {
        // Captures its own copy of the set, so the test stays tied to that state and does not
        // depend on the fixture or on how long the state lives.
        return FileOnDiskTest([cached = state.cached](const FileReference &file) { return cached.contains(file.id); });
    };
    // Steps of three keep the number of combinations down while still starting from early, middle
    // and late states.
    for (size_t from = 0; from < states.size(); from += 3) {
        for (const size_t missed : {size_t(2), size_t(5), states.size()}) {
            const State &was = states.at(from);
            // Clamped to the last state: from 33 with 5 missed would be 38 and becomes 35. The
            // third distance, the number of states, always reaches the end.
            const State &now = states.at(std::min(from + missed, states.size() - 1));
            // Fresh projections for each pair, so nothing learned in another combination can help
            // or disturb the jump tested here.
            LiveMessageProjection keptMessages;
            LiveExchangeProjection keptExchanges;
            keptMessages.update(was.messages, was.threads, cacheOf(was));
            // Made right after the messages' projection of the same lists, it takes over what that found.
            keptExchanges.update(was.messages, was.threads, cacheOf(was));
            EXPECT_EQ(values(keptExchanges.exchanges()), ExchangeProjection::exchanges(was.messages, was.threads, cacheOf(was)))
                << "state " << from;
            // The messages' projection goes first again, so the exchanges' update can also pick up
            // from it after the jump.
            keptMessages.update(now.messages, now.threads, cacheOf(now));
            keptExchanges.update(now.messages, now.threads, cacheOf(now));
            EXPECT_EQ(keptMessages.messages(), project(now.messages, now.threads, cacheOf(now)))
                << "from state " << from << ", missing " << missed;
            EXPECT_EQ(values(keptExchanges.exchanges()), ExchangeProjection::exchanges(now.messages, now.threads, cacheOf(now)))
                << "from state " << from << ", missing " << missed;
            // Made later from what the messages' projection kept through
            // those edits (a transcript opened on the chat), and kept from there.
            LiveExchangeProjection opened;
            // Passing the messages' projection lets a new exchanges' projection start from what is
            // already kept there. The result must not depend on this shortcut and is compared with
            // a full projection like the others.
            opened.update(now.messages, now.threads, cacheOf(now), &keptMessages);
            EXPECT_EQ(values(opened.exchanges()), ExchangeProjection::exchanges(now.messages, now.threads, cacheOf(now)))
                << "opened at state " << from << " + " << missed;
            // ... and from one made before the file cache held what it holds now.
            LiveMessageProjection beforeTheCache;
            // This projection saw the same messages and threads but no files on disk. Whatever is
            // taken over from it about attachments is out of date and has to be worked out again
            // with the current test.
            beforeTheCache.update(now.messages, now.threads, [](const FileReference &) { return false; });
            LiveExchangeProjection openedLater;
            openedLater.update(now.messages, now.threads, cacheOf(now), &beforeTheCache);
            EXPECT_EQ(values(openedLater.exchanges()),
                      ExchangeProjection::exchanges(now.messages, now.threads, cacheOf(now)))
                << "opened at state " << from << " + " << missed << " on an older cache";
            // Goes on from the one that was opened with the shortcut, this time without passing
            // the messages' projection. What it took over must be enough to keep it correct by
            // itself.
            const State &later = states.at(std::min(from + missed + 2, states.size() - 1));
            opened.update(later.messages, later.threads, cacheOf(later));
            EXPECT_EQ(values(opened.exchanges()),
                      ExchangeProjection::exchanges(later.messages, later.threads, cacheOf(later)))
                << "opened at state " << from << " + " << missed << ", two edits on";
        }
    }
}

// A long delegated chat as a day's chat goes: each reply streams, ends, and
// the store records its end (its owner keeps no text of its own). The kept
// projections hold their owners' projected messages apart and read every
// other message from the chat's own memory, not from a copy of it.
TEST(LiveMessageProjection, OnlyProjectedOwnersAreHeldApartFromTheChat)
{
    // This list is appended to and edited in place throughout, and the addresses of its messages
    // are compared at the end. It has to outlive the projections that read from it.
    MessageList messages;
    QList<DelegationThread> threads{thread({})};
    LiveMessageProjection live;
    LiveExchangeProjection exchanges;
    // A transcript's projection holds the newest exchanges only.
    LiveExchangeProjection newest(16);
    // The order matters: the messages' projection is brought up to date first, and both exchange
    // projections are then given it for the same lists.
    const auto update = [&] {
        live.update(messages, threads, kNothingCached);
        exchanges.update(messages, threads, kNothingCached, &live);
        newest.update(messages, threads, kNothingCached, &live);
    };
    update();
    // Every round updates four times: as the turn starts, after the first text, when it ends and
    // when the store records the end. A projection that copied the chat at any of these points
    // would show in the address check at the end.
    for (int i = 0; i < 100; ++i) {
        const QString turnID = QStringLiteral("t%1").arg(i);
        // User messages fall on even seconds and owners on odd ones. For i = 3 the user writes at
        // 6, and both the owner and its turn are at 7.
        messages.append(userMessage(QStringLiteral("u%1").arg(i), 2 * i));
        messages.append(owner(QStringLiteral("o%1").arg(i), turnID, 2 * i + 1, true));
        DelegationTurn turn = turnWith(turnID, {}, DelegationTurnStatus::running());
        turn.startedAt = at(2 * i + 1);
        threads[0].turns.append(turn);
        update();
        threads[0].turns.last().appendActivity(QStringLiteral("Hel"));
        update();
        threads[0].turns.last().setAnswerText(QStringLiteral("Hello %1").arg(i));
        threads[0].turns.last().status = DelegationTurnStatus::completed();
        update();
        // Both flags are cleared but the content stays empty. The owner therefore still depends on
        // the turn for its text, even though the request is over.
        messages.last().isStreaming = false;
        messages.last().awaitsDelegationResult = false;
        update();
        ASSERT_EQ(live.messages(), project(messages, threads)) << "reply " << i;
    }
    const QList<Exchange> expected = ExchangeProjection::exchanges(messages, threads, kNothingCached);
    EXPECT_EQ(values(exchanges.exchanges()), expected);
    ASSERT_EQ(newest.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // There are 100 exchanges and all are completed, so only the newest 16 are held, indexes
        // 84 to 99. The earlier ones are null in the list but can still be read one by one.
        EXPECT_EQ(newest.exchanges().at(i) != nullptr, i >= expected.size() - 16) << "exchange " << i;
        EXPECT_EQ(*newest.exchange(i), expected.at(i)) << "exchange " << i;
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Messages were appended in pairs, user first, so the odd positions are owners. Message 7
        // belongs to round 3 and shows "Hello 3".
        const bool isOwner = i % 2 == 1;
        // Compares addresses, not values: a user message must be the chat's own object, while an
        // owner must be a separate one because its stored content is empty. Using at() avoids
        // detaching the list, which would move it.
        EXPECT_EQ(&live.messages().at(i) == &messages.at(i), !isOwner) << "message " << i;
        if (isOwner)
            EXPECT_EQ(live.messages().at(i).content, QStringLiteral("Hello %1").arg(i / 2));
    }
}

// The bubble already shows the reply, so the list of activity must leave that text out or it would
// appear twice. Tools and narration are shown nowhere else and have to stay.
TEST(Exchange, ActivityItemsLeaveOutTheReplyTheBubbleShows)
{
    const DelegationTurnItem tool = DelegationTurnItem::tool(toolEvent(QStringLiteral("t")));
    const DelegationTurnItem answer = DelegationTurnItem::answer(textItem(QStringLiteral("a"), QStringLiteral("Answer")));
    const DelegationTurnItem streamed = DelegationTurnItem::activity(textItem(QStringLiteral("s"), QStringLiteral("So far")));
    struct Case
    {
        const char *name;
        std::optional<ExchangeStatus> status;
        DelegationTurnItems items;
        // The number of items left after filtering. Each case has at most two items, so the number
        // tells whether one was left out.
        qsizetype shown;
    };
    // A final answer is left out in every case here that has one. Streamed text is left out only
    // when it is the last item: after [tool, streamed] one item remains, but in [streamed, tool]
    // the text is narration and both remain. A queued exchange shows no reply yet, so nothing is
    // left out.
    const QList<Case> cases{
        {"running with an answer", ExchangeStatus::running, {tool, answer}, 1},
        {"running without text", ExchangeStatus::running, {tool}, 1},
        {"completed", ExchangeStatus::completed, {tool, answer}, 1},
        {"history", std::nullopt, {tool, answer}, 1},
        {"failed", ExchangeStatus::failed, {tool, answer}, 1},
        {"cancelled", ExchangeStatus::cancelled, {tool, answer}, 1},
        {"running, streamed text only", ExchangeStatus::running, {tool, streamed}, 1},
        {"cancelled, streamed text only", ExchangeStatus::cancelled, {tool, streamed}, 1},
        {"running, narration then a tool", ExchangeStatus::running, {streamed, tool}, 2},
        {"failed, narration then a tool", ExchangeStatus::failed, {streamed, tool}, 2},
        {"queued", ExchangeStatus::queued, {tool, streamed}, 2},
    };
    for (const Case &c : cases) {
        Exchange exchange;
        exchange.status = c.status;
        exchange.items = c.items;
        EXPECT_EQ(exchange.activityItems().size(), c.shown) << c.name;
    }
}

TEST(Exchange, ElapsedSeconds)
{
    Exchange exchange;
    exchange.startedAt = at(0);
    exchange.status = ExchangeStatus::running;
    // 5.9 seconds give 5: the time is cut to whole seconds, not rounded, so a counter does not run
    // ahead.
    EXPECT_EQ(exchange.elapsedSeconds(at(5).addMSecs(900)), 5);
    EXPECT_EQ(exchange.elapsedSeconds(at(60)), 60);
    // A clock that reads earlier than the start gives 0 rather than a negative time.
    EXPECT_EQ(exchange.elapsedSeconds(at(-3)), 0);

    exchange.status = ExchangeStatus::completed;
    exchange.finishedAt = at(7);
    // Once finished, the given time no longer matters and the duration stays at 7.
    EXPECT_EQ(exchange.elapsedSeconds(at(100)), 7);
    exchange.finishedAt = at(-7);
    EXPECT_EQ(exchange.elapsedSeconds(at(100)), 0);

    exchange.status = ExchangeStatus::cancelled;
    exchange.finishedAt.reset();
    // A finished exchange without a finish time has an unknown duration. It must not be counted up
    // to the given time as if it were still running.
    EXPECT_EQ(exchange.elapsedSeconds(at(100)), std::nullopt);
}

TEST(Exchange, PendingInteractionSkipsApprovalsWithoutChoices)
{
    BackendInteraction empty;
    empty.id = QStringLiteral("approval");
    // The approval is built without any choices, so the user would have no way to answer it.
    empty.kind = BackendInteractionKind::approval(BackendApprovalInteraction());
    BackendInteraction question;
    question.id = QStringLiteral("question");
    question.kind = BackendInteractionKind::question(BackendQuestionInteraction());
    // A copy of the question with only its id and status changed, so the resolved status is the
    // one reason for passing over it.
    BackendInteraction answered = question;
    answered.id = QStringLiteral("answered");
    answered.status = BackendInteractionStatus::resolved;

    Exchange exchange;
    // The question comes last, so both of the others have to be skipped to reach it. Once it is
    // removed, nothing is left to ask.
    exchange.items = {DelegationTurnItem::interaction(answered), DelegationTurnItem::interaction(empty),
                      DelegationTurnItem::interaction(question)};
    ASSERT_TRUE(exchange.pendingInteraction());
    EXPECT_EQ(exchange.pendingInteraction()->id, QStringLiteral("question"));
    exchange.items.removeLast();
    EXPECT_FALSE(exchange.pendingInteraction());
}

// The summary is a single line for what a bot is doing: a working tool comes before a later
// finished one, and long text is shortened to its end, where the newest words are.
TEST(Exchange, ActivitySummary)
{
    const auto tool = [](const QString &name, const QString &preview, BackendToolStatus status) {
        return DelegationTurnItem::tool(BackendToolEvent(name, name, preview, {}, {}, status));
    };
    // 500 characters, with the last 200 all being b. If the start were kept, or the cut were off
    // by one, an a would appear or the length would differ.
    const QString longAnswer = QString(300, u'a') + QString(200, u'b');
    struct Case
    {
        const char *name;
        DelegationTurnItems items;
        QString summary;
    };
    // With no items a fixed sentence is shown. A tool without a preview shows only its name, with
    // no dash left hanging. The working "ask_user" would win over the finished "ls" if it counted,
    // so that case shows that hidden tools are skipped before the working one is looked for.
    const QList<Case> cases{
        {"nothing", {}, QStringLiteral("No output yet.")},
        {"empty preview", {tool("grep", {}, BackendToolStatus::complete)}, QStringLiteral("grep")},
        {"working beats a later completed tool",
         {tool("build", "make all", BackendToolStatus::working), tool("ls", "ls -l", BackendToolStatus::complete)},
         QStringLiteral("build \u2014 make all")},
        {"hidden tools do not count",
         {tool("ls", "ls -l", BackendToolStatus::complete), tool("ask_user", "?", BackendToolStatus::working)},
         QStringLiteral("ls \u2014 ls -l")},
        {"long answer", {DelegationTurnItem::answer(textItem(QStringLiteral("a"), longAnswer))}, QString(200, u'b')},
    };
    for (const Case &c : cases) {
        Exchange exchange;
        exchange.items = c.items;
        EXPECT_EQ(exchange.activitySummary(), c.summary) << c.name;
    }
    // Each symbol is a thumbs-up followed by a skin tone, two code points and four UTF-16 units.
    // The limit counts visible characters: 200 symbols, or 800 units, are kept and the ten x are
    // cut. Counting units would keep only 50 symbols and could split one in the middle.
    Exchange emoji;
    emoji.items = {DelegationTurnItem::activity(textItem(QStringLiteral("e"), QStringLiteral("x").repeated(10)
                                                                               + QStringLiteral("\U0001F44D\U0001F3FD").repeated(200)))};
    EXPECT_EQ(emoji.activitySummary(), QStringLiteral("\U0001F44D\U0001F3FD").repeated(200));
}

TEST(FailureText, ExplainsABotsError)
{
    // Case is ignored. "not found" alone is too vague and gets the general sentence; it needs
    // "model" in the text as well. An empty error also gets the general sentence. The computer's
    // own sentences are returned word for word, but without the added remark about captured
    // output.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("MODEL gpt-x NOT FOUND"), QStringLiteral("Its model isn't available. Update its model setting, then try again.")},
        {QStringLiteral("not found"), QStringLiteral("The bot reported an error.")},
        {QStringLiteral("dial: Connection Refused"), QStringLiteral("It couldn't be reached. Check that it is running, then try again.")},
        {QStringLiteral("Could not connect to host"), QStringLiteral("It couldn't be reached. Check that it is running, then try again.")},
        {QString(), QStringLiteral("The bot reported an error.")},
        // A link to the bot's computer that went away is said as the computer's own sentence.
        {QStringLiteral("Not connected. It may be off, or unreachable right now. (partial output was captured)"),
         QStringLiteral("Not connected. It may be off, or unreachable right now.")},
        {QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again."),
         QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again.")},
        {QStringLiteral("The computer no longer has this reply: Nemba may have restarted there while it ran. (partial output "
                        "was captured)"),
         QStringLiteral("The computer no longer has this reply: Nemba may have restarted there while it ran.")},
    };
    for (const auto &[text, explanation] : cases)
        EXPECT_EQ(friendlyFailureText(text), explanation) << text.toStdString();
}
