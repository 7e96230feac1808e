#include "BackendRegistry.h"

#include "ConnectionManager.h"
#include "UnreachableComputerTransport.h"

#include "backend/ResponsesBackendFactory.h"

namespace nemba {

std::unique_ptr<BackendRegistry> BackendRegistry::initLive(GaugeRecorder recordGauge,
                                                           std::shared_ptr<NotificationKeyProviding> notificationKeys)
{
    if (!notificationKeys)
        notificationKeys = std::make_shared<NoNotificationKeyProvider>();
    RegistryDependencies deps = RegistryDependencies::live(std::make_shared<ResponsesBackendFactory>(),
                                                           std::make_shared<UnreachableComputerTransport>(),
                                                           std::move(notificationKeys));
    return std::make_unique<BackendRegistry>(std::move(deps), UserDefaults::standard(),
                                             ConnectionManager::supervisorFactory(), std::move(recordGauge));
}

} // namespace nemba
