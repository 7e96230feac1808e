#include "RegistryTestSupport.h"

#include "DirectRoute.h"
#include "ResponsesRoute.h"
#include "RouteSetupError.h"

#include "BackendError.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class RegistryRoutesTest : public RegistryFixture
{
protected:
    RegistryRoutesTest() { buildFreshInstances(); }

    static QString routeFailure(BackendRegistry &registry, const BackendConfiguration &configuration)
    {
        try {
            (void)registry.route(configuration);
        } catch (const RouteSetupError &error) {
            return error.message();
        }
        return QString();
    }

    static BackendTarget targetOf(const std::shared_ptr<BackendRoute> &route) { return runSync(route->makeTarget()); }
};

} // namespace

TEST(DirectRoute, OnlyATrimmedHttpsURLWithAHostIsAnEndpoint)
{
    const struct
    {
        const char *text;
        std::optional<QString> endpoint;
    } cases[] = {
        {"https://bot.example/v1", QStringLiteral("https://bot.example/v1")},
        {"  https://bot.example \n", QStringLiteral("https://bot.example")},
        {"HTTPS://Bot.Example", QStringLiteral("HTTPS://Bot.Example")},
        {"http://bot.example", std::nullopt},
        {"bot.example", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://bot example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DirectRoute::validatedEndpoint(QString::fromUtf8(c.text)), c.endpoint) << c.text;

    const DirectRoute route(QStringLiteral(" https://bot.example/v1 "));
    const BackendTarget target = runSync(route.makeTarget());
    ASSERT_TRUE(target.asDirect());
    EXPECT_EQ(target.asDirect()->endpoint, QUrl(QStringLiteral("https://bot.example/v1")));
    EXPECT_EQ(route.url(), QStringLiteral(" https://bot.example/v1 "));
    EXPECT_EQ(route.unreachableMessage(), QStringLiteral("Could not reach the bot."));
}

TEST(DirectRoute, ABadEndpointFailsOnlyWhenTheTargetIsMade)
{
    const DirectRoute route(QStringLiteral("http://bot.example"));
    const std::exception_ptr error = failureOf(route.makeTarget());
    EXPECT_EQ(sentenceOf(error), QStringLiteral("Enter a valid server URL."));
}

TEST_F(RegistryRoutesTest, EachWayOfReachingABotHasItsRouteAndRevision)
{
    transport->nodeIDs = {{QStringLiteral("t1"), QStringLiteral("n1")}};
    const BackendConfiguration direct = BackendConfiguration::direct(botID(QStringLiteral("d")), BackendKind::responses(),
                                                                     QStringLiteral("Web"), QString(), QString(),
                                                                     QStringLiteral("https://bot.example"), QStringLiteral("Lab"));
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("writer"));
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("coder"));
    seed({direct, local, remote}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "\x01\x02\xff")});
    const auto registry = makeRegistry();
    registry->setLocalResponsesTransport(localTransports());

    EXPECT_EQ(registry->routeRevision(direct), QStringLiteral("https://bot.example"));
    EXPECT_EQ(registry->routeRevision(local), QStringLiteral("writer"));
    EXPECT_EQ(registry->routeRevision(remote), QStringLiteral("t1\nAQL/"));
    EXPECT_EQ(registry->routeRevision(managedBot(QStringLiteral("gone"), QStringLiteral("x"))), std::nullopt);

    EXPECT_NE(dynamic_cast<DirectRoute *>(registry->route(direct).get()), nullptr);
    const auto localRoute = registry->route(local);
    EXPECT_EQ(localRoute->unreachableMessage(), QStringLiteral("Could not reach the bot's computer."));
    EXPECT_EQ(registry->route(local), localRoute); // stored, not built again
    (void)registry->route(remote);
    EXPECT_EQ(transport->log, QStringList{QStringLiteral("makeResponsesTransport n1 coder")});
    EXPECT_EQ(registry->runtime(remote.id)->routeRevision, QStringLiteral("t1\nAQL/"));
}

TEST_F(RegistryRoutesTest, ResponsesTargetsAreTheSameOnlyFromTheSameRoute)
{
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("writer"));
    seed({local});
    const auto registry = makeRegistry();
    registry->setLocalResponsesTransport(localTransports());

    const auto route = registry->route(local);
    EXPECT_EQ(targetOf(route), targetOf(route));
    registry->resetRoute(local.id);
    const auto rebuilt = registry->route(local);
    EXPECT_NE(rebuilt, route);
    // Both reach the same agent, through separately built boxes.
    EXPECT_FALSE(targetOf(rebuilt) == targetOf(route));
}

TEST_F(RegistryRoutesTest, RouteFailuresHaveTheirSentencesAndStoreNothing)
{
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("writer"));
    const BackendConfiguration orphan = managedBot(QStringLiteral("gone"), QStringLiteral("a"));
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    seed({local, orphan, remote}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"))});
    const auto registry = makeRegistry();
    transport->supportsResponses = false;

    EXPECT_EQ(routeFailure(*registry, local), QStringLiteral("This bot isn't configured on this computer."));
    registry->setLocalResponsesTransport([](const QString &) { return std::shared_ptr<ResponsesTransportHandle>(); });
    EXPECT_EQ(routeFailure(*registry, local), QStringLiteral("This bot isn't configured on this computer."));
    EXPECT_EQ(routeFailure(*registry, orphan), QStringLiteral("Paired computer not found. Re-pair it."));
    EXPECT_EQ(routeFailure(*registry, remote), QStringLiteral("Could not reach the bot's computer."));
    for (const auto &bot : {local, orphan, remote})
        EXPECT_FALSE(registry->runtime(bot.id)) << qPrintable(bot.id.rawValue);

    // Installed later, the provider serves the next resolution.
    registry->setLocalResponsesTransport(localTransports());
    EXPECT_NO_THROW((void)registry->route(local));
}

TEST_F(RegistryRoutesTest, AResolutionReportsRouteFailuresAsOfflineStatuses)
{
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("writer"));
    const BackendConfiguration orphan = managedBot(QStringLiteral("gone"), QStringLiteral("a"));
    const BackendConfiguration badEndpoint = directBot(QStringLiteral("d"), QStringLiteral("http://bot.example"));
    seed({local, orphan, badEndpoint});
    credentials->put(QStringLiteral("key"), keyAccount(QStringLiteral("d")));
    const auto registry = makeRegistry();
    const struct
    {
        BackendConfiguration bot;
        QString sentence;
    } cases[] = {
        {local, QStringLiteral("This bot isn't configured on this computer.")},
        {orphan, QStringLiteral("Paired computer not found. Re-pair it.")},
        {badEndpoint, QStringLiteral("Could not reach the bot.")},
    };
    for (const auto &c : cases) {
        const std::exception_ptr error = failureOf(registry->resolveAdapter(c.bot.id));
        EXPECT_EQ(sentenceOf(error), c.sentence);
        EXPECT_EQ(registry->status(c.bot.id), BackendConnectionStatus::offline(c.sentence));
    }
    // The bad endpoint's route was reset: nothing is left to reuse.
    EXPECT_FALSE(registry->runtime(badEndpoint.id)->route);
    EXPECT_TRUE(factory->calls.isEmpty());
}

TEST_F(RegistryRoutesTest, ANewPairingSecretGivesItsBotsANewRouteAndInstance)
{
    transport->nodeIDs = {{QStringLiteral("t1"), QStringLiteral("n1")}};
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    const PairedComputer studio = computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1");
    seed({remote}, {studio});
    const auto registry = makeRegistry();
    const ResolvedAgentAdapter first = runSync(registry->resolveAdapter(remote.id));

    PairedComputer repaired = studio;
    repaired.secret = QByteArrayLiteral("s2");
    registry->updatePairedComputer(repaired, false);

    const ResolvedAgentAdapter second = runSync(registry->resolveAdapter(remote.id));
    EXPECT_NE(second.backend, first.backend);
    EXPECT_NE(second.generation, first.generation);
    EXPECT_EQ(registry->runtime(remote.id)->routeRevision, QStringLiteral("t1\n") + QString::fromLatin1(QByteArray("s2").toBase64()));
}

TEST_F(RegistryRoutesTest, ARouteWhoseComputerIsNotPairedIsStaleAndCannotBeRebuilt)
{
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    seed({remote}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"))});
    const auto registry = makeRegistry();
    (void)registry->route(remote);
    const QUuid request = registry->beginConnectRequest(remote.id);
    EXPECT_FALSE(registry->routeIsStale(remote));

    // The same bot as seen on a computer that is not paired: no revision at all.
    BackendConfiguration elsewhere = remote;
    elsewhere.location = BackendLocation::managed(QStringLiteral("gone"), QStringLiteral("a"));
    EXPECT_TRUE(registry->routeIsStale(elsewhere));
    EXPECT_EQ(routeFailure(*registry, elsewhere), QStringLiteral("Paired computer not found. Re-pair it."));
    const auto emptied = registry->runtime(remote.id);
    ASSERT_TRUE(emptied);
    EXPECT_FALSE(emptied->route || emptied->routeRevision || emptied->target || emptied->instance);
    EXPECT_EQ(emptied->connectRequest, request);
}

TEST_F(RegistryRoutesTest, ARecordWithoutARouteIsNeverStale)
{
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("writer"));
    seed({local});
    const auto registry = makeRegistry();
    registry->supersedeConnectRequest(local.id);
    EXPECT_FALSE(registry->routeIsStale(local));
    registry->invalidateStaleRoute(local);
    EXPECT_TRUE(registry->runtime(local.id)->connectRequest);
}
