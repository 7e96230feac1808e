// A keyring that is slow to answer each call (one waiting for its unlock
// prompt) never stops the UI thread once the window is up: through the rest of
// start-up, New Chat, typing, adding a bot and editing one, pairing a computer
// and forgetting it, a heartbeat on the UI thread keeps beating, and no call
// is made on the UI thread or waited for there.
#include "AppFakes.h"

#include "ConnectionManager.h"
#include "DirectAgentEditorModel.h"
#include "GatewayAgentRoster.h"
#include "GatewayAppDelegate.h"
#include "InMemoryCredentialStore.h"
#include "LiveGatewaySide.h"
#include "ChatCommandRouter.h"
#include "NembaApp.h"
#include "NembaProviderRowModel.h"
#include "NembaProviderStore.h"
#include "RegistryTexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <chrono>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;

// Beats of the UI thread's heartbeat so far, read by the keyring's thread.
std::atomic<int> uiBeats = 0;

// How long a keyring call waits for the UI thread to beat before it counts
// the UI thread as waiting on it: far above any pause of its own.
constexpr auto kStuck = 10s;

// What a slow keyring takes to answer. A UI thread waiting for one answer is
// caught by the answer itself, not by the length of the wait.
constexpr auto kKeyringDelay = 200ms;

// Every call waits `delay` first and is counted when it comes from the UI
// thread. While watching, it then answers only once the UI thread has beaten
// again: a UI thread that waits for the answer cannot beat, so the call
// counts it after kStuck and answers.
class SlowKeyring final : public InMemoryCredentialStore
{
public:
    explicit SlowKeyring(std::chrono::milliseconds delay)
        : m_delay(delay)
    {
    }

    [[nodiscard]] bool answersAtOnce() const override { return false; }

    std::atomic<bool> watching = false;
    std::atomic<int> uiThreadCalls = 0;
    std::atomic<int> uiThreadWaits = 0;
    std::atomic<bool> refusesWrites = false;

    void put(const QString &secret, const QString &account) { (void)InMemoryCredentialStore::writeItem(secret, account); }
    [[nodiscard]] QString peek(const QString &account) { return InMemoryCredentialStore::readItem(account).secret(); }

protected:
    CredentialRead readItem(const QString &account) override
    {
        wait();
        return InMemoryCredentialStore::readItem(account);
    }
    QList<CredentialRead> readItems(const QStringList &accounts) override
    {
        wait();
        QList<CredentialRead> reads;
        for (const QString &account : accounts)
            reads.append(InMemoryCredentialStore::readItem(account));
        return reads;
    }
    bool writeItem(const QString &secret, const QString &account) override
    {
        wait();
        return !refusesWrites && InMemoryCredentialStore::writeItem(secret, account);
    }
    bool deleteItem(const QString &account) override
    {
        wait();
        return InMemoryCredentialStore::deleteItem(account);
    }

private:
    void wait()
    {
        const bool onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (watching && onUiThread)
            ++uiThreadCalls;
        QThread::msleep(static_cast<unsigned long>(m_delay.count()));
        if (!watching || onUiThread)
            return;
        const int before = uiBeats;
        QElapsedTimer waited;
        waited.start();
        while (watching && uiBeats == before) {
            if (waited.elapsed() >= std::chrono::milliseconds(kStuck).count()) {
                ++uiThreadWaits;
                return;
            }
            QThread::msleep(1);
        }
    }

    std::chrono::milliseconds m_delay;
};

// The longest time the UI thread may go without running its timer: above
// what a sanitized build's own work and a busy two-core machine's scheduling
// give (pauses near 2 s were seen there).
constexpr qint64 kLongestFairPauseMs = 4000;

class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++uiBeats;
            const qint64 pause = m_clock.restart();
            m_longest = std::max(m_longest, pause);
            m_phaseLongest = std::max(m_phaseLongest, pause);
        });
        m_clock.start();
        m_timer.start();
    }

    [[nodiscard]] qint64 longestPauseMs() const { return m_longest; }
    // Counts pauses from now on only: the time until now was the UI thread's own work.
    void restart()
    {
        m_clock.restart();
        m_longest = 0;
        m_phaseLongest = 0;
    }
    // Ends the phase `name`: its longest pause is kept for the report.
    void endPhase(const char *name)
    {
        m_phases.append(QStringLiteral("%1 %2 ms").arg(QLatin1String(name)).arg(m_phaseLongest));
        m_phaseLongest = 0;
    }
    [[nodiscard]] QString phases() const { return m_phases.join(QStringLiteral(", ")); }

private:
    QStringList m_phases;
    qint64 m_phaseLongest = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Runs the event loop until `holds` (bounded only so that a fault ends the test).
bool runUntil(const std::function<bool()> &holds, std::chrono::milliseconds bound = 60s)
{
    QElapsedTimer clock;
    clock.start();
    while (!holds() && clock.elapsed() < bound.count()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return holds();
}

void runFor(std::chrono::milliseconds time)
{
    QElapsedTimer clock;
    clock.start();
    (void)runUntil([&] { return clock.elapsed() >= time.count(); });
}

BackendConfiguration directBot(const QString &id, const QString &endpoint)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), QStringLiteral("One"), QStringLiteral("ns"),
                                        QString(), endpoint, std::nullopt);
}

// Saves through the editor and waits for it to close.
void saveAndWait(DirectAgentEditorModel &editor)
{
    bool finished = false;
    QObject::connect(&editor, &DirectAgentEditorModel::finished, [&finished] { finished = true; });
    editor.save();
    EXPECT_TRUE(runUntil([&] { return finished; }));
}

TEST(KeyringHeartbeatTest, AKeyringThatWaitsNeverStopsTheWindow)
{
    QTemporaryDir root;
    CallLog log;
    FakeGatewaySide gatewaySide{log};
    RecordingChatSide chatSide{log};
    std::unique_ptr<UserDefaults> standard = UserDefaults::inMemory();
    std::unique_ptr<UserDefaults> registryDefaults = UserDefaults::inMemory();
    auto keyring = std::make_shared<SlowKeyring>(kKeyringDelay);

    const BackendConfiguration one = directBot(QStringLiteral("direct.one"), QStringLiteral("https://one.example"));
    BackendStore(*registryDefaults, std::make_shared<InMemoryCredentialStore>()).saveDirectConfigurations({one});
    keyring->put(QStringLiteral("key-one"), BackendID::credentialAccount(one.id));

    GatewayAppDelegate delegate(gatewaySide, false,
                                GatewayAppDelegate::Places{root.filePath(QStringLiteral("Caches")),
                                                           root.filePath(QStringLiteral("Omp")), QDBusConnection(QString())});
    const auto makeRegistry = [&](bool) {
        RegistryDependencies deps = RegistryDependencies::live(std::make_shared<TestBackendFactory>(),
                                                               std::make_shared<TestComputerTransport>(), nullptr);
        deps.credentials = keyring;
        deps.monitorsNetwork = false;
        return std::make_unique<BackendRegistry>(deps, *registryDefaults, ConnectionManager::supervisorFactory());
    };
    // Start-up asks the keyring for the keys and goes on: the window's first
    // frame does not wait for the keyring's answer, which can come only once
    // the UI thread beats.
    Heartbeat heartbeat;
    keyring->watching = true;
    QElapsedTimer constructing;
    constructing.start();
    NembaApp app({delegate, chatSide, makeRegistry, *standard, root.path(), false});
    const auto stopWatching = qScopeGuard([&] { keyring->watching = false; });
    BackendRegistry &registry = app.registry();
    EXPECT_LT(constructing.elapsed(), kLongestFairPauseMs);
    EXPECT_TRUE(registry.isWaitingForKey(one.id));
    EXPECT_EQ(registry.status(one.id), BackendConnectionStatus::offline(registryText::waitingForKeyring));
    heartbeat.restart();

    // The rest of start-up: the keys come in, then the first connection checks.
    ASSERT_TRUE(runUntil([&] { return !registry.isWaitingForKey(one.id); }));
    ASSERT_EQ(registry.apiKey(one.id), QStringLiteral("key-one"));
    runFor(1s);
    heartbeat.endPhase("start-up");
    // New Chat, then a draft typed a key at a time.
    app.chatCommandRouter().requestNewChat();
    runFor(100ms);
    const QString typed = QStringLiteral("Hello there");
    for (qsizetype i = 1; i <= typed.size(); ++i) {
        app.chatCoordinator()->setDraftText(typed.left(i));
        runFor(20ms);
    }
    heartbeat.endPhase("new chat and typing");

    // A new bot, whose key the keyring is slow to store.
    DirectAgentEditorModel adding(registry, std::nullopt);
    adding.setName(QStringLiteral("Two"));
    adding.setEndpoint(QStringLiteral("https://two.example"));
    adding.setKey(QStringLiteral("key-two"));
    saveAndWait(adding);
    heartbeat.endPhase("adding");
    // The first bot with a new key, then with its name only.
    DirectAgentEditorModel editing(registry, registry.configuration(one.id));
    editing.setKey(QStringLiteral("key-one-new"));
    saveAndWait(editing);
    DirectAgentEditorModel renaming(registry, registry.configuration(one.id));
    renaming.setName(QStringLiteral("Renamed"));
    saveAndWait(renaming);
    heartbeat.endPhase("editing");

    // A paired computer: its secret stored, replaced, then forgotten.
    const QString computerAccount = BackendStore::computerSecretAccount(QStringLiteral("C1"));
    QCoro::Task<> pairing = registry.addPairedComputer(
        PairedComputer{QStringLiteral("C1"), QStringLiteral("Studio"), QStringLiteral("ticket-1"), "secret-1", std::nullopt});
    EXPECT_TRUE(runUntil([&] { return pairing.isReady(); }));
    heartbeat.endPhase("pairing");
    QCoro::Task<> repairing = registry.updatePairedComputer(
        PairedComputer{QStringLiteral("C1"), QStringLiteral("Studio"), QStringLiteral("ticket-1"), "secret-2", std::nullopt}, false);
    EXPECT_TRUE(runUntil([&] { return repairing.isReady(); }));
    EXPECT_EQ(registry.pairedComputer(QStringLiteral("C1"))->secret, "secret-2");
    EXPECT_FALSE(keyring->peek(computerAccount).isEmpty());
    heartbeat.endPhase("pairing again");
    (void)registry.removePairedComputer(QStringLiteral("C1"));
    EXPECT_TRUE(runUntil([&] { return keyring->peek(computerAccount).isEmpty(); }));
    runFor(200ms);
    heartbeat.endPhase("forgetting");
    std::cout << "longest UI-thread pauses: " << heartbeat.phases().toStdString() << std::endl;

    // No keyring call is made on the UI thread at all, and no wait on it: the
    // UI thread's own work here (saving a bot, rebuilding its back end) took 80
    // to 250 ms at load 15.
    EXPECT_EQ(keyring->uiThreadCalls, 0);
    EXPECT_EQ(keyring->uiThreadWaits, 0);
    EXPECT_LT(heartbeat.longestPauseMs(), kLongestFairPauseMs);
    ASSERT_EQ(registry.configurations().size(), 2);
    const BackendID two = registry.configurations().at(1).id;
    EXPECT_EQ(keyring->peek(BackendID::credentialAccount(two)), QStringLiteral("key-two"));
    EXPECT_EQ(keyring->peek(BackendID::credentialAccount(one.id)), QStringLiteral("key-one-new"));
    EXPECT_EQ(registry.configuration(one.id)->name, QStringLiteral("Renamed"));
    EXPECT_EQ(registry.apiKey(one.id), QStringLiteral("key-one-new"));
}

// The Providers pane over the same keyring: opening it, editing a provider's
// key and saving it are answered from memory; the key reaches the keyring on
// the keyring's own thread.
TEST(KeyringHeartbeatTest, TheProvidersPaneNeverWaitsOnTheKeyring)
{
    QTemporaryDir root;
    const QString account = NembaProviderStore::keyAccount(QStringLiteral("anthropic"));
    // A provider set up in an earlier run: its install on disk, its key in the keyring.
    (void)NembaProviderStore(root.path(), std::make_shared<InMemoryCredentialStore>())
        .install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral("sk-first"));
    auto keyring = std::make_shared<SlowKeyring>(kKeyringDelay);
    keyring->put(QStringLiteral("sk-first"), account);

    LiveGatewaySideFactory factory({});
    const std::shared_ptr<QObject> made = factory.makeProviders(root.path(), keyring);
    auto *providers = qobject_cast<NembaProviderStore *>(made.get());
    ASSERT_NE(providers, nullptr);

    Heartbeat heartbeat;
    keyring->watching = true;
    const auto stopWatching = qScopeGuard([&] { keyring->watching = false; });
    EmptyGatewayAgentRoster roster(std::make_shared<InMemoryCredentialStore>());
    NembaProviderSettingsModel pane(roster, *providers);
    (void)providers->isConfigured(QStringLiteral("anthropic"), true);
    NembaProviderRowModel *row = pane.row(NembaProviderChoice::anthropic);
    ASSERT_NE(row, nullptr);
    // Once the keyring has answered, editing shows the stored key and readiness follows it.
    EXPECT_TRUE(runUntil([&] {
        row->beginEditing();
        return row->key() == QStringLiteral("sk-first");
    }));
    EXPECT_TRUE(providers->isConfigured(QStringLiteral("anthropic"), true));

    row->setKey(QStringLiteral("sk-second"));
    row->commit();
    EXPECT_FALSE(row->isEditing());
    EXPECT_TRUE(row->failureText().isEmpty());
    row->beginEditing();
    EXPECT_EQ(row->key(), QStringLiteral("sk-second"));
    EXPECT_TRUE(runUntil([&] { return keyring->peek(account) == QStringLiteral("sk-second"); }));

    EXPECT_EQ(keyring->uiThreadCalls, 0);
    EXPECT_EQ(keyring->uiThreadWaits, 0);
    EXPECT_LT(heartbeat.longestPauseMs(), kLongestFairPauseMs);
}

// A key the keyring refuses after the pane was answered reaches the row: the
// row says so, the key is not shown as saved, and a later save clears it.
TEST(KeyringHeartbeatTest, AProviderKeyTheKeyringRefusesIsShownOnItsRow)
{
    QTemporaryDir root;
    const QString account = NembaProviderStore::keyAccount(QStringLiteral("anthropic"));
    auto keyring = std::make_shared<SlowKeyring>(0ms);
    keyring->refusesWrites = true;

    LiveGatewaySideFactory factory({});
    const std::shared_ptr<QObject> made = factory.makeProviders(root.path(), keyring);
    auto *providers = qobject_cast<NembaProviderStore *>(made.get());
    ASSERT_NE(providers, nullptr);
    EmptyGatewayAgentRoster roster(std::make_shared<InMemoryCredentialStore>());
    NembaProviderSettingsModel pane(roster, *providers);
    NembaProviderRowModel *row = pane.row(NembaProviderChoice::anthropic);
    NembaProviderRowModel *other = pane.row(NembaProviderChoice::openAI);
    ASSERT_NE(row, nullptr);

    row->beginEditing();
    row->setKey(QStringLiteral("sk-refused"));
    row->commit();
    EXPECT_TRUE(row->failureText().isEmpty());
    EXPECT_TRUE(runUntil([&] { return row->failureText() == registryText::keyNotStored; }));
    EXPECT_TRUE(other->failureText().isEmpty());
    // What the keyring holds (nothing) is read again, not the refused key.
    EXPECT_TRUE(runUntil([&] { return providers->credentials().readCredential(account) == CredentialRead::missing(); }));
    row->beginEditing();
    EXPECT_TRUE(row->key().isEmpty());
    EXPECT_FALSE(providers->isConfigured(QStringLiteral("anthropic"), true));

    keyring->refusesWrites = false;
    row->setKey(QStringLiteral("sk-kept"));
    row->commit();
    EXPECT_TRUE(row->failureText().isEmpty());
    EXPECT_TRUE(runUntil([&] { return keyring->peek(account) == QStringLiteral("sk-kept"); }));
    runFor(50ms);
    EXPECT_TRUE(row->failureText().isEmpty());
}

} // namespace
} // namespace nemba::test
