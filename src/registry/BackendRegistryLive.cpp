#include "BackendRegistry.h"

#include "ConnectionManager.h"
#include "UnreachableComputerTransport.h"

#include "backend/ResponsesBackendFactory.h"

namespace nemba {

std::unique_ptr<BackendRegistry> BackendRegistry::initLive(std::shared_ptr<ComputerTransport> computerTransport,
                                                           GaugeRecorder recordGauge,
                                                           std::shared_ptr<NotificationKeyProviding> notificationKeys)
{
    if (!computerTransport)
        computerTransport = std::make_shared<UnreachableComputerTransport>();
    if (!notificationKeys)
        notificationKeys = std::make_shared<NoNotificationKeyProvider>();
    RegistryDependencies deps = RegistryDependencies::live(std::make_shared<ResponsesBackendFactory>(),
                                                           std::move(computerTransport), std::move(notificationKeys));
    return std::make_unique<BackendRegistry>(std::move(deps), UserDefaults::standard(),
                                             ConnectionManager::supervisorFactory(), std::move(recordGauge));
}

} // namespace nemba
