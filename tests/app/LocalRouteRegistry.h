#pragma once

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "backend/ResponsesBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace nemba::test {

// A real registry over `defaults` with the real Responses back ends, so
// this computer's bots are reached through its local route; it dials no
// computer and supervises nothing on its own.
inline std::unique_ptr<BackendRegistry> makeLocalRouteRegistry(UserDefaults &defaults)
{
    RegistryDependencies deps;
    deps.credentials = std::make_shared<InMemoryCredentialStore>();
    deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
    deps.computerTransport = std::make_shared<TestComputerTransport>();
    deps.monitorsNetwork = false;
    return std::make_unique<BackendRegistry>(
        std::move(deps), defaults, [](const RegistryDependencies &) -> std::unique_ptr<ConnectionSupervising> {
            return std::make_unique<TestConnectionSupervisor>();
        });
}

} // namespace nemba::test
