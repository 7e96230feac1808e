/*
 * Checks how BackendStore loads and saves bots, paired computers and identity rebinds, comparing
 * the stored bytes themselves. Managed and direct bots have separate keys, and each load or save
 * handles only the bots of its own kind. Records that do not decode are remembered by the load and
 * appended by the next save of the same store, so those tests load first. The defaults outlive a
 * single store, which lets a second store stand for a later program start.
 */
#include "BackendStore.h"

#include "fakes/FaultyCredentialStore.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nemba;

namespace {

// Everything but the two IDs is fixed and matches the JSON constants below: C1 and a1 give the
// record with the ID managed.C1.a1.
BackendConfiguration backendStoreManagedBot(const QString &computerID, const QString &agentID)
{
    return BackendConfiguration::managed(computerID, agentID, BackendKind::hermes(), QStringLiteral("Ada"),
                                         QStringLiteral("ns"), QStringLiteral("s"));
}

BackendConfiguration backendStoreDirectBot(const QString &id, const QString &endpoint)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), QStringLiteral("Web"), QStringLiteral("ns"),
                                        QStringLiteral("s"), endpoint);
}

// These constants are compared byte for byte with what the store writes: keys in alphabetical
// order and no spaces between tokens. A new field or another key order in the encoder breaks the
// comparisons.
const QByteArray kManagedJson =
    R"({"id":{"rawValue":"managed.C1.a1"},"kind":"hermes","memoryKey":"ns","name":"Ada","strengths":"s","transport":{"agentID":"a1","computerID":"C1","kind":"managed"}})";
const QByteArray kDirectJson =
    R"({"id":{"rawValue":"d1"},"kind":"responses","memoryKey":"ns","name":"Web","strengths":"s","transport":{"endpoint":"https://a.example","kind":"direct"}})";
const QByteArray kDirect2Json =
    R"({"id":{"rawValue":"d2"},"kind":"responses","memoryKey":"ns","name":"Web","strengths":"s","transport":{"endpoint":"https://b.example","kind":"direct"}})";
// Valid JSON but not a complete bot, as it has no name and no transport. It stands for a record
// that must be carried along unchanged.
const QByteArray kBrokenJson = R"({"id":{"rawValue":"x"},"kind":"hermes"})";

class BackendStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<test::FaultyCredentialStore> credentials = std::make_shared<test::FaultyCredentialStore>();

    // The store works on the object behind defaults, so a test can inspect its writes directly.
    // Replace defaults only when no store made from the old one is still in use.
    BackendStore makeStore() { return BackendStore(*defaults, credentials); }
    // A missing key and an empty value both come back as empty bytes. Tests that need to prove
    // absence ask keys() or contains() instead.
    QByteArray stored(const QString &key) const { return defaults->data(key).value_or(QByteArray()); }
    void put(const QString &key, const QByteArray &data) { defaults->set(key, data); }
};

} // namespace

TEST_F(BackendStoreTest, NothingStoredLoadsEmptyAndWritesNothing)
{
    BackendStore store = makeStore();
    EXPECT_TRUE(store.loadManagedConfigurations().isEmpty());
    const auto direct = store.loadDirectConfigurations();
    EXPECT_TRUE(direct.configurations.isEmpty());
    EXPECT_TRUE(direct.unparsedRecords.isEmpty());
    EXPECT_TRUE(store.loadPairedComputers().isEmpty());
    EXPECT_TRUE(store.loadIdentityRebinds().isEmpty());
    // Loading must not leave anything behind, neither an empty list nor a value set aside.
    EXPECT_TRUE(defaults->keys().isEmpty());
    EXPECT_TRUE(credentials->accounts().isEmpty());
}

TEST_F(BackendStoreTest, EachSaveKeepsTheBotsOfItsLocation)
{
    // The managed bot sits between two direct ones, so the results show both the filtering and
    // that the remaining order is kept.
    const QList<BackendConfiguration> all{backendStoreDirectBot(QStringLiteral("d1"), QStringLiteral("https://a.example")),
                                          backendStoreManagedBot(QStringLiteral("C1"), QStringLiteral("a1")),
                                          backendStoreDirectBot(QStringLiteral("d2"), QStringLiteral("https://b.example"))};
    {
        // The inner scope ends this store before the reload, so the second one can only know what
        // reached the defaults.
        BackendStore store = makeStore();
        // Both saves receive the full list and each picks its own bots; the caller does not have
        // to split it.
        store.saveManagedConfigurations(all);
        store.saveDirectConfigurations(all);
    }
    EXPECT_EQ(stored(BackendStore::managedKey), "[" + kManagedJson + "]");
    EXPECT_EQ(stored(BackendStore::directKey), "[" + kDirectJson + "," + kDirect2Json + "]");

    BackendStore reloaded = makeStore();
    EXPECT_EQ(reloaded.loadManagedConfigurations(), QList<BackendConfiguration>{all.at(1)});
    EXPECT_EQ(reloaded.loadDirectConfigurations().configurations, (QList<BackendConfiguration>{all.at(0), all.at(2)}));
}

// The older form has computerID and agentID at the top level and no transport object. Loading
// accepts it, and the next save writes the nested form.
TEST_F(BackendStoreTest, LegacyManagedRecordsLoadAndAreWrittenInTheCurrentForm)
{
    put(BackendStore::managedKey,
        R"([{"id":{"rawValue":"managed.C1.a1"},"kind":"hermes","memoryKey":"ns","name":"Ada","strengths":"s","computerID":"C1","agentID":"a1"}])");
    BackendStore store = makeStore();
    const auto loaded = store.loadManagedConfigurations();
    EXPECT_EQ(loaded, QList<BackendConfiguration>{backendStoreManagedBot(QStringLiteral("C1"), QStringLiteral("a1"))});
    store.saveManagedConfigurations(loaded);
    EXPECT_EQ(stored(BackendStore::managedKey), "[" + kManagedJson + "]");
}

TEST_F(BackendStoreTest, DirectRecordsThatDoNotDecodeAreWrittenBackAfterTheBots)
{
    // Five elements: two direct bots, an incomplete record, a managed bot and a bare number.
    put(BackendStore::directKey, "[" + kDirectJson + "," + kBrokenJson + "," + kManagedJson + ",42," + kDirect2Json + "]");
    BackendStore store = makeStore();
    const auto loaded = store.loadDirectConfigurations();
    ASSERT_EQ(loaded.configurations.size(), 2);
    EXPECT_EQ(loaded.configurations.at(0).id, BackendID{QStringLiteral("d1")});
    EXPECT_EQ(loaded.configurations.at(1).id, BackendID{QStringLiteral("d2")});
    // The raw bytes are kept in their stored order. The managed record is not among them, because
    // it does decode and merely belongs elsewhere.
    EXPECT_EQ(loaded.unparsedRecords, (QList<QByteArray>{kBrokenJson, "42"}));
    EXPECT_EQ(store.unparsedDirectRecords, loaded.unparsedRecords);

    // The managed record in the direct list is dropped; the odd ones come back last.
    store.saveDirectConfigurations({loaded.configurations.at(1), backendStoreManagedBot(QStringLiteral("C1"), QStringLiteral("a1"))});
    // From five elements three remain: d2 was passed in, and the two undecodable ones follow it.
    // The bot d1 is gone because the caller left it out, and the managed bot is filtered again on
    // saving.
    EXPECT_EQ(stored(BackendStore::directKey), "[" + kDirect2Json + "," + kBrokenJson + ",42]");
}

// One bad record must neither block its neighbours from loading nor vanish when the list is saved
// again.
TEST_F(BackendStoreTest, DamagedManagedBotsAndComputersCostNoOtherRecord)
{
    put(BackendStore::managedKey, "[" + kBrokenJson + "," + kManagedJson + "," + kDirectJson + "]");
    // Computer B has a number where the ticket text belongs and no name, so only A loads.
    put(BackendStore::pairedComputersKey, R"([{"id":"A","name":"Studio","ticket":"t"},{"id":"B","ticket":7}])");
    BackendStore store = makeStore();

    EXPECT_EQ(store.loadManagedConfigurations(), QList<BackendConfiguration>{backendStoreManagedBot(QStringLiteral("C1"), QStringLiteral("a1"))});
    EXPECT_EQ(store.unparsedManagedRecords(), QList<QByteArray>{kBrokenJson});
    const auto computers = store.loadPairedComputers();
    ASSERT_EQ(computers.size(), 1);
    EXPECT_EQ(computers.at(0).id, QStringLiteral("A"));

    // Saves a different bot from the one loaded. C1 is therefore replaced, while the undecodable
    // record still follows the new entry.
    store.saveManagedConfigurations({backendStoreManagedBot(QStringLiteral("C2"), QStringLiteral("a2"))});
    EXPECT_EQ(stored(BackendStore::managedKey),
              QByteArray(R"([{"id":{"rawValue":"managed.C2.a2"},"kind":"hermes","memoryKey":"ns","name":"Ada","strengths":"s","transport":{"agentID":"a2","computerID":"C2","kind":"managed"}},)")
                  + kBrokenJson + "]");
    store.savePairedComputers(computers);
    // B is written back as it was, although the list passed to the save holds only A.
    EXPECT_EQ(stored(BackendStore::pairedComputersKey),
              QByteArray(R"([{"id":"A","name":"Studio","ticket":"t"},{"id":"B","ticket":7}])"));
}

TEST_F(BackendStoreTest, AValueThatIsNoArrayIsSetAsideOnce)
{
    // One scenario for three lists; the functions hide which load and save belong to each key. The
    // saved computer also shows that its two empty trailing fields are left out of the JSON.
    struct List
    {
        const char *name;
        QString key;
        QString unreadableKey;
        std::function<bool(BackendStore &)> loadsEmpty;
        std::function<void(BackendStore &)> saveOne;
        QByteArray savedOne;
    };
    const List lists[] = {
        {"direct", BackendStore::directKey, BackendStore::unreadableDirectKey,
         [](BackendStore &s) { return s.loadDirectConfigurations().configurations.isEmpty(); },
         [](BackendStore &s) { s.saveDirectConfigurations({backendStoreDirectBot(QStringLiteral("d1"), QStringLiteral("https://a.example"))}); },
         "[" + kDirectJson + "]"},
        {"managed", BackendStore::managedKey, BackendStore::unreadableManagedKey,
         [](BackendStore &s) { return s.loadManagedConfigurations().isEmpty(); },
         [](BackendStore &s) { s.saveManagedConfigurations({backendStoreManagedBot(QStringLiteral("C1"), QStringLiteral("a1"))}); },
         "[" + kManagedJson + "]"},
        {"computers", BackendStore::pairedComputersKey, BackendStore::unreadablePairedComputersKey,
         [](BackendStore &s) { return s.loadPairedComputers().isEmpty(); },
         [](BackendStore &s) { s.savePairedComputers({PairedComputer{QStringLiteral("A"), QStringLiteral("N"), QStringLiteral("t"), {}, {}}}); },
         R"([{"id":"A","name":"N","ticket":"t"}])"},
    };
    for (const List &list : lists) {
        SCOPED_TRACE(list.name);
        // Fresh defaults for each list, so nothing set aside in one round can satisfy the checks
        // of the next. The stores of the previous round are already gone here.
        defaults = UserDefaults::inMemory();
        put(list.key, "not json");
        {
            BackendStore store = makeStore();
            EXPECT_TRUE(list.loadsEmpty(store));
        }
        // Reading alone makes this copy; no save is needed to preserve the old bytes.
        EXPECT_EQ(stored(list.unreadableKey), QByteArray("not json"));
        EXPECT_EQ(stored(list.key), QByteArray("not json")); // replaced only by the next save

        // A later unreadable value does not replace the first one set aside.
        put(list.key, R"({"an":"object"})");
        // A new store finds an object this time. It is valid JSON, but without an array it counts
        // as unreadable just the same.
        BackendStore store = makeStore();
        EXPECT_TRUE(list.loadsEmpty(store));
        EXPECT_EQ(stored(list.unreadableKey), QByteArray("not json"));

        list.saveOne(store);
        // The save starts a new list holding only the given item; nothing of the unreadable value
        // is merged in.
        EXPECT_EQ(stored(list.key), list.savedOne);
    }
}

TEST_F(BackendStoreTest, IdentityRebindsKeepOnlyTextValues)
{
    // Rebinds are stored as a typed map from old to new ID, not as JSON bytes. The numeric value
    // is skipped on loading without costing the valid entry.
    DefaultsValue::Map map;
    map.insert(QStringLiteral("managed.old.a"), DefaultsValue(QStringLiteral("managed.new.a")));
    map.insert(QStringLiteral("managed.old.b"), DefaultsValue(qint64(7)));
    defaults->set(BackendStore::identityRebindsKey, map);
    BackendStore store = makeStore();

    const QMap<BackendID, BackendID> expected{{BackendID{QStringLiteral("managed.old.a")}, BackendID{QStringLiteral("managed.new.a")}}};
    EXPECT_EQ(store.loadIdentityRebinds(), expected);

    store.saveIdentityRebinds(expected);
    DefaultsValue::Map written;
    written.insert(QStringLiteral("managed.old.a"), DefaultsValue(QStringLiteral("managed.new.a")));
    // The save writes just the map it is given, so the numeric entry disappears from the defaults,
    // unlike undecodable bot records.
    EXPECT_EQ(defaults->map(BackendStore::identityRebindsKey), written);

    store.saveIdentityRebinds({});
    // An empty map removes the key instead of storing an empty value.
    EXPECT_FALSE(defaults->contains(BackendStore::identityRebindsKey));
}
