#include "NetworkInformationMonitor.h"
#include "NetworkPathWatcher.h"

#include "fakes/TestNetworkPathMonitor.h"

#include "../model/AsyncTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;

namespace {

class NetworkPathWatcherTest : public ::testing::Test
{
protected:
    ManualClock clock;
    std::shared_ptr<test::TestNetworkPathMonitor::Probe> probe = std::make_shared<test::TestNetworkPathMonitor::Probe>();
    QList<NetworkPathChange> reports;
    NetworkPathWatcher watcher{750ms, clock, [this](const NetworkPathChange &change) { reports.append(change); },
                               test::TestNetworkPathMonitor::factory(probe)};

    // A reading from the monitor, handled in its own turn as on the device.
    void deliver(const NetworkPathFingerprint &reading)
    {
        probe->monitor->deliver(reading);
        test::pumpEvents();
    }
};

} // namespace

TEST_F(NetworkPathWatcherTest, ReportsOnlyPathsThatHoldForTheSettleDelay)
{
    EXPECT_FALSE(watcher.isUnsatisfied()); // an unstarted watcher is never down
    watcher.start();
    watcher.start();
    EXPECT_EQ(probe->made, 1);
    EXPECT_EQ(watcher.currentMonitorPath(), std::nullopt);

    // The first usable path is adopted silently.
    deliver(test::path(true, QStringLiteral("wlan0")));
    EXPECT_EQ(watcher.currentMonitorPath(), test::path(true, QStringLiteral("wlan0")));
    EXPECT_FALSE(watcher.isSettling());

    // A burst of changes: one report, the delay after the last, with the latest path.
    deliver(test::path(true, QStringLiteral("eth0")));
    test::advanceAndSettle(clock, 500ms);
    deliver(test::path(true, QStringLiteral("eth1")));
    EXPECT_TRUE(watcher.isSettling());
    test::advanceAndSettle(clock, 500ms);
    EXPECT_TRUE(reports.isEmpty());
    test::advanceAndSettle(clock, 250ms);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.at(0), NetworkPathChange::changed(test::path(true, QStringLiteral("eth1"))));

    // A flap away and back within the delay, and a repeated reading, report nothing.
    deliver(test::path(false));
    EXPECT_TRUE(watcher.isUnsatisfied());
    deliver(test::path(true, QStringLiteral("eth1")));
    deliver(test::path(true, QStringLiteral("eth1")));
    test::advanceAndSettle(clock, 2s);
    EXPECT_EQ(reports.size(), 1);

    // Gateways are compared sorted, as the monitor delivers them.
    EXPECT_EQ(test::path(true, QStringLiteral("eth1"), {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}),
              (NetworkPathFingerprint{true, QStringLiteral("eth1"), 2, {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}}));

    // A loss settles as `lost`.
    deliver(test::path(false));
    test::advanceAndSettle(clock, 750ms);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.at(1), NetworkPathChange::lost());
    EXPECT_TRUE(watcher.isUnsatisfied());
}

TEST_F(NetworkPathWatcherTest, AFirstUnusablePathIsLostAndStopForgetsEverything)
{
    watcher.start();
    deliver(test::path(false));
    EXPECT_TRUE(watcher.isUnsatisfied());
    test::advanceAndSettle(clock, 750ms);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.at(0).kind(), NetworkPathChange::Kind::lost);

    // A usable pending path does not hide an unusable settled one.
    deliver(test::path(true));
    EXPECT_TRUE(watcher.isUnsatisfied());

    // Stopping mid-settle: no report, nothing reads down, and the next usable
    // path is adopted silently again.
    watcher.stop();
    EXPECT_FALSE(watcher.isUnsatisfied());
    EXPECT_FALSE(watcher.isSettling());
    test::advanceAndSettle(clock, 2s);
    deliver(test::path(true, QStringLiteral("wlan0")));
    test::advanceAndSettle(clock, 2s);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(watcher.currentMonitorPath().has_value());
}

TEST(NetworkInformationMonitor, OnlyADisconnectedReachabilityOffEverySubnetReadsUnusable)
{
    using Reachability = QNetworkInformation::Reachability;
    const std::pair<Reachability, bool> cases[] = {
        {Reachability::Disconnected, false}, {Reachability::Online, true}, {Reachability::Site, true},
        {Reachability::Local, true},         {Reachability::Unknown, true},
    };
    for (const auto &[reachability, satisfied] : cases) {
        EXPECT_EQ(NetworkInformationMonitor::isSatisfied(reachability, false), satisfied) << int(reachability);
        // Up on a subnet (without a default route, which reads disconnected): usable.
        EXPECT_TRUE(NetworkInformationMonitor::isSatisfied(reachability, true)) << int(reachability);
        EXPECT_EQ(NetworkInformationMonitor::fingerprint(reachability).isSatisfied,
                  NetworkInformationMonitor::isSatisfied(reachability, NetworkInformationMonitor::isOnASubnet()));
    }
    // A reachability the monitor does not know reads usable too.
    EXPECT_TRUE(NetworkInformationMonitor::isSatisfied(static_cast<Reachability>(42), false));
}
