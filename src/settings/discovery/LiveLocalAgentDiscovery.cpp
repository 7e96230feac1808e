#include "LiveLocalAgentDiscovery.h"

#include "HermesInstallationScanner.h"
#include "HermesLaunchChecker.h"
#include "HermesLaunchDiscoveryModel.h"

#include "LoginShellEnvironment.h"

#include "foundation/DetachedTask.h"
#include "services/BackendSpawnCarrier.h"

namespace nemba {

LiveLocalAgentDiscovery::LiveLocalAgentDiscovery(HermesLaunchStore &launches)
    : m_launches(launches)
{
}

std::unique_ptr<HermesLaunchDiscovering> LiveLocalAgentDiscovery::makeHermes(GatewayAgentRoster &roster)
{
    return std::make_unique<HermesLaunchDiscoveryModel>(roster, std::nullopt, m_launches,
                                                        std::make_shared<LiveHermesLaunchChecker>());
}

std::unique_ptr<OpenClawDiscovering> LiveLocalAgentDiscovery::makeOpenClaw(GatewayAgentRoster &roster)
{
    return m_notYet.makeOpenClaw(roster);
}

std::unique_ptr<OmpDiscovering> LiveLocalAgentDiscovery::makeOmp(GatewayAgentRoster &roster)
{
    return m_notYet.makeOmp(roster);
}

QCoro::Task<std::optional<QString>> LiveLocalAgentDiscovery::hermesPresenceNote()
{
    const HermesPresence presence = co_await runDetached<HermesPresence>([] {
        const QMap<QString, QString> application = BackendSpawnCarrier::applicationEnvironment();
        return HermesInstallationScanner::fromEnvironment(
                   HermesInstallationScanner::scanEnvironment(application, LoginShellEnvironment::shared()),
                   userHomeDirectory(), application)
            .presence();
    });
    if (presence.state == HermesPresence::State::unusableHome
        || presence.state == HermesPresence::State::commandWithoutHome)
        co_return presence.summary();
    co_return std::nullopt;
}

std::optional<OmpLaunch> LiveLocalAgentDiscovery::ompLaunch(const QString &agentID) const
{
    return m_notYet.ompLaunch(agentID);
}

} // namespace nemba
