/*
 * Adapts two Hermes stores to the interfaces the gateway side uses, passing each listing and
 * removal straight on. Only processTarget adds a step: it joins a stored launch with the current
 * environment.
 */
#include "HermesRecordStores.h"

#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"

#include "services/BackendSpawnCarrier.h"

namespace nemba {

// An empty `environment` falls back to the application's own, so processTarget can call
// m_environment unchecked.
HermesLaunchRecords::HermesLaunchRecords(HermesLaunchStore &store, Environment environment)
    : m_store(store)
    , m_environment(environment ? std::move(environment) : &BackendSpawnCarrier::applicationEnvironment)
{
}

QStringList HermesLaunchRecords::agentIDs() const
{
    return m_store.botIDs();
}

void HermesLaunchRecords::remove(const QString &agentID)
{
    m_store.remove(agentID);
}

std::optional<BackendProcessTarget> HermesLaunchRecords::processTarget(const QString &agentID) const
{
    const std::optional<HermesLaunch> launch = m_store.launch(agentID);
    // An agent without a launch record yields no target, and the environment is not read.
    if (!launch)
        return std::nullopt;
    return hermesLaunchTarget(m_environment(), launch->executable, launch->home);
}

CronOriginRecords::CronOriginRecords(CronJobOriginStore &store)
    : m_store(store)
{
}

QStringList CronOriginRecords::botIDs() const
{
    QStringList ids;
    for (const BackendID &id : m_store.storedBackendIDs())
        ids.append(id.rawValue);
    return ids;
}

void CronOriginRecords::remove(const QString &botID)
{
    m_store.removeRecord(BackendID{botID});
}

} // namespace nemba
