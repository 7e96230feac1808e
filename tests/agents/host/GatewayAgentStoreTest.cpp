/*
 * Covers the agent roster kept in user defaults, the secrets kept beside it in a credential store,
 * and the state folders of built-in agents. Most tests open a store on the fixture's defaults,
 * credentials and scratch folder, change it, and compare memory with what was written; opening a
 * second store on the same defaults acts as a restart. A table that plays the keyring, with
 * switches for locking and refused writes, drives the move of secrets from one service to another.
 * The last test puts the store behind a roster adapter and watches the fingerprint of what a back
 * end is built from.
 */
#include "GatewayAgentStore.h"
#include "GatewayKeychainCredentialStore.h"
#include "StoreAgentRoster.h"

#include "HostTestSupport.h"

#include "InMemoryCredentialStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nemba;
using namespace nemba::test;

namespace {

// Has no runtime, the last field, so the entry does not count as built in.
GatewayAgent hermes(const QString &id, const QString &name = QStringLiteral("Hermes"))
{
    return GatewayAgent{id, QStringLiteral("hermes"), name, QString(), QString(), QString(), std::nullopt, std::nullopt};
}

// The runtime in the last field is what makes this entry built in. The address is filled so that
// tests can see it kept in memory and left out of storage.
GatewayAgent builtIn(const QString &id, const QString &name)
{
    return GatewayAgent{id,      QStringLiteral("nemba"), name, QStringLiteral("http://127.0.0.1:4100"), QString(),
                        QString(), std::nullopt,          QStringLiteral("nemba")};
}

class RosterStore : public ::testing::Test
{
protected:
    // Each call loads afresh from the shared defaults, so a second store sees just what the first
    // has written. The agents folder is named but not created; tests that need it make it
    // themselves.
    std::unique_ptr<GatewayAgentStore> open()
    {
        return std::make_unique<GatewayAgentStore>(*defaults, credentials, folder.path() + QStringLiteral("/Agents"));
    }

    // Reads the saved bytes without going through a store. A missing value and unreadable bytes
    // both give an empty array.
    QJsonArray stored() const
    {
        return QJsonDocument::fromJson(defaults->data(GatewayAgentStore::defaultsKey).value_or(QByteArray())).array();
    }

    // Bypasses the store as well. A missing secret and an empty one look the same here, since Qt
    // compares null and empty strings as equal.
    QString secretOf(const QString &id) const { return credentials->read(GatewayAgentStore::secretAccount(id)); }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
};

} // namespace

TEST_F(RosterStore, LoadsLegacyEntriesAndRefusesAnyUnreadableOne)
{
    struct Case
    {
        const char *stored;
        int agents;
        bool complete;
    };
    // Loading is all or nothing: the third row holds one good entry and one without an id, and
    // gives 0 agents rather than 1. A missing name or a null runtime is accepted, a name of the
    // wrong type is not.
    const QList<Case> cases{
        {R"([{"id":"a","name":"Old"}])", 1, true},
        {R"([{"id":"a","kind":"omp","runtime":null}])", 1, true},
        {R"([{"id":"a"},{"name":"no id"}])", 0, false},
        {R"([{"id":"a","name":5}])", 0, false},
        {R"({"id":"a"})", 0, false},
        {"not json", 0, false},
    };
    for (const Case &row : cases) {
        defaults->set(GatewayAgentStore::defaultsKey, QByteArray(row.stored));
        const auto store = open();
        EXPECT_EQ(store->agents().size(), row.agents) << row.stored;
        EXPECT_EQ(store->isComplete(), row.complete) << row.stored;
    }
    // An unknown key is ignored and a missing kind is read as "hermes", which is why the result
    // equals the helper's entry.
    defaults->set(GatewayAgentStore::defaultsKey, QByteArray(R"([{"id":"a","name":"Old","extra":1}])"));
    EXPECT_EQ(open()->agents(), QList<GatewayAgent>{hermes(QStringLiteral("a"), QStringLiteral("Old"))});
    // A value of another kind is no roster at all.
    defaults->set(GatewayAgentStore::defaultsKey, QStringLiteral("text"));
    // Text instead of bytes counts as nothing stored and so as complete, unlike the bytes "not
    // json" in the table.
    EXPECT_TRUE(open()->isComplete());
}

TEST_F(RosterStore, AnUnreadableRosterIsKeptAsideBeforeTheFirstWrite)
{
    const QByteArray damaged(R"([{"id":"a","name":"Kept"},{"name":"lost id"}])");
    defaults->set(GatewayAgentStore::defaultsKey, damaged);
    const auto store = open();
    int completeness = 0;
    // Connected after loading, so just the change caused by the first write is counted.
    QObject::connect(store.get(), &GatewayAgentStore::isCompleteChanged, [&] { ++completeness; });
    // Opening a damaged roster writes nothing; the copy is made when the value is about to be
    // overwritten.
    EXPECT_FALSE(defaults->contains(GatewayAgentStore::unreadableKey));

    store->add(hermes(QStringLiteral("b")), QStringLiteral("key"));
    // The copy is the damaged value byte for byte, taken before the new roster replaced it.
    EXPECT_EQ(defaults->data(GatewayAgentStore::unreadableKey), damaged);
    // Just "b" is stored: the readable entry "Kept" is not merged into the new roster but survives
    // in the copy.
    EXPECT_EQ(stored().size(), 1);
    EXPECT_TRUE(store->isComplete());
    EXPECT_EQ(completeness, 1);

    // Kept once: a later write leaves the kept value alone.
    store->add(hermes(QStringLiteral("c")), QString());
    EXPECT_EQ(defaults->data(GatewayAgentStore::unreadableKey), damaged);
}

TEST_F(RosterStore, StoresBuiltInAddressesEmptyAndSignalsOnlyChanges)
{
    const auto store = open();
    int changes = 0;
    QObject::connect(store.get(), &GatewayAgentStore::agentsChanged, [&] { ++changes; });
    // Gets a vendor id and a memory namespace too, so that the stored object and the manifest can
    // be told apart by what each leaves out.
    GatewayAgent agent = builtIn(QStringLiteral("n1"), QStringLiteral("Scout"));
    agent.vendorAgentID = QStringLiteral("v1");
    agent.memoryNamespace = QStringLiteral("scout");
    store->add(agent, QString());
    EXPECT_EQ(changes, 1);

    const QJsonObject object = stored().first().toObject();
    EXPECT_EQ(object.value(QStringLiteral("url")).toString(), QString());
    // The memory namespace is stored under the key "memoryKey", which differs from the field's
    // name.
    EXPECT_EQ(object.value(QStringLiteral("memoryKey")).toString(), QStringLiteral("scout"));
    EXPECT_EQ(object.value(QStringLiteral("runtime")).toString(), QStringLiteral("nemba"));
    EXPECT_EQ(open()->agents().first().url, QString());
    // In memory the address stays.
    EXPECT_EQ(store->agent(QStringLiteral("n1"))->url, QStringLiteral("http://127.0.0.1:4100"));

    // setURL is never stored; the same value twice signals once.
    const QByteArray before = defaults->data(GatewayAgentStore::defaultsKey).value_or(QByteArray());
    // The address comes first and the id second; both are strings, so swapping them would still
    // compile.
    store->setURL(QStringLiteral("http://127.0.0.1:4200"), QStringLiteral("n1"));
    store->setURL(QStringLiteral("http://127.0.0.1:4200"), QStringLiteral("n1"));
    // One signal came from add and one from the first setURL; the repeated address adds none.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(defaults->data(GatewayAgentStore::defaultsKey), before);

    // The manifest carries neither the address nor the vendor id.
    EXPECT_EQ(store->manifestAgents(), (QList<ManifestAgent>{{QStringLiteral("n1"), QStringLiteral("nemba"),
                                                              QStringLiteral("Scout"), QString(), QStringLiteral("scout")}}));
    EXPECT_EQ(store->builtInAgentNames(), QStringList{QStringLiteral("Scout")});
}

TEST_F(RosterStore, SecretsFollowAddUpdateAndRemove)
{
    const auto store = open();
    // Written straight to the credentials, as if left over from an earlier agent with this id, so
    // that add has something to replace.
    credentials->write(QStringLiteral("stale"), GatewayAgentStore::secretAccount(QStringLiteral("a")));
    store->add(hermes(QStringLiteral("a")), QString());
    // An empty secret still replaces what was there.
    EXPECT_EQ(secretOf(QStringLiteral("a")), QString());

    store->update(hermes(QStringLiteral("a"), QStringLiteral("Renamed")), QStringLiteral("sk-1"));
    // No value means "leave the secret alone", while an empty string would overwrite it. That is
    // why "sk-1" survives this update although the name changes.
    store->update(hermes(QStringLiteral("a"), QStringLiteral("Again")), std::nullopt);
    EXPECT_EQ(secretOf(QStringLiteral("a")), QStringLiteral("sk-1"));
    EXPECT_EQ(store->agent(QStringLiteral("a"))->name, QStringLiteral("Again"));

    // An unknown id writes neither the roster nor a secret.
    const QByteArray before = defaults->data(GatewayAgentStore::defaultsKey).value_or(QByteArray());
    // An update never adds: without an entry of that id, saving the secret would leave a
    // credential that belongs to no agent.
    store->update(hermes(QStringLiteral("zz")), QStringLiteral("sk-2"));
    EXPECT_EQ(defaults->data(GatewayAgentStore::defaultsKey), before);
    EXPECT_EQ(secretOf(QStringLiteral("zz")), QString());

    const auto secret = settled(store->secret(QStringLiteral("a")));
    // The outer optional says that the asynchronous call gave a result, the inner one whether
    // there is a secret.
    EXPECT_EQ(secret->value, std::optional<std::optional<QString>>(QStringLiteral("sk-1")));

    // Two entries of one id both go.
    store->add(hermes(QStringLiteral("a"), QStringLiteral("Twin")), QStringLiteral("sk-3"));
    // The secret's account is derived from the id, so both entries share one secret and it goes
    // with them.
    store->remove(QStringLiteral("a"));
    EXPECT_TRUE(store->agents().isEmpty());
    EXPECT_EQ(secretOf(QStringLiteral("a")), QString());
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(RosterStore, ReplacesOnlyBuiltInsByBuiltIns)
{
    const auto store = open();
    store->add(builtIn(QStringLiteral("n1"), QStringLiteral("Scout")), QString());
    store->add(hermes(QStringLiteral("h1")), QString());

    // Refused because the new entry is not built in. Had it been taken, n1 would no longer be
    // built in and the last replacement would be refused too.
    store->replaceBuiltInAgent(hermes(QStringLiteral("n1"), QStringLiteral("Not built in")));
    GatewayAgent overHermes = builtIn(QStringLiteral("h1"), QStringLiteral("Sneaky"));
    // Refused because the entry already there is not built in, although the new one is.
    store->replaceBuiltInAgent(overHermes);
    store->replaceBuiltInAgent(builtIn(QStringLiteral("n1"), QStringLiteral("Ranger")));
    EXPECT_EQ(store->builtInAgentNames(), QStringList{QStringLiteral("Ranger")});
    EXPECT_EQ(store->agent(QStringLiteral("h1"))->name, QStringLiteral("Hermes"));
}

TEST_F(RosterStore, AFailedRemovalOfABuiltInRestoresItAndSaysSo)
{
    const auto store = open();
    store->add(builtIn(QStringLiteral("n1"), QStringLiteral("Scout")), QStringLiteral("sk"));
    store->add(hermes(QStringLiteral("h1")), QString());
    QStringList restored;
    // Fails the step that prepares a removal. The entry and its secret must both still be there
    // afterwards, so neither may be deleted before this step has succeeded.
    store->setPrepareManagedRemoval([](const QString &) { throw std::runtime_error("read-only"); });
    store->setRestoreManagedAgent([&](const QString &id) { restored.append(id); });

    store->remove(QStringLiteral("n1"));
    EXPECT_EQ(store->agents().size(), 2);
    EXPECT_EQ(secretOf(QStringLiteral("n1")), QStringLiteral("sk"));
    // The restore callback is called once, with the id whose removal was given up.
    EXPECT_EQ(restored, QStringList{QStringLiteral("n1")});
    EXPECT_EQ(store->removalFailure(),
              QStringLiteral("Nemba could not move \u201CScout\u201D data to the Trash. Nothing was removed."));

    // The throwing callback is still installed, but h1 is not built in, so its removal reports no
    // failure and the earlier message is cleared.
    store->remove(QStringLiteral("h1"));
    EXPECT_EQ(store->removalFailure(), std::nullopt);
}

TEST_F(RosterStore, OnlyAPlainIdNamesAStateFolder)
{
    const QString root = QStringLiteral("/data/Nemba/Agents");
    EXPECT_EQ(GatewayAgentStore::stateFolder(root, QStringLiteral("scout")), QStringLiteral("/data/Nemba/Agents/scout"));
    // An empty id or "." would name the root itself and ".." its parent. "a..b" has no separator
    // and is refused all the same, as is every id here: the answer is no folder, not a corrected
    // path.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
                              QStringLiteral("a/b"), QStringLiteral("a..b")})
        EXPECT_EQ(GatewayAgentStore::stateFolder(root, id), std::nullopt) << id.toStdString();
}

TEST_F(RosterStore, RemovingABuiltInWithAPathLikeIdTrashesNoFolder)
{
    // The folder that "../Victim" would name beside the agents folder.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Agents")));
    // Joined to the agents folder, the id "../Victim" leads here, so this folder would be lost if
    // the id were used as a path.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Victim")));
    const auto store = open();
    store->add(builtIn(QStringLiteral("../Victim"), QStringLiteral("Odd")), QString());
    store->remove(QStringLiteral("../Victim"));
    // The odd id costs the agent its folder cleanup but not its removal: the entry goes and no
    // failure is reported.
    EXPECT_TRUE(store->agents().isEmpty());
    EXPECT_EQ(store->removalFailure(), std::nullopt);
    EXPECT_TRUE(QDir(folder.path() + QStringLiteral("/Victim")).exists());
}

namespace {

// Keyring items by (service, account); a locked keyring fails every read.
class TableKeychain final : public Keychain
{
public:
    // Public, like the two switches, so that tests can plant and inspect items without going
    // through the credential store.
    QHash<QPair<QString, QString>, QByteArray> items;
    bool locked = false;
    bool refusesWrites = false;

    // Tells a failed read from a missing item, so that a locked keyring is not taken for one
    // without a secret.
    KeychainRead read(const QString &service, const QString &account) override
    {
        if (locked)
            return KeychainRead::failed();
        const auto it = items.constFind({service, account});
        return it == items.constEnd() ? KeychainRead::missing() : KeychainRead::found(*it);
    }
    // refusesWrites blocks just this method; reading and deleting go on working, which sets up a
    // move whose copy step fails.
    bool write(const QByteArray &data, const QString &service, const QString &account) override
    {
        if (refusesWrites || locked)
            return false;
        items.insert({service, account}, data);
        return true;
    }
    // Deleting an item that is not there succeeds as well; just a locked keyring refuses.
    bool delete_(const QString &service, const QString &account) override
    {
        if (locked)
            return false;
        items.remove({service, account});
        return true;
    }
};

} // namespace

TEST(GatewayCredentials, LegacySecretsMoveOnReadAndFailedReadsMoveNothing)
{
    const QString current = GatewayKeychainCredentialStore::currentService;
    const QString legacy = GatewayKeychainCredentialStore::legacyService;
    const QString account = QStringLiteral("agent-key.a");
    auto keychain = std::make_shared<TableKeychain>();
    GatewayKeychainCredentialStore store(keychain);

    // Only in the legacy service: answered, and afterwards only in the current one.
    keychain->items.insert({legacy, account}, QByteArray("old"));
    keychain->locked = true;
    // readCredential tells an unreadable secret from an absent one; read, checked next, flattens
    // the failure to an empty string.
    EXPECT_EQ(store.readCredential(account), CredentialRead::unreadable());
    EXPECT_EQ(store.read(account), QString());
    EXPECT_TRUE(keychain->items.contains({legacy, account}));
    keychain->locked = false;
    // The read itself does the moving: it answers the old secret, copies it to the current service
    // and removes the legacy item.
    EXPECT_EQ(store.read(account), QStringLiteral("old"));
    EXPECT_EQ(keychain->items.keys(), (QList<QPair<QString, QString>>{{current, account}}));

    // In both: the current one wins and the legacy one stays until the next write.
    keychain->items.insert({legacy, account}, QByteArray("older"));
    EXPECT_EQ(store.read(account), QStringLiteral("old"));
    EXPECT_TRUE(keychain->items.contains({legacy, account}));
    store.write(QStringLiteral("new"), account);
    EXPECT_EQ(keychain->items.keys(), (QList<QPair<QString, QString>>{{current, account}}));

    // A refused migration keeps the legacy item and still answers it.
    keychain->items.clear();
    // The literal is split because a hex escape takes every hex digit that follows, and the "b" of
    // "bytes" is one.
    keychain->items.insert({legacy, account}, QByteArray("\xff" "bytes"));
    keychain->refusesWrites = true;
    // The byte 0xFF is never valid in UTF-8, so it is decoded to the replacement character instead
    // of making the read fail.
    EXPECT_EQ(store.read(account), QStringLiteral("\uFFFDbytes"));
    EXPECT_TRUE(keychain->items.contains({legacy, account}));
    EXPECT_FALSE(keychain->items.contains({current, account}));
}

TEST_F(RosterStore, RemovingABuiltInMovesItsStateFolderToTheTrash)
{
    // The Trash of a scratch data folder, never the user's own.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The freedesktop Trash lies under this variable's folder, so it has to be set before the
    // removal. It holds for the whole process, which is why the old value is put back.
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toUtf8());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("data")));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Agents/scout/workspace")));
    const auto store = open();
    store->add(builtIn(QStringLiteral("scout"), QStringLiteral("Scout")), QStringLiteral("sk"));
    store->remove(QStringLiteral("scout"));
    // qgetenv gives a null array for a variable that was not set and an empty one for one set to
    // nothing; the first must be unset again, not set to empty.
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);

    EXPECT_TRUE(store->agents().isEmpty());
    EXPECT_EQ(store->removalFailure(), std::nullopt);
    EXPECT_FALSE(QDir(folder.path() + QStringLiteral("/Agents/scout")).exists());
    // The Trash keeps trashed items in its "files" folder; the state folder arrives there whole,
    // under its own name.
    EXPECT_TRUE(QDir(folder.path() + QStringLiteral("/data/Trash/files/scout")).exists());
}

TEST_F(RosterStore, WhatABackEndIsBuiltFromChangesWithEveryFieldAndEverySavedKey)
{
    // The adapter takes over the opened store; the reference below is valid as long as the adapter
    // lives.
    StoreAgentRoster roster(open());
    GatewayAgentStore &store = roster.store();
    GatewayAgent agent{QStringLiteral("o"), QStringLiteral("openclaw"), QStringLiteral("O"), QStringLiteral("ws://h:1"),
                       QString(), QString(), QStringLiteral("main"), std::nullopt};
    // Added before the signal is connected, so that the count below holds just the later edits.
    store.add(agent, QStringLiteral("t1"));
    int changes = 0;
    QObject::connect(&roster, &AgentRoster::agentsChanged, [&changes] { ++changes; });
    QStringList prints{roster.buildFingerprint(QStringLiteral("o"))};
    // Applies an edit, appends the new fingerprint and compares it with the one before. Each call
    // builds on the last, so the order of the checks matters.
    const auto changedTo = [&](const GatewayAgent &edited, const std::optional<QString> &secret) {
        store.update(edited, secret);
        prints.append(roster.buildFingerprint(QStringLiteral("o")));
        return prints.last() != prints.at(prints.size() - 2);
    };
    agent.url = QStringLiteral("ws://h:2");
    EXPECT_TRUE(changedTo(agent, std::nullopt)) << "address";
    agent.vendorAgentID = QStringLiteral("ops");
    EXPECT_TRUE(changedTo(agent, std::nullopt)) << "agent id";
    EXPECT_FALSE(changedTo(agent, std::nullopt)) << "nothing";
    // The entry is the same as in the call before and just the secret goes from "t1" to "t2", so
    // the difference comes from the key alone.
    EXPECT_TRUE(changedTo(agent, QStringLiteral("t2"))) << "key";
    // Address, agent id and key make three; the update that changed nothing is not announced.
    EXPECT_EQ(changes, 3) << "a key saved alone is announced too";
    EXPECT_TRUE(roster.buildFingerprint(QStringLiteral("nobody")).isEmpty());
}
