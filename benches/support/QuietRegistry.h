#pragma once

#include "TestComputerTransport.h"
#include "TestConnectionSupervisor.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace nemba::bench {

// No bot is configured: what is measured above the registry needs none.
class NoBackends final : public BackendFactory
{
public:
    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &, const BackendTarget &,
                                              const std::optional<QString> &) override
    {
        return nullptr;
    }
};

// A registry over in-memory credentials that makes no back ends, reaches no
// computer and supervises nothing. The clock and defaults outlive it.
inline std::unique_ptr<BackendRegistry> makeQuietRegistry(ManualClock &clock, UserDefaults &defaults)
{
    RegistryDependencies deps;
    deps.credentials = std::make_shared<InMemoryCredentialStore>();
    deps.computerTransport = std::make_shared<test::TestComputerTransport>();
    deps.backendFactory = std::make_shared<NoBackends>();
    deps.monitorsNetwork = false;
    deps.now = [&clock] { return clock.now(); };
    deps.clock = &clock;
    return std::make_unique<BackendRegistry>(
        deps, defaults, [](const RegistryDependencies &) { return std::make_unique<test::TestConnectionSupervisor>(); });
}

} // namespace nemba::bench
