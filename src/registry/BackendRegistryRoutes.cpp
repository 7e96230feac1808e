// Routes: how each bot is reached, built on first use and thrown away when the
// configuration they were built from changes.

#include "BackendRegistry.h"

#include "DirectRoute.h"
#include "ResponsesRoute.h"
#include "RouteSetupError.h"

namespace nemba {

std::shared_ptr<BackendRoute> BackendRegistry::route(const BackendConfiguration &configuration)
{
    invalidateStaleRoute(configuration);
    if (const auto runtime = m_runtime.constFind(configuration.id); runtime != m_runtime.constEnd() && runtime->route)
        return runtime->route;

    std::shared_ptr<BackendRoute> built;
    if (const auto *direct = configuration.location.asDirect()) {
        // A bad endpoint shows only when the target is made.
        built = std::make_shared<DirectRoute>(direct->endpoint);
    } else {
        const auto *managed = configuration.location.asManaged();
        std::shared_ptr<ResponsesTransportHandle> transport;
        if (managed->computerID == localComputerID) {
            transport = localTransport(configuration);
            if (!transport)
                throw RouteSetupError(QStringLiteral("This bot isn't configured on this computer."));
        } else {
            const auto computer = pairedComputer(managed->computerID);
            if (!computer)
                throw RouteSetupError(QStringLiteral("Paired computer not found. Re-pair it."));
            try {
                transport = m_deps.computerTransport->makeResponsesTransport(computer->id, computer->ticket,
                                                                             computer->secret, managed->agentID);
            } catch (...) {
                // The transport's own error says nothing the user can act on.
            }
            if (!transport)
                throw RouteSetupError(QStringLiteral("Could not reach the bot's computer."));
        }
        built = std::make_shared<ResponsesRoute>(ResponsesTransportTarget(std::move(transport)));
    }

    AgentRuntime &runtime = m_runtime[configuration.id];
    runtime.route = built;
    runtime.routeRevision = routeRevision(configuration);
    return built;
}

std::optional<QString> BackendRegistry::routeRevision(const BackendConfiguration &configuration) const
{
    if (const auto *direct = configuration.location.asDirect())
        return direct->endpoint;
    const auto *managed = configuration.location.asManaged();
    if (managed->computerID == localComputerID)
        return managed->agentID;
    const auto computer = pairedComputer(managed->computerID);
    if (!computer)
        return std::nullopt;
    return computer->ticket + QLatin1Char('\n') + QString::fromLatin1(computer->secret.toBase64());
}

bool BackendRegistry::routeIsStale(const BackendConfiguration &configuration) const
{
    const auto runtime = m_runtime.constFind(configuration.id);
    return runtime != m_runtime.constEnd() && runtime->route && runtime->routeRevision != routeRevision(configuration);
}

void BackendRegistry::invalidateStaleRoute(const BackendConfiguration &configuration)
{
    if (!routeIsStale(configuration))
        return;
    // The old instance is let go; its watcher's events no longer match a generation.
    AgentRuntime fresh;
    fresh.connectRequest = m_runtime.value(configuration.id).connectRequest;
    m_runtime.insert(configuration.id, std::move(fresh));
}

std::shared_ptr<ResponsesTransportHandle> BackendRegistry::localTransport(const BackendConfiguration &configuration) const
{
    const auto *managed = configuration.location.asManaged();
    if (!managed || managed->computerID != localComputerID || !m_localResponsesTransport)
        return nullptr;
    return m_localResponsesTransport(managed->agentID);
}

} // namespace nemba
