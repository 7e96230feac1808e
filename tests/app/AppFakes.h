#pragma once

#include "ChatSide.h"
#include "GatewaySide.h"

#include "BackendRegistry.h"
#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <memory>

namespace nemba::test {

// One log every fake writes to, so tests read the order of what happened.
struct CallLog
{
    QStringList calls;
    void add(const QString &call) { calls.append(call); }
};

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
        roster = std::move(agents);
        Q_EMIT agentsChanged();
    }
};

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

    void start() override { m_log.add(QStringLiteral("gateway.start")); }
    void handleWake() override { m_log.add(QStringLiteral("gateway.wake")); }
    State state() const override { return currentState; }
    bool hasPendingPairingRequest() const override { return pending; }
    int pairedDeviceCount() const override { return paired; }
    bool hasConnectedDevice() const override { return connected; }
    QStringList warningMessages() const override { return warnings; }
    void notifyTurnCompletion(const QString &agentName, const QString &, const QString &sessionID, const QString &,
                              const QString &, bool succeeded) override
    {
        m_log.add(QStringLiteral("gateway.turn %1 %2 %3").arg(agentName, sessionID).arg(succeeded));
    }
    std::shared_ptr<ResponsesTransportHandle> localResponsesTransport(const QString &agentID) override
    {
        m_log.add(QStringLiteral("gateway.transport ") + agentID);
        return nullptr;
    }
    void setBackendChangeHook(BackendChangeHook newHook) override
    {
        m_log.add(QStringLiteral("gateway.hook"));
        hook = std::move(newHook);
    }

private:
    CallLog &m_log;
};

class FakeHelpers final : public HelperProcesses
{
public:
    explicit FakeHelpers(CallLog &log) : m_log(log) {}
    void clearStopping() override { m_log.add(QStringLiteral("helpers.clearStopping")); }
    void sync() override { m_log.add(QStringLiteral("helpers.sync")); }
    void observeRoster() override { m_log.add(QStringLiteral("helpers.observeRoster")); }
    void stop(std::chrono::milliseconds timeout) override
    {
        m_log.add(QStringLiteral("helpers.stop %1").arg(timeout.count()));
    }

private:
    CallLog &m_log;
};

class FakeLaunches final : public LaunchRecordStore
{
public:
    explicit FakeLaunches(QString runtime) : m_runtime(std::move(runtime)) {}
    QStringList ids;
    QStringList agentIDs() const override { return ids; }
    void remove(const QString &agentID) override { ids.removeAll(agentID); }
    std::optional<BackendProcessTarget> processTarget(const QString &agentID) const override
    {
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
        rosterSuite = &suite;
        auto made = std::make_unique<FakeRoster>();
        roster = made.get();
        return made;
    }
    std::shared_ptr<QObject> makeProviders(const QString &root, std::shared_ptr<CredentialStore>) override
    {
        providersRoot = root;
        return std::make_shared<QObject>();
    }
    std::unique_ptr<GatewayServicing> makeGatewayService(AgentRoster *, const GatewayPlace &place, LaunchResolver) override
    {
        log.add(QStringLiteral("make gateway"));
        gatewayPlace = place;
        auto made = std::make_unique<FakeGateway>(log);
        gateway = made.get();
        return made;
    }
    std::unique_ptr<HelperProcesses> makeHelperProcesses(AgentRoster *, QObject *) override
    {
        log.add(QStringLiteral("make helpers"));
        return std::make_unique<FakeHelpers>(log);
    }
    LaunchRecordStore *hermesLaunches() override { return &hermes; }
    LaunchRecordStore *ompLaunches() override { return &omp; }
    CronOriginStore *cronOrigins() override { return &cron; }
    void migrateHermesLocations(AgentRoster *) override { log.add(QStringLiteral("migrate hermes")); }
};

class FakeEngine : public ChatEngine
{
};

class FakeRoutines final : public RoutineServicing
{
public:
    SettleHook hook;
    void setSettleHook(SettleHook newHook) override { hook = std::move(newHook); }
};

class FakeCoordinator final : public ChatCoordinating
{
public:
    explicit FakeCoordinator(CallLog &log) : m_log(log) {}
    void startNewChat() override { m_log.add(QStringLiteral("startNewChat")); }

private:
    CallLog &m_log;
};

class FakeChatSide final : public ChatSideFactory
{
public:
    CallLog &log;
    FakeRoutines *routines = nullptr;
    explicit FakeChatSide(CallLog &callLog) : log(callLog) {}

    std::unique_ptr<RoutineServicing> makeRoutineService(BackendRegistry &, const RoutineTimings &timings) override
    {
        log.add(QStringLiteral("routines %1/%2/%3")
                    .arg(timings.sweepInterval.count())
                    .arg(timings.minimumSweepGap.count())
                    .arg(timings.deliveryQuietPeriod.count()));
        auto made = std::make_unique<FakeRoutines>();
        routines = made.get();
        return made;
    }
    std::unique_ptr<ChatEngine> makeChatStore(const QString &folder) override
    {
        log.add(QStringLiteral("chatStore ") + folder.section(QLatin1Char('/'), -1));
        return std::make_unique<FakeEngine>();
    }
    std::unique_ptr<ChatEngine> makeDelegationStore(const QString &folder) override
    {
        log.add(QStringLiteral("delegationStore ") + folder.section(QLatin1Char('/'), -1));
        return std::make_unique<FakeEngine>();
    }
    std::unique_ptr<ChatEngine> makeBackgroundTimeKeeper() override
    {
        log.add(QStringLiteral("timeKeeper"));
        return std::make_unique<FakeEngine>();
    }
    std::unique_ptr<ChatEngine> makeDelegationCenter(BackendRegistry &, ChatEngine &, ChatEngine &) override
    {
        log.add(QStringLiteral("delegationCenter"));
        return std::make_unique<FakeEngine>();
    }
    std::unique_ptr<ChatCoordinating> makeCoordinator(BackendRegistry &, ChatEngine &, ChatEngine &,
                                                      RoutineServicing &) override
    {
        log.add(QStringLiteral("coordinator"));
        return std::make_unique<FakeCoordinator>(log);
    }
};

// The registry of a test host over the registry's own fakes.
inline std::unique_ptr<BackendRegistry> makeTestRegistry()
{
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
