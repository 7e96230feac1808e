/*
 * Drives the connection manager inside a real registry and checks when it probes computers and
 * bots, what statuses it sets and how it recovers. Transport, agent backends, network path and
 * clocks are fakes, so time moves when a test advances it and network changes come when a test
 * delivers them. A test calls start() with its bots and computers, triggers a pass, a drop or a
 * path change, lets events and timers run, and then compares statuses with the calls logged by the
 * transport. Conditions that start() reads, such as the recovery deadline, must be set before it.
 */
#include "ConnectionManager.h"

#include "RegistryTestSupport.h"

#include "fakes/DebugLogCapture.h"
#include "fakes/TestDeadlineClock.h"
#include "fakes/TestNetworkPathMonitor.h"

#include "../model/AsyncTestSupport.h"

#include "BackendError.h"
#include "GatewayRejection.h"
#include "LogCapture.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// The reason given to targets marked offline because the path is down, as opposed to those that
// were tried and did not answer.
const QString kConnectionManagerNoNetwork = QStringLiteral("This device has no network connection.");

// A real registry with the real connection manager, every clock on one
// manual clock, and a path monitor the test drives.
class ConnectionManagerTest : public RegistryFixture
{
protected:
    void TearDown() override
    {
        // Whatever the manager left suspended unwinds while the fakes still live.
        registry.reset();
        pumpEvents();
    }

    // The dependencies are filled in here once, so recoveryDeadline and any stored keys a test
    // needs have to be in place before the call.
    void start(const QList<BackendConfiguration> &bots, const QList<PairedComputer> &computers)
    {
        buildFreshInstances();
        seed(bots, computers);
        RegistryDependencies deps = dependencies();
        deps.monitorsNetwork = true;
        // Both clocks run on the fixture's manual clock. With deadlines on another clock,
        // advance() would fire timers without making probes time out.
        deps.clock = &clock;
        deps.deadlineClock = std::make_shared<TestDeadlineClock>(clock);
        deps.recoveryProbeDeadline = recoveryDeadline;
        registry = std::make_unique<BackendRegistry>(deps, *defaults, [this](const RegistryDependencies &given) {
            auto made = std::make_unique<ConnectionManager>(given, TestNetworkPathMonitor::factory(monitor));
            // The pointer is taken before ownership passes to the registry, since the unique_ptr
            // is moved away by the return.
            manager = made.get();
            return made;
        });
        registry->setLocalResponsesTransport(localTransports());
        // The first usable path is adopted silently.
        monitor->monitor->deliver(path(true));
        pumpEvents();
    }

    // Moves time on; timers re-armed for an instant already reached fire
    // then too, as they would on a running clock.
    void advance(Duration by)
    {
        // Time moves by the full amount once. The rounds after it add none, and their number is
        // bounded so that timers which keep re-arming cannot hold the test in a loop.
        advanceAndSettle(clock, by);
        for (int round = 0; round < 3 && clock.pendingTimers() > 0; ++round)
            advanceAndSettle(clock, Duration::zero());
    }

    // Delivering the reading is enough to make isPathDown() true; the further 750 ms lets the loss
    // reach the statuses. Tests that need the path down without that effect deliver the reading
    // themselves.
    void losePath()
    {
        monitor->monitor->deliver(path(false));
        pumpEvents();
        advance(750ms);
    }

    // Gives null when no backend has been made for the id. The tests use the result directly, so
    // they ask for bots that have already been connected.
    [[nodiscard]] std::shared_ptr<TestAgentBackend> instanceOf(const BackendID &id) const
    {
        for (const auto &instance : instances) {
            if (instance->id() == id)
                return instance;
        }
        return nullptr;
    }

    [[nodiscard]] std::optional<PairedComputerStatus> computerStatus(const QString &id) const
    {
        return registry->pairedComputerStatus(id);
    }

    // filter() matches substrings, so an id that begins another, as n1 does n10, would count both.
    // The ids n1 and n2 do not overlap.
    [[nodiscard]] qsizetype fetches(const QString &computerID) const
    {
        return transport->log.filter(QStringLiteral("fetchManifest ") + computerID).size();
    }

    // Created before the registry, since start() hands it to the monitor factory; its inner
    // monitor is what the tests deliver paths through.
    std::shared_ptr<TestNetworkPathMonitor::Probe> monitor = std::make_shared<TestNetworkPathMonitor::Probe>();
    // Unset, recover() does a plain refresh and reports no rounds. Set, it runs short probe rounds
    // that each last this long.
    std::optional<Duration> recoveryDeadline;
    std::unique_ptr<BackendRegistry> registry;
    // Borrowed from the registry, which owns the manager. It is valid from start() until
    // TearDown() resets the registry.
    ConnectionManager *manager = nullptr;

    const PairedComputer studio = computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"));
    const PairedComputer desk = computer(QStringLiteral("n2"), QStringLiteral("Desk"), QStringLiteral("t2"));
    // The four bots cover both sides of a path loss: onStudio and web are reached over the
    // network, onThisComputer and loopback are not.
    const BackendConfiguration onStudio = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    const BackendConfiguration onThisComputer = managedBot(localComputerID, QStringLiteral("b"), QStringLiteral("Here"));
    const BackendConfiguration loopback = directBot(QStringLiteral("loop"), QStringLiteral("https://127.0.0.1:8080"));
    const BackendConfiguration web = directBot(QStringLiteral("web"));
};

} // namespace

TEST(ConnectionManagerBackoff, ShiftsCapsAndEdges)
{
    struct Case
    {
        qint64 attempts, base, cap, maxShift, expected;
    };
    // The base is shifted left by attempts - 1, limited by maxShift, and the result is then
    // capped. Attempt 3 gives 120 << 2 = 480; attempt 4 gives 120 << 3 = 960, capped to 900. With
    // base 1, attempt 7 gives 64, capped to 60. Attempt 0 counts like attempt 1. For a maxShift of
    // -2 the shift is right by two, so 1024 becomes 256.
    const Case cases[] = {
        {0, 120, 900, 3, 120}, {1, 120, 900, 3, 120}, {2, 120, 900, 3, 240}, {3, 120, 900, 3, 480},
        {4, 120, 900, 3, 900}, {9, 120, 900, 3, 900}, {7, 1, 60, 6, 60},     {5, 1, 60, 6, 16},
        {80, 1, 1000, 70, 0},  // a shift of 64 or more gives 0
        {5, 1024, 5000, -2, 256}, // a negative maxShift shifts right
        {5, 1024, 5000, -70, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConnectionManager::backoffSeconds(c.attempts, c.base, c.cap, c.maxShift), c.expected)
            << c.attempts << " " << c.base << " " << c.maxShift;
}

TEST_F(ConnectionManagerTest, RecoveryBringsAComputerAndItsBotToConnectedThroughRealPasses)
{
    start({onStudio}, {studio});
    DebugLogCapture log("com.quellbrook.nemba.connections");
    // Records each change of the flag, so a pass that stopped and started again in between would
    // show up as extra entries.
    QList<bool> reconciling;
    QObject::connect(registry.get(), &BackendRegistry::isReconcilingConnectionsChanged, registry.get(),
                     [&] { reconciling.append(registry->isReconcilingConnections()); });

    registry->recoverConnections();
    // The pass is already running when recoverConnections() returns, before any event is pumped.
    EXPECT_TRUE(manager->isPassRunning());
    runSync(registry->waitForConnectionPass());

    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());
    EXPECT_TRUE(registry->status(onStudio.id).isConnected());
    EXPECT_EQ(reconciling, (QList<bool>{true, false}));
    // No recovery deadline was set, so this was a refresh without probe rounds.
    EXPECT_EQ(manager->recoveryRounds(), std::nullopt);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("refreshing connections")));
    // The number comes from what the computer reported, not from the configured bots: one bot is
    // seeded here and the count is still 0.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("connected to computer n1: 0 agent(s)")));
    // The computer was checked before its bot.
    EXPECT_EQ(transport->log.first(), QStringLiteral("fetchManifest n1"));
}

TEST_F(ConnectionManagerTest, DropsAreVerifiedAtMostOncePerWindow)
{
    start({}, {studio});
    registry->recoverConnections();
    runSync(registry->waitForConnectionPass());
    // The baseline for the counts below; a check made by a pass does not open the window that
    // limits verifications after drops.
    ASSERT_EQ(fetches(studio.id), 1);

    // Drops at 0, 10 and 20 s: verified at 0 and, once, at 30 s.
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(fetches(studio.id), 2);
    // Two drops fall inside the window opened at 0 s, and they share the single verification due
    // at 30 s.
    advance(10s);
    transport->dropConnectionFromThread(studio.id);
    advance(10s);
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(fetches(studio.id), 2);
    advance(10s);
    EXPECT_EQ(fetches(studio.id), 3);

    // One at 31 s waits for 60 s; one exactly 30 s after that verification goes at once.
    advance(1s);
    transport->dropConnectionFromThread(studio.id);
    // This reaches 59 s, one second short of the end of the window opened at 30 s.
    advance(28s);
    EXPECT_EQ(fetches(studio.id), 3);
    advance(1s);
    EXPECT_EQ(fetches(studio.id), 4);
    // Now at 90 s. The window opened at 60 s has just ended, so its end point already belongs to
    // the next one.
    advance(30s);
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(fetches(studio.id), 5);

    // A drop of a computer that is not paired is ignored.
    transport->dropConnectionFromThread(QStringLiteral("elsewhere"));
    pumpEvents();
    EXPECT_TRUE(transport->log.filter(QStringLiteral("elsewhere")).isEmpty());
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());

    // While the path reads down a verification records nothing, so each drop
    // is handled at once and only turns the connected computer unknown.
    advance(30s);
    monitor->monitor->deliver(path(false));
    pumpEvents();
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::unknown());
    // Set back by hand, because no check gets through the down path to do it. The second drop then
    // comes with no time in between and must still be handled at once.
    registry->setComputerStatus(PairedComputerStatus::connected(), studio.id, StatusChangeReason::liveTraffic);
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::unknown());
    // Neither of the last two drops led to a fetch.
    EXPECT_EQ(fetches(studio.id), 5);
}

TEST_F(ConnectionManagerTest, PathLossMarksNetworkTargetsOfflineAndSendsCanariesInTurn)
{
    // Direct bots need a stored key to connect; without one they would not reach the connected
    // state this test starts from.
    credentials->put(QStringLiteral("key"), keyAccount(QStringLiteral("loop")));
    credentials->put(QStringLiteral("key"), keyAccount(QStringLiteral("web")));
    start({onStudio, onThisComputer, loopback, web}, {studio});
    registry->recoverConnections();
    runSync(registry->waitForConnectionPass());
    for (const BackendConfiguration &bot : {onStudio, onThisComputer, loopback, web})
        ASSERT_TRUE(registry->status(bot.id).isConnected()) << qPrintable(bot.id.rawValue);

    DebugLogCapture log("com.quellbrook.nemba.connections");
    // Both network targets fail from here on. If one answered a canary, the down reading would be
    // discarded and the turn would end early.
    transport->fetchErrors.insert(studio.id, std::make_exception_ptr(NetworkError(QNetworkReply::HostNotFoundError,
                                                                                  QStringLiteral("no route"))));
    instanceOf(web.id)->failure = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No route.")));
    // Clears the calls of the first pass, so the counts below cover canaries alone.
    instanceOf(web.id)->calls.clear();
    transport->log.clear();
    losePath();

    EXPECT_TRUE(log.lines().contains(QStringLiteral("network path lost; marking everything reached over it offline")));
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::offline(kConnectionManagerNoNetwork));
    EXPECT_EQ(registry->status(onStudio.id), BackendConnectionStatus::offline(kConnectionManagerNoNetwork));
    EXPECT_EQ(registry->status(web.id), BackendConnectionStatus::offline(kConnectionManagerNoNetwork));
    // Neither bot on this device depends on the path, so both keep their status.
    EXPECT_TRUE(registry->status(onThisComputer.id).isConnected());
    EXPECT_TRUE(registry->status(loopback.id).isConnected());
    EXPECT_TRUE(transport->log.isEmpty()); // network targets wait for a canary

    // One canary every 15 s, in turn: the computer, then the direct bot.
    advance(14s);
    EXPECT_TRUE(transport->log.isEmpty());
    advance(1s);
    // The canary resets the link first, so it dials anew instead of relying on a connection from
    // before the loss.
    EXPECT_EQ(transport->log, (QStringList{QStringLiteral("resetLink n1"), QStringLiteral("fetchManifest n1")}));
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::offline(kConnectionManagerNoNetwork)); // a failed canary marks nothing
    // At 30 s it is the direct bot's turn, and at 45 s the computer's again, so its count goes
    // from 1 to 2.
    advance(15s);
    EXPECT_EQ(instanceOf(web.id)->calls.filter(QStringLiteral("capabilities")).size(), 1);
    EXPECT_EQ(fetches(studio.id), 1);
    advance(15s);
    EXPECT_EQ(fetches(studio.id), 2);

    // An answer through the down path discards the reading and checks the rest.
    transport->fetchErrors.clear();
    instanceOf(web.id)->failure = nullptr;
    // Two canary intervals, enough for both targets to have a turn.
    advance(15s);
    advance(15s);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("a target answered while the path read unsatisfied; discarding that path")));
    EXPECT_FALSE(manager->isPathDown());
    // Canaries exist for a down path; once the reading is discarded none is scheduled.
    EXPECT_EQ(manager->nextCanaryAt(), std::nullopt);
    // The canary itself proves one target reachable. The others return to connected through this
    // pass.
    runSync(registry->waitForConnectionPass());
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());
    EXPECT_TRUE(registry->status(onStudio.id).isConnected());
    EXPECT_TRUE(registry->status(web.id).isConnected());
}

TEST_F(ConnectionManagerTest, ADroppedLinkTakesTheComputerOutOfConnectedUntilACheckHearsIt)
{
    start({onStudio}, {studio});
    registry->recoverConnections();
    runSync(registry->waitForConnectionPass());
    ASSERT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());
    ASSERT_TRUE(registry->status(onStudio.id).isConnected());
    // Kinds are kept without repeats, since the signal can fire without this computer's or this
    // bot's status having changed.
    QList<PairedComputerStatus::Kind> seen;
    QList<BackendConnectionStatus::Kind> botSeen;
    QObject::connect(registry.get(), &BackendRegistry::pairedComputerStatusesChanged, registry.get(), [&] {
        if (const auto status = computerStatus(studio.id); status && (seen.isEmpty() || seen.constLast() != status->kind()))
            seen.append(status->kind());
    });
    QObject::connect(registry.get(), &BackendRegistry::statusesChanged, registry.get(), [&] {
        const BackendConnectionStatus::Kind kind = registry->status(onStudio.id).kind();
        if (botSeen.isEmpty() || botSeen.constLast() != kind)
            botSeen.append(kind);
    });

    // Dropped and answering at once: connecting while it is checked, then
    // connected; its bot says so at once and is heard again after.
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    runSync(registry->waitForConnectionPass());
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());
    // The unknown state must not appear here: a check starts at once, so the computer goes
    // straight to connecting.
    EXPECT_EQ(seen, (QList{PairedComputerStatus::Kind::connecting, PairedComputerStatus::Kind::connected}));
    EXPECT_EQ(botSeen, (QList{BackendConnectionStatus::Kind::connecting, BackendConnectionStatus::Kind::connected}));

    // Dropped again inside the window of that verification: not known until the deferred one.
    advance(10s);
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::unknown());
    // Completes the 30 s since the last verification, when the deferred one runs and the computer
    // answers.
    advance(20s);
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());

    // The computer quits: connecting while the check's dial goes unanswered, offline once it gives up.
    advance(30s);
    transport->hangingComputers.insert(studio.id);
    transport->dropConnectionFromThread(studio.id);
    pumpEvents();
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connecting());
    // The deadline is read from the default dependencies, so the test follows the default if it
    // changes.
    advance(RegistryDependencies().probeDeadline);
    ASSERT_TRUE(computerStatus(studio.id));
    // Compares the kind alone, leaving the wording of the reason open.
    EXPECT_EQ(computerStatus(studio.id)->kind(), PairedComputerStatus::Kind::offline);
}

TEST_F(ConnectionManagerTest, ShortProbeRecoveryResetsASilentComputerAndRebuildsTheEndpointOnce)
{
    // Has to come before start(), and it is what turns recovery into short probe rounds instead of
    // a refresh.
    recoveryDeadline = 5s;
    start({}, {studio});
    DebugLogCapture log("com.quellbrook.nemba.connections");
    transport->hangingComputers.insert(studio.id);

    registry->recoverConnections();
    EXPECT_EQ(manager->recoveryRounds(), 2);
    // Lets the probe go out and arm its deadline before time moves.
    pumpEvents();
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connecting());
    advance(5s);
    // The first round marks nothing offline and gives the computer a fresh link.
    EXPECT_EQ(manager->recoveryRounds(), 1);
    // Still connecting: one silent round is not enough to call the computer offline, as the old
    // link may be what is broken.
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connecting());
    EXPECT_EQ(transport->log, (QStringList{QStringLiteral("fetchManifest n1"), QStringLiteral("resetLink n1"),
                                           QStringLiteral("fetchManifest n1")}));
    advance(5s);
    // Zero is not the same as no value: the rounds are used up, but the recovery stays open until
    // the probe that follows the rebuild has ended.
    EXPECT_EQ(manager->recoveryRounds(), 0);
    EXPECT_EQ(transport->log.filter(QStringLiteral("rebindEndpoint")).size(), 1);
    const QStringList expected{
        QStringLiteral("starting connection recovery with 2 short probe round(s)"),
        QStringLiteral("recovery probe found computer n1 silent"),
        QStringLiteral("confirming silent targets with fresh links"),
        QStringLiteral("recovery probe found computer n1 silent"),
        QStringLiteral("rebinding after connection recovery found every computer silent"),
    };
    // Only the beginning of the log is compared, so lines written after the rebuild do not matter.
    EXPECT_EQ(log.lines().mid(0, expected.size()), expected);

    // The rebuild's follow-up probe ends the recovery.
    advance(15s);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("completed connection recovery")));
    EXPECT_EQ(manager->recoveryRounds(), std::nullopt);
    EXPECT_EQ(computerStatus(studio.id)->kind(), PairedComputerStatus::Kind::offline);

    // A second one within 120 s keeps the endpoint.
    log.clear();
    registry->recoverConnections();
    pumpEvents();
    // Both rounds go by in silence again, which would lead to another rebuild if the last one were
    // not so recent.
    advance(5s);
    advance(5s);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("recovery kept the endpoint during its rebuild cooldown")));
    EXPECT_EQ(transport->log.filter(QStringLiteral("rebindEndpoint")).size(), 1);
}

// No recovery deadline is set here, so the two rounds asked for have no effect and
// recoveryRounds() stays empty.
TEST_F(ConnectionManagerTest, RecoveryModesWithADownPath)
{
    start({}, {studio, desk});
    DebugLogCapture log("com.quellbrook.nemba.connections");
    monitor->monitor->deliver(path(false));
    pumpEvents();
    ASSERT_TRUE(manager->isPathDown());

    // Refresh mode: only the canary is forced through the down path.
    manager->recover(2);
    EXPECT_EQ(manager->recoveryRounds(), std::nullopt);
    // The computer first in turn may pass the down path; the other is due as well but is held
    // back.
    EXPECT_EQ(registry->connections().schedule().records.value(ConnectionTarget::computer(studio.id)).phase,
              ConnectionSchedule::Phase::due(true, ConnectionCheckMode::routine));
    EXPECT_EQ(registry->connections().schedule().records.value(ConnectionTarget::computer(desk.id)).phase,
              ConnectionSchedule::Phase::due(false, ConnectionCheckMode::routine));
    // The forced check counts as a canary, so the next one is a full interval away.
    EXPECT_EQ(manager->nextCanaryAt(), clock.now() + 15s);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("refreshing connections")));
}

TEST_F(ConnectionManagerTest, ShortProbeRecoveryWithADownPathGetsOneRoundAndJoinsInsteadOfRestarting)
{
    recoveryDeadline = 5s;
    start({}, {studio});
    DebugLogCapture log("com.quellbrook.nemba.connections");
    transport->hangingComputers.insert(studio.id);
    monitor->monitor->deliver(path(false));
    pumpEvents();

    manager->recover(2);
    // Two rounds were asked for and one is granted, because the path is down.
    EXPECT_EQ(manager->recoveryRounds(), 1);
    // The second call changes neither the rounds left nor the probe under way. Starting over would
    // push the end of the recovery back with every call.
    manager->recover(2);
    EXPECT_EQ(manager->recoveryRounds(), 1);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("starting connection recovery with 1 short probe round(s)"),
                                        QStringLiteral("joining connection recovery already in progress")}));
    pumpEvents();
    // The only round ends; the completion marks the network unavailable.
    advance(5s);
    // A computer silent in every round would normally have the endpoint rebuilt, as in the test
    // with the path up. A down path already explains the silence.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("recovery kept the endpoint while the path is down")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("completed connection recovery")));
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::offline(kConnectionManagerNoNetwork));
}

TEST_F(ConnectionManagerTest, ReconnectShowsTheComputerAndRestartsARunningPass)
{
    start({}, {studio});
    transport->hangingComputers.insert(studio.id);
    registry->recoverConnections();
    // Only pumps: waiting for the pass would not end, since the computer does not answer.
    pumpEvents();
    ASSERT_EQ(fetches(studio.id), 1);

    // A running pass is abandoned; a new one checks the computer again.
    transport->hangingComputers.clear();
    manager->reconnect(studio.id);
    // The status changes within the call, before the new pass has heard anything.
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connecting());
    runSync(registry->waitForConnectionPass());
    EXPECT_EQ(fetches(studio.id), 2);
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());

    monitor->monitor->deliver(path(false));
    pumpEvents();
    manager->reconnect(studio.id);
    // With the path down there is nothing to dial, so the computer goes to offline at once instead
    // of showing connecting.
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::offline(kConnectionManagerNoNetwork));
}

TEST_F(ConnectionManagerTest, ASilentBotTimesOutAndHasItsComputerChecked)
{
    start({onStudio}, {studio});
    registry->recoverConnections();
    runSync(registry->waitForConnectionPass());
    ASSERT_TRUE(registry->status(onStudio.id).isConnected());
    LogCapture errors;

    // checkNow creates the capability check and waits for the pass that serves it.
    instanceOf(onStudio.id)->capabilitiesGate.emplace();
    transport->log.clear();
    // Observed instead of awaited, because the task cannot finish until the test has moved the
    // clock.
    const auto checked = observe(manager->checkNow({onStudio.id}));
    pumpEvents();
    EXPECT_FALSE(checked->done);
    advance(20s);
    ASSERT_TRUE(checked->done);
    EXPECT_EQ(registry->status(onStudio.id), BackendConnectionStatus::offline(QStringLiteral("Could not reach the bot.")));
    EXPECT_TRUE(errors.lines().contains(
        QStringLiteral("com.quellbrook.nemba.connections: agent %1 did not answer within its deadline").arg(onStudio.id.rawValue)));
    // Its computer's link was reset and the computer checked again.
    EXPECT_EQ(transport->log.mid(0, 2), (QStringList{QStringLiteral("resetLink n1"), QStringLiteral("fetchManifest n1")}));
}

TEST_F(ConnectionManagerTest, AComputerThatForgotThisDeviceSaysSoOnItsBotsAndIsNotAskedAgainUntilPairedAnew)
{
    const QString forgotten
        = QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again.");
    start({onStudio}, {studio});
    transport->fetchErrors.insert(studio.id, std::make_exception_ptr(GatewayRejection(GatewayAdmissionStatus::notPaired)));
    registry->recoverConnections();
    runSync(registry->waitForConnectionPass());
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::offline(forgotten));
    // The bot takes over the computer's reason, so the person sees what to do on the bot as well.
    EXPECT_EQ(registry->status(onStudio.id), BackendConnectionStatus::offline(forgotten));
    // Taken as found, since the test is about further requests and not about how many the first
    // pass made.
    const qsizetype asked = fetches(studio.id);

    // No knocking: neither time, nor a retry, nor a recovery asks it again.
    advance(10min);
    // An ordinary retry does not lift the block; reconnect() below does.
    registry->retryConnections();
    advance(1min);
    EXPECT_EQ(fetches(studio.id), asked);
    EXPECT_EQ(registry->status(onStudio.id), BackendConnectionStatus::offline(forgotten));

    // Paired anew, it is asked at once.
    transport->fetchErrors.remove(studio.id);
    manager->reconnect(studio.id);
    runSync(registry->waitForConnectionPass());
    // Exactly one more request, so the refused attempts were not saved up and sent afterwards.
    EXPECT_EQ(fetches(studio.id), asked + 1);
    EXPECT_EQ(computerStatus(studio.id), PairedComputerStatus::connected());
}
