#include "RegistryTestSupport.h"

#include "fakes/DebugLogCapture.h"

#include "BackendError.h"
#include "BackendStore.h"
#include "InMemoryCredentialStore.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class RegistryStartupTest : public RegistryFixture
{
protected:
    // What an earlier run left behind.
    void store(const QList<BackendConfiguration> &bots, const QList<PairedComputer> &computers = {},
               const QMap<BackendID, BackendID> &rebinds = {})
    {
        BackendStore earlier(*defaults, credentials);
        earlier.saveManagedConfigurations(bots);
        earlier.saveDirectConfigurations(bots);
        earlier.savePairedComputers(computers);
        earlier.saveIdentityRebinds(rebinds);
        credentials->writes.clear();
        credentials->deletes.clear();
    }

    // Counts the changes of `key` while it lives.
    [[nodiscard]] std::shared_ptr<int> watch(const QString &key)
    {
        auto count = std::make_shared<int>(0);
        QObject::connect(defaults.get(), &UserDefaults::changed, defaults.get(), [count, key](const QString &changed) {
            if (changed == key)
                ++*count;
        });
        return count;
    }

    static QStringList ids(const QList<BackendConfiguration> &bots)
    {
        QStringList result;
        for (const BackendConfiguration &bot : bots)
            result.append(bot.id.rawValue);
        return result;
    }
};

} // namespace

TEST_F(RegistryStartupTest, NothingStoredGivesEmptyStateZeroGaugesAndNoCheck)
{
    DebugLogCapture log("com.quellbrook.nemba.backends");
    const Instant before = Clock::system().now();
    const auto registry = makeRegistry();
    const Instant after = Clock::system().now();

    EXPECT_TRUE(registry->configurations().isEmpty());
    EXPECT_TRUE(registry->pairedComputers().isEmpty());
    EXPECT_TRUE(registry->statuses().isEmpty());
    EXPECT_TRUE(registry->capabilities().isEmpty());
    EXPECT_TRUE(registry->pairedComputerStatuses().isEmpty());
    EXPECT_FALSE(registry->isReconcilingConnections());
    EXPECT_TRUE(registry->backendIDRebinds().isEmpty());
    EXPECT_EQ(gauges, (QStringList{QStringLiteral("config.paired_computers=0"), QStringLiteral("config.managed_agents=0"),
                                   QStringLiteral("config.direct_agents=0"),
                                   QStringLiteral("config.backend_kinds kind=nemba=0"),
                                   QStringLiteral("config.backend_kinds kind=hermes=0"),
                                   QStringLiteral("config.backend_kinds kind=openclaw=0"),
                                   QStringLiteral("config.backend_kinds kind=responses=0"),
                                   QStringLiteral("config.backend_kinds kind=omp=0")}));
    // Built and told who owns it, but asked for nothing.
    EXPECT_EQ(connections->log, QStringList{QStringLiteral("attach")});
    EXPECT_EQ(connections->registry, registry.get());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(defaults->keys().isEmpty());

    // The grace period runs on the real clock, not on the injected one.
    EXPECT_GE(registry->initialStatusGraceDeadline(), before + std::chrono::seconds(4));
    EXPECT_LE(registry->initialStatusGraceDeadline(), after + std::chrono::seconds(4));
}

TEST_F(RegistryStartupTest, StoredBotsLoadManagedFirstWithTheirInitialStatuses)
{
    const BackendConfiguration keyed = directBot(QStringLiteral("d1"));
    const BackendConfiguration keyless = directBot(QStringLiteral("d2"), QStringLiteral("https://two.example"));
    const BackendConfiguration managed = managedBot(localComputerID, QStringLiteral("writer"));
    store({keyed, managed, keyless});
    credentials->put(QStringLiteral("k-1"), keyAccount(QStringLiteral("d1")));

    DebugLogCapture log("com.quellbrook.nemba.backends");
    const auto registry = makeRegistry();

    EXPECT_EQ(registry->configurations(), (QList<BackendConfiguration>{managed, keyed, keyless}));
    const BackendRegistry::Statuses expected{
        {managed.id, BackendConnectionStatus::offline(QStringLiteral("Not connected"))},
        {keyed.id, BackendConnectionStatus::offline(QStringLiteral("Not connected"))},
        {keyless.id, BackendConnectionStatus::notConfigured()},
    };
    EXPECT_EQ(registry->statuses(), expected);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("agent managed.local.writer: none -> offline [configurationChanged]"),
                                        QStringLiteral("agent d1: none -> offline [configurationChanged]"),
                                        QStringLiteral("agent d2: none -> notConfigured [configurationChanged]")}));
    EXPECT_TRUE(gauges.contains(QStringLiteral("config.managed_agents=1")));
    EXPECT_TRUE(gauges.contains(QStringLiteral("config.direct_agents=2")));
    EXPECT_TRUE(gauges.contains(QStringLiteral("config.backend_kinds kind=hermes=1")));
    EXPECT_TRUE(gauges.contains(QStringLiteral("config.backend_kinds kind=responses=2")));
    EXPECT_EQ(connections->log, QStringList{QStringLiteral("attach")});
}

TEST_F(RegistryStartupTest, ConnectionFailuresAreNetworkErrorsUnreachableAndAgentUnreachable)
{
    const struct
    {
        const char *name;
        std::exception_ptr error;
        bool failure;
    } cases[] = {
        {"network error", std::make_exception_ptr(NetworkError(QNetworkReply::HostNotFoundError, QStringLiteral("x"))), true},
        {"aborted request", std::make_exception_ptr(NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("x"))),
         true},
        {"unreachable", std::make_exception_ptr(BackendError::unreachable(QStringLiteral("x"))), true},
        {"agent unreachable",
         std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_unreachable"), QStringLiteral("x"))),
         true},
        {"agent starting",
         std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_starting"), QStringLiteral("x"))), false},
        {"unsupported", std::make_exception_ptr(BackendError::unsupported(QStringLiteral("x"))), false},
        {"cancellation", std::make_exception_ptr(CancellationError()), false},
        {"other", std::make_exception_ptr(std::runtime_error("x")), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BackendRegistry::isConnectionFailure(c.error), c.failure) << c.name;
}

TEST_F(RegistryStartupTest, TestHostRegistryConnectsItsBackEndsInMemoryOnly)
{
    auto writer = std::make_shared<TestAgentBackend>(botID(QStringLiteral("writer")), QStringLiteral("Writer"));
    RegistryDependencies base = dependencies();
    base.monitorsNetwork = true;
    const auto registry = BackendRegistry::testRegistry({writer}, localComputerID, base, supervisorFactory());

    const BackendConfiguration expected = BackendConfiguration::managed(
        botID(QStringLiteral("writer")), BackendKind::hermes(), QStringLiteral("Writer"), QStringLiteral("test"),
        QString(), localComputerID, QStringLiteral("writer"));
    EXPECT_EQ(registry->configurations(), QList<BackendConfiguration>{expected});
    EXPECT_EQ(registry->status(expected.id), BackendConnectionStatus::connected(QStringLiteral("Test")));
    EXPECT_FALSE(registry->dependencies().monitorsNetwork);
    // Never the keyring or the credentials it was given.
    EXPECT_NE(registry->dependencies().credentials, base.credentials);
    EXPECT_NE(dynamic_cast<InMemoryCredentialStore *>(registry->dependencies().credentials.get()), nullptr);
    // Nothing is saved to the defaults it was not given either.
    EXPECT_TRUE(defaults->keys().isEmpty());

    // The back end is the bot's instance, reused without building anything.
    const ResolvedAgentAdapter adapter = runSync(registry->resolveAdapter(expected.id));
    EXPECT_EQ(adapter.backend, writer);
    EXPECT_TRUE(factory->calls.isEmpty());

    const auto empty = BackendRegistry::testRegistry({}, localComputerID, base, supervisorFactory());
    EXPECT_TRUE(empty->configurations().isEmpty());
    EXPECT_TRUE(empty->pairedComputers().isEmpty());
}

TEST_F(RegistryStartupTest, UnusableComputersGoWithTheirBotsAndKeysButAnUnreadableSecretStays)
{
    const PairedComputer good = computer(QStringLiteral("C1"), QStringLiteral("Good"), QStringLiteral("t1"));
    const PairedComputer blankTicket = computer(QStringLiteral("C2"), QStringLiteral("Blank"), QStringLiteral(" \n"));
    const PairedComputer noSecret = computer(QStringLiteral("C3"), QStringLiteral("Bare"), QStringLiteral("t3"), {});
    const PairedComputer locked = computer(QStringLiteral("C4"), QStringLiteral("Locked"), QStringLiteral("t4"));
    const BackendConfiguration onGood = managedBot(QStringLiteral("C1"), QStringLiteral("a"));
    const BackendConfiguration onBlank = managedBot(QStringLiteral("C2"), QStringLiteral("a"));
    const BackendConfiguration onBare = managedBot(QStringLiteral("C3"), QStringLiteral("a"));
    const BackendConfiguration onLocked = managedBot(QStringLiteral("C4"), QStringLiteral("a"));
    store({onGood, onBlank, onBare, onLocked}, {good, blankTicket, noSecret, locked});
    credentials->put(QStringLiteral("k2"), keyAccount(onBlank.id.rawValue));
    credentials->put(QStringLiteral("k3"), keyAccount(onBare.id.rawValue));
    credentials->put(QStringLiteral("k1"), keyAccount(onGood.id.rawValue));
    // The keyring cannot hand over C4's secret: not the same as having none.
    credentials->unreadable.insert(BackendStore::computerSecretAccount(QStringLiteral("C4")));

    const auto registry = makeRegistry();

    QStringList computerIDs;
    for (const PairedComputer &kept : registry->pairedComputers())
        computerIDs.append(kept.id);
    EXPECT_EQ(computerIDs, (QStringList{QStringLiteral("C1"), QStringLiteral("C4")}));
    EXPECT_EQ(ids(registry->configurations()), (QStringList{onGood.id.rawValue, onLocked.id.rawValue}));
    EXPECT_FALSE(credentials->peek(keyAccount(onBlank.id.rawValue)));
    EXPECT_FALSE(credentials->peek(keyAccount(onBare.id.rawValue)));
    EXPECT_EQ(credentials->peek(keyAccount(onGood.id.rawValue)), QStringLiteral("k1"));
    EXPECT_FALSE(registry->statuses().contains(onBlank.id));

    // Saved: the next launch finds the same lists.
    credentials->unreadable.clear();
    BackendStore reloaded(*defaults, credentials);
    EXPECT_EQ(ids(reloaded.loadManagedConfigurations()), (QStringList{onGood.id.rawValue, onLocked.id.rawValue}));
    EXPECT_EQ(reloaded.loadPairedComputers().size(), 2);
}

TEST_F(RegistryStartupTest, ComputersOnOneNodeMergeAndTheirBotsAndKeysFollow)
{
    PairedComputer first = computer(QStringLiteral("C1"), QStringLiteral("First"), QStringLiteral("t1"), "s1");
    first.lastRegisteredDeviceToken = QByteArrayLiteral("tok");
    const PairedComputer second = computer(QStringLiteral("C2"), QStringLiteral("Second"), QStringLiteral("t2"), "s2");
    PairedComputer settled = computer(QStringLiteral("n9"), QStringLiteral("Settled"), QStringLiteral("t9"), "s9");
    settled.lastRegisteredDeviceToken = QByteArrayLiteral("keep");
    transport->nodeIDs = {{QStringLiteral("t1"), QStringLiteral("n1")},
                          {QStringLiteral("t2"), QStringLiteral("n1")},
                          {QStringLiteral("t9"), QStringLiteral("n9")}};
    const BackendConfiguration direct = directBot(QStringLiteral("d1"));
    store({managedBot(QStringLiteral("C1"), QStringLiteral("a")), direct, managedBot(QStringLiteral("C2"), QStringLiteral("a")),
           managedBot(QStringLiteral("C2"), QStringLiteral("b"), QStringLiteral("Bea")),
           managedBot(QStringLiteral("n9"), QStringLiteral("a"))},
          {first, second, settled});
    credentials->put(QStringLiteral("key-a"), keyAccount(QStringLiteral("managed.C1.a")));
    credentials->put(QStringLiteral("key-d"), keyAccount(QStringLiteral("d1")));

    const auto registry = makeRegistry();

    // One computer per node, at the first one's place, with the later one's pairing.
    EXPECT_EQ(registry->pairedComputers(),
              (QList<PairedComputer>{computer(QStringLiteral("n1"), QStringLiteral("Second"), QStringLiteral("t2"), "s2"),
                                     settled}));
    EXPECT_EQ(ids(registry->configurations()),
              (QStringList{QStringLiteral("managed.n1.a"), QStringLiteral("managed.n1.b"), QStringLiteral("managed.n9.a"),
                           QStringLiteral("d1")}));
    const BackendConfiguration moved = *registry->configuration(botID(QStringLiteral("managed.n1.b")));
    EXPECT_EQ(moved, BackendConfiguration::managed(QStringLiteral("n1"), QStringLiteral("b"), BackendKind::hermes(),
                                                   QStringLiteral("Bea"), QStringLiteral("ns"), QStringLiteral("s")));
    const QMap<BackendID, BackendID> rebinds{
        {botID(QStringLiteral("managed.C1.a")), botID(QStringLiteral("managed.n1.a"))},
        {botID(QStringLiteral("managed.C2.a")), botID(QStringLiteral("managed.n1.a"))},
        {botID(QStringLiteral("managed.C2.b")), botID(QStringLiteral("managed.n1.b"))},
    };
    EXPECT_EQ(registry->backendIDRebinds(), rebinds);
    EXPECT_EQ(BackendStore(*defaults, credentials).loadIdentityRebinds(), rebinds);

    // The key moved; the direct bot's key stayed where it was.
    EXPECT_FALSE(credentials->peek(keyAccount(QStringLiteral("managed.C1.a"))));
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("managed.n1.a"))), QStringLiteral("key-a"));
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("d1"))), QStringLiteral("key-d"));

    // What the next launch reads, secrets included.
    BackendStore reloaded(*defaults, credentials);
    EXPECT_EQ(reloaded.loadPairedComputers(), registry->pairedComputers());
    EXPECT_EQ(ids(reloaded.loadManagedConfigurations()),
              (QStringList{QStringLiteral("managed.n1.a"), QStringLiteral("managed.n1.b"), QStringLiteral("managed.n9.a")}));
}

TEST_F(RegistryStartupTest, EarlierRebindsFollowOneStepOfThisLaunch)
{
    transport->nodeIDs = {{QStringLiteral("t"), QStringLiteral("z")}};
    store({managedBot(QStringLiteral("Y"), QStringLiteral("a"))}, {computer(QStringLiteral("Y"), QStringLiteral("Y"), QStringLiteral("t"))},
          {{botID(QStringLiteral("managed.X.a")), botID(QStringLiteral("managed.Y.a"))}});

    const auto registry = makeRegistry();

    const QMap<BackendID, BackendID> expected{
        {botID(QStringLiteral("managed.X.a")), botID(QStringLiteral("managed.z.a"))},
        {botID(QStringLiteral("managed.Y.a")), botID(QStringLiteral("managed.z.a"))},
    };
    EXPECT_EQ(registry->backendIDRebinds(), expected);
}

TEST_F(RegistryStartupTest, ALaunchWithNothingToRebindRewritesNothing)
{
    transport->nodeIDs = {{QStringLiteral("t"), QStringLiteral("z")}};
    const QMap<BackendID, BackendID> earlier{{botID(QStringLiteral("managed.Y.a")), botID(QStringLiteral("managed.z.a"))}};
    store({managedBot(QStringLiteral("z"), QStringLiteral("a"))}, {computer(QStringLiteral("z"), QStringLiteral("Z"), QStringLiteral("t"))},
          earlier);
    const auto managedWrites = watch(BackendStore::managedKey);
    const auto computerWrites = watch(BackendStore::pairedComputersKey);

    const auto registry = makeRegistry();

    EXPECT_EQ(registry->backendIDRebinds(), earlier);
    EXPECT_EQ(*managedWrites, 0);
    EXPECT_EQ(*computerWrites, 0);
    EXPECT_TRUE(credentials->writes.isEmpty());
    EXPECT_TRUE(credentials->deletes.isEmpty());

    // With no earlier rebinds the key is not even touched.
    defaults->remove(BackendStore::identityRebindsKey);
    const auto rebindWrites = watch(BackendStore::identityRebindsKey);
    const auto again = makeRegistry();
    EXPECT_TRUE(again->backendIDRebinds().isEmpty());
    EXPECT_EQ(*rebindWrites, 0);
    EXPECT_FALSE(defaults->contains(BackendStore::identityRebindsKey));
}

TEST_F(RegistryStartupTest, AKeyMovesOnlyIntoAnAccountKnownToBeEmpty)
{
    const QMap<BackendID, BackendID> earlier{
        {botID(QStringLiteral("managed.A.a")), botID(QStringLiteral("managed.z.a"))},
        {botID(QStringLiteral("managed.B.b")), botID(QStringLiteral("managed.z.b"))},
        {botID(QStringLiteral("managed.C.c")), botID(QStringLiteral("managed.z.c"))},
    };
    store({}, {}, earlier);
    // Both hold different keys: both stay, and the next launch tries again.
    credentials->put(QStringLiteral("old"), keyAccount(QStringLiteral("managed.A.a")));
    credentials->put(QStringLiteral("new"), keyAccount(QStringLiteral("managed.z.a")));
    // The new account cannot be read: it may hold a key, so nothing is written.
    credentials->put(QStringLiteral("old-b"), keyAccount(QStringLiteral("managed.B.b")));
    credentials->unreadable.insert(keyAccount(QStringLiteral("managed.z.b")));
    // The old account cannot be read: nothing to move, nothing deleted.
    credentials->unreadable.insert(keyAccount(QStringLiteral("managed.C.c")));

    const auto registry = makeRegistry();

    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("managed.A.a"))), QStringLiteral("old"));
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("managed.z.a"))), QStringLiteral("new"));
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("managed.B.b"))), QStringLiteral("old-b"));
    EXPECT_TRUE(credentials->writes.isEmpty());
    EXPECT_TRUE(credentials->deletes.isEmpty());
    EXPECT_EQ(registry->backendIDRebinds(), earlier);
}
