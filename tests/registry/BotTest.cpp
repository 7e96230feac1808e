/*
 * Checks how a bot's view, made of host label, status and status text, is derived from the
 * registry, and how a configuration yields an endpoint identity. The first test seeds a registry
 * through the fixture and compares Bot::all(), Bot::make() and Bot::hostLabel() with each other
 * and with fixed labels. The remaining tests need no registry, because status texts and identities
 * depend on the configuration and status passed in.
 */
#include "Bot.h"

#include "RegistryTestSupport.h"

using namespace nemba;
using namespace nemba::test;

namespace {

using S = BackendConnectionStatus;

BackendConfiguration managedOn(const QString &computerID, const QString &agentID, const QString &name)
{
    return BackendConfiguration::managed(computerID, agentID, BackendKind::hermes(), name, QString(), QString());
}

// The id is passed a second time, after the kind, so a test needs one string for both. Without a
// label the optional stays empty, which differs from the blank label tried further down.
BackendConfiguration directAt(const QString &id, const QString &endpoint, std::optional<QString> label = std::nullopt)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), id, QString(), QString(), endpoint,
                                        std::move(label));
}

class BotTest : public RegistryFixture
{
};

} // namespace

TEST_F(BotTest, BotsFollowTheRegistry)
{
    // One row for each way to label a host. Computer ids are compared with case, so "LOCAL" is not
    // this computer, and "gone" has no paired computer to take a name from.
    const QList<BackendConfiguration> configurations{
        managedOn("Studio-1", "b", "B"), managedOn(localComputerID, "a", "A"), managedOn("LOCAL", "c", "C"),
        managedOn("gone", "d", "D"), directAt("web", "https://api.example.com/v1")};
    // A paired computer without a secret would be dropped with its bots.
    seed(configurations, {computer("Studio-1", "Studio", "t")});
    const auto registry = makeRegistry();
    // Gives one bot a status other than the notConfigured fallback, so the loop cannot pass on
    // defaults alone.
    registry->setStatus(S::connected("m"), configurations[0].id, StatusChangeReason::liveTraffic);

    const QList<Bot> bots = Bot::all(*registry);
    ASSERT_EQ(bots.size(), registry->configurations().size());
    QStringList hosts;
    for (const Bot &bot : bots) {
        hosts.append(bot.host);
        EXPECT_EQ(bot.status, registry->statuses().value(bot.id(), S::notConfigured()));
        // make() returns an optional, so an empty result would also fail this comparison.
        EXPECT_EQ(Bot::make(bot.id(), *registry), bot);
    }
    QStringList expectedHosts;
    for (const BackendConfiguration &configuration : registry->configurations())
        expectedHosts.append(Bot::hostLabel(configuration, *registry));
    EXPECT_EQ(hosts, expectedHosts);
    EXPECT_EQ(Bot::hostLabel(configurations[0], *registry), "Studio");
    EXPECT_EQ(Bot::hostLabel(configurations[1], *registry), "This computer");
    EXPECT_EQ(Bot::hostLabel(configurations[2], *registry), "Paired computer");
    EXPECT_EQ(Bot::hostLabel(configurations[3], *registry), "Paired computer");
    EXPECT_EQ(Bot::hostLabel(configurations[4], *registry), "api.example.com");
    const auto paired = Bot::make(configurations[0].id, *registry);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->status, S::connected("m"));
    EXPECT_EQ(Bot::make(BackendID{"unknown"}, *registry), std::nullopt);
}

TEST(BotRulesTest, StatusTexts)
{
    const auto local = managedOn(localComputerID, "a", "A");
    // "Local" differs from the local id by case, so this bot belongs to another computer and waits
    // for it instead of asking for a key.
    const auto remote = managedOn("Local", "a", "A");
    const auto direct = directAt("web", "https://x.test");
    EXPECT_EQ(Bot::statusText(direct, S::connected("any model")), "Connected");
    EXPECT_EQ(Bot::statusText(direct, S::offline("Gone away.")), "Gone away.");
    // An empty reason is passed on as it is, with no fallback text.
    EXPECT_EQ(Bot::statusText(direct, S::offline("")), "");
    EXPECT_EQ(Bot::statusText(direct, S::unavailable("Bad key.")), "Bad key.");
    EXPECT_EQ(Bot::statusText(direct, S::connecting()), QStringLiteral("Connecting…"));
    EXPECT_EQ(Bot::statusText(direct, S::notConfigured()), "Needs its API key");
    EXPECT_EQ(Bot::statusText(local, S::notConfigured()), "Needs its API key");
    EXPECT_EQ(Bot::statusText(remote, S::notConfigured()), "Waiting for its computer");
}

TEST(BotRulesTest, EndpointIdentities)
{
    struct Case
    {
        BackendConfiguration configuration;
        EndpointIdentity identity;
    };
    // A label with visible characters wins and keeps its spaces. A blank label gives way to the
    // URL's host, and an endpoint without a host stands for itself. A blank or absent endpoint is
    // shown as "Bot", while the first string still keeps the raw value after its prefix.
    const Case cases[] = {
        {directAt("a", "https://h.example/v1", QStringLiteral(" Lab ")), {"label: Lab ", " Lab "}},
        {directAt("b", "https://h.example/v1", QStringLiteral("  ")), {"host:h.example", "h.example"}},
        {directAt("c", "not a url"), {"endpoint:not a url", "not a url"}},
        {directAt("d", " "), {"endpoint: ", "Bot"}},
        {managedOn(localComputerID, "x", "X"), {"endpoint:", "Bot"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configuration.id.rawValue.toStdString());
        EXPECT_EQ(endpointIdentity(c.configuration), c.identity);
    }
}
