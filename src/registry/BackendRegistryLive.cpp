#include "BackendRegistry.h"

#include "ConnectionManager.h"
#include "UnreachableComputerTransport.h"

#include "backend/ResponsesBackendFactory.h"

namespace nemba {

std::unique_ptr<BackendRegistry> BackendRegistry::initLive(std::shared_ptr<ComputerTransport> computerTransport,
                                                           GaugeRecorder recordGauge)
{
    if (!computerTransport)
        computerTransport = std::make_shared<UnreachableComputerTransport>();
    RegistryDependencies deps = RegistryDependencies::live(std::make_shared<ResponsesBackendFactory>(),
                                                           std::move(computerTransport),
                                                           std::make_shared<NoNotificationKeyProvider>());
    return std::make_unique<BackendRegistry>(std::move(deps), UserDefaults::standard(),
                                             ConnectionManager::supervisorFactory(), std::move(recordGauge));
}

} // namespace nemba
