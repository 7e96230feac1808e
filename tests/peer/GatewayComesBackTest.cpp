// A paired device finds this computer's gateway again by itself: after the
// gateway restarts (same key, same port, unless that port is taken) and after
// this computer's addresses change. Real QUIC over loopback.
#include "GatewayService.h"
#include "KeychainPairingStorage.h"
#include "OneAgentGateway.h"
#include "OvriComputerTransport.h"
#include "TestDevice.h"

#include "ComputerUnreachableError.h"
#include "Endpoint.h"
#include "EndpointBuilder.h"
#include "EndpointAddr.h"
#include "EndpointTicket.h"
#include "Incoming.h"
#include "GatewayRejection.h"
#include "LocalDiscovery.h"
#include "NembaWire.h"
#include "LogCapture.h"
#include "PairingCode.h"
#include "ScriptedBackend.h"
#include "SecretKey.h"
#include "TestSupport.h"
#include "fakes/TestDeadlineClock.h"
#include "fakes/TestKeychain.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/Log.h"
#include "foundation/time/ManualClock.h"

#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Reports an address change whenever the test says so.
class ScriptedAddressWatcher final : public LocalAddressWatching
{
public:
    // Nothing of the system is watched; the handler is kept for report() to call.
    void start(ChangeHandler handler) override { m_handler = std::move(handler); }
    void report() const
    {
        // A report before start() has no one to tell and does nothing.
        if (m_handler)
            m_handler();
    }

private:
    ChangeHandler m_handler;
};

// The local network as DNS-SD would give it: what the gateway announced last,
// at the loopback address, unless the test names somewhere else.
class LoopbackNetwork final : public GatewayAnnouncing, public GatewayFinding
{
public:
    struct Announcement
    {
        QString nodeID;
        quint16 port = 0;
    };
    QList<Announcement> announced;
    // Withdrawing is counted but takes nothing off the list, so find() goes on answering with a
    // stopped gateway's last announcement.
    int withdrawals = 0;
    // Lets a test tell whether the device got through with its ticket alone or had to ask the
    // network.
    QStringList lookups;
    // Answers every lookup when set, in place of the announcement.
    std::optional<QString> forged;

    void announce(const QString &nodeID, quint16 port) override { announced.append({nodeID, port}); }
    void withdraw() override { ++withdrawals; }
    QCoro::Task<QStringList> find(QString nodeID) override
    {
        // Recorded before the forged answer is considered, so those lookups count as well.
        lookups.append(nodeID);
        if (forged)
            co_return QStringList{*forged};
        // Searches from the newest back: after a gateway has moved, both its ports are in the list
        // and the later one must win.
        for (qsizetype i = announced.size() - 1; i >= 0; --i) {
            if (announced.at(i).nodeID == nodeID)
                co_return QStringList{QStringLiteral("127.0.0.1:%1").arg(announced.at(i).port)};
        }
        // An id nobody announced gives an empty list, not an error.
        co_return QStringList();
    }
};

// The device gives up on a silent computer after 1.5 s instead of 30 s, and
// on a dial that no one answers after 1.5 s instead of 10 s.
class QuickToGiveUpPreset final : public ovri::Preset
{
public:
    void apply(std::shared_ptr<ovri::EndpointBuilder> builder) override
    {
        // The minimal preset goes first and the shorter limits are laid on top of it.
        builder->apply_minimal();
        ovri::quic::TestSettings settings;
        settings.idleTimeoutMs = 1500;
        settings.handshakeTimeoutMs = 1500;
        builder->test_settings(settings);
    }
};

// A dial against a silent address keeps retransmitting its first packet with a
// growing back-off, as in production, instead of giving up within a second.
class PatientDialPreset final : public ovri::Preset
{
public:
    void apply(std::shared_ptr<ovri::EndpointBuilder> builder) override
    {
        builder->apply_minimal();
        ovri::quic::TestSettings settings;
        // Longer than the tests that use this preset wait, so a silent dial is still under way
        // when they look. The handshake limit is left as it comes.
        settings.idleTimeoutMs = 20000;
        builder->test_settings(settings);
    }
};

void tuneDeviceForLoopback(ovri::EndpointOptions &options)
{
    options.preset = std::make_shared<QuickToGiveUpPreset>();
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    options.bind_addr = QStringLiteral("127.0.0.1:0");
}

// Returns 0 for a ticket without addresses, which is why callers check for 0 before they rely on
// the port.
quint16 ticketPort(const QString &ticket)
{
    const QStringList addresses = ovri::EndpointTicket::from_string(ticket).endpoint_addr().direct_addresses();
    return addresses.isEmpty() ? 0 : ovri::IpSocketAddress::parse(addresses.constFirst()).port;
}

QStringList ticketAddresses(const QString &ticket)
{
    return ovri::EndpointTicket::from_string(ticket).endpoint_addr().direct_addresses();
}

// Holds one gateway and one paired device. Tests stop and start the gateway around the device,
// while the keychain, the roster and the network stay. What a new gateway knows of the old one
// therefore comes through the keychain.
class GatewayComesBack : public ::testing::Test
{
protected:
    // The keyring outlives every gateway: it holds the key, the port and the devices.
    std::shared_ptr<TestKeychain> keychain = std::make_shared<TestKeychain>();
    // Made once per test, so a device rebuilt by makeDevice() is the same device to the gateway.
    QByteArray deviceKey = ovri::SecretKey::generate().to_bytes();
    ManualClock clock;
    // Built on the clock, which must be declared before it.
    std::shared_ptr<TestDeadlineClock> deadlines = std::make_shared<TestDeadlineClock>(clock);
    QTemporaryDir scratch;
    OneAgentRoster roster;
    // Declared after the clock and the roster, which it uses through plain pointers, so it is
    // destroyed before them.
    std::unique_ptr<GatewayService> gateway;
    // Points into the running gateway, which owns the watcher; null while there is no gateway.
    ScriptedAddressWatcher *addresses = nullptr;
    std::shared_ptr<OvriComputerTransport> device;
    // Kept as they were at pairing and not refreshed when the gateway moves. Later requests use
    // them as a device would that knows nothing newer.
    QString pairedTicket;
    QByteArray pairedSecret;
    std::shared_ptr<LoopbackNetwork> network = std::make_shared<LoopbackNetwork>();
    // The tickets the device reported after finding the gateway at another address.
    QStringList foundTickets;

    void SetUp() override { makeDevice(tuneDeviceForLoopback); }

    // May be called again to swap in a device tuned differently. The new one starts without links
    // or a drop handler, so a test calls this before it pairs or sets one.
    void makeDevice(std::function<void(ovri::EndpointOptions &)> tune)
    {
        OvriComputerTransport::Dependencies transportDeps;
        transportDeps.finder = network;
        transportDeps.deviceName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Laptop"); };
        // The key is captured by value, and a copy is returned because a lambda's captures are
        // const.
        transportDeps.identityKey = [key = deviceKey]() -> QCoro::Task<QByteArray> { co_return QByteArray(key); };
        transportDeps.clock = deadlines;
        transportDeps.tuneEndpoint = std::move(tune);
        device = std::make_shared<OvriComputerTransport>(std::move(transportDeps));
        device->setAddressFoundHandler([this](const QString &, const QString &ticket) { foundTickets.append(ticket); });
    }

    void TearDown() override
    {
        // The device's handler appends to a member of this fixture, so the fixture lets go of the
        // device while its members are still there.
        device.reset();
        stopGateway();
    }

    // Builds a whole new service each time, as a restarted program would. An ASSERT that fails in
    // here ends this method but not the test that called it.
    void startGateway()
    {
        GatewayService::Dependencies deps;
        deps.roster = &roster;
        deps.inboxFolder = scratch.path() + QStringLiteral("/Inbox");
        deps.storage = std::make_shared<KeychainPairingStorage>(keychain);
        deps.buildBackend = [](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            co_return std::make_shared<ScriptedBackend>(BackendID::managed(QStringLiteral("local"), agentID),
                                                        BackendDescriptor{BackendKind::hermes(), QStringLiteral("Writer"), QString()});
        };
        deps.clock = &clock;
        deps.deadlineClock = deadlines;
        deps.pathMonitor = [] { return std::make_unique<StillPathMonitor>(); };
        deps.addressWatcher = [this]() -> std::unique_ptr<LocalAddressWatching> {
            auto watcher = std::make_unique<ScriptedAddressWatcher>();
            // The plain pointer is taken before ownership passes to the gateway, so that a test
            // can call report() later.
            addresses = watcher.get();
            return watcher;
        };
        deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Studio"); };
        deps.tuneEndpoint = tuneForLoopback;
        deps.announcer = network;
        gateway = std::make_unique<GatewayService>(std::move(deps));
        runSync(gateway->initialLoad());
        gateway->start();
        ASSERT_TRUE(waitUntil([&] { return gateway->state() == GatewayServicing::State::running; }));
    }

    // Does nothing to the gateway when none is running, as when TearDown() follows a test that has
    // already stopped it.
    void stopGateway()
    {
        if (gateway)
            runSync(gateway->stopRun(QStringLiteral("restart")));
        gateway.reset();
        // The watcher went with the gateway, so the pointer to it must go too.
        addresses = nullptr;
    }

    // The device asks with the code's ticket and secret, and is approved.
    void pairDevice()
    {
        pairedTicket = gateway->ticketDescription();
        pairedSecret = gateway->pairingSecret();
        // The first request of an unknown device is refused, but it is what puts the device among
        // the pending ones. Approving without it would find nobody waiting.
        try {
            (void)runSync(device->fetchManifest(QStringLiteral("n1"), pairedTicket, pairedSecret, {}));
            FAIL() << "admitted before approval";
        } catch (const GatewayRejection &rejection) {
            ASSERT_EQ(rejection.status(), GatewayAdmissionStatus::pendingApproval);
        }
        // The gateway knows a device by its public key, which is derived here from the same secret
        // key that makeDevice() hands to the transport.
        const QByteArray deviceID = ovri::SecretKey::from_bytes(deviceKey).public_().to_bytes();
        // The approver sees which computer asks.
        EXPECT_EQ(gateway->pendingDevices().value(deviceID),
                  (DeviceDescriptor{QStringLiteral("Laptop"), OvriComputerTransport::deviceFamily}));
        (void)runSync(gateway->approve(deviceID));
    }

    // A device whose dials keep retransmitting as in production, paired and
    // served, then the gateway gone: the agents it was served.
    QStringList pairThenStopTheGateway()
    {
        makeDevice([](ovri::EndpointOptions &options) {
            options.preset = std::make_shared<PatientDialPreset>();
            options.bind_addr = QStringLiteral("127.0.0.1:0");
        });
        startGateway();
        pairDevice();
        // An ASSERT needs a function that returns void, so the names are returned and the callers
        // check that there are some.
        const QStringList agents = agentsFromPairing();
        stopGateway();
        return agents;
    }

    // The roster as the paired device gets it with what it stored at pairing.
    [[nodiscard]] QStringList agentsFromPairing() const
    {
        // The names keep the manifest's order, so comparing two lists compares the order too. A
        // request that fails throws out of this method.
        QStringList names;
        const GatewayManifest manifest = runSync(device->fetchManifest(QStringLiteral("n1"), pairedTicket, pairedSecret, {}));
        for (const auto &agent : manifest.agents)
            names.append(agent.name);
        return names;
    }
};

TEST_F(GatewayComesBack, ARestartedGatewayKeepsItsPortSoThePairedDeviceGetsBackInWithItsTicket)
{
    // Started before the gateway, so that the lines written during pairing are searched as well.
    LogCapture log(true);
    startGateway();
    pairDevice();
    const QStringList agents = agentsFromPairing();
    ASSERT_FALSE(agents.isEmpty());
    const quint16 port = ticketPort(pairedTicket);
    ASSERT_NE(port, 0);

    // The second round shows that a restart leaves behind what the next one needs.
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        stopGateway();
        startGateway();
        EXPECT_EQ(gateway->ticketDescription(), pairedTicket) << "same key, same port";
        QElapsedTimer back;
        back.start();
        EXPECT_EQ(agentsFromPairing(), agents);
        EXPECT_TRUE(network->lookups.isEmpty()) << "the ticket answered";
        // Goes into the test report as a figure to look at; no limit is set on it.
        RecordProperty("reconnect_ms_" + std::to_string(restart), int(back.elapsed()));
    }

    // Nothing of the pairing secret or the code reaches a log line.
    const QString code = gateway->stateText();
    // The code is searched for as it is shown, and the secrets in hex, in base64 and in the URL
    // form of base64 without padding, as a log line could hold any of these.
    QStringList secrets{code};
    // Both the secret used at pairing and that of the gateway now running, since the two need not
    // be equal.
    for (const QByteArray &secret : {pairedSecret, gateway->pairingSecret()}) {
        secrets << QString::fromLatin1(secret.toHex()) << QString::fromLatin1(secret.toBase64())
                << QString::fromLatin1(secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    for (const QString &line : log.lines()) {
        for (const QString &secret : std::as_const(secrets))
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

TEST_F(GatewayComesBack, ARequestOnceTheGatewayIsBackDoesNotWaitOutADialStartedWhileItWasDown)
{
    const QStringList agents = pairThenStopTheGateway();
    ASSERT_FALSE(agents.isEmpty());

    // A request while the computer is down starts a dial that keeps retransmitting.
    bool earlyDone = false;
    auto early = [this, &earlyDone](CancellationToken) -> QCoro::Task<> {
        try {
            (void)co_await device->fetchManifest(QStringLiteral("n1"), pairedTicket, pairedSecret, {});
        } catch (const std::exception &) {
        }
        // Set after a failure as well as after a success, so it tells just that the request has
        // ended.
        earlyDone = true;
    };
    (void)startTask(std::move(early));
    // Past the dial's retransmissions at about 1 s and 3 s: its next one is about 7 s after it began.
    EXPECT_FALSE(waitUntil([&] { return earlyDone; }, std::chrono::milliseconds(3500)));

    startGateway();
    QElapsedTimer back;
    back.start();
    EXPECT_EQ(agentsFromPairing(), agents);
    // The gateway is back about 3.5 s after the old dial began, and that dial's next packet is due
    // at about 7 s. A request that waited for it would take some 3.5 s, well over this limit.
    EXPECT_LT(back.elapsed(), 1500) << "the request waited out the old dial's back-off";
    // The first request gets the link too, not a failure after its own back-off.
    EXPECT_TRUE(waitUntil([&] { return earlyDone; }, std::chrono::milliseconds(1500)));
}

// A request that stops waiting for the link (a reply trying again) leaves
// its dial to the requests that joined it: once the computer is back they get
// the link, not a cancellation they never asked for.
TEST_F(GatewayComesBack, ARequestThatJoinedADialWhoseStarterStoppedWaitingGetsTheLink)
{
    const QStringList agents = pairThenStopTheGateway();
    ASSERT_FALSE(agents.isEmpty());

    // Shared between the test and the coroutine, so the results have an owner even if the test
    // returns early.
    struct Asked
    {
        bool done = false;
        QStringList agents;
        QString failure;
    };
    // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so
    // this one is a local that stays until the test ends. The token and the result are parameters
    // and are copied into the frame.
    const auto ask = [this](CancellationToken token, std::shared_ptr<Asked> asked) -> QCoro::Task<> {
        try {
            const GatewayManifest manifest = co_await device->fetchManifest(QStringLiteral("n1"), pairedTicket,
                                                                            pairedSecret, token);
            for (const auto &agent : manifest.agents)
                asked->agents.append(agent.name);
        } catch (const std::exception &error) {
            // Kept as text so that a failed check below prints the reason.
            asked->failure = describeError(error);
        }
        asked->done = true;
    };
    const CancellationToken starterToken = CancellationToken::create();
    // The starter is asked first so that the dial is its own and the joiner finds it under way.
    const auto starter = std::make_shared<Asked>();
    const auto joiner = std::make_shared<Asked>();
    (void)ask(starterToken, starter);
    (void)ask({}, joiner);
    // Lets both requests get as far as the dial before the starter is cancelled; cancelled
    // earlier, there might be no dial to join.
    pumpEvents();
    starterToken.cancel();
    ASSERT_TRUE(waitUntil([&] { return starter->done; }));
    // The starter has ended and the joiner still waits, so the cancellation did not spread to it.
    EXPECT_FALSE(joiner->done);

    startGateway();
    // The dial's next retransmission, about 1 s or 3 s after it began.
    ASSERT_TRUE(waitUntil([&] { return joiner->done; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(joiner->failure.toStdString(), "");
    EXPECT_EQ(joiner->agents, agents);
}

TEST_F(GatewayComesBack, WhenItsPortIsTakenTheGatewayTakesAnotherSaysSoAndKeepsThatOne)
{
    startGateway();
    const quint16 port = ticketPort(gateway->ticketDescription());
    ASSERT_NE(port, 0);
    stopGateway();

    QUdpSocket squatter;
    // QUIC runs over UDP, so a plain UDP socket is enough to hold the port. It can be bound only
    // once the gateway has let go.
    ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, port));
    // Begins after the first run, so the message must come from the start that found the port
    // taken.
    LogCapture warnings;
    startGateway();
    const quint16 moved = ticketPort(gateway->ticketDescription());
    EXPECT_NE(moved, port);
    EXPECT_NE(moved, 0);
    const QString said = QStringLiteral("gateway port %1 is taken; serving on port %2").arg(port).arg(moved);
    const QStringList lines = warnings.lines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.endsWith(said); }))
        << lines.join(u'\n').toStdString();

    // The new port is the one kept from now on, even once the old one is free.
    stopGateway();
    // With the first port free again, nothing but the stored choice can make the gateway use the
    // second one.
    squatter.close();
    startGateway();
    EXPECT_EQ(ticketPort(gateway->ticketDescription()), moved);
}

TEST_F(GatewayComesBack, WithItsPortTakenThePairedDeviceFindsTheGatewayOnTheLocalNetworkAtOnce)
{
    // The old address stays silent for as long as a dial in production waits on it.
    makeDevice([](ovri::EndpointOptions &options) {
        options.preset = std::make_shared<PatientDialPreset>();
        options.bind_addr = QStringLiteral("127.0.0.1:0");
    });
    startGateway();
    pairDevice();
    // The id inside the ticket is the one the gateway announces and the one the device looks up.
    const QString gatewayID = ovri::EndpointTicket::from_string(pairedTicket).endpoint_addr().id().toString();
    ASSERT_EQ(network->announced.size(), 1);
    EXPECT_EQ(network->announced.constLast().nodeID, gatewayID);
    EXPECT_EQ(network->announced.constLast().port, ticketPort(pairedTicket));
    const QStringList agents = agentsFromPairing();
    stopGateway();

    QUdpSocket squatter;
    // The socket takes the packets for the old port and does not answer them, so the dial there
    // meets silence and not a quick refusal.
    ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, ticketPort(pairedTicket)));
    startGateway();
    const quint16 moved = ticketPort(gateway->ticketDescription());
    ASSERT_NE(moved, ticketPort(pairedTicket));
    // The new start announced the gateway again, under the port it really got.
    EXPECT_EQ(network->announced.constLast().port, moved);

    QElapsedTimer back;
    back.start();
    EXPECT_EQ(agentsFromPairing(), agents) << "found by its id, with the ticket from pairing";
    // The dial to the old port may stay silent for up to 20 s, so an answer within 2 s must have
    // come through the lookup.
    EXPECT_LT(back.elapsed(), 2000) << "looked up beside the dial, not after the old address was waited out";
    RecordProperty("found_ms", int(back.elapsed()));
    EXPECT_EQ(network->lookups, QStringList{gatewayID});
    ASSERT_EQ(foundTickets.size(), 1);
    // The ticket handed to the handler names the new port and no longer the old one.
    EXPECT_EQ(ticketAddresses(foundTickets.constFirst()), QStringList{QStringLiteral("127.0.0.1:%1").arg(moved)});
    EXPECT_EQ(agentsFromPairing(), agents) << "the found address is dialled first from now on";
    // Still the one lookup from before: the second request did not ask the network again.
    EXPECT_EQ(network->lookups.size(), 1);
}

TEST_F(GatewayComesBack, AnAddressAnnouncedForTheIdByAnotherEndpointGetsNowhere)
{
    startGateway();
    pairDevice();
    (void)agentsFromPairing();
    stopGateway();

    // Another endpoint answers where the network says the computer is.
    ovri::EndpointOptions options;
    tuneForLoopback(options);
    // Speaks the gateway's protocol, so the connection does not fail merely for want of a common
    // one.
    options.alpns = QList<QByteArray>{NembaWire::gatewayAlpn()};
    const std::shared_ptr<ovri::Endpoint> impostor = runSync(ovri::Endpoint::bind(options));
    auto answering = [impostor](CancellationToken) -> QCoro::Task<> {
        // Ends when accept_next() returns null. A failed handshake is caught inside the loop, so
        // the impostor goes on answering later dials.
        while (const std::shared_ptr<ovri::Incoming> incoming = co_await impostor->accept_next()) {
            try {
                const std::shared_ptr<ovri::Accepting> accepting = co_await incoming->accept();
                (void)co_await accepting->connect();
            } catch (const std::exception &) {
            }
        }
    };
    (void)startTask(std::move(answering));
    // value(0) gives an empty string if there is no address, where at(0) would assert.
    network->forged = impostor->addr().direct_addresses().value(0);
    // The real gateway is stopped and its old address is silent, so the impostor is the one
    // endpoint that answers.
    EXPECT_ANY_THROW((void)agentsFromPairing());
    // Shows that the device did ask and was given the forged address; without this, the failure
    // could come from not looking at all.
    EXPECT_FALSE(network->lookups.isEmpty());
    EXPECT_TRUE(foundTickets.isEmpty()) << "nothing is kept of an address that did not prove the id";
    runSync(impostor->close());
}

TEST_F(GatewayComesBack, AnOperationWhoseLinkDiesEndsWithTheComputerOutOfReach)
{
    startGateway();
    pairDevice();
    (void)agentsFromPairing();
    // The link that the request above set up, fetched from the device without dialling again.
    const std::shared_ptr<OvriConnection> link = device->cachedConnection(QStringLiteral("n1"), pairedTicket, pairedSecret);
    const std::shared_ptr<RemoteStream> open = runSync(link->openResponsesStream(QStringLiteral("writer"), {}));

    // The computer falls silent: the open operation and a new one both say so.
    gateway->run()->endpoint()->test_black_hole();
    // Nothing is closed, so the device can tell just by silence. Its idle limit of 1.5 s ends the
    // wait, and the read must then report the computer and not a bare stream error.
    EXPECT_THROW((void)runSync(open->read(1)), ComputerUnreachableError);
    EXPECT_THROW((void)runSync(link->openResponsesStream(QStringLiteral("writer"), {})), ComputerUnreachableError);
}

TEST_F(GatewayComesBack, AnIdleLinkIsKeptAliveAndOneCutOffIsNoticedWithinTheKeepAliveAndIdleLimit)
{
    // The production limits (4 s and 10 s) scaled down a tenfold; the gateway keeps its 30 s.
    makeDevice([](ovri::EndpointOptions &options) {
        // The limits are set after the common tuning so that they are the ones that hold.
        tuneForLoopback(options);
        options.keep_alive = std::chrono::milliseconds(400);
        options.idle_timeout = std::chrono::milliseconds(1000);
    });
    QElapsedTimer sinceDrop;
    QStringList dropped;
    // Set after makeDevice(), which has replaced the transport along with its handlers.
    device->setConnectionDropHandler([&](const QString &computerID) {
        dropped.append(computerID);
        sinceDrop.start();
    });
    startGateway();
    pairDevice();
    (void)agentsFromPairing();
    const std::shared_ptr<OvriConnection> link = device->cachedConnection(QStringLiteral("n1"), pairedTicket, pairedSecret);
    ASSERT_TRUE(link->isConnected());

    // Idle for more than twice the time-out: the pings keep it.
    EXPECT_FALSE(waitUntil([&] { return !dropped.isEmpty(); }, std::chrono::milliseconds(2500)));
    // With an idle limit of 1 s, a link without pings would have been gone well before these 2.5 s
    // were over.
    EXPECT_TRUE(link->isConnected());

    QElapsedTimer cut;
    cut.start();
    gateway->run()->endpoint()->test_black_hole();
    ASSERT_TRUE(waitUntil([&] { return !dropped.isEmpty(); }, std::chrono::milliseconds(4000)));
    // The time from the cut to the drop, without the delay until waitUntil() noticed it: 1450 ms
    // since the cut and 50 ms since the drop make 1400.
    const qint64 noticed = cut.elapsed() - sinceDrop.elapsed();
    // One entry, so the drop was reported once and under the id the device uses for this computer.
    EXPECT_EQ(dropped, QStringList{QStringLiteral("n1")});
    // About 1.4 s: a ping unanswered, then the time-out; the slack is for a loaded machine.
    EXPECT_LE(noticed, 2500) << "within about the keep-alive and the idle time-out";
    EXPECT_FALSE(link->isConnected());
    RecordProperty("noticed_ms", int(noticed));
}

TEST(LocalDiscovery, AnnouncementsCarryTheIdAndPortOnlyAndLookupsKeepOnlyDiallableAddressesOfThatId)
{
    const QString id = QString(64, u'a');
    EXPECT_EQ(localDiscovery::instanceName(id), QStringLiteral("Nemba ") + QString(32, u'a'));
    // A DNS-SD instance name may take 63 bytes. The prefix and half of the id make 38, while the
    // whole id of 64 would not fit, so it travels in the TXT record.
    EXPECT_LE(localDiscovery::instanceName(id).toUtf8().size(), 63);
    EXPECT_EQ(localDiscovery::txtRecord(id, 4433),
              (QList<QByteArray>{QByteArrayLiteral("id=") + id.toLatin1(), QByteArrayLiteral("port=4433")}));
    const QList<QByteArray> txt = localDiscovery::txtRecord(id, 4433);
    // The TXT record stays the same, and each row that must fail spoils one thing: the id sought,
    // the kind of address, its presence or the port. An IPv6 address gets brackets so that its
    // colons are not mixed up with the port's. A link-local one is dropped because it means
    // nothing without the network interface it belongs to.
    const struct
    {
        const char *name;
        QString nodeID;
        QString address;
        quint16 port;
        std::optional<QString> found;
    } cases[] = {
        {"IPv4", id, QStringLiteral("192.168.1.20"), 4433, QStringLiteral("192.168.1.20:4433")},
        {"IPv6", id, QStringLiteral("fd00::20"), 4433, QStringLiteral("[fd00::20]:4433")},
        {"another id", QString(64, u'b'), QStringLiteral("192.168.1.20"), 4433, std::nullopt},
        {"link-local", id, QStringLiteral("fe80::1"), 4433, std::nullopt},
        {"no address", id, QString(), 4433, std::nullopt},
        {"no port", id, QStringLiteral("192.168.1.20"), 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localDiscovery::foundAddress(c.nodeID, c.address, c.port, txt), c.found);
    }
}

// What the message goes out as; a type QtDBus cannot marshal leaves a gap.
QString dbusSignatureOf(const QDBusMessage &message)
{
    QString signature;
    for (const QVariant &argument : message.arguments()) {
        const char *type = QDBusMetaType::typeToSignature(argument.metaType());
        // The question mark makes the comparison fail at the place of the argument that has no
        // D-Bus type.
        signature += type ? QString::fromLatin1(type) : QStringLiteral("?");
    }
    return signature;
}

TEST(LocalDiscovery, TheDaemonsCallsCarryTheTypesItParses)
{
    const QString id = QString(64, u'a');
    const QDBusMessage add = localDiscovery::addServiceCall(QStringLiteral("/Client1/EntryGroup1"), id, 4433);
    // D-Bus does not convert between types, so a port passed as a plain int would go out as i
    // instead of q. The port is the eighth argument and the TXT record, an array of byte arrays,
    // the ninth, which gives the indexes 7 and 8 below.
    EXPECT_EQ(dbusSignatureOf(add), QStringLiteral("iiussssqaay"));
    EXPECT_EQ(add.path(), QStringLiteral("/Client1/EntryGroup1"));
    EXPECT_EQ(add.arguments().at(7).value<quint16>(), 4433);
    EXPECT_EQ(add.arguments().at(8).value<QList<QByteArray>>(), localDiscovery::txtRecord(id, 4433));
    // The family appears twice in the call, at index 1 and index 5, and both places must follow
    // the one asked for.
    for (const qint32 family : {0, 1}) {
        const QDBusMessage resolve = localDiscovery::resolveServiceCall(id, family);
        EXPECT_EQ(dbusSignatureOf(resolve), QStringLiteral("iisssiu"));
        EXPECT_EQ(resolve.arguments().at(2).toString(), localDiscovery::instanceName(id));
        EXPECT_EQ(resolve.arguments().at(1).toInt(), family) << "the service asked over that family";
        EXPECT_EQ(resolve.arguments().at(5).toInt(), family);
    }
}

TEST_F(GatewayComesBack, AnAddressChangeRefreshesTheTicketAndTheCodeOnShow)
{
    startGateway();
    const QString before = gateway->stateText();
    const QString ticket = gateway->ticketDescription();
    // A report is no more than a hint: the gateway compares its addresses and leaves the code on
    // show alone when they are the same.
    addresses->report();
    EXPECT_EQ(gateway->stateText(), before) << "nothing changed, nothing refreshed";

    // This address comes from a range reserved for documentation, so it belongs to no real host.
    const QString added = QStringLiteral("192.0.2.7:%1").arg(ticketPort(ticket));
    runSync(gateway->run()->endpoint()->add_external_addr(added));
    // Starting the gateway has announced it already, so the test counts from here.
    const qsizetype announcements = network->announced.size();
    addresses->report();
    EXPECT_EQ(network->announced.size(), announcements + 1) << "announced again";
    EXPECT_TRUE(ticketAddresses(gateway->ticketDescription()).contains(added));
    EXPECT_NE(gateway->stateText(), before);
    // The code is taken apart because its text has to change with the ticket while the secret
    // inside stays, so that a code already copied goes on working.
    const PairingCode shown = PairingCode::parse(gateway->stateText());
    EXPECT_EQ(shown.ticket, gateway->ticketDescription());
    EXPECT_EQ(shown.secret, PairingCode::parse(before).secret) << "the same code, with today's addresses";
}

TEST_F(GatewayComesBack, TheTicketOfACodeLeavesLoopbackAddressesOutUnlessThereIsNothingElse)
{
    const struct
    {
        const char *name;
        // Without a value the endpoint is not tied to one address.
        std::optional<QString> bind;
    } cases[] = {{"loopback only", QStringLiteral("127.0.0.1:0")}, {"every address", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ovri::EndpointOptions options;
        tuneForLoopback(options);
        options.bind_addr = c.bind;
        const std::shared_ptr<ovri::Endpoint> endpoint = runSync(ovri::Endpoint::bind(options));
        const QStringList all = endpoint->addr().direct_addresses();
        const QStringList shown = ticketAddresses(GatewayService::shownTicket(*endpoint));
        QStringList others = all;
        others.removeIf([](const QString &address) {
            return address.startsWith(QLatin1String("127.")) || address.startsWith(QLatin1String("[::1]"));
        });
        // On a machine that has nothing but loopback the second case falls back to the full list
        // as well, so the expectation is worked out from the endpoint's real addresses. The order
        // must be kept too.
        EXPECT_EQ(shown, others.isEmpty() ? all : others);
        runSync(endpoint->close());
    }
}

} // namespace

TEST_F(GatewayComesBack, AnotherCodeOfTheComputerItIsLinkedToKeepsTheLink)
{
    startGateway();
    // Taken before pairing and possibly equal to the secret used there; the "x" added below makes
    // sure that the two differ.
    const QByteArray older = gateway->pairingSecret();
    pairDevice();
    const QStringList agents = agentsFromPairing();
    const std::shared_ptr<OvriConnection> link = device->cachedConnection(QStringLiteral("n1"), pairedTicket, pairedSecret);
    ASSERT_TRUE(link->isConnected());

    // An older code of the same computer pasted again: the same link, still up, still admitted.
    EXPECT_EQ(device->cachedConnection(QStringLiteral("n1"), pairedTicket, older + "x"), link);
    // Asking with the other secret has neither replaced the link nor closed it.
    EXPECT_TRUE(link->isConnected());
    // The device is already approved and linked, so a secret that does not match the one from
    // pairing must not shut it out.
    EXPECT_EQ(runSync(device->fetchManifest(QStringLiteral("n1"), pairedTicket, older + "x", {})).agents.size(),
              agents.size());
}
