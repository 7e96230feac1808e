/*
 * Exercises reading, writing and deleting secrets, first through the rules common to the stores,
 * then through one that keeps them under a current and a legacy keychain service. The fakes hold
 * sets of accounts or service and account pairs that are to fail, and the tests look past the
 * store at what is really held. The main rule is that a failed read differs from a missing secret,
 * because writing the empty text deletes. A failed read therefore raises a guard against that
 * write, which a later successful read or write lifts.
 */
#include "InMemoryCredentialStore.h"
#include "KeychainCredentialStore.h"

#include "fakes/FaultyCredentialStore.h"
#include "fakes/TestKeychain.h"

#include <gtest/gtest.h>

using namespace nemba;
using test::FaultyCredentialStore;
using test::TestKeychain;

namespace {

const QString kAccount = QStringLiteral("backend.bot-1");
const QString kCurrent = KeychainCredentialStore::currentService;
const QString kLegacy = KeychainCredentialStore::legacyService;

} // namespace

TEST(CredentialStore, ReadWriteAndDelete)
{
    InMemoryCredentialStore store;
    // read gives the empty text for a missing secret and for an unreadable one alike;
    // readCredential tells the two apart.
    EXPECT_EQ(store.read(kAccount), QString());
    EXPECT_EQ(store.readCredential(kAccount), CredentialRead::missing());

    store.write(QStringLiteral("key-1"), kAccount);
    EXPECT_EQ(store.read(kAccount), QStringLiteral("key-1"));
    EXPECT_EQ(store.readCredential(kAccount), CredentialRead::found(QStringLiteral("key-1")));

    store.write(QString(), kAccount); // the empty text removes
    EXPECT_EQ(store.readCredential(kAccount), CredentialRead::missing());

    store.write(QStringLiteral("key-2"), kAccount);
    store.delete_(kAccount);
    EXPECT_EQ(store.read(kAccount), QString());
    EXPECT_TRUE(store.accounts().isEmpty());
}

TEST(CredentialStore, AnEmptyWriteAfterAFailedReadKeepsTheSecret)
{
    FaultyCredentialStore store;
    store.put(QStringLiteral("real-key"), kAccount);
    store.unreadable.insert(kAccount);

    // What an editor shows for a key it could not load, and then saves back.
    const QString shown = store.read(kAccount);
    EXPECT_EQ(shown, QString());
    store.write(shown, kAccount);
    // No deletion was even tried: the store remembers the failed read and drops the empty write.
    EXPECT_TRUE(store.deletes.isEmpty());
    EXPECT_EQ(store.peek(kAccount), QStringLiteral("real-key"));

    // Once the account reads again, the empty text removes as usual.
    store.unreadable.clear();
    // This successful read lifts the guard, so the empty write after it deletes.
    EXPECT_EQ(store.read(kAccount), QStringLiteral("real-key"));
    store.write(QString(), kAccount);
    EXPECT_EQ(store.peek(kAccount), std::nullopt);
}

TEST(CredentialStore, ExplicitDeletesAndNewSecretsStillGoThrough)
{
    FaultyCredentialStore store;
    store.put(QStringLiteral("real-key"), kAccount);
    store.unreadable.insert(kAccount);
    EXPECT_TRUE(store.readCredential(kAccount).isUnreadable());

    // A key the user types replaces what could not be read, and lifts the guard.
    store.write(QStringLiteral("typed-key"), kAccount);
    EXPECT_EQ(store.peek(kAccount), QStringLiteral("typed-key"));
    // The account is still listed as unreadable, yet this deletes. What counts is the store's last
    // read or write, and that was the successful write of the typed key.
    store.write(QString(), kAccount);
    EXPECT_EQ(store.peek(kAccount), std::nullopt);

    store.put(QStringLiteral("real-key"), kAccount);
    // Raises the guard again, so the next line shows that an explicit delete passes it.
    EXPECT_TRUE(store.readCredential(kAccount).isUnreadable());
    store.delete_(kAccount); // removing the bot is meant
    EXPECT_EQ(store.peek(kAccount), std::nullopt);
}

TEST(CredentialStore, StoreCredentialReportsTheOutcome)
{
    FaultyCredentialStore store;
    EXPECT_TRUE(store.storeCredential(QStringLiteral("k"), kAccount));
    // The empty text is refused here rather than taken as a deletion, as write would do.
    EXPECT_FALSE(store.storeCredential(QString(), kAccount));
    store.unwritable.insert(kAccount);
    EXPECT_FALSE(store.storeCredential(QStringLiteral("k2"), kAccount));
    // Still the first key after both refusals: the empty text did not remove it and the failed
    // write did not replace it.
    EXPECT_EQ(store.peek(kAccount), QStringLiteral("k"));
}

TEST(KeychainCredentialStore, ReadsTheCurrentServiceAndMovesLegacySecrets)
{
    const struct
    {
        const char *name;
        std::optional<QByteArray> current; // none: missing
        std::optional<QByteArray> legacy;
        // A failing current service makes the whole read unreadable, even with a legacy secret at
        // hand, since the current one may differ. A failing legacy service does the same, because
        // missing could not be told for sure.
        bool currentFails;
        bool legacyFails;
        bool writeFails;
        CredentialRead expected;
        // These two describe the keychain after the read. A legacy secret is copied to the current
        // service and removed once the copy has succeeded; if the copy fails, it stays and is
        // still returned. When both exist, the current one wins and nothing moves.
        bool legacyRemains;
        bool currentHolds;
    } cases[] = {
        {"current only", QByteArray("k"), std::nullopt, false, false, false, CredentialRead::found(QStringLiteral("k")), false, true},
        {"legacy only", std::nullopt, QByteArray("old"), false, false, false, CredentialRead::found(QStringLiteral("old")), false, true},
        {"legacy, copy fails", std::nullopt, QByteArray("old"), false, false, true, CredentialRead::found(QStringLiteral("old")), true, false},
        {"both", QByteArray("k"), QByteArray("old"), false, false, false, CredentialRead::found(QStringLiteral("k")), true, true},
        {"neither", std::nullopt, std::nullopt, false, false, false, CredentialRead::missing(), false, false},
        {"current fails", std::nullopt, QByteArray("old"), true, false, false, CredentialRead::unreadable(), true, false},
        {"legacy fails", std::nullopt, QByteArray("old"), false, true, false, CredentialRead::unreadable(), true, false},
        {"not UTF-8", QByteArray("\xff\xfe", 2), std::nullopt, false, false, false, CredentialRead::unreadable(), false, true},
        {"UTF-8 text", QByteArray("k\xc3\xa9y"), std::nullopt, false, false, false, CredentialRead::found(QStringLiteral("k\u00e9y")), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh keychain for each case, because a read can move items.
        auto keychain = std::make_shared<TestKeychain>();
        if (c.current)
            keychain->items.insert({kCurrent, kAccount}, *c.current);
        if (c.legacy)
            keychain->items.insert({kLegacy, kAccount}, *c.legacy);
        if (c.currentFails)
            keychain->failingReads.insert({kCurrent, kAccount});
        if (c.legacyFails)
            keychain->failingReads.insert({kLegacy, kAccount});
        if (c.writeFails)
            keychain->failingWrites.insert({kCurrent, kAccount});
        KeychainCredentialStore store(keychain);

        // The read has to come first: the next two lines check its side effects.
        EXPECT_EQ(store.readCredential(kAccount), c.expected);
        EXPECT_EQ(keychain->items.contains({kLegacy, kAccount}), c.legacyRemains);
        EXPECT_EQ(keychain->items.contains({kCurrent, kAccount}), c.currentHolds);
    }
}

TEST(KeychainCredentialStore, AMovedLegacySecretIsReadFromTheCurrentServiceNextTime)
{
    auto keychain = std::make_shared<TestKeychain>();
    keychain->items.insert({kLegacy, kAccount}, QByteArray("old"));
    KeychainCredentialStore store(keychain);

    EXPECT_EQ(store.read(kAccount), QStringLiteral("old"));
    // Drops the entries of the move, so the log holds the second read alone.
    keychain->log.clear();
    EXPECT_EQ(store.read(kAccount), QStringLiteral("old"));
    // A single entry shows that the legacy service is not asked once the current one has the
    // secret.
    EXPECT_EQ(keychain->log, QStringList{QStringLiteral("read %1 %2").arg(kCurrent, kAccount)});
}

TEST(KeychainCredentialStore, WritesAndDeletesBothServices)
{
    auto keychain = std::make_shared<TestKeychain>();
    KeychainCredentialStore store(keychain);
    keychain->items.insert({kLegacy, kAccount}, QByteArray("old"));

    store.write(QStringLiteral("new"), kAccount);
    EXPECT_EQ(keychain->items.value({kCurrent, kAccount}), QByteArray("new"));
    // A successful write also removes the legacy copy, so no outdated secret is left behind.
    EXPECT_FALSE(keychain->items.contains({kLegacy, kAccount}));

    // A write that fails leaves the legacy copy, which is then still the only one.
    keychain->items.insert({kLegacy, kAccount}, QByteArray("old"));
    keychain->failingWrites.insert({kCurrent, kAccount});
    EXPECT_FALSE(store.storeCredential(QStringLiteral("newer"), kAccount));
    EXPECT_EQ(keychain->items.value({kCurrent, kAccount}), QByteArray("new"));
    EXPECT_TRUE(keychain->items.contains({kLegacy, kAccount}));

    // Both deletions are attempted, even when the first fails.
    keychain->failingDeletes.insert({kCurrent, kAccount});
    keychain->log.clear();
    // Nothing was read through this store, so no guard is up and the empty text deletes.
    store.write(QString(), kAccount);
    // The list fixes the order too: current first, then legacy.
    EXPECT_EQ(keychain->log, (QStringList{QStringLiteral("delete %1 %2").arg(kCurrent, kAccount),
                                          QStringLiteral("delete %1 %2").arg(kLegacy, kAccount)}));
    EXPECT_FALSE(keychain->items.contains({kLegacy, kAccount}));
}

TEST(KeychainCredentialStore, WithoutAKeychainNothingReadsAsMissingOrIsDeleted)
{
    auto keychain = std::make_shared<TestKeychain>();
    keychain->everythingFails = true;
    KeychainCredentialStore store(keychain);

    // This failed read raises the guard that the write below runs into.
    EXPECT_TRUE(store.readCredential(kAccount).isUnreadable());
    EXPECT_EQ(store.read(kAccount), QString());
    keychain->log.clear();
    store.write(QString(), kAccount);
    // The empty write stops before it reaches the keychain. An attempted deletion would show in
    // the log even though it failed.
    EXPECT_TRUE(keychain->log.isEmpty());
}
