#pragma once

#include "ChatSide.h"
#include "GatewaySide.h"

#include "BackendRegistry.h"

#include <memory>

namespace nemba {

// What start-up builds where a subsystem has not landed yet: a gateway side
// with no services, and registry services that make no bots, dial no computer
// and check nothing.

class EmptyGatewaySideFactory final : public GatewaySideFactory
{
public:
    std::unique_ptr<AgentRoster> makeRoster(UserDefaults &) override { return nullptr; }
    std::shared_ptr<QObject> makeProviders(const QString &, std::shared_ptr<CredentialStore>) override { return nullptr; }
    std::unique_ptr<GatewayServicing> makeGatewayService(AgentRoster *, const GatewayPlace &, LaunchResolver) override
    {
        return nullptr;
    }
    std::unique_ptr<HelperProcesses> makeHelperProcesses(AgentRoster *, QObject *) override { return nullptr; }
    LaunchRecordStore *hermesLaunches() override { return nullptr; }
    LaunchRecordStore *ompLaunches() override { return nullptr; }
    CronOriginStore *cronOrigins() override { return nullptr; }
    void migrateHermesLocations(AgentRoster *) override {}
};

// The registry start-up uses: the live registry, or in a test host the test
// registry with no bots on computer "local", which makes no bots and checks
// nothing.
[[nodiscard]] std::unique_ptr<BackendRegistry> makeStartupRegistry(bool testHost);

} // namespace nemba
