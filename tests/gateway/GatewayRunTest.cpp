/*
 * Exercises the run object that owns a gateway endpoint, its tasks, its live connections and its
 * handshakes, without the service around it. Real endpoints on the loopback interface supply the
 * connections, while a manual clock keeps time from passing by itself. The tests follow a run from
 * binding to its final stop, then its bookkeeping: admission by node id, which connection gives
 * way at a limit, and when a handshake is accepted, retried or refused.
 */
#include "GatewayFixture.h"

#include "GatewayLog.h"

#include "Connection.h"
#include "Incoming.h"

namespace nemba::test {
namespace {

class GatewayRunTest : public ::testing::Test
{
protected:
    ManualClock clock;
    // Built from a reference to the clock, so the clock has to stay declared above it.
    std::shared_ptr<TestDeadlineClock> deadlines = std::make_shared<TestDeadlineClock>(clock);
    AllLines log;

    static ovri::EndpointOptions loopback()
    {
        ovri::EndpointOptions options;
        tuneForLoopback(options);
        options.alpns = QList<QByteArray>{NembaWire::gatewayAlpn()};
        return options;
    }
};

// Stopping is final: tasks are cancelled, the endpoint is closed, and later calls to track or bind
// are turned away.
TEST_F(GatewayRunTest, StopClosesTheEndpointOnceAndRefusesNewWork)
{
    auto run = std::make_shared<GatewayRun>(deadlines);
    const auto endpoint = wait(run->bind(loopback()));
    ASSERT_TRUE(endpoint);
    bool cancelled = false;
    ASSERT_TRUE(run->track([&](CancellationToken token) -> QCoro::Task<> {
        try {
            // Nothing advances the manual clock here, so the hour never passes and cancellation is
            // the only way out.
            co_await sleepFor(clock, std::chrono::hours(1), token);
        } catch (const CancellationError &) {
            cancelled = true;
        }
    }));
    EXPECT_EQ(run->taskCount(), 1);

    wait(run->stop(QStringLiteral("done")));
    // The second stop must do nothing; the log check below finds only the first reason.
    wait(run->stop(QStringLiteral("again")));
    test::pumpEvents();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(run->taskCount(), 0);
    // The test still shares ownership of the endpoint, so it can see it closed after the run has
    // let go of its own pointer.
    EXPECT_TRUE(endpoint->is_closed());
    EXPECT_FALSE(run->endpoint());
    EXPECT_EQ(log.lines().filter(QStringLiteral("closing gateway endpoint")),
              QStringList{QStringLiteral("closing gateway endpoint: done")});

    EXPECT_FALSE(run->track([](CancellationToken) -> QCoro::Task<> { co_return; }));
    EXPECT_THROW(wait(run->bind(loopback())), CancellationError) << "bound, closed again at once";
    EXPECT_FALSE(run->endpoint());
}

// With no endpoint there is nothing to close and so nothing to log, yet the run must still count
// as stopped.
TEST_F(GatewayRunTest, AStopOnARunThatNeverBoundLogsNothing)
{
    auto run = std::make_shared<GatewayRun>(deadlines);
    wait(run->stop(QStringLiteral("never bound")));
    EXPECT_TRUE(run->isStopped());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(run->closeAllConnections(QStringLiteral("x"), true), 0);
}

TEST_F(GatewayRunTest, AdmissionMarksEveryConnectionOfTheDevice)
{
    auto server = std::make_shared<GatewayRun>(deadlines);
    const auto endpoint = wait(server->bind(loopback()));
    const ovri::EndpointAddr addr(endpoint->id(), std::nullopt, {endpoint->bound_sockets().constFirst()});
    TestDevice device;
    TestDevice second;
    QList<std::shared_ptr<ovri::Connection>> accepted;
    for (TestDevice *dialling : {&device, &second}) {
        // The coroutine reaches its captures through this lambda object, so the lambda has to live
        // until the acceptance has been awaited.
        auto accept = [&]() -> QCoro::Task<> {
            auto incoming = co_await endpoint->accept_next();
            auto accepting = co_await incoming->accept();
            accepted.append(co_await accepting->connect());
        };
        // Accepting starts before the dial and is awaited after it. Awaited first, it would wait
        // for a connection that nobody has begun.
        auto acceptance = accept();
        wait(dialling->connect(addr));
        wait(std::move(acceptance));
    }
    server->addConnection(accepted.at(0), device.nodeID());
    // The same connection is entered twice, so the device has two entries, and admitting its node
    // id has to mark both.
    server->addConnection(accepted.at(0), device.nodeID());
    server->addConnection(accepted.at(1), second.nodeID());
    EXPECT_FALSE(server->isConnected(device.nodeID())) << "not admitted yet";
    server->admit(device.nodeID());
    EXPECT_TRUE(server->isConnected(device.nodeID()));
    EXPECT_FALSE(server->isConnected(second.nodeID()));
    EXPECT_EQ(std::count_if(server->connections().cbegin(), server->connections().cend(),
                            [](const GatewayRun::Live &live) { return live.isAdmitted; }),
              2);

    // Closing reports 3 because it counts entries, not distinct connections.
    EXPECT_EQ(server->closeAllConnections(QStringLiteral("kept"), false), 3);
    EXPECT_EQ(server->connections().size(), 3) << "without forget the entries stay";
    // Removal works by connection and takes both entries of the first device, which leaves 1 of 3.
    server->removeConnection(accepted.at(0));
    EXPECT_EQ(server->connections().size(), 1);
    EXPECT_FALSE(server->isConnected(device.nodeID()));
    wait(server->stop(QStringLiteral("done")));
}

// At a limit the oldest stranger there gives way; a device that proved the
// pairing secret, and a paired one, never do.
TEST_F(GatewayRunTest, UnpairedConnectionsMakeRoomByTheOldestStrangerGivingWay)
{
    auto run = std::make_shared<GatewayRun>(deadlines);
    const auto endpoint = wait(run->bind(loopback()));
    const ovri::EndpointAddr addr(endpoint->id(), std::nullopt, {endpoint->bound_sockets().constFirst()});
    // One real connection stands for every entry: giving way closes it.
    TestDevice device;
    auto accept = [&]() -> QCoro::Task<std::shared_ptr<ovri::Connection>> {
        auto incoming = co_await endpoint->accept_next();
        auto accepting = co_await incoming->accept();
        co_return co_await accepting->connect();
    };
    auto accepting = accept();
    wait(device.connect(addr));
    const auto connection = wait(std::move(accepting));
    // Reads the entries afresh on each call, so the checks below see the state after the latest
    // change.
    const auto nodeIDs = [&] {
        QList<QByteArray> ids;
        for (const GatewayRun::Live &live : run->connections())
            ids.append(live.nodeID);
        return ids;
    };
    const QString first = QStringLiteral("10.0.0.1");
    // Passing an address makes an entry count as unpaired. This fills the first address exactly to
    // its limit, with a0 as the oldest.
    for (int i = 0; i < GatewayRun::unpairedPerAddressLimit; ++i)
        ASSERT_TRUE(run->addConnection(connection, "a" + QByteArray::number(i), first));
    run->markProvedSecret("a0");
    // Paired devices' connections count for nothing.
    for (int i = 0; i < GatewayRun::unpairedConnectionLimit; ++i)
        run->addConnection(connection, "paired");

    EXPECT_TRUE(run->makeRoomForUnpaired(QStringLiteral("10.0.0.2"))) << "room at once";
    // The address is full. a0 is older but has proved the secret, so a1 is the one to go.
    EXPECT_TRUE(run->makeRoomForUnpaired(first));
    EXPECT_FALSE(nodeIDs().contains("a1")) << "the oldest from that address that proved nothing";
    EXPECT_TRUE(nodeIDs().contains("a0"));
    EXPECT_EQ(log.count(QStringLiteral("closing connection from unpaired phone %1 (10.0.0.1) to make room for one from 10.0.0.1")
                            .arg(shortID("a1"))),
              1);
    EXPECT_EQ(wait(device.closed()), closedBy(QStringLiteral("busy")));

    // Puts a1 back as the youngest entry. The first address is full again, and a2 is now its
    // oldest stranger.
    run->addConnection(connection, "a1", first);
    // Fills the total while keeping every further host one below its own limit, so only the
    // overall limit can apply. With limits of 4 and 10, say, the 4 held already are joined by 3
    // from host 2 and 3 from host 3. The per-address limit must be at least 2, or count would stay
    // 0 and the loop would not end.
    for (int host = 2, filled = GatewayRun::unpairedPerAddressLimit; filled < GatewayRun::unpairedConnectionLimit; ++host) {
        const int count = std::min(GatewayRun::unpairedPerAddressLimit - 1, GatewayRun::unpairedConnectionLimit - filled);
        for (int i = 0; i < count; ++i)
            run->addConnection(connection, QByteArray::number(host), QStringLiteral("10.0.0.%1").arg(host));
        filled += count;
    }
    EXPECT_TRUE(run->makeRoomForUnpaired(QStringLiteral("10.0.0.99")));
    EXPECT_FALSE(nodeIDs().contains("a2")) << "the oldest stranger of all";

    // Where every one has proved the secret, nobody gives way.
    for (int i = 0; i < GatewayRun::unpairedPerAddressLimit; ++i) {
        run->addConnection(connection, "proved", QStringLiteral("10.0.0.50"));
        run->markProvedSecret("proved");
    }
    const qsizetype before = run->connections().size();
    // Strangers from other hosts are still connected, but giving one of them up would not free a
    // place at this address.
    EXPECT_FALSE(run->makeRoomForUnpaired(QStringLiteral("10.0.0.50")));
    EXPECT_EQ(run->connections().size(), before);
    wait(run->stop(QStringLiteral("done")));
}

// Past a few handshakes at once an attempt must prove its address first; an
// address that holds its share is asked to prove it, or refused once it has.
TEST_F(GatewayRunTest, HandshakesPastTheThresholdAreAskedToProveTheirAddress)
{
    using Admission = GatewayRun::HandshakeAdmission;
    struct Case
    {
        const char *what;
        int othersInFlight; // from other addresses, one each
        int fromAddressInFlight;
        bool validated;
        Admission expected;
    };
    // Two limits meet here. A proved address passes the overall threshold, even with 200
    // handshakes running, but it does not lift the address's own share: at that share an unproved
    // attempt is retried and a proved one refused.
    const Case cases[] = {
        {"a first attempt", 0, 0, false, Admission::accept},
        {"below the threshold", GatewayRun::handshakeRetryThreshold - 1, 0, false, Admission::accept},
        {"at the threshold", GatewayRun::handshakeRetryThreshold, 0, false, Admission::retry},
        {"at the threshold, proved", GatewayRun::handshakeRetryThreshold, 0, true, Admission::accept},
        {"far past the threshold, proved", 200, 0, true, Admission::accept},
        {"an address at its share", 0, GatewayRun::handshakePerAddressLimit, false, Admission::retry},
        {"an address at its share, proved", 0, GatewayRun::handshakePerAddressLimit, true, Admission::refuse},
        {"an address below its share, proved", 0, GatewayRun::handshakePerAddressLimit - 1, true, Admission::accept},
    };
    for (const Case &c : cases) {
        auto run = std::make_shared<GatewayRun>(deadlines);
        // Holds the handshakes so that they stay in flight while the attempt is judged.
        std::vector<std::shared_ptr<GatewayRun::Handshake>> inFlight;
        for (int i = 0; i < c.othersInFlight; ++i)
            inFlight.push_back(run->startHandshake(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256)));
        for (int i = 0; i < c.fromAddressInFlight; ++i)
            inFlight.push_back(run->startHandshake(QStringLiteral("fd00::1")));
        EXPECT_EQ(run->admitHandshake(QStringLiteral("fd00::1"), c.validated), c.expected) << c.what;
        // A handshake counts until it ends, once, either way.
        for (const auto &handshake : inFlight)
            handshake->end();
        // Releases the handles after they have ended, which must not lower the count a second
        // time.
        inFlight.clear();
        EXPECT_EQ(run->handshakesInFlight(), 0) << c.what;
        // An unproved attempt is accepted again, so the share of this address was released along
        // with the total.
        EXPECT_EQ(run->admitHandshake(QStringLiteral("fd00::1"), false), Admission::accept) << c.what;
    }
}

} // namespace
} // namespace nemba::test
