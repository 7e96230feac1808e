#include "HTTPTransportTestSupport.h"

#include "EventLoopHeartbeat.h"
#include "FloodingHttpServer.h"

#include "BackendError.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"
#include "transport/HTTPError.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gmock/gmock.h>


namespace nemba::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

QByteArray delta(int sequence, const char *text)
{
    return R"({"type":"response.output_text.delta","sequence_number":)" + QByteArray::number(sequence)
        + R"(,"delta":")" + text + R"("})";
}

QByteArray terminal(const char *type, const char *id, const char *outputText = nullptr)
{
    QByteArray output = "[]";
    if (outputText) {
        output = R"([{"id":"item","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":")"
            + QByteArray(outputText) + R"("}]}])";
    }
    return R"({"type":")" + QByteArray(type) + R"(","sequence_number":9,"response":{"id":")" + id
        + R"(","status":"completed","model":"m-1","output":)" + output + R"(,"metadata":{}}})";
}

ResponseCreate turnRequest()
{
    ResponseCreate request;
    request.model = QStringLiteral("m");
    request.stream = true;
    request.background = true;
    request.store = false;
    request.previousResponseID = QStringLiteral("caller-id");
    return request;
}

// What a stream delivered: the event types in order, then the final response's
// id or the failure's description.
struct Streamed
{
    QStringList events;
    QString outcome;
};

class HTTPTransportStreamTest : public HTTPTransportTest
{
protected:
    std::unique_ptr<HTTPResponsesTransport> transport = make();

    Streamed stream(const QString &sessionID = QStringLiteral("s"), CancellationToken token = {})
    {
        Streamed streamed;
        const ResponseEventHandler handler = [&](ResponseStreamEvent event) -> QCoro::Task<> {
            streamed.events.append(event.type);
            co_return;
        };
        try {
            streamed.outcome = runSync(transport->createResponse(turnRequest(), sessionID, QStringLiteral("idem-1"),
                                                                 handler, token))
                                   .id;
        } catch (const std::exception &error) {
            streamed.outcome = describeError(error);
        }
        return streamed;
    }
};

TEST_F(HTTPTransportStreamTest, ReadsEventsFromTheStream)
{
    const QString noResult = QStringLiteral("The Response stream ended without a result.");
    const QString mismatch = QStringLiteral("The SSE event name did not match its Response type.");
    const struct
    {
        const char *what;
        QByteArray body;
        QStringList events;
        QString outcome;
    } cases[] = {
        {"LF lines", "data: " + delta(1, "a") + "\n\ndata: " + terminal("response.completed", "r1") + "\n\n",
         {"response.output_text.delta", "response.completed"}, "r1"},
        {"CR LF lines", "data: " + delta(1, "a") + "\r\n\r\ndata: " + terminal("response.completed", "r1") + "\r\n\r\n",
         {"response.output_text.delta", "response.completed"}, "r1"},
        {"a name that matches", "event: response.output_text.delta\ndata: " + delta(1, "a") + "\n\ndata: "
             + terminal("response.completed", "r1") + "\n\n",
         {"response.output_text.delta", "response.completed"}, "r1"},
        {"a name that does not", "event: response.created\ndata: " + delta(1, "a") + "\n\n", {}, mismatch},
        {"[DONE] is skipped", "data: [DONE]\n\ndata: " + delta(1, "a") + "\n\ndata: " + terminal("response.failed", "r2")
             + "\n\n",
         {"response.output_text.delta", "response.failed"}, "r2"},
        {"no result after [DONE]", "data: " + delta(1, "a") + "\n\ndata: [DONE]\n\n", {"response.output_text.delta"},
         noResult},
        {"the last terminal response wins", "data: " + terminal("response.completed", "r1") + "\n\ndata: " + delta(2, "b")
             + "\n\ndata: " + terminal("response.incomplete", "r3") + "\n\n",
         {"response.completed", "response.output_text.delta", "response.incomplete"}, "r3"},
        {"no final blank line", "data: " + terminal("response.completed", "r1"), {"response.completed"}, "r1"},
        // An unterminated last line keeps its carriage return.
        {"a last line ending in CR", "data: " + terminal("response.completed", "r1") + "\nevent: response.completed\r",
         {}, mismatch},
        {"a terminal event without a response", R"(data: {"type":"response.completed","sequence_number":1})" "\n\n",
         {"response.completed"}, noResult},
        // Decoded off the UI thread, in its turn.
        {"a final response repeating a long reply", "data: " + delta(1, "a") + "\n\ndata: "
             + terminal("response.completed", "r1", QByteArray(300 * 1024, 'x').constData()) + "\n\n",
         {"response.output_text.delta", "response.completed"}, "r1"},
        {"a long event whose name does not match", "event: response.created\ndata: "
             + terminal("response.completed", "r1", QByteArray(300 * 1024, 'x').constData()) + "\n\n",
         {}, mismatch},
    };
    for (const auto &c : cases) {
        server.clearRoutes();
        server.route("POST", "/v1/responses", FakeHttpResponse::eventStream({{c.body}}));
        const Streamed streamed = stream();
        EXPECT_EQ(streamed.events, c.events) << c.what;
        EXPECT_EQ(streamed.outcome, c.outcome) << c.what;
    }
}

// A gateway that took the turn and then retries a failing provider sends
// nothing for a long while: the turn ends saying so, or with the error the
// server reported before it fell silent or closed the stream.
TEST_F(HTTPTransportStreamTest, ASilentStreamSaysTheServerStoppedAnsweringAndALateErrorShows)
{
    HTTPResponsesTransport::Options quick = options();
    quick.requestTimeout = 1s;
    transport = std::make_unique<HTTPResponsesTransport>(server.url(), QStringLiteral("sk-test"), BackendKind::responses(), quick);
    const QByteArray created = R"(data: {"type":"response.created","response":{"id":"r1","status":"in_progress","output":[]}})" "\n\n";
    const QByteArray error = R"(data: {"type":"error","code":"server_error","message":"The model provider is overloaded.","param":null})" "\n\n";
    const auto never = [](std::function<void()>) {};
    const struct
    {
        const char *what;
        QList<FakeHttpChunk> chunks;
        QString outcome;
    } cases[] = {
        {"silent after it began", {{created}, {"", 0ms, never}},
         QStringLiteral("The bot's server stopped answering: nothing came for 1 s.")},
        {"an error, then silence", {{created}, {error, 300ms}, {"", 0ms, never}},
         QStringLiteral("The model provider is overloaded.")},
        {"an error, then the end", {{created}, {error, 300ms}}, QStringLiteral("The model provider is overloaded.")},
    };
    for (const auto &c : cases) {
        server.clearRoutes();
        server.route("POST", "/v1/responses", FakeHttpResponse::eventStream(c.chunks));
        EXPECT_EQ(stream().outcome, c.outcome) << c.what;
    }
}

TEST_F(HTTPTransportStreamTest, ChecksTheHeadBeforeReading)
{
    const auto untyped = [] {
        FakeHttpResponse reply = FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "r1") + "\n\n"}});
        reply.headers.clear();
        return reply;
    };
    const struct
    {
        FakeHttpResponse reply;
        QString outcome;
    } cases[] = {
        {FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "r1") + "\n\n"}})
             .header("Content-Type", "Text/Event-Stream; charset=utf-8"),
         QStringLiteral("r1")},
        {FakeHttpResponse::json(200, QJsonObject{{"id", "r1"}}),
         QStringLiteral("The endpoint did not open a Response stream.")},
        {untyped(), QStringLiteral("The endpoint did not open a Response stream.")},
        {FakeHttpResponse::json(500, QJsonObject{{"error", QJsonObject{{"message", "not this"}}}}),
         QStringLiteral("HTTP 500: Request failed.")},
    };
    for (const auto &c : cases) {
        server.clearRoutes();
        server.route("POST", "/v1/responses", c.reply);
        EXPECT_EQ(stream().outcome, c.outcome);
    }
}

TEST_F(HTTPTransportStreamTest, ChainsResponsesOfSessionsTheEndpointDoesNotKeep)
{
    servePlain();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "first") + "\n\n"}}));
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "second") + "\n\n"}}));
    server.clearRequests();

    EXPECT_EQ(stream().outcome, QStringLiteral("first"));
    EXPECT_EQ(stream().outcome, QStringLiteral("second"));

    ASSERT_EQ(server.requests().size(), 2);
    const FakeHttpRequest &first = server.requests().at(0);
    EXPECT_EQ(first.line(), "POST /v1/responses");
    EXPECT_EQ(first.header("Accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(first.header("Idempotency-Key"), QByteArray("idem-1"));
    EXPECT_EQ(first.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(first.header("Nemba-Session-Id"), std::nullopt);
    const QJsonObject firstBody = bodyJson(first).toObject();
    EXPECT_FALSE(firstBody.contains("previous_response_id")) << "the caller's id is never sent";
    // A plain endpoint gets no member that only repeats its default.
    EXPECT_FALSE(firstBody.contains("background"));
    EXPECT_FALSE(firstBody.contains("store"));
    EXPECT_EQ(firstBody.value("stream"), true);
    EXPECT_EQ(bodyJson(server.requests().at(1)).toObject().value("previous_response_id"), "first");
}

TEST_F(HTTPTransportStreamTest, APlainEndpointsRefusalShowsItsMessageWithoutTheKey)
{
    servePlain();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    const QByteArray echo = R"json({"error":{"message":"Unrecognized key: \"background\" (key sk-test)"}})json";
    server.route("POST", "/v1/responses", FakeHttpResponse::bytes(400, echo));
    EXPECT_EQ(stream().outcome, QStringLiteral("HTTP 400: Unrecognized key: \"background\" (key [redacted])"));
}

TEST_F(HTTPTransportStreamTest, ServerSessionsAreNamedNotChained)
{
    serveExtension();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "r1") + "\n\n"}}));

    EXPECT_EQ(stream(QStringLiteral("srv/1")).outcome, QStringLiteral("r1"));
    EXPECT_EQ(stream(QStringLiteral("srv/1")).outcome, QStringLiteral("r1"));

    const FakeHttpRequest &second = server.requests().constLast();
    EXPECT_EQ(second.header("Nemba-Session-Id"), QByteArray("srv/1"));
    const QJsonObject body = bodyJson(second).toObject();
    EXPECT_FALSE(body.contains("previous_response_id"));
    EXPECT_EQ(body.value("background"), true) << "sent as the caller set it";
    EXPECT_EQ(body.value("store"), false);
}

TEST_F(HTTPTransportStreamTest, AFinalResponseRefreshesItsLocalSession)
{
    servePlain();
    const NembaSession older = runSync(transport->createSession({QStringLiteral("agent"), {}, {}}, QStringLiteral("k1")));
    const NembaSession session = runSync(transport->createSession({QStringLiteral("agent"), {}, {}}, QStringLiteral("k2")));
    now = now.addSecs(60);
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "r1", "  ") + "\n\n"}}));
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "r2", "Hello") + "\n\n"}}));

    EXPECT_EQ(stream(older.id).outcome, QStringLiteral("r1"));
    QList<NembaSession> listed = runSync(transport->listSessions(QStringLiteral("agent"), std::nullopt));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(0).id, older.id) << "the session that answered comes first";
    EXPECT_EQ(listed.at(0).status, QStringLiteral("completed"));
    EXPECT_EQ(listed.at(0).lastModel, QStringLiteral("m-1"));
    EXPECT_EQ(listed.at(0).updatedAt, now);
    EXPECT_EQ(listed.at(0).preview, std::nullopt) << "blank text gives no preview";

    EXPECT_EQ(stream(older.id).outcome, QStringLiteral("r2"));
    listed = runSync(transport->listSessions(QStringLiteral("agent"), std::nullopt));
    EXPECT_EQ(listed.at(0).preview, QStringLiteral("Hello"));
    EXPECT_EQ(bodyJson(server.requests().constLast()).toObject().value("previous_response_id"), "r1");
    EXPECT_EQ(listed.at(1).id, session.id);
    EXPECT_EQ(listed.at(1).preview, std::nullopt);
}

TEST_F(HTTPTransportStreamTest, AFailedStreamLeavesTheChainAlone)
{
    servePlain();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    FakeHttpResponse cut = FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "lost") + "\n\n"}});
    // Qt sees a body cut short of its length; a cut chunked body it may take for complete.
    cut.framing = FakeHttpResponse::Framing::contentLength;
    cut.closeMidBody = true;
    server.route("POST", "/v1/responses", cut);
    server.route("POST", "/v1/responses",
                 FakeHttpResponse::eventStream({{"data: " + terminal("response.completed", "r1") + "\n\n"}}));

    const Streamed failed = stream();
    EXPECT_THAT(failed.events, ElementsAre("response.completed")) << "delivered events stay delivered";
    EXPECT_NE(failed.outcome, QStringLiteral("lost"));
    EXPECT_EQ(stream().outcome, QStringLiteral("r1"));
    EXPECT_FALSE(bodyJson(server.requests().constLast()).toObject().contains("previous_response_id"));
}

TEST_F(HTTPTransportStreamTest, ASlowHandlerHoldsTheStreamBackAndCancellingEndsItAtOnce)
{
    // Far more than the socket buffers take: the server cannot send it all
    // while the handler does not return.
    const QByteArray padding = ": " + QByteArray(1024 * 1024, 'p') + "\n";
    QList<FakeHttpChunk> chunks{{"data: " + delta(1, "a") + "\n\n"}};
    // Sent a little later, once the reply has taken its buffer bound: Qt
    // applies a bound set on a running reply from then on.
    chunks.append({padding, 200ms});
    for (int i = 1; i < 48; ++i)
        chunks.append({padding});
    server.route("POST", "/v1/responses", FakeHttpResponse::eventStream(chunks));

    const CancellationToken token = CancellationToken::create();
    const AsyncResult<> release;
    qint64 unsentWhileHeld = -1;
    // Timed from the cancel: connecting on a loaded machine says nothing here.
    QElapsedTimer sinceCancel;
    const ResponseEventHandler handler = [&](ResponseStreamEvent) -> QCoro::Task<> {
        // Time for the bytes to flow if nothing held them back.
        QTimer::singleShot(500ms, [&] {
            unsentWhileHeld = server.unsentBytes();
            sinceCancel.start();
            token.cancel();
            release.resolve();
        });
        co_await release;
    };

    const auto error = failureOf<CancellationError>(
        transport->createResponse(turnRequest(), QStringLiteral("s"), QStringLiteral("k"), handler, token));

    EXPECT_TRUE(error);
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 5000) << "the rest of the stream is not waited for";
    EXPECT_GT(unsentWhileHeld, 32 * 1024 * 1024) << "most of the stream is still waiting at the server";
}

TEST_F(HTTPTransportStreamTest, AServerFloodingDeltasLeavesTheEventLoopRunningAndAStopEndsItAtOnce)
{
    QByteArray block;
    for (int i = 0; i < 64; ++i)
        block += "event: response.output_text.delta\ndata: " + delta(i, "flood") + "\n\n";
    const qsizetype eventBytes = block.size() / 64;
    FloodingHttpServer flood("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n", block,
                             100ms);
    const auto flooded = std::make_unique<HTTPResponsesTransport>(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(flood.port())), QStringLiteral("sk-test"),
        BackendKind::responses(), options());

    const CancellationToken stop = CancellationToken::create();
    std::optional<EventLoopHeartbeat> heartbeat;
    qint64 events = 0;
    qint64 mostUnread = 0;
    QElapsedTimer sinceStop;
    const ResponseEventHandler handler = [&](ResponseStreamEvent) -> QCoro::Task<> {
        if (events++ == 0) {
            // Timed from the first event: connecting on a loaded machine says nothing here.
            heartbeat.emplace();
            QTimer::singleShot(2000ms, [&] {
                sinceStop.start();
                stop.cancel();
            });
        }
        mostUnread = std::max(mostUnread, flood.bytesTaken() - events * eventBytes);
        co_return;
    };

    const auto error = failureOf<CancellationError>(
        flooded->createResponse(turnRequest(), QStringLiteral("s"), QStringLiteral("k"), handler, stop));

    EXPECT_TRUE(error);
    ASSERT_TRUE(heartbeat);
    EXPECT_GT(events, 1000) << "the flood was read";
    EXPECT_LT(heartbeat->longestGapMs(), 100) << "the event loop ran while bytes waited";
    ASSERT_TRUE(sinceStop.isValid());
    EXPECT_LT(sinceStop.elapsed(), 250) << "the Stop took effect at once";
    // Bytes the app took off its socket and has not handed on as events: the
    // reply's own bound, with room.
    EXPECT_LT(mostUnread, 16 * 1024 * 1024) << "unread bytes stay bounded";
}

TEST_F(HTTPTransportStreamTest, CancelsAResponseByItsEncodedId)
{
    server.route("POST", "/v1/responses/resp%2F1%20%C3%A9/cancel", FakeHttpResponse::json(200, QJsonObject{}));
    runSync(transport->cancelResponse(QStringLiteral("resp/1 é"), QStringLiteral("s")));
    serveExtension();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    runSync(transport->cancelResponse(QStringLiteral("resp/1 é"), QStringLiteral("s")));

    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests().at(0).line(), "POST /v1/responses/resp%2F1%20%C3%A9/cancel");
    EXPECT_EQ(server.requests().at(0).header("Nemba-Session-Id"), std::nullopt);
    EXPECT_EQ(server.requests().at(0).header("Content-Type"), std::nullopt);
    EXPECT_EQ(server.requests().at(2).header("Nemba-Session-Id"), QByteArray("s"));
}

} // namespace
} // namespace nemba::test
