/*
 * Drives the fake HTTP server through a real QNetworkAccessManager and checks both ends of an
 * exchange: what the client received and what the server logged. A test queues answers with
 * route(), then calls fetch(), which blocks in a local event loop until the reply finishes, and
 * compares the returned Fetched with the server's request log. The fixture is built anew for each
 * test, so routes, log and connection count don't carry over. The TLS tests make their own server,
 * since the scheme is a constructor argument.
 */
#include "FakeHttpServer.h"
#include "TestCertificate.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// What a plain Qt client saw of one exchange.
struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Invalid, not 0, when no HTTP status line could be parsed; the junk answer below is
    // recognised by that.
    QVariant status;
    QByteArray body;
    // The body as the reads delivered it.
    QList<QByteArray> pieces;
    QList<QPair<QByteArray, QByteArray>> headers;
    QSslCertificate peerCertificate;
};

// Runs one request to its end and returns copies of what arrived, so the reply need not outlive
// the call. Network errors are left in the result for the caller to judge; only a reply that
// doesn't finish is failed here.
Fetched fetch(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &method = "GET",
              const QByteArray &body = {})
{
    // head() makes Qt expect no body after the headers, whatever Content-Length they announce.
    QNetworkReply *reply = method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method, body);
    Fetched fetched;
    QEventLoop loop;
    // Each readyRead is drained into a piece of its own, which lets a test see whether the
    // server's chunks came apart in time.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { fetched.pieces.append(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::encrypted, &loop,
                     [&] { fetched.peerCertificate = reply->sslConfiguration().peerCertificate(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Guards against an answer that never ends: the loop quits after 10 s and the isFinished()
    // check below fails, instead of the test run hanging.
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(reply->isFinished());
    // An aborted reply is closed: nothing is left to read.
    if (reply->isOpen())
        fetched.pieces.append(reply->readAll());
    // A read with nothing left yields an empty array, which would spoil the exact comparisons of
    // pieces.
    fetched.pieces.removeAll(QByteArray());
    fetched.body = fetched.pieces.join();
    fetched.error = reply->error();
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    fetched.headers = reply->rawHeaderPairs();
    delete reply;
    return fetched;
}

class FakeHttpServerTest : public ::testing::Test
{
protected:
    QNetworkAccessManager manager;
    FakeHttpServer server;
};

TEST_F(FakeHttpServerTest, LogsRequestsAsSentAndAnswersFromRoutes)
{
    // The escaped slash is part of the route's path; decoded, it would split the last segment in
    // two.
    server.route("POST", "/v1/items%2Fone", FakeHttpResponse::json(201, QJsonObject{{"id", "a"}}).header("X-Seen", "yes"));
    QNetworkRequest request(server.url(QStringLiteral("/v1/items%2Fone?b=2&a=%20")));
    request.setRawHeader("X-First", "1");
    request.setRawHeader("Content-Type", "text/plain");

    const Fetched fetched = fetch(manager, request, "POST", "body\r\nbytes");

    EXPECT_EQ(fetched.error, QNetworkReply::NoError);
    EXPECT_EQ(fetched.status.toInt(), 201);
    EXPECT_EQ(fetched.body, R"({"id":"a"})");
    EXPECT_TRUE(fetched.headers.contains(QPair<QByteArray, QByteArray>("X-Seen", "yes")));
    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpRequest &logged = server.requests().constFirst();
    EXPECT_EQ(logged.line(), "POST /v1/items%2Fone?b=2&a=%20");
    EXPECT_EQ(logged.path(), "/v1/items%2Fone");
    EXPECT_EQ(logged.query(), QByteArray("b=2&a=%20"));
    // Set as X-First and looked up in lower case: header names match without regard to case.
    EXPECT_EQ(logged.header("x-first"), QByteArray("1"));
    EXPECT_EQ(logged.header("content-type"), QByteArray("text/plain"));
    EXPECT_EQ(logged.body, "body\r\nbytes");
    EXPECT_EQ(logged.header("Authorization"), std::nullopt);
}

TEST_F(FakeHttpServerTest, RouteAnswersQueueAndTheLastRepeats)
{
    server.route("GET", "/a", FakeHttpResponse::bytes(500, "first"));
    server.route("GET", "/a", FakeHttpResponse::bytes(200, "second"));
    server.setHandler([](const FakeHttpRequest &request) { return FakeHttpResponse::bytes(202, request.target); });

    QList<std::pair<int, QByteArray>> seen;
    // /a?x takes the second queued answer, so the query plays no part in matching; the third /a
    // finds the queue at its last entry and gets 200 again. /b has no route and falls to the
    // handler, which echoes the target with its query.
    for (const char *path : {"/a", "/a?x", "/a", "/b?q=1"}) {
        const Fetched fetched = fetch(manager, QNetworkRequest(server.url(QString::fromLatin1(path))));
        seen.append({fetched.status.toInt(), fetched.body});
    }

    EXPECT_THAT(seen, ElementsAre(Pair(500, "first"), Pair(200, "second"), Pair(200, "second"), Pair(202, "/b?q=1")));
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(FakeHttpServerTest, UnroutedRequestsGet404)
{
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url(QStringLiteral("/nothing")))).status.toInt(), 404);
}

TEST_F(FakeHttpServerTest, DelayedChunksArriveAsSeparateReads)
{
    for (const auto framing : {FakeHttpResponse::Framing::chunked, FakeHttpResponse::Framing::contentLength,
                               FakeHttpResponse::Framing::close}) {
        // The 150 ms pause keeps the two events from merging into one read.
        FakeHttpResponse response = FakeHttpResponse::eventStream({{"data: 1\n\n"}, {"data: 2\n\n", 150ms}});
        response.framing = framing;
        // Answers for one path queue up, so the previous framing's response has to go first.
        server.clearRoutes();
        server.route("GET", "/stream", response);

        const Fetched fetched = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/stream"))));

        EXPECT_EQ(fetched.error, QNetworkReply::NoError);
        EXPECT_THAT(fetched.pieces, ElementsAre("data: 1\n\n", "data: 2\n\n"));
        server.clearRequests();
    }
}

// Qt notices a body cut short of its Content-Length; a chunked body that
// stops early it sometimes takes for a complete one.
TEST_F(FakeHttpServerTest, ClosingMidBodyCutsTheBodyShort)
{
    for (const auto framing : {FakeHttpResponse::Framing::contentLength, FakeHttpResponse::Framing::chunked}) {
        FakeHttpResponse response = FakeHttpResponse::eventStream({{"data: 1\n\n"}});
        response.framing = framing;
        // All 9 bytes of the event still arrive, so the announced length has to be larger than
        // that for Qt to notice the cut.
        response.closeMidBody = true;
        server.clearRoutes();
        server.route("GET", "/cut", response);

        const Fetched fetched = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/cut"))));

        if (framing == FakeHttpResponse::Framing::contentLength) {
            EXPECT_EQ(fetched.error, QNetworkReply::RemoteHostClosedError);
        }
        EXPECT_EQ(fetched.body, "data: 1\n\n");
        EXPECT_TRUE(server.waitForNoConnections());
    }
}

TEST_F(FakeHttpServerTest, RawBytesReplaceTheResponse)
{
    // With neither a length nor chunking, an HTTP/1.0 body like this ends when the connection
    // closes.
    server.route("GET", "/old", FakeHttpResponse::rawBytes("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nraw"));
    server.route("GET", "/junk", FakeHttpResponse::rawBytes("not http at all\r\n\r\n"));

    const Fetched old = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/old"))));
    EXPECT_EQ(old.status.toInt(), 200);
    EXPECT_EQ(old.body, "raw");

    const Fetched junk = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/junk"))));
    EXPECT_NE(junk.error, QNetworkReply::NoError);
    EXPECT_FALSE(junk.status.isValid());
}

TEST_F(FakeHttpServerTest, HeadGetsTheHeadAloneAndTheConnectionGoesOn)
{
    server.route("HEAD", "/v1/responses", FakeHttpResponse::bytes(405, "not allowed", "text/plain"));
    server.route("GET", "/after", FakeHttpResponse::bytes(200, "next"));

    const Fetched head = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/v1/responses"))), "HEAD");
    const Fetched after = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/after"))));

    EXPECT_EQ(head.status.toInt(), 405);
    EXPECT_TRUE(head.body.isEmpty());
    // 11 is the length of "not allowed", the body that was left out.
    EXPECT_TRUE(head.headers.contains(QPair<QByteArray, QByteArray>("Content-Length", "11")));
    EXPECT_EQ(after.body, "next");
    // One connection served both requests: stray body bytes after the HEAD answer would have been
    // read as the start of the next response.
    EXPECT_EQ(server.connectionCount(), 1);
}

// Qt ends a request that outlives its transfer time-out as if it were aborted.
TEST_F(FakeHttpServerTest, SilentServerLetsTheTransferTimeoutFire)
{
    server.route("GET", "/slow", FakeHttpResponse::noAnswer());
    QNetworkRequest request(server.url(QStringLiteral("/slow")));
    // 100 ms is far below fetch()'s own 10 s guard, so Qt's time-out is what ends the reply.
    request.setTransferTimeout(100);

    const Fetched fetched = fetch(manager, request);

    EXPECT_EQ(fetched.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(FakeHttpsServerTest, ServesOverVerifiedTls)
{
    QNetworkAccessManager manager;
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    server.route("GET", "/secure", FakeHttpResponse::bytes(200, "sealed"));
    EXPECT_EQ(server.url().scheme(), QStringLiteral("https"));

    const Fetched fetched = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/secure"))));

    // fetch() ignores no TLS errors, so this needs a certificate that the client's default CA list
    // vouches for.
    EXPECT_EQ(fetched.error, QNetworkReply::NoError);
    EXPECT_EQ(fetched.body, "sealed");
    EXPECT_EQ(fetched.peerCertificate, TestCertificate::loopback().certificate);
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().contains(TestCertificate::loopback().certificate));
}

// The client really verifies: the same server under a name the certificate
// does not carry is refused.
TEST(FakeHttpsServerTest, ANameTheCertificateLacksIsRefused)
{
    QNetworkAccessManager manager;
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    QUrl url = server.url(QStringLiteral("/secure"));
    url.setHost(QStringLiteral("localhost"));

    const Fetched fetched = fetch(manager, QNetworkRequest(url));

    EXPECT_EQ(fetched.error, QNetworkReply::SslHandshakeFailedError);
    // The client gives up during the handshake, before it has sent any HTTP.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace nemba::test
