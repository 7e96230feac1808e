/*
 * Passes each call on to a launch store that it refers to but does not own, adding its fixed
 * places when a process target is asked for.
 */
#include "OmpLaunchRecords.h"

namespace nemba {

OmpLaunchRecords::OmpLaunchRecords(OmpLaunchStore &store, OmpLaunchPlaces places)
    : m_store(store)
    , m_places(std::move(places))
{
}

QStringList OmpLaunchRecords::agentIDs() const
{
    return m_store.botIDs();
}

void OmpLaunchRecords::remove(const QString &agentID)
{
    m_store.remove(agentID);
}

std::optional<BackendProcessTarget> OmpLaunchRecords::processTarget(const QString &agentID) const
{
    return m_store.processTarget(agentID, m_places);
}

} // namespace nemba
