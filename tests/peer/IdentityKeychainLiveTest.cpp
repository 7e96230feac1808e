// Runs against the desktop's real Secret Service when keyring-test.sh starts it
// with a private session bus and an unlocked gnome-keyring; skips otherwise.

#include "IdentityStore.h"
#include "SystemKeychain.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

TEST(KeychainLive, TheIdentityKeySurvivesInTheKeyring)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING"))
        GTEST_SKIP() << "needs keyring-test.sh";
    auto keychain = std::make_shared<SystemKeychain>();
    const QByteArray legacyKey(32, char(3));
    ASSERT_TRUE(keychain->write(legacyKey, IdentityStore::legacyService, IdentityStore::account));

    EXPECT_EQ(IdentityStore(keychain).loadOrCreateIdentityKey(), legacyKey);
    EXPECT_EQ(keychain->read(IdentityStore::service, IdentityStore::account), KeychainRead::found(legacyKey));
    EXPECT_EQ(keychain->read(IdentityStore::legacyService, IdentityStore::account).status, KeychainRead::Status::missing);
    // A fresh store, as at the next launch.
    EXPECT_EQ(IdentityStore(std::make_shared<SystemKeychain>()).loadOrCreateIdentityKey(), legacyKey);

    ASSERT_TRUE(keychain->delete_(IdentityStore::service, IdentityStore::account));
    const QByteArray fresh = IdentityStore(keychain).loadOrCreateIdentityKey();
    EXPECT_NE(fresh, legacyKey);
    EXPECT_EQ(keychain->read(IdentityStore::service, IdentityStore::account), KeychainRead::found(fresh));
}

} // namespace
} // namespace nemba
