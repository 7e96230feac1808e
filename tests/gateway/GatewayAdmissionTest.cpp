/*
 * Runs a real gateway on loopback and checks how it answers a device's stream header: with a
 * status byte, a manifest, or an unfinished stream without bytes. The tests set up the roster and
 * any paired phones first, then start serving, dial and ask, and compare the answer with the
 * service's state and its log lines. Deadlines run on the fixture's manual clock, so time passes
 * only when a test advances it.
 */
#include "GatewayFixture.h"

#include "GatewayLog.h"

#include "OvriError.h"

namespace nemba::test {
namespace {

using Type = GatewayRequestType;
using Status = GatewayAdmissionStatus;

// Has the length of a proof, so the header can be read in full, but proves nothing. A paired
// device must get in with it all the same.
const QByteArray zeroProof(32, '\0');

class GatewayAdmission : public GatewayFixture
{
protected:
    void SetUp() override
    {
        // Set before the service is built. Tests compare manifests with this list in this order,
        // and the expected log line counts its two agents.
        roster.list = {
            ManifestAgent{QStringLiteral("a1"), QStringLiteral("hermes"), QStringLiteral("Ada"), QStringLiteral("maths"),
                          QStringLiteral("mem-a")},
            ManifestAgent{QStringLiteral("b2"), QStringLiteral("omp"), QStringLiteral("Bo"), QString(), QStringLiteral("mem-b")},
        };
    }
};

TEST_F(GatewayAdmission, APairedDeviceIsAdmittedWhateverItsProof)
{
    TestDevice device;
    PairedPhone phone = pairedPhone(device.nodeID());
    // The stored proof differs from the zero proof sent below, so admission has to come from the
    // node ID. The phone is seeded before the start because the service loads its pairings then.
    phone.enrollmentProof = QByteArray(32, char(5));
    seedPaired({phone});
    startServing();
    dial(device);
    // Forgets the keychain traffic of loading and starting, so that a write found below can only
    // come from the requests.
    keychain->log.clear();

    const StreamAnswer withStatus = ask(device, zeroProof, Type::listAgentsWithStatus);
    EXPECT_TRUE(withStatus.finished);
    ASSERT_EQ(withStatus.bytes.left(1), statusByte(Status::admitted));
    // The answer to listAgentsWithStatus puts one status byte before the manifest frame, hence the
    // skip of 1. The plain listAgents answer further down starts with the frame itself.
    const GatewayManifest manifest = manifestOf(withStatus, 1);
    EXPECT_EQ(manifest.agents, roster.list) << "roster order, no addresses";
    EXPECT_TRUE(manifest.isComplete);

    // Changed while the gateway runs and without a signal: the next manifest must read the flag
    // afresh.
    roster.complete = false;
    const StreamAnswer plain = ask(device, zeroProof, Type::listAgents);
    EXPECT_TRUE(plain.finished);
    EXPECT_EQ(manifestOf(plain).agents.size(), 2);
    EXPECT_FALSE(manifestOf(plain).isComplete);

    EXPECT_TRUE(service->hasConnectedDevice());
    EXPECT_EQ(service->pairedPhones().constFirst().enrollmentProof, phone.enrollmentProof);
    // Lets queued work run first, as a save still waiting in the event loop would otherwise go
    // unnoticed.
    test::pumpEvents();
    EXPECT_FALSE(keychain->log.join(QLatin1Char(' ')).contains(QStringLiteral("write"))) << "nothing changed, nothing saved";
    EXPECT_EQ(log.count(QStringLiteral("serving manifest: 2 agent(s)")), 2);
}

TEST_F(GatewayAdmission, AProofAdmitsAStrangerToTheWaitingListOnce)
{
    startServing();
    TestDevice device;
    dial(device);
    const QString line = QStringLiteral("phone %1 proved the secret; awaiting approval").arg(shortID(device.nodeID()));

    // In a raw string, \n stays a backslash and an n, which JSON decodes to a line break. The name
    // must come out as "Ana's phone": ends trimmed, the break turned into a space.
    const QByteArray descriptor(R"({"name":"  Ana's\nphone ","family":"Pixel"})");
    const StreamAnswer first = ask(device, validProof(device), Type::listAgentsWithDevice, descriptor);
    EXPECT_EQ(first.bytes, statusByte(Status::pendingApproval));
    EXPECT_TRUE(first.finished);
    // Asking again without a descriptor must neither queue the device twice, nor log a second
    // line, nor wipe the name given the first time.
    const StreamAnswer second = ask(device, validProof(device), Type::listAgentsWithStatus);
    EXPECT_EQ(second.bytes, statusByte(Status::pendingApproval));

    EXPECT_EQ(service->pendingRequests(), QList<QByteArray>{device.nodeID()});
    EXPECT_EQ(service->pendingDevices().value(device.nodeID()),
              (DeviceDescriptor{QStringLiteral("Ana's phone"), QStringLiteral("Pixel")}));
    EXPECT_EQ(log.count(line), 1);
    EXPECT_FALSE(service->hasConnectedDevice());

    // A waiting device gets no manifest and no byte.
    const StreamAnswer listed = ask(device, validProof(device), Type::listAgents);
    // A listAgents answer has no status byte to say "pending", so the refusal shows as a stream
    // that ends unfinished and empty.
    EXPECT_FALSE(listed.finished);
    EXPECT_TRUE(listed.bytes.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("stream refused: listAgents from a phone that is pendingApproval")), 1);
}

TEST_F(GatewayAdmission, AWrongProofIsNotPaired)
{
    startServing();
    TestDevice device;
    dial(device);
    QByteArray wrong = validProof(device);
    // Flipping the lowest bit of the first byte keeps the length and is sure to make the proof
    // differ from the valid one.
    wrong[0] = char(wrong.at(0) ^ 1);
    const StreamAnswer answer = ask(device, wrong, Type::listAgentsWithStatus);
    EXPECT_EQ(answer.bytes, statusByte(Status::notPaired));
    EXPECT_TRUE(answer.finished);
    EXPECT_EQ(log.count(QStringLiteral("auth failed: proof did not verify (wrong or already-used pairing code?)")), 1);
    EXPECT_TRUE(service->pendingRequests().isEmpty());
    // Told it is not paired, the device has nothing more to ask on that connection.
    EXPECT_EQ(wait(device.closed()), closedBy(QStringLiteral("not paired")));

    // The first connection is closed by now, so the same device needs a new one for its second
    // request.
    dial(device);
    const StreamAnswer responses = ask(device, wrong, Type::responses);
    EXPECT_FALSE(responses.finished);
    EXPECT_TRUE(responses.bytes.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("stream refused: responses from a phone that is notPaired")), 1);
}

TEST_F(GatewayAdmission, HeaderBytesThatNameNoRequestAreRefused)
{
    startServing();
    TestDevice device;
    dial(device);
    // All four go over one connection, so an unknown type must cost only its stream. The type is
    // part of the log line, which is why each count is 1.
    for (const int type : {0, 2, 8, 255}) {
        const StreamAnswer answer = wait(device.request(TestDevice::header(zeroProof, std::uint8_t(type))));
        EXPECT_FALSE(answer.finished) << type;
        EXPECT_TRUE(answer.bytes.isEmpty()) << type;
        EXPECT_EQ(log.count(QStringLiteral("stream aborted: unknown request type %1").arg(type)), 1);
    }
    // Type 7 is answered without an admission check: this device is not paired.
    const StreamAnswer registration = ask(device, zeroProof, Type::registerPushToken);
    // The request after this one uses the same connection, so here, unlike after
    // listAgentsWithStatus, being told notPaired must not close it at once.
    EXPECT_TRUE(registration.finished);
    EXPECT_EQ(registration.bytes, statusByte(GatewayAdmissionStatus::notPaired));
    // A proof cut short is no header.
    EXPECT_FALSE(wait(device.request(zeroProof.left(20))).finished);
    EXPECT_EQ(log.count(QStringLiteral("auth failed: could not read proof frame")), 1);
}

TEST_F(GatewayAdmission, DescriptorsUpTo1024BytesAreRead)
{
    startServing();
    TestDevice device;
    dial(device);
    // Padded with spaces to the exact length, which JSON allows.
    const QByteArray base(R"({"name":" ","family":"Tablet"})");
    // The base is 30 bytes long, so 994 spaces bring it to exactly 1,024.
    const QByteArray exact = base + QByteArray(1'024 - base.size(), ' ');
    EXPECT_EQ(ask(device, validProof(device), Type::listAgentsWithDevice, exact).bytes,
              statusByte(Status::pendingApproval));
    // The name is a single space, which leaves nothing after trimming, so the family takes its
    // place.
    EXPECT_EQ(service->pendingDevices().value(device.nodeID()),
              (DeviceDescriptor{QStringLiteral("Tablet"), QStringLiteral("Tablet")}));

    struct Case
    {
        QByteArray body;
        // The length to announce in the header when it should differ from the body's own.
        std::optional<quint32> announced;
    };
    // The first case is one byte over the limit, the third is valid JSON that names nothing, and
    // the last has an empty body.
    const QList<Case> refused{
        {exact + ' ', std::nullopt},
        // Announced too long: refused before a byte of it is read.
        {QByteArray(), 1'025},
        {QByteArray("{}"), std::nullopt},
        {QByteArray(), std::nullopt},
    };
    for (const Case &c : refused) {
        const QByteArray header
            = TestDevice::header(validProof(device), std::uint8_t(Type::listAgentsWithDevice), c.body, c.announced);
        EXPECT_FALSE(wait(device.request(header)).finished);
    }
    // One line for each refused case and no more: the full-length descriptor accepted above must
    // not have logged one.
    EXPECT_EQ(log.count(QStringLiteral("stream aborted: invalid device descriptor")), refused.size());
}

TEST_F(GatewayAdmission, TheHeaderHasTenSecondsOnTheDeadlineClock)
{
    startServing();

    struct Case
    {
        std::chrono::milliseconds wait;
        bool served;
    };
    // The two waits lie 100 ms either side of the ten-second deadline.
    for (const Case c : {Case{std::chrono::milliseconds(9'900), true}, Case{std::chrono::milliseconds(10'100), false}}) {
        // A connection each: one told it is not paired is closed.
        TestDevice device;
        dial(device);
        const QString late
            = QStringLiteral("stream aborted: no header within 10.0 seconds from %1").arg(shortID(device.nodeID()));
        // The connection of the round before may still be listed. Once just the new one is left,
        // pumping events lets its own timers be set before they are counted. Otherwise one of them
        // could pass for the stream's header deadline below.
        ASSERT_TRUE(waitUntil([&] { return service->run()->connections().size() == 1; }));
        test::pumpEvents();
        const std::size_t timersBefore = clock.pendingTimers();
        const QByteArray header = TestDevice::header(zeroProof, std::uint8_t(Type::listAgentsWithStatus));
        // Sends ten bytes of the header and leaves the stream open, so the gateway has to wait for
        // the rest.
        const auto stream = wait(device.open(header.left(10), false));
        // The deadline starts once the gateway has taken the stream over.
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timersBefore; }));
        clock.advance(c.wait);
        test::pumpEvents();
        // Once the gateway gave up, the rest of the header may meet a stopped stream.
        try {
            wait(stream->send()->write_all(header.mid(10)));
            wait(stream->send()->finish());
        } catch (const ovri::OvriError &) {
            // Writing may fail only in the late case. It need not fail there, since the stop may
            // reach the device after the write.
            EXPECT_FALSE(c.served);
        }
        const StreamAnswer answer = wait(TestDevice::readAnswer(stream));
        EXPECT_EQ(answer.finished, c.served) << c.wait.count();
        // In time, the header is served and the zero proof gets notPaired. Too late, there is not
        // even a status byte.
        EXPECT_EQ(answer.bytes, c.served ? statusByte(Status::notPaired) : QByteArray()) << c.wait.count();
        EXPECT_EQ(log.count(late), c.served ? 0 : 1);
    }
}

TEST_F(GatewayAdmission, TheVersionProbeGetsOneFrameAndTheConnectionCloses)
{
    startServing();
    TestDevice device;
    dial(device, NembaWire::versionProbeAlpn());
    // The request is empty: under this ALPN the gateway answers without a proof or a request type.
    const StreamAnswer answer = wait(device.request(QByteArray()));
    ASSERT_GE(answer.bytes.size(), 4);
    // The JSON starts after the frame's first four bytes.
    EXPECT_EQ(decodeJson<GatewayVersionInfo>(answer.bytes.mid(4)), (GatewayVersionInfo{4, 4}));
    (void)wait(device.closed());
    EXPECT_TRUE(waitUntil([&] { return service->run()->connections().isEmpty(); }));
}

TEST_F(GatewayAdmission, AManifestOverOneMebibyteIsNotSent)
{
    // The text alone has 1,048,576 characters, one mebibyte, so the other fields and the JSON
    // syntax push the manifest over the limit.
    roster.list = {ManifestAgent{QStringLiteral("big"), QStringLiteral("omp"), QStringLiteral("Big"),
                                 QString(1'048'576, QLatin1Char('x')), QStringLiteral("m")}};
    TestDevice device;
    seedPaired({pairedPhone(device.nodeID())});
    startServing();
    dial(device);
    const StreamAnswer answer = ask(device, zeroProof, Type::listAgents);
    // The device is admitted, so the stream ends properly though it carries nothing. A refused
    // listAgents would end unfinished.
    EXPECT_TRUE(answer.finished);
    EXPECT_TRUE(answer.bytes.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("failed to encode manifest")), 1);
}

TEST_F(GatewayAdmission, StoppingTheRunEndsItsWaitsOnTheDeadlineClock)
{
    // A version probe that opens no stream leaves the gateway waiting on the
    // deadline clock. A wait the stop left behind would outlive the run and
    // later cancel its timer on a clock that may have gone by then.
    startServing();
    TestDevice device;
    dial(device, NembaWire::versionProbeAlpn());
    // The manual clock stands still, so the exact instant of the gateway's timer can be worked out
    // after dialling.
    const Instant deadline = clock.now() + GatewayService::versionDeadline;
    ASSERT_TRUE(waitUntil([&] { return clock.hasTimerAt(deadline); }, std::chrono::seconds(30)));

    // Everything up to the endpoint's close runs before the stop first waits.
    auto stopping = service->stopRun(QStringLiteral("stopped"));
    // Checked before the stop is awaited: the wait must be cancelled as the stop begins, not
    // merely be gone when it has finished.
    EXPECT_FALSE(clock.hasTimerAt(deadline));
    wait(std::move(stopping));
}

} // namespace
} // namespace nemba::test
