/*
 * Replaces the gateway side with in-memory fakes and wraps the real chat side with logging. Both
 * factories and the fakes that log hold a reference to a CallLog the test owns, so entries from
 * either side fall into one sequence, and the log has to outlive all of them. The factories hand
 * out ownership of what they make but keep raw pointers to some of it, through which a test sets
 * state or calls captured hooks. makeTestRegistry supplies the backend registry the chat side's
 * makers take.
 */
#pragma once

#include "ChatSide.h"
#include "GatewaySide.h"
#include "LiveChatSide.h"

#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DeletedOriginStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "RoutineDeliveryService.h"

#include "BackendRegistry.h"
#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"
#include "foundation/async/AsyncResult.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace nemba::test {

// One log every fake writes to, so tests read the order of what happened.
struct CallLog
{
    // Arguments are folded into the text, so a test compares whole strings, in call order.
    QStringList calls;
    void add(const QString &call) { calls.append(call); }
};

// Answers come straight from public fields. Writing to a field changes the next answer silently;
// only setAgents tells listeners.
class FakeRoster final : public AgentRoster
{
public:
    QList<ManifestAgent> roster;
    bool complete = true;
    int builtIn = 0;

    QList<ManifestAgent> agents() const override { return roster; }
    bool isComplete() const override { return complete; }
    int builtInAgentCount() const override { return builtIn; }
    void setAgents(QList<ManifestAgent> agents)
    {
        // Stored before the signal goes out, so a directly connected slot that calls agents()
        // already sees the new list.
        roster = std::move(agents);
        Q_EMIT agentsChanged();
    }
};

// The getters return whatever the test last put in the fields, and changing a field emits nothing.
// Calls that ask the gateway to act leave a log entry instead.
class FakeGateway final : public GatewayServicing
{
public:
    explicit FakeGateway(CallLog &log) : m_log(log) {}

    State currentState = State::idle;
    bool pending = false;
    int paired = 0;
    bool connected = false;
    QStringList warnings;
    BackendChangeHook hook;
    // When set, pushes end only once it is resolved.
    std::optional<AsyncResult<void>> pushGate;

    void start() override { m_log.add(QStringLiteral("gateway.start")); }
    void handleWake() override { m_log.add(QStringLiteral("gateway.wake")); }
    State state() const override { return currentState; }
    bool hasPendingPairingRequest() const override { return pending; }
    int pairedDeviceCount() const override { return paired; }
    bool hasConnectedDevice() const override { return connected; }
    QStringList warningMessages() const override { return warnings; }
    // Logs the turn at once and "gateway.pushed" when the push ends.
    QCoro::Task<> pushTurnCompletion(TurnCompletionEvent event) override
    {
        // A successful turn of agent "Bot" in session "s1" logs "gateway.turn Bot s1 1"; a failed
        // one ends in 0.
        m_log.add(QStringLiteral("gateway.turn %1 %2 %3").arg(event.agentName, event.chat.sessionID).arg(event.succeeded));
        if (pushGate) {
            // The copy lives in the coroutine's frame, so the wait does not depend on the
            // optional, which a test may reset or replace while the push is suspended.
            const AsyncResult<void> opened = *pushGate;
            co_await opened;
        }
        // Runs after the gate, if there is one, so other entries can land between the two lines of
        // a push. The fake and its log must still exist when the coroutine resumes here.
        m_log.add(QStringLiteral("gateway.pushed"));
    }
    std::shared_ptr<ResponsesTransportHandle> localResponsesTransport(const QString &agentID) override
    {
        m_log.add(QStringLiteral("gateway.transport ") + agentID);
        // The caller gets no transport; the log entry is the only effect.
        return nullptr;
    }
    void setBackendChangeHook(BackendChangeHook newHook) override
    {
        m_log.add(QStringLiteral("gateway.hook"));
        // Kept so that a test can call it and play a backend change itself.
        hook = std::move(newHook);
    }

private:
    CallLog &m_log;
};

// Has no state to inspect and the factory keeps no pointer to it, so its log entries are all a
// test can check.
class FakeHelpers final : public HelperProcesses
{
public:
    explicit FakeHelpers(CallLog &log) : m_log(log) {}
    void clearStopping() override { m_log.add(QStringLiteral("helpers.clearStopping")); }
    void sync() override { m_log.add(QStringLiteral("helpers.sync")); }
    void observeRoster() override { m_log.add(QStringLiteral("helpers.observeRoster")); }
    void stop(std::chrono::milliseconds timeout) override
    {
        // Logged in milliseconds: a timeout of two seconds gives "helpers.stop 2000".
        m_log.add(QStringLiteral("helpers.stop %1").arg(timeout.count()));
    }

private:
    CallLog &m_log;
};

// Launch records reduced to a list of ids that all share one executable name. Removing an id drops
// every duplicate of it, and removing an unknown one does nothing.
class FakeLaunches final : public LaunchRecordStore
{
public:
    explicit FakeLaunches(QString runtime) : m_runtime(std::move(runtime)) {}
    QStringList ids;
    QStringList agentIDs() const override { return ids; }
    void remove(const QString &agentID) override { ids.removeAll(agentID); }
    std::optional<BackendProcessTarget> processTarget(const QString &agentID) const override
    {
        // Follows the current list, so an id that was removed stops having a target at once.
        if (!ids.contains(agentID))
            return std::nullopt;
        BackendProcessTarget target;
        target.executable = m_runtime;
        return target;
    }

private:
    QString m_runtime;
};

class FakeCronOrigins final : public CronOriginStore
{
public:
    QStringList bots;
    QStringList botIDs() const override { return bots; }
    void remove(const QString &botID) override { bots.removeAll(botID); }
};

// The roster and gateway pointers are null until the matching make call, and the receiver owns the
// objects: they dangle once it destroys them. The launch and cron stores are members instead, so a
// test can fill them before anything is made.
class FakeGatewaySide final : public GatewaySideFactory
{
public:
    CallLog &log;
    FakeRoster *roster = nullptr;
    FakeGateway *gateway = nullptr;
    std::optional<GatewayPlace> gatewayPlace;
    FakeLaunches hermes{QStringLiteral("hermes")};
    FakeLaunches omp{QStringLiteral("omp")};
    FakeCronOrigins cron;
    UserDefaults *rosterSuite = nullptr;
    QString providersRoot;

    explicit FakeGatewaySide(CallLog &callLog) : log(callLog) {}

    std::unique_ptr<AgentRoster> makeRoster(UserDefaults &suite) override
    {
        // Only the address is kept, so a test can check which suite was passed; it is valid as
        // long as the caller's suite is.
        rosterSuite = &suite;
        auto made = std::make_unique<FakeRoster>();
        roster = made.get();
        return made;
    }
    std::shared_ptr<QObject> makeProviders(const QString &root, std::shared_ptr<CredentialStore>) override
    {
        // The root is recorded and the credential store ignored; a bare QObject stands for the
        // providers.
        providersRoot = root;
        return std::make_shared<QObject>();
    }
    // When set, makes the gateway service in place of the fake.
    std::function<std::unique_ptr<GatewayServicing>(AgentRoster *)> makeService;

    std::unique_ptr<GatewayServicing> makeGatewayService(AgentRoster *agents, const GatewayPlace &place,
                                                         LaunchResolver) override
    {
        log.add(QStringLiteral("make gateway"));
        gatewayPlace = place;
        // The log entry and the place are recorded either way, but with a custom maker the gateway
        // pointer stays as it was, null on a first call.
        if (makeService)
            return makeService(agents);
        auto made = std::make_unique<FakeGateway>(log);
        gateway = made.get();
        return made;
    }
    std::unique_ptr<HelperProcesses> makeHelperProcesses(AgentRoster *, QObject *) override
    {
        log.add(QStringLiteral("make helpers"));
        return std::make_unique<FakeHelpers>(log);
    }
    // This and the next two return pointers to members, so the factory must outlive whoever holds
    // them.
    LaunchRecordStore *hermesLaunches() override { return &hermes; }
    LaunchRecordStore *ompLaunches() override { return &omp; }
    CronOriginStore *cronOrigins() override { return &cron; }
    void migrateHermesLocations(AgentRoster *) override { log.add(QStringLiteral("migrate hermes")); }
};

class FakeRoutines final : public RoutineServicing
{
public:
    // Holds the last hook set, for a test to call as if a routine had settled.
    SettleHook hook;
    void setSettleHook(SettleHook newHook) override { hook = std::move(newHook); }
    RoutineDeliveryService &deliveryService() override { return delivery; }
    NullRoutineDeliveryService delivery;
};

class FakeCoordinator final : public ChatCoordinating
{
public:
    explicit FakeCoordinator(CallLog &log) : m_log(log) {}
    void startNewChat() override { m_log.add(QStringLiteral("startNewChat")); }

private:
    CallLog &m_log;
};

// The real chat side, logging what start-up asks of it in order; the routine
// service (not built yet) is a fake that keeps its settle hook. Deleted
// sessions go to a private suite.
class RecordingChatSide final : public LiveChatSideFactory
{
public:
    CallLog &log;
    FakeRoutines *routines = nullptr;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Built from the suite above it, so the two must stay in this order; destruction then runs the
    // other way round.
    DeletedOriginStore deletedOrigins{*defaults};

    // The base is constructed before the members, so it receives the address of a store that does
    // not exist yet. Its constructor may keep that pointer but must not use it.
    explicit RecordingChatSide(CallLog &callLog)
        : LiveChatSideFactory(&deletedOrigins)
        , log(callLog)
    {
    }

    std::unique_ptr<RoutineServicing> makeRoutineService(BackendRegistry &, const RoutineTimings &timings) override
    {
        // Each count is in its duration's own unit: counts of 60, 10 and 5 log "routines 60/10/5".
        log.add(QStringLiteral("routines %1/%2/%3")
                    .arg(timings.sweepInterval.count())
                    .arg(timings.minimumSweepGap.count())
                    .arg(timings.deliveryQuietPeriod.count()));
        auto made = std::make_unique<FakeRoutines>();
        routines = made.get();
        return made;
    }
    std::unique_ptr<ChatStore> makeChatStore(const QString &root, const QString &folderName) override
    {
        // Logged before the real store is made, so the entry marks the request.
        log.add(QStringLiteral("chatStore ") + folderName);
        return LiveChatSideFactory::makeChatStore(root, folderName);
    }
    std::unique_ptr<DelegationStore> makeDelegationStore(const QString &root, const QString &folderName) override
    {
        log.add(QStringLiteral("delegationStore ") + folderName);
        return LiveChatSideFactory::makeDelegationStore(root, folderName);
    }
    std::shared_ptr<BackgroundTimeKeeping> makeBackgroundTimeKeeper() override
    {
        log.add(QStringLiteral("timeKeeper"));
        return LiveChatSideFactory::makeBackgroundTimeKeeper();
    }
    std::unique_ptr<DelegationCenter> makeDelegationCenter(BackendRegistry &registry, DelegationStore &store,
                                                           std::shared_ptr<BackgroundTimeKeeping> timeKeeper) override
    {
        // Made before logging, unlike the stores, because the entry needs the thread count from
        // the finished object.
        auto center = LiveChatSideFactory::makeDelegationCenter(registry, store, std::move(timeKeeper));
        // Built with its saved threads already loaded.
        log.add(QStringLiteral("delegationCenter %1 threads").arg(center->threads().size()));
        return center;
    }
    std::unique_ptr<ChatCoordinator> makeCoordinator(BackendRegistry &registry, ChatStore &chatStore,
                                                     DelegationCenter &center, DelegationStore &delegationStore,
                                                     RoutineServicing &routineService) override
    {
        auto coordinator =
            LiveChatSideFactory::makeCoordinator(registry, chatStore, center, delegationStore, routineService);
        // The count is read from the finished coordinator, so it shows the chats already cached by
        // the time it is handed over.
        log.add(QStringLiteral("coordinator %1 chats").arg(coordinator->conversations().cachedChats().size()));
        return coordinator;
    }
};

// The registry of a test host over the registry's own fakes.
inline std::unique_ptr<BackendRegistry> makeTestRegistry()
{
    // Network monitoring is off, so the host's connectivity plays no part, while the clock is the
    // real one. The supervisor comes from the lambda, which ignores the dependencies it is given.
    RegistryDependencies deps;
    deps.backendFactory = std::make_shared<TestBackendFactory>();
    deps.computerTransport = std::make_shared<TestComputerTransport>();
    deps.monitorsNetwork = false;
    deps.now = [] { return Clock::system().now(); };
    return BackendRegistry::testRegistry({}, QStringLiteral("local"), deps, [](const RegistryDependencies &) {
        return std::make_unique<TestConnectionSupervisor>();
    });
}

} // namespace nemba::test
