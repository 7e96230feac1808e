/*
 * Checks how the rows of a "session.history" reply are folded into conversation turns. Each
 * reading starts a fresh harness whose fake Hermes answers the resume and then the history request
 * with prepared JSON. The table test flattens the resulting turns to strings and compares them,
 * while the last test looks at the fields of a single tool event.
 */
#include "HermesBackendHarness.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Role and text are inserted last, so they replace equal keys in extra.
QJsonObject row(const char *role, const char *text, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("role"), QString::fromUtf8(role));
    extra.insert(QStringLiteral("text"), QString::fromUtf8(text));
    return extra;
}

// Comes in the user role, and the display kind alone sets it apart from something the user typed.
const QJsonObject delegationDone = row("user", "[done]", {{"display_kind", "async_delegation_complete"}});

QList<ConversationTurn<BackendFile>> readHistory(const QJsonValue &reply)
{
    BackendHarness harness(scenario(actions({gatewayReady}),
                                    {{QStringLiteral("session.resume"), actions({replyWith(QJsonObject{{"session_id", "h1"}})})},
                                     {QStringLiteral("session.history"), actions({replyWith(reply)})}}));
    return runSync(harness.backend->history(QStringLiteral("s")));
}

// One line per turn: id|request|text|tools, with tools as id:name joined by commas. A turn without
// tools ends in a bare "|".
QStringList hermesTUIBackendHistoryDescribe(const QList<ConversationTurn<BackendFile>> &turns)
{
    QStringList lines;
    for (const auto &turn : turns) {
        QStringList tools;
        for (const BackendToolEvent &tool : turn.tools)
            tools.append(tool.id + u':' + tool.name);
        lines.append(turn.id + u'|' + turn.request + u'|' + turn.text + u'|' + tools.join(u','));
    }
    return lines;
}

} // namespace

TEST(HermesTUIBackendHistoryTest, foldsDelegationResultsIntoTheTurnThatDelegated)
{
    // A turn counts as delegating because of this tool name; the "nothing delegated" case lacks
    // the row.
    const QJsonObject delegate = row("tool", "", {{"name", "delegate_task"}});
    struct Case
    {
        const char *name;
        QJsonArray rows;
        QStringList turns;
    };
    // Ids come from row_id, else from the zero-based row position: in "one result" B is the fourth
    // row, hence s-message-3. There R replaces S in turn A although turn B came in between. Equal
    // results appear once, different ones are joined by a blank line, and without a delegation the
    // marker opens a turn of its own. An assistant row before the first user row yields no turn.
    const QList<Case> cases{
        {"ids",
         {row("assistant", "orphan"), row("user", "A", {{"row_id", 7}}), row("assistant", "a")},
         {"7|A|a|"}},
        {"position ids",
         {row("user", "A"), row("tool", "", {{"name", "search"}, {"args", QJsonObject{{"q", 1}, {"a", 2}}}}),
          row("tool", "", {{"name", "read"}}), row("system", "x"), row("assistant", "done")},
         {"s-message-0|A|done|s-message-0-tool-0:search,s-message-0-tool-1:read"}},
        {"one result",
         {row("user", "A"), delegate, row("assistant", "S"), row("user", "B"), row("assistant", "T"), delegationDone,
          row("assistant", "R")},
         {"s-message-0|A|R|s-message-0-tool-0:delegate_task", "s-message-3|B|T|"}},
        {"two results, same text",
         {row("user", "A"), delegate, row("assistant", "S"), delegationDone, row("assistant", "X"), delegationDone,
          row("assistant", "X")},
         {"s-message-0|A|X|s-message-0-tool-0:delegate_task"}},
        {"two results, two texts",
         {row("user", "A"), delegate, delegationDone, row("assistant", "X"), delegationDone, row("assistant", "Y")},
         {"s-message-0|A|X\n\nY|s-message-0-tool-0:delegate_task"}},
        {"nothing delegated",
         {row("user", "A"), row("assistant", "S"), delegationDone, row("assistant", "R")},
         {"s-message-0|A|S|", "s-message-2|[done]|R|"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hermesTUIBackendHistoryDescribe(readHistory(QJsonObject{{"messages", c.rows}})), c.turns) << c.name;

    // Not a list of objects: an empty history, not an error.
    EXPECT_TRUE(readHistory(QJsonObject{{"messages", QJsonArray{1}}}).isEmpty());
    // Here the whole reply is a string instead of an object.
    EXPECT_TRUE(readHistory(QJsonValue("not json")).isEmpty());
}

TEST(HermesTUIBackendHistoryTest, aToolRowShowsItsContextAndSortedArguments)
{
    const auto turns = readHistory(QJsonObject{
        {"messages", QJsonArray{row("user", "A"), row("tool", "", {{"name", "search"}, {"context", "Looking up"},
                                                                   {"args", QJsonObject{{"q", 1}, {"a", 2}}}})}}});
    ASSERT_EQ(turns.size(), 1);
    ASSERT_EQ(turns[0].tools.size(), 1);
    const BackendToolEvent &tool = turns[0].tools[0];
    EXPECT_EQ(tool.preview, "Looking up");
    // The arguments were given as q, then a; QJsonObject keeps its keys sorted, so the indented
    // text starts with a.
    EXPECT_EQ(tool.details, "{\n    \"a\": 2,\n    \"q\": 1\n}");
    EXPECT_EQ(tool.output, "");
    // The row carries no status: a tool found in the history counts as finished.
    EXPECT_EQ(tool.status, BackendToolStatus::complete);
    EXPECT_TRUE(turns[0].filesAreComplete);
}
