/*
 * Answers the settings window's questions about this computer's agents and passes its edits on.
 * The base class builds its look-ups and bulk actions on the virtual agents(), update() and
 * restartManagedAgent(), so they work the same for both rosters. The store-backed roster keeps no
 * list of its own: reads and edits go straight to GatewayAgentStore, whose change signal it passes
 * on.
 */
#include "GatewayAgentRoster.h"

#include "CredentialStore.h"
#include "GatewayAgentStore.h"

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
    // The loop runs over its own list, so a restart that changes the roster does not disturb it.
    const QList<GatewayAgent> all = agents();
    for (const GatewayAgent &candidate : all) {
        if (candidate.isBuiltIn())
            restartManagedAgent(candidate.id);
    }
}

// Both the stored agent and the new one must be built-in, and an unknown id changes nothing.
void GatewayAgentRoster::replaceBuiltInAgent(const GatewayAgent &agent)
{
    const std::optional<GatewayAgent> stored = this->agent(agent.id);
    // Never turns another kind of bot into a built-in one, or back.
    if (!stored || !stored->isBuiltIn() || !agent.isBuiltIn())
        return;
    // No key is given, so the stored token stays; an empty string would count as a key to store.
    update(agent, std::nullopt);
}

// The credential store must not be null, since credentials() dereferences it without a check.
EmptyGatewayAgentRoster::EmptyGatewayAgentRoster(std::shared_ptr<CredentialStore> credentials, QObject *parent)
    : GatewayAgentRoster(parent)
    , m_credentials(std::move(credentials))
{
}

// Only a reference is kept, so the store must outlive this roster.
StoreGatewayAgentRoster::StoreGatewayAgentRoster(GatewayAgentStore &store, QObject *parent)
    : GatewayAgentRoster(parent)
    , m_store(store)
{
    connect(&m_store, &GatewayAgentStore::agentsChanged, this, &GatewayAgentRoster::agentsChanged);
}

QList<GatewayAgent> StoreGatewayAgentRoster::agents() const
{
    return m_store.agents();
}

void StoreGatewayAgentRoster::add(const GatewayAgent &agent, const QString &key)
{
    m_store.add(agent, key);
}

void StoreGatewayAgentRoster::update(const GatewayAgent &agent, const std::optional<QString> &key)
{
    m_store.update(agent, key);
}

void StoreGatewayAgentRoster::remove(const QString &id)
{
    m_store.remove(id);
}

std::optional<QString> StoreGatewayAgentRoster::removalFailure() const
{
    return m_store.removalFailure();
}

void StoreGatewayAgentRoster::restartManagedAgent(const QString &id)
{
    // The helper processes install the hook; without them there is nothing to restart.
    if (const GatewayAgentStore::AgentHook &restart = m_store.restartManagedAgent())
        restart(id);
}

CredentialStore &StoreGatewayAgentRoster::credentials()
{
    return m_store.credentials();
}

} // namespace nemba
