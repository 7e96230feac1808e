/*
 * Downloads attachments from local fake servers and checks what comes back: the bytes, or the kind
 * and wording of the error. The tests set up routes on an HTTPS or a plain HTTP server, then call
 * download(), which runs the asynchronous call to its end and turns a thrown error into a plain
 * outcome. The servers also record the requests they receive, so a test can show that something
 * was not sent.
 */
#include "BackendError.h"
#include "FakeHttpServer.h"
#include "FileTestImages.h"
#include "RemoteAttachment.h"
#include "TestSupport.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

const QString unavailable = QStringLiteral("The remote attachment is unavailable.");
const QString emptyOrTooLarge = QStringLiteral("The remote attachment is empty or too large.");

// On success only bytes is set. On failure error and description are set, and kind too if the
// error was a BackendError; an empty kind next to an error therefore means another sort of
// NembaError.
struct RemoteDownloadOutcome
{
    std::optional<QByteArray> bytes;
    std::optional<BackendError::Kind> kind;
    QString description;
    std::exception_ptr error;
};

// Blocks until the download ends. The BackendError handler stands first so that its kind is kept;
// an exception of any other type than the two caught here leaves the function and fails the test.
RemoteDownloadOutcome download(const QUrl &url, const QString &mimeType, CancellationToken token = {},
                 RemoteDownloadLimits limits = {})
{
    RemoteDownloadOutcome outcome;
    try {
        outcome.bytes = runSync(downloadRemoteAttachment(url, mimeType, token, limits));
    } catch (const BackendError &error) {
        outcome.kind = error.kind();
        outcome.description = error.description();
        outcome.error = std::current_exception();
    } catch (const NembaError &error) {
        outcome.description = error.description();
        outcome.error = std::current_exception();
    }
    return outcome;
}

// Both servers are built anew for each test, so their request lists start empty.
class RemoteDownload : public ::testing::Test
{
protected:
    FakeHttpServer server{FakeHttpServer::Scheme::https};
    FakeHttpServer plain{FakeHttpServer::Scheme::http};
};

} // namespace

TEST_F(RemoteDownload, ReturnsTheBodyOfAnHTTPSResponse)
{
    const QByteArray png = transparentPNG(8, 8);
    server.route("GET", "/a.png", FakeHttpResponse::bytes(200, png, "image/png"));
    server.route("GET", "/moved", FakeHttpResponse::empty(302).header("Location", server.url("/a.png").toEncoded()));
    EXPECT_EQ(download(server.url("/a.png"), QStringLiteral("image/png")).bytes, png);
    // A redirect that stays on HTTPS is followed; no cookies travel.
    server.route("GET", "/cookie", FakeHttpResponse::empty(302)
                                       .header("Set-Cookie", "session=secret")
                                       .header("Location", server.url("/a.png").toEncoded()));
    EXPECT_EQ(download(server.url("/cookie"), QStringLiteral("image/png")).bytes, png);
    // A separate download after the one that was handed a cookie: it must not send that cookie
    // either, so nothing is kept between downloads.
    EXPECT_EQ(download(server.url("/a.png"), QStringLiteral("image/png")).bytes, png);
    for (const FakeHttpRequest &request : server.requests())
        EXPECT_FALSE(request.header("Cookie")) << request.line().toStdString();
}

TEST_F(RemoteDownload, PlainHTTPIsRefusedBeforeAnyRequest)
{
    plain.route("GET", "/a.png", FakeHttpResponse::bytes(200, transparentPNG(8, 8), "image/png"));
    const RemoteDownloadOutcome outcome = download(plain.url("/a.png"), QStringLiteral("image/png"));
    EXPECT_EQ(outcome.kind, BackendError::Kind::badResponse);
    EXPECT_EQ(outcome.description, QStringLiteral("Remote attachments must use HTTPS."));
    // A relative URL has no scheme at all and is refused in the same words.
    EXPECT_EQ(download(QUrl(QStringLiteral("/relative/a.png")), QStringLiteral("image/png")).description,
              QStringLiteral("Remote attachments must use HTTPS."));
    // Gives a request that was wrongly sent the chance to arrive before the list is checked.
    pumpEvents();
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(RemoteDownload, RefusedResponsesAreUnavailable)
{
    plain.route("GET", "/a.png", FakeHttpResponse::bytes(200, transparentPNG(8, 8), "image/png"));
    // The first hop is HTTPS and the target is not. The target would answer with a proper image,
    // so only the refusal to follow can make this fail.
    server.route("GET", "/insecure", FakeHttpResponse::empty(302).header("Location", plain.url("/a.png").toEncoded()));
    server.route("GET", "/missing", FakeHttpResponse::bytes(404, "<html>gone</html>", "text/html"));
    server.route("GET", "/broken", FakeHttpResponse::bytes(503, "busy", "text/plain"));
    for (const char *path : {"/insecure", "/missing", "/broken"}) {
        const RemoteDownloadOutcome outcome = download(server.url(QString::fromLatin1(path)), QStringLiteral("image/png"));
        EXPECT_EQ(outcome.kind, BackendError::Kind::unreachable) << path;
        EXPECT_EQ(outcome.description, unavailable) << path;
    }
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(RemoteDownload, BodiesMustBeNonEmptyAndWithinTheLimit)
{
    // The header announces 104857601 bytes, one more than 100 * 1048576, while only 1000 are there
    // and the connection closes early. The expected error is about size, not about a broken
    // connection, so the announced length has to be judged before the body.
    FakeHttpResponse announced = FakeHttpResponse::bytes(200, QByteArray(1000, 'x'), "application/pdf");
    announced.header("Content-Length", "104857601");
    announced.closeMidBody = true;
    server.route("GET", "/announced", announced);

    FakeHttpResponse empty;
    empty.framing = FakeHttpResponse::Framing::close;
    server.route("GET", "/empty", empty);

    for (const char *path : {"/announced", "/empty"}) {
        const RemoteDownloadOutcome outcome = download(server.url(QString::fromLatin1(path)), QStringLiteral("application/pdf"));
        EXPECT_EQ(outcome.kind, BackendError::Kind::badResponse) << path;
        EXPECT_EQ(outcome.description, emptyOrTooLarge) << path;
    }

    // Chunked, so no length is announced: the download stops once the body
    // passes the limit (a small one here; 100 MB through TLS takes long).
    const RemoteDownloadLimits small{std::chrono::seconds(60), 1'048'576};
    FakeHttpResponse unannounced;
    unannounced.framing = FakeHttpResponse::Framing::chunked;
    unannounced.header("Content-Type", "application/pdf");
    // The first chunk alone is within the limit; both make 1200000 bytes, more than 1048576, so
    // the count has to run across chunks.
    unannounced.chunks = {{QByteArray(600'000, 'x')}, {QByteArray(600'000, 'x')}};
    server.route("GET", "/unannounced", unannounced);
    FakeHttpResponse atTheLimit = unannounced;
    // Twice 524288 is exactly 1048576: a body that just reaches the limit is still accepted.
    atTheLimit.chunks = {{QByteArray(524'288, 'x')}, {QByteArray(524'288, 'x')}};
    server.route("GET", "/limit", atTheLimit);
    const RemoteDownloadOutcome tooLarge = download(server.url("/unannounced"), QStringLiteral("application/pdf"), {}, small);
    EXPECT_EQ(tooLarge.description, emptyOrTooLarge);
    EXPECT_EQ(download(server.url("/limit"), QStringLiteral("application/pdf"), {}, small).bytes->size(), 1'048'576);
}

TEST_F(RemoteDownload, ContentIsCheckedAgainstTheDeclaredType)
{
    // The header agrees with the requested type here, so only a look at the bytes can tell that
    // this is no image.
    server.route("GET", "/page.png", FakeHttpResponse::bytes(200, "<html>hello</html>", "image/png"));
    // The same page is refused when a PDF was expected and returned when HTML was asked for. A
    // reply without a content type, as for the next route, is accepted.
    server.route("GET", "/page.pdf", FakeHttpResponse::bytes(200, "<html>hello</html>", "text/html; charset=utf-8"));
    server.route("GET", "/untyped.pdf", FakeHttpResponse::bytes(200, "%PDF-1.4", QByteArray()));
    EXPECT_EQ(download(server.url("/page.png"), QStringLiteral("image/png")).description,
              QStringLiteral("The remote attachment is not a valid image."));
    EXPECT_EQ(download(server.url("/page.pdf"), QStringLiteral("application/pdf")).description,
              QStringLiteral("The remote attachment returned a web page."));
    EXPECT_EQ(download(server.url("/page.pdf"), QStringLiteral("text/html")).bytes, "<html>hello</html>");
    EXPECT_EQ(download(server.url("/untyped.pdf"), QStringLiteral("application/pdf")).bytes, "%PDF-1.4");
}

TEST_F(RemoteDownload, ATimeOutIsANetworkFailureAndCancellingIsNot)
{
    server.route("GET", "/slow", FakeHttpResponse::noAnswer());
    // Only the time limit is given; the size limit keeps its default.
    const RemoteDownloadOutcome timedOut = download(server.url("/slow"), QStringLiteral("application/pdf"), {}, {200ms});
    ASSERT_TRUE(timedOut.error);
    EXPECT_FALSE(isCancellation(timedOut.error));
    // A time-out does not arrive as a BackendError, so there is no kind.
    EXPECT_FALSE(timedOut.kind);

    const CancellationToken token = CancellationToken::create();
    // Cancels once the request has reached the server, so the download is surely under way. The
    // lambda holds a copy of the token, which cancels the same operation as the one passed to
    // download().
    QObject::connect(&server, &FakeHttpServer::requestReceived, &server, [token] { token.cancel(); });
    const RemoteDownloadOutcome cancelled = download(server.url("/slow"), QStringLiteral("application/pdf"), token);
    ASSERT_TRUE(cancelled.error);
    EXPECT_TRUE(isCancellation(cancelled.error));
}
