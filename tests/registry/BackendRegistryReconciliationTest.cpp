#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString kBackendRegistryReconciliationNotConnected = QStringLiteral("Not connected");

ManifestAgent agent(const QString &id, const QString &name = QStringLiteral("Agent"))
{
    return ManifestAgent{id, QStringLiteral("omp"), name, QStringLiteral("code"), QStringLiteral("mem")};
}

class RegistryReconciliationTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        buildFreshInstances();
        registry = makeRegistry();
        registry->setLocalResponsesTransport(localTransports());
        QObject::connect(defaults.get(), &UserDefaults::changed, defaults.get(), [this](const QString &key) {
            if (key == BackendStore::managedKey)
                ++managedSaves;
        });
        QObject::connect(registry.get(), &BackendRegistry::statusesChanged, registry.get(), [this] { ++statusChanges; });
        QObject::connect(registry.get(), &BackendRegistry::backendRemoved, registry.get(),
                         [this](const BackendID &id) { removed.append(id.rawValue); });
    }

    void reconcile(const QList<ManifestAgent> &roster, bool complete, const QString &computerID = localComputerID,
                   const std::function<QString(const QString &)> &keyFor = {})
    {
        managedSaves = 0;
        statusChanges = 0;
        connections->log.clear();
        gauges.clear();
        registry->reconcileManagedAgents(roster, complete, computerID, keyFor);
    }

    static BackendConfiguration expected(const QString &computerID, const ManifestAgent &agent)
    {
        return BackendConfiguration::managed(computerID, agent.id, BackendKind{agent.kind}, agent.name, agent.memoryNamespace,
                                             agent.strengths);
    }

    std::unique_ptr<BackendRegistry> registry;
    int managedSaves = 0;
    int statusChanges = 0;
    QStringList removed;
};

} // namespace

TEST_F(RegistryReconciliationTest, ANewRosterBecomesBotsThatAreCheckedAndSaved)
{
    reconcile({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, true);

    EXPECT_EQ(registry->configurations(), (QList<BackendConfiguration>{expected(localComputerID, agent(QStringLiteral("a"))),
                                                                       expected(localComputerID, agent(QStringLiteral("b")))}));
    for (const char *id : {"managed.local.a", "managed.local.b"}) {
        EXPECT_EQ(registry->status(botID(QString::fromUtf8(id))), BackendConnectionStatus::offline(kBackendRegistryReconciliationNotConnected)) << id;
        EXPECT_EQ(connections->scheduleRecords.records.value(ConnectionTarget::agent(botID(QString::fromUtf8(id)))).phase,
                  ConnectionSchedule::Phase::due(false, ConnectionCheckMode::routine));
    }
    EXPECT_EQ(managedSaves, 1);
    EXPECT_EQ(gauges.count(QStringLiteral("config.managed_agents=2")), 1);
    EXPECT_EQ(reload().configurations, registry->configurations());

    // The same roster again changes nothing.
    const auto records = connections->scheduleRecords.records;
    reconcile({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, true);
    EXPECT_EQ(managedSaves, 0);
    EXPECT_EQ(statusChanges, 0);
    EXPECT_TRUE(connections->log.isEmpty());
    EXPECT_EQ(connections->scheduleRecords.records, records);
    EXPECT_TRUE(gauges.isEmpty());
}

TEST_F(RegistryReconciliationTest, AChangedAgentIsReplacedInPlaceAndStartsOver)
{
    reconcile({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, true);
    const BackendID a = botID(QStringLiteral("managed.local.a"));
    const ResolvedAgentAdapter adapter = runSync(registry->resolveAdapter(a));
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), a, StatusChangeReason::liveTraffic);

    reconcile({agent(QStringLiteral("a"), QStringLiteral("Renamed")), agent(QStringLiteral("b"))}, true);

    EXPECT_EQ(registry->configurations().first(), expected(localComputerID, agent(QStringLiteral("a"), QStringLiteral("Renamed"))));
    EXPECT_EQ(registry->configurations().size(), 2);
    EXPECT_EQ(registry->status(a), BackendConnectionStatus::offline(kBackendRegistryReconciliationNotConnected));
    EXPECT_FALSE(registry->runtime(a)->instance);
    EXPECT_TRUE(registry->runtime(a)->route); // the route is kept
    EXPECT_EQ(connections->calls(QStringLiteral("scheduleNewTarget")), QStringList{QStringLiteral("scheduleNewTarget managed.local.a")});
    EXPECT_EQ(managedSaves, 1);
    EXPECT_NE(runSync(registry->resolveAdapter(a)).generation, adapter.generation);
}

TEST_F(RegistryReconciliationTest, OnlyACompleteRosterRemovesBots)
{
    reconcile({agent(QStringLiteral("a"))}, true, QStringLiteral("X"));
    reconcile({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, true);
    credentials->put(QStringLiteral("k"), keyAccount(QStringLiteral("managed.local.b")));

    reconcile({agent(QStringLiteral("a"))}, false);
    EXPECT_EQ(registry->configurations().size(), 3);
    reconcile({}, false);
    EXPECT_EQ(registry->configurations().size(), 3);
    EXPECT_EQ(managedSaves, 0);

    reconcile({agent(QStringLiteral("a"))}, true);
    EXPECT_EQ(removed, QStringList{QStringLiteral("managed.local.b")});
    EXPECT_FALSE(credentials->peek(keyAccount(QStringLiteral("managed.local.b"))));
    EXPECT_FALSE(registry->statuses().contains(botID(QStringLiteral("managed.local.b"))));
    EXPECT_EQ(managedSaves, 1);
    EXPECT_FALSE(connections->scheduleRecords.records.contains(ConnectionTarget::agent(botID(QStringLiteral("managed.local.b")))));

    // A complete empty roster empties that computer and no other.
    reconcile({}, true);
    EXPECT_EQ(idsOf(registry->configurations()), QStringList{QStringLiteral("managed.X.a")});
    EXPECT_EQ(reload().configurations, QList<BackendConfiguration>{expected(QStringLiteral("X"), agent(QStringLiteral("a")))});
}

TEST_F(RegistryReconciliationTest, AnAgentListedTwiceIsOneBotFromTheLaterEntry)
{
    reconcile({agent(QStringLiteral("a"), QStringLiteral("First")), agent(QStringLiteral("a"), QStringLiteral("Second"))}, true);
    EXPECT_EQ(registry->configurations(),
              QList<BackendConfiguration>{expected(localComputerID, agent(QStringLiteral("a"), QStringLiteral("Second")))});
}

TEST_F(RegistryReconciliationTest, StoredKeysFollowTheKeyFunction)
{
    const BackendID a = botID(QStringLiteral("managed.local.a"));
    reconcile({agent(QStringLiteral("a"))}, true, localComputerID, [](const QString &id) { return QStringLiteral("key-") + id; });
    EXPECT_EQ(registry->apiKey(a), QStringLiteral("key-a"));
    (void)runSync(registry->resolveAdapter(a));
    EXPECT_EQ(factory->calls.last().apiKey, QStringLiteral("key-a"));

    // Only the key differs: dropped and checked again, not saved; a connected
    // bot with a key stays connected.
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), a, StatusChangeReason::liveTraffic);
    reconcile({agent(QStringLiteral("a"))}, true, localComputerID, [](const QString &) { return QStringLiteral("rotated"); });
    EXPECT_EQ(registry->apiKey(a), QStringLiteral("rotated"));
    EXPECT_FALSE(registry->runtime(a)->instance);
    EXPECT_TRUE(registry->status(a).isConnected());
    EXPECT_EQ(managedSaves, 0);
    EXPECT_EQ(connections->calls(QStringLiteral("scheduleNewTarget")), QStringList{QStringLiteral("scheduleNewTarget managed.local.a")});

    // Without a key function the key goes, and the bot starts over.
    reconcile({agent(QStringLiteral("a"))}, true);
    EXPECT_FALSE(credentials->peek(keyAccount(a.rawValue)));
    EXPECT_EQ(registry->status(a), BackendConnectionStatus::offline(kBackendRegistryReconciliationNotConnected));
    EXPECT_EQ(managedSaves, 0);
}

TEST_F(RegistryReconciliationTest, ReconnectingAComputerShowsItsBotsReconnecting)
{
    registry->addPairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1")));
    reconcile({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, true, QStringLiteral("n1"));
    reconcile({agent(QStringLiteral("a"))}, true);
    const BackendID onComputer = botID(QStringLiteral("managed.n1.a"));
    registry->setCapabilities(onComputer, BackendCapabilities{});
    (void)runSync(registry->resolveAdapter(onComputer));
    connections->log.clear();
    transport->log.clear();

    registry->reconnectComputer(QStringLiteral("n1"));

    EXPECT_EQ(transport->log, QStringList{QStringLiteral("removeConnection n1")});
    EXPECT_EQ(connections->log, (QStringList{QStringLiteral("reconnect n1"), QStringLiteral("scheduleNewTarget managed.n1.a"),
                                             QStringLiteral("scheduleNewTarget managed.n1.b")}));
    for (const char *id : {"managed.n1.a", "managed.n1.b"})
        EXPECT_EQ(registry->status(botID(QString::fromUtf8(id))), BackendConnectionStatus::offline(QStringLiteral("Reconnecting\u2026")));
    EXPECT_TRUE(registry->capabilities().contains(onComputer));
    EXPECT_FALSE(registry->runtime(onComputer)->route);
    EXPECT_EQ(registry->status(botID(QStringLiteral("managed.local.a"))), BackendConnectionStatus::offline(kBackendRegistryReconciliationNotConnected));
}
