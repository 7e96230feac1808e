#include "GatewayFixture.h"

#include "EventLoopHeartbeat.h"
#include "HalfOpenFlood.h"
#include "HeapInUse.h"
#include "NetworkNamespaces.h"

#include "Connection.h"

#include <QElapsedTimer>

namespace nemba::test {
namespace {

using Request = GatewayRequestType;
using Status = GatewayAdmissionStatus;

const QByteArray anyProof(32, '\0');

// The gateway in a network namespace of its own (10.68.0.1, fd68::1), this
// thread in it; devices and strangers dial from the other one, each from the
// address it is given.
class GatewayOnAHostileNetwork : public GatewayFixture
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make network namespaces";
        QStringList devices{QStringLiteral("10.68.0.2/24"), QStringLiteral("fd68::2/64")};
        for (int host = 3; host <= 6; ++host)
            devices.append(QStringLiteral("10.68.0.%1/24").arg(host));
        for (int host = 0x10; host <= 0x17; ++host)
            devices.append(QStringLiteral("fd68::%1/64").arg(host, 0, 16));
        devices.append(QStringLiteral("fd68::99/64"));
        namespaces = std::make_unique<TwoNamespaces>(
            QStringLiteral("gw"), std::array<QStringList, 2>{QStringList{QStringLiteral("10.68.0.1/24"),
                                                                         QStringLiteral("fd68::1/64")},
                                                             devices});
        if (!namespaces->ready())
            GTEST_SKIP() << "ip netns and veth pairs are not available here";
        inGateway = std::make_unique<TwoNamespaces::Entered>(namespaces->name(0));
        roster.list = {ManifestAgent{QStringLiteral("a1"), QStringLiteral("hermes"), QStringLiteral("Ada"), QString(),
                                     QStringLiteral("mem-a")}};
    }

    void TearDown() override
    {
        GatewayFixture::TearDown();
        inGateway.reset();
        namespaces.reset();
    }

    // Binds every address of its namespace; links given up after 2 s of
    // silence (kept alive meanwhile) when `shortLinks`.
    void serve(bool shortLinks = false)
    {
        auto deps = dependencies();
        deps.tuneEndpoint = [shortLinks](ovri::EndpointOptions &options) {
            tuneForLoopback(options);
            options.bind_addr.reset();
            if (shortLinks) {
                options.idle_timeout = std::chrono::seconds(2);
                options.keep_alive = std::chrono::milliseconds(500);
            }
        };
        service = std::make_unique<GatewayService>(std::move(deps));
        wait(service->initialLoad());
        startServing();
    }

    // The port of the gateway's socket of that family.
    [[nodiscard]] QString gatewayPort(bool v6 = false) const
    {
        for (const QString &socket : service->run()->endpoint()->bound_sockets()) {
            if (socket.startsWith(QLatin1Char('[')) == v6)
                return socket.section(QLatin1Char(':'), -1);
        }
        ADD_FAILURE() << "no socket of that family";
        return {};
    }

    // Binds `device` at `address` ("10.68.0.3", "fd68::10") in the other
    // namespace and dials the gateway's address of the same family.
    void dialFrom(TestDevice &device, const QString &address)
    {
        const bool v6 = address.contains(QLatin1Char(':'));
        device.bindTo(v6 ? QStringLiteral("[%1]:0").arg(address) : address + QStringLiteral(":0"));
        const QString gateway = v6 ? QStringLiteral("[fd68::1]:") : QStringLiteral("10.68.0.1:");
        const ovri::EndpointAddr target(service->run()->endpoint()->id(), std::nullopt, {gateway + gatewayPort(v6)});
        auto dialling = namespaces->inside(1, [&] { return device.connect(target); });
        wait(std::move(dialling));
    }

    [[nodiscard]] int unpairedConnections() const
    {
        const auto &live = service->run()->connections();
        return int(std::count_if(live.cbegin(), live.cend(), [](const GatewayRun::Live &entry) {
            return entry.unpairedFrom.has_value() && !entry.isAdmitted;
        }));
    }

    std::unique_ptr<TwoNamespaces> namespaces;
    std::unique_ptr<TwoNamespaces::Entered> inGateway;
};

// Strangers hold every unpaired connection the gateway allows, from three
// IPv4 addresses and eight addresses of one IPv6 /64, each with a stream of
// an unknown type: a new device still pairs within 2 s, from a fresh address,
// from one the strangers fill, and from the strangers' /64, and the paired
// device is never touched.
TEST_F(GatewayOnAHostileNetwork, StrangersHoldingEveryConnectionCannotKeepANewDeviceFromPairing)
{
    TestDevice paired;
    seedPaired({pairedPhone(paired.nodeID())});
    serve();
    dialFrom(paired, QStringLiteral("10.68.0.2"));
    ASSERT_EQ(ask(paired, anyProof, Request::listAgentsWithStatus).bytes.left(1), statusByte(Status::admitted));

    std::vector<std::unique_ptr<TestDevice>> strangers;
    const auto strangersFillEverything = [&] {
        strangers.clear();
        QStringList from;
        for (int host = 3; host <= 5; ++host) {
            for (int i = 0; i < GatewayRun::unpairedPerAddressLimit; ++i)
                from.append(QStringLiteral("10.68.0.%1").arg(host));
        }
        for (int host = 0x10; host <= 0x17; ++host)
            from.append(QStringLiteral("fd68::%1").arg(host, 0, 16));
        ASSERT_EQ(from.size(), GatewayRun::unpairedConnectionLimit);
        for (const QString &address : std::as_const(from)) {
            strangers.push_back(std::make_unique<TestDevice>());
            dialFrom(*strangers.back(), address);
            (void)wait(strangers.back()->open(TestDevice::header(anyProof, 0)));
        }
        ASSERT_TRUE(waitUntil([&] { return unpairedConnections() == GatewayRun::unpairedConnectionLimit; }));
    };

    struct Newcomer
    {
        const char *what;
        QString address;
    };
    const Newcomer newcomers[] = {
        {"a fresh IPv4 address", QStringLiteral("10.68.0.6")},
        {"an address eight strangers hold", QStringLiteral("10.68.0.3")},
        {"another address of the strangers' /64", QStringLiteral("fd68::99")},
    };
    const QByteArray descriptor = QByteArrayLiteral(R"({"name":"Pixel","family":"Phone"})");
    qint64 longestMs = 0;
    for (const Newcomer &newcomer : newcomers) {
        strangersFillEverything();
        TestDevice device;
        QElapsedTimer took;
        took.start();
        dialFrom(device, newcomer.address);
        ASSERT_EQ(ask(device, validProof(device), Request::listAgentsWithDevice, descriptor).bytes,
                  statusByte(Status::pendingApproval))
            << newcomer.what;
        // The oldest stranger gave way, and only it.
        EXPECT_EQ(wait(strangers.front()->closed()), closedBy(QStringLiteral("busy"))) << newcomer.what;
        EXPECT_EQ(std::count_if(strangers.cbegin(), strangers.cend(),
                                [](const auto &stranger) { return stranger->connection()->close_reason().has_value(); }),
                  1)
            << newcomer.what;
        wait(service->approve(device.nodeID()));
        const StreamAnswer admitted = ask(device, validProof(device), Request::listAgentsWithStatus);
        const qint64 ms = took.elapsed();
        ASSERT_EQ(admitted.bytes.left(1), statusByte(Status::admitted)) << newcomer.what;
        EXPECT_EQ(manifestOf(admitted, 1).agents, roster.list) << newcomer.what;
        EXPECT_LE(ms, 2000) << newcomer.what;
        longestMs = std::max(longestMs, ms);
    }
    std::printf("a new device paired under the strangers' hold within %lld ms at most\n",
                static_cast<long long>(longestMs));
    EXPECT_FALSE(paired.connection()->close_reason());
    EXPECT_EQ(ask(paired, anyProof, Request::listAgentsWithStatus).bytes.left(1), statusByte(Status::admitted));
}

// The heap's highest use while the event loop runs.
class HeapPeak
{
public:
    HeapPeak()
        : m_peak(heapInUse())
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peak = std::max(m_peak, heapInUse()); });
        m_timer.start();
    }
    [[nodiscard]] qint64 peak() const { return std::max(m_peak, heapInUse()); }

private:
    QTimer m_timer;
    qint64 m_peak;
};

// Handshakes that are opened and never go on, 720 a second from four
// addresses for three seconds: the gateway asks them to prove their address,
// holds only a few at once, so its memory stays within 32 MiB and comes back
// once they are over; the paired device is answered throughout, and another
// paired device gets in by proving its address.
TEST_F(GatewayOnAHostileNetwork, AHalfOpenFloodStaysWithinBoundedMemoryWhileThePairedDeviceIsServed)
{
    TestDevice paired;
    TestDevice arriving;
    seedPaired({pairedPhone(paired.nodeID()), pairedPhone(arriving.nodeID())});
    serve(true);
    dialFrom(paired, QStringLiteral("10.68.0.2"));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ask(paired, anyProof, Request::listAgentsWithStatus).bytes.left(1), statusByte(Status::admitted));
    test::pumpEvents();

    constexpr int perSecond = 720;
    const qint64 before = heapInUse();
    HeapPeak heap;
    EventLoopHeartbeat heartbeat;
    const QString target = QStringLiteral("10.68.0.1:") + gatewayPort();
    auto flood = namespaces->inside(1, [&] {
        QStringList sources;
        for (int host = 3; host <= 6; ++host)
            sources.append(QStringLiteral("10.68.0.%1").arg(host));
        return std::make_unique<HalfOpenFlood>(sources, target, NembaWire::gatewayAlpn(), 3 * perSecond, perSecond);
    });
    qint64 longestAnswerMs = 0;
    int answers = 0;
    bool arrived = false;
    QElapsedTimer during;
    during.start();
    while (!flood->isFinished()) {
        QElapsedTimer took;
        took.start();
        const StreamAnswer answer = ask(paired, anyProof, Request::listAgentsWithStatus);
        longestAnswerMs = std::max(longestAnswerMs, took.elapsed());
        ASSERT_TRUE(answer.finished);
        ASSERT_EQ(answer.bytes.left(1), statusByte(Status::admitted));
        ++answers;
        if (!arrived && during.elapsed() > 1000) {
            dialFrom(arriving, QStringLiteral("10.68.0.2"));
            ASSERT_EQ(ask(arriving, anyProof, Request::listAgentsWithStatus).bytes.left(1), statusByte(Status::admitted));
            arrived = true;
        }
        runEventsFor(std::chrono::milliseconds(20));
    }
    const qint64 peak = heap.peak();
    const HalfOpenFlood::Report report = flood->report();
    ASSERT_TRUE(waitUntil([&] { return service->run()->handshakesInFlight() == 0; }));
    test::pumpEvents();
    const qint64 after = heapInUse();
    std::printf("%d Initials, %d answers to them, %d retries; heap in use before %.1f MiB, highest %.1f MiB, after "
                "%.1f MiB; the paired device answered %d times, the longest in %lld ms; longest main-thread gap %lld ms\n",
                report.sent, report.received, report.retries, double(before) / (1 << 20), double(peak) / (1 << 20),
                double(after) / (1 << 20), answers, static_cast<long long>(longestAnswerMs),
                static_cast<long long>(heartbeat.longestGapMs()));

    EXPECT_TRUE(arrived);
    EXPECT_GT(report.retries, report.sent / 2) << "most are asked to prove their address";
    EXPECT_LE(peak - before, qint64(32) << 20);
    EXPECT_LE(after - before, qint64(4) << 20) << "given back once the handshakes are over";
    EXPECT_LE(longestAnswerMs, 2000);
    EXPECT_FALSE(paired.connection()->close_reason());
}

} // namespace
} // namespace nemba::test
