// Agent turns traced on the crash reporter: the real delegation center over a
// scripted bot and over the HTTPS fake Responses server, and the trace's rules.
#include "Telemetry.h"
#include "TelemetryTurnTracing.h"

#include "DelegationCenterTestSupport.h"
#include "HttpsBotRoutes.h"
#include "TelemetryTestSupport.h"

#include "backend/ResponsesBackendFactory.h"
#include "foundation/async/AsyncResult.h"

#include <QJsonArray>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::test;

namespace {

using Step = ScriptedBackend::Step;

// Wraps one tool status in a scripted backend update. The id ties together the events of one tool
// call, while the name ends up in the span's description; the three empty arguments are not needed
// by these tests.
Step tool(const QString &id, const QString &name, BackendToolStatus status)
{
    return ScriptedBackend::update(BackendUpdate::tool(BackendToolEvent(id, name, {}, {}, {}, status)));
}

// Leaves the call's phase at its default, which stands for a call that begins. A missing model is
// allowed and shows up as "chat unknown" in the span's description.
Step modelStarted(std::optional<QString> model, std::optional<QString> provider = std::nullopt)
{
    BackendModelCall call;
    call.model = std::move(model);
    call.provider = std::move(provider);
    return ScriptedBackend::update(BackendUpdate::modelCall(call));
}

// Only the response model is set on the finished call, so the span's request model and provider
// must come from the earlier start. A missing stop reason counts as success.
Step modelCompleted(std::optional<QString> stopReason, std::optional<BackendTokenUsage> usage,
                    std::optional<QString> responseModel = std::nullopt)
{
    BackendModelCall call;
    call.phase = BackendModelCall::Phase::completed(std::move(stopReason), usage);
    call.responseModel = std::move(responseModel);
    return ScriptedBackend::update(BackendUpdate::modelCall(call));
}

// A started client whose records a sink keeps.
struct TracedClient
{
    // Declared before the client so that it outlives it. The pointer given to the client has a
    // deleter that does nothing, since the sink is a member here.
    RecordingSink sink;
    CrashReportClient client{std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {})};
    QTemporaryDir state;
    // Declared last and therefore destroyed first, while the client and the state folder it was
    // started with still exist.
    std::unique_ptr<TelemetryRun> run;

    TracedClient()
    {
        Telemetry::Environment environment;
        environment.enabled = true;
        // A temporary folder for each instance keeps stored telemetry state from passing between
        // tests or touching the user's own.
        environment.stateFolder = state.path();
        run = Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("id"), environment);
        LogForwarding::install({});
    }

    [[nodiscard]] QList<QJsonObject> transactions() const { return sink.of(QStringLiteral("transaction")); }
};

QJsonObject rootOf(const QJsonObject &transaction)
{
    // The root span is kept under contexts.trace, apart from the child spans in the "spans" array.
    // Absent keys give an empty object, so a malformed transaction fails the comparison instead of
    // crashing.
    return transaction.value("contexts").toObject().value("trace").toObject();
}

// "op description status" per span, in the order they finished.
QStringList spanLines(const QJsonObject &transaction)
{
    QStringList lines;
    for (const QJsonValue &span : transaction.value("spans").toArray()) {
        const QJsonObject object = span.toObject();
        // The three strings are filled in by a single arg() call, so a percent sign within a
        // description is not taken for a placeholder.
        lines.append(QStringLiteral("%1 %2 %3").arg(object.value("op").toString(), object.value("description").toString(),
                                                    object.value("status").toString()));
    }
    return lines;
}

// Returns the first span with this description, or an empty object if there is none, which then
// fails the comparison with the expected data.
QJsonObject spanNamed(const QJsonObject &transaction, const QString &description)
{
    for (const QJsonValue &span : transaction.value("spans").toArray()) {
        if (span.toObject().value("description").toString() == description)
            return span.toObject();
    }
    return {};
}

// Runs the scripted backend of the base fixture with tracing attached, so that what a turn reports
// can be read back through traced.transactions().
class TelemetryTracedCenter : public DelegationCenterFixture
{
protected:
    TracedClient traced;

    void SetUp() override
    {
        // The base must run first, because the registry and the store dereferenced below come from
        // it. The center assigned at the end takes the place of any the base made, as tracing is
        // handed over at construction.
        DelegationCenterFixture::SetUp();
        DelegationCenter::Services services;
        services.clock = &clock;
        // Reads the fixture's wallClock at each call instead of copying it, so a test that moves
        // the time is followed.
        services.now = [this] { return wallClock; };
        services.tracing = std::make_shared<TelemetryTurnTracing>(traced.client);
        center = std::make_unique<DelegationCenter>(*registry, *store, services);
    }
};

} // namespace

TEST_F(TelemetryTracedCenter, ATurnWithTwoModelCallsAndTwoToolsGivesItsSpansAndUsage)
{
    ScriptedBackend::Turn turn;
    // Events of calls and tools overlap on purpose. The repeated "working" of t1 must not open a
    // second span, the thinking entry r1 must yield none, and t2 stays open across the end of the
    // first model call.
    turn.steps = {
        modelStarted(QStringLiteral("gpt-x"), QStringLiteral("openai")),
        tool(QStringLiteral("t1"), QStringLiteral("search"), BackendToolStatus::working),
        tool(QStringLiteral("r1"), QString(BackendToolEvent::thinkingName), BackendToolStatus::thinking),
        tool(QStringLiteral("t2"), QStringLiteral("read"), BackendToolStatus::working),
        tool(QStringLiteral("t1"), QStringLiteral("search"), BackendToolStatus::working),
        modelCompleted(QStringLiteral("end_turn"), BackendTokenUsage{10, 2, 5, 0, 15}, QStringLiteral("gpt-x-0501")),
        tool(QStringLiteral("t1"), QStringLiteral("search"), BackendToolStatus::complete),
        tool(QStringLiteral("r1"), QString(BackendToolEvent::thinkingName), BackendToolStatus::complete),
        modelStarted(std::nullopt),
        tool(QStringLiteral("t2"), QStringLiteral("read"), BackendToolStatus::failed),
        modelCompleted(QStringLiteral("error"), BackendTokenUsage{1, 0, 2, 3, 6}),
    };
    turn.result.text = QStringLiteral("done");
    backend->turns = {turn};
    center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID);
    settle();
    ASSERT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::completed());

    const QList<QJsonObject> transactions = traced.transactions();
    ASSERT_EQ(transactions.size(), 1);
    const QJsonObject transaction = transactions[0];
    const QString agent = BackendKind::responses().displayName();
    EXPECT_EQ(transaction.value("transaction").toString(), QStringLiteral("invoke_agent ") + agent);
    // Spans are listed by when they ended, not when they began: the first call, then t1, then t2
    // as failed, and last the second call. That call names no model and stops with "error", hence
    // "unknown" and internal_error. The turn itself still completes, so the root below is ok.
    EXPECT_EQ(spanLines(transaction), (QStringList{
                                          QStringLiteral("gen_ai.chat chat gpt-x ok"),
                                          QStringLiteral("gen_ai.execute_tool execute_tool search ok"),
                                          QStringLiteral("gen_ai.execute_tool execute_tool read internal_error"),
                                          QStringLiteral("gen_ai.chat chat unknown internal_error"),
                                      }));
    const QJsonObject root = rootOf(transaction);
    EXPECT_EQ(root.value("op").toString(), QStringLiteral("gen_ai.invoke_agent"));
    EXPECT_EQ(root.value("origin").toString(), QStringLiteral("manual.gen_ai"));
    EXPECT_EQ(root.value("status").toString(), QStringLiteral("ok"));
    // The root sums the usage of both calls: input 10 + 1 = 11, cache reads 2 + 0 = 2, output 5 +
    // 2 = 7, reasoning 0 + 3 = 3 and total 15 + 6 = 21.
    EXPECT_EQ(root.value("data").toObject(), (QJsonObject{{"gen_ai.operation.name", "invoke_agent"},
                                                          {"gen_ai.agent.name", agent},
                                                          {"gen_ai.conversation.id", chatID},
                                                          {"gen_ai.usage.input_tokens", 11},
                                                          {"gen_ai.usage.cache_read.input_tokens", 2},
                                                          {"gen_ai.usage.output_tokens", 7},
                                                          {"gen_ai.usage.reasoning.output_tokens", 3},
                                                          {"gen_ai.usage.total_tokens", 21}}));
    // The whole object is compared, so an extra key fails too. The call reported 0 reasoning
    // tokens, and that count is left out instead of being written as 0. The response model stands
    // next to the requested one and does not replace it.
    EXPECT_EQ(spanNamed(transaction, QStringLiteral("chat gpt-x")).value("data").toObject(),
              (QJsonObject{{"gen_ai.operation.name", "chat"},
                           {"gen_ai.provider.name", "openai"},
                           {"gen_ai.request.model", "gpt-x"},
                           {"gen_ai.agent.name", agent},
                           {"gen_ai.conversation.id", chatID},
                           {"gen_ai.response.streaming", true},
                           {"gen_ai.response.model", "gpt-x-0501"},
                           {"gen_ai.usage.input_tokens", 10},
                           {"gen_ai.usage.cache_read.input_tokens", 2},
                           {"gen_ai.usage.output_tokens", 5},
                           {"gen_ai.usage.total_tokens", 15}}));
    // A tool span repeats the agent and conversation of its turn, but carries no token usage.
    EXPECT_EQ(spanNamed(transaction, QStringLiteral("execute_tool read")).value("data").toObject(),
              (QJsonObject{{"gen_ai.operation.name", "execute_tool"},
                           {"gen_ai.tool.name", "read"},
                           {"gen_ai.agent.name", agent},
                           {"gen_ai.conversation.id", chatID}}));
}

TEST_F(TelemetryTracedCenter, ACancelledTurnClosesEverySpanAsCancelled)
{
    // This result is never completed, so the scripted turn stays at its last step with a model
    // call and a tool both open until the cancel arrives.
    AsyncResult<void> never;
    ScriptedBackend::Turn turn;
    turn.steps = {modelStarted(QStringLiteral("m")), tool(QStringLiteral("t1"), QStringLiteral("bash"), BackendToolStatus::working),
                  ScriptedBackend::wait(never)};
    backend->turns = {turn};
    center->send(botID, request(QStringLiteral("slow")), std::nullopt, chatID);
    settle();
    // The first settle() lets the turn reach its waiting step, so both spans are open by now; the
    // one after this lets the cancellation run through before the status is read.
    center->cancelTurn(onlyThread().id);
    settle();
    ASSERT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::cancelled());

    const QList<QJsonObject> transactions = traced.transactions();
    ASSERT_EQ(transactions.size(), 1);
    // Nothing reported an end for either span, so ending the trace has to close them. The tool is
    // closed before the model call, although the call began first.
    EXPECT_EQ(spanLines(transactions[0]), (QStringList{QStringLiteral("gen_ai.execute_tool execute_tool bash cancelled"),
                                                       QStringLiteral("gen_ai.chat chat m cancelled")}));
    EXPECT_EQ(rootOf(transactions[0]).value("status").toString(), QStringLiteral("cancelled"));
    // No usage was reported: the transaction carries none.
    EXPECT_FALSE(rootOf(transactions[0]).value("data").toObject().contains("gen_ai.usage.total_tokens"));
}

TEST(TelemetryTurnTrace, StopReasonsAndUsageWithoutAnOpenCall)
{
    // Just the exact lower-case words "error" and "aborted" change the status. Other spellings,
    // other reasons and no reason at all count as ok.
    const struct
    {
        std::optional<QString> reason;
        SpanStatus status;
    } cases[] = {{std::nullopt, SpanStatus::ok},
                 {QStringLiteral("error"), SpanStatus::internalError},
                 {QStringLiteral("aborted"), SpanStatus::cancelled},
                 {QStringLiteral("Error"), SpanStatus::ok},
                 {QStringLiteral("ABORTED"), SpanStatus::ok},
                 {QStringLiteral("max_tokens"), SpanStatus::ok}};
    for (const auto &c : cases)
        EXPECT_EQ(TelemetryTurnTracing::spanStatus(c.reason), c.status) << c.reason.value_or(QStringLiteral("none")).toStdString();

    TracedClient traced;
    TelemetryTurnTracing tracing(traced.client);
    // Drives the trace directly, without a center, to feed it events in an order that the scripted
    // turns above do not produce.
    const std::shared_ptr<BackendTurnTrace> trace = tracing.startTrace(QStringLiteral("Ada"), QStringLiteral("c"));
    BackendModelCall orphan;
    // This completion has no matching start. It opens no span, yet its usage still counts for the
    // turn, so the root reports a total of 5.
    orphan.phase = BackendModelCall::Phase::completed(std::nullopt, BackendTokenUsage{4, 0, 1, 0, 5});
    trace->recordModelCall(orphan);
    // A tool that is reported complete without having been seen at work leaves no span either,
    // which is why the list of spans ends up empty.
    trace->recordTool(BackendToolEvent(QStringLiteral("x"), QStringLiteral("bash"), {}, {}, {}, BackendToolStatus::complete));
    trace->finish(BackendTurnTrace::Outcome::failed);
    // value(0) returns an empty object if no transaction was sent, so a missing one fails the
    // checks below and does not index past the end.
    const QJsonObject root = rootOf(traced.transactions().value(0));
    EXPECT_EQ(root.value("status").toString(), QStringLiteral("internal_error"));
    EXPECT_EQ(root.value("data").toObject().value("gen_ai.usage.total_tokens").toInt(), 5);
    // The orphan call reported 0 reasoning tokens, and the root leaves out a zero sum just as a
    // call's span leaves out a zero count.
    EXPECT_FALSE(root.value("data").toObject().contains("gen_ai.usage.reasoning.output_tokens"));
    EXPECT_TRUE(traced.transactions().value(0).value("spans").toArray().isEmpty());

    // Before telemetry starts, traces record nothing.
    RecordingSink quiet;
    // start() is not called on this client, unlike the one in TracedClient. A trace can still be
    // started and finished on it without a special case for the caller.
    CrashReportClient idle(std::shared_ptr<TelemetrySink>(&quiet, [](TelemetrySink *) {}));
    TelemetryTurnTracing idleTracing(idle);
    idleTracing.startTrace(QStringLiteral("Ada"), QStringLiteral("c"))->finish(BackendTurnTrace::Outcome::ok);
    EXPECT_TRUE(quiet.envelopes().isEmpty());
}

TEST(TelemetryTracedResponses, AToolCallStreamedByTheFakeServerIsTracedOnTheRealCenter)
{
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    routeDirectBotWithSession(server, QJsonObject{{"id", "s-1"}, {"agent_id", "agent-remote"}, {"title", "Look"}});
    // The stream announces the tool call as in progress and later as completed under the same id,
    // "call-1", which gives the tool span its beginning and its end. The text delta and the final
    // response complete the turn.
    server.route(
        "POST", "/v1/responses",
        FakeHttpResponse::eventStream(
            {{sse(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})")},
             {sse(R"({"type":"response.output_item.added","sequence_number":1,"item":{"id":"call-1","type":"nemba:agent_tool_call","status":"in_progress","name":"web_search","arguments":"{}"}})")},
             {sse(R"({"type":"response.output_item.done","sequence_number":2,"item":{"id":"call-1","type":"nemba:agent_tool_call","status":"completed","name":"web_search","arguments":"{}","output":"found"}})")},
             {sse(R"({"type":"response.output_text.delta","sequence_number":3,"delta":"Found it"})")},
             {sse(R"({"type":"response.completed","sequence_number":4,"response":{"id":"resp-1","status":"completed","model":"m-1","metadata":{},"output":[)"
                  R"({"id":"msg","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Found it"}]}]}})")}}));

    // The settings and the credential store live in memory, so the bot and its key are gone when
    // the test ends.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    RegistryDependencies deps;
    deps.credentials = std::make_shared<InMemoryCredentialStore>();
    deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
    deps.computerTransport = std::make_shared<TestComputerTransport>();
    deps.monitorsNetwork = false;
    deps.now = [] { return Clock::system().now(); };
    // The dependencies are moved into the registry, so they must be filled in completely before
    // this point and not used afterwards.
    BackendRegistry registry(std::move(deps), *defaults, [](const RegistryDependencies &) {
        return std::make_unique<TestConnectionSupervisor>();
    });
    const BackendID botID{QStringLiteral("direct-https")};
    // The address comes from the running server, so the server has to exist before the bot is
    // configured.
    registry.addDirectConfiguration(BackendConfiguration::direct(botID, BackendKind::responses(), QStringLiteral("Remote"),
                                                                 QString(), QString(), server.url().toString()),
                                    QStringLiteral("sk-traced"));

    // The client, the folder and the store are declared outside the block below, so they outlive
    // the center that uses them. The store is in turn destroyed before its folder is removed.
    TracedClient traced;
    QTemporaryDir folder;
    DelegationStore store(folder.path());
    {
        DelegationCenter::Services services;
        services.tracing = std::make_shared<TelemetryTurnTracing>(traced.client);
        DelegationCenter center(registry, store, services);
        center.send(botID, TurnRequest{QStringLiteral("Look it up"), {}, {}}, std::nullopt, QStringLiteral("chat-9"));
        // The answer arrives through real network traffic, so the test waits for the finished
        // transaction instead of settling a scripted turn. The center must stay alive until then,
        // hence the wait inside the block.
        ASSERT_TRUE(waitUntil([&] { return !traced.transactions().isEmpty(); }));
    }
    store.flush();
    // The list cannot be empty here, because the test would have ended at the assertion above;
    // constFirst() requires that.
    const QJsonObject transaction = traced.transactions().constFirst();
    // The tool call is the one span expected: over this backend the turn yields no chat span,
    // although the server names a model.
    EXPECT_EQ(spanLines(transaction), QStringList{QStringLiteral("gen_ai.execute_tool execute_tool web_search ok")});
    EXPECT_EQ(rootOf(transaction).value("status").toString(), QStringLiteral("ok"));
    // The chat id given to send() must come out as the conversation id of the trace, not the
    // session or response id used by the server.
    EXPECT_EQ(rootOf(transaction).value("data").toObject().value("gen_ai.conversation.id").toString(),
              QStringLiteral("chat-9"));
}
