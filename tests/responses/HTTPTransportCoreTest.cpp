/*
 * Runs HTTPResponsesTransport against fake HTTP servers and checks both sides of the exchange: the
 * request lines, headers and bodies that arrive, and the result or error type that comes back.
 * Most tests set a route or handler, make one call through runSync or failureOf, and then read the
 * server's recorded requests. Where a server is reused between cases, its routes or requests are
 * cleared first so that one case cannot answer or count for another. The error cases keep HTTP
 * statuses, decoding faults, network time-outs and cancellation apart, since each has its own
 * type.
 */
#include "HTTPTransportTestSupport.h"
#include "LogCapture.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/data/Json.h"
#include "transport/HTTPError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(HTTPTransportConstruction, AcceptsOnlyHttpAndHttpsWithAHost)
{
    const struct
    {
        const char *endpoint;
        bool valid;
    } cases[] = {
        {"https://bot.example/v1", true}, {"HTTP://bot.example", true},   {"http://127.0.0.1:8080/", true},
        {"ftp://bot.example", false},     {"file:///tmp/socket", false},  {"https:///no-host", false},
        {"bot.example", false},
    };
    for (const auto &c : cases) {
        // Wrapping the construction in a lambda delays it until the assertion or the try block,
        // where a throw can be observed.
        const auto make = [&] {
            return HTTPResponsesTransport(QUrl(QString::fromLatin1(c.endpoint)), {}, BackendKind::responses());
        };
        if (c.valid) {
            EXPECT_NO_THROW((void)make()) << c.endpoint;
        } else {
            try {
                (void)make();
                // This records a failure without throwing, so the handler below does not run and
                // the loop goes on to the next endpoint.
                ADD_FAILURE() << c.endpoint << " was accepted";
            } catch (const BackendError &error) {
                EXPECT_EQ(error.kind(), BackendError::Kind::invalidEndpoint) << c.endpoint;
            }
        }
    }
}

TEST_F(HTTPTransportTest, AppendsPathsToTheEndpointPathAndSendsTheKeyOnlyWhenThereIsOne)
{
    // The request path is appended to the endpoint's path as it stands: "/api" gives "/api/v1/…",
    // and "/api/" gives "/api//v1/…" with both slashes kept. An authorization of nullopt means
    // that the header must be absent, not empty.
    const struct
    {
        QString prefix;
        QString key;
        QByteArray target;
        std::optional<QByteArray> authorization;
    } cases[] = {
        {{}, QStringLiteral("sk-1 x"), "/v1/nemba/capabilities", QByteArray("Bearer sk-1 x")},
        {QStringLiteral("/api"), {}, "/api/v1/nemba/capabilities", std::nullopt},
        {QStringLiteral("/api/"), QStringLiteral("k"), "/api//v1/nemba/capabilities", QByteArray("Bearer k")},
    };
    // The handler answers whatever path is asked for, so a wrongly built target shows up in the
    // comparison of the request line and not as a 404.
    server.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, capabilitiesJson("a")); });
    for (const auto &c : cases) {
        server.clearRequests();
        (void)runSync(make(c.prefix, c.key)->capabilities(QStringLiteral("a")));
        ASSERT_EQ(server.requests().size(), 1);
        const FakeHttpRequest &request = server.requests().constFirst();
        EXPECT_EQ(request.line(), "GET " + c.target) << "no query part either";
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    }
}

TEST_F(HTTPTransportTest, RepliesOutside2xxFailWithTheirStatusAndSummary)
{
    const QByteArray longText(400, 'x');
    // The summary is the message of a JSON error, or else the text of the body. A text of 400
    // characters is cut to 280 plus an ellipsis. Bytes that are not valid text give the fixed
    // sentence, and so does the last reply, which announces 2000000 bytes but carries only five.
    const struct
    {
        FakeHttpResponse reply;
        int status;
        QString summary;
    } cases[] = {
        {FakeHttpResponse::json(500, QJsonObject{{"error", QJsonObject{{"message", "Model exploded."}}}}), 500,
         QStringLiteral("Model exploded.")},
        {FakeHttpResponse::bytes(401, longText, "text/plain"), 401, QString(280, QLatin1Char('x')) + QStringLiteral("…")},
        {FakeHttpResponse::bytes(404, "\xFF\xFE not text", "text/plain"), 404, QStringLiteral("Request failed.")},
        // Past the bound of an error body only the status is kept.
        {FakeHttpResponse::bytes(502, "short").header("Content-Length", "2000000"), 502, QStringLiteral("Request failed.")},
    };
    const auto transport = make();
    for (const auto &c : cases) {
        server.clearRoutes();
        server.route("GET", "/v1/nemba/sessions/s/items", c.reply);
        const auto error = failureOf<HTTPError>(transport->sessionItems(QStringLiteral("s")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(error->summary(), c.summary);
    }
}

TEST_F(HTTPTransportTest, ReadsDatesAsSecondsSince1970OrInternetDateTimes)
{
    const auto transport = make();
    QJsonObject session = sessionJson(QStringLiteral("s"));
    // A zero is a real date, the start of 1970, and must not be taken for a missing value.
    session.insert("created_at", 0);
    session.insert("updated_at", "2024-05-01T12:00:00+02:00");
    server.route("PATCH", "/v1/nemba/sessions/s", FakeHttpResponse::json(200, session));

    const NembaSession updated = runSync(transport->updateSession(QStringLiteral("s"), QStringLiteral("Renamed")));

    EXPECT_EQ(updated.createdAt, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    // 12:00 at an offset of two hours is 10:00 in UTC.
    EXPECT_EQ(updated.updatedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    // The body carries the new title and nothing else, so a rename does not send other fields
    // along.
    EXPECT_EQ(bodyJson(server.requests().constLast()), (QJsonObject{{"title", "Renamed"}}));
    EXPECT_EQ(server.requests().constLast().header("Content-Type"), QByteArray("application/json"));

    // Fractions of a second are refused even in an otherwise well-formed date. The valid
    // created_at stays in the object, which leaves updated_at as the only possible cause.
    for (const QJsonValue &bad : {QJsonValue("2024-05-01T12:00:00.5Z"), QJsonValue("yesterday")}) {
        session.insert("updated_at", bad);
        server.clearRoutes();
        server.route("PATCH", "/v1/nemba/sessions/s", FakeHttpResponse::json(200, session));
        const auto error = failureOf<DecodingError>(transport->updateSession(QStringLiteral("s"), QStringLiteral("R")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error->debugDescription(), QStringLiteral("Invalid date."));
    }
}

TEST_F(HTTPTransportTest, AnAnswerThatIsNotHttpIsABadResponse)
{
    // The server replies with an SSH greeting, so bytes do arrive but no status line can be read
    // from them. The outcome is a BackendError and not a network error.
    server.route("GET", "/v1/nemba/sessions/s/items", FakeHttpResponse::rawBytes("SSH-2.0-OpenSSH_9.2\r\n\r\n"));
    const auto error = failureOf<BackendError>(make()->sessionItems(QStringLiteral("s")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::badResponse);
    EXPECT_EQ(error->payload(), QStringLiteral("The endpoint did not return HTTP."));
}

TEST_F(HTTPTransportTest, TimeOutsFailAsTimeOutsNotCancellations)
{
    // The idle time-out of a request, then the limit of a whole transfer that
    // keeps making progress.
    QList<FakeHttpChunk> trickle;
    // Forty chunks 50 ms apart last about two seconds. Each gap is well under the idle limit of
    // 300 ms, so only the limit on the whole transfer can end this reply.
    for (int i = 0; i < 40; ++i)
        trickle.append({": keep-alive\n", 50ms});
    server.route("GET", "/v1/nemba/sessions/silent/items", FakeHttpResponse::noAnswer());
    server.route("GET", "/v1/nemba/sessions/slow/items", FakeHttpResponse::eventStream(trickle));

    for (const char *session : {"silent", "slow"}) {
        HTTPResponsesTransport::Options options = this->options();
        options.requestTimeout = 300ms;
        // The silent session gets ten seconds for the whole transfer, which leaves the 300 ms idle
        // limit to fire first. The slow one gets 400 ms, far less than its two seconds of chunks.
        options.resourceTimeout = QByteArray(session) == "slow" ? 400ms : 10s;
        HTTPResponsesTransport transport(server.url(), {}, BackendKind::responses(), options);

        const auto error = failureOf<NetworkError>(transport.sessionItems(QString::fromLatin1(session)));
        ASSERT_TRUE(error) << session;
        EXPECT_EQ(error->code(), QNetworkReply::TimeoutError) << session;
        EXPECT_FALSE(isCancellation(*error)) << session;
    }
}

TEST_F(HTTPTransportTest, ACancelledRequestEndsWithTheCancellationError)
{
    const CancellationToken token = CancellationToken::create();
    // Cancelling from inside the handler ensures that the request has already reached the server,
    // so the call is cut off while it waits for an answer.
    server.setHandler([&](const FakeHttpRequest &) {
        token.cancel();
        return FakeHttpResponse::noAnswer();
    });
    const auto transport = make();

    EXPECT_TRUE(failureOf<CancellationError>(transport->sessionItems(QStringLiteral("s"), token)));
    EXPECT_TRUE(server.waitForNoConnections()) << "the request is aborted";

    // Already cancelled: nothing is sent.
    server.clearRequests();
    // The token stays cancelled after the first call, so passing it again covers a call that is
    // cancelled before it begins.
    EXPECT_TRUE(failureOf<CancellationError>(transport->sessionItems(QStringLiteral("s"), token)));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HTTPTransportTest, TheKeyNeverFollowsARedirectToAnotherOrigin)
{
    // A second server has a different address and is therefore another origin for the redirect.
    FakeHttpServer elsewhere;
    server.route("GET", "/v1/nemba/sessions/s/items",
                 FakeHttpResponse::empty(302).header("Location", elsewhere.url(QStringLiteral("/steal")).toEncoded()));

    // Which error is thrown does not matter here; the proof is that the second server received no
    // request at all.
    EXPECT_THROW(runSync(make()->sessionItems(QStringLiteral("s"))), std::exception);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// What a person reads of a failed status says what happened; where the reply
// itself said nothing useful, the log holds the detail.
TEST_F(HTTPTransportTest, AFailedStatusReadsAsASentenceWithTheDetailInTheLog)
{
    FakeHttpServer elsewhere;
    const QByteArray target = elsewhere.url(QStringLiteral("/v1/nemba/sessions/s")).toEncoded();
    const QString items = server.url(QStringLiteral("/v1/nemba/sessions/s/items")).toString();
    const QString session = server.url(QStringLiteral("/v1/nemba/sessions/s")).toString();
    const QString logPrefix = QStringLiteral("com.quellbrook.nemba.responses: ");
    // An empty `logged` list demands that nothing is logged. A log line is expected when the
    // redirect is refused, or when a body was looked at and held only blanks, markup or the
    // status's own name. A body that explains goes into the sentence instead. The DELETE with a
    // 500 also logs nothing, since its body is not read.
    const struct
    {
        const char *what;
        QByteArray method;
        const char *path;
        FakeHttpResponse reply;
        QString sentence;
        QStringList logged;
    } cases[] = {
        {"a redirect to another origin", "DELETE", "/v1/nemba/sessions/s",
         FakeHttpResponse::empty(307).header("Location", target),
         QStringLiteral("The bot's server sent the request to another address (HTTP 307). "
                        "Check the bot's address in its settings."),
         {logPrefix + QStringLiteral("HTTP 307 for %1 pointed to %2; the redirect was not followed")
                          .arg(session, QString::fromLatin1(target))}},
        {"a proxy's empty 502", "GET", "/v1/nemba/sessions/s/items", FakeHttpResponse::empty(502),
         QStringLiteral("The bot's server is not answering (HTTP 502)."),
         {logPrefix + QStringLiteral("HTTP 502 for %1 came without an explanation").arg(items)}},
        {"a proxy's page", "GET", "/v1/nemba/sessions/s/items",
         FakeHttpResponse::bytes(504, "<html><head><title>504 Gateway Time-out</title></head></html>", "text/html"),
         QStringLiteral("The bot's server is not answering (HTTP 504)."),
         {logPrefix + QStringLiteral("HTTP 504 for %1 came without an explanation").arg(items)}},
        {"a body of blanks", "GET", "/v1/nemba/sessions/s/items", FakeHttpResponse::bytes(503, " \n ", "text/plain"),
         QStringLiteral("The bot's server is not answering (HTTP 503)."),
         {logPrefix + QStringLiteral("HTTP 503 for %1 came without an explanation").arg(items)}},
        {"the status's name alone", "GET", "/v1/nemba/sessions/s/items",
         FakeHttpResponse::bytes(404, "Not Found", "text/plain"),
         QStringLiteral("The bot's server has nothing at this address (HTTP 404). Check the bot's address in its settings."),
         {logPrefix + QStringLiteral("HTTP 404 for %1 came without an explanation").arg(items)}},
        {"the status and its name", "GET", "/v1/nemba/sessions/s/items",
         FakeHttpResponse::bytes(500, "500 Internal Server Error", "text/plain"),
         QStringLiteral("The bot's server failed the request without saying why (HTTP 500)."),
         {logPrefix + QStringLiteral("HTTP 500 for %1 came without an explanation").arg(items)}},
        {"a body that explains", "GET", "/v1/nemba/sessions/s/items",
         FakeHttpResponse::bytes(500, "Model exploded.", "text/plain"), QStringLiteral("HTTP 500: Model exploded."), {}},
        {"a refusal without its body read", "DELETE", "/v1/nemba/sessions/s", FakeHttpResponse::empty(500),
         QStringLiteral("HTTP 500: Request failed."), {}},
    };
    const auto transport = make();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRoutes();
        server.route(c.method, c.path, c.reply);
        // A new capture for each case keeps the lines of earlier cases out of the comparison
        // below.
        LogCapture log;
        // The two calls treat a failed reply differently: listing items examines the body for an
        // explanation, while deleting a session does not, which is why an empty GET reply and an
        // empty DELETE reply lead to different sentences.
        const auto error = c.method == "DELETE" ? failureOf<HTTPError>(transport->deleteSession(QStringLiteral("s")))
                                                : failureOf<HTTPError>(transport->sessionItems(QStringLiteral("s")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), c.sentence);
        EXPECT_EQ(log.lines(), c.logged);
    }
    // Checked once after the loop, because only the redirect case points at this server.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(HTTPTransportTest, ServesOverHttpsWithATrustedCertificate)
{
    FakeHttpServer secure(FakeHttpServer::Scheme::https);
    secure.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilitiesJson("secure-agent")));
    HTTPResponsesTransport transport(secure.url(), QStringLiteral("sk"), BackendKind::responses(), options());

    // The agent asked for is "a" and the reply says "secure-agent", so the id can only have come
    // from the decoded answer.
    EXPECT_EQ(runSync(transport.capabilities(QStringLiteral("a"))).agentID, QStringLiteral("secure-agent"));
    EXPECT_THAT(secure.requestLines(), ElementsAre("GET /v1/nemba/capabilities"));
}

TEST_F(HTTPTransportTest, InteractionsAreRefusedWithoutARequestWhereTheExtensionIs)
{
    serveExtension();
    const auto transport = make();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    // The discovery above made a request of its own. Clearing it here lets the final check show
    // that none of the interaction calls sent anything.
    server.clearRequests();
    const auto error = failureOf<ResponsesTransportError>(transport->pendingInteractions(QStringLiteral("s")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("nemba:unsupported"));
    // A local session, and any session before discovery or of a plain endpoint, has none.
    EXPECT_TRUE(runSync(transport->pendingInteractions(QStringLiteral("nemba_local_X"))).isEmpty());
    // A newly made transport has not discovered the extension, so the same session "s" that was
    // refused above now yields an empty list.
    EXPECT_TRUE(runSync(make()->pendingInteractions(QStringLiteral("s"))).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace nemba::test
