// How a turn reads the events of today's gateway beside those of the older one:
// reply segments, failures, tool progress and status lines.

#include "BackendError.h"
#include "HermesSinkTestSupport.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

HermesTUIEvent currentEventsDelta(const char *text)
{
    return hermesEvent("message.delta", {{"text", QString::fromUtf8(text)}});
}

// Marks the end of a reply segment. The text is null, which is different from an empty piece of
// text.
const HermesTUIEvent currentEventsBoundary = hermesEvent("message.delta", {{"text", QJsonValue::Null}});

// Start and completion share the id "t1", so both show up as updates of one tool. The payload is a
// copy, and an id or name already in it would be replaced.
HermesTUIEvent currentEventsTool(const char *type, QJsonObject payload)
{
    payload.insert(QStringLiteral("tool_id"), QStringLiteral("t1"));
    payload.insert(QStringLiteral("name"), QStringLiteral("read_file"));
    return hermesEvent(type, payload);
}

} // namespace

TEST(HermesTUICurrentEventsTest, keepsCommentarySegmentsApartFromTheLastOne)
{
    struct Case
    {
        const char *name;
        QList<HermesTUIEvent> events;
        // What the sink is shown, in order, commentary included.
        QStringList updates;
        // The final reply, which holds the last segment alone.
        QString text;
    };
    // A boundary shows nothing by itself. The blank line is put in front of the next piece of
    // text, so tools in between come before it and a boundary with nothing ahead of it adds none.
    // It belongs to the display only: the update is "\n\nDone", the result "Done". An interim
    // message is shown if "already_streamed" is false and otherwise just closes the segment, so
    // "Looking" does not appear twice.
    const QList<Case> cases{
        {"older: one streamed reply",
         {currentEventsDelta("Hello"), currentEventsDelta(" there"), hermesEvent("message.complete")},
         {"delta: Hello", "delta:  there"},
         "Hello there"},
        {"null delta closes the commentary before tools",
         {currentEventsDelta("Let me look."), currentEventsBoundary,
          currentEventsTool("tool.start", {{"preview", "a.txt"}}), currentEventsTool("tool.complete", {{"summary", "read"}}),
          currentEventsDelta("The answer"), hermesEvent("message.complete", {{"text", "The answer"}})},
         {"delta: Let me look.", "tool: t1 read_file working [a.txt]", "tool: t1 read_file complete [read]",
          "delta: \n\nThe answer"},
         "The answer"},
        {"commentary never streamed is shown",
         {hermesEvent("message.interim", {{"text", "Checking the file."}, {"already_streamed", false}}),
          currentEventsTool("tool.start", {{"context", "a.txt"}}), currentEventsDelta("Done"), hermesEvent("message.complete")},
         {"delta: Checking the file.", "tool: t1 read_file working [a.txt] details=a.txt", "delta: \n\nDone"},
         "Done"},
        {"streamed commentary is sealed, not repeated",
         {currentEventsDelta("Looking"), hermesEvent("message.interim", {{"text", "Looking"}, {"already_streamed", true}}),
          currentEventsDelta("Found"), hermesEvent("message.complete")},
         {"delta: Looking", "delta: \n\nFound"},
         "Found"},
        {"a boundary with nothing streamed adds no paragraph",
         {currentEventsBoundary, currentEventsDelta("Only"), hermesEvent("message.complete")},
         {"delta: Only"},
         "Only"},
    };
    for (const Case &c : cases) {
        // The transcript grows with each run, so every case needs its own sink.
        RecordingSink recording;
        const BackendResult result = runSync(recording.run(c.events));
        EXPECT_EQ(recording.transcript, c.updates) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
    }
}

TEST(HermesTUICurrentEventsTest, aFailedTurnGivesItsCauseAndKeepsItsPartialText)
{
    const QJsonObject failed{{"status", "error"}};
    // Adds the failed status to a payload of the case's own. The status is inserted last and would
    // win over one given by the case.
    const auto with = [&](QJsonObject extra) {
        for (auto it = failed.begin(); it != failed.end(); ++it)
            extra.insert(it.key(), it.value());
        return hermesEvent("message.complete", extra);
    };
    struct Case
    {
        const char *name;
        QList<HermesTUIEvent> events;
        // What the user keeps of the reply, even though the turn failed.
        QString text;
        QString failure;
    };
    // "error" is the cause where it is given, otherwise the text is. With both, a text that was
    // never streamed is kept as the partial reply, unless it says no more than the cause: "Error:
    // Rate limited" beside "Rate limited" leaves the text empty. An error event finishes the turn
    // at once, so the completion after it changes neither text nor cause.
    const QList<Case> cases{
        {"older: the text is the cause", {currentEventsDelta("Par"), with({{"text", "Provider failed"}})}, "Par", "Provider failed"},
        {"the error is the cause",
         {currentEventsDelta("Partial"),
          with({{"text", "Partial"}, {"error", "Rate limited"}, {"recoverable", true}, {"partial", true}})},
         "Partial",
         "Rate limited"},
        {"a partial reply never streamed", {with({{"text", "Half an answer"}, {"error", "Rate limited"}})}, "Half an answer",
         "Rate limited"},
        {"a text that only restates the cause", {with({{"text", "Error: Rate limited"}, {"error", "Rate limited"}})}, "",
         "Rate limited"},
        {"the gateway's error event ends the turn",
         {currentEventsDelta("Hm"), hermesEvent("error", {{"message", "Context injection refused."}}),
          hermesEvent("message.complete", {{"text", "never read"}})},
         "Hm",
         "Context injection refused."},
    };
    for (const Case &c : cases) {
        RecordingSink recording;
        const BackendResult result = runSync(recording.run(c.events));
        EXPECT_EQ(result.text, c.text) << c.name;
        // Comparing optionals makes a turn without a failure fail the check, where reading the
        // value would not be allowed.
        EXPECT_EQ(result.reportedFailure, std::optional(c.failure)) << c.name;
    }
}

TEST(HermesTUICurrentEventsTest, showsToolsBeingWrittenTheirProgressAndStatusLines)
{
    RecordingSink recording;
    // A tool being written has no id yet, so its card gets one made from the turn and a number.
    // When "t9" starts under the same name it takes over that card, and its later events update
    // it. Three of the thirteen events show nothing: the repeated "tool.generating", the progress
    // of the unknown id "nope" and the status with a blank text.
    const BackendResult result = runSync(recording.run({
        hermesEvent("tool.generating", {{"name", "terminal"}}),
        hermesEvent("tool.generating", {{"name", "terminal"}}),
        hermesEvent("tool.start", {{"tool_id", "t9"}, {"name", "terminal"}, {"preview", "ls -la"}}),
        hermesEvent("tool.progress", {{"tool_id", "t9"}, {"name", "terminal"}, {"progress", 1}, {"percent", 25}, {"message", "listing"}}),
        hermesEvent("tool.progress", {{"tool_id", "t9"}, {"name", "terminal"}, {"progress", 2}, {"percent", 50}}),
        hermesEvent("tool.progress", {{"tool_id", "nope"}, {"name", "terminal"}, {"progress", 2}, {"message", "lost"}}),
        hermesEvent("tool.complete", {{"tool_id", "t9"}, {"name", "terminal"}, {"summary", "3 files"}}),
        hermesEvent("status.update", {{"kind", "compacting"}, {"text", "Compacting the context"}}),
        hermesEvent("status.update", {{"kind", "compacting"}, {"text", " "}}),
        hermesEvent("reasoning.available", {{"text", "A whole thought."}}),
        hermesEvent("session.info", {{"reasoning_effort", "high"}}),
        currentEventsDelta("ok"),
        hermesEvent("message.complete", {{"text", "ok"}, {"attachments", QJsonArray{"/nowhere/chart.png"}}}),
    }));
    // A percentage stands in brackets behind a message and alone without one: "listing (25%)",
    // then "50%". The thought is sent before session.info but appears after the configuration,
    // directly ahead of the reply. An attachment whose file does not exist is still listed, by its
    // file name and as unavailable.
    EXPECT_EQ(recording.transcript,
              (QStringList{
                  "tool: turn-1:generating:1 terminal working []",
                  "tool: turn-1:generating:1 terminal working [ls -la]",
                  "tool: turn-1:generating:1 terminal working [listing (25%)]",
                  "tool: turn-1:generating:1 terminal working [50%]",
                  "tool: turn-1:generating:1 terminal complete [3 files]",
                  "tool: turn-1:status:compacting compacting complete [Compacting the context]",
                  "configuration: unknown(-) known(high)",
                  "tool: turn-1:thinking:1 _thinking thinking [A whole thought.]",
                  "delta: ok",
                  "media: chart.png unavailable",
              }));
    EXPECT_EQ(result.text, "ok");
}

TEST(HermesTUICurrentEventsTest, asksTheGatewaysRequestsAsCardsAndExpiresThemOnCancel)
{
    // Builds a request and not a plain event: the last field carries the id that an answer or a
    // cancellation refers to. The session stands both in the payload and in the event itself.
    const auto request = [](const char *method, const char *id, QJsonObject params) {
        params.insert(QStringLiteral("session_id"), QStringLiteral("s1"));
        return HermesTUIEvent{QString::fromUtf8(method), QStringLiteral("s1"),
                              QJsonDocument(params).toJson(QJsonDocument::Compact), QString::fromUtf8(id)};
    };
    RecordingSink recording;
    // The id that the cancellation below names. "srq-a" is not cancelled, so its card is still
    // pending when the turn ends.
    recording.expirable = {"srq-c"};
    (void)runSync(recording.run({
        request("approval", "srq-a", {{"request_id", "queue-1"}, {"command", "rm -rf build"}, {"choices", QJsonArray{"once", "deny"}}}),
        request("clarify", "srq-c", {{"questions", QJsonArray{QJsonObject{{"qid", "q1"}, {"question", "Colour?"}}}}}),
        hermesEvent("request.cancel", {{"id", "srq-c"}, {"method", "clarify"}, {"reason", "timeout"}}),
        hermesEvent("message.complete"),
    }));
    // The request's own id names each card; "request_id" of an approval is the gateway's queue entry.
    EXPECT_EQ(recording.transcript, (QStringList{
                                        "approval callback: srq-a (request)",
                                        "interaction: srq-a pending",
                                        "clarify callback: srq-c (request)",
                                        "interaction: srq-c pending",
                                        "expired callback: srq-c",
                                        "interaction: srq-c expired",
                                    }));
}
