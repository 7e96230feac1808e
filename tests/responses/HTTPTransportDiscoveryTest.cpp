#include "HTTPTransportTestSupport.h"

#include "BackendError.h"
#include "transport/HTTPError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;

QList<std::pair<QString, QString>> modelsOf(const NembaCapabilities &capabilities)
{
    QList<std::pair<QString, QString>> models;
    for (const NembaModel &model : capabilities.models)
        models.append({model.id, model.name});
    return models;
}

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
    const QJsonArray listing{QJsonObject{{"id", "m-1"}}, QJsonObject{{"id", "m-2"}, {"name", "Model Two"}}, 7,
                             QJsonObject{{"name", "no id"}}};
    const struct
    {
        const char *what;
        FakeHttpResponse models;
        FakeHttpResponse described;
        QList<std::pair<QString, QString>> expected;
    } cases[] = {
        {"a data list", FakeHttpResponse::json(200, QJsonObject{{"data", listing}}), FakeHttpResponse::empty(500),
         {{"m-1", "m-1"}, {"m-2", "Model Two"}}},
        {"a models list", FakeHttpResponse::json(200, QJsonObject{{"models", listing}}), FakeHttpResponse::empty(500),
         {{"m-1", "m-1"}, {"m-2", "Model Two"}}},
        {"a model id", FakeHttpResponse::empty(401), FakeHttpResponse::json(200, QJsonObject{{"model_id", "solo"}}),
         {{"solo", "solo"}}},
        {"a model before a model id", FakeHttpResponse::json(200, QJsonObject{{"data", QJsonArray{}}}),
         FakeHttpResponse::json(200, QJsonObject{{"model", "first"}, {"model_id", "second"}}), {{"first", "first"}}},
        {"names and objects", FakeHttpResponse::bytes(200, "not json"),
         FakeHttpResponse::json(200, QJsonObject{{"models", QJsonArray{"plain", QJsonObject{{"id", "x"}}, 3}}}),
         {{"plain", "plain"}, {"x", "x"}}},
        {"nothing anywhere", FakeHttpResponse::bytes(200, "null"), FakeHttpResponse::json(200, QJsonArray{}), {}},
    };
    for (const auto &c : cases) {
        const auto transport = make();
        server.clearRoutes();
        servePlain();
        server.route("GET", "/v1/models", c.models);
        server.route("GET", "/v1/capabilities", c.described);

        const NembaCapabilities capabilities = runSync(transport->capabilities(QStringLiteral("agent")));

        EXPECT_EQ(modelsOf(capabilities), c.expected) << c.what;
        EXPECT_EQ(capabilities.agentID, QStringLiteral("agent")) << c.what;
        EXPECT_EQ(capabilities.features, (QMap<QString, bool>{{QStringLiteral("responses"), true}})) << c.what;
        EXPECT_EQ(capabilities.object, QStringLiteral("nemba:capabilities"));
        EXPECT_EQ(transport->hasNemba(), false) << c.what;

        // Settled: the next call asks nothing.
        server.clearRequests();
        EXPECT_TRUE(runSync(transport->capabilities(QStringLiteral("agent"))).models.isEmpty());
        EXPECT_TRUE(server.requests().isEmpty()) << c.what;
        server.clearRequests();
    }
}

TEST_F(HTTPTransportTest, TheResponsesProbeDecidesWhetherAPlainEndpointWorks)
{
    const QString missing =
        QStringLiteral("This direct bot does not expose /v1/responses. Update its API server before reconnecting.");
    const struct
    {
        int status;
        QString outcome;
    } cases[] = {
        {200, {}}, {204, {}}, {400, {}}, {405, {}}, {404, missing}, {500, QStringLiteral("HTTP 500: ")},
    };
    for (const auto &c : cases) {
        const auto transport = make();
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
        EXPECT_EQ(transport->hasNemba(), false) << "settled before the probe";
    }
}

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
    EXPECT_EQ(transport->hasNemba(), std::nullopt);
}

TEST_F(HTTPTransportTest, OtherFailuresLeaveDiscoveryOpenAndA404EndsTheExtension)
{
    const auto transport = make();
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(500));
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilitiesJson("a")));
    server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::empty(404));
    server.route("HEAD", "/v1/responses", FakeHttpResponse::empty(405));

    const auto error = failureOf<HTTPError>(transport->capabilities(QStringLiteral("agent")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 500);
    EXPECT_EQ(transport->hasNemba(), std::nullopt);

    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    EXPECT_EQ(transport->hasNemba(), true);
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    EXPECT_EQ(transport->hasNemba(), false) << "a later 404 still ends it";
}

} // namespace
} // namespace nemba::test
