// Files to a plain Responses endpoint that has no files route (an agent
// gateway's Responses API): the real back end and HTTP transport against the
// plain fake server, which answers 404 on "/v1/files".
#include "HTTPTransportTestSupport.h"

#include "EventLoopHeartbeat.h"
#include "FakeHttpPlainResponses.h"
#include "backend/ResponsesBackend.h"
#include "transport/HTTPError.h"

namespace nemba::test {
namespace {

QJsonArray userContent(const QJsonObject &body)
{
    const QJsonArray input = body.value("input").toArray();
    return input.isEmpty() ? QJsonArray() : input.last().toObject().value("content").toArray();
}

const BackendUpdateSink ignoreUpdates = [](BackendUpdate) -> QCoro::Task<> { co_return; };

BackendAttachment inlineFile(const char *name, const char *mimeType, QByteArray bytes)
{
    return {QString::fromLatin1(name), QString::fromLatin1(mimeType), QString::fromLatin1(name),
            BackendAttachment::Delivery::inline_(std::move(bytes))};
}

class PlainEndpointFiles : public HTTPTransportTest
{
protected:
    FakeHttpPlainResponses plain{server, QStringLiteral("sk-test")};
    ResponsesBackend backend{BackendID{QStringLiteral("bot")},
                             BackendDescriptor{BackendKind::responses(), QStringLiteral("Bot"), QString()},
                             QStringLiteral("agent"), std::shared_ptr<ResponsesTransport>(make()), clock};

    // The back end learns that the endpoint takes no uploads.
    void sendASmallFile()
    {
        BackendInput input;
        input.text = QStringLiteral("Look");
        input.attachments = {inlineFile("note.txt", "text/plain", "hello")};
        (void)runSync(backend.send(QStringLiteral("local-1"), input, ignoreUpdates));
        server.clearRequests();
    }
};

} // namespace

TEST_F(PlainEndpointFiles, AnEndpointWithoutAFilesRouteTakesFilesInsideTheMessage)
{
    BackendInput input;
    input.text = QStringLiteral("What is in these?");
    input.attachments = {
        {QStringLiteral("a"), QStringLiteral("image/png"), QStringLiteral("chart.png"),
         BackendAttachment::Delivery::inline_("png bytes")},
        {QStringLiteral("b"), QStringLiteral("text/csv"), QStringLiteral("sales.csv"),
         BackendAttachment::Delivery::inline_("month,total")},
    };
    const BackendResult result = runSync(backend.send(QStringLiteral("local-1"), input, ignoreUpdates));
    EXPECT_EQ(result.text, plain.replyFor(input.text));

    const auto lines = [&] {
        QList<QByteArray> posted;
        for (const FakeHttpRequest &request : server.requests()) {
            if (request.method == "POST")
                posted.append(request.line());
        }
        return posted;
    };
    EXPECT_EQ(lines(), (QList<QByteArray>{"POST /v1/files", "POST /v1/responses"}));
    const QJsonObject body = QJsonDocument::fromJson(server.requests().constLast().body).object();
    EXPECT_EQ(userContent(body),
              (QJsonArray{QJsonObject{{"type", "input_text"}, {"text", "What is in these?"}},
                          QJsonObject{{"type", "input_image"},
                                      {"image_url", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("png bytes").toBase64())},
                                      {"detail", "auto"}},
                          QJsonObject{{"type", "input_file"},
                                      {"filename", "sales.csv"},
                                      {"file_data", QStringLiteral("data:text/csv;base64,") + QString::fromLatin1(QByteArray("month,total").toBase64())}}}));

    // Known from then on: the next picture goes inside the message at once.
    server.clearRequests();
    input.attachments.removeLast();
    (void)runSync(backend.send(QStringLiteral("local-1"), input, ignoreUpdates));
    EXPECT_EQ(lines(), QList<QByteArray>{"POST /v1/responses"});
}

// Files inside a message make the request that large: past the bound the
// message is refused whole, saying why, before anything is sent.
TEST_F(PlainEndpointFiles, FilesInsideAMessagePastTheirBoundAreRefusedBeforeAnythingIsSent)
{
    sendASmallFile();
    BackendInput input;
    input.text = QStringLiteral("Both reports");
    const QByteArray half(ResponsesBackend::inlineFilesLimit / 2 + 1, 'r');
    input.attachments = {inlineFile("q1.pdf", "application/pdf", half), inlineFile("q2.pdf", "application/pdf", half)};
    const std::optional<BackendError> refused = failureOf<BackendError>(backend.send(QStringLiteral("local-1"), input, ignoreUpdates));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description(), "This bot takes files only inside a message, at most 50 MB in all, and these "
                                      "come to 51 MB. Send fewer or smaller files.");
    EXPECT_TRUE(server.requests().isEmpty()) << server.requestLines().join(' ').toStdString();
}

// Megabytes of a file inside the message are encoded and written while the
// window goes on: the event loop is never held for them.
TEST_F(PlainEndpointFiles, AFileInsideTheMessageIsWrittenOffTheWindowsThread)
{
    sendASmallFile();
    // Answered without reading the body, so only the app's own work counts.
    server.route("POST", "/v1/responses", FakeHttpResponse::json(400, QJsonObject{{"error", QJsonObject{{"message", "No."}}}}));
    BackendInput input;
    input.text = QStringLiteral("Summarise this");
    input.attachments = {inlineFile("scan.pdf", "application/pdf", QByteArray(16 * 1024 * 1024, 's'))};
    EventLoopHeartbeat heartbeat;
    (void)failureOf<HTTPError>(backend.send(QStringLiteral("local-1"), input, ignoreUpdates));
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_GT(server.requests().constFirst().body.size(), 16 * 1024 * 1024);
    EXPECT_LT(heartbeat.longestGapMs(), 100) << "the event loop was held";
}

} // namespace nemba::test
