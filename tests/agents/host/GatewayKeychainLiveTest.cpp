// These run against a real Secret Service started by tests/registry/keyring-test.sh
// (an unlocked keyring, no session bus, or a keyring locked between launches);
// run any other way they skip.

#include "GatewayKeychainCredentialStore.h"

#include "SystemKeychain.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

const QString kCurrent = GatewayKeychainCredentialStore::currentService;
const QString kLegacy = GatewayKeychainCredentialStore::legacyService;
// The locked story's account, the same in each of its launches.
const QString kStoryAccount = QStringLiteral("agent-key.story");

} // namespace

TEST(KeychainLive, AGatewaySecretMovesFromTheLegacyServiceWhenRead)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING"))
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    auto keychain = std::make_shared<SystemKeychain>();
    const QString account = QStringLiteral("agent-key.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(keychain->write(QByteArray("sk-old"), kLegacy, account));

    GatewayKeychainCredentialStore store(keychain);
    EXPECT_EQ(store.read(account), QStringLiteral("sk-old"));
    EXPECT_EQ(keychain->read(kCurrent, account), KeychainRead::found(QByteArray("sk-old")));
    EXPECT_EQ(keychain->read(kLegacy, account), KeychainRead::missing());
    store.delete_(account);
    EXPECT_EQ(keychain->read(kCurrent, account), KeychainRead::missing());
}

TEST(KeychainLive, WithoutASessionBusAGatewaySecretReadsEmpty)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_NO_SESSION_BUS"))
        GTEST_SKIP() << "needs the bus-less environment of keyring-test.sh";
    GatewayKeychainCredentialStore store(std::make_shared<SystemKeychain>());
    EXPECT_TRUE(store.readCredential(QStringLiteral("agent-key.x")).isUnreadable());
    EXPECT_EQ(store.read(QStringLiteral("agent-key.x")), QString());
}

TEST(KeychainLive, ALockedCollectionMovesNoGatewaySecret)
{
    const QString phase = qEnvironmentVariable("NEMBA_TEST_KEYRING_PHASE");
    if (phase.isEmpty())
        GTEST_SKIP() << "a launch of keyring-test.sh's locked mode";
    auto keychain = std::make_shared<SystemKeychain>();
    GatewayKeychainCredentialStore store(keychain);

    if (phase == QLatin1String("seed")) {
        ASSERT_TRUE(keychain->write(QByteArray("sk-legacy"), kLegacy, kStoryAccount));
        return;
    }
    if (phase == QLatin1String("locked")) {
        // Empty, and the legacy item is neither copied nor deleted.
        EXPECT_EQ(store.read(kStoryAccount), QString());
        return;
    }
    ASSERT_EQ(phase, QStringLiteral("unlocked"));
    EXPECT_EQ(keychain->read(kLegacy, kStoryAccount), KeychainRead::found(QByteArray("sk-legacy")));
    EXPECT_EQ(keychain->read(kCurrent, kStoryAccount), KeychainRead::missing());
    EXPECT_EQ(store.read(kStoryAccount), QStringLiteral("sk-legacy"));
    EXPECT_EQ(keychain->read(kLegacy, kStoryAccount), KeychainRead::missing());
}
