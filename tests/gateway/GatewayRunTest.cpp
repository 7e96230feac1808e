#include "GatewayFixture.h"

#include "Connection.h"
#include "Incoming.h"

namespace nemba::test {
namespace {

class GatewayRunTest : public ::testing::Test
{
protected:
    ManualClock clock;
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

TEST_F(GatewayRunTest, StopClosesTheEndpointOnceAndRefusesNewWork)
{
    auto run = std::make_shared<GatewayRun>(deadlines);
    const auto endpoint = wait(run->bind(loopback()));
    ASSERT_TRUE(endpoint);
    bool cancelled = false;
    ASSERT_TRUE(run->track([&](CancellationToken token) -> QCoro::Task<> {
        try {
            co_await sleepFor(clock, std::chrono::hours(1), token);
        } catch (const CancellationError &) {
            cancelled = true;
        }
    }));
    EXPECT_EQ(run->taskCount(), 1);

    wait(run->stop(QStringLiteral("done")));
    wait(run->stop(QStringLiteral("again")));
    test::pumpEvents();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(run->taskCount(), 0);
    EXPECT_TRUE(endpoint->is_closed());
    EXPECT_FALSE(run->endpoint());
    EXPECT_EQ(log.lines().filter(QStringLiteral("closing gateway endpoint")),
              QStringList{QStringLiteral("closing gateway endpoint: done")});

    EXPECT_FALSE(run->track([](CancellationToken) -> QCoro::Task<> { co_return; }));
    EXPECT_THROW(wait(run->bind(loopback())), CancellationError) << "bound, closed again at once";
    EXPECT_FALSE(run->endpoint());
}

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
        auto accept = [&]() -> QCoro::Task<> {
            auto incoming = co_await endpoint->accept_next();
            auto accepting = co_await incoming->accept();
            accepted.append(co_await accepting->connect());
        };
        auto acceptance = accept();
        wait(dialling->connect(addr));
        wait(std::move(acceptance));
    }
    server->addConnection(accepted.at(0), device.nodeID());
    server->addConnection(accepted.at(0), device.nodeID());
    server->addConnection(accepted.at(1), second.nodeID());
    EXPECT_FALSE(server->isConnected(device.nodeID())) << "not admitted yet";
    server->admit(device.nodeID());
    EXPECT_TRUE(server->isConnected(device.nodeID()));
    EXPECT_FALSE(server->isConnected(second.nodeID()));
    EXPECT_EQ(std::count_if(server->connections().cbegin(), server->connections().cend(),
                            [](const GatewayRun::Live &live) { return live.isAdmitted; }),
              2);

    EXPECT_EQ(server->closeAllConnections(QStringLiteral("kept"), false), 3);
    EXPECT_EQ(server->connections().size(), 3) << "without forget the entries stay";
    server->removeConnection(accepted.at(0));
    EXPECT_EQ(server->connections().size(), 1);
    EXPECT_FALSE(server->isConnected(device.nodeID()));
    wait(server->stop(QStringLiteral("done")));
}

TEST_F(GatewayRunTest, UnpairedConnectionsAreLimitedInAllAndPerAddress)
{
    GatewayRun run(deadlines);
    const auto fill = [&](const QString &address, int count, const QByteArray &nodeID) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(run.addConnection(nullptr, nodeID, address));
    };
    fill(QStringLiteral("10.0.0.1"), GatewayRun::unpairedPerAddressLimit - 1, "first");
    EXPECT_TRUE(run.hasRoomForUnpaired(QStringLiteral("10.0.0.1")));
    fill(QStringLiteral("10.0.0.1"), 1, "first");
    EXPECT_FALSE(run.hasRoomForUnpaired(QStringLiteral("10.0.0.1")));
    EXPECT_TRUE(run.hasRoomForUnpaired(QStringLiteral("10.0.0.2")));

    // Paired devices' connections count for nothing.
    for (int i = 0; i < GatewayRun::unpairedConnectionLimit; ++i)
        run.addConnection(nullptr, "paired");
    EXPECT_TRUE(run.hasRoomForUnpaired(QStringLiteral("10.0.0.2")));

    int filled = GatewayRun::unpairedPerAddressLimit;
    for (int host = 2; filled < GatewayRun::unpairedConnectionLimit; ++host) {
        const int count = std::min(GatewayRun::unpairedPerAddressLimit - 1, GatewayRun::unpairedConnectionLimit - filled);
        fill(QStringLiteral("10.0.0.%1").arg(host), count, QByteArray::number(host));
        filled += count;
    }
    EXPECT_FALSE(run.hasRoomForUnpaired(QStringLiteral("10.0.0.99"))) << "the limit in all";
    EXPECT_FALSE(run.hasRoomForUnpaired(QStringLiteral("10.0.0.2")));
}

} // namespace
} // namespace nemba::test
