/*
 * Drives the OpenClaw back end against a fake gateway and checks what a turn reports, returns,
 * sends and leaves behind. The fixture points HOME at a temporary folder, scripts the gateway's
 * replies and builds the back end on a manual clock. A test then sets onAgent or history, starts a
 * turn with send() and waits for the task, the recorded updates or the gateway's call counts.
 * Handlers read the fixture's fields when they are called, so a field must be set before the
 * request or reconnect that needs it. The tests without a fixture call static functions of the
 * back end directly.
 */
#include "OpenClawBackend.h"
#include "OpenClawTestSupport.h"

#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"
#include "services/WireHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Builds the "groups" value of a tools.effective reply as one group: {"read"} becomes
// [{"tools":[{"id":"read"}]}]. No ids still give one group, with an empty tool list.
QJsonArray tools(const QStringList &ids)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{QStringLiteral("id"), id}});
    return QJsonArray{QJsonObject{{QStringLiteral("tools"), list}}};
}

// Turns a sequence into one string, so a single comparison covers content, order and length, and a
// failure prints both lists whole.
std::string joined(const QStringList &lines)
{
    return lines.join(u'\n').toStdString();
}

// One line per update, so a sequence reads as a list.
QString line(const BackendUpdate &update)
{
    // Kinds that break out of the switch end up as "?", so an update no test expects still takes a
    // line and upsets the comparison and the size checks.
    switch (update.kind()) {
    case BackendUpdate::Kind::delta:
        return QStringLiteral("delta ") + *update.asDelta();
    case BackendUpdate::Kind::answer:
        return QStringLiteral("answer ") + *update.asAnswer();
    case BackendUpdate::Kind::tool: {
        const BackendToolEvent &tool = *update.asTool();
        // The status word is looked up by the enum's integer value, so the table must keep the
        // enum's order. Passing the four values in one arg() call keeps a "%1" inside a preview
        // from being replaced. An empty preview leaves a trailing space, which expected lines must
        // include.
        return QStringLiteral("tool %1 %2 %3 %4")
            .arg(tool.id, tool.name, QString::fromLatin1(EnumTable<BackendToolStatus>::entries[int(tool.status)].raw.data()), tool.preview);
    }
    case BackendUpdate::Kind::media:
        return QStringLiteral("media ") + update.asMedia()->name.value_or(QString());
    case BackendUpdate::Kind::interaction:
        return QStringLiteral("interaction %1 %2")
            .arg(update.asInteraction()->id,
                 QString::fromLatin1(EnumTable<BackendInteractionStatus>::entries[int(update.asInteraction()->status)].raw.data()));
    case BackendUpdate::Kind::sessionConfiguration:
        return QStringLiteral("configuration ") + update.asSessionConfiguration()->model.value().value_or(QString());
    case BackendUpdate::Kind::configurationAccepted:
        return QStringLiteral("accepted effort");
    case BackendUpdate::Kind::modelCall:
    case BackendUpdate::Kind::queued:
        break;
    }
    return QStringLiteral("?");
}

// Holds one scripted gateway and one back end per test. The defaults let a run be accepted as "r1"
// and then stay open; what happens next is up to onAgent.
class OpenClawTurnTest : public ::testing::Test
{
protected:
    // Changes the environment before stateFolder() is called below, so the folder handed to the
    // back end is worked out with the temporary HOME and without a state folder set in the
    // developer's shell.
    OpenClawTurnTest()
        : previousHome(qgetenv("HOME"))
    {
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("OPENCLAW_STATE_DIR");
        QDir(home.path()).mkpath(QStringLiteral(".openclaw/workspace"));
        // The first test's final reply names this file as ~/.openclaw/workspace/out.png and
        // expects it as media.
        QFile out(home.filePath(QStringLiteral(".openclaw/workspace/out.png")));
        out.open(QIODevice::WriteOnly);
        out.write("png bytes");
        out.close();

        // Built afresh from exposedTools on each call, so a test can change the tool policy
        // between two turns.
        gateway.on(QStringLiteral("tools.effective"), [this](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("groups"), tools(exposedTools)}});
        });
        gateway.on(QStringLiteral("sessions.messages.subscribe"), [](const FakeOpenClawCall &call) { call.ok(); });
        gateway.on(QStringLiteral("sessions.patch"), [](const FakeOpenClawCall &call) { call.ok(); });
        gateway.on(QStringLiteral("chat.abort"), [](const FakeOpenClawCall &call) { call.ok(); });
        // The acceptance goes out before onAgent runs, so the run id is sent ahead of the events
        // that carry it. Unless onAgent calls ok(), the request stays open and its own time-out
        // stays pending on the clock, which the timer counts in the tests include.
        gateway.on(QStringLiteral("agent"), [this](const FakeOpenClawCall &call) {
            call.accepted(QJsonObject{{QStringLiteral("runId"), QStringLiteral("r1")}});
            if (onAgent)
                onAgent(call);
        });
        gateway.on(QStringLiteral("chat.history"), [this](const FakeOpenClawCall &call) { call.ok(history); });
        gateway.on(QStringLiteral("question.list"), [](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("questions"), QJsonArray()}});
        });
        // "main" is the agent id that the cancelling test finds again in the chat.abort
        // parameters.
        backend = OpenClawBackend::create(BackendID{QStringLiteral("bot")},
                                          BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()},
                                          gateway.endpoint(), QString(), QStringLiteral("main"), fixedIdentity(), clock, {},
                                          {OpenClawBackend::stateFolder()});
    }
    // HOME belongs to the whole process, so it is put back here; the body runs before the member
    // that owns the temporary folder is destroyed.
    ~OpenClawTurnTest() override { qputenv("HOME", previousHome); }

    // Starts a turn on session "s" and returns at once with an observer of its end. Each update is
    // appended to updates as text. The list is not cleared here, so a test with a second turn
    // clears it first if it counts or compares lines.
    std::shared_ptr<Observed<BackendResult>> send(BackendInput input, CancellationToken token = {})
    {
        return observe(backend->send(QStringLiteral("s"), std::move(input),
                                     [this](BackendUpdate update) -> QCoro::Task<> {
                                         updates.append(line(update));
                                         co_return;
                                     },
                                     std::move(token)));
    }

    static BackendInput text(const QString &words)
    {
        BackendInput input;
        input.text = words;
        return input;
    }

    // Malformed JSON becomes an empty object, so a typing error in a payload shows up as an event
    // without fields, not as a parse failure.
    void event(const QString &name, const char *payload) { gateway.sendEvent(name, json(payload)); }

    // Searches from the newest call back and gives null when the method was not called. The
    // pointer leads into the gateway's own list, so read it at once, before further calls can grow
    // that list.
    [[nodiscard]] const FakeOpenClawCall *lastCall(const QString &method) const
    {
        const QList<FakeOpenClawCall> &calls = gateway.calls();
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->method == method)
                return &*it;
        }
        return nullptr;
    }

    // Counts from the start of the test, not of the turn: the second turn's agent request makes
    // the count 2.
    [[nodiscard]] qsizetype count(const QString &method) const { return gateway.methodsCalled().count(method); }

    QTemporaryDir home;
    // Filled in the constructor's initialiser list, before its body replaces HOME.
    QByteArray previousHome;
    ManualClock clock;
    FakeOpenClawGateway gateway;
    // Both names are needed for a turn to start; the refusal test takes them away.
    QStringList exposedTools{QStringLiteral("read"), QStringLiteral("write")};
    QJsonObject history{{QStringLiteral("messages"), QJsonArray()}};
    // Runs right after each acceptance. While it is empty, an accepted run gets no events and no
    // final reply.
    std::function<void(const FakeOpenClawCall &)> onAgent;
    // Declared after the clock and the gateway, so the fixture lets go of it before either is
    // destroyed.
    std::shared_ptr<OpenClawBackend> backend;
    QStringList updates;
};

} // namespace

// Covers the full path of an agent run: foreign events are dropped, agent events become updates,
// and the agent request's own reply decides the result.
TEST_F(OpenClawTurnTest, AnAgentRunStreamsUpdatesAndEndsWithTheFinalReply)
{
    onAgent = [this](const FakeOpenClawCall &call) {
        // The two thinking pieces "a" and "b" are expected as one update, "ab", placed before the
        // tool's first line.
        event(QStringLiteral("agent"), R"({"runId":"r1","stream":"thinking","data":{"delta":"a"}})");
        event(QStringLiteral("agent"), R"({"runId":"r1","stream":"thinking","data":{"delta":"b"}})");
        // Another run's event must leave no trace, and neither must the final event for another
        // session further down, although that one carries this run's id.
        event(QStringLiteral("agent"), R"({"runId":"other","stream":"assistant","data":{"text":"not ours"}})");
        event(QStringLiteral("agent"), R"({"runId":"r1","stream":"tool","data":{"phase":"start","toolCallId":"t1","name":"exec","args":{"command":"ls"}}})");
        event(QStringLiteral("agent"), R"({"runId":"r1","stream":"tool","data":{"phase":"result","toolCallId":"t1","name":"exec","result":"out"}})");
        event(QStringLiteral("agent"), R"({"runId":"r1","stream":"assistant","data":{"text":"Done"}})");
        // Once agent events have supplied the text, the chat stream must not report it again:
        // neither this delta nor the final "Done" adds a line.
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"delta","deltaText":"ignored"})");
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"other","state":"final","message":{"text":"wrong session"}})");
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"final","message":{"text":"Done"}})");
        // Ends the turn without waiting out the grace period. The blank payload is skipped, and
        // each media URL becomes an update named after its last path segment.
        call.ok(json(R"({"result":{"payloads":[{"text":"Here"},{"text":" "},
            {"mediaUrls":["https://x.example/chart.png","~/.openclaw/workspace/out.png"]}]}})"));
    };
    BackendInput input = text(QStringLiteral("Plot it"));
    input.turnID = QStringLiteral("turn-1");
    // The two deliveries take different routes: the inline image travels as data in the request,
    // while the staged PDF is named by its path in the message text.
    input.attachments = {BackendAttachment{QStringLiteral("i"), QStringLiteral("Image/PNG"), QStringLiteral("in.png"),
                                           BackendAttachment::Delivery::inline_("PNG")},
                         BackendAttachment{QStringLiteral("p"), QStringLiteral("application/pdf"), QStringLiteral("in.pdf"),
                                           BackendAttachment::Delivery::staged(QStringLiteral("/tmp/in.pdf"))}};
    auto turn = send(input);
    waitDone(turn);
    // The line for the completed tool ends in a space because its preview is empty; the output
    // "out" is not shown there.
    EXPECT_EQ(joined(updates), joined((QStringList{QStringLiteral("tool r1:thinking:1 _thinking thinking ab"),
                                    QStringLiteral("tool t1 exec working ls"), QStringLiteral("tool t1 exec complete "),
                                    QStringLiteral("answer Done"), QStringLiteral("answer Here"),
                                    QStringLiteral("media chart.png"), QStringLiteral("media out.png")})));
    // The text of the final reply wins over the streamed "Done".
    EXPECT_EQ(turn->value->text, QStringLiteral("Here"));
    EXPECT_FALSE(turn->value->reportedFailure);
    // The order matters: the tool policy is checked before anything starts, and the subscription
    // precedes the run, whose first events could otherwise be missed. With no configuration change
    // and no lost socket, neither sessions.patch nor chat.history is called.
    EXPECT_EQ(joined(gateway.methodsCalled()),
              joined((QStringList{QStringLiteral("tools.effective"), QStringLiteral("sessions.messages.subscribe"), QStringLiteral("agent")})));

    const QJsonObject params = lastCall(QStringLiteral("agent"))->params.toObject();
    EXPECT_EQ(params.value(QStringLiteral("message")),
              QJsonValue(QStringLiteral("Plot it\n\nATTACHMENT: /tmp/in.pdf  (in.pdf, application/pdf)")));
    // The caller's turn id doubles as the idempotency key.
    EXPECT_EQ(params.value(QStringLiteral("idempotencyKey")), QJsonValue(QStringLiteral("turn-1")));
    // "UE5H" is the base64 form of the three bytes "PNG", and sizeBytes counts those bytes, not
    // the four characters. The mixed-case MIME type is recognised as an image yet passed on
    // unchanged.
    EXPECT_EQ(params.value(QStringLiteral("attachments")),
              QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                                {QStringLiteral("mimeType"), QStringLiteral("Image/PNG")},
                                                {QStringLiteral("fileName"), QStringLiteral("in.png")},
                                                {QStringLiteral("content"), QStringLiteral("UE5H")},
                                                {QStringLiteral("sizeBytes"), 3}}}));
    EXPECT_TRUE(params.value(QStringLiteral("extraSystemPrompt")).toString().contains(OpenClawBackend::deliveryGuidance()));
    EXPECT_FALSE(params.contains(QStringLiteral("thinking")));
    // The run entry and the event subscription last no longer than the turn; an entry left here
    // would pile up with each run.
    EXPECT_TRUE(backend->turnsByRun().isEmpty());
    EXPECT_EQ(backend->connection()->subscriberCount(), 0);
}

// Here text comes from chat events alone. The first turn has to end without the agent request's
// reply, the second through an aborted run.
TEST_F(OpenClawTurnTest, ChatEventsAbortedRunsAndAFinalReplyThatNeverComes)
{
    onAgent = [this](const FakeOpenClawCall &) {
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"delta","deltaText":"Hel"})");
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"delta","deltaText":"lo"})");
        // With "replace" the text stands for everything so far, so it is reported as an answer,
        // not as a delta to append.
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"delta","deltaText":"Hi","replace":true})");
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"final","message":{"text":"Hi there"}})");
    };
    auto late = send(text(QStringLiteral("hello")));
    // The grace timer joins the agent request's own once the final event is in.
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 3 && clock.pendingTimers() == 2; }));
    // Pins the grace period to the millisecond: one short of it the turn is still open, and the
    // last one closes it.
    advanceAndSettle(clock, OpenClawBackend::finalReplyGrace - 1ms);
    EXPECT_FALSE(late->done);
    advanceAndSettle(clock, 1ms);
    waitDone(late);
    EXPECT_EQ(joined(updates), joined((QStringList{QStringLiteral("delta Hel"), QStringLiteral("delta lo"), QStringLiteral("answer Hi")})));
    // The final event's text is the result although it was not sent out as an update.
    EXPECT_EQ(late->value->text, QStringLiteral("Hi there"));

    updates.clear();
    // An abort needs no grace period, as the clock is not moved here. The task itself succeeds: it
    // returns the partial text and carries the cancellation in reportedFailure.
    onAgent = [this](const FakeOpenClawCall &) {
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"delta","deltaText":"part"})");
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"aborted"})");
    };
    auto aborted = send(text(QStringLiteral("again")));
    waitDone(aborted);
    EXPECT_EQ(aborted->value->text, QStringLiteral("part"));
    EXPECT_EQ(aborted->value->reportedFailure, QStringLiteral("The run was cancelled."));
}

// Drops the socket twice: once while the gateway still lists the run as in flight, and once when
// just its stored answer is left.
TEST_F(OpenClawTurnTest, ALostStreamIsRecoveredFromTheHistory)
{
    onAgent = [this](const FakeOpenClawCall &) {
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"delta","deltaText":"Wor"})");
    };
    // Must be in place before the drop, since the back end asks for it on reconnecting. Its "Work"
    // extends the "Wor" already streamed and is reported as an answer.
    history = json(R"({"inFlightRun":{"runId":"r1","text":"Work"},"messages":[]})");
    auto turn = send(text(QStringLiteral("go")));
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 1; }));
    gateway.dropAll();
    // Back on a new socket, the run still in flight: events again.
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("chat.history")) == 1; }));
    // Sent after the history request has been seen, so it goes out on the new socket and not into
    // the gap between the two.
    event(QStringLiteral("agent"), R"({"runId":"r1","stream":"assistant","data":{"text":"Work done"}})");
    // This final event has no message, so the last answer, "Work done", becomes the result.
    event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"final"})");
    waitDone(turn);
    EXPECT_EQ(joined(updates), joined((QStringList{QStringLiteral("delta Wor"), QStringLiteral("answer Work"), QStringLiteral("answer Work done")})));
    EXPECT_EQ(turn->value->text, QStringLiteral("Work done"));
    // The new socket needs its own subscription, hence one before the drop and one after it.
    EXPECT_EQ(count(QStringLiteral("sessions.messages.subscribe")), 2);

    // Gone for good this time, the run's answer already in the history.
    updates.clear();
    // Without inFlightRun the run counts as over. The answer is picked by run id, so the newer
    // message of "r2" must not be taken.
    history = json(R"({"messages":[{"role":"assistant","__openclaw":{"runId":"r1"},"text":"Recovered"},
                                   {"role":"assistant","runId":"r2","text":"later run"}]})");
    onAgent = {};
    auto recovered = send(text(QStringLiteral("again")));
    // Two because the first turn's request counts as well. The request must have arrived, and the
    // acceptance been delivered by the pump below, before the drop, so that the back end knows
    // which run to look for.
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("agent")) == 2; }));
    pumpEvents();
    gateway.dropAll();
    waitDone(recovered);
    EXPECT_EQ(joined(updates), "answer Recovered");
    EXPECT_EQ(recovered->value->text, QStringLiteral("Recovered"));
}

// A slash command goes through chat.send, and a status of "ok" means it is already finished. Its
// answer can then be found just in the history, which stays empty here, so the retries run out.
TEST_F(OpenClawTurnTest, ACommandThatCompletedAtOnceReadsTheHistoryFiveTimes)
{
    gateway.on(QStringLiteral("models.list"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    gateway.on(QStringLiteral("agents.list"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    // The capabilities call below fetches this list, and it has to come before the turn so that
    // "/STATUS" is known as a command.
    gateway.on(QStringLiteral("commands.list"), [](const FakeOpenClawCall &call) {
        call.ok(json(R"({"commands":[{"name":"Status","source":"native","scope":"both"}]})"));
    });
    gateway.on(QStringLiteral("chat.send"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("runId"), QStringLiteral("r9")}, {QStringLiteral("status"), QStringLiteral("ok")}});
    });
    (void)runSync(backend->capabilities());
    auto turn = send(text(QStringLiteral("  /STATUS \t")));
    // Each wait doubles the last, 3000 ms in total. Four waits separate five reads, and the fifth
    // is not followed by another wait.
    const Duration waits[] = {200ms, 400ms, 800ms, 1600ms};
    for (qsizetype reads = 1; reads <= 4; ++reads) {
        // The read is answered before the back end schedules its wait: advance only once it has
        // (a request's own time-out may be pending meanwhile, so look for the wait's deadline).
        const Instant due = clock.now() + waits[reads - 1];
        ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("chat.history")) == reads && clock.hasTimerAt(due); }));
        // One millisecond before the deadline no new read may happen; the next millisecond sets it
        // off.
        advanceAndSettle(clock, waits[reads - 1] - 1ms);
        EXPECT_EQ(count(QStringLiteral("chat.history")), reads);
        advanceAndSettle(clock, 1ms);
    }
    EXPECT_EQ(waitError(turn), QStringLiteral("nemba:history_required: Reload the session to recover this OpenClaw run."));
    EXPECT_EQ(count(QStringLiteral("chat.history")), 5);
    // The command had already completed, so giving up leaves nothing to abort.
    EXPECT_EQ(count(QStringLiteral("chat.abort")), 0);
    // Surrounding white space is gone, and the name is spelt as the gateway listed it, not as
    // typed.
    EXPECT_EQ(lastCall(QStringLiteral("chat.send"))->params.toObject().value(QStringLiteral("message")),
              QJsonValue(QStringLiteral("/Status")));
    EXPECT_TRUE(backend->turnsByRun().isEmpty());
}

// Checks the recogniser alone, with a hand-made table. Keys are lower-case names; each value holds
// the spelling to send and whether text may follow the name.
TEST_F(OpenClawTurnTest, SlashCommandRecognition)
{
    const QHash<QString, OpenClawBackend::SlashDispatch> commands{
        {QStringLiteral("status"), {QStringLiteral("Status"), false}}, {QStringLiteral("model"), {QStringLiteral("model"), true}}};
    // "/STATUS" is looked up as "status" and comes back as "/Status". Text after it is refused, on
    // the same line or the next, because its flag is false. For "model" the flag is true, and the
    // double space before the argument is kept.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"/STATUS", QStringLiteral("/Status")},
        {"\n /status  \n", QStringLiteral("/Status")},
        {"/status now", std::nullopt},
        {"/status\nnow", std::nullopt},
        {"/model  gpt x", QStringLiteral("/model  gpt x")},
        {"/", std::nullopt},
        {"/ status", std::nullopt},
        {"/unknown", std::nullopt},
        {"status", std::nullopt},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(OpenClawBackend::slashCommandText(QString::fromUtf8(input), commands), expected) << input;
}

// Cancels a run that has been accepted but has produced nothing yet.
TEST_F(OpenClawTurnTest, CancellingAbortsTheRunAndLeavesNothingBehind)
{
    auto token = CancellationToken::create();
    auto turn = send(text(QStringLiteral("long")), token);
    // Waits for the run to be recorded, because the abort below has to name its id.
    ASSERT_TRUE(waitUntil([&] { return backend->turnsByRun().size() == 1; }));
    // The input has no turn id, so one is generated; 36 characters is the length of a UUID with
    // hyphens and without braces.
    EXPECT_EQ(backend->turnsByRun().value(QStringLiteral("r1")).size(), 36);
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    EXPECT_TRUE(isCancellationError(turn->error));
    // Stops the test here if no abort was sent, as the next check dereferences the pointer.
    ASSERT_TRUE(lastCall(QStringLiteral("chat.abort")));
    EXPECT_EQ(lastCall(QStringLiteral("chat.abort"))->params,
              QJsonValue(QJsonObject{{QStringLiteral("sessionKey"), QStringLiteral("s")},
                                     {QStringLiteral("agentId"), QStringLiteral("main")},
                                     {QStringLiteral("runId"), QStringLiteral("r1")}}));
    EXPECT_TRUE(backend->turnsByRun().isEmpty());
    EXPECT_EQ(backend->connection()->subscriberCount(), 0);
}

// Each refusal must come before the agent request is made, and the sentences show which check
// speaks first.
TEST_F(OpenClawTurnTest, RefusalsBeforeTheRunStarts)
{
    // Tool names are compared with their case, so "Write" does not stand in for "write".
    exposedTools = {QStringLiteral("read"), QStringLiteral("Write")};
    EXPECT_EQ(waitError(send(text(QStringLiteral("hi")))),
              QStringLiteral("This OpenClaw bot cannot provide consistent file input and output because its effective tool "
                             "policy does not expose: write. Allow the missing tool for this agent."));
    // With no tools the message lists both names. The input also holds an unusable attachment,
    // which shows that the tool policy is checked first.
    exposedTools = {};
    BackendInput svg = text(QStringLiteral("hi"));
    svg.attachments = {BackendAttachment{QStringLiteral("i"), QStringLiteral("image/svg+xml"), QStringLiteral("a.svg"),
                                         BackendAttachment::Delivery::inline_("<svg/>")}};
    EXPECT_EQ(waitError(send(svg)),
              QStringLiteral("This OpenClaw bot cannot provide consistent file input and output because its effective tool "
                             "policy does not expose: read, write. Allow the missing tool for this agent."));
    exposedTools = {QStringLiteral("read"), QStringLiteral("write")};
    // The same input now passes the tool check and fails on its type: although its MIME type
    // starts with "image/", SVG is not accepted as inline image data.
    EXPECT_EQ(waitError(send(svg)), QStringLiteral("OpenClaw needs a staged path to read this file type."));

    BackendInput inherit = text(QStringLiteral("hi"));
    inherit.configuration.model = BackendOverrideChange::inherit();
    EXPECT_EQ(waitError(send(inherit)), QStringLiteral("OpenClaw does not reset a session model."));
    BackendInput blankModel = text(QStringLiteral("hi"));
    // A name of nothing but white space is turned down like an unavailable model.
    blankModel.configuration.model = BackendOverrideChange::set(QStringLiteral(" "));
    EXPECT_EQ(waitError(send(blankModel)),
              QStringLiteral("OpenClaw did not report this model as available. Configure its provider in OpenClaw, then reconnect."));
    // None of the five refusals started a run or changed the session.
    EXPECT_EQ(count(QStringLiteral("agent")), 0);
    EXPECT_EQ(count(QStringLiteral("sessions.patch")), 0);
    EXPECT_EQ(backend->connection()->subscriberCount(), 0);

    // The gateway answers the run at once, with no acceptance first.
    gateway.on(QStringLiteral("agent"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    // A plain reply is not an acceptance, even a successful one. This turn got as far as sending
    // the agent request, so the subscriber check after it covers clean-up on a later path than the
    // refusals above.
    EXPECT_EQ(waitError(send(text(QStringLiteral("hi")))), QStringLiteral("OpenClaw did not accept the agent run."));
    EXPECT_EQ(backend->connection()->subscriberCount(), 0);
}

TEST(OpenClawAttachments, ImageLimits)
{
    const auto image = [](qsizetype bytes) {
        return BackendAttachment{QStringLiteral("i"), QStringLiteral("image/png"), QStringLiteral("a.png"),
                                 BackendAttachment::Delivery::inline_(QByteArray(bytes, 'x'))};
    };
    // Reduces success and refusal to one string. Just BackendError is caught, so another exception
    // type still fails the test.
    const auto check = [&](qsizetype bytes, std::int64_t maxPayload, std::optional<std::int64_t> maxImage,
                           std::optional<std::int64_t> maxAttachment) -> QString {
        try {
            (void)OpenClawBackend::attachmentPayloads({image(bytes)}, maxPayload, maxImage, maxAttachment);
            return QStringLiteral("ok");
        } catch (const BackendError &error) {
            return error.description();
        }
    };
    const QString tooLarge = QStringLiteral("The attachment is larger than OpenClaw allows.");
    const QString frame = QStringLiteral("The attachment is larger than OpenClaw's frame limit.");
    // The image limit is inclusive and takes the place of the general attachment limit, here a
    // mere 1 byte. The huge payload size keeps the frame check out of the way.
    EXPECT_EQ(check(5'000'000, 1LL << 40, 5'000'000, 1), QStringLiteral("ok"));
    EXPECT_EQ(check(5'000'001, 1LL << 40, 5'000'000, std::nullopt), tooLarge);
    // Without an image limit the general one applies, and it is inclusive too.
    EXPECT_EQ(check(101, 1LL << 40, std::nullopt, 100), tooLarge);
    EXPECT_EQ(check(100, 1LL << 40, std::nullopt, 100), QStringLiteral("ok"));
    // 750 bytes are 1000 base64 characters, 753 are 1004.
    EXPECT_EQ(check(750, 2024, std::nullopt, std::nullopt), QStringLiteral("ok"));
    // Base64 works in groups of three bytes, so 751 bytes already need 251 groups, or 1004
    // characters. At 1000 characters the frame has 1024 to spare and passes; four more characters
    // are too many.
    EXPECT_EQ(check(751, 2024, std::nullopt, std::nullopt), frame);

    BackendAttachment stagedImage = image(1);
    // An image with a path but no inline data is refused, not skipped.
    stagedImage.delivery = BackendAttachment::Delivery::staged(QStringLiteral("/tmp/a.png"));
    EXPECT_THROW((void)OpenClawBackend::attachmentPayloads({stagedImage}, 1LL << 40, std::nullopt, std::nullopt), BackendError);
    BackendAttachment pdf{QStringLiteral("p"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"),
                          BackendAttachment::Delivery::stagedInline(QStringLiteral("/tmp/a.pdf"), "%PDF")};
    // The PDF has both a path and bytes, but just images are sent as payloads, so it adds none and
    // is named in the message instead.
    EXPECT_TRUE(OpenClawBackend::attachmentPayloads({pdf}, 1LL << 40, std::nullopt, std::nullopt).isEmpty());

    BackendInput input;
    input.attachments = {pdf};
    // With no text set, the attachment line stands alone, without the blank line that would
    // otherwise separate it from the prompt.
    EXPECT_EQ(OpenClawBackend::agentRunMessage(input), QStringLiteral("ATTACHMENT: /tmp/a.pdf  (a.pdf, application/pdf)"));
}

// Covers how recovery finds a run's answer: by run id where messages carry one, else by comparing
// text with what was streamed.
TEST(OpenClawRecovery, AssistantMessageOfRun)
{
    const QJsonArray messages = QJsonDocument::fromJson(R"([
        {"role":"assistant","__openclaw":{"runId":"r1"},"text":"first"},
        {"role":"assistant","run_id":"r2","text":"second"},
        {"role":"user","runId":"r1","text":"asked"}])").array();
    // The user message also carries "r1" and comes later, so the role has to be checked as well as
    // the id.
    EXPECT_EQ(OpenClawBackend::assistantMessageOfRun(messages, QStringLiteral("r1"), QString())->value(QStringLiteral("text")),
              QJsonValue(QStringLiteral("first")));
    const QJsonArray untagged = QJsonDocument::fromJson(R"([{"role":"assistant","text":"Hello wor"}])").array();
    // An untagged message matches when either text begins with the other: the history may be ahead
    // of the stream, or, as in the next check, behind it.
    EXPECT_TRUE(OpenClawBackend::assistantMessageOfRun(untagged, QStringLiteral("r1"), QStringLiteral("Hello")));
    EXPECT_TRUE(OpenClawBackend::assistantMessageOfRun(untagged, QStringLiteral("r1"), QStringLiteral("Hello world")));
    EXPECT_FALSE(OpenClawBackend::assistantMessageOfRun(untagged, QStringLiteral("r1"), QStringLiteral("Bye")));
    // With nothing streamed there is no text to compare, so the untagged message is not claimed
    // for the run.
    EXPECT_FALSE(OpenClawBackend::assistantMessageOfRun(untagged, QStringLiteral("r1"), QString()));
    // A run id that is not a string is ignored; the next check shows the search moving on to
    // idempotencyKey.
    EXPECT_FALSE(OpenClawBackend::messageRunID(json(R"({"runId":7})")));
    EXPECT_EQ(OpenClawBackend::messageRunID(json(R"({"runId":7,"idempotencyKey":"k"})")), QStringLiteral("k"));
}

// Follows a question from its event during the turn to an answer given after the turn has ended.
TEST_F(OpenClawTurnTest, AQuestionDuringTheTurnIsReportedAndAnswered)
{
    const QJsonObject question = json(R"({"id":"q-1","sessionKey":"s","runId":"r1",
        "questions":[{"questionId":"colour","question":"Which colour?","options":["Red","Blue"]}]})");
    // Captures the question by value because the handler is stored; the same object later fills
    // the gateway's list.
    onAgent = [this, question](const FakeOpenClawCall &) {
        event(QStringLiteral("agent"), R"({"runId":"r1","stream":"thinking","data":{"text":"pondering"}})");
        gateway.sendEvent(QStringLiteral("question.requested"), question);
        event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"final","message":{"text":"Red it is"}})");
    };
    BackendInput input = text(QStringLiteral("Paint"));
    input.turnID = QStringLiteral("turn-7");
    auto turn = send(input);
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 2; }));
    EXPECT_EQ(joined(updates), joined((QStringList{QStringLiteral("tool r1:thinking:1 _thinking thinking pondering"),
                                    QStringLiteral("interaction q-1 pending")})));
    // The shown request keeps the id of the turn that raised it, which ties the question to that
    // turn after it ends.
    EXPECT_EQ(backend->shownRequests().value(QStringLiteral("q-1")).interaction.sourceTurnID, QStringLiteral("turn-7"));
    // As the agent request gets no reply, the turn waits out the grace period; the second timer
    // shows that this wait has begun.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 2; }));
    advanceAndSettle(clock, OpenClawBackend::finalReplyGrace);
    waitDone(turn);

    // Shared by reference between the two handlers below: resolving empties it, so the next
    // question.list no longer offers the question.
    QJsonArray listed{question};
    gateway.on(QStringLiteral("question.list"), [&listed](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("questions"), listed}});
    });
    gateway.on(QStringLiteral("question.resolve"), [&listed](const FakeOpenClawCall &call) {
        listed = {};
        call.ok(QJsonObject{{QStringLiteral("status"), QStringLiteral("answered")}});
    });
    const BackendInteraction answered = runSync(backend->respond(
        QStringLiteral("s"), QStringLiteral("q-1"), BackendInteractionResolution::question({{QStringLiteral("colour"), {QStringLiteral("Red")}}})));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    // The inner "answers" maps each question id to a list of choices, so a single choice is still
    // sent as an array.
    EXPECT_EQ(lastCall(QStringLiteral("question.resolve"))->params,
              QJsonValue(json(R"({"id":"q-1","answers":{"answers":{"colour":["Red"]}}})")));
    EXPECT_TRUE(runSync(backend->pendingInteractions(QStringLiteral("s"))).isEmpty());
    // An answered question must also leave the back end's own record, not just the gateway's list.
    EXPECT_TRUE(backend->shownRequests().isEmpty());
}

// The question disappears while the socket is down, so no event tells of its end and the back end
// has to ask.
TEST_F(OpenClawTurnTest, AfterALostStreamAVanishedQuestionIsReportedOnceAsResolved)
{
    onAgent = [this](const FakeOpenClawCall &) {
        gateway.sendEvent(QStringLiteral("question.requested"), json(R"({"id":"q-9","sessionKey":"s","runId":"r1",
            "questions":[{"questionId":"a","question":"Go on?","options":["Yes"]}]})"));
    };
    // NOT_FOUND for a question already shown is reported as resolved and does not fail the turn.
    gateway.on(QStringLiteral("question.get"), [](const FakeOpenClawCall &call) {
        call.error(QStringLiteral("NOT_FOUND"), QStringLiteral("no such question"));
    });
    // The run is still in flight but has no text, so recovery adds no answer line to the updates.
    history = json(R"({"inFlightRun":{"runId":"r1"}})");
    auto turn = send(text(QStringLiteral("go")));
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 1; }));
    gateway.dropAll();
    // The second update can come just from the look-up after reconnecting, so once it is here the
    // final event can go out on the new socket.
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 2; }));
    event(QStringLiteral("chat"), R"({"runId":"r1","sessionKey":"s","state":"final","message":{"text":"Went on"}})");
    waitDone(turn);
    // Exactly two lines: the question is neither shown again after the reconnect nor reported as
    // resolved twice.
    EXPECT_EQ(joined(updates), joined((QStringList{QStringLiteral("interaction q-9 pending"), QStringLiteral("interaction q-9 resolved")})));
    EXPECT_EQ(turn->value->text, QStringLiteral("Went on"));
    EXPECT_FALSE(backend->shownRequests().contains(QStringLiteral("q-9")));
    EXPECT_EQ(lastCall(QStringLiteral("question.get"))->params, QJsonValue(json(R"({"id":"q-9"})")));
}
