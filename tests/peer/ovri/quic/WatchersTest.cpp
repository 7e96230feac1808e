#include "QuicFixture.h"
#include "Recorders.h"
#include "WatchHandle.h"
#include "quic/PathFeed.h"

#include <QProcess>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace nemba::ovri {
namespace {

using namespace testing;

class AddrRecorder final : public AddrChangeCallback
{
public:
    QCoro::Task<> on_change(EndpointAddr addr) override
    {
        seen << addr.direct_addresses();
        co_await behaviour.run();
    }
    Behaviour behaviour;
    QList<QStringList> seen;
};

class RelayRecorder final : public HomeRelayCallback
{
public:
    QCoro::Task<> on_change(QStringList relay_urls) override
    {
        seen << relay_urls;
        co_await behaviour.run();
    }
    Behaviour behaviour;
    QList<QStringList> seen;
};

class NetworkRecorder final : public NetworkChangeCallback
{
public:
    QCoro::Task<> on_change() override { co_await behaviour.run(); }
    Behaviour behaviour;
};

class PathsRecorder final : public PathChangeCallback
{
public:
    QCoro::Task<> on_change(QList<PathSnapshot> paths) override
    {
        seen << paths;
        co_await behaviour.run();
    }
    Behaviour behaviour;
    QList<QList<PathSnapshot>> seen;
};

class EventRecorder final : public PathEventCallback
{
public:
    QCoro::Task<> on_event(PathEvent event) override
    {
        seen << event;
        co_await behaviour.run();
    }
    Behaviour behaviour;
    QList<PathEvent> seen;
};

// A stand-in for the kernel's network reports: each datagram written is one.
struct ReportStandIn
{
    ReportStandIn()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
        reader = fds[0];
        writer = fds[1];
        fcntl(reader, F_SETFL, O_NONBLOCK);
    }
    ~ReportStandIn() { close(writer); }
    void report() const { EXPECT_EQ(::write(writer, "r", 1), 1); }

    int reader = -1; // taken over by the endpoint
    int writer = -1;
};

std::shared_ptr<Endpoint> bindWithReports(const ReportStandIn &reports)
{
    quic::TestSettings test;
    test.networkReportsFd = reports.reader;
    test.networkSettleMs = 20;
    return bindLocal({.test = test});
}

PathEvent opened(int id)
{
    return PathEvent{PathEvent::Opened{QString::number(id), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")}};
}

// Turns the event loop for a while, to show that nothing more happens.
void settle()
{
    test::pumpEvents();
    test::runEventsFor(std::chrono::milliseconds(200));
}

TEST(WatchersTest, AddressWatcherCallsAtOnceThenOncePerRealChange)
{
    ReportStandIn reports;
    auto endpoint = bindWithReports(reports);
    auto callback = std::make_shared<AddrRecorder>();
    auto handle = endpoint->watch_addr(callback);
    EXPECT_EQ(callback->seen.size(), 0) << "never inside the watch call";
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 1; }));
    EXPECT_EQ(callback->seen[0], endpoint->addr().direct_addresses());

    // A network report that leaves the address as it was calls nothing.
    reports.report();
    settle();
    EXPECT_EQ(callback->seen.size(), 1);

    // Several changes during one slow call: one more call, with the last value.
    callback->behaviour.hold();
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.1:1")));
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 2; }));
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.2:2")));
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.3:3")));
    settle();
    EXPECT_EQ(callback->seen.size(), 2);
    callback->behaviour.release();
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 3; }));
    EXPECT_TRUE(callback->seen[2].contains(QStringLiteral("192.0.2.3:3")));
    settle();
    EXPECT_EQ(callback->seen.size(), 3);
}

TEST(WatchersTest, AFailingCallbackEndsItsWatcherWithOneWarning)
{
    struct Case
    {
        const char *warning;
        std::function<std::shared_ptr<WatchHandle>(const std::shared_ptr<Endpoint> &, Behaviour *&)> watch;
    };
    const Case cases[] = {
        {"addr change callback error: Error",
         [](const std::shared_ptr<Endpoint> &e, Behaviour *&b) {
             auto cb = std::make_shared<AddrRecorder>();
             b = &cb->behaviour;
             return e->watch_addr(cb);
         }},
        {"home relay callback error: Error",
         [](const std::shared_ptr<Endpoint> &e, Behaviour *&b) {
             auto cb = std::make_shared<RelayRecorder>();
             b = &cb->behaviour;
             return e->watch_home_relay(cb);
         }},
        {"network change callback error: Error",
         [](const std::shared_ptr<Endpoint> &e, Behaviour *&b) {
             auto cb = std::make_shared<NetworkRecorder>();
             b = &cb->behaviour;
             return e->watch_network_change(cb);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        LogCapture log;
        ReportStandIn reports;
        auto endpoint = bindWithReports(reports);
        Behaviour *behaviour = nullptr;
        // The callback throws on its first call; only the watcher keeps it.
        std::shared_ptr<WatchHandle> handle;
        {
            handle = c.watch(endpoint, behaviour);
        }
        behaviour->throwFromCall(1);
        ASSERT_TRUE(test::waitUntil([&] { return !log.warnings().isEmpty(); }));
        EXPECT_EQ(log.warnings(), QStringList{QString::fromLatin1(c.warning)});
        // The source keeps changing; nothing more is called.
        reports.report();
        wait(endpoint->add_external_addr(QStringLiteral("192.0.2.9:9")));
        settle();
        EXPECT_EQ(log.warnings().size(), 1);
        // Stopping an ended watcher, twice, is harmless.
        wait(handle->stop());
        wait(handle->stop());
    }
}

TEST(WatchersTest, NetworkWatcherCallsOncePerSettledBurstAndEndsWithItsEndpoint)
{
    ReportStandIn reports;
    auto endpoint = bindWithReports(reports);
    auto callback = std::make_shared<NetworkRecorder>();
    auto handle = endpoint->watch_network_change(callback);
    ASSERT_TRUE(test::waitUntil([&] { return callback->behaviour.calls() == 1; }));

    // A burst of reports is one change.
    reports.report();
    reports.report();
    reports.report();
    ASSERT_TRUE(test::waitUntil([&] { return callback->behaviour.calls() == 2; }));
    settle();
    EXPECT_EQ(callback->behaviour.calls(), 2);

    // Closing the endpoint ends the watcher, which lets go of the callback.
    wait(endpoint->close());
    ASSERT_TRUE(test::waitUntil([&] { return callback.use_count() == 1; }));
}

TEST(WatchersTest, AQuietNetworkCostsNoCalls)
{
    // A stand-in that reports nothing: the host's own network is not quiet
    // while other programs make and remove links, and the rtnetlink source
    // is followed in a namespace of its own below.
    ReportStandIn reports;
    auto endpoint = bindWithReports(reports);
    auto callback = std::make_shared<NetworkRecorder>();
    auto handle = endpoint->watch_network_change(callback);
    ASSERT_TRUE(test::waitUntil([&] { return callback->behaviour.calls() == 1; }));

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    test::runEventsFor(std::chrono::seconds(5));
    const auto wall = std::chrono::steady_clock::now() - start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage &r) {
        return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec)
            + std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    // A watcher that loops without pause would use a whole core.
    EXPECT_LT(cpu(after) - cpu(before), wall / 4);
    EXPECT_EQ(callback->behaviour.calls(), 1);
}

TEST(WatchersTest, HomeRelayWatcherDeliversOneEmptyList)
{
    auto endpoint = bindLocal();
    auto callback = std::make_shared<RelayRecorder>();
    auto handle = endpoint->watch_home_relay(callback);
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 1; }));
    EXPECT_EQ(callback->seen[0], QStringList{});
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.1:1")));
    settle();
    EXPECT_EQ(callback->seen.size(), 1);
}

TEST(WatchersTest, StoppingOrDroppingTheHandleEndsTheWatcher)
{
    ReportStandIn reports;
    auto endpoint = bindWithReports(reports);

    // Dropped right away: the first call has not started, and none follows.
    auto dropped = std::make_shared<NetworkRecorder>();
    (void)endpoint->watch_network_change(dropped);
    settle();
    EXPECT_EQ(dropped->behaviour.calls(), 0);
    EXPECT_EQ(dropped.use_count(), 1);

    // Stopped during a call: the call is abandoned and sees its cancellation.
    auto held = std::make_shared<NetworkRecorder>();
    held->behaviour.hold();
    auto handle = endpoint->watch_network_change(held);
    ASSERT_TRUE(test::waitUntil([&] { return held->behaviour.running() == 1; }));
    wait(handle->stop());
    ASSERT_TRUE(test::waitUntil([&] { return held->behaviour.cancelled() == 1; }));
    held->behaviour.release();
    reports.report();
    settle();
    EXPECT_EQ(held->behaviour.calls(), 1);
    wait(handle->stop());

    // Two watchers with one callback run on their own.
    auto shared = std::make_shared<AddrRecorder>();
    auto first = endpoint->watch_addr(shared);
    auto second = endpoint->watch_addr(shared);
    ASSERT_TRUE(test::waitUntil([&] { return shared->seen.size() == 2; }));
    wait(first->stop());
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.1:1")));
    ASSERT_TRUE(test::waitUntil([&] { return shared->seen.size() == 3; }));
}

TEST(WatchersTest, PathsWatcherCallsAtOnceAndHoldsItsConnection)
{
    auto pair = connectPair();
    auto callback = std::make_shared<PathsRecorder>();
    auto handle = pair.serverConn->watch_paths(callback);
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 1; }));
    ASSERT_EQ(callback->seen[0].size(), 1);
    EXPECT_TRUE(callback->seen[0][0].is_selected);

    pair.serverConn->test_publish_path_event(opened(1));
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 2; }));

    // The watcher keeps the connection open after the host let go of it ...
    pair.serverConn.reset();
    settle();
    EXPECT_FALSE(pair.clientConn->close_reason().has_value());
    // ... until it is stopped.
    wait(handle->stop());
    ASSERT_TRUE(test::waitUntil([&] { return pair.clientConn->close_reason().has_value(); }));
}

TEST(WatchersTest, PathEventsStartWithNothingAndReportAnOverflowAsLagged)
{
    auto pair = connectPair();
    pair.serverConn->test_publish_path_event(opened(0)); // before the watcher: never seen
    auto callback = std::make_shared<EventRecorder>();
    callback->behaviour.hold();
    auto handle = pair.serverConn->watch_path_events(callback);
    settle();
    EXPECT_EQ(callback->seen.size(), 0);

    pair.serverConn->test_publish_path_event(opened(1));
    ASSERT_TRUE(test::waitUntil([&] { return callback->behaviour.running() == 1; }));
    // While the first call is held, more events than the backlog holds.
    const int more = int(quic::PathFeed::defaultBacklog) + 8;
    for (int i = 2; i < 2 + more; ++i)
        pair.serverConn->test_publish_path_event(opened(i));
    callback->behaviour.release();
    ASSERT_TRUE(test::waitUntil([&] { return callback->seen.size() == 2 + int(quic::PathFeed::defaultBacklog); }));
    EXPECT_EQ(callback->seen[0], opened(1));
    EXPECT_EQ(callback->seen[1], PathEvent{PathEvent::Lagged{8}});
    EXPECT_EQ(callback->seen[2], opened(10));
    EXPECT_EQ(callback->seen.back(), opened(1 + more));

    // The connection's close ends the watcher quietly.
    pair.clientConn->close(0, "bye");
    ASSERT_TRUE(test::waitUntil([&] { return callback.use_count() == 1; }));
}

TEST(WatchersTest, PathEventFailureIsOneWarning)
{
    LogCapture log;
    auto pair = connectPair();
    auto callback = std::make_shared<EventRecorder>();
    callback->behaviour.throwFromCall(1);
    auto handle = pair.serverConn->watch_path_events(callback);
    settle();
    pair.serverConn->test_publish_path_event(opened(1));
    pair.serverConn->test_publish_path_event(opened(2));
    ASSERT_TRUE(test::waitUntil([&] { return !log.warnings().isEmpty(); }));
    settle();
    EXPECT_EQ(log.warnings(), QStringList{"path events callback error: Error"});
    EXPECT_EQ(callback->seen.size(), 1);
}

bool watchersRunIp(const QStringList &arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Binds the endpoint inside a network namespace of its own, where the test
// adds an address to an interface.
TEST(WatchersTest, AnAddressAddedInTheNamespaceIsOneNetworkChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    const QString name = QStringLiteral("nemba-watch-") + QString::number(getpid() % 100000);
    if (!watchersRunIp({QStringLiteral("netns"), QStringLiteral("add"), name}))
        GTEST_SKIP() << "ip netns does not work here";
    struct Remove
    {
        QString name;
        ~Remove() { watchersRunIp({QStringLiteral("netns"), QStringLiteral("del"), name}); }
    } remove{name};
    const QStringList in{QStringLiteral("-n"), name};
    ASSERT_TRUE(watchersRunIp(in + QStringList{"link", "set", "lo", "up"}));
    // A dummy interface, or a veth pair where the kernel has no dummy driver.
    ASSERT_TRUE(watchersRunIp(in + QStringList{"link", "add", "nw0", "type", "dummy"})
                || watchersRunIp(in + QStringList{"link", "add", "nw0", "type", "veth", "peer", "name", "nw1"}));
    ASSERT_TRUE(watchersRunIp(in + QStringList{"link", "set", "nw0", "up"}));

    // Sockets made while this thread is in the namespace stay in it.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(QStringLiteral("/var/run/netns/%1").arg(name).toLocal8Bit().constData(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    ASSERT_EQ(setns(target, CLONE_NEWNET), 0);
    std::shared_ptr<Endpoint> endpoint;
    try {
        endpoint = bindLocal();
    } catch (...) {
    }
    setns(home, CLONE_NEWNET);
    close(home);
    close(target);
    ASSERT_TRUE(endpoint);

    auto callback = std::make_shared<NetworkRecorder>();
    auto handle = endpoint->watch_network_change(callback);
    ASSERT_TRUE(test::waitUntil([&] { return callback->behaviour.calls() == 1; }));
    settle();
    EXPECT_EQ(callback->behaviour.calls(), 1);

    ASSERT_TRUE(watchersRunIp(in + QStringList{"addr", "add", "10.77.0.1/24", "dev", "nw0"}));
    ASSERT_TRUE(test::waitUntil([&] { return callback->behaviour.calls() == 2; }));
    settle();
    EXPECT_EQ(callback->behaviour.calls(), 2);
    wait(endpoint->close());
}

} // namespace
} // namespace nemba::ovri
