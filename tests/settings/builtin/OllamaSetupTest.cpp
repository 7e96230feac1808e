/*
 * Runs the Ollama preparation against a fake HTTP server and checks its requests, progress reports
 * and errors. A full run asks for the version, the OpenAI-style model list and the local tags,
 * pulls the model if it is not listed, reads its capabilities and then has it make one tool call.
 * FakeOllama answers that whole path with success, and a test replaces single answers before it
 * calls prepare() or failure(). Reports and recorded requests build up on the shared object, so
 * tests clear the requests or make a new FakeOllama where earlier runs would disturb the result.
 */
#include "OllamaSetup.h"

#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "foundation/async/Cancellation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using OllamaSetupStage = OllamaSetupProgress::Stage;

// The empty arguments are enough to pass the check, although the request declares probe_id as
// required. Giving another name makes an answer that fails it.
FakeHttpResponse toolCallAnswer(const QString &name = QStringLiteral("nemba_local_model_check"))
{
    const QJsonObject call{{QStringLiteral("function"), QJsonObject{{QStringLiteral("name"), name},
                                                                     {QStringLiteral("arguments"), QStringLiteral("{}")}}}};
    const QJsonObject message{{QStringLiteral("tool_calls"), QJsonArray{call}}};
    return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("choices"),
                                                    QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}});
}

// An answer without tool_calls, which fails the check. Both texts can end up in the detail of the
// error.
FakeHttpResponse textAnswer(const QString &reasoning, const QString &content)
{
    const QJsonObject message{{QStringLiteral("reasoning"), reasoning}, {QStringLiteral("content"), content}};
    return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("choices"),
                                                    QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}});
}

// Puts each line in a chunk of its own with its newline, so the reader meets them one after
// another. An empty list makes a stream without lines, which still counts as a finished download.
FakeHttpResponse pullStream(const QList<QByteArray> &lines)
{
    FakeHttpResponse response;
    response.framing = FakeHttpResponse::Framing::chunked;
    response.header("Content-Type", "application/x-ndjson");
    for (const QByteArray &line : lines)
        response.chunks.append(FakeHttpChunk{line + '\n', 5ms, {}});
    return response;
}

// An Ollama that has the model with tool support and passes the check; a
// test changes one answer with answer() before it prepares.
struct FakeOllama
{
    FakeOllama()
    {
        answer("GET", "/api/version", FakeHttpResponse::json(200, QJsonObject{{"version", "0.12.3"}}));
        // The list may be empty: this route only shows that the server has the OpenAI endpoint,
        // and the models are looked up through /api/tags.
        answer("GET", "/v1/models", FakeHttpResponse::json(200, QJsonObject{{"data", QJsonArray()}}));
        listModels({QStringLiteral("qwen3.8:27b")});
        // The capital in "Tools" is deliberate test data: the capability must be found whatever
        // its case.
        answer("POST", "/api/show",
               FakeHttpResponse::json(200, QJsonObject{{"capabilities", QJsonArray{"completion", "Tools"}}}));
        answer("POST", "/v1/chat/completions", toolCallAnswer());
    }

    // Replaces the answers to one route; several are given in turn, the last repeating.
    void answer(const QByteArray &method, const QByteArray &path, const FakeHttpResponse &response,
                const std::optional<FakeHttpResponse> &later = std::nullopt)
    {
        QList<FakeHttpResponse> queue{response};
        if (later)
            queue.append(*later);
        // The key is the method and the path with a space between them, for example "GET
        // /api/tags"; the loop below splits it there again.
        m_answers.insert(method + ' ' + path, queue);
        // Routes are cleared and then registered again from m_answers, so that a new answer
        // replaces the old one instead of queueing behind it.
        server.clearRoutes();
        for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) {
            const QList<QByteArray> parts = it.key().split(' ');
            for (const FakeHttpResponse &queued : it.value())
                server.route(parts.at(0), parts.at(1), queued);
        }
    }

    void listModels(const QStringList &names)
    {
        QJsonArray models;
        for (const QString &name : names)
            models.append(QJsonObject{{"name", name}, {"model", name}});
        answer("GET", "/api/tags", FakeHttpResponse::json(200, QJsonObject{{"models", models}}));
    }

    // Progress is appended to reports and never cleared here, so a second call adds to the first
    // one's list.
    QString prepare(const QString &model = QStringLiteral("qwen3.8:27b"), CancellationToken token = {})
    {
        return runSync(setup.prepare(model, server.url(QStringLiteral("/")),
                                     [this](const OllamaSetupProgress &p) { reports.append(p); }, std::move(token)));
    }

    // The error the preparation ended with.
    std::optional<OllamaSetupError> failure(const QString &model = QStringLiteral("qwen3.8:27b"))
    {
        // Only set-up errors are caught. Anything else, such as a cancellation, leaves the
        // function and fails the test; no value means that the preparation succeeded.
        try {
            prepare(model);
        } catch (const OllamaSetupError &error) {
            return error;
        }
        return std::nullopt;
    }

    FakeHttpServer server;
    LiveOllamaSetup setup;
    QList<OllamaSetupProgress> reports;
    QMap<QByteArray, QList<FakeHttpResponse>> m_answers;
};

// Inherits the fake so that tests can use its members directly.
class OllamaSetupTest : public ::testing::Test, public FakeOllama
{
};

TEST_F(OllamaSetupTest, DownloadsAMissingModelWithAFractionThatNeverFalls)
{
    // With no model listed the preparation has to pull.
    listModels({});
    answer("POST", "/api/pull",
           pullStream({R"({"status":"pulling manifest"})", R"({"completed":50,"total":100})", "",
                             R"({"completed":10,"total":200})", R"({"completed":300,"total":200})",
                             R"({"completed":0,"total":0})"}));

    EXPECT_EQ(prepare(), QStringLiteral("0.12.3"));

    // The first two downloading reports are the start and the manifest line. Then 50/100 gives
    // 0.5, the blank line gives nothing, 10/200 would be 0.05 and is held at 0.5, and 300/200 is
    // capped at 1.0. A total of 0 gives no fraction, which also avoids dividing by zero.
    EXPECT_THAT(reports, ElementsAre(OllamaSetupProgress{OllamaSetupStage::checking, {}}, OllamaSetupProgress{OllamaSetupStage::downloading, {}},
                                     OllamaSetupProgress{OllamaSetupStage::downloading, {}},
                                     OllamaSetupProgress{OllamaSetupStage::downloading, 0.5},
                                     OllamaSetupProgress{OllamaSetupStage::downloading, 0.5},
                                     OllamaSetupProgress{OllamaSetupStage::downloading, 1.0},
                                     OllamaSetupProgress{OllamaSetupStage::downloading, {}},
                                     OllamaSetupProgress{OllamaSetupStage::testing, {}}));
    // The order matters below, where the pull is looked up as request 3 and the tool check as
    // request 5.
    EXPECT_THAT(server.requestLines(), ElementsAre("GET /api/version", "GET /v1/models", "GET /api/tags",
                                                   "POST /api/pull", "POST /api/show", "POST /v1/chat/completions"));
    const FakeHttpRequest &pull = server.requests().at(3);
    EXPECT_EQ(QJsonDocument::fromJson(pull.body).object(),
              (QJsonObject{{"model", "qwen3.8:27b"}, {"stream", true}}));
    EXPECT_EQ(pull.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(server.requests().at(0).header("Accept"), QByteArray("application/json"));

    const QJsonObject check = QJsonDocument::fromJson(server.requests().at(5).body).object();
    EXPECT_EQ(check.value("max_tokens").toInt(), 256);
    EXPECT_EQ(check.value("stream"), QJsonValue(false));
    EXPECT_EQ(check.value("tools")[0]["function"]["name"].toString(), QStringLiteral("nemba_local_model_check"));
    EXPECT_EQ(check.value("tools")[0]["function"]["parameters"]["required"], QJsonArray{"probe_id"});
}

TEST_F(OllamaSetupTest, FindsAListedModelByNormalisedName)
{
    // Names are compared without regard to case, and a name without a tag means the tag latest, on
    // the listed side as well as the requested one.
    const struct
    {
        QStringList listed;
        QString requested;
    } cases[] = {
        {{QStringLiteral("gemma4:latest")}, QStringLiteral("gemma4")},
        {{QStringLiteral("gemma4")}, QStringLiteral("Gemma4:latest")},
        {{QStringLiteral("other:1b"), QStringLiteral("QWEN3.8:27B")}, QStringLiteral("qwen3.8:27b")},
    };
    for (const auto &c : cases) {
        // The server is shared by the cases, so a pull from an earlier one must not be counted.
        server.clearRequests();
        listModels(c.listed);
        prepare(c.requested);
        EXPECT_FALSE(server.requestLines().contains("POST /api/pull")) << c.requested.toStdString();
    }
}

TEST_F(OllamaSetupTest, ListedModelsMatchOnModelAndTheBasePathIsKept)
{
    // "name" counts only when "model" is absent.
    answer("GET", "/api/tags",
           FakeHttpResponse::json(200, QJsonObject{{"models", QJsonArray{QJsonObject{{"name", "m:1"}, {"model", "x:1"}},
                                                                          QJsonObject{{"name", "y:1"}}}}}));
    answer("POST", "/api/pull", pullStream({}));
    prepare(QStringLiteral("y:1"));
    EXPECT_FALSE(server.requestLines().contains("POST /api/pull"));
    // The entry named m:1 has the model x:1, so m:1 counts as missing and is pulled, while y:1 was
    // found by its name alone.
    prepare(QStringLiteral("m:1"));
    EXPECT_TRUE(server.requestLines().contains("POST /api/pull"));

    server.clearRequests();
    // No route exists below /ollama, so the preparation fails. What counts is the request it sent:
    // both trailing slashes are gone and the base path stays in front of /api/version.
    EXPECT_THROW(runSync(setup.prepare(QStringLiteral("m:1"), server.url(QStringLiteral("/ollama//")), {}, {})),
                 OllamaSetupError);
    EXPECT_EQ(server.requestLines().value(0), QByteArray("GET /ollama/api/version"));
}

TEST_F(OllamaSetupTest, FailuresBecomeTheirSetupErrors)
{
    using E = OllamaSetupError;
    const QString status404 = QStringLiteral("request failed with status 404");
    // A 404 means an outdated server only on the version and OpenAI routes; on the others it is a
    // plain server error. An error text is kept with its blanks, " disk full ", but one made of
    // blanks gives way to the status.
    const struct
    {
        const char *name;
        QByteArray method;
        QByteArray path;
        FakeHttpResponse response;
        OllamaSetupError expected;
    } cases[] = {
        {"old server", "GET", "/api/version", FakeHttpResponse::empty(404), E::updateRequired()},
        {"no OpenAI endpoint", "GET", "/v1/models", FakeHttpResponse::empty(404), E::updateRequired()},
        {"404 elsewhere", "GET", "/api/tags", FakeHttpResponse::empty(404), E::server(status404)},
        {"404 to show", "POST", "/api/show", FakeHttpResponse::empty(404), E::server(status404)},
        {"error body", "GET", "/api/tags", FakeHttpResponse::json(500, QJsonObject{{"error", " disk full "}}),
         E::server(QStringLiteral(" disk full "))},
        {"blank error", "GET", "/api/tags", FakeHttpResponse::json(500, QJsonObject{{"error", "  \n"}}),
         E::server(QStringLiteral("request failed with status 500"))},
        {"body not JSON", "GET", "/api/tags", FakeHttpResponse::bytes(503, "busy", "text/plain"),
         E::server(QStringLiteral("request failed with status 503"))},
        {"version a number", "GET", "/api/version", FakeHttpResponse::json(200, QJsonObject{{"version", 12}}),
         E::invalidResponse()},
        {"version missing", "GET", "/api/version", FakeHttpResponse::json(200, QJsonObject{}), E::invalidResponse()},
        {"models missing", "GET", "/api/tags", FakeHttpResponse::json(200, QJsonObject{}), E::invalidResponse()},
        {"no capabilities", "POST", "/api/show", FakeHttpResponse::json(200, QJsonObject{}),
         E::toolsMissing(QStringLiteral("qwen3.8:27b"))},
        {"no tools", "POST", "/api/show", FakeHttpResponse::json(200, QJsonObject{{"capabilities", QJsonArray{"vision"}}}),
         E::toolsMissing(QStringLiteral("qwen3.8:27b"))},
        {"not HTTP", "GET", "/api/version", FakeHttpResponse::rawBytes("SSH-2.0-OpenSSH\r\n"), E::invalidResponse()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama ollama;
        // The empty list sends every case through the pull as well. The case's own answer is set
        // last, so that it wins over these defaults, the tags included.
        ollama.listModels({});
        ollama.answer("POST", "/api/pull", pullStream({R"({"completed":1,"total":2})"}));
        ollama.answer(c.method, c.path, c.response);
        EXPECT_EQ(ollama.failure(), c.expected);
    }
}

TEST(OllamaSetup, DownloadLinesThatFailEndThePreparation)
{
    // The overlong line is one byte over the limit and holds no newline before its end, so the
    // reader has to give up instead of collecting without bound.
    const struct
    {
        const char *name;
        QList<QByteArray> lines;
        OllamaSetupError expected;
    } cases[] = {
        {"not JSON", {R"({"completed":1,"total":2})", "<html>"}, OllamaSetupError::invalidResponse()},
        {"error line", {R"({"error":"pull model manifest: file does not exist"})"},
         OllamaSetupError::server(QStringLiteral("pull model manifest: file does not exist"))},
        {"overlong line", {QByteArray(LiveOllamaSetup::pullLineLimit + 1, 'x')}, OllamaSetupError::invalidResponse()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama ollama;
        ollama.listModels({});
        ollama.answer("POST", "/api/pull", pullStream(c.lines));
        EXPECT_EQ(ollama.failure(), c.expected);
        // A failed download must stop the run before the model is inspected.
        EXPECT_FALSE(ollama.server.requestLines().contains("POST /api/show"));
    }

    FakeOllama failing;
    failing.listModels({});
    // For the pull, an HTTP error is reported by its status and the error text in the body is not
    // used, unlike the answers to /api/tags.
    failing.answer("POST", "/api/pull", FakeHttpResponse::json(404, QJsonObject{{"error", "ignored"}}));
    EXPECT_EQ(failing.failure(), OllamaSetupError::server(QStringLiteral("request failed with status 404")));
}

TEST_F(OllamaSetupTest, ToolCheckTriesTwiceAndKeepsTheSecondDetail)
{
    // The two answers differ so that the error shows which attempt its detail came from.
    answer("POST", "/v1/chat/completions", textAnswer(QStringLiteral("first"), QStringLiteral("try")),
           textAnswer(QStringLiteral(" thinking "), QStringLiteral("I cannot call tools")));
    // Reasoning and content are joined by one space and neither is trimmed, hence the two blanks
    // after "thinking".
    EXPECT_EQ(failure(), OllamaSetupError::toolCheckFailed(QStringLiteral("qwen3.8:27b"),
                                                           QStringLiteral(" thinking  I cannot call tools")));
    EXPECT_EQ(server.requestLines().count("POST /v1/chat/completions"), 2);

    // Another function fails; a second answer that is not UTF-8 leaves no detail.
    answer("POST", "/v1/chat/completions", toolCallAnswer(QStringLiteral("other")),
           FakeHttpResponse::bytes(200, QByteArray(600, 'a') + "\xff", "text/plain"));
    EXPECT_EQ(failure(), OllamaSetupError::toolCheckFailed(QStringLiteral("qwen3.8:27b"), std::nullopt));

    // An answer that is not JSON uses up the first attempt but does not end the run, so the good
    // second answer still passes.
    answer("POST", "/v1/chat/completions", FakeHttpResponse::bytes(200, "not json", "text/plain"), toolCallAnswer());
    EXPECT_NO_THROW(prepare());

    // The detail is cut at 500 user-perceived characters; a flag is one of them.
    const QString flag = QStringLiteral("\U0001F1F3\U0001F1F4");
    // One flag takes four UTF-16 units, so 500 flags are 2,000 units and a cut by units would end
    // after 125. The empty reasoning adds no leading space.
    answer("POST", "/v1/chat/completions", textAnswer(QString(), flag.repeated(600)));
    const std::optional<OllamaSetupError> cut = failure();
    ASSERT_TRUE(cut && cut->detail());
    EXPECT_EQ(*cut->detail(), flag.repeated(500));
}

TEST_F(OllamaSetupTest, FailedFirstToolRequestSendsNoSecond)
{
    // Only an answer without the right tool call is tried again. An HTTP error ends the
    // preparation on the first request.
    answer("POST", "/v1/chat/completions", FakeHttpResponse::json(500, QJsonObject{{"error", "model crashed"}}));
    EXPECT_EQ(failure(), OllamaSetupError::server(QStringLiteral("model crashed")));
    EXPECT_EQ(server.requestLines().count("POST /v1/chat/completions"), 1);
}

TEST(OllamaSetup, ARefusedPortIsUnavailableAndCancellationStaysOne)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port is read while the server still listens; once it is closed, the number would be 0.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    LiveOllamaSetup setup;
    try {
        runSync(setup.prepare(QStringLiteral("m"), url, {}, {}));
        // Reached only if the preparation succeeds, which would otherwise pass unnoticed because
        // the checks sit in the catch block.
        ADD_FAILURE() << "prepared against a closed port";
    } catch (const OllamaSetupError &error) {
        EXPECT_EQ(error, OllamaSetupError::unavailable());
        EXPECT_EQ(error.description(), QStringLiteral("Open Ollama on this computer, then try again."));
    }

    FakeOllama ollama;
    // The server takes the request and stays silent, so the preparation is still waiting when the
    // cancellation arrives.
    ollama.answer("GET", "/api/tags", FakeHttpResponse::noAnswer());
    const CancellationToken token = CancellationToken::create();
    QObject::connect(&ollama.server, &FakeHttpServer::requestReceived, &ollama.server, [&] {
        // The third request is the one for the tags, after the version and the model list.
        if (ollama.server.requests().size() == 3)
            token.cancel();
    });
    // The cancellation must come out as itself and not be turned into a set-up error such as
    // unavailable.
    EXPECT_THROW(ollama.prepare(QStringLiteral("qwen3.8:27b"), token), CancellationError);
    // Only the checking report was made, so no download or test had begun.
    EXPECT_EQ(ollama.reports.size(), 1);
}

TEST(OllamaSetupError, DescriptionsShowTheDetailOnlyWhenItIsNotBlank)
{
    const QString model = QStringLiteral("gemma4:12b");
    EXPECT_EQ(OllamaSetupError::toolCheckFailed(model, QStringLiteral(" \n")).description(),
              QStringLiteral("gemma4:12b could not complete Nemba's tool-use check."));
    // Trimming only decides whether there is a detail to show. The text itself keeps its blanks,
    // which gives two spaces after the colon.
    EXPECT_EQ(OllamaSetupError::toolCheckFailed(model, QStringLiteral(" no ")).description(),
              QStringLiteral("gemma4:12b could not complete Nemba's tool-use check. Ollama returned:  no "));
    EXPECT_EQ(OllamaSetupError::server(QStringLiteral("x")).description(), QStringLiteral("Ollama reported: x"));
}

} // namespace
} // namespace nemba::test
