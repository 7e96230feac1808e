/*
 * Runs HttpClient against a FakeHttpServer on the loopback address and checks body limits,
 * redirects, headers, cookies, cancellation and failure logging. A test registers a route for a
 * method and path, builds an HttpRequest with get() or by hand, and uses runSync to wait for the
 * fetch, so the answer can be compared inline. A route has to be registered before the fetch that
 * asks for it. The tests that look at logging hand lcHttpTest to the client and create the
 * LogCapture first, so it is in place when the request runs.
 */
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"
#include "http/HttpClient.h"

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;

NEMBA_LOGGING_CATEGORY(lcHttpTest, "tests.http")

HttpRequest get(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

TEST(HttpClient, ReadsABodyOnlyWithinTheLimitOfItsKindOfAnswer)
{
    const QByteArray ten(10, 'x');
    const struct
    {
        // Printed when a check fails, since the cases share one loop.
        const char *name;
        FakeHttpResponse response;
        // Limit for the body of a successful answer; ten bytes pass a limit of 10 but not one of
        // 9.
        qint64 bodyLimit;
        // Limit for the body of an error answer. With 404 and a limit of 0 the body stays absent
        // although bodyLimit is 100.
        qint64 failureBodyLimit;
        int status;
        // No value means that the body was not handed over; the status must still arrive.
        std::optional<QByteArray> body;
    } cases[] = {
        {"within", FakeHttpResponse::bytes(200, ten), 10, 0, 200, ten},
        {"announced past", FakeHttpResponse::bytes(200, ten), 9, 0, 200, std::nullopt},
        {"read past", FakeHttpResponse::eventStream({{ten}, {ten}}), 15, 0, 200, std::nullopt},
        {"error page unread", FakeHttpResponse::bytes(404, ten), 100, 0, 404, std::nullopt},
        {"error page read", FakeHttpResponse::bytes(503, ten), 0, 10, 503, ten},
    };
    FakeHttpServer server;
    const HttpClient client;
    for (const auto &c : cases) {
        // The second event-stream chunk brings the total from 10 to 20 bytes and so crosses the
        // limit of 15 in mid-read.
        server.route("GET", "/a", c.response);
        HttpRequest request = get(server.url(QStringLiteral("/a")));
        request.bodyLimit = c.bodyLimit;
        request.failureBodyLimit = c.failureBodyLimit;
        const HttpAnswer answer = runSync(client.fetch(request));
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
        // The next case registers the same method and path again, so the old answer has to go
        // first.
        server.clearRoutes();
    }
}

TEST(HttpClient, FollowsARedirectWithinTheOriginAndAnswersWithWhereItLed)
{
    FakeHttpServer server;
    server.route("GET", "/old", FakeHttpResponse::empty(301).header("Location", "/new"));
    server.route("GET", "/new", FakeHttpResponse::bytes(200, "here", "text/plain").header("X-Kind", "new"));
    const HttpClient client;
    const HttpAnswer answer = runSync(client.fetch(get(server.url(QStringLiteral("/old")))));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArray("here"));
    EXPECT_EQ(answer.url.path(), QStringLiteral("/new"));
    EXPECT_EQ(answer.header("x-kind"), QByteArray("new"));
}

TEST(HttpClient, SendsItsHeadersAndBodyAndNoCookieWhenAskedNot)
{
    FakeHttpServer server;
    server.route("GET", "/set", FakeHttpResponse::empty(204).header("Set-Cookie", "session=abc"));
    server.route("POST", "/post", FakeHttpResponse::empty(204));
    const HttpClient client;
    // The order matters: the first pass leaves the session cookie in the shared client, so the
    // second shows that it is held back, not merely missing.
    for (const bool cookies : {true, false}) {
        // Leaves just this pass's two requests, which makes the POST index 1 below.
        server.clearRequests();
        HttpRequest set = get(server.url(QStringLiteral("/set")));
        set.cookies = cookies;
        (void)runSync(client.fetch(set));
        HttpRequest post;
        post.method = "POST";
        post.url = server.url(QStringLiteral("/post"));
        post.cookies = cookies;
        post.headers = {{"Accept", "application/json"}, {"Accept", "text/plain"}};
        (void)runSync(client.fetch(post));
        ASSERT_EQ(server.requests().size(), 2);
        const FakeHttpRequest &sent = server.requests().at(1);
        // A later header of a name replaces the earlier; a request without a body has no content type.
        EXPECT_EQ(sent.header("Accept"), QByteArray("text/plain"));
        EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
        EXPECT_TRUE(sent.body.isEmpty());
        if (cookies)
            EXPECT_EQ(sent.header("Cookie"), QByteArray("session=abc"));
        else
            EXPECT_EQ(sent.header("Cookie"), std::nullopt);
    }
}

TEST(HttpClient, ACancelledRequestEndsAtOnceAndLogsNothing)
{
    FakeHttpServer server;
    server.route("GET", "/wait", FakeHttpResponse::noAnswer());
    const LogCapture log(true);
    const HttpClient client(&lcHttpTest());
    const CancellationToken token = CancellationToken::create();
    // Cancels once the request has reached the server. The route gives no answer, so the
    // cancellation is what ends the wait.
    QObject::connect(&server, &FakeHttpServer::requestReceived, &server, [token] { token.cancel(); });
    EXPECT_THROW((void)runSync(client.fetch(get(server.url(QStringLiteral("/wait"))), token)), CancellationError);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST(HttpClient, LogsAFailureOnceWithTheAddressBareOfItsUserAndQuery)
{
    FakeHttpServer server;
    server.route("GET", "/raw", FakeHttpResponse::rawBytes("not http at all\r\n\r\n"));
    const LogCapture log(true);
    const HttpClient client(&lcHttpTest());
    QUrl url = server.url(QStringLiteral("/raw"));
    // The user info and the query are put in so that the log line can be searched for them below.
    url.setUserInfo(QStringLiteral("someone:hunter22"));
    url.setQuery(QStringLiteral("chat=private-title"));
    EXPECT_THROW((void)runSync(client.fetch(get(url))), std::exception);
    const QStringList lines = log.lines();
    // Stops the test here if nothing was logged, because the checks below read the first line.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("GET http://127.0.0.1:%1/raw failed").arg(server.port())))
        << lines.at(0).toStdString();
    EXPECT_FALSE(lines.at(0).contains(QStringLiteral("hunter22")));
    EXPECT_FALSE(lines.at(0).contains(QStringLiteral("private-title")));
}

} // namespace
} // namespace nemba::test
