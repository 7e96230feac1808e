// The memory-first store over a keyring that holds every call until the test
// lets it go: the UI thread is answered at once and never reaches the keyring;
// what it writes is seen at once and reaches the keyring in order.
#include "CachedCredentialStore.h"
#include "fakes/GatedKeyring.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace nemba;
using nemba::test::GatedKeyring;

namespace {

const QString kOne = QStringLiteral("nemba-provider.anthropic");
const QString kTwo = QStringLiteral("nemba-provider.openai");

} // namespace

TEST(CachedCredentialStore, TheUiThreadIsAnsweredFromMemoryWhileTheKeyringHolds)
{
    auto keyring = std::make_shared<GatedKeyring>();
    keyring->put(QStringLiteral("key-one"), kOne);
    int loaded = 0;
    {
        CachedCredentialStore store(keyring, {kOne});
        store.setLoadedHook([&loaded] { ++loaded; });

        // Held by the keyring: not known yet, answered at once.
        EXPECT_EQ(store.readCredential(kOne), CredentialRead::unreadable());
        EXPECT_EQ(store.readCredential(kTwo), CredentialRead::unreadable());
        // A write is seen at once, before the keyring has it.
        store.write(QStringLiteral("key-two"), kTwo);
        EXPECT_EQ(store.read(kTwo), QStringLiteral("key-two"));

        keyring->release(10);
        ASSERT_TRUE(test::waitUntil([&] { return loaded >= 1 && store.read(kOne) == QStringLiteral("key-one"); }));
        store.delete_(kOne);
        EXPECT_EQ(store.readCredential(kOne), CredentialRead::missing());
    }
    // The destructor waited for the queue: every call reached the keyring, in order, none from the UI thread.
    EXPECT_EQ(keyring->uiThreadCalls, 0);
    const QStringList calls = keyring->calls();
    ASSERT_GE(calls.size(), 3);
    EXPECT_EQ(calls.first(), QStringLiteral("read ") + kOne);
    EXPECT_TRUE(calls.contains(QStringLiteral("write ") + kTwo));
    EXPECT_EQ(calls.last(), QStringLiteral("delete ") + kOne);
    EXPECT_EQ(keyring->peek(kTwo), QStringLiteral("key-two"));
    EXPECT_EQ(keyring->peek(kOne), QString());
}

TEST(CachedCredentialStore, AWriteMadeDuringAFetchIsNotUndoneByIt)
{
    auto keyring = std::make_shared<GatedKeyring>();
    keyring->put(QStringLiteral("old"), kOne);
    CachedCredentialStore store(keyring, {kOne});
    // The fetch is under way (held); the person saves a new key meanwhile.
    ASSERT_TRUE(test::waitUntil([&] { return !keyring->calls().isEmpty(); }));
    store.write(QStringLiteral("new"), kOne);
    keyring->release(10);
    // The fetch finds "old" but the newer write stands, here and in the keyring.
    EXPECT_TRUE(test::waitUntil([&] { return keyring->peek(kOne) == QStringLiteral("new"); }));
    test::pumpEvents();
    EXPECT_EQ(store.read(kOne), QStringLiteral("new"));
}

TEST(CachedCredentialStore, OtherThreadsReadThroughAndAFailedWriteIsTold)
{
    auto keyring = std::make_shared<GatedKeyring>();
    keyring->put(QStringLiteral("key-one"), kOne);
    CachedCredentialStore store(keyring);
    keyring->release(10);
    // A worker (a helper's launch) may wait: it reads the keyring itself.
    std::future<CredentialRead> worker = std::async(std::launch::async, [&store] { return store.readCredential(kOne); });
    EXPECT_EQ(worker.get(), CredentialRead::found(QStringLiteral("key-one")));
    EXPECT_EQ(keyring->calls(), QStringList{QStringLiteral("read ") + kOne});
    // Known from then on, also to the UI thread.
    EXPECT_EQ(store.read(kOne), QStringLiteral("key-one"));

    QStringList failed;
    store.setWriteFailedHook([&failed](const QString &account) { failed.append(account); });
    keyring->failWrites = true;
    keyring->put(QStringLiteral("old-two"), kTwo);
    store.write(QStringLiteral("key-two"), kTwo);
    EXPECT_TRUE(test::waitUntil([&] { return !failed.isEmpty(); }));
    EXPECT_EQ(failed, QStringList{kTwo});
    // The refused key is not shown as saved: the keyring's own is read again.
    EXPECT_TRUE(test::waitUntil([&] { return store.read(kTwo) == QStringLiteral("old-two"); }));
    EXPECT_EQ(keyring->uiThreadCalls, 0);
}
