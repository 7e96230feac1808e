#pragma once

#include "AgentBackendFactory.h"
#include "GatewaySide.h"

#include "OmpLaunch.h"

#include <QString>

#include <memory>

namespace nemba {

class CronJobOriginStore;
class CronOriginRecords;
class GatewayAgentStore;
class HermesLaunchRecords;
class HermesLaunchStore;
class OmpLaunchRecords;
class OmpLaunchStore;

// The gateway side start-up builds: this computer's roster over the keyring
// (in memory in a test host), the Hermes and omp launch records, the cron-job
// origins, the built-in bot's providers and helper processes, and the gateway
// service that hosts every local agent.
class LiveGatewaySideFactory final : public GatewaySideFactory
{
public:
    struct Setup
    {
        bool testHost = false;
        // One state folder per built-in agent; empty for the standard one.
        QString agentsFolder;
        // Where the app keeps local files ("Media") and cached ones ("Files").
        QString mediaFolder;
        QString filesFolder;
        OpenClawIdentitySource openClawIdentity;
        // The launch records and origins; null for the shared ones (in a
        // test host, ones over the roster's private suite).
        HermesLaunchStore *hermesLaunchStore = nullptr;
        CronJobOriginStore *cronOriginStore = nullptr;
        // One state folder per omp agent; the user's "Nemba/OmpAgents" when empty.
        QString ompStateRoot;
        OmpLaunchStore *ompLaunchStore = nullptr;
        // What the built-in bots' helpers are told the app's version is.
        QString appVersion;
    };

    explicit LiveGatewaySideFactory(Setup setup);
    ~LiveGatewaySideFactory() override;

    // The roster store makeRoster() made last; null before.
    [[nodiscard]] GatewayAgentStore *agentStore() const { return m_agentStore; }

    std::unique_ptr<AgentRoster> makeRoster(UserDefaults &suite) override;
    std::shared_ptr<QObject> makeProviders(const QString &root, std::shared_ptr<CredentialStore> credentials) override;
    std::unique_ptr<GatewayServicing> makeGatewayService(AgentRoster *roster, const GatewayPlace &place,
                                                         LaunchResolver resolver) override;
    std::unique_ptr<HelperProcesses> makeHelperProcesses(AgentRoster *roster, QObject *providers) override;
    LaunchRecordStore *hermesLaunches() override;
    LaunchRecordStore *ompLaunches() override;
    CronOriginStore *cronOrigins() override;
    void migrateHermesLocations(AgentRoster *roster) override;

private:
    [[nodiscard]] HermesLaunchStore &launchStore();
    [[nodiscard]] CronJobOriginStore &originStore();
    [[nodiscard]] OmpLaunchStore &ompStore();
    [[nodiscard]] OmpLaunchPlaces ompPlaces() const;

    Setup m_setup;
    GatewayAgentStore *m_agentStore = nullptr;
    // A test host's records, over the roster's private suite.
    std::unique_ptr<HermesLaunchStore> m_ownLaunchStore;
    std::unique_ptr<CronJobOriginStore> m_ownOriginStore;
    std::unique_ptr<OmpLaunchStore> m_ownOmpStore;
    std::unique_ptr<HermesLaunchRecords> m_hermesLaunches;
    std::unique_ptr<OmpLaunchRecords> m_ompLaunches;
    std::unique_ptr<CronOriginRecords> m_cronOrigins;
};

} // namespace nemba
