/*
 * Plays lists of gateway events into a turn sink and compares what comes out. RecordingSink writes
 * updates and interaction callbacks as lines of one transcript in the order they happen, so the
 * tests can check order and repetition as well as content. The BackendResult returned by the run
 * holds the final text, a reported failure and the finishing time. A turn normally ends at
 * message.complete, but dispatched background work keeps it open for further completions, and
 * events that stop earlier make the run throw.
 */
#include "BackendError.h"
#include "HermesSinkTestSupport.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

QJsonObject hermesTUITurnSinkText(const char *value)
{
    return {{QStringLiteral("text"), QString::fromUtf8(value)}};
}

QJsonObject tool(const char *id, const char *name, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("tool_id"), QString::fromUtf8(id));
    extra.insert(QStringLiteral("name"), QString::fromUtf8(name));
    return extra;
}

QJsonObject subagent(const char *id, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("subagent_id"), QString::fromUtf8(id));
    return extra;
}

} // namespace

TEST(HermesTUITurnSinkTest, flushesReasoningBeforeTextAndAtTheEnd)
{
    // Reasoning is collected until text arrives or the turn ends, then shown as one thinking
    // entry, so "Let me " and "think." make a single line. The blank piece in the middle is
    // dropped without using up a number, which is why "Done?" is thinking:2 and not 3.
    // message.complete carries no text here, so the result is the joined deltas.
    RecordingSink recording;
    const BackendResult result = runSync(recording.run({
        hermesEvent("reasoning.delta", hermesTUITurnSinkText("Let me ")),
        hermesEvent("reasoning.delta", hermesTUITurnSinkText("think.")),
        hermesEvent("message.delta", hermesTUITurnSinkText("Hello")),
        hermesEvent("reasoning.delta", hermesTUITurnSinkText(" \n ")),
        hermesEvent("message.delta", hermesTUITurnSinkText(" world")),
        hermesEvent("reasoning.delta", hermesTUITurnSinkText("Done?")),
        hermesEvent("message.complete"),
    }));
    EXPECT_EQ(recording.transcript, (QStringList{
                                        "tool: turn-1:thinking:1 _thinking thinking [Let me think.]",
                                        "delta: Hello",
                                        "delta:  world",
                                        "tool: turn-1:thinking:2 _thinking thinking [Done?]",
                                    }));
    EXPECT_EQ(result.text, "Hello world");
    EXPECT_EQ(result.reportedFailure, std::nullopt);
    EXPECT_EQ(result.finishedAt, fixedNow());
}

TEST(HermesTUITurnSinkTest, neverShowsAHalfTypedMediaReference)
{
    RecordingSink recording;
    // "ME" at the start of a line may be the beginning of "MEDIA:", so it is held back together
    // with the line break before it. The next two deltas complete the path
    // /tmp/no-such-dir/report.pdf.
    const BackendResult result = runSync(recording.run({
        hermesEvent("message.delta", hermesTUITurnSinkText("Report ready.\nME")),
        hermesEvent("message.delta", hermesTUITurnSinkText("DIA:/tm")),
        hermesEvent("message.delta", hermesTUITurnSinkText("p/no-such-dir/report.pdf")),
        hermesEvent("message.delta", hermesTUITurnSinkText("\nMEDIA:/tmp/no-such-dir/report.pdf")),
        hermesEvent("message.complete"),
    }));
    // The same path is referenced twice but reported once. Neither the references nor the line
    // breaks around them remain in the result text.
    EXPECT_EQ(recording.transcript, (QStringList{
                                        "delta: Report ready.",
                                        "media: report.pdf unavailable",
                                    }));
    EXPECT_EQ(result.text, "Report ready.");
}

TEST(HermesTUITurnSinkTest, showsToolsAndTheSubagentsOfDelegations)
{
    RecordingSink recording;
    const QString goal = QStringLiteral("Survey the logs");
    // toJson() indents and ends with a line break. Sent as a string, the arguments come back
    // unchanged in the details, including that break, whereas the args object of t1 is formatted
    // by the sink and has none at its end.
    const QString args = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("goal"), goal}}).toJson());
    (void)runSync(recording.run({
        hermesEvent("tool.start", tool("t1", "search", {{"summary", "Searching"}, {"args", QJsonObject{{"q", "x"}, {"a", 1}}}})),
        hermesEvent("tool.complete", tool("t1", "search", {{"result", "3 hits"}})),
        hermesEvent("tool.start", tool("t2", "read", {{"result", QJsonValue::Null}, {"args", "ignored"}})),
        hermesEvent("tool.start", tool("d1", "delegate_task", {{"args", args}})),
        hermesEvent("subagent.start", subagent("a2", {{"goal", goal}, {"task_index", 2}, {"model", "m1"}})),
        hermesEvent("subagent.start", subagent("a0", {{"goal", "Other\nsecond line"}, {"task_index", 0}})),
        hermesEvent("subagent.tool", subagent("a0", {{"tool_name", "grep"}, {"tool_preview", "error"}})),
        hermesEvent("subagent.complete", subagent("a0", {{"status", "timeout"}, {"summary", "gave up"}})),
        hermesEvent("subagent.progress", subagent("a0", {{"text", "  "}})),
        hermesEvent("subagent.start", subagent("nested", {{"parent_id", "a0"}})),
        hermesEvent("subagent.start", subagent("a1", {{"task_index", 2}})),
        hermesEvent("message.complete", hermesTUITurnSinkText("ok")),
    }));
    // The result of t1 takes the place of its arguments in the details, and t2, with a null result
    // beside its args, shows no details. Each change to a subagent repeats the whole d1 row.
    // Subagents are sorted by task_index and then by id, so a1 lands before a2 although both have
    // index 2 and a1 came later. A goal is cut to its first line, and a timeout counts as failed.
    // The nested subagent gets no entry, and the unchanged failed row appears twice.
    EXPECT_EQ(recording.transcript,
              (QStringList{
                  "tool: t1 search working [Searching] details={\n    \"a\": 1,\n    \"q\": \"x\"\n}",
                  "tool: t1 search complete [] details=3 hits",
                  "tool: t2 read working []",
                  "tool: d1 delegate_task working [] details=" + args,
                  "tool: d1 delegate_task working [] details=" + args + " {a2 running 2 \"Survey the logs\" \"\" m1}",
                  "tool: d1 delegate_task working [] details=" + args
                      + " {a0 running 0 \"Other\" \"\" } {a2 running 2 \"Survey the logs\" \"\" m1}",
                  "tool: d1 delegate_task working [] details=" + args
                      + " {a0 running 0 \"Other\" \"grep · error\" } {a2 running 2 \"Survey the logs\" \"\" m1}",
                  "tool: d1 delegate_task working [] details=" + args
                      + " {a0 failed 0 \"Other\" \"gave up\" } {a2 running 2 \"Survey the logs\" \"\" m1}",
                  "tool: d1 delegate_task working [] details=" + args
                      + " {a0 failed 0 \"Other\" \"gave up\" } {a2 running 2 \"Survey the logs\" \"\" m1}",
                  "tool: d1 delegate_task working [] details=" + args
                      + " {a0 failed 0 \"Other\" \"gave up\" } {a1 running 2 \"\" \"\" } {a2 running 2 \"Survey the logs\" \"\" m1}",
              }));
}

TEST(HermesTUITurnSinkTest, attachesSubagentsToTheDelegationHoldingTheirGoal)
{
    RecordingSink recording;
    // This delegation carries its goal inside a tasks array and is called Task, unlike the
    // delegate_task call with a single goal in the test above. Both forms have to be recognised.
    const auto delegation = [](const char *id, const char *goal) {
        return hermesEvent("tool.start", tool(id, "Task", {{"args", QJsonObject{{"tasks", QJsonArray{QJsonObject{{"goal", goal}}}}}}}));
    };
    (void)runSync(recording.run({
        delegation("d1", "alpha"),
        delegation("d2", "beta"),
        hermesEvent("subagent.start", subagent("x", {{"goal", "gamma"}})),
        hermesEvent("subagent.start", subagent("b", {{"goal", "beta"}, {"delegation_id", "del-b"}})),
        hermesEvent("subagent.progress", subagent("c", {{"delegation_id", "del-b"}, {"text", "step"}})),
        hermesEvent("message.complete", hermesTUITurnSinkText("ok")),
    }));
    // Two rows are for the delegations and two for b and c. The goal gamma fits neither
    // delegation, so x is left out rather than attached to a guess.
    ASSERT_EQ(recording.transcript.size(), 4);
    EXPECT_TRUE(recording.transcript[2].startsWith(QLatin1String("tool: d2 ")));
    EXPECT_TRUE(recording.transcript[2].endsWith(QLatin1String("{b running 0 \"beta\" \"\" }")));
    // c has no goal and no start event. It reaches d2 because b, matched by its goal, had already
    // tied del-b to that delegation.
    EXPECT_TRUE(recording.transcript[3].endsWith(QLatin1String("{b running 0 \"beta\" \"\" } {c running 0 \"\" \"step\" }")));
}

TEST(HermesTUITurnSinkTest, collectsTheResultsOfBackgroundTurns)
{
    RecordingSink recording;
    // The dispatched result lists two units, so the run waits for two more completions after the
    // one that ends the foreground turn. It stops at the second, which leaves the last delta
    // unread.
    const BackendResult result = runSync(recording.run({
        hermesEvent("message.delta", hermesTUITurnSinkText("Dispatched.")),
        hermesEvent("tool.complete",
                    tool("d1", "delegate_task", {{"result", QJsonObject{{"status", "dispatched"}, {"units", QJsonArray{1, 2}}}}})),
        hermesEvent("message.complete", hermesTUITurnSinkText("Dispatched.")),
        hermesEvent("message.delta", hermesTUITurnSinkText("First result")),
        hermesEvent("message.complete"),
        hermesEvent("message.delta", hermesTUITurnSinkText("Second result")),
        hermesEvent("message.complete", hermesTUITurnSinkText("Second result")),
        hermesEvent("message.delta", hermesTUITurnSinkText("never read")),
    }));
    // Only the background answers make up the result, joined by an empty line. "Dispatched." was
    // shown while streaming but is not part of it.
    EXPECT_EQ(result.text, "First result\n\nSecond result");
    EXPECT_EQ(recording.transcript.filter(QStringLiteral("delta:")),
              (QStringList{"delta: Dispatched.", "delta: First result", "delta: Second result"}));
}

TEST(HermesTUITurnSinkTest, reportsTheFailureTextOfAnErrorCompletion)
{
    // The text of an error completion is the failure, not a replacement for the reply, so the
    // partial answer stays in both cases. Blank failure text leaves reportedFailure unset.
    const struct
    {
        const char *text;
        std::optional<QString> reported;
    } cases[] = {{"rate limited", QStringLiteral("rate limited")}, {"  ", std::nullopt}};
    for (const auto &c : cases) {
        RecordingSink recording;
        const BackendResult result = runSync(recording.run({
            hermesEvent("message.delta", hermesTUITurnSinkText("Partial answer")),
            hermesEvent("message.complete", {{"text", c.text}, {"status", "error"}}),
        }));
        EXPECT_EQ(result.text, "Partial answer") << c.text;
        EXPECT_EQ(result.reportedFailure, c.reported) << c.text;
    }
}

TEST(HermesTUITurnSinkTest, failsWhenTheEventsEndBeforeTheTurn)
{
    RecordingSink recording;
    std::optional<BackendError> error;
    try {
        (void)runSync(recording.run({hermesEvent("message.delta", hermesTUITurnSinkText("Hel"))}, true));
    } catch (const BackendError &e) {
        error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::unreachable);
    EXPECT_EQ(error->description(), "The bot stopped before finishing this reply.");
    // Text shown before the events ended stays in the transcript; the error does not take it back.
    EXPECT_EQ(recording.transcript, QStringList{"delta: Hel"});
}

TEST(HermesTUITurnSinkTest, announcesInteractionsAfterTheirCallbacks)
{
    RecordingSink recording;
    // Only c1 can expire. The callback runs for the unknown id as well, but an expired interaction
    // is announced only for c1.
    recording.expirable = {QStringLiteral("c1")};
    (void)runSync(recording.run({
        hermesEvent("reasoning.delta", hermesTUITurnSinkText("hmm")),
        hermesEvent("clarify.request", {{"question", "Which?"}}),
        hermesEvent("clarify.request", {{"request_id", "c1"}, {"question", "Which?"}}),
        hermesEvent("approval.request", {{"request_id", "a1"}, {"command", "rm -rf build"}, {"choices", QJsonArray{"once", "deny"}}}),
        hermesEvent("clarify.expire", {{"request_id", "unknown"}}),
        hermesEvent("clarify.expire", {{"request_id", "c1"}}),
        hermesEvent("message.complete", hermesTUITurnSinkText("ok")),
    }));
    // The first clarify.request has no request_id and leaves no trace. Pending reasoning is
    // flushed ahead of the question, and each callback runs before its interaction is announced,
    // so whoever sees the update can count on the callback having happened.
    EXPECT_EQ(recording.transcript, (QStringList{
                                        "tool: turn-1:thinking:1 _thinking thinking [hmm]",
                                        "clarify callback: c1",
                                        "interaction: c1 pending",
                                        "approval callback: a1",
                                        "interaction: a1 pending",
                                        "expired callback: unknown",
                                        "expired callback: c1",
                                        "interaction: c1 expired",
                                    }));
    // updates leaves out the callback lines: the thinking entry is 0 and the clarify interaction
    // is 1, although its transcript line has index 2.
    const BackendInteraction *clarify = recording.updates[1].asInteraction();
    ASSERT_TRUE(clarify);
    EXPECT_EQ(clarify->sourceTurnID, QStringLiteral("turn-1"));
    EXPECT_EQ(clarify->createdAt, fixedNow());
}

TEST(HermesTUITurnSinkTest, reportsTheSessionConfiguration)
{
    // The model is known only when provider and model are both non-blank. A profile scope makes
    // the effort inherited, even when it is absent, and a session scope makes it overridden. A
    // null line means that no update is expected, as for a lone provider in session scope, an
    // unrecognised scope, or a blank effort without scope. In the literals \x1F separates provider
    // and model; a hex escape takes in every following hex digit, so a model name starting with A
    // to F would need a split literal.
    const struct
    {
        QJsonObject payload;
        const char *line;
    } cases[] = {
        {{{"provider", "P"}, {"model", "M"}, {"reasoning_scope", "profile"}}, "configuration: known(P\x1FM) inherited(-)"},
        {{{"provider", " "}, {"model", "M"}, {"reasoning_scope", "session"}, {"reasoning_effort", "high"}},
         "configuration: unknown(-) overridden(high)"},
        {{{"reasoning_scope", "profile"}, {"reasoning_effort", "low"}}, "configuration: unknown(-) inherited(low)"},
        {{{"provider", "P"}, {"reasoning_scope", "session"}}, nullptr},
        {{{"model", "M"}, {"reasoning_scope", "other"}, {"reasoning_effort", "low"}}, nullptr},
        // Today's gateway sends the effort without its scope.
        {{{"provider", "P"}, {"model", "M"}, {"reasoning_effort", "high"}}, "configuration: known(P\x1FM) known(high)"},
        {{{"reasoning_effort", " "}}, nullptr},
    };
    for (const auto &c : cases) {
        RecordingSink recording;
        (void)runSync(recording.run({hermesEvent("session.info", c.payload), hermesEvent("message.complete", hermesTUITurnSinkText("ok"))}));
        EXPECT_EQ(recording.transcript, c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList()) << c.line;
    }
}
