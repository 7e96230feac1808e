#include "GatewayFixture.h"

#include "GatewayLog.h"
#include "PairingCode.h"
#include "ScriptedBackend.h"

#include <QLoggingCategory>

#include <condition_variable>
#include <mutex>

namespace nemba::test {
namespace {

using State = GatewayServicing::State;
using Warning = GatewayService::Warning;

using GatewayLifecycle = GatewayFixture;

TEST_F(GatewayLifecycle, ServingPublishesAPairingCodeWithTheTicketAndSecret)
{
    startServing();
    const PairingCode code = PairingCode::parse(service->stateText());
    EXPECT_EQ(code.secret, service->pairingSecret());
    EXPECT_EQ(code.ticket, service->ticketDescription());
    EXPECT_EQ(code.name, QStringLiteral("Desk"));
    EXPECT_EQ(keychain->items.value({Storage::service, Storage::secretKeyAccount}).size(), 32);
    EXPECT_EQ(log.count(QStringLiteral("gateway serving as ") + QString::fromLatin1(service->gatewayNodeID().toHex())), 1);
}

TEST_F(GatewayLifecycle, TwoStartsMakeOneAcceptLoop)
{
    make();
    service->start();
    service->start();
    ASSERT_TRUE(waitUntil([&] { return service->state() == State::running; }));
    test::pumpEvents();
    EXPECT_EQ(log.lines().filter(QStringLiteral("gateway serving as")).size(), 1);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("closing gateway endpoint")).isEmpty()) << "nothing superseded";
}

TEST_F(GatewayLifecycle, ARecoveryKeepsTheNodeIDAndTheSecret)
{
    startServing();
    const QByteArray node = service->gatewayNodeID();
    const QByteArray secret = service->pairingSecret();
    const auto firstRun = service->run();

    service->handlePathChange(NetworkPathChange::changed(NetworkPathFingerprint{}));
    ASSERT_TRUE(waitUntil([&] { return service->run() && service->run() != firstRun && service->state() == State::running; }));
    EXPECT_TRUE(firstRun->isStopped());
    EXPECT_EQ(service->gatewayNodeID(), node);
    EXPECT_EQ(service->pairingSecret(), secret);
    EXPECT_FALSE(service->isRecovering());
    EXPECT_EQ(log.count(QStringLiteral("recovering the gateway")), 1);
    EXPECT_EQ(log.count(QStringLiteral("closing gateway endpoint: recovering")), 1);
}

TEST_F(GatewayLifecycle, ALostPathDropsLiveConnectionsButKeepsTheEndpoint)
{
    startServing();
    TestDevice device;
    dial(device);
    ASSERT_TRUE(waitUntil([&] { return service->run()->connections().size() == 1; }));
    service->handlePathChange(NetworkPathChange::lost());
    EXPECT_EQ(wait(device.closed()), closedBy(QStringLiteral("network lost")));
    EXPECT_TRUE(service->run()->connections().isEmpty());
    EXPECT_TRUE(service->run()->endpoint());
    EXPECT_EQ(log.count(QStringLiteral("network path lost; dropping 1 live connection(s)")), 1);
}

TEST_F(GatewayLifecycle, BindFailuresBackOffOnTheBootClock)
{
    keychain->failingReads.insert({Storage::service, Storage::secretKeyAccount});
    make();
    service->start();
    const QList<int> delays{1, 2, 4, 8, 16, 32, 60, 60};
    const auto retries = [&] { return log.lines().filter(QStringLiteral("retrying in")); };
    for (qsizetype attempt = 0; attempt < delays.size(); ++attempt) {
        const int delay = delays.at(attempt);
        ASSERT_TRUE(waitUntil([&] { return retries().size() == attempt + 1; }));
        EXPECT_TRUE(retries().constLast().endsWith(QStringLiteral("; retrying in %1.0 seconds").arg(delay)))
            << qPrintable(retries().constLast());
        EXPECT_EQ(service->state(), State::failed);
        EXPECT_EQ(service->stateText(), GatewayService::bindFailedText());
        clock.advance(std::chrono::seconds(delay - 1));
        test::pumpEvents();
        EXPECT_EQ(retries().size(), attempt + 1) << "not before the delay";
        clock.advance(std::chrono::seconds(1));
    }
    // Once it binds, the next failure starts again at one second.
    keychain->failingReads.clear();
    ASSERT_TRUE(waitUntil([&] { return service->state() == State::running; }));
    EXPECT_EQ(service->attempts(), 0);
}

TEST_F(GatewayLifecycle, UnreadablePairingsKeepTheGatewayFromServing)
{
    keychain->failingReads.insert({Storage::service, Storage::phonesAccount});
    make();
    EXPECT_FALSE(service->rosterAvailable());
    EXPECT_EQ(service->warningMessages(), QStringList{GatewayService::warningText(Warning::rosterUnavailable)});
    service->start();
    ASSERT_TRUE(waitUntil([&] { return service->state() == State::failed; }));
    EXPECT_EQ(service->stateText(), GatewayService::unreadablePairingsText());
    EXPECT_FALSE(service->run());

    keychain->failingReads.clear();
    service->start();
    ASSERT_TRUE(waitUntil([&] { return service->state() == State::running; }));
    EXPECT_TRUE(service->warningMessages().isEmpty());
}

TEST_F(GatewayLifecycle, WarningsListInCaseOrder)
{
    keychain->items.insert({Storage::service, Storage::phonesAccount}, QByteArray("[1]"));
    make();
    EXPECT_EQ(service->warningMessages(), QStringList{GatewayService::warningText(Warning::rosterUnreadable)});
    EXPECT_TRUE(service->rosterAvailable());
}

// A keyring that answers only when the test lets it, like one waiting for an unlock.
class BlockingKeychain final : public Keychain
{
public:
    KeychainRead read(const QString &, const QString &) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        return KeychainRead::missing();
    }
    bool write(const QByteArray &, const QString &, const QString &) override { return true; }
    bool delete_(const QString &, const QString &) override { return true; }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitForReader()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

TEST_F(GatewayLifecycle, ConstructionDoesNotWaitForTheKeyring)
{
    auto blocking = std::make_shared<BlockingKeychain>();
    storage = std::make_shared<Storage>(blocking);
    service = std::make_unique<GatewayService>(dependencies());
    // Constructed while the keyring still holds its answer.
    ASSERT_TRUE(blocking->waitForReader());
    EXPECT_EQ(service->state(), State::idle);
    EXPECT_EQ(service->pairedDeviceCount(), 0);
    service->start();
    EXPECT_EQ(service->state(), State::starting);
    blocking->open();
    EXPECT_TRUE(waitUntil([&] { return service->state() == State::running; }));
}

TEST_F(GatewayLifecycle, ThePairingSecretReachesNoLogLine)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    static QMutex linesMutex;
    static QStringList written;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        QMutexLocker lock(&linesMutex);
        written.append(text);
    });

    startServing();
    QList<QByteArray> secrets{service->pairingSecret()};
    TestDevice device;
    dial(device);
    ask(device, validProof(device), GatewayRequestType::listAgentsWithStatus);
    wait(service->approve(device.nodeID()));
    secrets.append(service->pairingSecret());
    service->newPairingCode();
    secrets.append(service->pairingSecret());
    // Were the code ever logged, the scrubber would take the secret out.
    logInfo(service->stateText(), lcGateway());

    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QMutexLocker lock(&linesMutex);
    const QStringList lines = written + log.lines();
    ASSERT_FALSE(lines.isEmpty());
    for (const QByteArray &secret : std::as_const(secrets)) {
        for (const QString &line : lines) {
            EXPECT_FALSE(line.contains(QString::fromLatin1(secret.toBase64()))) << qPrintable(line);
            EXPECT_FALSE(line.contains(QString::fromLatin1(secret.toHex()))) << qPrintable(line);
        }
    }
}

TEST_F(GatewayLifecycle, AnyChangeOfWhatABackEndWasBuiltFromRetiresIt)
{
    const ManifestAgent manifest{QStringLiteral("a"), QStringLiteral("openclaw"), QStringLiteral("A"), QString(), QString()};
    roster.list = {manifest};
    roster.fingerprints = {{QStringLiteral("a"), QStringLiteral("ws://127.0.0.1:1 main key1")}};
    int builds = 0;
    auto deps = dependencies();
    deps.buildBackend = [&builds](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
        ++builds;
        co_return std::make_shared<ScriptedBackend>(BackendID::managed(QStringLiteral("local"), agentID),
                                                    BackendDescriptor{BackendKind::openclaw(), agentID, QString()});
    };
    service = std::make_unique<GatewayService>(std::move(deps));
    wait(service->initialLoad());
    const auto ask = [&] {
        (void)wait(service->responses().backendFor(QStringLiteral("a")));
        return builds;
    };
    ASSERT_EQ(ask(), 1);

    struct Case
    {
        const char *name;
        QString fingerprint;
        bool rebuilt;
    };
    const Case cases[] = {
        {"nothing changed", QStringLiteral("ws://127.0.0.1:1 main key1"), false},
        {"a new address", QStringLiteral("ws://127.0.0.1:2 main key1"), true},
        {"a new agent id", QStringLiteral("ws://127.0.0.1:2 ops key1"), true},
        {"a new key", QStringLiteral("ws://127.0.0.1:2 ops key2"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = builds;
        roster.fingerprints.insert(QStringLiteral("a"), c.fingerprint);
        roster.replace({manifest});
        pumpEvents();
        EXPECT_EQ(ask(), before + (c.rebuilt ? 1 : 0));
    }
}

} // namespace
} // namespace nemba::test
