/*
 * Exercises BackendHTTPTransport against a FakeHttpServer, from the checking of endpoints to the
 * cutting of event streams. Each test builds a transport for the server's address, runs its
 * coroutines to completion with runSync(), then looks at the requests the server recorded or at
 * the frames and errors that came back. Errors are compared by their full text, so the sentences
 * here are part of what is pinned down. The helpers turn exceptions into values, which lets one
 * test check several outcomes in a row.
 */
#include "BackendHTTPTransport.h"

#include "BackendError.h"
#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/data/Json.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

BackendHTTPTransport transportTo(const QUrl &url, const QString &key = QStringLiteral("sk-test"))
{
    return BackendHTTPTransport(BackendTarget::direct(url), key, QStringLiteral("Nemba"));
}

// The placeholder makes a missing exception show up as a text mismatch, and keeps it apart from an
// error whose description is empty. Exceptions other than NembaError pass through and fail the
// test.
QString errorText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const NembaError &error) {
        return error.description();
    }
    return QStringLiteral("<no error>");
}

struct Frame
{
    QString name;
    QJsonObject payload;
};

// Frames delivered before an error are still returned. The error text is written only when one is
// caught, so a caller that reuses the string has to clear it first; without a string the error is
// swallowed.
QList<Frame> streamOf(FakeHttpServer &server, FakeHttpResponse response, QString *failure = nullptr)
{
    server.route("POST", "/api/sessions/s/chat/stream", std::move(response));
    const BackendHTTPTransport transport = transportTo(server.url());
    QList<Frame> frames;
    try {
        // The handler refers to the local list, which is fine because runSync() returns only when
        // the stream is over.
        runSync(transport.streamEvents(QStringLiteral("/api/sessions/s/chat/stream"), QJsonObject(), std::nullopt,
                                       [&frames](QString name, QJsonObject payload) -> QCoro::Task<> {
                                           frames.append({name, payload});
                                           co_return;
                                       }));
    } catch (const NembaError &error) {
        if (failure)
            *failure = error.description();
    }
    return frames;
}

} // namespace

TEST(BackendHTTPTransport, EndpointsAreCheckedAndTrimmed)
{
    struct Case
    {
        const char *endpoint;
        const char *requested; // the request line for "/v1/capabilities", or the error
    };
    FakeHttpServer server;
    const QString base = server.url().toString();
    // A trailing slash or a run of them is dropped, so no double slash appears before the path; a
    // base path is kept, and a query on the endpoint does not reach the request.
    const QList<Case> cases{
        {"/", "GET /v1/capabilities"},
        {"/base///", "GET /base/v1/capabilities"},
        {"/?stale=1", "GET /v1/capabilities"},
    };
    for (const Case &c : cases) {
        // Starting each case from an empty record lets the size check below prove that one call
        // sends one request.
        server.clearRequests();
        const BackendHTTPTransport transport = transportTo(QUrl(base + QLatin1String(c.endpoint)));
        (void)runSync(transport.request(QStringLiteral("/v1/capabilities"), "GET", {}, std::nullopt, std::nullopt));
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().line(), QByteArray(c.requested)) << c.endpoint;
    }
    const QString port = QString::number(server.port());
    // Schemes match in any case. Only construction is tested here, so nothing is sent to either
    // address.
    EXPECT_NO_THROW(transportTo(QUrl(QStringLiteral("HTTP://127.0.0.1:") + port)));
    EXPECT_NO_THROW(transportTo(QUrl(QStringLiteral("Https://example.com"))));
    // Three ways to miss HTTP share this sentence: another scheme, no scheme at all ("example.com"
    // parses as a relative path), and a target that is not a direct URL.
    const QString refusal = QStringLiteral("Nemba requires an HTTP or HTTPS target.");
    EXPECT_EQ(errorText([] { (void)transportTo(QUrl(QStringLiteral("ftp://example.com"))); }), refusal);
    EXPECT_EQ(errorText([] { (void)transportTo(QUrl(QStringLiteral("example.com"))); }), refusal);
    EXPECT_EQ(errorText([] {
                  (void)BackendHTTPTransport(BackendTarget::responses(ResponsesTransportTarget(nullptr)), QString(),
                                             QStringLiteral("Nemba"));
              }),
              refusal);
    // The scheme is accepted here but the host is empty, which has a message of its own.
    EXPECT_EQ(errorText([] { (void)transportTo(QUrl(QStringLiteral("http:///"))); }),
              QStringLiteral("Enter a valid server URL."));
}

TEST(BackendHTTPTransport, HeadersFollowTheKindOfRequest)
{
    FakeHttpServer server;
    // Answers whichever path has no route, so only the stream needs one.
    server.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, QJsonObject()); });
    server.route("POST", "/stream", FakeHttpResponse::eventStream({}));
    const BackendHTTPTransport keyed = transportTo(server.url());
    const BackendHTTPTransport keyless = transportTo(server.url(), QString());

    (void)runSync(keyed.request(QStringLiteral("/a"), "GET", {}, std::nullopt, std::nullopt));
    (void)runSync(keyed.request(QStringLiteral("/a"), "DELETE", {}, std::nullopt, std::nullopt));
    (void)runSync(keyed.request(QStringLiteral("/a"), "POST", {}, QJsonObject(), std::nullopt));
    (void)runSync(keyless.request(QStringLiteral("/a"), "PATCH", {}, QJsonObject{{"title", "x"}}, QStringLiteral("k-1")));
    runSync(keyed.streamEvents(QStringLiteral("/stream"), QJsonObject(), std::nullopt,
                               [](QString, QJsonObject) -> QCoro::Task<> { co_return; }));
    // Fatal, because the checks below index the requests by the order they were sent: GET, DELETE,
    // POST, PATCH, stream.
    ASSERT_EQ(server.requests().size(), 5);

    // GET and DELETE went out without a body, so neither a content type nor an idempotency key may
    // appear.
    for (int i : {0, 1}) {
        const FakeHttpRequest &request = server.requests().at(i);
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-test"));
        EXPECT_FALSE(request.header("Content-Type"));
        EXPECT_FALSE(request.header("Idempotency-Key"));
    }
    const FakeHttpRequest &post = server.requests().at(2);
    EXPECT_EQ(post.body, QByteArray("{}"));
    EXPECT_EQ(post.header("Content-Type"), QByteArray("application/json"));
    // No key was passed for the POST, so the transport has to make one: an upper-case UUID without
    // braces. A missing header becomes an empty string, which fails the pattern.
    const QString key = QString::fromLatin1(post.header("Idempotency-Key").value_or(QByteArray()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(key)
                    .hasMatch())
        << key.toStdString();
    // Sent with an empty API key and a given idempotency key: the first leaves out the
    // Authorization header, the second goes out unchanged.
    const FakeHttpRequest &patch = server.requests().at(3);
    EXPECT_FALSE(patch.header("Authorization"));
    EXPECT_EQ(patch.header("Idempotency-Key"), QByteArray("k-1"));
    const FakeHttpRequest &stream = server.requests().at(4);
    EXPECT_EQ(stream.header("Accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(stream.header("Content-Type"), QByteArray("application/json"));
    // Opening a stream is a POST too and gets a generated key when none is passed.
    EXPECT_TRUE(stream.header("Idempotency-Key"));
}

TEST(BackendHTTPTransport, StatusesAndErrorBodies)
{
    // With 199 and 300 in the next loop these mark both edges of the accepted range, 200 to 299.
    for (int status : {200, 204, 299})
        EXPECT_NO_THROW(BackendHTTPTransport::validateStatus(status, QByteArray("x"))) << status;
    for (int status : {199, 300, 404, 500})
        EXPECT_THROW(BackendHTTPTransport::validateStatus(status, QByteArray()), BackendError) << status;

    const auto sentence = [](int status, const std::optional<QByteArray> &body) {
        return errorText([&] { BackendHTTPTransport::validateStatus(status, body); });
    };
    EXPECT_EQ(sentence(400, QByteArray(R"({"error":{"message":"No such session."}})")), QStringLiteral("No such session."));
    // A body that is not JSON is quoted as text, cut to 280 characters with an ellipsis: 300
    // letters in, 280 and the mark out.
    EXPECT_EQ(sentence(500, QByteArray(300, 'a')), QString(280, QLatin1Char('a')) + QStringLiteral("…"));
    // These bytes are not valid UTF-8, so nothing can be quoted and the general sentence stands
    // in.
    EXPECT_EQ(sentence(500, QByteArray("\xff\xfe")), QStringLiteral("Request failed with status 500."));
    EXPECT_EQ(sentence(500, std::nullopt), QStringLiteral("Request failed with status 500."));
    // An empty body is not the same as none: it yields an empty description, where std::nullopt
    // yields the general sentence. The exception is still thrown, or the text would be "<no
    // error>".
    EXPECT_EQ(sentence(404, QByteArray()), QString());

    FakeHttpServer server;
    const BackendHTTPTransport transport = transportTo(server.url());
    // Valid JSON that is not an object gets the readable sentence, while malformed JSON below is a
    // DecodingError.
    EXPECT_EQ(errorText([&] { (void)transport.decodeObject("[1]"); }),
              QStringLiteral("Nemba returned data this client could not read."));
    EXPECT_THROW((void)transport.decodeObject("not json"), DecodingError);
}

TEST(BackendHTTPTransport, StreamOpeningIsJudgedWithoutReadingErrors)
{
    FakeHttpServer server;
    QString failure;
    (void)streamOf(server, FakeHttpResponse::json(401, QJsonObject{{"error", QJsonObject{{"message", "bad key"}}}}),
                   &failure);
    // The body says "bad key", yet the general sentence is expected: a refused stream is judged by
    // its status alone.
    EXPECT_EQ(failure, QStringLiteral("Request failed with status 401."));

    server.clearRoutes();
    failure.clear();
    (void)streamOf(server, FakeHttpResponse::json(200, QJsonObject()), &failure);
    // A success status is not enough; the response must also be declared as an event stream.
    EXPECT_EQ(failure, QStringLiteral("Nemba did not open a streaming response."));

    server.clearRoutes();
    failure.clear();
    // The content type is matched in any case and with parameters after it.
    const QList<Frame> frames = streamOf(
        server, FakeHttpResponse::bytes(200, "data: {\"a\":1}\n\n", "Text/Event-Stream; charset=UTF-8"), &failure);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_EQ(frames.size(), 1);
    // A frame without an event line takes the name "message", the default for server-sent events.
    EXPECT_EQ(frames.first().name, QStringLiteral("message"));
}

TEST(BackendHTTPTransport, FramesAreCutFromLinesAndSkippedWhenNotObjects)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> chunks;
        QStringList expected; // "name:data.k" per delivered frame
    };
    // The network may cut the bytes anywhere, even inside the word "data", without changing the
    // frames. "[DONE]" is not JSON, and "[1]" and "7" are JSON but not objects; all three are
    // skipped and the stream goes on to "c". An orderly end of the stream delivers the frame still
    // being collected, whether or not its last line was ended. A carriage return counts as part of
    // a line ending only before a line feed, so a lone one stays in the name.
    const QList<Case> cases{
        {"line feeds", {"event: a\ndata: {\"k\":1}\n\n", "event: b\ndata: {\"k\":2}\n\n"}, {"a:1", "b:2"}},
        {"carriage returns", {"event: a\r\ndata: {\"k\":1}\r\n\r\nevent: b\r\ndata: {\"k\":2}\r\n\r\n"}, {"a:1", "b:2"}},
        {"split across chunks", {"event: a\nda", "ta: {\"k\"", ":1}\n", "\n"}, {"a:1"}},
        {"not objects", {"data: [DONE]\n\ndata: [1]\n\ndata: 7\n\nevent: c\ndata: {\"k\":3}\n\n"}, {"c:3"}},
        {"no final blank line", {"event: a\ndata: {\"k\":1}\n"}, {"a:1"}},
        {"ends inside a data line", {"event: a\ndata: {\"k\":1}"}, {"a:1"}},
        {"a lone carriage return", {"event: a\rb\ndata: {\"k\":1}\n\n"}, {"a\rb:1"}},
    };
    for (const Case &c : cases) {
        FakeHttpServer server;
        QList<FakeHttpChunk> chunks;
        for (const QByteArray &bytes : c.chunks)
            chunks.append({bytes});
        QString failure;
        const QList<Frame> frames = streamOf(server, FakeHttpResponse::eventStream(chunks), &failure);
        // Name and number are joined so that one comparison covers the content, count and order of
        // the frames. A payload without "k" would show as 0.
        QStringList seen;
        for (const Frame &frame : frames)
            seen.append(frame.name + QLatin1Char(':') + QString::number(frame.payload.value("k").toInt()));
        // Checked separately, since streamOf() also returns the frames that came before an error.
        EXPECT_TRUE(failure.isEmpty()) << c.name << ": " << failure.toStdString();
        EXPECT_EQ(seen, c.expected) << c.name;
    }

    FakeHttpServer server;
    // A stray byte inside a string does not cost the frame: it becomes U+FFFD, whereas an error
    // body with such bytes is not quoted at all.
    const QList<Frame> frames =
        streamOf(server, FakeHttpResponse::eventStream({{"event: a\ndata: {\"t\":\"x\xff\"}\n\n"}}));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first().payload.value("t").toString(), QStringLiteral("x\uFFFD"));
}

TEST(BackendHTTPTransport, SlowHandlerHoldsTheReadingAndACutEndsWithAnError)
{
    FakeHttpServer server;
    // The first chunk holds two whole frames, so the second is already at hand while the first is
    // being handled. The last chunk breaks off inside the data of "d".
    FakeHttpResponse response = FakeHttpResponse::eventStream(
        {{"event: a\ndata: {}\n\nevent: b\ndata: {}\n\n"}, {"event: c\ndata: {}\n\nevent: d\ndata: {\"par"}});
    response.framing = FakeHttpResponse::Framing::contentLength;
    // Promises 100 bytes more than the body has, so the close counts as a cut and not as the end
    // of the response.
    response.header("Content-Length", QByteArray::number(response.body().size() + 100));
    response.closeMidBody = true;
    server.route("POST", "/s", response);
    const BackendHTTPTransport transport = transportTo(server.url());
    QStringList log;
    bool failed = false;
    try {
        runSync(transport.streamEvents(QStringLiteral("/s"), QJsonObject(), std::nullopt,
                                       [&log](QString name, QJsonObject) -> QCoro::Task<> {
                                           log.append(QStringLiteral("start ") + name);
                                           // Two turns of the event loop give the transport the
                                           // chance to run on. If it did not wait for the handler,
                                           // "start b" would be logged before "end a".
                                           co_await nextEventLoopTurn();
                                           co_await nextEventLoopTurn();
                                           log.append(QStringLiteral("end ") + name);
                                       }));
    } catch (const NembaError &) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    // The strict pairs show that one handler finishes before the next starts. "c" arrived whole
    // before the cut and is delivered, while the unfinished "d" never reaches the handler.
    EXPECT_EQ(log, (QStringList{"start a", "end a", "start b", "end b", "start c", "end c"}));
}
