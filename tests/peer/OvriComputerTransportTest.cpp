// This device's side of the gateway protocol over loopback QUIC, against a
// scripted gateway: one shared endpoint and bind, the manifest probe, the
// version verdict of a refused dial, the relayed-stream header, unpair and
// push registration.
#include "OvriComputerTransport.h"
#include "ScriptedGatewayEndpoint.h"

#include "GatewayRejection.h"
#include "PairingProof.h"
#include "SecretKey.h"
#include "fakes/TestDeadlineClock.h"

#include "foundation/async/Cancellation.h"
#include "foundation/time/ManualClock.h"

#include <QMutex>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// A pairing secret of 32 equal bytes. The first test sets it against one made of 't' to tell an
// old code from a new one.
const QByteArray ovriComputerTransportSecret(32, 's');

// Collects the log messages of the whole process while it lives, so that a test can count events,
// such as binds, that have no accessor of their own.
class LogLines
{
public:
    LogLines()
    {
        // The callback keeps a pointer to this object, so the destructor has to put an empty
        // handler in its place. The mutex covers messages that arrive while count() is reading.
        LogForwarding::install([this](LogLevel, const char *, const QString &message) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(message);
        });
    }
    ~LogLines() { LogForwarding::install({}); }
    // Counts whole lines equal to the argument; a message that merely contains the text is not
    // counted.
    [[nodiscard]] int count(const QString &line) const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_lines.count(line));
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Gives each test a fresh device key, clock and transport. The transport is declared last and so
// destroyed first, while the log, the clock and the key its callbacks use still exist.
class OvriComputerTransportTest : public ::testing::Test
{
protected:
    ManualClock clock;
    std::shared_ptr<TestDeadlineClock> deadlines = std::make_shared<TestDeadlineClock>(clock);
    QByteArray deviceKey = ovri::SecretKey::generate().to_bytes();
    LogLines log;
    // A hook that runs once, in the middle of the next bind, for tests that need something to
    // happen at that moment.
    std::function<void()> onTune;
    std::shared_ptr<OvriComputerTransport> transport;

    void SetUp() override
    {
        OvriComputerTransport::Dependencies deps;
        deps.identityKey = [this]() -> QCoro::Task<QByteArray> { co_return QByteArray(deviceKey); };
        deps.clock = deadlines;
        // The hook is cleared before it is called, so a later bind does not run it again. It runs
        // after the loopback settings are applied and before the bind goes on.
        deps.tuneEndpoint = [this](ovri::EndpointOptions &options) {
            tuneForLoopback(options);
            if (onTune)
                std::exchange(onTune, nullptr)();
        };
        transport = std::make_shared<OvriComputerTransport>(std::move(deps));
    }

    // The public half of deviceKey, which is the device id that goes into a pairing proof.
    [[nodiscard]] QByteArray deviceID() const { return ovri::SecretKey::from_bytes(deviceKey).public_().to_bytes(); }

    // A gateway that admits every manifest request.
    static void admitAll(ScriptedGatewayEndpoint &gateway)
    {
        gateway.answer = [](ScriptedGatewayEndpoint::Request request) -> QCoro::Task<> {
            co_await ScriptedGatewayEndpoint::statusAndManifest(request.stream, 0);
        };
    }
};

TEST_F(OvriComputerTransportTest, ConcurrentDialsShareOneBindAndTheProofIsTheDevices)
{
    ScriptedGatewayEndpoint one;
    ScriptedGatewayEndpoint two;
    admitAll(one);
    admitAll(two);
    // QCoro tasks start running when they are called, so both dials are under way before either is
    // waited for. That makes the single "binding endpoint" line below a real test of sharing.
    auto first = transport->fetchManifest(QStringLiteral("one"), one.ticket(), ovriComputerTransportSecret, {});
    auto second = transport->fetchManifest(QStringLiteral("two"), two.ticket(), ovriComputerTransportSecret, {});
    EXPECT_EQ(runSync(std::move(first)).agents.size(), 1);
    EXPECT_EQ(runSync(std::move(second)).agents.size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("binding endpoint")), 1);
    ASSERT_EQ(one.requests.size(), 1);
    EXPECT_EQ(one.requests.constFirst().type, std::uint8_t(GatewayRequestType::listAgentsWithStatus));
    // The proof is computed from the secret, the gateway's node id and the device's id, so a proof
    // made for gateway one would not match at gateway two.
    EXPECT_EQ(one.requests.constFirst().proof, pairingProof(ovriComputerTransportSecret, one.nodeID(), deviceID()));

    // The same ticket and secret reuse the connection; so does a new code of
    // the computer it is linked to, which proves itself with the new secret
    // over the same link; another computer's ticket replaces it.
    const auto cached = transport->cachedConnection(QStringLiteral("one"), one.ticket(), ovriComputerTransportSecret);
    EXPECT_EQ(transport->cachedConnection(QStringLiteral("one"), one.ticket(), ovriComputerTransportSecret), cached);
    const QByteArray newer(32, 't');
    // Compares pointers: the new secret must be taken up by the existing object, not by a fresh
    // one. The request that follows shows the proof changing while the link stays.
    EXPECT_EQ(transport->cachedConnection(QStringLiteral("one"), one.ticket(), newer), cached);
    EXPECT_TRUE(cached->isConnected());
    EXPECT_EQ(runSync(transport->fetchManifest(QStringLiteral("one"), one.ticket(), newer, {})).agents.size(), 1);
    ASSERT_EQ(one.requests.size(), 2);
    EXPECT_EQ(one.requests.constLast().proof, pairingProof(newer, one.nodeID(), deviceID()));
    // The computer id is still "one", but the ticket names another node, so the old connection is
    // replaced and, as the next check shows, closed.
    EXPECT_NE(transport->cachedConnection(QStringLiteral("one"), two.ticket(), newer), cached);
    EXPECT_FALSE(cached->isConnected());

    EXPECT_EQ(transport->nodeID(one.ticket()), QString::fromLatin1(one.nodeID().toHex()));
    // Text that does not parse as a ticket gives no node id instead of an error.
    EXPECT_EQ(transport->nodeID(QStringLiteral("endpointnotaticket")), std::nullopt);
}

TEST_F(OvriComputerTransportTest, ARebindDuringABindDiscardsItsEndpoint)
{
    ScriptedGatewayEndpoint gateway;
    admitAll(gateway);
    // Holds the rebind task beyond the hook that starts it, so that it can be awaited after the
    // dial has failed.
    std::optional<QCoro::Task<>> rebind;
    // Starts the rebind from inside the bind of the dial below. That bind is then out of date, so
    // the dial must end in CancellationError and leave no endpoint behind.
    onTune = [&] { rebind.emplace(transport->rebindEndpoint()); };
    EXPECT_THROW(runSync(transport->fetchManifest(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret, {})), CancellationError);
    ASSERT_TRUE(rebind);
    runSync(std::move(*rebind));
    EXPECT_FALSE(transport->endpoint());

    // The next dial binds afresh.
    EXPECT_EQ(runSync(transport->fetchManifest(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret, {})).agents.size(), 1);
    // Two binds in all: the one thrown away and the one the second dial made.
    EXPECT_EQ(log.count(QStringLiteral("binding endpoint")), 2);
    EXPECT_TRUE(transport->endpoint());
}

// The newer request type is tried first. Once the older one has answered, the connection keeps to
// it and does not probe again.
TEST_F(OvriComputerTransportTest, ManifestProbeFallsBackAndRemembersWhatAnswered)
{
    ScriptedGatewayEndpoint gateway;
    // Type 3 is not understood: the stream is reset. Type 1 answers at once.
    gateway.answer = [](ScriptedGatewayEndpoint::Request request) -> QCoro::Task<> {
        const auto send = request.stream->send();
        if (request.type == std::uint8_t(GatewayRequestType::listAgentsWithStatus)) {
            co_await send->reset(0);
            co_return;
        }
        GatewayManifest manifest;
        manifest.isComplete = true;
        // The reply to the older type is the bare manifest frame, with no status byte in front,
        // unlike the one statusAndManifest() writes.
        const QByteArray frame = JSONFraming::encodeManifest(manifest);
        co_await send->write_all(frame);
        co_await send->finish();
    };
    const auto connection = transport->cachedConnection(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret);
    EXPECT_TRUE(runSync(connection->fetchManifest()).isComplete);
    EXPECT_EQ(connection->probeVerb(), GatewayRequestType::listAgents);
    // The fallback opened another stream on the same link; a reset stream does not cost a new
    // dial.
    EXPECT_EQ(gateway.connections(NembaWire::gatewayAlpn()), 1);
    (void)runSync(connection->fetchManifest());
    // Two requests for the first fetch, type 3 and then type 1, and one for the second fetch,
    // which goes straight to type 1.
    EXPECT_EQ(gateway.requests.size(), 3);
    EXPECT_EQ(gateway.requests.last().type, std::uint8_t(GatewayRequestType::listAgents));
}

TEST_F(OvriComputerTransportTest, StatusBytesAreJudgedPerRequestType)
{
    ScriptedGatewayEndpoint gateway;
    // Captured by reference, so the test changes what the gateway answers between requests. The
    // values run 9, 9, 1, 0.
    std::uint8_t status = 9;
    gateway.answer = [&status](ScriptedGatewayEndpoint::Request request) -> QCoro::Task<> {
        co_await ScriptedGatewayEndpoint::statusAndManifest(request.stream, status);
    };
    const auto connection = transport->cachedConnection(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret);
    try {
        (void)runSync(connection->fetchManifest());
        ADD_FAILURE() << "status 9 was accepted";
    } catch (const OvriConnectionError &error) {
        EXPECT_EQ(error.kind(), OvriConnectionError::Kind::unexpectedStatus);
    }
    // An unknown status settles nothing about the request type, so no verb is remembered and the
    // next fetch probes again.
    EXPECT_EQ(connection->probeVerb(), std::nullopt);
    EXPECT_EQ(gateway.connections(NembaWire::gatewayAlpn()), 1);

    // After type 7 anything but 0 or 1 means not paired; never retried as a redial.
    PushTokenRegistration registration;
    // The same status 9 that made the manifest fetch throw is here a plain false with a log line.
    EXPECT_FALSE(runSync(transport->registerPushToken(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret, registration)));
    EXPECT_EQ(log.count(QStringLiteral("push registration to computer c not delivered")), 1);
    EXPECT_EQ(gateway.requests.last().type, std::uint8_t(GatewayRequestType::registerPushToken));

    // Status 1 is a refusal, but a well-formed one: it proves the gateway understands the request
    // type, so the verb is remembered although the fetch throws.
    status = 1;
    EXPECT_THROW(runSync(connection->fetchManifest()), GatewayRejection);
    EXPECT_EQ(connection->probeVerb(), GatewayRequestType::listAgentsWithStatus);
    status = 0;
    EXPECT_TRUE(runSync(transport->registerPushToken(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret, registration)));
}

// These gateways do not offer the normal protocol, so the dial fails in each row. The error
// reported then depends on the version range the probe returns and on whether the legacy protocol
// is offered too.
TEST_F(OvriComputerTransportTest, ARefusedDialExplainsItselfByVersion)
{
    const struct
    {
        int minimum;
        int maximum;
        bool legacy;
        // A range of 5 to 6 asks for a newer device and 1 to 3 for a newer computer. With 4 to 4
        // the versions fit, so the dial's own error stands, unless the legacy protocol is offered,
        // which again points to the computer.
        std::optional<GatewayVersionError> verdict; // none: the dial's own error
    } cases[] = {
        {5, 6, false, GatewayVersionError::deviceUpgradeRequired()},
        {5, 6, true, GatewayVersionError::deviceUpgradeRequired()},
        {1, 3, false, GatewayVersionError::computerUpgradeRequired()},
        {1, 3, true, GatewayVersionError::computerUpgradeRequired()},
        {4, 4, false, std::nullopt},
        {4, 4, true, GatewayVersionError::computerUpgradeRequired()},
    };
    for (const auto &c : cases) {
        QList<QByteArray> alpns{NembaWire::versionProbeAlpn()};
        if (c.legacy)
            alpns.append(NembaWire::legacyAlpn());
        ScriptedGatewayEndpoint gateway(alpns);
        gateway.versionInfo = GatewayVersionInfo{c.minimum, c.maximum};
        // Each row reuses the id "c" with the ticket of a new gateway, so it gets a connection of
        // its own and no verdict carries over from the row before.
        const auto connection = transport->cachedConnection(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret);
        try {
            (void)runSync(connection->currentConnection());
            ADD_FAILURE() << "dial succeeded";
        } catch (const GatewayVersionError &error) {
            // In a row without a verdict the optional is empty and never equals an error, so a
            // version error there fails the test.
            EXPECT_EQ(std::optional(error), c.verdict) << c.minimum << "-" << c.maximum << " legacy " << c.legacy;
        } catch (const ovri::OvriError &) {
            EXPECT_EQ(c.verdict, std::nullopt) << c.minimum << "-" << c.maximum << " legacy " << c.legacy;
        }
        // Exactly one version probe per failed dial.
        EXPECT_EQ(gateway.connections(NembaWire::versionProbeAlpn()), 1);
    }
}

TEST_F(OvriComputerTransportTest, RelayedStreamsNameTheirAgentInAtMost255Bytes)
{
    ScriptedGatewayEndpoint gateway;
    admitAll(gateway);
    const auto connection = transport->cachedConnection(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret);
    // The two ends of the range: a name too long for a one-byte length, and no name at all.
    for (const QString &agent : {QString(300, QLatin1Char('a')), QString()}) {
        const auto stream = runSync(connection->openResponsesStream(agent, {}));
        // Ends the sending side; without it read_to_end() below would wait for more bytes.
        runSync(stream->finish());
        ASSERT_TRUE(waitUntil([&] { return !gateway.requests.isEmpty(); }));
        // Taking the request out empties the list again, so the next round waits for its own
        // request instead of finding this one.
        const auto request = gateway.requests.takeLast();
        EXPECT_EQ(request.type, std::uint8_t(GatewayRequestType::responses));
        const auto recv = request.stream->recv();
        const QByteArray rest = runSync(recv->read_to_end(1'000));
        // One length byte, then the name. The 300 letters are cut to 255, giving the byte 255 and
        // 255 letters, 256 bytes in all; the empty name gives a single zero byte. size() can stand
        // for the byte count because the names are ASCII.
        EXPECT_EQ(rest, QByteArray(1, char(std::min<int>(agent.size(), 255))) + agent.toUtf8().left(255));
    }
}

TEST_F(OvriComputerTransportTest, UnpairToASilentComputerGivesUpAfterFiveSeconds)
{
    ScriptedGatewayEndpoint gateway; // reads requests, answers none
    auto unpair = transport->unpair(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret);
    // The request must have reached the gateway before the clock moves, so that the advance falls
    // within the wait for an answer.
    ASSERT_TRUE(waitUntil([&] { return !gateway.requests.isEmpty(); }));
    EXPECT_EQ(gateway.requests.constFirst().type, std::uint8_t(GatewayRequestType::unpair));
    // Stops one millisecond short of the limit, where the connection must still be held; the next
    // single millisecond completes 5,000 and ends the wait.
    clock.advance(std::chrono::milliseconds(4'999));
    EXPECT_TRUE(transport->hasConnection(QStringLiteral("c")));
    clock.advance(std::chrono::milliseconds(1));
    // False means the computer did not confirm. The connection is dropped on this side all the
    // same.
    EXPECT_FALSE(runSync(std::move(unpair)));
    EXPECT_FALSE(transport->hasConnection(QStringLiteral("c")));
}

TEST_F(OvriComputerTransportTest, OnlyALinkThatClosedByItselfReportsADrop)
{
    ScriptedGatewayEndpoint gateway;
    admitAll(gateway);
    QStringList dropped;
    transport->setConnectionDropHandler([&](const QString &id) { dropped.append(id); });
    (void)runSync(transport->fetchManifest(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret, {}));
    // A reset asked for on this side closes the link but keeps the connection's entry, so the next
    // fetch dials again under the same id.
    runSync(transport->resetLink(QStringLiteral("c")));
    EXPECT_TRUE(transport->hasConnection(QStringLiteral("c")));
    (void)runSync(transport->fetchManifest(QStringLiteral("c"), gateway.ticket(), ovriComputerTransportSecret, {}));
    gateway.closeLinks();
    ASSERT_TRUE(waitUntil([&] { return !dropped.isEmpty(); }));
    // The exact list also covers the earlier reset: had that been reported, "c" would be in it
    // twice.
    EXPECT_EQ(dropped, QStringList{QStringLiteral("c")});
    // Two links in all: the one that was reset and the one the gateway closed. The drop alone has
    // not led to a third by this point.
    EXPECT_EQ(gateway.connections(NembaWire::gatewayAlpn()), 2);
}

} // namespace
