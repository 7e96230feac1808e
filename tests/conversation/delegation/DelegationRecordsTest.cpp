/*
 * Checks the value records of a delegation in memory, without a store or a backend. Turn items and
 * statuses decide what reply a turn shows. The pending queue is taken apart into parallel columns
 * and maps keyed by request ID, then built up again from them. A thread joins finished turns,
 * queued requests and a cached conversation, so its tests cover the order in which those are
 * listed and which parts an update or a rebinding may touch. Values are mostly compared whole with
 * ==, so the tests also depend on equality covering the fields they change.
 */
#include "DelegationTestSupport.h"
#include "DelegationThread.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace nemba::test;

// Tells an ID the queue made up from one a test passed in, since test IDs such as "A" cannot
// match. The anchors demand the whole string and the classes take upper-case digits only, so a
// lower-case or braced UUID fails.
bool isFreshID(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return form.match(id).hasMatch();
}

// The ID is the kind's prefix plus the payload's ID, so an activity and an answer built from the
// same text "X" stay distinct as "activity-X" and "answer-X".
TEST(DelegationRecords, ItemIdentityCarriesTheKindAndEqualityThePayload)
{
    const auto activity = DelegationTurnItem::activity(textItem(QStringLiteral("X"), QStringLiteral("hi")));
    const auto answer = DelegationTurnItem::answer(textItem(QStringLiteral("X"), QStringLiteral("hi")));
    EXPECT_EQ(activity.id(), QStringLiteral("activity-X"));
    EXPECT_EQ(answer.id(), QStringLiteral("answer-X"));
    EXPECT_NE(activity, answer);
    EXPECT_EQ(DelegationTurnItem::reasoning(textItem(QStringLiteral("R"), {})).id(), QStringLiteral("reasoning-R"));
    EXPECT_EQ(DelegationTurnItem::tool(toolEvent(QStringLiteral("T"))).id(), QStringLiteral("tool-T"));
    BackendInteraction question;
    question.id = QStringLiteral("Q");
    EXPECT_EQ(DelegationTurnItem::interaction(question).id(), QStringLiteral("interaction-Q"));

    // Streaming makes text grow under one ID. The ID must stay "answer-X" so the item can be found
    // again, while equality must fail so the change is noticed.
    const auto grown = DelegationTurnItem::answer(textItem(QStringLiteral("X"), QStringLiteral("hi there")));
    EXPECT_EQ(grown.id(), answer.id());
    EXPECT_NE(grown, answer);
}

// A failure with no message is still a failure: failureText() holds an empty string, whereas a
// completed status holds nothing at all. Code that tested the text for emptiness would confuse the
// two.
TEST(DelegationRecords, FailedStatusKeepsItsTextEvenWhenEmpty)
{
    EXPECT_NE(DelegationTurnStatus::failed(QStringLiteral("a")), DelegationTurnStatus::failed(QStringLiteral("b")));
    const auto empty = DelegationTurnStatus::failed({});
    EXPECT_TRUE(empty.isFailed());
    ASSERT_TRUE(empty.failureText().has_value());
    EXPECT_EQ(*empty.failureText(), QString());
    EXPECT_FALSE(DelegationTurnStatus::completed().failureText().has_value());
    EXPECT_NE(empty, DelegationTurnStatus::completed());
}

// Walks one turn through several states, so each expectation depends on the changes above it.
// Activity text counts as the reply while the turn runs but not once it has completed; an answer
// counts in both the running and the cancelled state checked here.
TEST(DelegationRecords, ReplyTextFollowsTheStatus)
{
    DelegationTurn turn = turnWith(QStringLiteral("t"),
                                   {DelegationTurnItem::activity(textItem(QStringLiteral("a"), QStringLiteral("working")))});
    EXPECT_FALSE(turn.replyText().has_value()) << "completed without an answer";
    turn.status = DelegationTurnStatus::running();
    EXPECT_EQ(turn.replyText(), QStringLiteral("working")) << "running: the streamed text so far";
    turn.items.append(DelegationTurnItem::answer(textItem(QStringLiteral("b"), QStringLiteral("done"))));
    EXPECT_EQ(turn.replyText(), QStringLiteral("done"));
    turn.status = DelegationTurnStatus::cancelled();
    EXPECT_EQ(turn.replyText(), QStringLiteral("done")) << "stopped: what it showed";
    // The answer "done" is still among the items, but it is no longer the last one. With a tool
    // behind it, the failed turn has no reply to show.
    turn.items.append(DelegationTurnItem::tool(toolEvent(QStringLiteral("t"))));
    turn.status = DelegationTurnStatus::failed(QStringLiteral("boom"));
    EXPECT_FALSE(turn.replyText().has_value()) << "a tool after the text";
}

TEST(PendingQueue, ColumnsGiveOneEntryPerRequest)
{
    // "ghost" appears as a key in both maps but not among the IDs, so neither of its values may
    // reach an entry or come back out of the flattened maps.
    const QMap<QString, QList<FileReference>> attachments{{QStringLiteral("A"), {backendFile(QStringLiteral("f"))}},
                                                          {QStringLiteral("ghost"), {backendFile(QStringLiteral("g"))}}};
    const QMap<QString, BackendSessionConfigurationChange> configurations{
        {QStringLiteral("ghost"), {BackendOverrideChange::set(QStringLiteral("m")), std::nullopt}}};
    // The texts set the number of entries. Three texts with one ID give "A" to the first, and the
    // other two get fresh IDs that must differ from each other.
    const PendingQueue queue = PendingQueue::fromColumns({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")},
                                                         {QStringLiteral("A")}, {{QStringLiteral("A"), QStringLiteral("be brief")}},
                                                         attachments, configurations);
    ASSERT_EQ(queue.entries.size(), 3);
    EXPECT_EQ(queue.entries.at(0).id, QStringLiteral("A"));
    EXPECT_EQ(queue.entries.at(0).instructions, QStringLiteral("be brief"));
    EXPECT_EQ(queue.entries.at(0).request.attachments.size(), 1);
    EXPECT_TRUE(isFreshID(queue.entries.at(1).id));
    EXPECT_TRUE(isFreshID(queue.entries.at(2).id));
    EXPECT_NE(queue.entries.at(1).id, queue.entries.at(2).id);
    EXPECT_FALSE(queue.entries.at(1).instructions.has_value());
    EXPECT_TRUE(queue.configurationsByID().isEmpty()) << "a key no request carries is dropped";
    EXPECT_FALSE(queue.attachmentsByID().contains(QStringLiteral("ghost")));

    // The opposite mismatch: one text with three IDs keeps "A" and drops "B" and "C", because an
    // ID without a text is no request.
    const PendingQueue single = PendingQueue::fromColumns({QStringLiteral("one")},
                                                          {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, {}, {}, {});
    ASSERT_EQ(single.entries.size(), 1);
    EXPECT_EQ(single.entries.at(0).id, QStringLiteral("A"));
    EXPECT_TRUE(PendingQueue::fromColumns({}, {}, {}, {}, {}).isEmpty());
}

TEST(PendingQueue, FlatteningKeepsOnlyWhatCarriesSomethingAndRoundTrips)
{
    // Three entries that differ in what they carry: A has nothing beside its text, B has empty
    // instructions and an effort, C has a file. Only B and C should leave keys in the maps.
    PendingQueue queue;
    queue.append({QStringLiteral("plain"), {}, {}}, QStringLiteral("A"), std::nullopt);
    queue.append({QStringLiteral("effort"), {}, {std::nullopt, BackendOverrideChange::set(QStringLiteral("high"))}},
                 QStringLiteral("B"), QString());
    queue.append({QStringLiteral("files"), {localFile(QStringLiteral("f"))}, {}}, QStringLiteral("C"), std::nullopt);

    EXPECT_EQ(queue.requestTexts(), (QStringList{QStringLiteral("plain"), QStringLiteral("effort"), QStringLiteral("files")}));
    EXPECT_EQ(queue.instructionsByID().keys(), QStringList{QStringLiteral("B")}) << "empty instructions are instructions";
    EXPECT_EQ(queue.configurationsByID().keys(), QStringList{QStringLiteral("B")}) << "effort alone is a change";
    EXPECT_EQ(queue.attachmentsByID().keys(), QStringList{QStringLiteral("C")});

    // Leaving out empty values loses nothing, since a missing key is read back as "none": entry A
    // is in no map and still returns equal.
    const PendingQueue rebuilt = PendingQueue::fromColumns(queue.requestTexts(), queue.entryIDs(), queue.instructionsByID(),
                                                           queue.attachmentsByID(), queue.configurationsByID());
    EXPECT_EQ(rebuilt, queue);
}

// The maps are filled in entry order, and the kinds of value follow different rules when an ID
// repeats. Absent instructions erase the earlier "brief", but an empty file list or configuration
// change leaves the first entry's value standing.
TEST(PendingQueue, ALaterEntryWithTheSameIDDecides)
{
    PendingQueue queue;
    queue.append({QStringLiteral("first"), {localFile(QStringLiteral("f"))}, {BackendOverrideChange::set(QStringLiteral("m")), std::nullopt}},
                 QStringLiteral("A"), QStringLiteral("brief"));
    queue.append({QStringLiteral("second"), {}, {}}, QStringLiteral("A"), std::nullopt);
    EXPECT_TRUE(queue.instructionsByID().isEmpty()) << "no instructions removes the key";
    EXPECT_EQ(queue.attachmentsByID().value(QStringLiteral("A")).size(), 1) << "an empty list replaces nothing";
    EXPECT_EQ(queue.configurationsByID().size(), 1) << "an empty change replaces nothing";
}

TEST(DelegationThread, LastTurnOperationsTouchOnlyTheLastTurn)
{
    DelegationThread thread = threadWith(QStringLiteral("th"), QStringLiteral("c"),
                                         {turnWith(QStringLiteral("A")), turnWith(QStringLiteral("B")), turnWith(QStringLiteral("C"))});
    const DelegationThread before = thread;
    thread.setLastTurnStatus(DelegationTurnStatus::failed(QStringLiteral("no")));
    thread.setLastTurnFinishedAt(at(5));
    thread.setLastTurnServerBoundaryID(QStringLiteral("b"));
    thread.setLastTurnServerUserMessageID(QStringLiteral("u"));
    EXPECT_EQ(thread.turns.at(0), before.turns.at(0));
    EXPECT_EQ(thread.turns.at(1), before.turns.at(1));
    EXPECT_EQ(thread.turns.at(2).status, DelegationTurnStatus::failed(QStringLiteral("no")));
    EXPECT_EQ(thread.turns.at(2).finishedAt, at(5));
    EXPECT_EQ(thread.turns.at(2).serverBoundaryID, QStringLiteral("b"));
    EXPECT_EQ(thread.turns.at(2).serverUserMessageID, QStringLiteral("u"));

    // Without turns the setter does nothing; it must neither fail nor create a turn to hold the
    // status.
    DelegationThread empty;
    empty.setLastTurnStatus(DelegationTurnStatus::cancelled());
    EXPECT_TRUE(empty.turns.isEmpty());
}

TEST(DelegationThread, RequestIDsAndFileReferencesInTheirOrder)
{
    DelegationThread thread = threadWith(QStringLiteral("th"), QStringLiteral("c"), {turnWith(QStringLiteral("A")), turnWith(QStringLiteral("B"))});
    thread.pending.append({QStringLiteral("c"), {localFile(QStringLiteral("q"))}, {}}, QStringLiteral("C"), std::nullopt);
    thread.pending.append({QStringLiteral("d"), {}, {}}, QStringLiteral("D"), std::nullopt);
    EXPECT_EQ(thread.requestIDs(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));

    // The same reference is put in a turn's attachments and in the cached conversation to show
    // that the list is not made unique. The expected order is queued files (q), turn media (m),
    // turn attachments (s), cached conversation (s), so queued files come first here although
    // queued IDs come last in requestIDs().
    const FileReference shared = backendFile(QStringLiteral("s"));
    thread.turns[0].media = {backendFile(QStringLiteral("m"))};
    thread.turns[0].attachments = {shared};
    ConversationTurn<FileReference> cached;
    cached.id = QStringLiteral("h");
    cached.media = {shared};
    thread.cachedConversation = {cached};
    const QList<FileReference> files = thread.fileReferences();
    ASSERT_EQ(files.size(), 4);
    EXPECT_EQ(files.at(0).id, QStringLiteral("q"));
    EXPECT_EQ(files.at(1).id, QStringLiteral("m"));
    EXPECT_EQ(files.at(2), shared);
    EXPECT_EQ(files.at(3), shared) << "a file in two places is listed twice";

    // Equality must notice a cached turn whose text changed under the same ID, and a changed
    // reported model. The thread is restored in between so that each difference is tested alone.
    const DelegationThread before = thread;
    ConversationTurn<FileReference> other = cached;
    other.text = QStringLiteral("reply");
    thread.cachedConversation = {other};
    EXPECT_NE(thread, before);
    thread = before;
    thread.reportedConfiguration.model = BackendConfiguredValue::known(QStringLiteral("m"));
    EXPECT_NE(thread, before);
}

TEST(DelegationThread, RebindingMovesTheThreadAndOnlyMatchingBotFiles)
{
    const BackendIDMap map{{BackendID{QStringLiteral("bot-a")}, BackendID{QStringLiteral("bot-new")}},
                           {BackendID{QStringLiteral("bot-x")}, BackendID{QStringLiteral("bot-y")}}};
    DelegationThread thread = threadWith(QStringLiteral("th"), QStringLiteral("c"), {turnWith(QStringLiteral("A"))});
    thread.backendID = BackendID{QStringLiteral("bot-b")};
    const FileReference moved = backendFile(QStringLiteral("1"), QStringLiteral("bot-x"));
    FileReference renamed = moved;
    renamed.name = QStringLiteral("other name");
    const FileReference local = localFile(QStringLiteral("2"));
    // One file for each outcome: a member of the set whose bot is mapped, a near copy outside the
    // set, and a member that no bot holds.
    thread.turns[0].media = {moved, renamed, local};

    DelegationThread unmapped = thread;
    EXPECT_FALSE(unmapped.rebindBackendID({{BackendID{QStringLiteral("bot-z")}, BackendID{QStringLiteral("bot-q")}}}));
    EXPECT_EQ(unmapped, thread);

    DelegationThread noFiles = thread;
    EXPECT_FALSE(noFiles.rebindFiles(map, {})) << "the thread's own bot is not in the map";

    // The thread's own bot-b is not in the map, yet the call succeeds because the file's bot-x is.
    // Only the bot in the locator becomes bot-y; the handle, which names the file there, has to
    // survive.
    EXPECT_TRUE(thread.rebindFiles(map, {moved, local}));
    EXPECT_EQ(thread.backendID, BackendID{QStringLiteral("bot-b")});
    EXPECT_EQ(thread.turns[0].media.at(0).backendLocator()->backendID, BackendID{QStringLiteral("bot-y")})
        << "a file is rebound by its own locator's bot";
    EXPECT_EQ(thread.turns[0].media.at(0).backendLocator()->handle, moved.backendLocator()->handle);
    EXPECT_EQ(thread.turns[0].media.at(1), renamed) << "not a member: differs in its name";
    EXPECT_EQ(thread.turns[0].media.at(2), local) << "a local file is never rebound";
}

} // namespace
} // namespace nemba
