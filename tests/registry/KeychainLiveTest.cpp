// These run against the desktop's real Secret Service. keyring-test.sh starts
// them with a private session bus and an unlocked gnome-keyring, or with no
// session bus at all, or runs the launches of a locked-keyring story one by
// one; run any other way they skip.

#include "BackendRegistry.h"
#include "BackendStore.h"
#include "KeychainCredentialStore.h"
#include "SystemKeychain.h"

#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace nemba;

namespace {

const QString kKeychainLiveCurrent = KeychainCredentialStore::currentService;
const QString kKeychainLiveLegacy = KeychainCredentialStore::legacyService;

// Only the presence of the variable counts, so one set to an empty value also enables the tests.
bool keyringIsUp()
{
    return qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING");
}

// Goes by the variable alone and does not probe for a bus.
bool sessionBusIsAbsent()
{
    return qEnvironmentVariableIsSet("NEMBA_TEST_NO_SESSION_BUS");
}

// A new UUID on each call keeps tests and repeated runs from meeting each other's items in the
// same keyring.
QString freshAccount()
{
    return QStringLiteral("backend.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What another Secret Service client finds under QtKeychain's attribute names;
// none when there is no such item.
std::optional<QByteArray> lookUp(const QString &service, const QString &account)
{
    // A separate process asks the keyring, so the answer cannot come from anything cached in this
    // one.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), service,
                                               QStringLiteral("user"), account});
    // Also false when the tool could not be started. The failure is recorded explicitly because
    // several callers expect nullopt and would otherwise pass without any lookup having happened.
    if (!tool.waitForFinished(20000)) {
        ADD_FAILURE() << "secret-tool did not finish";
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    // A crash or a non-zero exit counts as no such item.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    // Untrimmed, since callers compare the stored bytes exactly.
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

    // One entry per attempt, in call order, as the service and the account joined by a space.
    QStringList deletes;

    KeychainRead read(const QString &service, const QString &account) override { return m_inner->read(service, account); }
    QList<KeychainRead> readAll(const QString &service, const QStringList &accounts) override
    {
        return m_inner->readAll(service, accounts);
    }
    bool write(const QByteArray &data, const QString &service, const QString &account) override
    {
        return m_inner->write(data, service, account);
    }
    bool delete_(const QString &service, const QString &account) override
    {
        // Recorded before the call is passed on, so a delete that fails still counts as attempted.
        deletes.append(service + QLatin1Char(' ') + account);
        return m_inner->delete_(service, account);
    }
    // Passed on as well, so that whoever watches through this wrapper still hears of an unlock.
    void watchUnlocks(QObject *context, std::function<void()> unlocked) override
    {
        m_inner->watchUnlocks(context, std::move(unlocked));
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
    // An account never written must read as missing, which is a different answer from unreadable.
    EXPECT_TRUE(store.readCredential(account).isMissing());

    // The last character lies outside ASCII: in UTF-8 it takes two bytes, C3 A9, so a store using
    // another encoding would fail the byte comparison below.
    store.write(QStringLiteral("sk-live-\u00e9"), account);
    EXPECT_EQ(lookUp(kKeychainLiveCurrent, account), QStringLiteral("sk-live-\u00e9").toUtf8());
    EXPECT_EQ(store.readCredential(account), CredentialRead::found(QStringLiteral("sk-live-\u00e9")));

    // Writing an empty key removes the item instead of storing an empty value, so the account
    // reads as missing again.
    store.write(QString(), account);
    EXPECT_EQ(lookUp(kKeychainLiveCurrent, account), std::nullopt);
    EXPECT_TRUE(store.readCredential(account).isMissing());

    // The empty write above already removed the item; a new one is needed for delete_ to have
    // something to remove.
    store.write(QStringLiteral("sk-live-2"), account);
    store.delete_(account);
    EXPECT_EQ(lookUp(kKeychainLiveCurrent, account), std::nullopt);
}

TEST(KeychainLive, ALegacyKeyMovesToTheCurrentServiceWhenRead)
{
    if (!keyringIsUp())
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    const QString account = freshAccount();
    // Written through SystemKeychain directly, because the store's own write goes to the current
    // service and could not set up a legacy item.
    ASSERT_TRUE(SystemKeychain().write(QByteArray("old-key"), kKeychainLiveLegacy, account));
    ASSERT_EQ(lookUp(kKeychainLiveLegacy, account), QByteArray("old-key"));

    KeychainCredentialStore store;
    // The read does the move as a side effect: it returns the old key, leaves a copy under the
    // current service and removes the legacy item. The two lookups check both halves, as a copy
    // without the removal would leave the key in two places.
    EXPECT_EQ(store.read(account), QStringLiteral("old-key"));
    EXPECT_EQ(lookUp(kKeychainLiveCurrent, account), QByteArray("old-key"));
    EXPECT_EQ(lookUp(kKeychainLiveLegacy, account), std::nullopt);
    store.delete_(account);
}

TEST(KeychainLive, CallsFromManyThreadsAreServedOneByOne)
{
    if (!keyringIsUp())
        GTEST_SKIP() << "needs the unlocked keyring of keyring-test.sh";
    // One store is shared by all four threads. They hold it by reference, so they must be joined
    // before it goes out of scope.
    KeychainCredentialStore store;
    QList<QString> accounts;
    for (int i = 0; i < 4; ++i)
        accounts.append(freshAccount());
    std::vector<std::thread> threads;
    for (const QString &account : accounts)
        threads.emplace_back([&store, account] { store.write(account + QStringLiteral("-key"), account); });
    for (std::thread &thread : threads)
        thread.join();
    // Each account's key is derived from its own name, so a reply handed to the wrong caller shows
    // up as a wrong value and not only as a missing one.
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
    // The keychain itself must report a failure here; the store's answers below build on that
    // status.
    EXPECT_EQ(keychain->read(kKeychainLiveCurrent, QStringLiteral("backend.x")).status, KeychainRead::Status::failed);

    KeychainCredentialStore store(keychain);
    EXPECT_TRUE(store.readCredential(QStringLiteral("backend.x")).isUnreadable());
    // read() gives an empty string for an unreadable key, so a caller who must tell the cases
    // apart needs readCredential().
    EXPECT_EQ(store.read(QStringLiteral("backend.x")), QString());
    // With a working keyring an empty write deletes the item. Here the key could not be read, so
    // the delete must not even be attempted, which the recorder confirms.
    store.write(QString(), QStringLiteral("backend.x"));
    EXPECT_TRUE(keychain->deletes.isEmpty());
    EXPECT_FALSE(store.storeCredential(QStringLiteral("k"), QStringLiteral("backend.x")));
}

namespace {

// One launch of the locked-keyring story: keyring-test.sh seeds, locks the
// login collection, launches again, unlocks and launches once more.
QString lockedStoryPhase()
{
    // Empty when the variable is unset, which makes the story test skip.
    return qEnvironmentVariable("NEMBA_TEST_KEYRING_PHASE");
}

// The launches are separate processes that compare against what the seed launch stored, so these
// values must be the same in each of them.
const QString kStoryComputer = QStringLiteral("C1");
const QByteArray kStorySecret = QByteArrayLiteral("pairing-secret-bytes");
const QString kStoryKey = QStringLiteral("sk-story-direct-key");
const QString kStoryManagedKey = QStringLiteral("sk-story-managed-key");

BackendConfiguration storyManagedBot()
{
    return BackendConfiguration::managed(kStoryComputer, QStringLiteral("a"), BackendKind::hermes(), QStringLiteral("Ada"),
                                         QStringLiteral("ns"), QStringLiteral("s"));
}

BackendConfiguration storyDirectBot()
{
    return BackendConfiguration::direct(BackendID{QStringLiteral("d1")}, BackendKind::responses(), QStringLiteral("Web"),
                                        QStringLiteral("ns"), QStringLiteral("s"), QStringLiteral("https://bot.example"));
}

// Builds a real registry over the given defaults and credentials. Backends, computer transport and
// connection supervision are test fakes and network monitoring is off, which leaves the keyring as
// the outside service under test.
std::unique_ptr<BackendRegistry> launch(UserDefaults &defaults, std::shared_ptr<CredentialStore> credentials)
{
    RegistryDependencies deps;
    deps.credentials = std::move(credentials);
    deps.backendFactory = std::make_shared<test::TestBackendFactory>();
    deps.computerTransport = std::make_shared<test::TestComputerTransport>();
    deps.monitorsNetwork = false;
    return std::make_unique<BackendRegistry>(deps, defaults, [](const RegistryDependencies &) {
        return std::make_unique<test::TestConnectionSupervisor>();
    });
}

// A secret as the Secret Service carries it: "(oayays)".
struct ServiceSecret
{
    // The order of the fields follows the signature: o is the session path, the two ay are
    // parameters and value, and s is the content type.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The structure calls supply the parentheses of the signature, and the order of the fields
// supplies the rest. Changing either sends a type the service does not accept.
QDBusArgument &operator<<(QDBusArgument &argument, const ServiceSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// Has to stand at global scope, which is why the anonymous namespace is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(ServiceSecret)

namespace {

// Nothing here receives a secret, but qDBusRegisterMetaType needs both operators to register the
// type. The order must mirror the writing operator.
const QDBusArgument &operator>>(const QDBusArgument &argument, ServiceSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Unlocks the login collection with its password and no prompt, through
// gnome-keyring's own interface, on this process's session bus connection.
bool unlockTheDefaultCollection(const QByteArray &password)
{
    // Must come before the secret is sent, since QtDBus cannot marshal a custom type it has no
    // operators for. Registering again on a later call does no harm.
    qDBusRegisterMetaType<ServiceSecret>();
    // Both calls use this one connection, because a Secret Service session belongs to the client
    // that opened it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QString root = QStringLiteral("/org/freedesktop/secrets");
    QDBusMessage open = QDBusMessage::createMethodCall(service, root, QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("OpenSession"));
    // The second argument is declared as a variant, so the string is wrapped in QDBusVariant; a
    // bare QString would be sent as type s and not match.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    // A successful reply carries the algorithm's output first and the session path second, hence
    // index 1 below. An error reply or a short one ends in false.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return false;
    // The plain algorithm has no parameters to pass, so that field stays empty and value holds the
    // password bytes unchanged.
    const ServiceSecret secret{opened.arguments().at(1).value<QDBusObjectPath>(), {}, password,
                               QStringLiteral("text/plain")};
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        service, root, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")))
           << QVariant::fromValue(secret);
    // True means that the call was answered without a D-Bus error. The caller still has to wait
    // for the registry to read its keys again.
    return bus.call(unlock).type() == QDBusMessage::ReplyMessage;
}

} // namespace

// One test body serves three launches, chosen by the phase: seed fills the defaults and the
// keyring, locked starts over a locked collection and unlocks it midway, and unlocked checks that
// everything survived and then cleans up. The phases depend on that order, as each works on what
// the one before left behind.
TEST(KeychainLive, ALockedCollectionKeepsEveryPairingAndBot)
{
    const QString phase = lockedStoryPhase();
    if (phase.isEmpty())
        GTEST_SKIP() << "a launch of keyring-test.sh's locked mode";
    // The directory comes from the environment so that all launches share the same stored lists.
    UserDefaults defaults(qEnvironmentVariable("NEMBA_TEST_STATE_DIR"), QStringLiteral("registry"));
    auto keychain = std::make_shared<RecordingKeychain>(std::make_shared<SystemKeychain>());
    auto credentials = std::make_shared<KeychainCredentialStore>(keychain);
    const PairedComputer seeded{kStoryComputer, QStringLiteral("Studio"), QStringLiteral("ticket"), kStorySecret, std::nullopt};

    // Seeding uses the store alone and starts no registry, so the next launch is the first to
    // start one over this state.
    if (phase == QStringLiteral("seed")) {
        BackendStore store(defaults, credentials);
        store.saveManagedConfigurations({storyManagedBot()});
        store.saveDirectConfigurations({storyDirectBot()});
        store.savePairedComputers({seeded});
        ASSERT_TRUE(credentials->storeCredential(kStoryKey, BackendID::credentialAccount(storyDirectBot().id)));
        ASSERT_TRUE(credentials->storeCredential(kStoryManagedKey, BackendID::credentialAccount(storyManagedBot().id)));
        // Checks only that an item exists, not its bytes, because the secret is stored in an
        // encoded form.
        ASSERT_TRUE(lookUp(kKeychainLiveCurrent, BackendStore::computerSecretAccount(kStoryComputer)));
        // The next launch is another process and sees only what has reached the disk.
        ASSERT_TRUE(defaults.synchronize());
        return;
    }

    // Takes the raw bytes of the three lists, so a rewrite that changes them is noticed even if it
    // would still load.
    const auto storedLists = [&defaults] {
        return QList<std::optional<QByteArray>>{defaults.data(BackendStore::managedKey),
                                                defaults.data(BackendStore::directKey),
                                                defaults.data(BackendStore::pairedComputersKey)};
    };
    // Taken before the registry exists, so that changes made during start-up are caught too.
    const auto before = storedLists();
    const auto registry = launch(defaults, credentials);
    // The keys and secrets are read after start-up, off this thread.
    EXPECT_TRUE(registry->isWaitingForKey(storyDirectBot().id));
    // Fatal on a timeout, since the checks below need the first round of keyring answers. The wait
    // also ends when the key turned out to be unreadable, as in the locked phase.
    ASSERT_TRUE(test::waitUntil([&] { return !registry->isWaitingForKey(storyDirectBot().id); }));
    EXPECT_EQ(registry->pairedComputers().size(), 1);
    // List equality includes order: the managed bot comes before the direct one.
    EXPECT_EQ(registry->configurations(), (QList<BackendConfiguration>{storyManagedBot(), storyDirectBot()}));

    if (phase == QStringLiteral("locked")) {
        // Everything is still there, only unreadable; nothing is deleted or rewritten.
        ASSERT_EQ(registry->pairedComputers().size(), 1);
        // The computer stays listed with an empty secret; dropping the record would lose the
        // pairing.
        EXPECT_TRUE(registry->pairedComputers().first().secret.isEmpty());
        // A second store over the same defaults and credentials; its paired computers are loaded
        // first, then it is asked about the secret.
        BackendStore store(defaults, credentials);
        (void)store.loadPairedComputers();
        EXPECT_TRUE(store.isComputerSecretUnreadable(kStoryComputer));
        EXPECT_TRUE(credentials->readCredential(BackendID::credentialAccount(storyDirectBot().id)).isUnreadable());
        EXPECT_TRUE(credentials->readCredential(BackendID::credentialAccount(storyManagedBot().id)).isUnreadable());
        // A caller writing back the empty key it was shown deletes nothing.
        credentials->write(QString(), BackendID::credentialAccount(storyDirectBot().id));
        EXPECT_TRUE(keychain->deletes.isEmpty()) << keychain->deletes.join(QLatin1Char(' ')).toStdString();
        // Compares against the bytes from before start-up, so it covers the launch, the extra load
        // and the empty write together.
        EXPECT_EQ(storedLists(), before);

        // Unlocked while the app runs, as the person's answer to the prompt does:
        // what was unreadable is read again without a restart.
        ASSERT_TRUE(unlockTheDefaultCollection(QByteArrayLiteral("pw")));
        // Key and computer secret are awaited separately, so neither has to arrive first.
        EXPECT_TRUE(test::waitUntil([&] { return registry->apiKey(storyDirectBot().id) == kStoryKey; }));
        EXPECT_TRUE(test::waitUntil([&] {
            return !registry->pairedComputers().isEmpty() && registry->pairedComputers().first().secret == kStorySecret;
        }));
        // Not awaited, so the managed key must be in by the time the two waits above have ended.
        EXPECT_EQ(registry->apiKey(storyManagedBot().id), kStoryManagedKey);
    } else {
        // Any phase other than seed and locked lands here, so a misspelt one fails instead of
        // passing unnoticed.
        ASSERT_EQ(phase, QStringLiteral("unlocked"));
        // Compares whole records, secret included, with what the seed launch saved.
        EXPECT_EQ(registry->pairedComputers(), QList<PairedComputer>{seeded});
        EXPECT_EQ(registry->apiKey(storyDirectBot().id), kStoryKey);
        EXPECT_EQ(registry->apiKey(storyManagedBot().id), kStoryManagedKey);
        // Once its key has been read, the bot is plainly not connected, with no word about the
        // keyring.
        EXPECT_EQ(registry->status(storyDirectBot().id), BackendConnectionStatus::offline(QStringLiteral("Not connected")));
        // Only the last launch removes the three seeded items, since the earlier ones must leave
        // them for the next.
        for (const QString &account : {BackendStore::computerSecretAccount(kStoryComputer),
                                       BackendID::credentialAccount(storyDirectBot().id),
                                       BackendID::credentialAccount(storyManagedBot().id)})
            credentials->delete_(account);
    }
    // Reached by the locked and unlocked phases; seed has done its own synchronize and returned.
    EXPECT_TRUE(defaults.synchronize());
}
