// A direct bot through the whole chain: the registry, its supervised back end,
// the real factory and back end, and the HTTP transport against an HTTPS fake.
#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "backend/ResponsesBackendFactory.h"
#include "records/JSONValue.h"

#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "foundation/async/Cancellation.h"
#include "foundation/data/Json.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Wraps one JSON object as a server-sent event. The blank line made by the two newlines ends the
// event, and no "event:" line is sent, so the kind of event is told by the "type" inside the JSON
// alone. The JSON must be on one line, since a raw newline would end the data field early.
QByteArray sse(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// Opens a response under the id "resp-1". SetUp routes the cancel request by that same id, so the
// two must change together.
QByteArray created()
{
    return sse(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})");
}

// The text is spliced in without escaping, so it must hold no quotes, backslashes or control
// characters. For example, delta(1, "Hel") carries "sequence_number":1 and "delta":"Hel".
QByteArray delta(int sequence, const char *text)
{
    return sse(R"({"type":"response.output_text.delta","sequence_number":)" + QByteArray::number(sequence)
               + R"(,"delta":")" + text + R"("})");
}

// The item goes in as a raw JSON object, not as a string, so it must be complete JSON of its own.
QByteArray itemEvent(const char *type, int sequence, const QByteArray &item)
{
    return sse(R"({"type":")" + QByteArray(type) + R"(","sequence_number":)" + QByteArray::number(sequence)
               + R"(,"item":)" + item + "}");
}

// Sent both as an item event and inside the completed response's output, yet the streaming test
// expects a single media update for it. That update is named by the file_id "file-1", not by the
// item id "fi".
const QByteArray fileItem
    = R"({"id":"fi","type":"nemba:file","status":"completed","file_id":"file-1","mime_type":"image/png","filename":"a.png"})";

// The interaction is encoded with the product's own jsonValue rather than written by hand, so this
// item follows that encoding when it changes. The creation time is fixed to keep the bytes the
// same on each run.
QByteArray approvalItem()
{
    BackendInteraction interaction;
    interaction.id = QStringLiteral("ask-1");
    interaction.kind = BackendInteractionKind::unsupported(QStringLiteral("form"));
    interaction.createdAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    return R"({"id":"ai","type":"nemba:approval_request","status":"completed","interaction":)"
        + encodeJson(jsonValue(interaction)) + "}";
}

// The message text "Hello" is what the deltas "Hel" and "lo" add up to. Sequence number 9 leaves a
// gap after the events before it, 6 in the streaming test, so a client that insisted on unbroken
// numbers would fail here.
QByteArray completed()
{
    return sse(R"({"type":"response.completed","sequence_number":9,"response":{"id":"resp-1","status":"completed","model":"m-1","metadata":{},"output":[)"
               R"({"id":"msg","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hello"}]},)"
               + fileItem + "]}}");
}

// Puts a registry with one direct bot in front of the fake HTTPS server. The back end factory is
// the real one; the connection supervisor and the computer transport are test doubles.
class ResponsesHttpsEndToEndTest : public ::testing::Test
{
protected:
    // Routes everything a turn may need except POST /v1/responses, whose event stream differs by
    // test. Each test must add that route before it starts its turn.
    void SetUp() override
    {
        const QJsonObject capabilities{{"object", "nemba:capabilities"},
                                       {"agent_id", "agent-remote"},
                                       {"models", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "Model One"}}}},
                                       {"features", QJsonObject{}},
                                       {"limits", QJsonObject{}},
                                       {"endpoints", QJsonObject{}}};
        const QJsonObject session{{"id", "s-1"}, {"agent_id", "agent-remote"}, {"title", "Plans"}};
        server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilities));
        server.route("POST", "/v1/nemba/sessions", FakeHttpResponse::json(201, session));
        // A single page: has_more is false, so one request is enough to read the whole list.
        server.route("GET", "/v1/nemba/sessions",
                     FakeHttpResponse::json(200, QJsonObject{{"object", "list"},
                                                             {"data", QJsonArray{session}},
                                                             {"limit", 100},
                                                             {"offset", 0},
                                                             {"has_more", false}}));
        server.route("POST", "/v1/responses/resp-1/cancel",
                     FakeHttpResponse::json(200, QJsonObject{{"id", "resp-1"}, {"status", "cancelled"}}));

        RegistryDependencies deps;
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        deps.now = [] { return Clock::system().now(); };
        // The registry takes its supervisor from this callback, so connection supervision is faked
        // while requests still travel over HTTPS.
        registry = std::make_unique<BackendRegistry>(
            std::move(deps), *defaults, [](const RegistryDependencies &) -> std::unique_ptr<ConnectionSupervising> {
                return std::make_unique<TestConnectionSupervisor>();
            });
        // The bot must be added before its back end is looked up by id. The key given here is the
        // one the tests expect back as "Bearer sk-e2e".
        registry->addDirectConfiguration(bot, QStringLiteral("sk-e2e"));
        supervised = registry->backend(bot.id);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without checking it again.
        ASSERT_TRUE(supervised);
    }

    // Picks the recorded requests whose method and path both match exactly, in the order the
    // server lists them. The result is a copy, so later requests do not appear in it; a waiting
    // loop has to call this again.
    [[nodiscard]] QList<FakeHttpRequest> requestsTo(const QByteArray &method, const QByteArray &path) const
    {
        QList<FakeHttpRequest> found;
        for (const FakeHttpRequest &request : server.requests()) {
            if (request.method == method && request.path() == path)
                found.append(request);
        }
        return found;
    }

    // Starts a turn in session "s-1"; the outcome lands in `turn`.
    struct Turn
    {
        // Set last, after the result or the error, so whoever sees it true can read the outcome.
        bool done = false;
        std::optional<BackendResult> result;
        std::exception_ptr error;
        QStringList updates;
    };
    // Returns at once with the turn still running. The caller waits on `done`, and `onUpdate` may
    // act on the turn from inside an update, as the cancellation test does.
    std::shared_ptr<Turn> startTurn(CancellationToken token, std::function<void(const BackendUpdate &)> onUpdate = {})
    {
        auto turn = std::make_shared<Turn>();
        BackendInput input;
        input.text = QStringLiteral("hi");
        input.turnID = QStringLiteral("TURN-1");
        // This coroutine reads its captures, which live in the closure and not in the coroutine
        // frame. It runs to its end without suspending, so the closure is still there; a co_await
        // placed before those reads would make them depend on the sink's lifetime.
        BackendUpdateSink sink = [turn, onUpdate](BackendUpdate update) -> QCoro::Task<> {
            turn->updates.append(describe(update));
            // The update is recorded before the hook runs, so one that triggers a cancellation is
            // still in the list.
            if (onUpdate)
                onUpdate(update);
            co_return;
        };
        // The lambda captures nothing and takes the task and the turn as parameters. Parameters
        // are moved into the coroutine frame, while captures would die with this temporary lambda
        // at the end of the statement. The wrapper goes on running after its own task object is
        // dropped.
        [](QCoro::Task<BackendResult> task, std::shared_ptr<Turn> turn) -> QCoro::Task<> {
            try {
                turn->result = co_await std::move(task);
            } catch (...) {
                turn->error = std::current_exception();
            }
            turn->done = true;
        }(supervised->send(QStringLiteral("s-1"), input, std::move(sink), std::move(token)), turn);
        return turn;
    }

    // Reduces an update to a short text that can be compared in a list, such as "tool:t1:working".
    // Each accessor is read only under its matching kind. Kinds without a case become "other",
    // which the streaming test filters out.
    static QString describe(const BackendUpdate &update)
    {
        switch (update.kind()) {
        case BackendUpdate::Kind::delta:
            return QStringLiteral("delta:") + *update.asDelta();
        case BackendUpdate::Kind::tool:
            return QStringLiteral("tool:%1:%2").arg(update.asTool()->id, rawValue(update.asTool()->status));
        case BackendUpdate::Kind::media:
            return QStringLiteral("media:") + update.asMedia()->id;
        case BackendUpdate::Kind::interaction:
            return QStringLiteral("interaction:") + update.asInteraction()->id;
        default:
            return QStringLiteral("other");
        }
    }

    // Fails the test unless `done` holds within 15 s.
    static void waitFor(const std::function<bool()> &done)
    {
        // A fatal assertion returns from this helper and not from the test that called it. After a
        // timeout the test is marked as failed but its next line still runs.
        ASSERT_TRUE(waitUntil(done));
    }

    // Declared first because `bot` takes its address from server.url() during construction.
    // Members are destroyed in reverse order, so the server also outlives the registry and the
    // back end.
    FakeHttpServer server{FakeHttpServer::Scheme::https};
    // The registry is given this object by reference, so it must stay declared ahead of `registry`
    // and be destroyed after it.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const BackendConfiguration bot
        = BackendConfiguration::direct(BackendID{QStringLiteral("direct-e2e")}, BackendKind::responses(),
                                       QStringLiteral("Remote"), QString(), QString(), server.url().toString());
    std::unique_ptr<BackendRegistry> registry;
    std::shared_ptr<AgentBackend> supervised;
};

// Checks the order of the updates, the final text, and what the bot was sent: headers, session
// title and turn id.
TEST_F(ResponsesHttpsEndToEndTest, ATurnStreamsItsUpdatesThenItsResult)
{
    // Both tool items share the id "t1". The in_progress one should surface as "working" and the
    // completed one as "complete", so one call gives two updates.
    const QByteArray toolAdded = R"({"id":"t1","type":"nemba:agent_tool_call","status":"in_progress","name":"run"})";
    const QByteArray toolDone
        = R"({"id":"t1","type":"nemba:agent_tool_call","status":"completed","name":"run","output":"ok"})";
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{created()},
                                                {delta(1, "Hel")},
                                                {delta(2, "lo")},
                                                {itemEvent("response.output_item.added", 3, toolAdded)},
                                                {itemEvent("response.output_item.done", 4, toolDone)},
                                                {itemEvent("response.output_item.done", 5, fileItem)},
                                                {itemEvent("response.output_item.done", 6, approvalItem())},
                                                {completed()}}));

    // The server answers with the session "s-1", the id that startTurn uses.
    const BackendSession session = runSync(supervised->createSession(QStringLiteral("Plans"), std::nullopt));
    EXPECT_EQ(session.id, QStringLiteral("s-1"));

    const auto turn = startTurn({});
    waitFor([&] { return turn->done; });
    ASSERT_FALSE(turn->error) << describeError(turn->error).toStdString();
    ASSERT_TRUE(turn->result);
    EXPECT_EQ(turn->result->text, QStringLiteral("Hello"));
    EXPECT_FALSE(turn->result->reportedFailure);
    // Updates of kinds this test does not name are dropped, so the comparison below fixes the
    // order of the named ones without depending on how many others arrive.
    turn->updates.removeAll(QStringLiteral("other"));
    EXPECT_THAT(turn->updates, ElementsAre("delta:Hel", "delta:lo", "tool:t1:working", "tool:t1:complete",
                                           "media:file-1", "interaction:ask-1"));

    const QList<FakeHttpRequest> creates = requestsTo("POST", "/v1/nemba/sessions");
    ASSERT_EQ(creates.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(creates[0].body).object().value("title").toString(), QStringLiteral("Plans"));
    const QList<FakeHttpRequest> responses = requestsTo("POST", "/v1/responses");
    ASSERT_EQ(responses.size(), 1);
    const FakeHttpRequest &request = responses[0];
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-e2e"));
    EXPECT_EQ(request.header("Nemba-Session-Id"), QByteArray("s-1"));
    // The turn id must reach the bot unchanged in the request's metadata, and the idempotency key
    // must equal it, so a repeated request can be recognised as the same turn.
    const QString requestID
        = QJsonDocument::fromJson(request.body).object().value("metadata").toObject().value("nemba:request_id").toString();
    EXPECT_EQ(requestID, QStringLiteral("TURN-1"));
    EXPECT_EQ(request.header("Idempotency-Key"), requestID.toUtf8());
    // Covers the requests the test did not ask for by name too, so none may go out without the
    // key.
    for (const FakeHttpRequest &any : server.requests())
        EXPECT_EQ(any.header("Authorization"), QByteArray("Bearer sk-e2e")) << any.line().constData();
}

TEST_F(ResponsesHttpsEndToEndTest, CancellingAfterTheBotNamedTheResponseCancelsItThere)
{
    // The 30 s pause is longer than the 15 s that waitFor allows. The turn therefore has to end
    // through the cancellation and not by the stream running to its completed event.
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{created()}, {delta(1, "late"), 30s}, {completed()}}));
    const CancellationToken token = CancellationToken::create();
    // The hook cancels from inside the delivery of an update, while the turn is still in progress.
    // It holds a copy of the token, and cancelling a copy cancels the turn.
    const auto turn = startTurn(token, [token](const BackendUpdate &) { token.cancel(); });

    // The turn may end before the cancel request has reached the server, so both are waited for.
    // Waiting for `done` alone could read the request list too early.
    waitFor([&] { return turn->done && !requestsTo("POST", "/v1/responses/resp-1/cancel").isEmpty(); });
    EXPECT_TRUE(isCancellationError(turn->error));
    const QList<FakeHttpRequest> cancels = requestsTo("POST", "/v1/responses/resp-1/cancel");
    // One request is expected even though the hook calls cancel() again on each further update.
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_EQ(cancels[0].header("Nemba-Session-Id"), QByteArray("s-1"));
    EXPECT_EQ(cancels[0].header("Authorization"), QByteArray("Bearer sk-e2e"));
}

// The cancel address contains the response id. Until the bot has sent a response object there is
// no id to put in it, so stopping the turn must stay a local matter.
TEST_F(ResponsesHttpsEndToEndTest, CancellingBeforeAnyResponseObjectSendsNoCancel)
{
    server.route("POST", "/v1/responses", FakeHttpResponse::eventStream({{created(), 30s}, {completed()}}));
    const CancellationToken token = CancellationToken::create();
    const auto turn = startTurn(token);
    // Waiting for the POST puts the cancellation in the middle of a request that is already under
    // way, not before it was sent.
    waitFor([&] { return !requestsTo("POST", "/v1/responses").isEmpty(); });
    token.cancel();

    waitFor([&] { return turn->done; });
    EXPECT_TRUE(isCancellationError(turn->error));
    // Gives a cancel request that might have been queued a chance to go out before the check that
    // there is none.
    pumpEvents();
    for (const FakeHttpRequest &request : server.requests())
        EXPECT_FALSE(request.path().endsWith("/cancel")) << request.line().constData();
}

} // namespace
