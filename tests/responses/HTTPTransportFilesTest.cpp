/*
 * Checks how the transport sends files as multipart forms and fetches them back, comparing bodies
 * and request lines byte for byte. An upload runs discovery by itself when nothing is known yet
 * and then posts to /v1/nemba/files or /v1/files. A download does not start discovery: it uses the
 * plain route unless an earlier capabilities call found the extension. Both directions refuse
 * content above the same limit of 100 MiB.
 */
#include "HTTPTransportTestSupport.h"

#include "BackendError.h"
#include "transport/HTTPError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;

// The size is a fixed 3 whatever was uploaded; the tests read back just the id.
QJsonObject fileJson(const QString &id)
{
    return QJsonObject{{"id", id}, {"name", "n"}, {"mime_type", "text/plain"}, {"size", 3}};
}

TEST_F(HTTPTransportTest, UploadsAFileAsAMultipartForm)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote"));
    server.route("POST", "/v1/nemba/files", FakeHttpResponse::json(201, fileJson("file-1")));

    // Quotes, CR and LF cannot end the name or the header lines early.
    const NembaFile file = runSync(transport->uploadFile(QByteArrayLiteral("a\r\nb\0c"), QStringLiteral("r\"é\r\n.txt"),
                                                         QStringLiteral("text/plain\r\nX-Evil: 1"),
                                                         QStringLiteral("agent")));

    EXPECT_EQ(file.id, QStringLiteral("file-1"));
    // The last request, because discovery comes before the upload in the log.
    const FakeHttpRequest &request = server.requests().constLast();
    EXPECT_EQ(request.line(), "POST /v1/nemba/files");
    EXPECT_EQ(request.header("Content-Type"),
              QByteArray("multipart/form-data; boundary=nemba-0000000A-000B-000C-000D-000000000001"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    // In the file name the quote, CR and LF each become an underscore, so r"é CR LF .txt turns
    // into r_é__.txt, with é as the UTF-8 bytes C3 A9. The content keeps its own CR LF and NUL
    // unchanged; the literal macro is needed because a plain C string would end at that NUL.
    // agent_id carries the discovered name "remote", not the "agent" passed in.
    EXPECT_EQ(request.body, QByteArrayLiteral("--nemba-0000000A-000B-000C-000D-000000000001\r\n"
                            "Content-Disposition: form-data; name=\"purpose\"\r\n"
                            "\r\n"
                            "user_data\r\n"
                            "--nemba-0000000A-000B-000C-000D-000000000001\r\n"
                            "Content-Disposition: form-data; name=\"agent_id\"\r\n"
                            "\r\n"
                            "remote\r\n"
                            "--nemba-0000000A-000B-000C-000D-000000000001\r\n"
                            "Content-Disposition: form-data; name=\"file\"; filename=\"r_\xC3\xA9__.txt\"\r\n"
                            "Content-Type: text/plain__X-Evil: 1\r\n"
                            "\r\n"
                            "a\r\nb\0c\r\n"
                            "--nemba-0000000A-000B-000C-000D-000000000001--\r\n"));
}

// Uploads twice without calling capabilities first, so the first upload has to find the plain
// route on its own.
TEST_F(HTTPTransportTest, AnEmptyFileEndsItsPartWithTheBlankLine)
{
    const auto transport = make();
    servePlain();
    server.route("POST", "/v1/files", FakeHttpResponse::json(201, fileJson("f")));

    (void)runSync(transport->uploadFile({}, QStringLiteral("e"), QStringLiteral("text/plain"), QStringLiteral("agent")));
    (void)runSync(transport->uploadFile({}, QStringLiteral("e"), QStringLiteral("text/plain"), QStringLiteral("agent")));

    // Discovery requests share the log, so the uploads are picked out by method.
    const QList<FakeHttpRequest> uploads = [&] {
        QList<FakeHttpRequest> posts;
        for (const FakeHttpRequest &request : server.requests()) {
            if (request.method == "POST")
                posts.append(request);
        }
        return posts;
    }();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads.at(0).path(), "/v1/files") << "discovery first, then the plain route";
    // Three line breaks in a row: one ends the Content-Type line, one is the blank line after the
    // headers, and the last belongs to the closing boundary. The empty content sits between the
    // second and the third.
    EXPECT_TRUE(uploads.at(0).body.endsWith("Content-Type: text/plain\r\n\r\n\r\n--nemba-0000000A-000B-000C-000D-000000000001--\r\n"));
    EXPECT_NE(uploads.at(0).header("Content-Type"), uploads.at(1).header("Content-Type")) << "a boundary per upload";
}

// A form this large lives in its own mapping: were its bytes released twice
// on the way to the request, the second release would read unmapped memory.
TEST_F(HTTPTransportTest, ALargeUploadArrivesWholeAndTheTransportGoesOn)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote"));
    server.route("POST", "/v1/nemba/files", FakeHttpResponse::json(201, fileJson("file-1")));
    // 4 << 20 is 4194304 bytes, 4 MiB.
    const QByteArray large(4 << 20, 'u');

    // The second round shows that the same transport still works after the first form has been
    // released.
    for (int round = 0; round < 2; ++round) {
        const NembaFile file = runSync(transport->uploadFile(large, QStringLiteral("big.bin"),
                                                             QStringLiteral("application/octet-stream"),
                                                             QStringLiteral("agent")));
        EXPECT_EQ(file.id, QStringLiteral("file-1"));
        // Refers into the server's log, so it must not be used after clearRequests at the end of
        // the round.
        const FakeHttpRequest &request = server.requests().constLast();
        EXPECT_EQ(request.header("Content-Length"), QByteArray::number(request.body.size()));
        // The form adds its boundaries and part headers around the content, so the body is larger
        // than the file.
        EXPECT_GT(request.body.size(), large.size());
        EXPECT_TRUE(request.body.contains(large));
        server.clearRequests();
    }
    pumpEvents();
}

TEST_F(HTTPTransportTest, RefusesAFileOverTheLimitBeforeAnyRequest)
{
    // One byte over, the smallest size that has to be refused.
    const QByteArray tooLarge(HTTPResponsesTransport::fileLimit + 1, 'x');
    const auto error = failureOf<BackendError>(
        make()->uploadFile(tooLarge, QStringLiteral("big"), QStringLiteral("application/octet-stream"),
                           QStringLiteral("agent")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::server);
    EXPECT_EQ(error->payload(), QStringLiteral("This file is larger than 100 MiB."));
    // Not even discovery was sent: the size is checked before anything else.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HTTPTransportTest, DownloadsFromTheRouteDiscoveryChose)
{
    // The slash of "f/1" is sent as %2F, which keeps the id a single path segment.
    server.route("GET", "/v1/files/f%2F1/content", FakeHttpResponse::bytes(200, "plain bytes", "image/png"));
    const QString id = QStringLiteral("f/1");

    const auto unknown = make();
    EXPECT_EQ(runSync(unknown->downloadFile(id, FileRepresentation::preview)), "plain bytes") << "no discovery";

    const auto plain = make();
    servePlain();
    (void)runSync(plain->capabilities(QStringLiteral("agent")));
    // Asks for a preview, but the plain route takes no representation: the request line expected
    // below has no query.
    EXPECT_EQ(runSync(plain->downloadFile(id, FileRepresentation::preview)), "plain bytes");

    server.clearRoutes();
    serveExtension();
    server.route("GET", "/v1/nemba/files/f%2F1/content", FakeHttpResponse::bytes(200, "nemba bytes", "image/png"));
    // The body is a single byte while the header declares 104857601, one more than 100 * 1048576.
    // The refusal therefore rests on the declared length and not on the bytes received.
    server.route("GET", "/v1/nemba/files/big/content",
                 FakeHttpResponse::bytes(200, "x").header("Content-Length", "104857601"));
    server.route("GET", "/v1/nemba/files/gone/content",
                 FakeHttpResponse::json(404, QJsonObject{{"error", QJsonObject{{"message", "No such file."}}}}));
    const auto nemba = make();
    (void)runSync(nemba->capabilities(QStringLiteral("agent")));
    EXPECT_EQ(runSync(nemba->downloadFile(id, FileRepresentation::preview)), "nemba bytes");
    // Called through the base class with just the id, which sends no representation query, unlike
    // the preview before it.
    EXPECT_EQ(runSync(static_cast<ResponsesTransport &>(*nemba).downloadFile(id)), "nemba bytes");

    // Collected before the two failing downloads further down, so those do not appear in the list.
    QList<QByteArray> downloads;
    for (const FakeHttpRequest &request : server.requests()) {
        if (request.path().endsWith("/content"))
            downloads.append(request.line());
    }
    // In order: the transport without discovery, the plain one, then the two calls on the endpoint
    // with the extension.
    EXPECT_THAT(downloads, ElementsAre("GET /v1/files/f%2F1/content", "GET /v1/files/f%2F1/content",
                                       "GET /v1/nemba/files/f%2F1/content?representation=preview",
                                       "GET /v1/nemba/files/f%2F1/content"));

    const auto tooLarge = failureOf<BackendError>(nemba->downloadFile(QStringLiteral("big"), FileRepresentation::original));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->payload(), QStringLiteral("This file is larger than 100 MiB."));
    const auto missing = failureOf<HTTPError>(nemba->downloadFile(QStringLiteral("gone"), FileRepresentation::original));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    // The message from the error body becomes the summary.
    EXPECT_EQ(missing->summary(), QStringLiteral("No such file."));
}

} // namespace
} // namespace nemba::test
