/*
 * Runs an OmpRpcConnection against a scripted child process and checks its requests, replies,
 * deadlines, events and shutdown. A test describes the child's behaviour in a JSON scenario;
 * connect() saves it to a temporary directory and passes its path to the child, which logs the
 * lines it reads there. What the connection wrote is then checked through that log, and what it
 * received through its results and its event channel. The pipes and processes are real while the
 * deadlines follow a manual clock, so a test often has to wait until a request has arrived before
 * it cancels a token or advances the time.
 */
#include "OmpRpcConnection.h"
#include "OmpRpcErrors.h"
#include "OmpTurnSink.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"
#include "services/BackendSpawnCarrier.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Returns a copy of the error that `call` threw, or nothing when it returned normally. An error of
// another type also gives nothing but records a test failure, so a wrong exception cannot pass for
// a missing one. Comparing the result directly with an expected error covers both cases, because
// an empty optional never equals a value.
template<typename Error>
std::optional<Error> failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return error;
    } catch (...) {
        ADD_FAILURE() << "failed with another error";
    }
    return std::nullopt;
}

// Malformed text records a failure and yields an empty object, so the test runs on with an empty
// scenario or expectation. Valid JSON that is not an object, such as an array, also becomes an
// empty object, but without a failure.
QJsonObject json(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return object;
}

// A marker line the fake prints last, so a test knows everything before it arrived.
const QJsonObject kMarker{{"type", "turn_end"}, {"marker", true}};

// Looks at the type alone, not at the `marker` field, so any turn_end event counts as the marker.
// A script that wants an event counted must therefore give it another type.
bool isMarker(const OmpRpcFrame &frame)
{
    return frame.asEvent() && frame.asEvent()->type == QLatin1String("turn_end");
}

// Drops the marker itself and leaves what follows it in the channel, so a second call can read on
// to the next marker. It also stops when the channel ends, which is how a test can collect the
// events of a connection that failed before any marker.
QCoro::Task<std::vector<OmpRpcFrame>> eventsThroughMarker(Channel<OmpRpcFrame> events)
{
    std::vector<OmpRpcFrame> frames;
    while (auto frame = co_await events.next()) {
        if (isMarker(*frame))
            break;
        frames.push_back(*std::move(frame));
    }
    co_return frames;
}

// Keeps the order of arrival, so results can be compared with an ordered list.
std::vector<OmpRpcFrame> ofKind(const std::vector<OmpRpcFrame> &frames, OmpRpcFrame::Kind kind)
{
    std::vector<OmpRpcFrame> matching;
    for (const auto &frame : frames) {
        if (frame.kind() == kind)
            matching.push_back(frame);
    }
    return matching;
}

// Still running: neither gone nor a zombie left for init to collect.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses.
    // Searching for the last ')' skips all of it: in "42 (a) b) Z 1" the state letter stands two
    // characters after that parenthesis.
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

class OmpRpcConnectionTest : public ::testing::Test
{
protected:
    // Starts nothing yet: the connection launches the fake at its first ready wait.
    void connect(QJsonObject scenario)
    {
        // These two keys replace any the scenario already has. requests() reads the first file,
        // and the shutdown test reads process ids from the second.
        scenario.insert(QStringLiteral("log"), dir.filePath(QStringLiteral("read.log")));
        scenario.insert(QStringLiteral("pidFile"), dir.filePath(QStringLiteral("pids")));
        const QString path = dir.filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
        // Closing flushes the buffer, so the child finds the whole scenario when it starts.
        file.close();

        BackendProcessTarget target;
        // The macro must expand to a string literal, because QStringLiteral builds its data at
        // compile time.
        target.executable = QStringLiteral(NEMBA_FAKE_OMP);
        target.arguments = {path};
        carrier = BackendSpawnCarrier::create(target, {}, BackendSpawnCarrier::applicationEnvironment());
        connection = std::make_unique<OmpRpcConnection>(carrier, clock);
    }

    void connect(const QByteArray &scenario) { connect(json(scenario)); }

    void TearDown() override
    {
        // `connection` is null in a test that never got through connect(). A test may already have
        // closed it, as the shutdown test does, so close() has to bear a second call.
        if (connection)
            runSync(connection->close());
    }

    // The lines the fake read, parsed.
    [[nodiscard]] QList<QJsonObject> requests() const
    {
        QFile file(dir.filePath(QStringLiteral("read.log")));
        QList<QJsonObject> lines;
        // The log need not exist yet while the child is starting, so a failed open means that
        // nothing was read so far. waitForRequests() relies on this when it polls.
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }

    // An empty type selects every request. The ids come in the order in which the child read the
    // lines, and a line without an id contributes an empty string.
    [[nodiscard]] QStringList requestIDs(const QString &type = {}) const
    {
        QStringList ids;
        for (const QJsonObject &request : requests()) {
            if (type.isEmpty() || request.value(QStringLiteral("type")).toString() == type)
                ids.append(request.value(QStringLiteral("id")).toString());
        }
        return ids;
    }

    // Waits for at least `count` lines in total, whatever their type, negotiation included. Tests
    // call it before cancelling or advancing the clock, so that the request has really reached the
    // child by then. ASSERT_TRUE needs a function returning void, and its failure leaves this
    // helper, not the test that called it.
    void waitForRequests(qsizetype count)
    {
        ASSERT_TRUE(waitUntil([&] { return requests().size() >= count; }));
    }

    // Leaves the call pending so that a test can have several in flight. The call gets `own`, the
    // token startTask() supplies, and a test cancels it through the `token` it passed in.
    TaskHandle<QByteArray> startPerform(const QString &command, CancellationToken token = {})
    {
        return startTask([this, command](CancellationToken own) { return connection->perform(command, OmpNoPayload{}, own); },
                         token);
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<BackendSpawnCarrier> carrier;
    // Declared last and therefore destroyed first, while the carrier, the clock and the directory
    // still exist.
    std::unique_ptr<OmpRpcConnection> connection;
};

// A fragment without braces, which the tests paste into a larger object. A child that offers only
// version 1 gets no negotiate_protocol request, so the first call after prepare() carries req_1
// and the log holds nothing but the test's own requests.
constexpr auto kVersionOneOnly = R"("ready": {"supportedProtocolVersions": [1]})";

} // namespace

// Two overlapping prepares send one request and both receive its refusal. The failure is not
// remembered: the third prepare negotiates again as req_2 and succeeds, and the fourth then sends
// nothing, which is why get_state gets req_3.
TEST_F(OmpRpcConnectionTest, ConcurrentPreparesShareOneNegotiationAndARefusalIsRetried)
{
    connect(R"({"commands": {"negotiate_protocol": [{"success": false, "error": "not now", "code": "busy"}, {}]}})");

    auto first = startTask([this](CancellationToken) { return connection->prepare(); });
    auto second = startTask([this](CancellationToken) { return connection->prepare(); });
    const OmpRpcError refusal(QStringLiteral("not now"), QStringLiteral("busy"));
    EXPECT_EQ(failureOf<OmpRpcError>([&] { runSync(first.result()); }), refusal);
    EXPECT_EQ(failureOf<OmpRpcError>([&] { runSync(second.result()); }), refusal);

    runSync(connection->prepare());
    runSync(connection->prepare());
    // The scenario has no entry for get_state; the child's reply then carries no data, and the
    // result is empty bytes.
    EXPECT_EQ(runSync(connection->perform(QStringLiteral("get_state"))), QByteArray());

    const QList<QJsonObject> expected{
        json(R"({"id": "req_1", "type": "negotiate_protocol", "protocolVersion": 2})"),
        json(R"({"id": "req_2", "type": "negotiate_protocol", "protocolVersion": 2})"),
        json(R"({"id": "req_3", "type": "get_state"})"),
    };
    // Comparing the whole log checks the fields, the order and the absence of extra requests at
    // once.
    EXPECT_EQ(requests(), expected);
}

// The caller that leaves is the one that started first, so this also shows that the negotiation
// does not belong to whoever began it.
TEST_F(OmpRpcConnectionTest, APrepareThatGivesUpLeavesTheNegotiationToTheOthers)
{
    // The negotiation's reply waits until a later request lets it go.
    connect(R"({"commands": {"negotiate_protocol": [{"reply": "hold"}], "get_state": [{"releaseHeld": true}]}})");

    const auto token = CancellationToken::create();
    auto leaving = startTask([this](CancellationToken own) { return connection->prepare(own); }, token);
    auto staying = startTask([this](CancellationToken) { return connection->prepare(); });
    // Without this wait the cancel could come before the negotiation was sent, and the test would
    // no longer cover a shared request in flight.
    waitForRequests(1);
    token.cancel();
    EXPECT_TRUE(failureOf<CancellationError>([&] { runSync(leaving.result()); }));
    EXPECT_FALSE(staying.isFinished());

    (void)runSync(connection->perform(QStringLiteral("get_state")));
    runSync(staying.result());
    // A single id shows that the remaining caller was served by the original request and did not
    // have to send another.
    EXPECT_EQ(requestIDs(QStringLiteral("negotiate_protocol")), QStringList{QStringLiteral("req_1")});
}

// The child holds back its answer to get_state until get_available_models arrives, so both calls
// are pending together and a reply can find its caller only by its id.
TEST_F(OmpRpcConnectionTest, RepliesReachTheirCallersInAnyOrder)
{
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {
        "get_state": [{"reply": "hold", "data": {"sessionId": "s1"}}],
        "get_available_models": [{"releaseHeld": true, "data": {"models": []}}]}})");
    runSync(connection->prepare());

    auto state = startPerform(QStringLiteral("get_state"));
    auto models = startPerform(QStringLiteral("get_available_models"));
    // The result is the `data` value as compact JSON: the space after the colon in the script is
    // gone.
    EXPECT_EQ(runSync(models.result()), QByteArray(R"({"models":[]})"));
    EXPECT_EQ(runSync(state.result()), QByteArray(R"({"sessionId":"s1"})"));
    EXPECT_EQ(requestIDs(), (QStringList{QStringLiteral("req_1"), QStringLiteral("req_2")}));
}

// A reply without an id fails the call that has waited longest, even though it reports success and
// names the younger call's command. The error carries the command from the reply, not that of the
// failed call.
TEST_F(OmpRpcConnectionTest, AReplyWithoutIdFailsTheOldestPendingCall)
{
    LogCapture log;
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {
        "get_state": [{"reply": "none"}],
        "get_available_models": [{"reply": "withoutId", "success": true}],
        "abort": [{"after": [{"type": "response", "command": "abort", "success": false}, {"type": "turn_end"}]}]}})");
    runSync(connection->prepare());

    auto older = startPerform(QStringLiteral("get_state"));
    auto younger = startPerform(QStringLiteral("get_available_models"));
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(older.result()); }),
              OmpRpcConnectionError::unattributed(QStringLiteral("get_available_models")));
    EXPECT_FALSE(younger.isFinished());
    // The reply without an id was the child's answer to the younger request, so that request was
    // already out before the clock moved. It stays pending until its own 30 s are over.
    clock.advance(30s);
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(younger.result()); }),
              OmpRpcConnectionError::timedOut(QStringLiteral("get_available_models")));

    // With nobody waiting it is only logged, and never an event.
    (void)runSync(connection->perform(QStringLiteral("abort")));
    const auto frames = runSync(eventsThroughMarker(connection->events()));
    EXPECT_TRUE(ofKind(frames, OmpRpcFrame::Kind::response).empty());
    // Exactly one line is expected, so neither the earlier reply that failed a pending call nor
    // the timeout may be logged here.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "com.quellbrook.nemba.omp-rpc: omp rejected a frame nobody was waiting on: abort")});
}

// An ordinary request gets 30 s and a prompt 120 s. The child holds both get_state replies and
// releases them when abort arrives, long after their callers have failed. The late success
// vanishes, while the late failure comes out as a response event.
TEST_F(OmpRpcConnectionTest, RequestsTimeOutOnTheClockAndLateFailuresBecomeEvents)
{
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {
        "get_state": [{"reply": "hold", "data": 1}, {"reply": "hold", "success": false, "error": "late"}],
        "prompt": [{"reply": "none"}],
        "abort": [{"releaseHeld": true, "after": [{"type": "turn_end"}]}]}})");
    runSync(connection->prepare());

    auto answered = startPerform(QStringLiteral("get_state"));
    auto refused = startPerform(QStringLiteral("get_state"));
    auto prompt = startPerform(QStringLiteral("prompt"));
    // All three must be under way before the clock moves, or their deadlines would not share one
    // starting time.
    waitForRequests(3);
    clock.advance(29s);
    // Lets the event loop deliver a timeout that fired too early. Without it the task could not
    // have finished yet, and the next check would prove nothing.
    pumpEvents();
    EXPECT_FALSE(answered.isFinished());
    clock.advance(1s);
    const auto timedOut = OmpRpcConnectionError::timedOut(QStringLiteral("get_state"));
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(answered.result()); }), timedOut);
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(refused.result()); }), timedOut);
    EXPECT_FALSE(prompt.isFinished());
    // The clock has now moved 29 + 1 + 90 = 120 s since the prompt was sent.
    clock.advance(90s);
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(prompt.result()); }),
              OmpRpcConnectionError::timedOut(QStringLiteral("prompt")));

    (void)runSync(connection->perform(QStringLiteral("abort")));
    const auto late = ofKind(runSync(eventsThroughMarker(connection->events())), OmpRpcFrame::Kind::response);
    // Replies are scripted in request order, so req_1 is the success and req_2 the refusal; just
    // the refusal may appear.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].asResponse()->id, QStringLiteral("req_2"));
    EXPECT_EQ(late[0].asResponse()->error, QStringLiteral("late"));
    EXPECT_FALSE(connection->hasEnded());
}

// An empty start list makes the child send no ready frame.
TEST_F(OmpRpcConnectionTest, TheReadyWaitTimesOut)
{
    connect(R"({"start": []})");
    auto ready = startTask([this](CancellationToken) { return connection->awaitReadyFrame(); });
    // Nothing moves the clock again, so the deadline must already be set at this point, or the
    // wait below would not end.
    clock.advance(30s);
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(ready.result()); }),
              OmpRpcConnectionError::timedOut(QStringLiteral("ready")));
}

// Three calls take three ids, but the first is cancelled before it starts and writes nothing. The
// child therefore spends its silent answer on the second call and its normal one on the third.
TEST_F(OmpRpcConnectionTest, ACancelledCallerWritesNothingAndUsesUpItsId)
{
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {"get_state": [{"reply": "none"}, {}]}})");
    runSync(connection->prepare());

    const auto cancelled = CancellationToken::create();
    cancelled.cancel();
    EXPECT_TRUE(failureOf<CancellationError>([&] {
        (void)runSync(connection->perform(QStringLiteral("get_state"), OmpNoPayload{}, cancelled));
    }));

    // Cancelled while waiting: only that caller fails.
    const auto token = CancellationToken::create();
    auto waiting = startPerform(QStringLiteral("get_state"), token);
    // If the cancel came before the request was written, req_2 would be missing from the log.
    waitForRequests(1);
    token.cancel();
    EXPECT_TRUE(failureOf<CancellationError>([&] { runSync(waiting.result()); }));
    (void)runSync(connection->perform(QStringLiteral("get_state")));
    // req_1 was used up by the call that never wrote, and its number is not given out again.
    EXPECT_EQ(requestIDs(), (QStringList{QStringLiteral("req_2"), QStringLiteral("req_3")}));
}

// When a prompt's reply says the agent was not invoked, the connection itself emits a prompt
// result for that id. It remembers the ids it announced, so that the child's own result for the
// same prompt does not appear twice, but that memory is limited.
TEST_F(OmpRpcConnectionTest, AnnouncesThePromptResultOfAPromptThatNeedsNoAgent)
{
    // 17 prompts answered without the agent; the agent's own results for the
    // first and the last come after the 17th.
    QJsonArray prompts;
    for (int i = 0; i < 16; ++i)
        prompts.append(json(R"({"data": {"agentInvoked": false}})"));
    // The 17th prompt is scripted apart from the others because the child's own results have to
    // follow it, when 17 ids have been announced.
    prompts.append(json(R"({"data": {"agentInvoked": false}, "after": [
        {"type": "prompt_result", "id": "req_17", "agentInvoked": false},
        {"type": "prompt_result", "id": "req_1", "agentInvoked": false},
        {"type": "turn_end"}]})"));
    QJsonObject scenario = json(QByteArray("{") + kVersionOneOnly + "}");
    scenario.insert(QStringLiteral("commands"), QJsonObject{{"prompt", prompts}});
    connect(scenario);
    runSync(connection->prepare());

    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(runSync(connection->perform(QStringLiteral("prompt"), OmpPromptPayload{QStringLiteral("/cmd"), {}})),
                  QByteArray(R"({"agentInvoked":false})"));
    }
    // 18 results in all: one announced for each of req_1 to req_17, then the child's own for
    // req_1. Its result for req_17 is missing because that id is still remembered.
    std::vector<OmpRpcFrame> expected;
    for (int i = 1; i <= 17; ++i)
        expected.push_back(OmpRpcFrame::promptResult(QStringLiteral("req_%1").arg(i), false));
    // The oldest was forgotten, so the agent's own result for it passes.
    expected.push_back(OmpRpcFrame::promptResult(QStringLiteral("req_1"), false));
    EXPECT_EQ(ofKind(runSync(eventsThroughMarker(connection->events())), OmpRpcFrame::Kind::promptResult), expected);
}

// The scenario sets no `start` list, so the child sends its default opening frames. The abort then
// makes it send a second ready frame, which must neither replace the first nor show up as an
// event.
TEST_F(OmpRpcConnectionTest, PassesTheStartFramesButNeverTheReadyFrame)
{
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {"abort": [{"after": [
        {"type": "ready", "protocolVersion": 9}, {"type": "turn_end"}]}]}})");
    const OmpReadyFrame ready = runSync(connection->awaitReadyFrame());
    EXPECT_EQ(ready.supportedProtocolVersions, QList<qint64>{1});
    (void)runSync(connection->perform(QStringLiteral("abort")));
    // Asked again and again, the first frame stays whole.
    EXPECT_EQ(runSync(connection->awaitReadyFrame()), ready);
    EXPECT_EQ(runSync(connection->awaitReadyFrame()), ready);

    const auto frames = runSync(eventsThroughMarker(connection->events()));
    // These two are the opening frames other than ready; a ready frame that slipped through would
    // raise the count.
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_NE(frames[0].asUIRequest(), nullptr);
    EXPECT_EQ(frames[0].asUIRequest()->method, QStringLiteral("setStatus"));
    EXPECT_EQ(frames[1].kind(), OmpRpcFrame::Kind::availableCommands);
}

// Splits one event of more than 300 characters into three pieces and puts an empty line and a line
// of plain text among them. Lines that are not JSON do not break the sequence, whereas a real
// frame there ends the connection.
TEST_F(OmpRpcConnectionTest, PutsAChunkedFrameBackTogether)
{
    const QJsonObject event{{"type", "message_end"}, {"message", QJsonObject{{"role", "assistant"}, {"text", QString(300, QLatin1Char('x'))}}}};
    QJsonObject scenario = json(QByteArray("{") + kVersionOneOnly + "}");
    scenario.insert(QStringLiteral("commands"),
                    QJsonObject{{"abort", QJsonArray{QJsonObject{
                                              {"after", QJsonArray{QJsonObject{{"$chunks", event},
                                                                               {"count", 3},
                                                                               {"insert", QJsonObject{{"1", QJsonArray{"", "plain text"}}}}},
                                                                   kMarker}}}}}});
    connect(scenario);
    runSync(connection->prepare());
    (void)runSync(connection->perform(QStringLiteral("abort")));

    const auto events = ofKind(runSync(eventsThroughMarker(connection->events())), OmpRpcFrame::Kind::event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].asEvent()->type, QStringLiteral("message_end"));
    // Comparing parsed objects makes the order of the keys irrelevant.
    EXPECT_EQ(QJsonDocument::fromJson(events[0].asEvent()->payload).object(), event);
}

TEST_F(OmpRpcConnectionTest, ChunksKeepTheLimitKnownAtTheFirstChunk)
{
    // The ready frame's smaller limit comes after the first chunked frame, so
    // the default limit stays and the second frame passes too.
    const QString pad(150, QLatin1Char('p'));
    // Both padded frames hold 150 characters of padding and so exceed the 100 bytes the ready
    // frame allows. Were that limit adopted, the second one would fail. The chunked marker between
    // them stays below 100 and gives the first read a place to stop.
    const QJsonArray start{
        QJsonObject{{"$chunks", QJsonObject{{"type", "turn_start"}, {"pad", pad}}}, {"count", 2}, {"chunkId", "early"}},
        QJsonObject{{"type", "ready"}, {"supportedProtocolVersions", QJsonArray{1}}, {"maxReassembledFrameBytes", 100}},
        QJsonObject{{"$chunks", kMarker}, {"count", 1}, {"chunkId", "small"}},
        QJsonObject{{"$chunks", QJsonObject{{"type", "turn_start"}, {"pad", pad}, {"late", true}}}, {"count", 2}},
        kMarker,
    };
    connect(QJsonObject{{"start", start}});
    // The frame still reports the limit it was sent with, although the chunks are not held to it.
    EXPECT_EQ(runSync(connection->awaitReadyFrame()).maxReassembledFrameBytes, 100);

    // The first read ends at the chunked marker and the next at the plain one, so either call sees
    // one turn_start.
    EXPECT_EQ(ofKind(runSync(eventsThroughMarker(connection->events())), OmpRpcFrame::Kind::event).size(), 1u);
    EXPECT_EQ(ofKind(runSync(eventsThroughMarker(connection->events())), OmpRpcFrame::Kind::event).size(), 1u);
    EXPECT_FALSE(connection->hasEnded());
}

// A broken chunk sequence cannot be repaired, so it fails the unrelated pending call as well as
// the one that triggered it, and a later prepare() gets the same error.
TEST_F(OmpRpcConnectionTest, AFrameBetweenChunksEndsTheConnection)
{
    QJsonObject scenario = json(QByteArray("{") + kVersionOneOnly + R"(, "commands": {"get_state": [{"reply": "none"}]}})");
    const QJsonObject chunked{{"$chunks", QJsonObject{{"type", "turn_end"}, {"pad", QString(90, QLatin1Char('p'))}}},
                              {"count", 3},
                              {"insert", QJsonObject{{"1", QJsonArray{QJsonObject{{"type", "turn_start"}}}}}}};
    // toObject() returns a copy, so the extended commands must be inserted into the scenario again
    // below.
    QJsonObject commands = scenario.value(QStringLiteral("commands")).toObject();
    commands.insert(QStringLiteral("abort"), QJsonArray{QJsonObject{{"reply", "none"}, {"after", QJsonArray{chunked}}}});
    scenario.insert(QStringLiteral("commands"), commands);
    connect(scenario);
    runSync(connection->prepare());

    auto first = startPerform(QStringLiteral("get_state"));
    auto second = startPerform(QStringLiteral("abort"));
    const OmpRpcFramingError interrupted(OmpRpcFramingError::Kind::chunkInterrupted);
    EXPECT_EQ(failureOf<OmpRpcFramingError>([&] { runSync(first.result()); }), interrupted);
    EXPECT_EQ(failureOf<OmpRpcFramingError>([&] { runSync(second.result()); }), interrupted);
    EXPECT_TRUE(connection->hasEnded());
    EXPECT_EQ(failureOf<OmpRpcFramingError>([&] { runSync(connection->prepare()); }), interrupted);
    // The events end after what came before the failure.
    const auto frames = runSync(eventsThroughMarker(connection->events()));
    // Only the two opening frames are left. Neither the turn_start that broke in nor the
    // unfinished turn_end is delivered, so the read stops at the end of the channel, not at a
    // marker.
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(connection->events().isFinished());
}

// The child writes `{"type":` without a line end and stops. The fragment is logged and dropped,
// and the caller sees a disconnect, not a framing error.
TEST_F(OmpRpcConnectionTest, OutputEndingInsideALineDisconnects)
{
    LogCapture log;
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {"get_state": [{"reply": "none", "stopMidLine": "{\"type\":"}]}})");
    runSync(connection->prepare());
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { (void)runSync(connection->perform(QStringLiteral("get_state"))); }),
              OmpRpcConnectionError::disconnected());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("com.quellbrook.nemba.omp-rpc: omp stopped mid-frame")});
}

TEST_F(OmpRpcConnectionTest, CloseStopsTheChildAndWhatItStarted)
{
    connect(QByteArray("{") + kVersionOneOnly + R"(, "spawnChild": true})");
    runSync(connection->prepare());
    QFile pidFile(dir.filePath(QStringLiteral("pids")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = pidFile.readAll().trimmed().split('\n');
    // The indexing below needs both ids, so the test stops here if one is missing.
    ASSERT_EQ(pids.size(), 2);

    runSync(connection->close());
    // The first process must be gone as soon as close() returns, while the second may take a
    // little longer and is polled for.
    EXPECT_FALSE(isRunning(pids[0].toLongLong()));
    EXPECT_TRUE(waitUntil([&] { return !isRunning(pids[1].toLongLong()); }));
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { (void)runSync(connection->perform(QStringLiteral("get_state"))); }),
              OmpRpcConnectionError::closed());
    EXPECT_EQ(failureOf<OmpRpcConnectionError>([&] { runSync(connection->respond({QStringLiteral("q"), {}, true, {}})); }),
              OmpRpcConnectionError::closed());
    // Version 1 needs no negotiation, and the two calls after close() failed before writing, so
    // the child has read nothing.
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(connection->events().isFinished());
}

// An answer to a user interface request carries the id of that request and takes none from the
// counter, so the following get_state is still req_1.
TEST_F(OmpRpcConnectionTest, AnswersUserInterfaceRequestsWithoutWaiting)
{
    connect(QByteArray("{") + kVersionOneOnly + "}");
    runSync(connection->prepare());
    runSync(connection->respond({QStringLiteral("ui_start"), QStringLiteral("yes"), std::nullopt, std::nullopt}));
    (void)runSync(connection->perform(QStringLiteral("get_state")));
    // The reply to get_state shows that the child has read up to that line, so the earlier answer
    // is certainly in the log. Empty optional fields are left out of the JSON.
    EXPECT_EQ(requests().first(), json(R"({"type": "extension_ui_response", "id": "ui_start", "value": "yes"})"));
    EXPECT_EQ(requestIDs(QStringLiteral("get_state")), QStringList{QStringLiteral("req_1")});
}

// Joins the connection to a real OmpTurnSink and follows one prompt from the child's output to the
// finished result, including the order of the updates in between.
TEST_F(OmpRpcConnectionTest, ATurnFlowsIntoTheSinkInOrder)
{
    connect(QByteArray("{") + kVersionOneOnly + R"(, "commands": {"prompt": [{"data": {}, "after": [
        {"type": "agent_start"},
        {"type": "message_start", "message": {"role": "assistant", "provider": "anthropic", "model": "claude"}},
        {"type": "message_update", "assistantMessageEvent": {"type": "text_delta", "delta": "Let me "}},
        {"type": "message_update", "assistantMessageEvent": {"type": "text_delta", "delta": "look."}},
        {"type": "tool_execution_start", "toolCallId": "t1", "toolName": "task", "args": {"goal": "find it"}},
        {"type": "subagent_progress", "payload": {"parentToolCallId": "t1", "progress": {"id": "s1", "description": "Search"}}},
        {"type": "tool_execution_end", "toolCallId": "t1", "toolName": "task", "result": "found"},
        {"type": "config_update", "model": {"provider": "anthropic", "id": "claude"}, "thinkingLevel": "high"},
        {"type": "message_end", "message": {"role": "assistant", "stopReason": "stop", "usage": {"input": 10, "output": 5}}},
        {"type": "agent_end", "messages": [{"role": "assistant", "content": [{"type": "text", "text": "Found it."}]}]}
    ]}]}})");

    std::vector<BackendUpdate> updates;
    OmpTurnSink turn(
        [&updates](BackendUpdate update) -> QCoro::Task<> {
            updates.push_back(std::move(update));
            // Let the loop turn, as a real consumer would, before the next frame.
            co_await nextEventLoopTurn();
        },
        [](OmpUIRequest) -> QCoro::Task<std::optional<BackendInteraction>> { co_return std::nullopt; },
        [](QString) -> QCoro::Task<std::optional<BackendInteraction>> { co_return std::nullopt; }, std::nullopt,
        std::nullopt);
    // The back end's pump: every frame that is not a reply goes to the turn.
    const auto pumping = CancellationToken::create();
    // Runs beside the prompt because events arrive on their own channel. The connection stays open
    // after the turn, so the channel does not end and the loop has to be stopped through its
    // token.
    auto pump = startTask(
        [this, &turn](CancellationToken token) -> QCoro::Task<> {
            while (auto frame = co_await connection->events().next(token))
                turn.sink().send(*std::move(frame));
        },
        pumping);
    auto result = startTask([&turn](CancellationToken) { return turn.run(); });

    runSync(connection->prepare());
    EXPECT_EQ(runSync(connection->perform(QStringLiteral("prompt"), OmpPromptPayload{QStringLiteral("find it"), {}})),
              QByteArray("{}"));
    const BackendResult finished = runSync(result.result());
    pumping.cancel();
    // The text of the closing agent_end replaces the streamed "Let me look.".
    EXPECT_EQ(finished.text, QStringLiteral("Found it."));
    EXPECT_EQ(finished.reportedFailure, std::nullopt);

    using Kind = BackendUpdate::Kind;
    std::vector<Kind> kinds;
    for (const auto &update : updates)
        kinds.push_back(update.kind());
    // Eight updates come from ten frames: agent_start and agent_end yield none, and the
    // sub-agent's progress appears as a further update of its tool call.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::modelCall, Kind::delta, Kind::delta, Kind::tool, Kind::tool, Kind::tool,
                                        Kind::sessionConfiguration, Kind::modelCall}));
    ASSERT_EQ(updates.size(), 8u);
    EXPECT_EQ(*updates[1].asDelta() + *updates[2].asDelta(), QStringLiteral("Let me look."));
    EXPECT_EQ(updates[3].asTool()->preview, QStringLiteral("find it"));
    EXPECT_EQ(updates[4].asTool()->subagents.size(), 1);
    EXPECT_EQ(updates[5].asTool()->status, BackendToolStatus::complete);
    EXPECT_EQ(updates[5].asTool()->output, QStringLiteral("found"));
    const auto *completed = updates[7].asModelCall()->phase.asCompleted();
    ASSERT_NE(completed, nullptr);
    // No total was sent, so it is the sum 10 + 5 = 15.
    EXPECT_EQ(completed->usage, (BackendTokenUsage{10, 0, 5, 0, 15}));
    // message_end names no provider, and the one from message_start is not carried over. The sink
    // was built without a fallback, so the field stays empty.
    EXPECT_EQ(updates[7].asModelCall()->provider, std::nullopt);
}
