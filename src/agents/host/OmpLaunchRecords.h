#pragma once

#include "GatewaySide.h"

#include "OmpLaunch.h"

namespace nemba {

class OmpLaunchStore;

// The omp launch records as the gateway side reads and prunes them.
class OmpLaunchRecords final : public LaunchRecordStore
{
public:
    OmpLaunchRecords(OmpLaunchStore &store, OmpLaunchPlaces places);

    [[nodiscard]] QStringList agentIDs() const override;
    void remove(const QString &agentID) override;
    // Checks the executable and the project folder: blocking file work, so
    // call it off the UI thread.
    [[nodiscard]] std::optional<BackendProcessTarget> processTarget(const QString &agentID) const override;

private:
    OmpLaunchStore &m_store;
    const OmpLaunchPlaces m_places;
};

} // namespace nemba
