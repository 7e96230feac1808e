#pragma once

#include "GatewaySide.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace nemba {

class BackendRegistry;
class LocalAgentBridge;
class SystemWakeObserver;
class UserDefaults;

// The gateway side of the application: this computer's roster, the model
// providers, the gateway service, the helper processes and the local agent
// bridge. Builds the stores at once, the two heavy services on first use, and
// starts everything once launching has finished, never in a test host.
class GatewayAppDelegate : public QObject
{
    Q_OBJECT

public:
    struct Places
    {
        // Caches root: the gateway's inbox lives below it.
        QString cachesRoot;
        // One folder per omp agent.
        QString ompStateRoot;
        // The bus logind announces sleep on.
        QDBusConnection systemBus = QDBusConnection(QString());
    };

    GatewayAppDelegate(GatewaySideFactory &factory, bool testHost, Places places, QObject *parent = nullptr);
    ~GatewayAppDelegate() override;

    [[nodiscard]] bool startsServices() const { return m_startsServices; }
    // "<temp>/NembaTestHost/<UUID>" in a test host; none otherwise.
    [[nodiscard]] const std::optional<QString> &testRoot() const { return m_testRoot; }
    [[nodiscard]] AgentRoster *store() const { return m_store.get(); }
    [[nodiscard]] QObject *providers() const { return m_providers.get(); }
    [[nodiscard]] const std::shared_ptr<QObject> &sharedProviders() const { return m_providers; }
    // Made on first read; null when there is no gateway service to make.
    [[nodiscard]] GatewayServicing *service();
    [[nodiscard]] HelperProcesses *harness();
    [[nodiscard]] LocalAgentBridge *localBridge() const { return m_localBridge.get(); }

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Publishes this computer's agents to `registry`, once per process.
    void installLocalBridge(BackendRegistry &registry);
    // Hermes first, then omp; none without either launch.
    [[nodiscard]] std::optional<BackendProcessTarget> resolveLaunch(const QString &agentID) const;

private:
    void observeSystemWake();

    GatewaySideFactory &m_factory;
    const bool m_startsServices;
    Places m_places;
    std::optional<QString> m_testRoot;
    std::unique_ptr<UserDefaults> m_testSuite;
    std::unique_ptr<AgentRoster> m_store;
    std::shared_ptr<QObject> m_providers;
    std::unique_ptr<GatewayServicing> m_service;
    bool m_serviceMade = false;
    std::unique_ptr<HelperProcesses> m_harness;
    bool m_harnessMade = false;
    std::unique_ptr<LocalAgentBridge> m_localBridge;
    std::unique_ptr<SystemWakeObserver> m_wakeObserver;
};

} // namespace nemba
