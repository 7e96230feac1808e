/*
 * Runs IdentityStore against an in-memory keychain whose reads and writes can be made to fail per
 * item. Loading looks under the current service first, then the legacy one, and creates a key only
 * when both are known to be empty. The tests check the returned key or error together with what
 * the keychain holds afterwards, since a wrongly replaced key would change the identity for good.
 */
#include "IdentityStore.h"
#include "SecretKey.h"

#include "fakes/TestKeychain.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using test::TestKeychain;

// Both items use the same account, so only the service tells the current key from the legacy one.
const TestKeychain::Item current{IdentityStore::service, IdentityStore::account};
const TestKeychain::Item legacy{IdentityStore::legacyService, IdentityStore::account};

// Returns the kind of error that loading throws. ADD_FAILURE does not stop the test, so the last
// return only supplies a value once the failure is recorded.
IdentityStoreError::Kind failureOf(IdentityStore &store)
{
    try {
        (void)store.loadOrCreateIdentityKey();
    } catch (const IdentityStoreError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no IdentityStoreError";
    return IdentityStoreError::Kind::notSaved;
}

TEST(IdentityStoreTest, ANewKeyIsSavedOnceAndKept)
{
    auto keychain = std::make_shared<TestKeychain>();
    IdentityStore store(keychain);
    const QByteArray key = store.loadOrCreateIdentityKey();
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(keychain->items.value(current), key);
    EXPECT_EQ(store.loadOrCreateIdentityKey(), key);
    // A second store has no key in memory, so this one must come from the keychain.
    EXPECT_EQ(IdentityStore(keychain).loadOrCreateIdentityKey(), key);
}

TEST(IdentityStoreTest, TheLegacyKeyMovesOver)
{
    const QByteArray old = ovri::SecretKey::generate().to_bytes();
    auto keychain = std::make_shared<TestKeychain>();
    keychain->items.insert(legacy, old);
    IdentityStore store(keychain);
    EXPECT_EQ(store.loadOrCreateIdentityKey(), old);
    EXPECT_EQ(keychain->items.value(current), old);
    // The legacy item goes only once the key is held under the current service.
    EXPECT_FALSE(keychain->items.contains(legacy));

    // A copy that fails keeps the legacy item for the next launch.
    auto stuck = std::make_shared<TestKeychain>();
    stuck->items.insert(legacy, old);
    stuck->failingWrites.insert(current);
    // The old key is still returned, because it remains stored under the legacy service. In the
    // "save fails" case below no stored key exists, so the same failed write is an error.
    EXPECT_EQ(IdentityStore(stuck).loadOrCreateIdentityKey(), old);
    EXPECT_TRUE(stuck->items.contains(legacy));
}

TEST(IdentityStoreTest, FailuresNeverMakeOrReplaceAKey)
{
    const struct
    {
        const char *story;
        std::function<void(TestKeychain &)> setUp;
        IdentityStoreError::Kind kind;
    } cases[] = {
        {"current read fails", [](TestKeychain &k) { k.failingReads.insert(current); }, IdentityStoreError::Kind::unavailable},
        {"legacy read fails", [](TestKeychain &k) { k.failingReads.insert(legacy); }, IdentityStoreError::Kind::unavailable},
        {"31 stored bytes", [](TestKeychain &k) { k.items.insert(current, QByteArray(31, 'k')); }, IdentityStoreError::Kind::invalid},
        {"save fails", [](TestKeychain &k) { k.failingWrites.insert(current); }, IdentityStoreError::Kind::notSaved},
    };
    for (const auto &c : cases) {
        auto keychain = std::make_shared<TestKeychain>();
        c.setUp(*keychain);
        // Snapshot taken after the setup, so that even the 31-byte value must survive untouched.
        const auto before = keychain->items;
        IdentityStore store(keychain);
        EXPECT_EQ(failureOf(store), c.kind) << c.story;
        // Asking the same store again must fail alike; a key that was generated but not saved must
        // not turn up on the second call.
        EXPECT_EQ(failureOf(store), c.kind) << c.story << ", again";
        EXPECT_EQ(keychain->items, before) << c.story;
    }

    // A failed read of the current item does not even look at the legacy one.
    auto keychain = std::make_shared<TestKeychain>();
    keychain->failingReads.insert(current);
    IdentityStore store(keychain);
    (void)failureOf(store);
    // The log holds exactly one read, which also rules out any write or delete after the failure.
    EXPECT_EQ(keychain->log, QStringList{QStringLiteral("read %1 %2").arg(current.first, current.second)});
    EXPECT_EQ(IdentityStoreError(IdentityStoreError::Kind::unavailable).description(),
              QStringLiteral("Nemba could not read its saved connection identity."));
}

} // namespace
} // namespace nemba
