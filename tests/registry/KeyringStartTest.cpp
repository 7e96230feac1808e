// The registry over a keyring that does not answer (locked, its unlock prompt
// left open): start-up waits on nothing, each bot says it waits for its key and
// is checked once the keyring answers; a key that never reached the keyring is
// tried again, and one still unsaved at a quit is told of at the next start.
#include "RegistryTestSupport.h"

#include "fakes/GatedKeyring.h"

#include "BackendStore.h"
#include "CachedCredentialStore.h"
#include "CredentialQueue.h"
#include "KeyringQuit.h"
#include "RegistryTexts.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class KeyringStartTest : public RegistryFixture
{
protected:
    std::shared_ptr<GatedKeyring> keyring = std::make_shared<GatedKeyring>();

    ~KeyringStartTest() override { keyring->open(); }

    [[nodiscard]] std::unique_ptr<BackendRegistry> makeGatedRegistry()
    {
        RegistryDependencies deps = dependencies();
        deps.credentials = keyring;
        deps.clock = &clock;
        return std::make_unique<BackendRegistry>(deps, *defaults, supervisorFactory());
    }

    // A direct bot "direct.one" with its key, and a bot of the paired computer
    // "C1" whose secret is in the keyring, as a previous run left them.
    BackendConfiguration seedBotAndComputer()
    {
        const BackendConfiguration bot = directBot(QStringLiteral("direct.one"));
        {
            BackendStore earlier(*defaults, keyring);
            earlier.saveDirectConfigurations({bot});
            earlier.saveManagedConfigurations({managedBot(QStringLiteral("C1"), QStringLiteral("a"))});
        }
        keyring->put(QStringLiteral("key-one"), BackendID::credentialAccount(bot.id));
        {
            // The computer's record as a save writes it; its secret is in the keyring.
            BackendStore earlier(*defaults, std::make_shared<InMemoryCredentialStore>());
            earlier.savePairedComputers(
                {computer(QStringLiteral("C1"), QStringLiteral("Studio"), QStringLiteral("ticket-1"), "secret-1")});
        }
        keyring->put(BackendStore::encodedSecret("secret-1"), BackendStore::computerSecretAccount(QStringLiteral("C1")));
        return bot;
    }
};

} // namespace

TEST_F(KeyringStartTest, StartUpWaitsForNoKeyAndChecksTheBotsOnceTheKeyringAnswers)
{
    const BackendConfiguration bot = seedBotAndComputer();

    QElapsedTimer started;
    started.start();
    const auto registry = makeGatedRegistry();
    // Nothing was asked of the keyring on this thread, and nothing waited for it.
    EXPECT_LT(started.elapsed(), 1000);
    EXPECT_EQ(keyring->uiThreadCalls, 0);
    EXPECT_TRUE(registry->isWaitingForKey(bot.id));
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(registryText::waitingForKeyring));
    EXPECT_TRUE(registry->apiKey(bot.id).isEmpty());
    ASSERT_EQ(registry->pairedComputers().size(), 1);
    EXPECT_TRUE(registry->pairedComputers().constFirst().secret.isEmpty());
    // A check before the key is in leaves the bot waiting.
    EXPECT_EQ(runSync(registry->probeAgent(bot.id, false, {})).kind(), ConnectionOutcome::Kind::blocked);
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(registryText::waitingForKeyring));

    keyring->open();
    ASSERT_TRUE(waitUntil([&] { return !registry->isWaitingForKey(bot.id); }));
    pumpEvents();
    EXPECT_EQ(registry->apiKey(bot.id), QStringLiteral("key-one"));
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(registryText::notConnected));
    EXPECT_EQ(registry->pairedComputers().constFirst().secret, "secret-1");
    EXPECT_EQ(connections->calls(QStringLiteral("checkNow")), QStringList{QStringLiteral("checkNow direct.one")});
    EXPECT_EQ(connections->calls(QStringLiteral("reconnect")), QStringList{QStringLiteral("reconnect C1")});
    EXPECT_EQ(keyring->uiThreadCalls, 0);
}

TEST_F(KeyringStartTest, AKeyTheKeyringRefusesIsTriedAgainUntilItLandsOrChanges)
{
    const BackendConfiguration bot = directBot(QStringLiteral("direct.one"));
    const QString account = BackendID::credentialAccount(bot.id);
    keyring->open();
    keyring->failWrites = true;
    auto registry = makeGatedRegistry();
    ASSERT_TRUE(waitUntil([&] { return !registry->isWaitingForKey(bot.id); }));
    registry->addDirectConfiguration(bot, QStringLiteral("key-one"));
    ASSERT_TRUE(waitUntil([&] { return keyring->calls().contains(QStringLiteral("write ") + account); }));
    pumpEvents();
    EXPECT_EQ(BackendStore(*defaults, keyring).loadUnsavedKeys(), QSet<BackendID>{bot.id});

    // A newer key takes over: the older one is not written after it.
    registry->updateDirectConfiguration(bot, QStringLiteral("key-two"));
    keyring->failWrites = false;
    // The clock moves on each look: a retry may be set for a moment still to come.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::seconds(1));
        return keyring->peek(account) == QStringLiteral("key-two");
    }));
    for (int i = 0; i < 10; ++i) {
        clock.advance(std::chrono::seconds(30));
        pumpEvents();
    }
    EXPECT_EQ(keyring->peek(account), QStringLiteral("key-two"));
    EXPECT_TRUE(BackendStore(*defaults, keyring).loadUnsavedKeys().isEmpty());
}

TEST_F(KeyringStartTest, AKeyNotSavedBeforeTheQuitIsToldOfAtTheNextStart)
{
    const BackendConfiguration bot = directBot(QStringLiteral("direct.one"));
    const QString account = BackendID::credentialAccount(bot.id);
    keyring->put(QStringLiteral("old-key"), account);
    {
        auto registry = makeGatedRegistry();
        ASSERT_TRUE(waitUntil([&] { return !registry->isWaitingForKey(bot.id); }));
        registry->addDirectConfiguration(bot, QStringLiteral("new-key"));
        // The keyring holds the write; the quit does not wait for it.
        ASSERT_TRUE(waitUntil([&] { return keyring->calls().contains(QStringLiteral("write ") + account); }));
        keyringQuit::begin(std::chrono::milliseconds(100));
        QElapsedTimer quitting;
        quitting.start();
        registry.reset();
        EXPECT_LT(quitting.elapsed(), 2000);
    }
    keyringQuit::reset();

    keyring->open();
    auto next = makeGatedRegistry();
    ASSERT_TRUE(waitUntil([&] { return !next->isWaitingForKey(bot.id); }));
    pumpEvents();
    const BackendConnectionStatus lost = BackendConnectionStatus::offline(registryText::keyLostLastRun);
    EXPECT_EQ(next->status(bot.id), lost);
    // The old key is not used in the new one's place.
    EXPECT_EQ(runSync(next->probeAgent(bot.id, false, {})).kind(), ConnectionOutcome::Kind::blocked);
    EXPECT_EQ(next->status(bot.id), lost);

    // Entering the key again stores it and ends the note.
    EXPECT_TRUE(runSync(next->storeApiKey(bot.id, QStringLiteral("new-key"))));
    next->updateDirectConfiguration(bot, QStringLiteral("new-key"));
    EXPECT_EQ(next->status(bot.id), BackendConnectionStatus::offline(registryText::notConnected));
    EXPECT_TRUE(BackendStore(*defaults, keyring).loadUnsavedKeys().isEmpty());
}

// A keyring that stayed locked through the start (its prompt dismissed) and
// opens later: the keys and secrets it could not give are read again, the
// direct bot is checked and the paired computer connected, without a restart.
TEST_F(KeyringStartTest, WhenTheKeyringOpensWhatItCouldNotGiveIsReadAndWhatWaitedIsChecked)
{
    const BackendConfiguration bot = seedBotAndComputer();
    keyring->locked = true;
    keyring->open();
    const auto registry = makeGatedRegistry();
    ASSERT_TRUE(waitUntil([&] { return !registry->isWaitingForKey(bot.id); }));
    pumpEvents();
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(registryText::keyUnreadable));
    EXPECT_TRUE(registry->pairedComputers().constFirst().secret.isEmpty());
    const qsizetype checks = connections->calls(QStringLiteral("checkNow")).size();

    keyring->unlock();
    ASSERT_TRUE(waitUntil([&] { return registry->apiKey(bot.id) == QStringLiteral("key-one"); }));
    pumpEvents();
    EXPECT_EQ(registry->status(bot.id), BackendConnectionStatus::offline(registryText::notConnected));
    EXPECT_EQ(registry->pairedComputers().constFirst().secret, "secret-1");
    EXPECT_EQ(connections->calls(QStringLiteral("checkNow")).mid(checks), QStringList{QStringLiteral("checkNow direct.one")});
    EXPECT_EQ(connections->calls(QStringLiteral("reconnect")), QStringList{QStringLiteral("reconnect C1")});
}

// A new bot saved while the keyring waits for its unlock prompt is kept
// through a quit, and its key asked for at the next start; one whose key the
// keyring refuses leaves nothing behind.
TEST_F(KeyringStartTest, ABotSavedWhileTheKeyringWaitsIsKeptThroughAQuit)
{
    const BackendConfiguration bot = directBot(QStringLiteral("direct.new"));
    {
        auto registry = makeGatedRegistry();
        (void)registry->addDirectConfigurationOnceKeyStored(bot, QStringLiteral("new-key"));
        // Whatever else is asked of the keyring goes through; the key's write waits.
        qsizetype passed = 0;
        ASSERT_TRUE(waitUntil([&] {
            const QStringList calls = keyring->calls();
            for (; passed < calls.size(); ++passed) {
                if (!calls.at(passed).startsWith(QLatin1String("write ")))
                    keyring->release();
            }
            return calls.contains(QStringLiteral("write ") + BackendID::credentialAccount(bot.id));
        }));
        EXPECT_FALSE(registry->configuration(bot.id)) << "listed once the keyring holds its key";
        keyringQuit::begin(std::chrono::milliseconds(100));
        registry.reset();
    }
    keyringQuit::reset();
    EXPECT_EQ(BackendStore(*defaults, keyring).loadDirectConfigurations().configurations, QList<BackendConfiguration>{bot});

    keyring->failWrites = true;
    keyring->open();
    auto next = makeGatedRegistry();
    ASSERT_TRUE(waitUntil([&] { return !next->isWaitingForKey(bot.id); }));
    pumpEvents();
    EXPECT_EQ(next->status(bot.id), BackendConnectionStatus::offline(registryText::keyLostLastRun));

    const BackendConfiguration refused = directBot(QStringLiteral("direct.refused"));
    EXPECT_FALSE(runSync(next->addDirectConfigurationOnceKeyStored(refused, QStringLiteral("key"))));
    EXPECT_FALSE(next->configuration(refused.id));
    EXPECT_EQ(BackendStore(*defaults, keyring).loadDirectConfigurations().configurations, QList<BackendConfiguration>{bot});
    EXPECT_FALSE(BackendStore(*defaults, keyring).loadUnsavedKeys().contains(refused.id));
}

// Every queue of keyring calls: during a quit it waits no longer than the
// quit allows, whatever the keyring holds.
TEST(KeyringQuit, TheQueuesWaitNoLongerThanTheQuitAllows)
{
    auto keyring = std::make_shared<GatedKeyring>();
    auto queue = std::make_unique<CredentialQueue>(keyring);
    auto cached = std::make_unique<CachedCredentialStore>(keyring);
    (void)queue->store(QStringLiteral("a"), QStringLiteral("account.a"));
    (void)queue->store(QStringLiteral("b"), QStringLiteral("account.b"));
    cached->write(QStringLiteral("c"), QStringLiteral("account.c"));
    ASSERT_TRUE(waitUntil([&] { return keyring->calls().size() == 2; }));

    keyringQuit::begin(std::chrono::milliseconds(200));
    QElapsedTimer quitting;
    quitting.start();
    queue.reset();
    cached.reset();
    // One budget for the lot, not one each.
    EXPECT_LT(quitting.elapsed(), 1500);
    keyringQuit::reset();
    // The held calls come back to nothing that is gone.
    keyring->open();
    QThread::msleep(50);
}
