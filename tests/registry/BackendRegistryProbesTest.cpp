/*
 * Probes bots through fake backends and registers push tokens through a fake transport, checking
 * what the registry returns, shows, logs and stores. A probe fetches capabilities from the
 * resolved instance and turns the answer or the failure into an outcome and a status. Gates hold a
 * fetch or a registration open, so that a test can change the state in the middle and see whether
 * the late result is dropped. Backends, providers and seeded computers are set up before the
 * registry is built from them.
 */
#include "RegistryTestSupport.h"

#include "fakes/DebugLogCapture.h"
#include "fakes/TestPushProviders.h"

#include "../model/AsyncTestSupport.h"

#include "BackendError.h"
#include "LogCapture.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class RegistryProbesTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        buildFreshInstances();
        seed({local, remote}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"))});
        registry = makeRegistry();
        registry->setLocalResponsesTransport(localTransports());
    }

    // Resolves the bot as a probe would, so afterwards its runtime holds a route and an instance
    // generation. The result is null if the factory made another kind of backend.
    std::shared_ptr<TestAgentBackend> instanceOf(const BackendID &id)
    {
        const ResolvedAgentAdapter adapter = runSync(registry->resolveAdapter(id));
        return std::dynamic_pointer_cast<TestAgentBackend>(adapter.backend);
    }

    // The same bot name on two computers gives the two ids managed.local.a and managed.n1.a, so
    // the cases can compare local with remote handling.
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("a"));
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    std::unique_ptr<BackendRegistry> registry;
};

} // namespace

TEST_F(RegistryProbesTest, OutcomesAndStatusesOfAProbe)
{
    const QString starting = QStringLiteral("nemba:agent_starting");
    struct Case
    {
        const char *name;
        // Picks the bot on the paired computer instead of the local one.
        bool onComputer;
        std::exception_ptr failure;
        // Passed on to the probe. An unreachable bot is then reported as failed to the caller, but
        // status, route and log stay as they were.
        bool earlyRecovery;
        ConnectionOutcome outcome;
        BackendConnectionStatus status;
        // Whether the route from before the probe is still the same one afterwards.
        bool routeKept;
        bool logged;
    };
    const QString offline = QStringLiteral("Not connected");
    // Three rows share the failure "Gone." and differ in place and recovery. On a computer it
    // drops the route, shows "Gone." and logs; locally it shows and logs the same but keeps the
    // route; during early recovery it leaves all three alone. A reply from the computer itself,
    // such as a missing helper, keeps the route, since the computer was reached.
    const Case cases[] = {
        {"answers", false, nullptr, false, ConnectionOutcome::answered(),
         BackendConnectionStatus::connected(QStringLiteral("gpt")), true, false},
        {"unsupported", false, std::make_exception_ptr(BackendError::unsupported(QStringLiteral("No routines here."))), false,
         ConnectionOutcome::blocked(), BackendConnectionStatus::unavailable(QStringLiteral("No routines here.")), true, true},
        {"unreachable on a computer", true, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Gone."))),
         false, ConnectionOutcome::failed(), BackendConnectionStatus::offline(QStringLiteral("Gone.")), false, true},
        {"unreachable here", false, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Gone."))), false,
         ConnectionOutcome::failed(), BackendConnectionStatus::offline(QStringLiteral("Gone.")), true, true},
        {"early recovery", true, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Gone."))), true,
         ConnectionOutcome::failed(), BackendConnectionStatus::offline(offline), true, false},
        {"cancelled", false, std::make_exception_ptr(CancellationError()), false, ConnectionOutcome::cancelled(),
         BackendConnectionStatus::offline(offline), true, false},
        {"starting", true, std::make_exception_ptr(ResponsesTransportError(starting, QStringLiteral("starting"))), false,
         ConnectionOutcome::replied(ConnectionReply::agentStarting), BackendConnectionStatus::connecting(), true, false},
        {"helper missing", true,
         std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_unavailable"),
                                                         QStringLiteral("The helper is missing."))),
         false, ConnectionOutcome::replied(ConnectionReply::other),
         BackendConnectionStatus::unavailable(QStringLiteral("The helper is missing.")), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BackendConfiguration &bot = c.onComputer ? remote : local;
        // All rows start from the same offline status, so the cancelled and early recovery rows,
        // which expect it unchanged, do not depend on the row before.
        registry->setStatus(BackendConnectionStatus::offline(offline), bot.id, StatusChangeReason::configurationChanged);
        // Resolved again for each row, because the last step of the loop resets the route.
        const auto instance = instanceOf(bot.id);
        instance->reported.model = QStringLiteral("gpt");
        instance->failure = c.failure;
        // Taken after resolving and before the probe, so a difference later on is the probe's
        // doing.
        const auto route = registry->runtime(bot.id)->route;
        // Both captures are created inside the loop, so the counts below cover this row alone.
        LogCapture errors;
        DebugLogCapture debug("com.quellbrook.nemba.backends");

        EXPECT_EQ(runSync(registry->probeAgent(bot.id, c.earlyRecovery)), c.outcome);
        EXPECT_EQ(registry->status(bot.id), c.status);
        EXPECT_EQ(registry->runtime(bot.id)->route == route, c.routeKept);
        EXPECT_EQ(errors.lines().filter(QStringLiteral("failed to connect agent")).size(), c.logged ? 1 : 0);
        // Compared with the outcome, so the line must appear in the starting row and must be
        // absent in the others.
        EXPECT_EQ(debug.lines().contains(QStringLiteral("agent %1 is still starting").arg(bot.id.rawValue)),
                  c.outcome == ConnectionOutcome::replied(ConnectionReply::agentStarting));
        if (c.outcome == ConnectionOutcome::answered()) {
            EXPECT_EQ(registry->capabilities().value(bot.id).model, QStringLiteral("gpt"));
        }
        // Keeps a route used by this row from being carried into the next one for the same bot.
        registry->resetRoute(bot.id);
    }

    // Not configured: blocked, and no status at all.
    const BackendID unknown = botID(QStringLiteral("nobody"));
    EXPECT_EQ(runSync(registry->probeAgent(unknown, false)), ConnectionOutcome::blocked());
    EXPECT_FALSE(registry->statuses().contains(unknown));
}

TEST_F(RegistryProbesTest, AConnectedBotIsNotShownConnectingAndATakenOverProbeChangesNothing)
{
    const auto instance = instanceOf(local.id);
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), local.id, StatusChangeReason::liveTraffic);
    // Counting begins after the bot was set connected, so just the changes made by the probe are
    // seen.
    int changes = 0;
    QObject::connect(registry.get(), &BackendRegistry::statusesChanged, registry.get(), [&changes] { ++changes; });

    const AsyncResult<BackendCapabilities> firstGate;
    // The first probe stops inside its fetch until this gate is resolved.
    instance->capabilitiesGate = firstGate;
    const auto first = observe(registry->probeAgent(local.id, false));
    pumpEvents();
    // An offline bot may show connecting while it is probed, but a connected one must not flicker,
    // so no status signal is allowed here.
    EXPECT_EQ(changes, 0);

    // A second probe takes the bot over; the first then returns quietly.
    instance->capabilitiesGate.reset();
    // The gate was taken off the instance, so the second probe answers at once, while the first
    // still waits on the handle kept in firstGate.
    instance->reported.model = QStringLiteral("m2");
    EXPECT_EQ(runSync(registry->probeAgent(local.id, false)), ConnectionOutcome::answered());
    EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::connected(QStringLiteral("m2")));
    BackendCapabilities late;
    late.model = QStringLiteral("late");
    // The overtaken fetch now succeeds with a model of its own. Its probe has to notice that it is
    // no longer the current one, or "late" would overwrite "m2".
    firstGate.resolve(late);
    pumpEvents();
    ASSERT_TRUE(first->done);
    // The caller gets cancelled, not answered, even though the fetch itself succeeded.
    EXPECT_EQ(first->value, ConnectionOutcome::cancelled());
    EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::connected(QStringLiteral("m2")));
    EXPECT_EQ(registry->capabilities().value(local.id).model, QStringLiteral("m2"));
}

TEST_F(RegistryProbesTest, AChangeAnnouncedDuringTheFetchFetchesAgainButAnEarlierOneDoesNot)
{
    const auto instance = instanceOf(local.id);
    // Safe to dereference because instanceOf() has just resolved the bot and so given it a
    // generation.
    const QUuid generation = *registry->runtime(local.id)->instanceGeneration;

    // Announced before the probe (the bot is not connected, so it waits as pending).
    runSync(registry->capabilityChanged(local.id, generation));
    EXPECT_EQ(runSync(registry->probeAgent(local.id, false)), ConnectionOutcome::answered());
    // One fetch is enough: it started after the change was announced, so its answer already
    // includes it.
    EXPECT_EQ(instance->calls.filter(QStringLiteral("capabilities")).size(), 1);

    // Back to not connected, so the change announced during the next fetch is kept as pending
    // instead of starting a check of its own.
    registry->setStatus(BackendConnectionStatus::offline(QStringLiteral("Not connected")), local.id,
                        StatusChangeReason::checkFailed);
    instance->calls.clear();
    const AsyncResult<BackendCapabilities> gate;
    instance->capabilitiesGate = gate;
    const auto probe = observe(registry->probeAgent(local.id, false));
    pumpEvents();
    runSync(registry->capabilityChanged(local.id, generation));
    instance->capabilitiesGate.reset();
    // The gate was removed from the instance first, so the repeated fetch does not wait on it;
    // resolving the handle lets the first fetch finish.
    gate.resolve(BackendCapabilities());
    pumpEvents();
    ASSERT_TRUE(probe->done);
    EXPECT_EQ(probe->value, ConnectionOutcome::answered());
    // The first answer may predate the change, so the probe fetches once more before it reports
    // answered.
    EXPECT_EQ(instance->calls.filter(QStringLiteral("capabilities")).size(), 2);
}

namespace {

class PushRegistrationTest : public RegistryFixture
{
protected:
    // Builds the registry by hand instead of through makeRegistry(), because the two push
    // providers have to be put into the dependencies before construction.
    void SetUp() override
    {
        tokens->token = QByteArrayLiteral("device-token");
        keys->key = QByteArrayLiteral("sealing-key");
        seed({}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1")),
                  computer(QStringLiteral("n2"), QStringLiteral("Desk"), QStringLiteral("t2"))});
        RegistryDependencies deps = dependencies();
        deps.deviceTokenProvider = tokens;
        deps.notificationKeyProvider = keys;
        registry = std::make_unique<BackendRegistry>(deps, *defaults, supervisorFactory());
    }

    std::shared_ptr<TestDeviceTokenProvider> tokens = std::make_shared<TestDeviceTokenProvider>();
    std::shared_ptr<TestNotificationKeyProvider> keys = std::make_shared<TestNotificationKeyProvider>();
    std::unique_ptr<BackendRegistry> registry;

    // The transport logs other calls too, so the registrations are picked out by name.
    [[nodiscard]] QStringList pushCalls() const { return transport->log.filter(QStringLiteral("registerPushToken")); }
};

} // namespace

TEST_F(PushRegistrationTest, OneRegistrationPerPairingAndTheKeyIsReadOnce)
{
    DebugLogCapture debug("com.quellbrook.nemba.backends");
    LogCapture errors;
    runSync(registry->registerPushTokens());
    // n1 was registered by the call before and its stored token equals the device's, so nothing is
    // sent and the log keeps two entries.
    runSync(registry->registerPushToken(QStringLiteral("n1")));
    EXPECT_EQ(pushCalls(),
              (QStringList{QStringLiteral("registerPushToken n1"), QStringLiteral("registerPushToken n2")}));
    // Two registrations but one read: the key is kept after the first successful one.
    EXPECT_EQ(keys->reads, 1);
    ASSERT_EQ(transport->registrations.size(), 2);
    EXPECT_EQ(transport->registrations.first(),
              (PushTokenRegistration{PushPlatform::apns, QByteArrayLiteral("device-token"), QByteArrayLiteral("sealing-key"),
                                     QStringLiteral("n1"), std::nullopt, std::nullopt}));
    EXPECT_EQ(registry->pairedComputer(QStringLiteral("n1"))->lastRegisteredDeviceToken, QByteArrayLiteral("device-token"));
    // The token is saved as well as held in memory; otherwise every launch would register all
    // computers again.
    EXPECT_EQ(reload().pairedComputers.first().lastRegisteredDeviceToken, QByteArrayLiteral("device-token"));
    EXPECT_TRUE(debug.lines().filter(QStringLiteral("push")).isEmpty());
    EXPECT_TRUE(errors.lines().isEmpty());

    // Paired again with a new secret: registered anew.
    PairedComputer repaired = *registry->pairedComputer(QStringLiteral("n1"));
    // A changed secret makes updatePairedComputer() drop the stored token, so the next call sends
    // a third request.
    repaired.secret = QByteArrayLiteral("new-secret");
    registry->updatePairedComputer(repaired, false);
    runSync(registry->registerPushToken(QStringLiteral("n1")));
    EXPECT_EQ(pushCalls().size(), 3);
}

TEST_F(PushRegistrationTest, NothingIsRecordedWhenThePairingChangedOrTheRegistrationFailed)
{
    // The ticket is edited while the registration is on its way.
    const AsyncResult<void> gate;
    // Holds the registration after it was sent, leaving time to edit the computer.
    transport->pushGate = gate;
    const auto registering = observe(registry->registerPushToken(QStringLiteral("n1")));
    pumpEvents();
    PairedComputer edited = *registry->pairedComputer(QStringLiteral("n1"));
    edited.ticket = QStringLiteral("t1-new");
    registry->updatePairedComputer(edited, false);
    gate.resolve();
    pumpEvents();
    ASSERT_TRUE(registering->done);
    // The request did go out, yet its success belongs to the old ticket. Recording the token would
    // mark the new pairing as registered and stop it from being sent again.
    EXPECT_EQ(pushCalls().size(), 1);
    EXPECT_FALSE(registry->pairedComputer(QStringLiteral("n1"))->lastRegisteredDeviceToken);
    transport->pushGate.reset();

    transport->deliversPushTokens = false;
    runSync(registry->registerPushToken(QStringLiteral("n2")));
    // The transport was asked, so the count rises from 1 to 2, but it reports a failure and the
    // token stays unset. A later call can therefore try again.
    EXPECT_EQ(pushCalls().size(), 2);
    EXPECT_FALSE(registry->pairedComputer(QStringLiteral("n2"))->lastRegisteredDeviceToken);

    // No token, or no key: no request at all.
    transport->deliversPushTokens = true;
    // The transport would deliver again and n2 is still unregistered, so the count staying at 2 is
    // due to the missing token alone.
    tokens->token.reset();
    runSync(registry->registerPushToken(QStringLiteral("n2")));
    EXPECT_EQ(pushCalls().size(), 2);
}

TEST_F(PushRegistrationTest, WithoutANotificationKeyNothingIsSent)
{
    keys->key.reset();
    // Asks for the key once for each of the two computers; the single call after it makes the
    // third read.
    runSync(registry->registerPushTokens());
    runSync(registry->registerPushToken(QStringLiteral("n1")));
    EXPECT_TRUE(pushCalls().isEmpty());
    EXPECT_EQ(keys->reads, 3); // no key is cached, so each attempt asks again
}
