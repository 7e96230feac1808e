/*
 * Runs the HTTP transport's endpoint discovery against a scripted local server and checks both the
 * conclusions and the exact requests behind them. Discovery first asks GET /v1/nemba/capabilities;
 * a description there marks the extension as present, while a 404 leads on to HEAD /v1/responses
 * and then to the model lists. What was learned stays in the transport, so the tests differ in
 * whether they reuse one transport or make a new one. The server's routes and request log and the
 * fixture's clock are shared by the steps of a test, which is why they are cleared or advanced
 * between steps.
 */
#include "HTTPTransportTestSupport.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "transport/HTTPError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;

// Reduces the models to id and name pairs, so that one comparison covers the content and the order
// of the whole list.
QList<std::pair<QString, QString>> modelsOf(const NembaCapabilities &capabilities)
{
    QList<std::pair<QString, QString>> models;
    for (const NembaModel &model : capabilities.models)
        models.append({model.id, model.name});
    return models;
}

// The caller asks for "agent" but the endpoint calls itself "agent-remote", and the transport
// takes over the remote name. The single request shows that a described endpoint needs neither the
// responses probe nor a model list.
TEST_F(HTTPTransportTest, AnEndpointWithTheExtensionDescribesItself)
{
    const auto transport = make();
    serveExtension(QStringLiteral("agent-remote"), QJsonObject{{"routines", true}});

    const NembaCapabilities capabilities = runSync(transport->capabilities(QStringLiteral("agent")));

    EXPECT_EQ(capabilities.toJson(), capabilitiesJson("agent-remote", QJsonObject{{"routines", true}}));
    EXPECT_EQ(transport->hasNemba(), true);
    EXPECT_EQ(transport->nembaAgentID(), QStringLiteral("agent-remote"));
    EXPECT_THAT(server.requestLines(), ElementsAre("GET /v1/nemba/capabilities"));
}

TEST_F(HTTPTransportTest, APlainEndpointIsDescribedFromItsModelList)
{
    // Four entries, two usable: the number 7 is no object and the last one has no id, so both are
    // dropped. m-1 has no name and shows its id instead, giving {m-1, m-1} and {m-2, Model Two}.
    const QJsonArray listing{QJsonObject{{"id", "m-1"}}, QJsonObject{{"id", "m-2"}, {"name", "Model Two"}}, 7,
                             QJsonObject{{"name", "no id"}}};
    const struct
    {
        const char *what;
        FakeHttpResponse models;
        // The reply of /v1/capabilities, which matters when /v1/models yields no model. The first
        // two cases make it a 500, so their models can have come from the list alone.
        FakeHttpResponse described;
        QList<std::pair<QString, QString>> expected;
    } cases[] = {
        {"a data list", FakeHttpResponse::json(200, QJsonObject{{"data", listing}}), FakeHttpResponse::empty(500),
         {{"m-1", "m-1"}, {"m-2", "Model Two"}}},
        {"a models list", FakeHttpResponse::json(200, QJsonObject{{"models", listing}}), FakeHttpResponse::empty(500),
         {{"m-1", "m-1"}, {"m-2", "Model Two"}}},
        {"a model id", FakeHttpResponse::empty(404), FakeHttpResponse::json(200, QJsonObject{{"model_id", "solo"}}),
         {{"solo", "solo"}}},
        {"a model before a model id", FakeHttpResponse::json(200, QJsonObject{{"data", QJsonArray{}}}),
         FakeHttpResponse::json(200, QJsonObject{{"model", "first"}, {"model_id", "second"}}), {{"first", "first"}}},
        {"names and objects", FakeHttpResponse::bytes(200, "not json"),
         FakeHttpResponse::json(200, QJsonObject{{"models", QJsonArray{"plain", QJsonObject{{"id", "x"}}, 3}}}),
         {{"plain", "plain"}, {"x", "x"}}},
        {"nothing anywhere", FakeHttpResponse::bytes(200, "null"), FakeHttpResponse::json(200, QJsonArray{}), {}},
    };
    for (const auto &c : cases) {
        // A new transport for each case, because the previous one has settled and would answer
        // from the models it keeps.
        const auto transport = make();
        // Replies added for the same route are served in the order they were added, so a leftover
        // one would answer before this case's reply. Clearing also drops the routes of servePlain,
        // which therefore runs again.
        server.clearRoutes();
        servePlain();
        server.route("GET", "/v1/models", c.models);
        server.route("GET", "/v1/capabilities", c.described);

        const NembaCapabilities capabilities = runSync(transport->capabilities(QStringLiteral("agent")));

        EXPECT_EQ(modelsOf(capabilities), c.expected) << c.what;
        // Without the extension there is no remote name: the agent ID is the one the caller
        // passed, and the feature map holds just "responses".
        EXPECT_EQ(capabilities.agentID, QStringLiteral("agent")) << c.what;
        EXPECT_EQ(capabilities.features, (QMap<QString, bool>{{QStringLiteral("responses"), true}})) << c.what;
        EXPECT_EQ(capabilities.object, QStringLiteral("nemba:capabilities"));
        EXPECT_EQ(transport->hasNemba(), false) << c.what;

        // Settled: the next call within the minute asks nothing and keeps the models.
        server.clearRequests();
        // The last case matters here too: finding no models at all is also a settled result and is
        // not looked up again.
        EXPECT_EQ(modelsOf(runSync(transport->capabilities(QStringLiteral("agent")))), c.expected) << c.what;
        EXPECT_TRUE(server.requests().isEmpty()) << c.what;
        server.clearRequests();
    }
}

// The probe is a HEAD request, so a 400 or 405 still proves that the route exists and counts as
// working. A 404 means the route is absent, and a 500 is reported as the server's own failure.
TEST_F(HTTPTransportTest, TheResponsesProbeDecidesWhetherAPlainEndpointWorks)
{
    const QString missing =
        QStringLiteral("This direct bot does not expose /v1/responses. Update its API server before reconnecting.");
    const struct
    {
        int status;
        // Stays empty where discovery is expected to succeed, otherwise holds the text of the
        // error.
        QString outcome;
    } cases[] = {
        {200, {}},
        {204, {}},
        {400, {}},
        {405, {}},
        {404, missing},
        {500, QStringLiteral("The bot's server failed the request without saying why (HTTP 500).")},
    };
    for (const auto &c : cases) {
        const auto transport = make();
        // No model routes are added afterwards, yet the passing cases succeed: an endpoint without
        // a model list is still usable.
        server.clearRoutes();
        server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(404));
        server.route("HEAD", "/v1/responses", FakeHttpResponse::bytes(c.status, "{}"));
        QString outcome;
        try {
            (void)runSync(transport->capabilities(QStringLiteral("agent")));
        } catch (const std::exception &error) {
            outcome = describeError(error);
        }
        EXPECT_EQ(outcome, c.outcome) << c.status;
        // The 404 from the extension route is recorded before the probe goes out, so the answer is
        // false even in the cases where the probe then fails the call.
        EXPECT_EQ(transport->hasNemba(), false) << "settled before the probe";
    }
}

// For this backend kind a missing extension is an error in itself, with no fall back to the plain
// routes.
TEST_F(HTTPTransportTest, AHermesBotNeedsTheExtension)
{
    const auto transport = make({}, QStringLiteral("k"), BackendKind::hermes());
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(404));

    const auto error = failureOf<BackendError>(transport->capabilities(QStringLiteral("agent")));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::unsupported);
    EXPECT_EQ(error->payload(), QStringLiteral("This saved Hermes connection needs Nemba sessions. Add its Hermes from "
                                               "Add Bot on its computer, or replace it with a direct Responses bot."));
    EXPECT_THAT(server.requestLines(), ElementsAre("GET /v1/nemba/capabilities")) << "no probe";
    // hasNemba has three states. Here the 404 leaves it unknown, whereas on a plain endpoint the
    // same 404 turns it to false.
    EXPECT_EQ(transport->hasNemba(), std::nullopt);
}

TEST_F(HTTPTransportTest, OtherFailuresLeaveDiscoveryOpenAndA404EndsTheExtension)
{
    const auto transport = make();
    // The three replies answer three successive calls: a 500, then a description, then a 404.
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(500));
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilitiesJson("a")));
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(404));
    // The third call goes on to the probe after its 404; the 405 lets it pass, so that call does
    // not throw.
    server.route("HEAD", "/v1/responses", FakeHttpResponse::empty(405));

    const auto error = failureOf<HTTPError>(transport->capabilities(QStringLiteral("agent")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 500);
    // A 500 says nothing about whether the extension exists, so the state stays unknown and the
    // next call asks again.
    EXPECT_EQ(transport->hasNemba(), std::nullopt);

    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    EXPECT_EQ(transport->hasNemba(), true);
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    // Having found the extension does not stop the asking: this call went to the server again, or
    // it could not have seen the 404.
    EXPECT_EQ(transport->hasNemba(), false) << "a later 404 still ends it";
}

// The entry carries no name, so the transport reports the id as the name. The tests below rely on
// that when they expect the same string twice.
QJsonObject modelList(const char *id)
{
    return QJsonObject{{"object", "list"}, {"data", QJsonArray{QJsonObject{{"id", id}}}}};
}

// A plain endpoint's models stay with the transport, are asked for again once
// a minute has passed on its clock, survive a refresh that fails, and a model
// route the endpoint does not have is not asked again.
TEST_F(HTTPTransportTest, APlainEndpointKeepsItsModelsAndRefreshesThemOnceAMinute)
{
    using namespace std::chrono_literals;
    servePlain();
    // Served in turn: m-1 to discovery, m-2 to the first refresh, then the failure.
    server.route("GET", "/v1/models", FakeHttpResponse::json(200, modelList("m-1")));
    server.route("GET", "/v1/models", FakeHttpResponse::json(200, modelList("m-2")));
    server.route("GET", "/v1/models", FakeHttpResponse::empty(500));
    // This 404 is what marks the route as absent. The 500 of /v1/models does not, so that one is
    // asked again at the next refresh.
    server.route("GET", "/v1/capabilities", FakeHttpResponse::empty(404));
    const auto transport = make();
    const struct
    {
        const char *what;
        // Added to the clock before the step, so the values accumulate: 59 s and then 1 s make
        // exactly 60 s, at which a refresh is already due. The last step comes 30 s after a
        // refresh that brought nothing new and still sends nothing, so the minute runs from the
        // last attempt, not from the last success.
        std::chrono::seconds advance;
        QString model;
        QList<QByteArray> requests;
    } steps[] = {
        {"discovery", 0s, "m-1", {"GET /v1/nemba/capabilities", "HEAD /v1/responses", "GET /v1/models"}},
        {"within the minute", 59s, "m-1", {}},
        {"a minute after", 1s, "m-2", {"GET /v1/models"}},
        {"a failed refresh", 60s, "m-2", {"GET /v1/models", "GET /v1/capabilities"}},
        {"the refused route is left out", 60s, "m-2", {"GET /v1/models"}},
        {"nothing new within the minute", 30s, "m-2", {}},
    };
    for (const auto &step : steps) {
        clock.advance(step.advance);
        // Leaves in the log just what this step sends, since the expected lists are per step.
        server.clearRequests();
        const NembaCapabilities capabilities = runSync(transport->capabilities(QStringLiteral("agent")));
        EXPECT_EQ(modelsOf(capabilities), (QList<std::pair<QString, QString>>{{step.model, step.model}})) << step.what;
        EXPECT_EQ(server.requestLines(), step.requests) << step.what;
    }
}

// A connection check of a plain endpoint always reaches it, with the key: a
// refused key is a key error, a stopped server a network failure, any other
// answer keeps the endpoint connected with the models it had.
TEST_F(HTTPTransportTest, EveryCheckOfAPlainEndpointAsksItsModelsWithTheKey)
{
    servePlain();
    server.route("GET", "/v1/models", FakeHttpResponse::json(200, modelList("m-1")));
    // One transport serves all the cases below, so the models it keeps pass from one to the next:
    // the 404 case still expects the m-2 learned in the first, across the failures between them.
    // The clock never moves, which shows that a check does not wait for the minute as capabilities
    // does.
    const auto transport = make();
    (void)runSync(transport->connectionCheck(QStringLiteral("agent")));
    const QString keyError = QStringLiteral("The bot refused its API key (HTTP %1). Check the key in the bot's settings.");
    const struct
    {
        FakeHttpResponse reply;
        // Either the id of the first model or the text of the error, so one column covers success
        // and failure.
        QString outcome;
    } cases[] = {
        {FakeHttpResponse::json(200, modelList("m-2")), "m-2"},
        // A server that fails its model list cannot take a turn: not reachable.
        {FakeHttpResponse::empty(500), QStringLiteral("The bot's server failed the request without saying why (HTTP 500).")},
        {FakeHttpResponse::bytes(502, "<html><title>502 Bad Gateway</title></html>", "text/html"),
         QStringLiteral("The bot's server is not answering (HTTP 502).")},
        {FakeHttpResponse::empty(404), "m-2"},
        {FakeHttpResponse::json(401, QJsonObject{{"error", QJsonObject{{"message", "bad key"}}}}), keyError.arg(401)},
        {FakeHttpResponse::empty(403), keyError.arg(403)},
    };
    for (const auto &c : cases) {
        server.clearRequests();
        server.clearRoutes();
        servePlain();
        server.route("GET", "/v1/models", c.reply);
        QString outcome;
        try {
            // value(0) gives a default model when the list is empty, so a lost model shows up as a
            // failed comparison and not as an invalid access.
            outcome = runSync(transport->connectionCheck(QStringLiteral("agent"))).models.value(0).id;
        } catch (const BackendError &error) {
            EXPECT_EQ(error.kind(), BackendError::Kind::unsupported);
            outcome = error.payload();
        } catch (const HTTPError &error) {
            outcome = error.description();
        }
        EXPECT_EQ(outcome, c.outcome);
        // Stops the test if the log is empty, as constFirst below needs an element. Exactly one
        // request also means that a settled endpoint is not discovered anew, and that a 404 here
        // does not lead on to /v1/capabilities.
        ASSERT_EQ(server.requests().size(), 1) << c.reply.status;
        EXPECT_EQ(server.requests().constFirst().line(), "GET /v1/models");
        EXPECT_EQ(server.requests().constFirst().header("Authorization"), QByteArray("Bearer sk-test"));
    }

    // A key refused on the very first check is a key error too.
    server.clearRoutes();
    // Here the extension route itself refuses the key, and a new transport is made so that
    // discovery really starts there.
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(401));
    const auto error = failureOf<BackendError>(make()->connectionCheck(QStringLiteral("agent")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->payload(), keyError.arg(401));

    // A stopped server fails with the network error, not an answer.
    QUrl gone;
    {
        // Lives just long enough to hand out a URL. Once the block ends nothing listens at that
        // address, so the connection is refused.
        FakeHttpServer stopped;
        gone = stopped.url();
    }
    HTTPResponsesTransport offline(gone, QStringLiteral("sk-test"), BackendKind::responses(), options());
    const auto refused = failureOf<NetworkError>(offline.connectionCheck(QStringLiteral("agent")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QNetworkReply::ConnectionRefusedError);
}

} // namespace
} // namespace nemba::test
