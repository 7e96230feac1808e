#include "StoreAgentRoster.h"

#include <algorithm>

namespace nemba {

StoreAgentRoster::StoreAgentRoster(std::unique_ptr<GatewayAgentStore> store, QObject *parent)
    : AgentRoster(parent)
    , m_store(std::move(store))
{
    connect(m_store.get(), &GatewayAgentStore::agentsChanged, this, &AgentRoster::agentsChanged);
    // A roster read whole at last is news for the bridge, which prunes only then.
    connect(m_store.get(), &GatewayAgentStore::isCompleteChanged, this, &AgentRoster::agentsChanged);
}

int StoreAgentRoster::builtInAgentCount() const
{
    const QList<GatewayAgent> &agents = m_store->agents();
    return int(std::count_if(agents.begin(), agents.end(), [](const GatewayAgent &agent) { return agent.isBuiltIn(); }));
}

} // namespace nemba
