#pragma once

#include "LocalAgentDiscovery.h"

namespace nemba {

class HermesLaunchStore;

// This computer's discovery: Hermes homes and profiles found on disk and
// started once before they are added. OpenClaw and omp find nothing yet.
class LiveLocalAgentDiscovery final : public LocalAgentDiscovery
{
public:
    // `launches` must outlive every model made here.
    explicit LiveLocalAgentDiscovery(HermesLaunchStore &launches);

    [[nodiscard]] std::unique_ptr<HermesLaunchDiscovering> makeHermes(GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<OpenClawDiscovering> makeOpenClaw(GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<OmpDiscovering> makeOmp(GatewayAgentRoster &roster) override;
    // The presence summary of a fresh scan, for a home that cannot be used
    // or a Hermes without a home; none otherwise.
    QCoro::Task<std::optional<QString>> hermesPresenceNote() override;
    [[nodiscard]] std::optional<OmpLaunch> ompLaunch(const QString &agentID) const override;

private:
    HermesLaunchStore &m_launches;
    NothingFoundDiscovery m_notYet;
};

} // namespace nemba
