// These run against the desktop's real Secret Service. keyring-test.sh starts
// them with a private session bus and an unlocked gnome-keyring, or with no
// session bus at all; run any other way they skip.

#include "KeychainCredentialStore.h"
#include "SystemKeychain.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace nemba;

namespace {

const QString kCurrent = KeychainCredentialStore::currentService;
const QString kLegacy = KeychainCredentialStore::legacyService;

bool keyringIsUp()
{
    return qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING");
}

bool sessionBusIsAbsent()
{
    return qEnvironmentVariableIsSet("NEMBA_TEST_NO_SESSION_BUS");
}

QString freshAccount()
{
    return QStringLiteral("backend.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What another Secret Service client finds under QtKeychain's attribute names;
// none when there is no such item.
std::optional<QByteArray> lookUp(const QString &service, const QString &account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), service,
                                               QStringLiteral("user"), account});
    if (!tool.waitForFinished(20000)) {
        ADD_FAILURE() << "secret-tool did not finish";
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// Passes every call on and records deletes, to show that none is attempted.
class RecordingKeychain final : public Keychain
{
public:
    explicit RecordingKeychain(std::shared_ptr<Keychain> inner)
        : m_inner(std::move(inner))
    {
    }

    QStringList deletes;

    KeychainRead read(const QString &service, const QString &account) override { return m_inner->read(service, account); }
    bool write(const QByteArray &data, const QString &service, const QString &account) override
    {
        return m_inner->write(data, service, account);
    }
    bool delete_(const QString &service, const QString &account) override
    {
        deletes.append(service + QLatin1Char(' ') + account);
        return m_inner->delete_(service, account);
    }

private:
    std::shared_ptr<Keychain> m_inner;
};

} // namespace

TEST(KeychainLive, AKeyIsStoredWhereOtherClientsFindItAndGoesWithADelete)
{
    if (!keyringIsUp())
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    KeychainCredentialStore store;
    const QString account = freshAccount();
    EXPECT_TRUE(store.readCredential(account).isMissing());

    store.write(QStringLiteral("sk-live-\u00e9"), account);
    EXPECT_EQ(lookUp(kCurrent, account), QStringLiteral("sk-live-\u00e9").toUtf8());
    EXPECT_EQ(store.readCredential(account), CredentialRead::found(QStringLiteral("sk-live-\u00e9")));

    store.write(QString(), account);
    EXPECT_EQ(lookUp(kCurrent, account), std::nullopt);
    EXPECT_TRUE(store.readCredential(account).isMissing());

    store.write(QStringLiteral("sk-live-2"), account);
    store.delete_(account);
    EXPECT_EQ(lookUp(kCurrent, account), std::nullopt);
}

TEST(KeychainLive, ALegacyKeyMovesToTheCurrentServiceWhenRead)
{
    if (!keyringIsUp())
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    const QString account = freshAccount();
    ASSERT_TRUE(SystemKeychain().write(QByteArray("old-key"), kLegacy, account));
    ASSERT_EQ(lookUp(kLegacy, account), QByteArray("old-key"));

    KeychainCredentialStore store;
    EXPECT_EQ(store.read(account), QStringLiteral("old-key"));
    EXPECT_EQ(lookUp(kCurrent, account), QByteArray("old-key"));
    EXPECT_EQ(lookUp(kLegacy, account), std::nullopt);
    store.delete_(account);
}

TEST(KeychainLive, CallsFromManyThreadsAreServedOneByOne)
{
    if (!keyringIsUp())
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    KeychainCredentialStore store;
    QList<QString> accounts;
    for (int i = 0; i < 4; ++i)
        accounts.append(freshAccount());
    std::vector<std::thread> threads;
    for (const QString &account : accounts)
        threads.emplace_back([&store, account] { store.write(account + QStringLiteral("-key"), account); });
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &account : accounts) {
        EXPECT_EQ(store.read(account), account + QStringLiteral("-key"));
        store.delete_(account);
    }
}

TEST(KeychainLive, WithoutASessionBusKeysAreUnreadableAndNeverDeleted)
{
    if (!sessionBusIsAbsent())
        GTEST_SKIP() << "needs the bus-less environment of keyring-test.sh";
    auto keychain = std::make_shared<RecordingKeychain>(std::make_shared<SystemKeychain>());
    EXPECT_EQ(keychain->read(kCurrent, QStringLiteral("backend.x")).status, KeychainRead::Status::failed);

    KeychainCredentialStore store(keychain);
    EXPECT_TRUE(store.readCredential(QStringLiteral("backend.x")).isUnreadable());
    EXPECT_EQ(store.read(QStringLiteral("backend.x")), QString());
    store.write(QString(), QStringLiteral("backend.x"));
    EXPECT_TRUE(keychain->deletes.isEmpty());
    EXPECT_FALSE(store.storeCredential(QStringLiteral("k"), QStringLiteral("backend.x")));
}
