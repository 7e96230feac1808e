/*
 * Drives a BackendRegistry through status changes and checks what comes out: the stored statuses,
 * the captured log lines and the number of change signals. Tests make their own registry, some
 * after seeding configurations, and set statuses directly to get a starting point. They then
 * repeat such calls or trigger a cascade, where one computer going offline or a lost network takes
 * bots down with it. The log capture and the counters live in the fixture, so whatever the
 * preparation logs stays in the capture unless a test clears it. The last test checks that the
 * asynchronous bot list is ready without waiting.
 */
#include "RegistryTestSupport.h"

#include "fakes/DebugLogCapture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Has to equal the registry's own text, because offline statuses compare by message too. That lets
// a test tell bots taken down by the network from a bot that was offline earlier with other words.
const QString kNoNetwork = QStringLiteral("This device has no network connection.");

class RegistryStatusTest : public RegistryFixture
{
protected:
    // The capture starts with the fixture, before a test body makes its registry, so the first
    // change is already recorded.
    RegistryStatusTest()
        : log("com.quellbrook.nemba.backends")
    {
    }

    // Counts statusesChanged and pairedComputerStatusesChanged.
    void countChanges(BackendRegistry &registry)
    {
        // Connect before the first change, or the counts fall short. The registry is the context
        // object, so the connections end with it, and the fixture captured through this outlives a
        // registry local to the test body.
        QObject::connect(&registry, &BackendRegistry::statusesChanged, &registry, [this] { ++botChanges; });
        QObject::connect(&registry, &BackendRegistry::pairedComputerStatusesChanged, &registry, [this] { ++computerChanges; });
    }

    DebugLogCapture log;
    int botChanges = 0;
    int computerChanges = 0;
};

} // namespace

// Eleven steps run against one registry and eight of them change something. A change means a
// different status value; the reason alone does not count.
TEST_F(RegistryStatusTest, EachEffectiveChangeIsLoggedOnceAndPublishedOnce)
{
    const auto registry = makeRegistry();
    countChanges(*registry);
    const BackendID id = botID(QStringLiteral("b"));
    using S = BackendConnectionStatus;
    // The order matters: the left side of each expected line is the status the preceding effective
    // step left behind. The offline steps show the comparison: "gone" again with a new reason is
    // silent, while "other" is logged as offline -> offline because the message differs.
    const struct
    {
        // An empty value removes the entry. That differs from notConfigured, which is stored like
        // any other status and logged under its own name instead of none.
        std::optional<S> status;
        StatusChangeReason reason;
        const char *line; // nullptr: nothing happens
    } steps[] = {
        {std::nullopt, StatusChangeReason::configurationChanged, nullptr},
        {S::connecting(), StatusChangeReason::checkStarted, "agent b: none -> connecting [checkStarted]"},
        {S::connecting(), StatusChangeReason::checkStarted, nullptr},
        {S::connected(QStringLiteral("gpt")), StatusChangeReason::checkSucceeded, "agent b: connecting -> connected [checkSucceeded]"},
        {S::offline(QStringLiteral("gone")), StatusChangeReason::checkFailed, "agent b: connected -> offline [checkFailed]"},
        {S::offline(QStringLiteral("gone")), StatusChangeReason::pathLost, nullptr},
        {S::offline(QStringLiteral("other")), StatusChangeReason::pathLost, "agent b: offline -> offline [pathLost]"},
        {S::unavailable(QStringLiteral("x")), StatusChangeReason::cancelled, "agent b: offline -> unavailable [cancelled]"},
        {S::notConfigured(), StatusChangeReason::parentFailed, "agent b: unavailable -> notConfigured [parentFailed]"},
        {S::connected(QString()), StatusChangeReason::liveTraffic, "agent b: notConfigured -> connected [liveTraffic]"},
        {std::nullopt, StatusChangeReason::configurationChanged, "agent b: connected -> none [configurationChanged]"},
    };
    QStringList expected;
    for (const auto &step : steps) {
        registry->setStatus(step.status, id, step.reason);
        if (step.line)
            expected.append(QString::fromUtf8(step.line));
        // Comparing the whole list after every step pins a surplus or missing line to the step
        // that caused it.
        EXPECT_EQ(log.lines(), expected);
        // One signal for each logged line, so silent steps must not publish either.
        EXPECT_EQ(botChanges, expected.size());
    }
    // Only the map shows that the entry is gone. Asking for the single status falls back to
    // notConfigured, the same answer a stored notConfigured would give.
    EXPECT_FALSE(registry->statuses().contains(id));
    EXPECT_EQ(registry->status(id), BackendConnectionStatus::notConfigured());
}

// Computers follow the same rule as bots: seven calls yield five lines and five signals, because
// the second connecting and the second removal change nothing.
TEST_F(RegistryStatusTest, ComputerTransitionsUseTheirOwnWords)
{
    const auto registry = makeRegistry();
    countChanges(*registry);
    registry->setComputerStatus(PairedComputerStatus::unknown(), QStringLiteral("C"), StatusChangeReason::pathLost);
    registry->setComputerStatus(PairedComputerStatus::connecting(), QStringLiteral("C"), StatusChangeReason::checkStarted);
    registry->setComputerStatus(PairedComputerStatus::connecting(), QStringLiteral("C"), StatusChangeReason::checkStarted);
    registry->setComputerStatus(PairedComputerStatus::connected(), QStringLiteral("C"), StatusChangeReason::checkSucceeded);
    registry->setComputerStatus(PairedComputerStatus::offline(QStringLiteral("x")), QStringLiteral("C"),
                                StatusChangeReason::checkFailed);
    registry->setComputerStatus(std::nullopt, QStringLiteral("C"), StatusChangeReason::configurationChanged);
    // Removing a status that is already absent is a silent no-op.
    registry->setComputerStatus(std::nullopt, QStringLiteral("C"), StatusChangeReason::configurationChanged);

    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("computer C: none -> unknown [pathLost]"),
                                        QStringLiteral("computer C: unknown -> connecting [checkStarted]"),
                                        QStringLiteral("computer C: connecting -> connected [checkSucceeded]"),
                                        QStringLiteral("computer C: connected -> offline [checkFailed]"),
                                        QStringLiteral("computer C: offline -> none [configurationChanged]")}));
    EXPECT_EQ(computerChanges, 5);
    // The two signals are separate, so computer changes leave the bot count untouched.
    EXPECT_EQ(botChanges, 0);
}

// Both bots end up offline with their message and a debug line, but the error line depends on the
// status before the call: live was connected, trying was only connecting.
TEST_F(RegistryStatusTest, GoingOfflineWritesAnErrorLineOnlyForAConnectedBot)
{
    const auto registry = makeRegistry();
    const BackendID live = botID(QStringLiteral("live"));
    const BackendID trying = botID(QStringLiteral("trying"));
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), live, StatusChangeReason::liveTraffic);
    registry->setStatus(BackendConnectionStatus::connecting(), trying, StatusChangeReason::checkStarted);
    // Drops the two lines from the preparation, so the comparison below sees only the offline
    // transitions.
    log.clear();
    LogCapture errors;

    registry->markAgentOffline(live, QStringLiteral("It stopped."), StatusChangeReason::checkFailed);
    registry->markAgentOffline(trying, QStringLiteral("No answer."), StatusChangeReason::checkFailed);

    // The error line carries the message text, whereas the debug line has only the two status
    // names and the reason.
    EXPECT_EQ(errors.lines(), QStringList{QStringLiteral("com.quellbrook.nemba.backends: agent live went offline: It stopped.")});
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("agent live: connected -> offline [checkFailed]"),
                                        QStringLiteral("agent trying: connecting -> offline [checkFailed]")}));
    EXPECT_EQ(registry->status(trying), BackendConnectionStatus::offline(QStringLiteral("No answer.")));
}

TEST_F(RegistryStatusTest, AComputerGoingOfflineTakesItsActiveBotsAlong)
{
    using S = BackendConnectionStatus;
    // Four bots on computer C, each named after the status it will start with. The bot on D and
    // the direct bot are added as controls that must stay connected.
    const QList<std::pair<QString, S>> bots{
        {QStringLiteral("connected"), S::connected(QStringLiteral("m"))},
        {QStringLiteral("connecting"), S::connecting()},
        {QStringLiteral("unavailable"), S::unavailable(QStringLiteral("u"))},
        {QStringLiteral("unset"), S::notConfigured()},
    };
    QList<BackendConfiguration> configurations;
    for (const auto &bot : bots)
        configurations.append(managedBot(QStringLiteral("C"), bot.first));
    configurations.append(managedBot(QStringLiteral("D"), QStringLiteral("connected")));
    configurations.append(directBot(QStringLiteral("direct")));
    seed(configurations);
    const auto registry = makeRegistry();
    // Sets everything to connected first, which covers the controls. The next loop then gives the
    // bots on C their own statuses; in the reverse order all four would start out connected.
    for (const BackendConfiguration &configuration : configurations)
        registry->setStatus(S::connected(QStringLiteral("m")), configuration.id, StatusChangeReason::liveTraffic);
    for (const auto &bot : bots)
        registry->setStatus(bot.second, BackendID::managed(QStringLiteral("C"), bot.first), StatusChangeReason::liveTraffic);
    // The request has to begin before the computer goes offline, so that the check further down
    // can show it was invalidated.
    const QUuid before = registry->beginConnectRequest(BackendID::managed(QStringLiteral("C"), QStringLiteral("connected")));

    // Without an agent message, "Unreachable." goes to the computer alone and its bots get a fixed
    // text of their own.
    registry->setComputerOffline(QStringLiteral("C"), QStringLiteral("Unreachable."));

    const auto statusOf = [&registry](const QString &computerID, const QString &agent) {
        return registry->status(BackendID::managed(computerID, agent));
    };
    EXPECT_EQ(statusOf(QStringLiteral("C"), QStringLiteral("connected")), S::offline(QStringLiteral("Its computer is offline.")));
    EXPECT_EQ(statusOf(QStringLiteral("C"), QStringLiteral("connecting")), S::offline(QStringLiteral("Its computer is offline.")));
    // Only connected and connecting count as active. A bot that is unavailable or not configured
    // keeps its status and message.
    EXPECT_EQ(statusOf(QStringLiteral("C"), QStringLiteral("unavailable")), S::unavailable(QStringLiteral("u")));
    EXPECT_EQ(statusOf(QStringLiteral("C"), QStringLiteral("unset")), S::notConfigured());
    EXPECT_EQ(statusOf(QStringLiteral("D"), QStringLiteral("connected")), S::connected(QStringLiteral("m")));
    EXPECT_EQ(registry->status(botID(QStringLiteral("direct"))), S::connected(QStringLiteral("m")));
    EXPECT_EQ(registry->pairedComputerStatus(QStringLiteral("C")), PairedComputerStatus::offline(QStringLiteral("Unreachable.")));
    // A connection attempt under way no longer counts.
    EXPECT_FALSE(registry->isCurrentConnectRequest(BackendID::managed(QStringLiteral("C"), QStringLiteral("connected")), before));
    // The cascade logs the bot with parentFailed and the computer with checkFailed. The log still
    // holds the preparation's lines, hence contains instead of a full comparison.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("agent managed.C.connected: connected -> offline [parentFailed]")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("computer C: none -> offline [checkFailed]")));

    // With an agent message every bot of the computer takes it, whatever its status.
    registry->setComputerOffline(QStringLiteral("C"), QStringLiteral("Unreachable."), QStringLiteral("Update Nemba."));
    for (const auto &bot : bots)
        EXPECT_EQ(statusOf(QStringLiteral("C"), bot.first), S::offline(QStringLiteral("Update Nemba."))) << qPrintable(bot.first);
}

// What decides is where a bot is reached: bots on another computer or a remote endpoint go down,
// those on this device stay up.
TEST_F(RegistryStatusTest, LosingThePathTakesDownWhatDependsOnTheNetwork)
{
    using S = BackendConnectionStatus;
    // The loopback entries cover mixed case with a port, an IPv4 address and a bracketed IPv6
    // address. The garbled endpoint has a space in its host and counts as remote, so it goes down
    // too.
    const QList<BackendConfiguration> configurations{
        managedBot(QStringLiteral("C"), QStringLiteral("remote")),
        managedBot(localComputerID, QStringLiteral("here")),
        directBot(QStringLiteral("web")),
        directBot(QStringLiteral("loopback"), QStringLiteral("https://LocalHost:8443/v1")),
        directBot(QStringLiteral("v4"), QStringLiteral("https://127.0.0.1")),
        directBot(QStringLiteral("v6"), QStringLiteral("https://[::1]:9000")),
        directBot(QStringLiteral("garbled"), QStringLiteral("https://exa mple")),
        directBot(QStringLiteral("idle"), QStringLiteral("https://idle.example")),
    };
    // D has no bots, which shows that a paired computer is marked offline in its own right.
    seed(configurations, {computer(QStringLiteral("C"), QStringLiteral("Studio"), QStringLiteral("t1")),
                          computer(QStringLiteral("D"), QStringLiteral("Laptop"), QStringLiteral("t2"))});
    const auto registry = makeRegistry();
    for (const BackendConfiguration &configuration : configurations)
        registry->setStatus(S::connected(QStringLiteral("m")), configuration.id, StatusChangeReason::liveTraffic);
    // Overrides the connected status from the loop, so that this remote bot is already offline
    // when the network goes.
    registry->setStatus(S::offline(QStringLiteral("earlier")), botID(QStringLiteral("idle")), StatusChangeReason::checkFailed);
    registry->setComputerStatus(PairedComputerStatus::unknown(), QStringLiteral("D"), StatusChangeReason::pathLost);

    registry->markNetworkUnavailable();

    // Collected in configuration order, so the expected list follows that order. It also proves
    // the absence of the local bots and of idle.
    QStringList down;
    for (const BackendConfiguration &configuration : configurations) {
        if (registry->status(configuration.id) == S::offline(kNoNetwork))
            down.append(configuration.id.rawValue);
    }
    EXPECT_EQ(down, (QStringList{QStringLiteral("managed.C.remote"), QStringLiteral("web"), QStringLiteral("garbled")}));
    // An earlier offline message survives; the network text does not overwrite it.
    EXPECT_EQ(registry->status(botID(QStringLiteral("idle"))), S::offline(QStringLiteral("earlier")));
    EXPECT_EQ(registry->pairedComputerStatus(QStringLiteral("C")), PairedComputerStatus::offline(kNoNetwork));
    // D went from unknown to offline, and C got there without any status having been set for it.
    EXPECT_EQ(registry->pairedComputerStatus(QStringLiteral("D")), PairedComputerStatus::offline(kNoNetwork));
}

TEST_F(RegistryStatusTest, AvailableBotsComeWithTheirStatusesAtOnceOnceAStatusMoved)
{
    const auto empty = makeRegistry();
    QCoro::Task<QList<Bot>> none = empty->availableConfigurations();
    // Readiness is tested before runSync takes the task over, because running it to the end would
    // hide a wait.
    EXPECT_TRUE(none.isReady()) << "nothing to wait for";
    EXPECT_TRUE(runSync(std::move(none)).isEmpty());

    const auto registry = makeRegistry();
    registry->addDirectConfiguration(directBot(QStringLiteral("d1")), QStringLiteral("key"));
    registry->addDirectConfiguration(directBot(QStringLiteral("d2")), QString());
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("gpt")), botID(QStringLiteral("d1")),
                        StatusChangeReason::checkSucceeded);

    // Well inside the start-up grace period: no status is the initial one any more, so no wait.
    QCoro::Task<QList<Bot>> available = registry->availableConfigurations();
    EXPECT_TRUE(available.isReady());
    const QList<Bot> bots = runSync(std::move(available));
    // Stops the test here on a wrong size, since the indexed reads below need two elements.
    ASSERT_EQ(bots.size(), 2);
    EXPECT_EQ(bots.at(0).id(), botID(QStringLiteral("d1")));
    EXPECT_EQ(bots.at(0).status, BackendConnectionStatus::connected(QStringLiteral("gpt")));
    // No status was ever set for d2, yet it is listed, with the fallback notConfigured.
    EXPECT_EQ(bots.at(1).status, BackendConnectionStatus::notConfigured());
}
