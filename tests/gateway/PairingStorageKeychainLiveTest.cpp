// Runs against the desktop's real Secret Service when keyring-test.sh starts it
// with a private session bus and an unlocked gnome-keyring; skips otherwise.

#include "KeychainPairingStorage.h"
#include "SystemKeychain.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using Storage = KeychainPairingStorage;

TEST(KeychainLive, PairedDevicesAndTheEndpointKeyLiveInTheKeyring)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING"))
        GTEST_SKIP() << "needs keyring-test.sh";
    auto keychain = std::make_shared<SystemKeychain>();
    const QByteArray pinned(32, char(4));
    ASSERT_TRUE(keychain->write(pinned, Storage::legacyService, Storage::pinnedAccount));
    const QByteArray key(32, char(6));
    ASSERT_TRUE(keychain->write(key, Storage::legacyService, Storage::secretKeyAccount));

    Storage storage(keychain);
    const PairingLoad load = storage.loadPhones();
    EXPECT_EQ(load.outcome, PairingLoadOutcome::loaded);
    ASSERT_EQ(load.phones.size(), 1);
    EXPECT_EQ(load.phones.constFirst().id, pinned);
    EXPECT_EQ(keychain->read(Storage::legacyService, Storage::pinnedAccount).status, KeychainRead::Status::missing);
    EXPECT_EQ(storage.loadSecretKey(), KeychainRead::found(key));
    EXPECT_EQ(keychain->read(Storage::service, Storage::secretKeyAccount), KeychainRead::found(key));

    // A fresh storage, as at the next launch.
    EXPECT_EQ(Storage(std::make_shared<SystemKeychain>()).loadPhones().phones, load.phones);
    EXPECT_TRUE(storage.removeAll());
    EXPECT_TRUE(storage.loadPhones().phones.isEmpty());
}

} // namespace
} // namespace nemba
