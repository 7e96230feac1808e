/*
 * Checks how a flat list of messages becomes turns, and how freshly read turns take over tool
 * state from the turns already shown. fromMessages opens a turn at a user message and gathers the
 * assistant messages after it, closing unfinished tools once the turn is answered. reconcile and
 * reconcileMergingTools return the fresh turns in their own order, each paired with a shown turn
 * by id or else by request text; the first then matches tools by name and folds copies of
 * delegations, the second matches tools by id. The builders below keep the expected values short,
 * and the last test swaps the file type for plain strings.
 */
#include "ConversationTurn.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using Turn = ConversationTurn<BackendFile>;
using Status = BackendToolStatus;
using SubStatus = BackendSubagent::Status;

const QDateTime kStart(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// Status comes before the texts here, unlike in the constructor, so tests can leave trailing texts
// out. Preview, details and output share one type, so a swap between them compiles.
BackendToolEvent tool(const QString &id, const QString &name, Status status, const QString &preview = {},
                      const QString &details = {}, const QString &output = {}, QList<BackendSubagent> subagents = {})
{
    return BackendToolEvent(id, name, preview, details, output, status, std::move(subagents));
}

BackendSubagent subagent(const QString &id, SubStatus status = SubStatus::running)
{
    return BackendSubagent(id, QStringLiteral("Task ") + id, QString(), QString(), status, 0);
}

BackendFile conversationTurnFile(const QString &id)
{
    return BackendFile{id, BackendFile::Kind::file, QStringLiteral("text/plain"), BackendFileContent::inline_("x"),
                       std::nullopt};
}

BackendMessage user(const QString &id, const QString &text, std::optional<QDateTime> at = std::nullopt)
{
    return BackendMessage{id, BackendRole::user, text, at, {}, {}, false};
}

// The trailing true marks a message that records a reply. activity() builds the same role with
// false, and its text then does not reach the turn, as the "thinking aloud" case shows.
BackendMessage reply(const QString &id, const QString &text, std::optional<QDateTime> at = std::nullopt,
                     QList<BackendFile> media = {}, QList<BackendToolEvent> tools = {})
{
    return BackendMessage{id, BackendRole::assistant, text, at, std::move(media), std::move(tools), true};
}

BackendMessage activity(const QString &id, QList<BackendToolEvent> tools, QList<BackendFile> media = {},
                        const QString &text = {})
{
    return BackendMessage{id, BackendRole::assistant, text, std::nullopt, std::move(media), std::move(tools), false};
}

// The fields are positional: response id, text, start, finish and files are all left empty, so a
// turn built here counts as unanswered and its tools are not closed.
Turn turn(const QString &id, const QString &request, QList<BackendToolEvent> tools = {})
{
    return Turn{id, request, std::nullopt, QString(), std::nullopt, std::nullopt, {}, std::move(tools), false};
}

QStringList ids(const QList<BackendToolEvent> &tools)
{
    QStringList result;
    for (const BackendToolEvent &t : tools)
        result.append(t.id);
    return result;
}

} // namespace

TEST(ConversationTurn, GroupsMessagesIntoTurns)
{
    EXPECT_TRUE(Turn::fromMessages({}).isEmpty());
    EXPECT_TRUE(Turn::fromMessages({reply("a1", "hi"), activity("a2", {tool("t", "x", Status::working)})}).isEmpty())
        << "assistant messages before any user message are dropped";

    BackendMessage withExtras = user("u1", "  first\n", kStart);
    withExtras.media = {conversationTurnFile("own")};
    withExtras.tools = {tool("own", "x", Status::working)};
    const QList<Turn> turns = Turn::fromMessages({reply("a0", "stray"), withExtras, user("u2", "second")});
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0], (Turn{"u1", "  first\n", std::nullopt, QString(), kStart, std::nullopt, {}, {}, false}))
        << "the user's own files and tools are not carried over";
    EXPECT_EQ(turns[1].id, "u2");
}

TEST(ConversationTurn, RecordsTheReply)
{
    const QDateTime t1 = kStart.addSecs(1);
    const QDateTime t2 = kStart.addSecs(2);
    struct Case
    {
        const char *what;
        QList<BackendMessage> replies;
        std::optional<QString> responseID;
        QString text;
        std::optional<QDateTime> finishedAt;
    };
    // A reply counts if it has non-blank text or a file. In the second case r2 brings a file but
    // blank text, so id and time move to r2 and t2 while the text stays "a". In the third, r2 has
    // neither and is skipped along with its time t2; r3 has no time, so t1 from r1 remains.
    const Case cases[] = {
        {"blank text and no files change nothing", {reply("r1", " \n\t", t1)}, std::nullopt, QString(), std::nullopt},
        {"a file records the reply but not the text", {reply("r1", "a", t1), reply("r2", " ", t2, {conversationTurnFile("f")})}, "r2", "a", t2},
        {"the last non-blank text wins",
         {reply("r1", "a", t1), reply("r2", "", t2), reply("r3", "b", std::nullopt)},
         "r3", "b", t1},
        {"a reply without a time keeps the earlier one", {reply("r1", "a", t1), reply("r2", "b")}, "r2", "b", t1},
        {"messages that record no reply add nothing but tools and files",
         {activity("a1", {}, {}, QStringLiteral("thinking aloud"))}, std::nullopt, QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        QList<BackendMessage> messages{user("u", "q", kStart)};
        messages.append(c.replies);
        const QList<Turn> turns = Turn::fromMessages(messages);
        ASSERT_EQ(turns.size(), 1) << c.what;
        EXPECT_EQ(turns[0].responseID, c.responseID) << c.what;
        EXPECT_EQ(turns[0].text, c.text) << c.what;
        EXPECT_EQ(turns[0].finishedAt, c.finishedAt) << c.what;
        EXPECT_EQ(turns[0].startedAt, kStart) << c.what;
    }
}

TEST(ConversationTurn, CollectsToolsAndFilesInOrder)
{
    const QList<Turn> turns = Turn::fromMessages({
        user("u", "q"),
        activity("a1", {tool("7", "terminal", Status::working, "ls"), tool("r", "_thinking", Status::thinking, "hm")},
                 {conversationTurnFile("f1")}),
        activity("a2", {tool("7", "terminal", Status::complete, QString(), QString(), "done"),
                        tool("r", "_thinking", Status::thinking, "more")},
                 {conversationTurnFile("f2")}),
    });
    ASSERT_EQ(turns.size(), 1);
    // The two events with id 7 merge in the place of the first, keeping the preview "ls" and
    // taking the new status and output. The _thinking events share the id r, yet both stay.
    EXPECT_EQ(ids(turns[0].tools), (QStringList{"7", "r", "r"}));
    EXPECT_EQ(turns[0].tools[0], tool("7", "terminal", Status::complete, "ls", QString(), "done"));
    EXPECT_EQ(turns[0].media, (QList<BackendFile>{conversationTurnFile("f1"), conversationTurnFile("f2")}));
    EXPECT_TRUE(turns[0].isAnswered()) << "files answer a turn";
    EXPECT_EQ(turns[0].tools[1].status, Status::complete) << "closed: the turn is answered";
}

TEST(ConversationTurn, ClosesWhatStillRunsInAnsweredTurnsOnly)
{
    const QList<BackendSubagent> subagents{subagent("1"), subagent("2", SubStatus::failed)};
    // The reply a2 answers u1, while u2 has activity but no answer and so keeps its running
    // states. Closing changes unfinished items alone: working and thinking become complete, and a
    // running sub-agent becomes completed even under a tool that failed.
    const QList<Turn> turns = Turn::fromMessages({
        user("u1", "q1"),
        activity("a1", {tool("w", "terminal", Status::working), tool("d", "task", Status::failed, {}, {}, {}, subagents),
                        tool("r", "_thinking", Status::thinking)}),
        reply("a2", "answer"),
        user("u2", "q2"),
        activity("a3", {tool("w2", "terminal", Status::working, {}, {}, {}, {subagent("3")})}),
    });
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].tools[0].status, Status::complete);
    EXPECT_EQ(turns[0].tools[1].status, Status::failed);
    EXPECT_EQ(turns[0].tools[1].subagents[0].status, SubStatus::completed);
    EXPECT_EQ(turns[0].tools[1].subagents[1].status, SubStatus::failed);
    EXPECT_EQ(turns[0].tools[2].status, Status::complete);
    EXPECT_FALSE(turns[1].isAnswered());
    EXPECT_EQ(turns[1].tools[0].status, Status::working);
    EXPECT_EQ(turns[1].tools[0].subagents[0].status, SubStatus::running);
}

TEST(ConversationTurn, MarkFilesComplete)
{
    EXPECT_TRUE(Turn::markFilesComplete({}).isEmpty());
    const QList<Turn> marked = Turn::markFilesComplete({turn("1", "a"), turn("2", "b")});
    for (const Turn &t : marked)
        EXPECT_TRUE(t.filesAreComplete);
    Turn expected = turn("1", "a");
    expected.filesAreComplete = true;
    EXPECT_EQ(marked[0], expected);
}

TEST(ConversationTurn, ClaimsShownTurnsByIDThenByRequest)
{
    const QList<Turn> shown{turn("s1", "fix  the\nbug"), turn("s2", "other"), turn("s3", "fix the bug "),
                            turn("dup", "x"), turn("dup", "y")};
    // Holds the shown turns not yet claimed. Each match removes one, so the order of the calls
    // below matters.
    OpenShownTurns open(shown);
    // Whitespace runs collapse and the ends are trimmed, so shown turns 0 and 2 both read "fix the
    // bug". The first claim takes 2, the second 0, and the third finds none left.
    EXPECT_EQ(Turn::claimShownMatch(turn("new", " fix\tthe bug"), open), 2) << "the later of two requests alike";
    EXPECT_EQ(Turn::claimShownMatch(turn("new2", "fix the bug"), open), 0) << "each shown turn matches once";
    EXPECT_EQ(Turn::claimShownMatch(turn("new3", "fix the bug"), open), std::nullopt);
    EXPECT_EQ(Turn::claimShownMatch(turn("dup", "z"), open), 3) << "ids: the lowest open index";
    EXPECT_EQ(Turn::claimShownMatch(turn("dup", "z"), open), 4);
    // A failed claim uses up nothing: s2 is still open for the next line.
    EXPECT_EQ(Turn::claimShownMatch(turn("S2", "Other"), open), std::nullopt) << "ids and requests are exact";
    EXPECT_EQ(Turn::claimShownMatch(turn("s2", "changed"), open), 1) << "an id match beats the request";
}

TEST(ConversationTurn, ReconcileMatchesToolsByName)
{
    Turn shown = turn("s", "q",
                      {tool("t1", "terminal", Status::working, "ls", "args", "partial output"),
                       tool("t2", "terminal", Status::working, "pwd"), tool("x", "search", Status::working, "q")});
    // The ids differ, so the turns pair by their request "q". Merged into t1, this event gives its
    // name, status and preview; its blank details leave "args" in place, and its output is ignored
    // because t1 already has one.
    Turn fresh = turn("f", "q", {tool("t2", "Terminal", Status::complete, "ls -la", "", "full output"),
                                 tool("n", "browser", Status::complete, "open")});
    fresh.text = QStringLiteral("answer");
    fresh.responseID = QStringLiteral("r");
    fresh.filesAreComplete = true;

    const QList<Turn> result = Turn::reconcile({fresh}, {shown});
    ASSERT_EQ(result.size(), 1);
    // t1 took the fresh event (same name, ignoring case); t2, the same call
    // under the same name, is a duplicate and goes; the unmatched one is appended.
    EXPECT_EQ(result[0].tools,
              (QList<BackendToolEvent>{tool("t1", "Terminal", Status::complete, "ls -la", "args", "partial output"),
                                       tool("x", "search", Status::working, "q"),
                                       tool("n", "browser", Status::complete, "open")}));
    // The pairing hands over tools and nothing else: the result keeps the fresh id "f", text and
    // response id, not the shown "s".
    Turn expected = fresh;
    expected.tools = result[0].tools;
    EXPECT_EQ(result[0], expected) << "everything else stays as read";
}

TEST(ConversationTurn, ReconcileKeepsOnlyTheFreshTurns)
{
    // The fresh list decides which turns exist and in what order: "gone" is left out and "b" comes
    // first. The tool shares both id and name across the two versions of "a", so both functions
    // must give the same result, filling the blank fresh preview from the shown one.
    const QList<Turn> shown{turn("a", "one", {tool("t", "x", Status::working, "shown")}), turn("gone", "two")};
    const QList<Turn> fresh{turn("b", "new", {tool("t", "x", Status::complete)}),
                            turn("a", "one", {tool("t", "x", Status::complete)})};
    for (const auto &result : {Turn::reconcile(fresh, shown), Turn::reconcileMergingTools(fresh, shown)}) {
        ASSERT_EQ(result.size(), 2);
        EXPECT_EQ(result[0], fresh[0]) << "no shown turn: as read";
        EXPECT_EQ(result[1].id, "a");
        EXPECT_EQ(result[1].tools, (QList<BackendToolEvent>{tool("t", "x", Status::complete, "shown")}));
    }
    EXPECT_TRUE(Turn::reconcile({}, shown).isEmpty());
}

TEST(ConversationTurn, ReconcileFoldsHistoryCopiesOfDelegations)
{
    // A delegation can appear twice in one turn: as the event that owns sub-agents, and as a later
    // copy without them. The copy folds into the owner if its task count equals the number of
    // sub-agents or its goals equal the owner's. Two sub-agents therefore need a count of 2.
    const QList<BackendSubagent> two{subagent("1"), subagent("2")};
    const BackendToolEvent delegation = tool("call-1", "delegate_task", Status::working, "Delegating", "", "", two);
    const QString twoTasks = QStringLiteral(R"({"tasks":[{"goal":"a"},{"goal":"b"}]})");
    struct Case
    {
        const char *what;
        QList<BackendToolEvent> shownTools;
        QStringList expectedIDs;
        bool folded;
    };
    // For turn "s" a copy's id has to carry the turn id, then "-tool-" and digits: "x-s-tool-4"
    // qualifies, "x-s-tool-four" and "x-other-tool-4" do not. Goals are compared after trimming,
    // so " a " and "b\n" match "a" and "b".
    const Case cases[] = {
        {"a copy announcing two tasks folds",
         {delegation, tool("x-s-tool-4", "Delegate_Task", Status::complete, "2 tasks done", twoTasks, "out")},
         {"call-1"}, true},
        {"a count of 3 does not match two sub-agents",
         {delegation, tool("x-s-tool-4", "Delegate_Task", Status::complete, "3 tasks", "not json", "out")},
         {"call-1", "x-s-tool-4"}, false},
        {"the count may come from the preview",
         {delegation, tool("x-s-tool-4", "task", Status::complete, "  2 tasks", "not json", "out")},
         {"call-1"}, true},
        {"goals match without a count",
         {tool("call-1", "task", Status::working, "", R"({"goals":[" a ","b\n"]})", "", two),
          tool("x-s-tool-4", "task", Status::complete, "done", R"({"goals":["a","b"]})", "out")},
         {"call-1"}, true},
        {"letters after the marker never fold",
         {delegation, tool("x-s-tool-four", "task", Status::complete, "done", twoTasks, "out")},
         {"call-1", "x-s-tool-four"}, false},
        {"another turn's id never folds",
         {delegation, tool("x-other-tool-4", "task", Status::complete, "done", twoTasks, "out")},
         {"call-1", "x-other-tool-4"}, false},
        {"a copy before the delegation never folds",
         {tool("x-s-tool-4", "task", Status::complete, "done", twoTasks, "out"), delegation},
         {"x-s-tool-4", "call-1"}, false},
    };
    for (const Case &c : cases) {
        // The fresh turn has no tools, so folding is the sole reason for an event to vanish from
        // the shown list. Both turns use the id "s", which pairs them and is also the id the
        // copies must carry.
        const QList<Turn> result = Turn::reconcile({turn("s", "q")}, {turn("s", "q", c.shownTools)});
        ASSERT_EQ(result.size(), 1) << c.what;
        EXPECT_EQ(ids(result[0].tools), c.expectedIDs) << c.what;
        if (c.folded) {
            const BackendToolEvent &target = result[0].tools[0];
            EXPECT_EQ(target.status, Status::complete) << c.what;
            EXPECT_EQ(target.subagents, c.shownTools[0].subagents) << c.what << ": keeps its sub-agents";
            EXPECT_EQ(target.output, "out") << c.what << ": a blank output is filled";
            EXPECT_EQ(target.preview, c.shownTools[1].preview) << c.what;
        }
    }
}

TEST(ConversationTurn, FoldDelegationCopiesUsesEachTargetOnce)
{
    const QList<BackendSubagent> one{subagent("1")};
    // Both delegations fit a count of 1, so order decides: the first copy goes to d1 and the
    // second to d2. A target that has taken a copy is out of the running, which leaves the third
    // with none and keeps it as an event of its own.
    const QList<BackendToolEvent> tools{
        tool("d1", "task", Status::working, "", "", "", one), tool("d2", "task", Status::working, "", "", "", one),
        tool("c-t-tool-1", "task", Status::complete, "1 task", "", "first"),
        tool("c-t-tool-2", "task", Status::complete, "1 task", "", "second"),
        tool("c-t-tool-3", "task", Status::complete, "1 task", "", "third")};
    const QList<BackendToolEvent> folded = Turn::foldDelegationCopies(tools, QStringLiteral("t"));
    EXPECT_EQ(ids(folded), (QStringList{"d1", "d2", "c-t-tool-3"}));
    EXPECT_EQ(folded[0].output, "first");
    EXPECT_EQ(folded[1].output, "second");
}

TEST(ConversationTurn, DelegatedTaskCountAndGoals)
{
    struct Case
    {
        const char *preview;
        const char *details;
        std::optional<qint64> count;
        QStringList goals;
    };
    // The count comes from a positive number and one space before "tasks" in the preview, or from
    // the size of the tasks array, where entries without a usable goal still count: the first case
    // gives 3 tasks but one goal. A goals array made up of strings is used even when empty; with a
    // number in it, the whole array is passed over for the tasks' goals. A task that is not an
    // object discards all goals, "b" included, but not the count of 2.
    const Case cases[] = {
        {"", R"({"tasks":[{"goal":" x  y "},{"goal":3},{}]})", 3, {"x y"}},
        {"5 tasks", R"({"tasks":[]})", 5, {}},
        {"0 tasks", "", std::nullopt, {}},
        {"-2 tasks", "", std::nullopt, {}},
        {"+2 tasks", "[1]", 2, {}},
        {"2\ttasks", "", std::nullopt, {}},
        {"", R"({"goals":["a"],"tasks":[{"goal":"b"}]})", 1, {"a"}},
        {"", R"({"goals":[],"tasks":[{"goal":"b"}]})", 1, {}},
        {"", R"({"goals":["a",1],"tasks":[{"goal":"b"}]})", 1, {"b"}},
        {"", R"({"tasks":[{"goal":"b"},"c"]})", 2, {}},
    };
    for (const Case &c : cases) {
        const BackendToolEvent e = tool("1", "task", Status::working, QString::fromUtf8(c.preview),
                                        QString::fromUtf8(c.details));
        EXPECT_EQ(e.delegatedTaskCount(), c.count) << c.preview << " / " << c.details;
        EXPECT_EQ(e.delegatedGoals(), c.goals) << c.details;
    }
}

TEST(ConversationTurn, ReconcileMergingToolsByID)
{
    // Preview and output are both filled here, so the cases show which side wins: a fresh preview
    // replaces "ls" but leaves the output alone, while a blank one keeps "ls" and lets the output
    // through.
    const Turn shown = turn("s", "q", {tool("7", "terminal", Status::working, "ls", "", "shown output")});
    struct Case
    {
        const char *what;
        BackendToolEvent fresh;
        QList<BackendToolEvent> expected;
    };
    const Case cases[] = {
        {"a fresh preview merges from history, keeping the shown output",
         tool("7", "terminal", Status::complete, "ls -la", "", "fresh output"),
         {tool("7", "terminal", Status::complete, "ls -la", "", "shown output")}},
        {"a blank preview merges as an update, taking the fresh output",
         tool("7", "terminal", Status::complete, "", "", "fresh output"),
         {tool("7", "terminal", Status::complete, "ls", "", "fresh output")}},
        {"a new id is appended", tool("8", "search", Status::complete, "q"),
         {tool("7", "terminal", Status::working, "ls", "", "shown output"), tool("8", "search", Status::complete, "q")}},
    };
    for (const Case &c : cases) {
        const QList<Turn> result = Turn::reconcileMergingTools({turn("s", "q", {c.fresh})}, {shown});
        ASSERT_EQ(result.size(), 1) << c.what;
        EXPECT_EQ(result[0].tools, c.expected) << c.what;
    }
}

TEST(ConversationTurn, MergeFromHistory)
{
    BackendToolEvent shown("1", "task", "shown", "", "kept", Status::working, {subagent("a")});
    // The first argument is the source and the second is changed in place. The blank name keeps
    // "task", the preview is replaced, empty details are filled, an existing output stays, and an
    // empty sub-agent list does not clear the one held.
    BackendToolEvent::mergeFromHistory(BackendToolEvent("1", " ", "history", "args", "other", Status::failed, {}), shown);
    EXPECT_EQ(shown, BackendToolEvent("1", "task", "history", "args", "kept", Status::failed, {subagent("a")}));
    // Builds on the result above, so the calls cannot be reordered. Details are no longer blank
    // and "new" is ignored, the blank preview keeps "history", and the non-empty sub-agent list
    // replaces the old one as a whole.
    BackendToolEvent::mergeFromHistory(BackendToolEvent("1", "Task", "\n", "new", "", Status::complete, {subagent("b")}),
                                       shown);
    EXPECT_EQ(shown, BackendToolEvent("1", "Task", "history", "args", "kept", Status::complete, {subagent("b")}));
}

TEST(ConversationTurn, EqualityIsGenericOverTheFileType)
{
    using TextTurn = ConversationTurn<QString>;
    TextTurn a{"1", "caf\u00e9", std::nullopt, QString(), std::nullopt, std::nullopt, {"x"}, {}, false};
    TextTurn b = a;
    // The accented letter is one code point in a and a plain e plus a combining accent here. A
    // plain QString comparison would call the two different.
    b.request = QStringLiteral("cafe\u0301");
    EXPECT_EQ(a, b) << "texts compare canonically";
    b.media = {QStringLiteral("y")};
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.isAnswered());
    // Template members are compiled when used, so this call also proves that reconcile builds for
    // a file type other than BackendFile.
    EXPECT_EQ(TextTurn::reconcile({a}, {a}), QList<TextTurn>{a});
}
