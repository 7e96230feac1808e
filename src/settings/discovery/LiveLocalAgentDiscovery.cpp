/*
 * Makes the discovery models for the local agents and wires them to live scanners, commands and
 * the stores held here. The models keep references to what they are given, and nothing is scanned
 * while they are made. The presence note is separate from them: it does its own scan on another
 * thread and shares no result with a Hermes model.
 */
#include "LiveLocalAgentDiscovery.h"

#include "HermesInstallationScanner.h"
#include "HermesLaunchChecker.h"
#include "HermesLaunchDiscoveryModel.h"
#include "OmpDiscoveryModel.h"
#include "OpenClawDiscoveryModel.h"

#include "LoginShellEnvironment.h"

#include "foundation/async/DetachedTask.h"
#include "foundation/time/Clock.h"
#include "services/BackendSpawnCarrier.h"

namespace nemba {

LiveLocalAgentDiscovery::LiveLocalAgentDiscovery(HermesLaunchStore &launches, OmpLaunchStore &ompLaunches,
                                                 OpenClawConnectionChecking *openClawChecker, Clock *clock)
    : m_launches(launches)
    , m_ompLaunches(ompLaunches)
    , m_openClawChecker(openClawChecker)
    , m_clock(clock ? *clock : Clock::system())
{
}

// No scanner is passed, which leaves building one to the model's first scan. Each model gets a
// checker of its own.
std::unique_ptr<HermesLaunchDiscovering> LiveLocalAgentDiscovery::makeHermes(GatewayAgentRoster &roster)
{
    return std::make_unique<HermesLaunchDiscoveryModel>(roster, std::nullopt, m_launches,
                                                        std::make_shared<LiveHermesLaunchChecker>());
}

std::unique_ptr<OpenClawDiscovering> LiveLocalAgentDiscovery::makeOpenClaw(GatewayAgentRoster &roster)
{
    // The checker is optional but the model takes it by reference, so the null case must leave
    // before it is dereferenced below.
    if (!m_openClawChecker)
        return m_nothing.makeOpenClaw(roster);
    const QString home = userHomeDirectory();
    const QMap<QString, QString> environment = BackendSpawnCarrier::applicationEnvironment();
    // The command and the scanner get the same home and environment, so both look at the same
    // installation.
    auto command = std::make_shared<LiveOpenClawCommand>(home, environment);
    return std::make_unique<OpenClawDiscoveryModel>(roster, OpenClawScanner{std::move(command), home, environment},
                                                    *m_openClawChecker, m_clock);
}

std::unique_ptr<OmpDiscovering> LiveLocalAgentDiscovery::makeOmp(GatewayAgentRoster &roster)
{
    return std::make_unique<OmpDiscoveryModel>(
        roster, OmpInstallationScanner{userHomeDirectory(), BackendSpawnCarrier::applicationEnvironment()},
        m_ompLaunches);
}

QCoro::Task<std::optional<QString>> LiveLocalAgentDiscovery::hermesPresenceNote()
{
    // The scan may start a login shell and wait for it, which would freeze the UI thread. The
    // lambda captures nothing, so the work does not depend on this object staying alive.
    const HermesPresence presence = co_await runDetached<HermesPresence>([] {
        const QMap<QString, QString> application = BackendSpawnCarrier::applicationEnvironment();
        return HermesInstallationScanner::fromEnvironment(
                   HermesInstallationScanner::scanEnvironment(application, LoginShellEnvironment::shared()),
                   userHomeDirectory(), application)
            .presence();
    });
    // A usable home and a missing Hermes give no note, though summary() has a sentence for each.
    if (presence.state == HermesPresence::State::unusableHome
        || presence.state == HermesPresence::State::commandWithoutHome)
        co_return presence.summary();
    co_return std::nullopt;
}

std::optional<OmpLaunch> LiveLocalAgentDiscovery::ompLaunch(const QString &agentID) const
{
    return m_ompLaunches.launch(agentID);
}

} // namespace nemba
