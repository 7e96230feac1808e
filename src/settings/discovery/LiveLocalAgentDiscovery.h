#pragma once

#include "LocalAgentDiscovery.h"

namespace nemba {

class Clock;
class HermesLaunchStore;
class OpenClawConnectionChecking;

// This computer's discovery: Hermes homes and profiles, the omp installation
// and the local OpenClaw gateway's agents, each found on disk or through
// their command lines, in the process's environment and the user's home.
class LiveLocalAgentDiscovery final : public LocalAgentDiscovery
{
public:
    // The stores, the checker and the clock must outlive every model made
    // here. Without a checker OpenClaw finds nothing.
    explicit LiveLocalAgentDiscovery(HermesLaunchStore &launches, OmpLaunchStore &ompLaunches = OmpLaunchStore::shared(),
                                     OpenClawConnectionChecking *openClawChecker = nullptr,
                                     Clock *clock = nullptr);

    [[nodiscard]] std::unique_ptr<HermesLaunchDiscovering> makeHermes(GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<OpenClawDiscovering> makeOpenClaw(GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<OmpDiscovering> makeOmp(GatewayAgentRoster &roster) override;
    // The presence summary of a fresh scan, for a home that cannot be used
    // or a Hermes without a home; none otherwise.
    QCoro::Task<std::optional<QString>> hermesPresenceNote() override;
    [[nodiscard]] std::optional<OmpLaunch> ompLaunch(const QString &agentID) const override;

private:
    HermesLaunchStore &m_launches;
    OmpLaunchStore &m_ompLaunches;
    OpenClawConnectionChecking *m_openClawChecker;
    Clock &m_clock;
    NothingFoundDiscovery m_nothing;
};

} // namespace nemba
