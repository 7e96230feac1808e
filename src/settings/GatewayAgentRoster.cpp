/*
 * Lookups and bulk operations built on the roster's own agents(), restartManagedAgent() and
 * update(), so a concrete roster supplies storage and gets these for free. Each one takes a fresh
 * list from agents() rather than caching it.
 */
#include "GatewayAgentRoster.h"

#include "CredentialStore.h"

namespace nemba {

std::optional<GatewayAgent> GatewayAgentRoster::agent(const QString &id) const
{
    const QList<GatewayAgent> all = agents();
    for (const GatewayAgent &candidate : all) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

QStringList GatewayAgentRoster::builtInAgentNames() const
{
    QStringList names;
    const QList<GatewayAgent> all = agents();
    for (const GatewayAgent &candidate : all) {
        if (candidate.isBuiltIn())
            names.append(candidate.name);
    }
    return names;
}

void GatewayAgentRoster::restartBuiltInAgents()
{
    // The loop walks a list held locally, so a restart that changes the roster cannot disturb the
    // iteration.
    const QList<GatewayAgent> all = agents();
    for (const GatewayAgent &candidate : all) {
        if (candidate.isBuiltIn())
            restartManagedAgent(candidate.id);
    }
}

void GatewayAgentRoster::replaceBuiltInAgent(const GatewayAgent &agent)
{
    // The stored entry is looked up by id first, so an id the roster does not know changes
    // nothing.
    const std::optional<GatewayAgent> stored = this->agent(agent.id);
    // Never turns another kind of bot into a built-in one, or back.
    if (!stored || !stored->isBuiltIn() || !agent.isBuiltIn())
        return;
    update(agent, std::nullopt);
}

EmptyGatewayAgentRoster::EmptyGatewayAgentRoster(std::shared_ptr<CredentialStore> credentials, QObject *parent)
    : GatewayAgentRoster(parent)
    , m_credentials(std::move(credentials))
{
}

} // namespace nemba
