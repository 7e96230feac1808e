/*
 * Feeds hand-written protocol lines to an OmpTurnSink without a process or a connection and checks
 * what the turn reports. SinkRun decodes and queues the lines, closes the stream and only then
 * runs the turn, so the results do not depend on timing. Updates and user interface requests are
 * recorded by the callbacks, while the final text or failure comes back from play(). Several tests
 * run a table of cases and build a fresh sink for each, since a sink carries the state of one
 * turn.
 */
#include "OmpTurnSink.h"

#include "BackendError.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace nemba;
using namespace nemba::test;

namespace {

OmpRpcFrame frame(const QByteArray &line)
{
    auto decoded = OmpRpcFrame::decode(line);
    EXPECT_TRUE(decoded.has_value()) << line.constData();
    // A line that fails to decode has already recorded a failure; the harmless substitute lets the
    // test go on without reading an empty optional.
    return decoded ? *decoded : OmpRpcFrame::ignored();
}

// Runs one sink over `lines` and keeps what it delivered and returned.
class SinkRun
{
public:
    // The callbacks capture `this`, so a SinkRun must stay where it was built: a copy or a moved
    // object would still record into the old one. Provider and model are the sink's fallbacks for
    // messages that name none.
    explicit SinkRun(std::optional<QString> provider = std::nullopt, std::optional<QString> model = std::nullopt)
        : sink(
              [this](BackendUpdate update) -> QCoro::Task<> {
                  updates.push_back(std::move(update));
                  co_return;
              },
              [this](OmpUIRequest request) -> QCoro::Task<std::optional<BackendInteraction>> {
                  // Answers with an interaction of the same id, which the sink then delivers as an
                  // update.
                  asked.append(request.id);
                  BackendInteraction interaction;
                  interaction.id = request.id;
                  co_return interaction;
              },
              [this](QString id) -> QCoro::Task<std::optional<BackendInteraction>> {
                  // Returns no interaction, so a withdrawal is recorded here but adds no update.
                  withdrawn.append(id);
                  co_return std::nullopt;
              },
              std::move(provider), std::move(model))
    {
    }

    // Feeds the lines, ends the stream, and runs the turn.
    std::optional<BackendResult> play(const QList<QByteArray> &lines)
    {
        for (const QByteArray &line : lines)
            sink.sink().send(frame(line));
        // Ends the stream before the turn runs. If the lines contain no terminal frame, the turn
        // then fails instead of waiting for more.
        sink.sink().finish();
        try {
            return runSync(sink.run());
        } catch (const BackendError &error) {
            // Keeps the description for the test and returns nothing, which separates a turn that
            // never ended from one that ended with empty text. Errors of other types pass through
            // to the test.
            failure = error.description();
            EXPECT_EQ(error.kind(), BackendError::Kind::unreachable);
            return std::nullopt;
        }
    }

    // Command output is delivered as deltas too, so it appears here among the streamed text, in
    // order of arrival.
    [[nodiscard]] QStringList deltas() const
    {
        QStringList texts;
        for (const auto &update : updates) {
            if (const QString *delta = update.asDelta())
                texts.append(*delta);
        }
        return texts;
    }

    [[nodiscard]] std::vector<BackendToolEvent> tools() const
    {
        std::vector<BackendToolEvent> events;
        for (const auto &update : updates) {
            if (const auto *tool = update.asTool())
                events.push_back(*tool);
        }
        return events;
    }

    std::vector<BackendUpdate> updates;
    QStringList asked;
    QStringList withdrawn;
    QString failure;
    // Declared last because its callbacks write to the members above: they exist before the sink
    // does and outlive it.
    OmpTurnSink sink;
};

const QString kStopped = QStringLiteral("The bot stopped before finishing this reply.");

// The text is pasted in unescaped, so quotes and backslashes would have to arrive already escaped
// for JSON.
QByteArray delta(const char *text)
{
    return QByteArray(R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":")") + text
        + R"("}})";
}

} // namespace

// Covers how a turn ends, where its text comes from and when a failure is reported. A final answer
// in agent_end wins over the streamed deltas, which serve as the text when no answer is found.
TEST(OmpTurnSinkTest, EndsTheTurnWithTheRightTextAndFailure)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> lines;
        std::optional<QString> text; // none: the turn never ended
        std::optional<QString> reportedFailure;
    };
    const QByteArray hel = delta("Hel");
    const QByteArray lo = delta("lo");
    // The answer is searched from the last message backwards. In the case of parts without text,
    // the assistant message without content and the one holding just an image are skipped, as is
    // the user's, and "Final" is taken. A blank string does stop the search: the result is the
    // streamed "Hel", not "Old". A refusal without an error gets a default sentence, but an empty
    // error is kept as an empty failure, which differs from none.
    const Case cases[] = {
        {"deltas, then the end", {hel, lo, R"({"type":"agent_end"})"}, QStringLiteral("Hello"), std::nullopt},
        {"the final answer wins",
         {hel, lo, R"({"type":"agent_end","messages":[{"role":"assistant","content":[{"type":"text","text":"Hi"}]}]})"},
         QStringLiteral("Hi"), std::nullopt},
        {"a blank string answer stops the search",
         {hel, R"({"type":"agent_end","messages":[{"role":"assistant","content":"Old"},{"role":"assistant","content":" "}]})"},
         QStringLiteral("Hel"), std::nullopt},
        {"parts without text are passed over",
         {R"({"type":"agent_end","messages":[{"role":"assistant","content":"Final"},{"role":"user","content":"q"},)"
          R"({"role":"assistant","content":[{"type":"image"}]},{"role":"assistant"}]})"},
         QStringLiteral("Final"), std::nullopt},
        {"parts are joined by line feeds",
         {R"({"type":"agent_end","messages":[{"role":"assistant","content":[{"type":"text","text":"a"},)"
          R"({"type":"thinking","text":"no"},{"type":"text","text":"b"}]}]})"},
         QStringLiteral("a\nb"), std::nullopt},
        {"a non-terminal end goes on", {hel, R"({"type":"agent_end","isTerminal":false})"}, std::nullopt, std::nullopt},
        {"only boolean false is non-terminal", {hel, R"({"type":"agent_end","isTerminal":"no"})"}, QStringLiteral("Hel"),
         std::nullopt},
        {"a refused prompt", {hel, R"({"type":"response","id":"req_2","command":"prompt","success":false})"},
         QStringLiteral("Hel"), QStringLiteral("omp refused prompt.")},
        {"a refused prompt with a blank error", {R"({"type":"response","command":"prompt","error":""})"}, QString(),
         QString()},
        {"another refused command changes nothing", {R"({"type":"response","command":"get_state","error":"no"})"},
         std::nullopt, std::nullopt},
        {"a prompt handled without the agent",
         {R"({"type":"command_output","output":"a"})", R"({"type":"command_output","text":"b"})",
          R"({"type":"prompt_result","id":"req_2","agentInvoked":false})"},
         QStringLiteral("ab"), std::nullopt},
        {"a prompt that runs the agent goes on", {R"({"type":"prompt_result","id":"req_2"})"}, std::nullopt,
         std::nullopt},
        {"nothing at all", {}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SinkRun run;
        const auto result = run.play(c.lines);
        // No expected text means that the stream ran out before a terminal frame, so play() must
        // have caught the error for a stopped bot.
        if (!c.text) {
            EXPECT_FALSE(result.has_value());
            EXPECT_EQ(run.failure, kStopped);
            continue;
        }
        // Leaves the whole test, not just this case, because the lines below read the result.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text, *c.text);
        EXPECT_EQ(result->reportedFailure, c.reportedFailure);
        EXPECT_TRUE(result->finishedAt.has_value());
        // The final text belongs to the returned result alone and must not also arrive as an
        // update.
        for (const auto &update : run.updates)
            EXPECT_EQ(update.asAnswer(), nullptr);
    }
}

// A single space counts as text and is delivered, whereas an empty delta, a thinking delta and a
// number in place of a string are not. An `output` that is present but empty yields nothing, even
// with a `text` beside it; `text` serves only when `output` is missing.
TEST(OmpTurnSinkTest, DeliversEveryNonEmptyDeltaAndCommandOutput)
{
    SinkRun run;
    run.play({delta(" "), delta(""), R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"x"}})",
              R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":5}})",
              R"({"type":"command_output","output":"","text":"t"})", R"({"type":"command_output","output":"out"})",
              R"({"type":"agent_end"})"});
    EXPECT_EQ(run.deltas(), (QStringList{QStringLiteral(" "), QStringLiteral("out")}));
}

// Follows the fallbacks for incomplete tool events. A missing name becomes "tool", and a stated
// intent is preferred as preview over a value from the arguments. String arguments stay as they
// are, while objects become indented JSON.
TEST(OmpTurnSinkTest, ReadsToolEvents)
{
    SinkRun run;
    run.play({R"({"type":"tool_execution_start","toolCallId":"t1","args":{"path":"/a","b":1}})",
              R"({"type":"tool_execution_update","toolCallId":"t1","toolName":"read","intent":"Reading a",)"
              R"("args":"ignored","partialResult":"half"})",
              R"({"type":"tool_execution_end","toolCallId":"t1","toolName":"read","isError":true,)"
              R"("result":{"content":[{"type":"text","text":"l1"},{"type":"text","text":"l2"}]}})",
              R"({"type":"tool_execution_end","toolCallId":"t2","isError":"yes","result":{"ok":true}})",
              R"({"type":"tool_execution_start","toolCallId":" ","toolName":"x"})",
              R"({"type":"agent_end"})"});
    const auto tools = run.tools();
    // Five tool frames go in and four events come out, since the call with a blank id is dropped.
    ASSERT_EQ(tools.size(), 4u);
    // QJsonObject keeps its keys sorted, so "b" comes before "path" although it was sent after it.
    EXPECT_EQ(tools[0], BackendToolEvent(QStringLiteral("t1"), QStringLiteral("tool"), QStringLiteral("/a"),
                                         QStringLiteral("{\n    \"b\": 1,\n    \"path\": \"/a\"\n}"), QString(),
                                         BackendToolStatus::working));
    EXPECT_EQ(tools[1], BackendToolEvent(QStringLiteral("t1"), QStringLiteral("read"), QStringLiteral("Reading a"),
                                         QStringLiteral("ignored"), QStringLiteral("half"), BackendToolStatus::working));
    // Only a boolean true marks a failure: t1 sends that and fails, while t2 sends the string
    // "yes" and counts as complete. t2 is also reported without ever having been started.
    EXPECT_EQ(tools[2].status, BackendToolStatus::failed);
    EXPECT_EQ(tools[2].output, QStringLiteral("l1\nl2"));
    EXPECT_EQ(tools[3].status, BackendToolStatus::complete);
    // A result without a content list is shown as indented JSON, unlike the text parts above,
    // which are joined by line feeds.
    EXPECT_EQ(tools[3].output, QStringLiteral("{\n    \"ok\": true\n}"));
}

// Sub-agent reports arrive as separate frames and are folded into the tool call that started them.
// A report updates the entry with the same id, and the whole list goes out again with the next
// tool event.
TEST(OmpTurnSinkTest, MergesSubagentsIntoTheirToolCall)
{
    SinkRun run;
    // Wraps a complete JSON object as the payload and adds the brace that closes the frame.
    const auto progress = [](const char *payload) {
        return QByteArray(R"({"type":"subagent_progress","payload":)") + payload + "}";
    };
    run.play({progress(R"({"parentToolCallId":"unknown","progress":{"id":"a","description":"lost"}})"),
              R"({"type":"tool_execution_start","toolCallId":"t1","toolName":"task"})",
              progress(R"({"parentToolCallId":"t1","index":2,"progress":{"id":"c","task":"Third","agent":"scout",)"
                       R"("currentTool":"grep","currentToolArgs":"x"}})"),
              progress(R"({"parentToolCallId":"t1","index":0,"task":"Second","progress":{"id":"b","status":"failed"}})"),
              R"({"type":"subagent_lifecycle","payload":{"parentToolCallId":"t1","id":"a","description":"First",)"
              R"("agent":"","status":"aborted"}})",
              progress(R"({"parentToolCallId":"t1","index":0,"progress":{"id":"b","description":" ","status":"completed"}})"),
              progress(R"({"parentToolCallId":"t1","progress":{"task":"no id"}})"),
              R"({"type":"tool_execution_end","toolCallId":"t1","toolName":"task"})",
              R"({"type":"agent_end"})"});
    const auto tools = run.tools();
    // Nothing for the unknown parent or the sub-agent without an id.
    ASSERT_EQ(tools.size(), 6u);
    // Sorted by index, with a missing index counting as 0. Both a and b have 0, and a comes first
    // although b was reported earlier. The later blank description of b does not erase "Second",
    // while its status moves from failed to completed. An entry without a status counts as
    // running, and "aborted" is shown as cancelled.
    const QList<BackendSubagent> expected{
        {QStringLiteral("a"), QStringLiteral("First"), QString(), QString(), BackendSubagent::Status::cancelled, 0},
        {QStringLiteral("b"), QStringLiteral("Second"), QString(), QString(), BackendSubagent::Status::completed, 0},
        {QStringLiteral("c"), QStringLiteral("Third"), QStringLiteral("scout"), QStringLiteral("grep · x"),
         BackendSubagent::Status::running, 2},
    };
    // The fifth event follows the last accepted report, so it is the first to show the finished
    // list.
    EXPECT_EQ(tools[4].subagents, expected);
    // The call's end keeps the sub-agents it had.
    EXPECT_EQ(tools[5].subagents, expected);
    EXPECT_EQ(tools[5].status, BackendToolStatus::complete);
}

// Checks the pair of updates around one model call: which provider and model they name, and how
// the token counts are worked out.
TEST(OmpTurnSinkTest, ReportsModelCallsWithUsage)
{
    struct Case
    {
        const char *usage;
        std::optional<BackendTokenUsage> expected;
    };
    // Cached input is added to the input: 10 + 5 = 15, and with 3 for output the total is 18. A
    // total that was sent wins over the sum, so the second case has 9 and not 1 + 2 = 3. Counts
    // that are all zero, strings, fractions or no object at all give no usage.
    const Case cases[] = {
        {R"({"input":10,"cacheRead":5,"output":3})", BackendTokenUsage{15, 5, 3, 0, 18}},
        {R"({"input":1,"output":2,"totalTokens":9})", BackendTokenUsage{1, 0, 2, 0, 9}},
        {R"({"input":0,"output":0})", std::nullopt},
        {R"({"input":"10","output":1.5})", std::nullopt},
        {R"("lots")", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.usage);
        SinkRun run(QStringLiteral("known"), QStringLiteral("old-model"));
        // Replaces both values from the constructor, so neither "known" nor "old-model" may appear
        // below.
        run.sink.setModel(QStringLiteral("anthropic"), QStringLiteral("claude"));
        run.play({R"({"type":"message_start","message":{"role":"assistant","provider":" ","model":"m2"}})",
                  R"({"type":"message_start","message":{"role":"user"}})",
                  QByteArray(R"({"type":"message_end","message":{"role":"assistant","stopReason":"stop","usage":)")
                      + c.usage + "}}",
                  R"({"type":"agent_end"})"});
        // The user's message_start lies between the two and must not count as a model call.
        ASSERT_EQ(run.updates.size(), 2u);
        const BackendModelCall *started = run.updates[0].asModelCall();
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->phase, BackendModelCall::Phase::started());
        // The message has a blank provider, which counts as missing, so the one from setModel() is
        // used. Its model is given and takes precedence over the fallback.
        EXPECT_EQ(started->provider, QStringLiteral("anthropic"));
        EXPECT_EQ(started->model, QStringLiteral("m2"));
        const BackendModelCall *completed = run.updates[1].asModelCall();
        ASSERT_NE(completed, nullptr);
        EXPECT_EQ(completed->phase, BackendModelCall::Phase::completed(QStringLiteral("stop"), c.expected));
        // message_end names no model, so the value from setModel() returns; "m2" applied to the
        // start message alone.
        EXPECT_EQ(completed->model, QStringLiteral("claude"));
    }
}

// A model is named "provider/id", or by its id alone when the provider is blank.
TEST(OmpTurnSinkTest, ReportsSessionConfiguration)
{
    struct Case
    {
        const char *line;
        std::optional<BackendSessionConfiguration> expected;
    };
    // In the third case the provider comes without an id, so the model stays unknown, but the
    // thinking level is still reported. The last case holds nothing usable and yields no update at
    // all, rather than one with two unknown values.
    const Case cases[] = {
        {R"({"type":"config_update","model":{"provider":"p","id":"m"}})",
         BackendSessionConfiguration{BackendConfiguredValue::overridden(QStringLiteral("p/m")),
                                     BackendConfiguredValue::unknown()}},
        {R"({"type":"config_update","model":{"provider":" ","id":"m"},"thinkingLevel":"high"})",
         BackendSessionConfiguration{BackendConfiguredValue::overridden(QStringLiteral("m")),
                                     BackendConfiguredValue::overridden(QStringLiteral("high"))}},
        {R"({"type":"config_update","model":{"provider":"p"},"thinkingLevel":"low"})",
         BackendSessionConfiguration{BackendConfiguredValue::unknown(),
                                     BackendConfiguredValue::overridden(QStringLiteral("low"))}},
        {R"({"type":"config_update","thinkingLevel":""})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SinkRun run;
        run.play({c.line, R"({"type":"agent_end"})"});
        if (!c.expected) {
            EXPECT_TRUE(run.updates.empty());
            continue;
        }
        ASSERT_EQ(run.updates.size(), 1u);
        ASSERT_NE(run.updates[0].asSessionConfiguration(), nullptr);
        EXPECT_EQ(*run.updates[0].asSessionConfiguration(), *c.expected);
    }
}

// A cancel request withdraws an earlier question and is not asked itself. It names the question by
// `targetId`; without one, its own id is used, which is why "c2" is withdrawn.
TEST(OmpTurnSinkTest, PassesUserInterfaceRequestsToTheBackEnd)
{
    SinkRun run;
    run.play({R"({"type":"extension_ui_request","id":"q1","method":"confirm","title":"Go?"})",
              R"({"type":"extension_ui_request","id":"c1","method":"cancel","targetId":"q1"})",
              R"({"type":"extension_ui_request","id":"c2","method":"cancel"})", R"({"type":"agent_end"})"});
    EXPECT_EQ(run.asked, QStringList{QStringLiteral("q1")});
    EXPECT_EQ(run.withdrawn, (QStringList{QStringLiteral("q1"), QStringLiteral("c2")}));
    // Only the interaction the back end gave back is shown.
    ASSERT_EQ(run.updates.size(), 1u);
    ASSERT_NE(run.updates[0].asInteraction(), nullptr);
    EXPECT_EQ(run.updates[0].asInteraction()->id, QStringLiteral("q1"));
}
