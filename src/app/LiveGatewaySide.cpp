#include "LiveGatewaySide.h"

#include "LocalGatewayService.h"

#include "GatewayAgentStore.h"
#include "GatewayKeychainCredentialStore.h"
#include "HermesRecordStores.h"
#include "StoreAgentRoster.h"

#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"
#include "InMemoryCredentialStore.h"

namespace nemba {

LiveGatewaySideFactory::LiveGatewaySideFactory(Setup setup)
    : m_setup(std::move(setup))
{
}

LiveGatewaySideFactory::~LiveGatewaySideFactory() = default;

std::unique_ptr<AgentRoster> LiveGatewaySideFactory::makeRoster(UserDefaults &suite)
{
    std::shared_ptr<CredentialStore> credentials;
    if (m_setup.testHost) {
        credentials = std::make_shared<InMemoryCredentialStore>();
        // Nothing a test host does may prune or read the user's own records.
        if (!m_setup.hermesLaunchStore && !m_ownLaunchStore)
            m_ownLaunchStore = std::make_unique<HermesLaunchStore>(suite);
        if (!m_setup.cronOriginStore && !m_ownOriginStore)
            m_ownOriginStore = std::make_unique<CronJobOriginStore>(suite);
    } else {
        credentials = std::make_shared<GatewayKeychainCredentialStore>();
    }
    auto store = std::make_unique<GatewayAgentStore>(suite, std::move(credentials), m_setup.agentsFolder);
    m_agentStore = store.get();
    return std::make_unique<StoreAgentRoster>(std::move(store));
}

std::unique_ptr<GatewayServicing> LiveGatewaySideFactory::makeGatewayService(AgentRoster *roster,
                                                                             const GatewayPlace &place,
                                                                             LaunchResolver resolver)
{
    auto *stored = dynamic_cast<StoreAgentRoster *>(roster);
    if (!stored)
        return nullptr;
    AgentBackendFactory::Context context;
    context.appFileFolders = {place.inboxFolder, m_setup.mediaFolder, m_setup.filesFolder};
    context.cronOrigins = &originStore();
    context.openClawIdentity = m_setup.openClawIdentity;
    return std::make_unique<LocalGatewayService>(stored->store(), place.inboxFolder, std::move(resolver),
                                                 std::move(context));
}

HermesLaunchStore &LiveGatewaySideFactory::launchStore()
{
    if (m_setup.hermesLaunchStore)
        return *m_setup.hermesLaunchStore;
    return m_ownLaunchStore ? *m_ownLaunchStore : HermesLaunchStore::shared();
}

CronJobOriginStore &LiveGatewaySideFactory::originStore()
{
    if (m_setup.cronOriginStore)
        return *m_setup.cronOriginStore;
    return m_ownOriginStore ? *m_ownOriginStore : CronJobOriginStore::shared();
}

LaunchRecordStore *LiveGatewaySideFactory::hermesLaunches()
{
    if (!m_hermesLaunches)
        m_hermesLaunches = std::make_unique<HermesLaunchRecords>(launchStore());
    return m_hermesLaunches.get();
}

CronOriginStore *LiveGatewaySideFactory::cronOrigins()
{
    if (!m_cronOrigins)
        m_cronOrigins = std::make_unique<CronOriginRecords>(originStore());
    return m_cronOrigins.get();
}

} // namespace nemba
