/*
 * Checks that the device's signing key is made once, kept in the keychain and never replaced
 * because of a failure. The tests share one in-memory keychain between several stores, which makes
 * a new store behave like a restart of the program, and then read the keychain's items and log to
 * see what was written.
 */
#include "OpenClawDeviceIdentity.h"
#include "TestKeychain.h"
#include "TestSupport.h"

#include "foundation/system/Crypto.h"

#include <QRegularExpression>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace nemba;
using namespace nemba::test;

namespace {

using OpenClawDeviceIdentityKind = OpenClawDeviceIdentity::IdentityError::Kind;

// Service and account together name the one entry the key is kept under.
const TestKeychain::Item item{OpenClawDeviceIdentity::keychainService, OpenClawDeviceIdentity::keychainAccount};

// Uses a new store each time, so nothing loaded earlier can hide a failure. An empty result means
// that the identity was obtained.
std::optional<OpenClawDeviceIdentityKind> openClawDeviceIdentityFailure(const std::shared_ptr<TestKeychain> &keychain)
{
    try {
        (void)OpenClawDeviceIdentityStore(keychain).identity();
    } catch (const OpenClawDeviceIdentity::IdentityError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(OpenClawDeviceIdentity, CreatesOnceAndReloads)
{
    auto keychain = std::make_shared<TestKeychain>();
    const OpenClawDeviceIdentity created = OpenClawDeviceIdentityStore(keychain).identity();
    ASSERT_EQ(keychain->items.value(item).size(), 32);
    const OpenClawDeviceIdentity reloaded = OpenClawDeviceIdentityStore(keychain).identity();
    EXPECT_EQ(reloaded.deviceID(), created.deviceID());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(created.deviceID()).hasMatch());
    // Signing with the reloaded identity and verifying with the created one's public key proves
    // that the private key survived, not just the ID.
    EXPECT_TRUE(crypto::ed25519Verify(created.publicKey(), "text", reloaded.sign("text")));
    EXPECT_EQ(keychain->log.count(QStringLiteral("write %1 %2").arg(item.first, item.second)), 1);
}

TEST(OpenClawDeviceIdentity, FailuresNeverMakeANewKey)
{
    auto shortKey = std::make_shared<TestKeychain>();
    // One byte short of the 32 a key has. The entry must be reported and left as it is, since
    // overwriting it would change the device's identity.
    shortKey->items.insert(item, QByteArray(31, 'k'));
    EXPECT_EQ(openClawDeviceIdentityFailure(shortKey), OpenClawDeviceIdentityKind::invalid);
    EXPECT_EQ(shortKey->items.value(item).size(), 31);

    auto locked = std::make_shared<TestKeychain>();
    // A read that fails is not the same as finding no key, so nothing may be written.
    locked->failingReads.insert(item);
    EXPECT_EQ(openClawDeviceIdentityFailure(locked), OpenClawDeviceIdentityKind::unavailable);
    EXPECT_TRUE(locked->items.isEmpty());
    EXPECT_FALSE(locked->log.join(QLatin1Char('\n')).contains(QStringLiteral("write")));

    auto refusing = std::make_shared<TestKeychain>();
    refusing->failingWrites.insert(item);
    OpenClawDeviceIdentityStore store(refusing);
    EXPECT_THROW((void)store.identity(), OpenClawDeviceIdentity::IdentityError);
    // A failure is not kept: once the keyring takes the key, the same store succeeds.
    refusing->failingWrites.clear();
    EXPECT_NO_THROW((void)store.identity());
}

TEST(OpenClawDeviceIdentity, ConcurrentFirstLoadsKeepOneKey)
{
    auto keychain = std::make_shared<TestKeychain>();
    OpenClawDeviceIdentityStore first(keychain);
    // Separate stores share only the keychain, so what one has loaded cannot help the other.
    OpenClawDeviceIdentityStore second(keychain);
    // Each task writes its own slot, and both are read only after waitForDone().
    QString ids[2];
    QThreadPool pool;
    pool.start([&] { ids[0] = first.identity().deviceID(); });
    pool.start([&] { ids[1] = second.identity().deviceID(); });
    pool.waitForDone();
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(keychain->log.count(QStringLiteral("write %1 %2").arg(item.first, item.second)), 1);
}
