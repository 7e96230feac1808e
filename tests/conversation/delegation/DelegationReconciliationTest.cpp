// Bringing a bot's record of a turn into the local turn, the clean-up of a
// thread read from disk, and the elapsed-time label.

#include "DelegationTestSupport.h"

#include "DelegationReconciliation.h"
#include "Exchange.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

using Status = DelegationTurnStatus;

// Passed as the current time to each refresh. It differs from the recorded times used below, so a
// turn that finishes at this instant can only have got it from the fallback, not from the bot's
// record.
const QDateTime now = at(1000);

// Files whose ids are listed count as on disk.
FileOnDiskTest onDisk(QSet<QString> ids = {})
{
    // The set moves into the closure, so the predicate owns its ids and stays valid after this
    // function returns. With the default empty set no file counts as on disk.
    return [ids = std::move(ids)](const FileReference &file) { return ids.contains(file.id); };
}

ConversationTurn<FileReference> entry(const QString &id, const QString &text = {})
{
    ConversationTurn<FileReference> turn;
    turn.id = id;
    // The clean-up test at the end links a turn to its entry by this text, so it has to equal the
    // request of the turn t1. An entry for another turn must overwrite it. Tools, media and times
    // stay unset for the test to fill in.
    turn.request = QStringLiteral("request t1");
    turn.text = text;
    return turn;
}

// One turn linked to the bot's entry "h1".
DelegationThread linkedThread(Status status, const ConversationTurn<FileReference> &remote,
                              DelegationTurnItems items = {})
{
    DelegationTurn turn = turnWith(QStringLiteral("t1"), std::move(items), std::move(status));
    // The link has two halves: this id on the turn, and an entry with the same id in the cached
    // conversation. The remote passed in must therefore carry the id "h1", or the refresh finds no
    // record to merge.
    turn.serverUserMessageID = QStringLiteral("h1");
    DelegationThread thread = threadWith(QStringLiteral("th"), QStringLiteral("chat"), {turn});
    thread.cachedConversation = {remote};
    return thread;
}

FileReference image(const QString &id)
{
    return localFile(id);
}

} // namespace

TEST(DelegationReconciliation, ElapsedLabelsSwitchToMinutesAfterFiftyNineSeconds)
{
    // Only minutes and seconds appear, with no hour unit: 3725 is 62 * 60 + 5, hence "62m 5s". A
    // negative span stays below the minute threshold and prints as plain seconds with its sign.
    const struct
    {
        qint64 seconds;
        const char *label;
    } rows[] = {{0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {125, "2m 5s"}, {3725, "62m 5s"}, {-3, "-3s"}};
    for (const auto &row : rows)
        EXPECT_EQ(DelegationReconciliation::elapsedLabel(row.seconds), QLatin1String(row.label)) << row.seconds;
}

TEST(DelegationReconciliation, ARefreshMergesTheBotsRecordByTheTurnsStatus)
{
    using Sub = BackendSubagent::Status;
    // Open on two levels, a working tool with a running sub-agent, so the rows can check that
    // closing a turn settles both.
    const BackendToolEvent open = toolEvent(QStringLiteral("open"), QStringLiteral("task"), BackendToolStatus::working,
                                            {BackendSubagent(QStringLiteral("s"), QStringLiteral("Sub"), {}, {},
                                                             Sub::running, 0)});
    ConversationTurn<FileReference> withText = entry(QStringLiteral("h1"), QStringLiteral("The answer"));
    withText.startedAt = at(3);
    withText.finishedAt = at(40);
    // The record lists the open tool again under the same id and adds a thinking event. The
    // running row checks that this second event does not show up among the turn's tools.
    withText.tools = {open, toolEvent(QStringLiteral("think"), QStringLiteral("_thinking"))};
    withText.media = {image(QStringLiteral("img"))};
    ConversationTurn<FileReference> noFinish = withText;
    // Reset on a copy, so this record differs from withText in nothing but the finish time.
    noFinish.finishedAt.reset();
    ConversationTurn<FileReference> twoImages = entry(QStringLiteral("h1"));
    twoImages.media = {image(QStringLiteral("a")), image(QStringLiteral("b"))};
    // No text and no tools here: the answer has to be made up from the image count, and the turn
    // has to fall back on the tools it already holds.
    twoImages.finishedAt = at(50);

    const struct
    {
        const char *what;
        Status status;
        ConversationTurn<FileReference> remote;
        Status expectedStatus;
        std::optional<QString> expectedAnswer;
        // Empty for the running row although its record carries at(40): a turn that still runs
        // must not take over a finish time.
        std::optional<QDateTime> expectedFinish;
        // The open sub-agent's status afterwards; none when the tool is gone.
        std::optional<Sub> expectedSubagent;
    } rows[] = {
        {"a failed turn completes with the bot's text and finish time", Status::failed(QStringLiteral("Lost")),
         withText, Status::completed(), QStringLiteral("The answer"), at(40), Sub::completed},
        {"a failed turn without the bot's finish time takes the current time", Status::failed(QStringLiteral("Lost")),
         noFinish, Status::completed(), QStringLiteral("The answer"), now, Sub::completed},
        {"a running turn merges and keeps running", Status::running(), withText, Status::running(),
         QStringLiteral("The answer"), std::nullopt, Sub::running},
        {"a cancelled turn stays cancelled; its open tools settle as cancelled; a missing finish time is filled",
         Status::cancelled(), withText, Status::cancelled(), QStringLiteral("The answer"), at(40), Sub::cancelled},
        {"images without text answer for a completed turn, which keeps its tools (the bot recorded none)",
         Status::completed(), twoImages, Status::completed(),
         QStringLiteral("Returned 2 images and no text. They are attached to your reply."), at(50), Sub::completed},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Built anew for each row, with the open tool as the turn's sole local item. Any reply
        // text or media found afterwards therefore comes from the refresh.
        const DelegationThread thread = linkedThread(row.status, row.remote, {DelegationTurnItem::tool(open)});
        const auto outcome = DelegationReconciliation::refreshTurn(thread, QStringLiteral("t1"), onDisk(), now);
        EXPECT_TRUE(outcome.changed);
        // Holds for the images row too, so a reply does not need text of its own.
        EXPECT_TRUE(outcome.hasReply);
        const DelegationTurn &turn = outcome.thread.turns.first();
        EXPECT_EQ(turn.status, row.expectedStatus);
        EXPECT_EQ(turn.answerText(), row.expectedAnswer);
        EXPECT_EQ(turn.finishedAt, row.expectedFinish);
        EXPECT_EQ(turn.media.size(), row.remote.media.size());
        // Four rows take at(3) from their record. The images record has no start time, and there
        // the turn must show at(0).
        EXPECT_EQ(turn.startedAt, row.remote.startedAt.value_or(at(0)));
        const QList<BackendToolEvent> tools = turnTools(turn.items);
        if (!row.expectedSubagent) {
            EXPECT_TRUE(tools.isEmpty());
            continue;
        }
        // Asserted, not just expected, because the lines below call first(), which is invalid on
        // an empty list.
        ASSERT_FALSE(tools.isEmpty());
        EXPECT_EQ(tools.first().id, QStringLiteral("open"));
        EXPECT_EQ(tools.first().subagents.first().status, *row.expectedSubagent);
        const bool running = row.status.kind() == Status::Kind::running;
        // Cancelled turns expect complete here as well. The cancellation shows on the sub-agent,
        // while the tool event itself merely counts as closed.
        EXPECT_EQ(tools.first().status, running ? BackendToolStatus::working : BackendToolStatus::complete);
        if (running) {
            EXPECT_EQ(tools.size(), 1) << "the bot's thinking stays out of a running turn";
        }
    }
}

TEST(DelegationReconciliation, AFinishedTurnKeepsTheActivityItsBotDidNotRecord)
{
    // The turn as it streamed: thinking, a read, a command, the answer.
    const DelegationTurnItems live{
        DelegationTurnItem::reasoning(textItem(QStringLiteral("r"), QStringLiteral("Plan the chart"))),
        DelegationTurnItem::tool(toolEvent(QStringLiteral("read"), QStringLiteral("read"), BackendToolStatus::working)),
        DelegationTurnItem::tool(toolEvent(QStringLiteral("exec"), QStringLiteral("exec"))),
        DelegationTurnItem::answer(textItem(QStringLiteral("a"), QStringLiteral("Done"))),
    };
    // Same id as the streamed read, which is still working, but complete and with details.
    BackendToolEvent recordedRead = toolEvent(QStringLiteral("read"), QStringLiteral("read"));
    recordedRead.details = QStringLiteral("sales.csv");
    // Carries the thinking name, so the merge turns it into a reasoning item, "reasoning-th-0",
    // instead of a tool.
    const BackendToolEvent recordedThought(QStringLiteral("th"), QString(BackendToolEvent::thinkingName),
                                           QStringLiteral("Recorded plan"), QString(), QString(),
                                           BackendToolStatus::complete);
    const struct
    {
        const char *what;
        // Replacement goes by kind, not by single event. If the record holds any tool, the
        // recorded tools stand in for all streamed ones: with just the read recorded, exec
        // disappears while reasoning-r stays. A kind missing from the record keeps its streamed
        // items.
        QList<BackendToolEvent> recorded;
        // Item ids in order, each prefixed with its kind. The comparison covers position too, so
        // replaced thinking must still come first and the answer last.
        QStringList expected;
    } rows[] = {
        {"a record of the reply alone keeps everything", {},
         {QStringLiteral("reasoning-r"), QStringLiteral("tool-read"), QStringLiteral("tool-exec"), QStringLiteral("answer-a")}},
        {"recorded tools replace the tools and keep the thinking", {recordedRead},
         {QStringLiteral("reasoning-r"), QStringLiteral("tool-read"), QStringLiteral("answer-a")}},
        {"recorded thinking replaces the thinking and keeps the tools", {recordedThought},
         {QStringLiteral("reasoning-th-0"), QStringLiteral("tool-read"), QStringLiteral("tool-exec"), QStringLiteral("answer-a")}},
        {"a record of both replaces both, slot by slot", {recordedThought, recordedRead},
         {QStringLiteral("reasoning-th-0"), QStringLiteral("tool-read"), QStringLiteral("answer-a")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ConversationTurn<FileReference> remote = entry(QStringLiteral("h1"), QStringLiteral("Done"));
        remote.tools = row.recorded;
        const auto outcome = DelegationReconciliation::refreshTurn(linkedThread(Status::completed(), remote, live),
                                                                   QStringLiteral("t1"), onDisk(), now);
        ASSERT_TRUE(outcome.changed);
        const DelegationTurn &turn = outcome.thread.turns.first();
        QStringList ids;
        for (const DelegationTurnItem &item : turn.items)
            ids.append(item.id());
        EXPECT_EQ(ids, row.expected);
        // The streamed read was still working. In the rows that record no tools nothing replaces
        // it, yet it must end complete because the turn is completed.
        for (const BackendToolEvent &tool : turnTools(turn.items))
            EXPECT_EQ(tool.status, BackendToolStatus::complete) << qPrintable(tool.id);
        // The reply's activity card lists everything but the answer its bubble shows.
        Exchange exchange;
        exchange.status = ExchangeStatus::completed;
        exchange.items = turn.items;
        // One less than the turn's items, for the answer: four items give three on the card, three
        // give two.
        EXPECT_EQ(exchange.activityItems().size(), row.expected.size() - 1);
    }
}

TEST(DelegationReconciliation, NothingMergesWithoutALinkedRecordOrAnythingToBring)
{
    const ConversationTurn<FileReference> empty = entry(QStringLiteral("h1"));
    const DelegationThread base = linkedThread(Status::completed(), empty);

    DelegationThread unlinked = base;
    // The list detaches on this write, so base keeps its link. The same holds for the two copies
    // below.
    unlinked.turns.first().serverUserMessageID.reset();
    DelegationThread elsewhere = base;
    elsewhere.turns.first().serverUserMessageID = QStringLiteral("gone");
    DelegationThread filesAtHand = base;
    // Whether this file is still to be fetched depends on the predicate alone: the table lists "f"
    // as on disk, the last case does not.
    filesAtHand.turns.first().media = {backendFile(QStringLiteral("f"))};

    const struct
    {
        const char *what;
        DelegationThread thread;
        QString turnID;
    } rows[] = {
        {"no such turn", base, QStringLiteral("missing")},
        {"no link", unlinked, QStringLiteral("t1")},
        {"a link the cache does not hold", elsewhere, QStringLiteral("t1")},
        {"an empty record and no file to fetch", filesAtHand, QStringLiteral("t1")},
    };
    for (const auto &row : rows) {
        const auto outcome
            = DelegationReconciliation::refreshTurn(row.thread, row.turnID, onDisk({QStringLiteral("f")}), now);
        // Compares the whole outcome: the thread must come back equal to the input, with both
        // flags false.
        EXPECT_EQ(outcome, (DelegationReconciliation::TurnOutcome{row.thread, false, false})) << row.what;
    }

    // The same empty record merges while one of the turn's own files is still to be fetched.
    const auto fetching = DelegationReconciliation::refreshTurn(filesAtHand, QStringLiteral("t1"), onDisk(), now);
    EXPECT_TRUE(fetching.changed);
    // A change without a reply: the record has neither text nor media, so the two flags have to be
    // read separately.
    EXPECT_FALSE(fetching.hasReply);
    EXPECT_EQ(fetching.thread.turns.first().status, Status::completed());
}

TEST(DelegationReconciliation, ARefreshKeepsTheOtherTurnsAndFillsTheirFinishDates)
{
    ConversationTurn<FileReference> first = entry(QStringLiteral("h0"));
    // Replaces the helper's default, which belongs to the turn t1.
    first.request = QStringLiteral("request t0");
    first.finishedAt = at(9);
    DelegationTurn earlier = turnWith(QStringLiteral("t0"));
    earlier.serverUserMessageID = QStringLiteral("h0");
    DelegationThread thread = linkedThread(Status::running(), entry(QStringLiteral("h1"), QStringLiteral("Hi")));
    // Turns and cached entries both end up oldest first, t0 with h0 before t1 with h1.
    thread.turns.prepend(earlier);
    thread.cachedConversation.prepend(first);

    const auto outcome = DelegationReconciliation::refreshTurn(thread, QStringLiteral("t1"), onDisk(), now);
    ASSERT_EQ(outcome.thread.turns.size(), 2);
    // The refresh was asked for t1, yet t0 also takes the finish time from its own linked entry.
    // Its items must stay untouched.
    EXPECT_EQ(outcome.thread.turns.at(0).finishedAt, at(9));
    EXPECT_EQ(outcome.thread.turns.at(0).items, earlier.items);
    EXPECT_EQ(outcome.thread.turns.at(1).answerText(), QStringLiteral("Hi"));
}

TEST(DelegationReconciliation, RestoredThreadsFoldHistoryCopiesOfDelegationsIntoTheirLinkedTurns)
{
    const QList<BackendSubagent> two{
        BackendSubagent(QStringLiteral("1"), QStringLiteral("Task 1"), {}, {}, BackendSubagent::Status::running, 0),
        BackendSubagent(QStringLiteral("2"), QStringLiteral("Task 2"), {}, {}, BackendSubagent::Status::running, 1)};
    const BackendToolEvent delegation(QStringLiteral("call-1"), QStringLiteral("task"), QStringLiteral("Delegating"),
                                      QString(), QString(), BackendToolStatus::working, two);
    // For "h1" this gives the id "x-h1-tool-4". The copy has the result but no sub-agents, while
    // the original has two sub-agents and no result. Its two goals correspond to those two
    // sub-agents.
    const auto copyFor = [](const QString &messageID) {
        return BackendToolEvent(QStringLiteral("x-") + messageID + QStringLiteral("-tool-4"), QStringLiteral("task"),
                                QStringLiteral("2 tasks done"), QStringLiteral(R"({"tasks":[{"goal":"a"},{"goal":"b"}]})"),
                                QStringLiteral("out"), BackendToolStatus::complete, {});
    };

    ConversationTurn<FileReference> cached = entry(QStringLiteral("h1"), QStringLiteral("Done"));
    cached.request = QStringLiteral("request t1");
    // The cached entry holds the original and its copy as well, so the clean-up has to fold them
    // here and in the turn's items.
    cached.tools = {delegation, copyFor(QStringLiteral("h1"))};
    const DelegationTurnItems items{
        DelegationTurnItem::activity(textItem(QStringLiteral("a"), QStringLiteral("working"))),
        DelegationTurnItem::tool(delegation),
        DelegationTurnItem::reasoning(textItem(QStringLiteral("r"), QStringLiteral("hm"))),
        DelegationTurnItem::tool(copyFor(QStringLiteral("h1"))),
        DelegationTurnItem::tool(toolEvent(QStringLiteral("other"))),
    };
    // Not linked yet: the clean-up links it by its request first.
    DelegationTurn linked = turnWith(QStringLiteral("t1"), items);
    // Never linked: left as it is, copies and all.
    DelegationTurn loose = turnWith(QStringLiteral("t2"), {DelegationTurnItem::tool(delegation),
                                                           DelegationTurnItem::tool(copyFor(QStringLiteral("h9")))});
    // Matches no cached entry's request, so the turn cannot be linked that way.
    loose.request = QStringLiteral("never recorded");
    // The thread receives copies of both turns, which leaves loose unchanged for the comparison at
    // the end.
    DelegationThread thread = threadWith(QStringLiteral("th"), QStringLiteral("chat"), {linked, loose});
    thread.cachedConversation = {cached};

    thread.normalizeRestoredTools();
    ASSERT_EQ(thread.cachedConversation.first().tools.size(), 1);
    EXPECT_EQ(thread.cachedConversation.first().tools.first().id, QStringLiteral("call-1"));

    const DelegationTurn &cleaned = thread.turns.at(0);
    EXPECT_EQ(cleaned.serverUserMessageID, QStringLiteral("h1"));
    // Five items become four: the copy at index 3 goes, and the unrelated tool moves from index 4
    // to 3.
    ASSERT_EQ(cleaned.items.size(), 4);
    EXPECT_EQ(cleaned.items.at(0), items.at(0));
    // Checked before the dereferences below, which would crash if this item were not a tool.
    ASSERT_NE(cleaned.items.at(1).toolEvent(), nullptr);
    EXPECT_EQ(cleaned.items.at(1).toolEvent()->id, QStringLiteral("call-1"));
    EXPECT_EQ(cleaned.items.at(1).toolEvent()->output, QStringLiteral("out")) << "the copy's result folded in";
    EXPECT_EQ(cleaned.items.at(2), items.at(2));
    EXPECT_EQ(cleaned.items.at(3), items.at(4));
    // Compares the whole turn, so its delegation must still be working and its copy still present.
    EXPECT_EQ(thread.turns.at(1), loose);
}

// A sweep over a thread's turns looks each one up from where it should be;
// wherever it really is, it is found, and an id nobody has is not.
TEST(DelegationReconciliationTest, ATurnIsFoundFromWhereverTheLookUpStarts)
{
    // An id is all the look-up needs from an element, so a minimal local type will do in place of
    // a full turn.
    struct Item
    {
        QString id;
    };
    const QList<Item> items{{QStringLiteral("a")}, {QStringLiteral("b")}, {QStringLiteral("c")}, {QStringLiteral("d")}};
    const struct
    {
        const char *id;
        // A starting hint, not a bound. It may lie on either side of the match or outside the
        // list, as -5 and 40 do for indexes 0 to 3, and must not change the result.
        qsizetype near;
        qsizetype expected;
    } rows[] = {
        {"c", 2, 2}, {"a", 3, 0}, {"d", 0, 3}, {"b", -5, 1}, {"c", 40, 2}, {"e", 1, -1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(DelegationReconciliation::indexNear(items, QString::fromLatin1(row.id), row.near), row.expected)
            << row.id << " from " << row.near;
    // In an empty list even the hint 0 is out of range. The answer is the same -1 as for an
    // unknown id.
    EXPECT_EQ(DelegationReconciliation::indexNear(QList<Item>{}, QStringLiteral("a"), 0), -1);
}
