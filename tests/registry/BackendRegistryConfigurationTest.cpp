/*
 * Runs the registry's configuration calls for direct bots and paired computers against fake
 * stores, transport and connection scheduling. Tests seed stored data and ticket-to-node mappings,
 * build a registry from them, make an edit, and then look at the registry's own lists, the fakes'
 * call logs and the gauges. Many finish with reload(), which shows whether the edit reached
 * storage as well as memory. Seeding and node mappings come before makeRegistry(), because the
 * registry reads them while starting up. Work that runs asynchronously, such as telling a computer
 * it is unpaired, shows up in the log after pumpEvents().
 */
#include "RegistryTestSupport.h"

#include "BackendStore.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Statuses are compared as whole values, so this text has to equal the registry's own wording
// exactly, capital letter included.
const QString kNotConnected = QStringLiteral("Not connected");

class RegistryConfigurationTest : public RegistryFixture
{
protected:
    // Gives nullopt when the target has no entry, which keeps "no record" apart from a record that
    // merely holds default values. The caller gets a copy, so it stays valid when a later registry
    // call changes the table.
    [[nodiscard]] std::optional<ConnectionSchedule::Record> record(const ConnectionTarget &target) const
    {
        const auto it = connections->scheduleRecords.records.constFind(target);
        if (it == connections->scheduleRecords.records.constEnd())
            return std::nullopt;
        return *it;
    }

    // Computers on nodes: ticket "t<n>" names node "n<n>".
    void nodes(std::initializer_list<int> numbers)
    {
        // nodes({1, 2}) maps t1 to n1 and t2 to n2. A ticket left out, such as t9, resolves to no
        // node, and tests use that for tickets that cannot be matched to a machine. Call this
        // before makeRegistry(), since entries are rebound by node at start-up.
        for (int n : numbers)
            transport->nodeIDs.insert(QStringLiteral("t%1").arg(n), QStringLiteral("n%1").arg(n));
    }
};

} // namespace

TEST_F(RegistryConfigurationTest, AddingADirectBotStoresItsKeyStatusAndACheck)
{
    const auto registry = makeRegistry();
    const BackendConfiguration keyless = directBot(QStringLiteral("d1"));
    const BackendConfiguration keyed = directBot(QStringLiteral("d2"), QStringLiteral("https://two.example"));
    int changes = 0;
    // Counts signals rather than comparing states, so an addition that announced itself twice
    // would be noticed.
    QObject::connect(registry.get(), &BackendRegistry::configurationsChanged, registry.get(), [&changes] { ++changes; });

    // An empty key still stores the bot; it just starts as not configured, while the keyed one
    // starts offline until a check succeeds.
    registry->addDirectConfiguration(keyless, QString());
    registry->addDirectConfiguration(keyed, QStringLiteral("secret-key"));

    EXPECT_EQ(changes, 2);
    EXPECT_EQ(registry->configurations(), (QList<BackendConfiguration>{keyless, keyed}));
    EXPECT_EQ(registry->status(keyless.id), BackendConnectionStatus::notConfigured());
    EXPECT_EQ(registry->status(keyed.id), BackendConnectionStatus::offline(kNotConnected));
    EXPECT_EQ(registry->apiKey(keyed.id), QStringLiteral("secret-key"));
    // Both bots get a record, even the one without a key.
    for (const auto &bot : {keyless, keyed}) {
        const auto checked = record(ConnectionTarget::agent(bot.id));
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->phase, ConnectionSchedule::Phase::due(false, ConnectionCheckMode::routine));
    }
    // Two additions, two passes: the registry does not wait for a later event to start checking a
    // new bot.
    EXPECT_EQ(connections->calls(QStringLiteral("startPass")).size(), 2);
    EXPECT_TRUE(gauges.contains(QStringLiteral("config.direct_agents=2")));

    // A new launch finds them.
    EXPECT_EQ(reload().configurations, registry->configurations());
}

TEST_F(RegistryConfigurationTest, EditingADirectBotReplacesItInPlaceAndStartsItAfresh)
{
    const BackendConfiguration first = directBot(QStringLiteral("d1"));
    const BackendConfiguration second = directBot(QStringLiteral("d2"));
    seed({first, second});
    // The first argument is the stored key and the second the account it is filed under, so d1
    // starts out with "old" as its key.
    credentials->put(QStringLiteral("old"), keyAccount(QStringLiteral("d1")));
    const auto registry = makeRegistry();
    // Capabilities and a route are put in place first; without them, finding neither after the
    // edit would prove nothing.
    BackendCapabilities capabilities;
    capabilities.model = QStringLiteral("m");
    registry->setCapabilities(first.id, capabilities);
    (void)registry->route(first);
    // Start-up and the set-up above may have written credentials, and the next check is about
    // writes made by the two refused edits alone.
    credentials->writes.clear();

    // Neither a managed bot nor an unknown id changes anything.
    const QByteArray stored = defaults->data(BackendStore::directKey).value_or(QByteArray());
    // The bot part of this id is also d1, but its kind is managed, so it must not be mistaken for
    // the direct bot of that name.
    registry->updateDirectConfiguration(managedBot(localComputerID, QStringLiteral("d1")), QStringLiteral("k"));
    registry->updateDirectConfiguration(directBot(QStringLiteral("nope")), QStringLiteral("k"));
    EXPECT_TRUE(credentials->writes.isEmpty());
    EXPECT_EQ(defaults->data(BackendStore::directKey), stored);

    const BackendConfiguration edited = directBot(QStringLiteral("d1"), QStringLiteral("https://new.example"), QStringLiteral("New"));
    registry->updateDirectConfiguration(edited, QStringLiteral("new"));

    // The edited bot keeps first place; an edit done as remove and append would give {second,
    // edited}.
    EXPECT_EQ(registry->configurations(), (QList<BackendConfiguration>{edited, second}));
    EXPECT_EQ(registry->apiKey(first.id), QStringLiteral("new"));
    EXPECT_FALSE(registry->capabilities().contains(first.id));
    // The runtime record itself survives the edit, which is why it can be dereferenced here; just
    // the route in it is emptied.
    EXPECT_FALSE(registry->runtime(first.id)->route);
    EXPECT_EQ(registry->status(first.id), BackendConnectionStatus::offline(kNotConnected));
    // Comparing the whole list also shows that d2, which was not edited, is not scheduled again.
    EXPECT_EQ(connections->calls(QStringLiteral("scheduleNewTarget")), QStringList{QStringLiteral("scheduleNewTarget d1")});
    EXPECT_EQ(reload().configurations, (QList<BackendConfiguration>{edited, second}));
}

TEST_F(RegistryConfigurationTest, RemovingABotForgetsItSavesAndResyncsTheSchedule)
{
    const BackendConfiguration direct = directBot(QStringLiteral("d1"));
    const BackendConfiguration managed = managedBot(localComputerID, QStringLiteral("a"));
    seed({managed, direct});
    credentials->put(QStringLiteral("k"), keyAccount(QStringLiteral("d1")));
    const auto registry = makeRegistry();
    // Both bots get a record by hand, so that one vanishing and the other staying shows the resync
    // picks by configuration instead of clearing the table.
    connections->scheduleRecords.records.insert(ConnectionTarget::agent(direct.id), {});
    connections->scheduleRecords.records.insert(ConnectionTarget::agent(managed.id), {});
    QStringList removed;
    QObject::connect(registry.get(), &BackendRegistry::backendRemoved, registry.get(),
                     [&removed](const BackendID &id) { removed.append(id.rawValue); });

    registry->removeConfiguration(direct.id);

    EXPECT_EQ(removed, QStringList{QStringLiteral("d1")});
    EXPECT_EQ(registry->configurations(), QList<BackendConfiguration>{managed});
    // The stored key goes with the bot; otherwise a later bot with the same id would find it.
    EXPECT_FALSE(credentials->peek(keyAccount(QStringLiteral("d1"))));
    EXPECT_FALSE(registry->statuses().contains(direct.id));
    EXPECT_FALSE(record(ConnectionTarget::agent(direct.id)));
    EXPECT_TRUE(record(ConnectionTarget::agent(managed.id)));
    // The gauge counts direct bots alone, so it drops to 0 although the managed bot is still
    // configured.
    EXPECT_TRUE(gauges.contains(QStringLiteral("config.direct_agents=0")));
    EXPECT_EQ(reload().configurations, QList<BackendConfiguration>{managed});

    // An id that is not configured announces nothing but still saves and resyncs.
    defaults->remove(BackendStore::managedKey);
    // With the stored list deleted above and the log emptied here, a returning key can come from
    // nothing but a new save, and the log holds just what this one call causes.
    connections->log.clear();
    registry->removeConfiguration(botID(QStringLiteral("ghost")));
    // Still 1 from the earlier removal of d1, so the ghost id emitted no signal.
    EXPECT_EQ(removed.size(), 1);
    EXPECT_TRUE(defaults->contains(BackendStore::managedKey));
    EXPECT_EQ(connections->log, QStringList{QStringLiteral("startPass")});
}

TEST_F(RegistryConfigurationTest, ComputerNamesAreComparedTrimmedAndCaseFolded)
{
    // t3 resolves to n3, which no entry uses, so it plays the part of a machine that has not been
    // paired yet.
    nodes({1, 2, 3});
    seed({}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1")),
              computer(QStringLiteral("n2"), QStringLiteral("Laptop"), QStringLiteral("t2"))});
    const auto registry = makeRegistry();
    // A row gives the typed name, the id of the entry being edited (none for a new pairing), the
    // ticket in use and the expected answer. The ticket matters because the entry already sitting
    // on its node would be replaced, and so its name does not count as a clash.
    const struct
    {
        const char *name;
        std::optional<QString> excluded;
        const char *ticket;
        bool available;
    } cases[] = {
        {"Desk", std::nullopt, "t3", true},
        {"  studio\n", std::nullopt, "t3", false},      // another computer's name
        {"   ", std::nullopt, "t3", false},             // blank
        {" STUDIO ", QStringLiteral("n1"), "t1", true}, // one's own name in other letters
        {"Laptop", QStringLiteral("n1"), "t1", false},   // another's name
        {"Studio", std::nullopt, "t1", true},           // the same machine pairing again
        {"Laptop", QStringLiteral("n1"), "t2", true},    // moving onto B's node takes B's place
        {"Studio", QStringLiteral("n1"), "t3", true},    // a new node: no one else is called that
        {"Studïo", std::nullopt, "t3", true},           // accents count
        {"Laptop", std::nullopt, "unknown", false},     // no node: an ordinary clash
    };
    // Names go through fromUtf8 because one row holds a non-ASCII letter, which a Latin-1
    // conversion would turn into two characters.
    for (const auto &c : cases) {
        EXPECT_EQ(registry->isComputerNameAvailable(QString::fromUtf8(c.name), c.excluded, QString::fromUtf8(c.ticket)),
                  c.available)
            << c.name << " " << c.ticket;
    }
}

TEST_F(RegistryConfigurationTest, PairingAddsOrRepairsTheComputerOnItsNode)
{
    nodes({1, 2});
    PairedComputer studio = computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1");
    // A token that was already registered, so that the steps below can tell when it is kept and
    // when it is dropped.
    studio.lastRegisteredDeviceToken = QByteArrayLiteral("tok");
    seed({managedBot(QStringLiteral("n1"), QStringLiteral("a"))}, {studio});
    const auto registry = makeRegistry();

    // Paired again with the same pairing: same entry, token kept.
    registry->addPairedComputer(computer(QStringLiteral("X"), QStringLiteral("Studio 2"), QStringLiteral("t1"), "s1"));
    ASSERT_EQ(registry->pairedComputers().size(), 1);
    // The caller's id X is discarded: t1 resolves to n1, so the existing entry is updated under
    // its old id and bots that refer to n1 stay attached.
    EXPECT_EQ(registry->pairedComputers().first().id, QStringLiteral("n1"));
    EXPECT_EQ(registry->pairedComputers().first().name, QStringLiteral("Studio 2"));
    EXPECT_EQ(registry->pairedComputers().first().lastRegisteredDeviceToken, QByteArrayLiteral("tok"));
    // The old connection is dropped even though the secret is unchanged, and the reconnect checked
    // next then builds a new one.
    EXPECT_EQ(transport->log, QStringList{QStringLiteral("removeConnection n1")});
    EXPECT_EQ(connections->calls(QStringLiteral("reconnect")), QStringList{QStringLiteral("reconnect n1")});
    // The id of a managed bot is put together from its computer and its own name, so bot a on n1
    // is managed.n1.a. It shows the reconnect at once, before a check has run.
    EXPECT_EQ(registry->status(botID(QStringLiteral("managed.n1.a"))),
              BackendConnectionStatus::offline(QStringLiteral("Reconnecting\u2026")));

    // With a new secret the token goes, so it is registered again.
    registry->addPairedComputer(computer(QStringLiteral("X"), QStringLiteral("Studio 2"), QStringLiteral("t1"), "s2"));
    EXPECT_EQ(registry->pairedComputers().first().secret, QByteArrayLiteral("s2"));
    EXPECT_FALSE(registry->pairedComputers().first().lastRegisteredDeviceToken);
    // Neither repair may have added an entry, not even for a moment: a count of 2 would have left
    // this gauge line behind.
    EXPECT_FALSE(gauges.contains(QStringLiteral("config.paired_computers=2")));

    // A new machine is appended; a taken name is refused.
    registry->addPairedComputer(computer(QStringLiteral("n2"), QStringLiteral("Laptop"), QStringLiteral("t2")));
    // Trimmed and case-folded, "laptop " equals the "Laptop" just added. Ticket t9 has no node, so
    // this cannot count as repairing that entry and the call leaves the list as it was.
    registry->addPairedComputer(computer(QStringLiteral("C"), QStringLiteral("laptop "), QStringLiteral("t9")));
    EXPECT_EQ(idsOf(registry->pairedComputers()), (QStringList{QStringLiteral("n1"), QStringLiteral("n2")}));
    EXPECT_EQ(gauges.last(), QStringLiteral("config.paired_computers=2"));
    EXPECT_EQ(reload().pairedComputers.size(), 2);
}

TEST_F(RegistryConfigurationTest, EditingAComputerInPlaceKeepsItsTokenOnlyWithTheSamePairing)
{
    nodes({1});
    PairedComputer studio = computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1");
    studio.lastRegisteredDeviceToken = QByteArrayLiteral("tok");
    seed({}, {studio});
    const auto registry = makeRegistry();

    PairedComputer renamed = studio;
    renamed.name = QStringLiteral("Atelier");
    // The token belongs to the registry. Whatever the caller puts here is overwritten with the
    // stored one, so "tok" is expected below.
    renamed.lastRegisteredDeviceToken = QByteArrayLiteral("ignored");
    // The second argument asks for a reconnect. With false and an unchanged pairing, a new name
    // alone leaves the connection in place.
    registry->updatePairedComputer(renamed, false);
    EXPECT_EQ(registry->pairedComputers().first().name, QStringLiteral("Atelier"));
    EXPECT_EQ(registry->pairedComputers().first().lastRegisteredDeviceToken, QByteArrayLiteral("tok"));
    EXPECT_TRUE(connections->calls(QStringLiteral("reconnect")).isEmpty());

    // Nothing differs from the stored entry this time, so the one reconnect counted next comes
    // from the argument.
    registry->updatePairedComputer(renamed, true);
    EXPECT_EQ(connections->calls(QStringLiteral("reconnect")).size(), 1);

    // A new secret reconnects whatever the caller says and drops the token.
    renamed.secret = QByteArrayLiteral("s2");
    registry->updatePairedComputer(renamed, false);
    // The count goes from 1 to 2 although false was passed.
    EXPECT_EQ(connections->calls(QStringLiteral("reconnect")).size(), 2);
    EXPECT_FALSE(registry->pairedComputers().first().lastRegisteredDeviceToken);
    EXPECT_EQ(reload().pairedComputers.first().secret, QByteArrayLiteral("s2"));
}

TEST_F(RegistryConfigurationTest, EditingAComputerOntoAnotherNodeIsANewPairing)
{
    nodes({1, 2});
    // B's ticket t9 has no node, so the entry keeps an id that is not a node id and cannot be
    // matched to t2 in the edit below.
    seed({managedBot(QStringLiteral("n1"), QStringLiteral("a"))},
         {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1")),
          computer(QStringLiteral("B"), QStringLiteral("Laptop"), QStringLiteral("t9"))});
    const auto registry = makeRegistry();

    // The id says n1 but t2 resolves to n2, which no entry holds. The node decides: the n1 entry
    // goes and a new one is appended.
    registry->updatePairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t2")), false);

    ASSERT_EQ(registry->pairedComputers().size(), 2);
    const PairedComputer added = registry->pairedComputers().last();
    // B moves up to first place because the edited entry was taken out, not replaced where it
    // stood.
    EXPECT_EQ(registry->pairedComputers().first().id, QStringLiteral("B"));
    EXPECT_NE(added.id, QStringLiteral("n1"));
    // The new entry gets a generated id, an upper-case UUID, instead of reusing n1. Reusing it
    // would silently move the bots of the old machine to the new one. The next check relies on
    // fromString returning a null UUID for text it cannot parse.
    EXPECT_EQ(added.id, added.id.toUpper());
    EXPECT_FALSE(QUuid::fromString(added.id).isNull());
    EXPECT_EQ(added.ticket, QStringLiteral("t2"));
    // The bot still refers to n1, which no entry carries any more, so it stays in the list but
    // counts as having no computer.
    const BackendConfiguration bot = registry->configurations().first();
    EXPECT_TRUE(registry->hasMissingComputer(bot));
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(kNotConnected));
}

TEST_F(RegistryConfigurationTest, EditingAComputerOntoAPairedNodeMergesIntoThatEntry)
{
    nodes({1, 2});
    seed({}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1")),
              computer(QStringLiteral("n2"), QStringLiteral("Laptop"), QStringLiteral("t2"))});
    const auto registry = makeRegistry();

    registry->updatePairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Desk"), QStringLiteral("t2"), "s9"), false);

    // The entry already on n2 survives with its id and takes name, ticket and secret from the
    // edit. Two entries become one, where keeping both would leave two on the same machine.
    EXPECT_EQ(registry->pairedComputers(),
              QList<PairedComputer>{computer(QStringLiteral("n2"), QStringLiteral("Desk"), QStringLiteral("t2"), "s9")});
    // The machine the entry named before is no longer paired at all: it is told so.
    pumpEvents();
    // The message goes to n1, the id of the entry that was merged away, and it is sent
    // asynchronously, hence the events pumped first.
    EXPECT_TRUE(transport->log.contains(QStringLiteral("unpair n1")));
}

TEST_F(RegistryConfigurationTest, UnpairingKeepsTheBotsButShowsThemNotConnected)
{
    nodes({1, 2});
    const BackendConfiguration onA = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    // Same bot name on the local computer, to show that the removal goes by computer and not by
    // the last part of the id.
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("a"));
    seed({onA, local}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1")),
                        computer(QStringLiteral("n2"), QStringLiteral("Laptop"), QStringLiteral("t2"))});
    const auto registry = makeRegistry();
    // Computer status, capabilities, bot status and route are all filled in, since each one has to
    // be seen disappearing or changing after the removal.
    registry->setComputerStatus(PairedComputerStatus::connected(), QStringLiteral("n1"), StatusChangeReason::checkSucceeded);
    registry->setCapabilities(onA.id, BackendCapabilities{});
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), onA.id, StatusChangeReason::liveTraffic);
    (void)registry->route(onA);
    transport->log.clear();

    registry->removePairedComputer(QStringLiteral("n1"));
    pumpEvents();

    EXPECT_EQ(idsOf(registry->pairedComputers()), QStringList{QStringLiteral("n2")});
    // No status at all, as opposed to an offline one: the computer is no longer known.
    EXPECT_FALSE(registry->pairedComputerStatus(QStringLiteral("n1")));
    EXPECT_EQ(registry->configurations(), (QList<BackendConfiguration>{onA, local}));
    EXPECT_TRUE(registry->hasMissingComputer(onA));
    EXPECT_FALSE(registry->hasMissingComputer(local));
    EXPECT_EQ(registry->status(onA.id), BackendConnectionStatus::offline(kNotConnected));
    EXPECT_FALSE(registry->capabilities().contains(onA.id));
    EXPECT_FALSE(registry->runtime(onA.id)->route);
    // The list comparison fixes the order too: the computer is told first and its connection is
    // removed afterwards, because the message has to travel over that connection.
    EXPECT_EQ(transport->log, (QStringList{QStringLiteral("unpair n1"), QStringLiteral("removeConnection n1")}));
    EXPECT_EQ(connections->calls(QStringLiteral("resetComputer")), QStringList{QStringLiteral("resetComputer n1")});
    // Just the bot that lost its computer is scheduled afresh; the local one is left alone.
    EXPECT_EQ(connections->calls(QStringLiteral("scheduleNewTarget")), QStringList{QStringLiteral("scheduleNewTarget managed.n1.a")});
    EXPECT_EQ(gauges.last(), QStringLiteral("config.paired_computers=1"));
    EXPECT_EQ(idsOf(reload().pairedComputers), QStringList{QStringLiteral("n2")});
}

TEST_F(RegistryConfigurationTest, NoRemoteUnpairForAnotherEntryOfTheSameMachineOrAnUnknownNode)
{
    // Two tickets for one machine: t1 and t1b both resolve to n1.
    transport->nodeIDs = {{QStringLiteral("t1"), QStringLiteral("n1")}, {QStringLiteral("t1b"), QStringLiteral("n1")}};
    seed({}, {computer(QStringLiteral("A"), QStringLiteral("Studio"), QStringLiteral("t1")),
              computer(QStringLiteral("A2"), QStringLiteral("Studio 2"), QStringLiteral("t1b")),
              computer(QStringLiteral("C"), QStringLiteral("Odd"), QStringLiteral("unparsed"))});
    // The start-up rebind would merge A and A2; this run keeps them apart.
    transport->nodeIDs.clear();
    const auto registry = makeRegistry();
    // The mapping is back before the removals, which need it to see that A and A2 share a node.
    transport->nodeIDs = {{QStringLiteral("t1"), QStringLiteral("n1")}, {QStringLiteral("t1b"), QStringLiteral("n1")}};

    // A2 still stands for n1, so unpairing the machine now would break an entry the user keeps.
    // C's ticket resolves to no node, so there is no machine to tell.
    registry->removePairedComputer(QStringLiteral("A"));
    registry->removePairedComputer(QStringLiteral("C"));
    pumpEvents();
    // Joined into one string so that "unpair" is found as part of an entry; contains() on the list
    // itself would look for whole entries.
    EXPECT_FALSE(transport->log.join(QLatin1Char('\n')).contains(QStringLiteral("unpair")));

    // With A gone this is the last entry for n1, so now the machine is told, under the id of the
    // entry being removed.
    registry->removePairedComputer(QStringLiteral("A2"));
    pumpEvents();
    EXPECT_TRUE(transport->log.contains(QStringLiteral("unpair A2")));
}
