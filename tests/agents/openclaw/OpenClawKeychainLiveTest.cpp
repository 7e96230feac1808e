// These run against a real Secret Service started by tests/registry/keyring-test.sh
// (an unlocked keyring, no session bus, or a keyring locked between launches);
// run any other way they skip.

#include "OpenClawDeviceIdentity.h"

#include "SystemKeychain.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using Kind = OpenClawDeviceIdentity::IdentityError::Kind;

// Reads the entry straight from the keychain, without the identity store, so a test can see what
// was really saved.
KeychainRead storedKey(Keychain &keychain)
{
    return keychain.read(OpenClawDeviceIdentity::keychainService, OpenClawDeviceIdentity::keychainAccount);
}

// Gives the kind of an identity error, or nothing when an identity was obtained. Other exceptions
// pass through and fail the test.
std::optional<Kind> failure(OpenClawDeviceIdentityStore &store)
{
    try {
        (void)store.identity();
    } catch (const OpenClawDeviceIdentity::IdentityError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(KeychainLive, TheOpenClawIdentityIsStoredAndReloaded)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING"))
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    auto keychain = std::make_shared<SystemKeychain>();
    // This store and the one used below are separate objects sharing just the keychain, so equal
    // device ids show that the second was loaded from the 32 stored bytes. The final delete leaves
    // the keyring without the entry.
    const QString created = OpenClawDeviceIdentityStore(keychain).identity().deviceID();
    const KeychainRead stored = storedKey(*keychain);
    ASSERT_EQ(stored.status, KeychainRead::Status::found);
    EXPECT_EQ(stored.data.size(), 32);
    EXPECT_EQ(OpenClawDeviceIdentityStore(keychain).identity().deviceID(), created);
    EXPECT_TRUE(keychain->delete_(OpenClawDeviceIdentity::keychainService, OpenClawDeviceIdentity::keychainAccount));
}

TEST(KeychainLive, WithoutASessionBusTheOpenClawIdentityIsUnavailable)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_NO_SESSION_BUS"))
        GTEST_SKIP() << "needs the bus-less environment of keyring-test.sh";
    OpenClawDeviceIdentityStore store(std::make_shared<SystemKeychain>());
    EXPECT_EQ(failure(store), Kind::unavailable);
}

TEST(KeychainLive, ALockedCollectionMakesNoOpenClawIdentity)
{
    const QString phase = qEnvironmentVariable("NEMBA_TEST_KEYRING_PHASE");
    if (phase.isEmpty())
        GTEST_SKIP() << "a launch of keyring-test.sh's locked mode";
    auto keychain = std::make_shared<SystemKeychain>();
    // The seed launch checks nothing here. The locked launch must fail as unavailable, and the
    // unlocked launch then finds no key, which shows that the failed attempt stored nothing.
    // Another phase name fails the assertion below.
    if (phase == QLatin1String("seed"))
        return;
    if (phase == QLatin1String("locked")) {
        OpenClawDeviceIdentityStore store(keychain);
        EXPECT_EQ(failure(store), Kind::unavailable);
        return;
    }
    ASSERT_EQ(phase, QStringLiteral("unlocked"));
    EXPECT_EQ(storedKey(*keychain).status, KeychainRead::Status::missing);
}
