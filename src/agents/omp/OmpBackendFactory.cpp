/*
 * Builds an OmpBackend from the inside out: carrier into connection, connection into back end. The
 * overload with a launch store first reads the agent's target from its record, then hands over to
 * the other one, which also finds the state folder. A missing target and a missing folder raise
 * the same error, ompAgentNotConfigured.
 */
#include "OmpBackendFactory.h"

#include "services/BackendSpawnCarrier.h"

namespace nemba {

std::shared_ptr<OmpBackend> makeOmpBackend(const QString &agentID, BackendDescriptor descriptor,
                                           BackendProcessTarget target, const QString &stateRoot, Clock &clock,
                                           const QMap<QString, QString> &baseEnvironment)
{
    // Looked up before the carrier is created, so an id without a folder fails before `target` or
    // `descriptor` has been moved from.
    const auto folder = OmpAgentState::agentFolder(stateRoot, agentID);
    if (!folder)
        std::rethrow_exception(ompAgentNotConfigured());
    auto carrier = BackendSpawnCarrier::create(std::move(target), {}, baseEnvironment, clock,
                                               BackendSpawnCarrier::defaultShutdownDeadline,
                                               BackendSpawnCarrier::defaultFlushGrace);
    auto connection = std::make_shared<OmpRpcConnection>(std::move(carrier), clock, std::chrono::seconds(30),
                                                         std::chrono::seconds(120));
    return std::make_shared<OmpBackend>(BackendID::managed(QStringLiteral("local"), agentID), std::move(descriptor),
                                        std::move(connection), OmpAgentState(*folder));
}

std::shared_ptr<OmpBackend> makeOmpBackend(const QString &agentID, BackendDescriptor descriptor,
                                           OmpLaunchStore &launches, const OmpLaunchPlaces &places, Clock &clock,
                                           const QMap<QString, QString> &baseEnvironment)
{
    auto target = launches.processTarget(agentID, places);
    if (!target)
        std::rethrow_exception(ompAgentNotConfigured());
    // `*std::move(target)` moves the value out of the optional. The folder check still runs inside
    // this call.
    return makeOmpBackend(agentID, std::move(descriptor), *std::move(target), places.stateRoot, clock, baseEnvironment);
}

} // namespace nemba
