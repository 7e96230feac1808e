// Files to a plain Responses endpoint that has no files route (an agent
// gateway's Responses API): the real back end and HTTP transport against the
// plain fake server, which answers 404 on "/v1/files".
#include "HTTPTransportTestSupport.h"

#include "FakeHttpPlainResponses.h"
#include "backend/ResponsesBackend.h"

namespace nemba::test {
namespace {

QJsonArray userContent(const QJsonObject &body)
{
    const QJsonArray input = body.value("input").toArray();
    return input.isEmpty() ? QJsonArray() : input.last().toObject().value("content").toArray();
}

} // namespace

TEST_F(HTTPTransportTest, AnEndpointWithoutAFilesRouteTakesFilesInsideTheMessage)
{
    FakeHttpPlainResponses plain(server, QStringLiteral("sk-test"));
    const std::shared_ptr<ResponsesTransport> transport = make();
    ResponsesBackend backend(BackendID{QStringLiteral("bot")},
                             BackendDescriptor{BackendKind::responses(), QStringLiteral("Bot"), QString()},
                             QStringLiteral("agent"), transport, clock);
    BackendInput input;
    input.text = QStringLiteral("What is in these?");
    input.attachments = {
        {QStringLiteral("a"), QStringLiteral("image/png"), QStringLiteral("chart.png"),
         BackendAttachment::Delivery::inline_("png bytes")},
        {QStringLiteral("b"), QStringLiteral("text/csv"), QStringLiteral("sales.csv"),
         BackendAttachment::Delivery::inline_("month,total")},
    };
    const auto sink = [](BackendUpdate) -> QCoro::Task<> { co_return; };
    const BackendResult result = runSync(backend.send(QStringLiteral("local-1"), input, sink));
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
    (void)runSync(backend.send(QStringLiteral("local-1"), input, sink));
    EXPECT_EQ(lines(), QList<QByteArray>{"POST /v1/responses"});
}

} // namespace nemba::test
