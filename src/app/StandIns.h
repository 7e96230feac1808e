#pragma once

#include "ChatSide.h"
#include "GatewaySide.h"

#include "BackendRegistry.h"
#include "RoutineDeliveryService.h"

#include <memory>

namespace nemba {

// What start-up builds where a subsystem has not landed yet: a routine
// service that delivers nothing, a gateway side with no services, and
// registry services that make no bots, dial no computer and check nothing.

// The routine service until routines land: it delivers nothing and keeps its hook.
class InertRoutineService final : public RoutineServicing
{
public:
    void setSettleHook(SettleHook hook) override { m_hook = std::move(hook); }
    RoutineDeliveryService &deliveryService() override { return m_delivery; }

private:
    SettleHook m_hook;
    NullRoutineDeliveryService m_delivery;
};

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
