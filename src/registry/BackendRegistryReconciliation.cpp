// Managed bots follow the rosters their computers report: one bot per agent,
// and per-computer operations beside that (reconnecting, remote unpairing).

#include "BackendRegistry.h"

#include "BackendRegistryLog.h"
#include "RegistryTexts.h"

#include "foundation/async/TaskHandle.h"

#include <QSet>

namespace nemba {

namespace {

const QString kReconnecting = QStringLiteral("Reconnecting\u2026");

} // namespace

void BackendRegistry::reconcileManagedAgents(const QList<ManifestAgent> &roster, bool isComplete, const QString &computerID,
                                             const std::function<QString(const QString &agentID)> &keyFor)
{
    QSet<QString> seen;
    bool changed = false;

    for (const ManifestAgent &agent : roster) {
        seen.insert(agent.id);
        const BackendConfiguration built = BackendConfiguration::managed(
            computerID, agent.id, BackendKind{agent.kind}, agent.name, agent.memoryNamespace, agent.strengths);
        const BackendID &id = built.id;

        const QString key = keyFor ? keyFor(agent.id) : QString();
        bool keyChanged = false;
        if (apiKey(id) != key) {
            writeApiKey(id, key);
            keyChanged = true;
        }

        const auto index = indexOfConfiguration(id);
        if (!index) {
            QList<BackendConfiguration> configurations = m_configurations;
            configurations.append(built);
            assignConfigurations(std::move(configurations));
            setStatus(initialStatus(built), id, StatusChangeReason::configurationChanged);
            m_connections->schedule().request(ConnectionTarget::agent(id), false, ConnectionCheckMode::routine);
            changed = true;
            m_connections->startPass();
            continue;
        }

        const bool sameConfiguration = m_configurations.at(*index) == built;
        if (sameConfiguration && !keyChanged)
            continue;
        if (!sameConfiguration) {
            QList<BackendConfiguration> configurations = m_configurations;
            configurations[*index] = built;
            assignConfigurations(std::move(configurations));
            changed = true;
        }
        // The next use builds a new instance on the same route.
        dropInstance(id);
        if (!(status(id).isConnected() && !key.isEmpty()))
            setStatus(initialStatus(built), id, StatusChangeReason::configurationChanged);
        m_connections->scheduleNewTarget(ConnectionTarget::agent(id));
    }

    if (isComplete) {
        QList<BackendID> missing;
        for (const BackendConfiguration &configuration : std::as_const(m_configurations)) {
            const auto *managed = configuration.location.asManaged();
            if (managed && managed->computerID == computerID && !seen.contains(managed->agentID))
                missing.append(configuration.id);
        }
        for (const BackendID &id : std::as_const(missing))
            removeBackend(id);
        if (!missing.isEmpty())
            changed = true;
    }

    // Routes built from an older ticket or secret of this computer go.
    const QList<BackendConfiguration> bots = m_configurations;
    for (const BackendConfiguration &bot : bots) {
        if (bot.computerID() != computerID || !routeIsStale(bot))
            continue;
        resetRoute(bot.id);
        removeCapabilities(bot.id);
        setStatus(BackendConnectionStatus::offline(registryText::notConnected), bot.id, StatusChangeReason::configurationChanged);
        m_connections->scheduleNewTarget(ConnectionTarget::agent(bot.id));
    }

    if (changed) {
        m_store.saveManagedConfigurations(m_configurations);
        syncSchedule();
        recordConfigurationGauges();
    }
}

void BackendRegistry::reconnectComputer(const QString &computerID)
{
    m_deps.computerTransport->removeConnection(computerID);
    m_connections->reconnect(computerID);
    const QList<BackendConfiguration> bots = m_configurations;
    for (const BackendConfiguration &bot : bots) {
        if (bot.computerID() != computerID)
            continue;
        resetRoute(bot.id);
        setStatus(BackendConnectionStatus::offline(kReconnecting), bot.id, StatusChangeReason::configurationChanged);
        m_connections->scheduleNewTarget(ConnectionTarget::agent(bot.id));
    }
}

bool BackendRegistry::requestRemoteUnpair(const QString &computerID)
{
    const auto computer = pairedComputer(computerID);
    if (!computer)
        return true;
    const auto node = nodeID(computer->ticket);
    // The same machine stays paired under another entry: it must not forget this device.
    if (!node || pairedComputerOnNode(*node, computerID))
        return true;
    if (computer->secret.isEmpty()) {
        // Without the secret the request cannot be authenticated; sending it
        // anyway would only be refused.
        logWarning(QStringLiteral("computer %1 was unpaired here but could not be told: its pairing secret could not be read")
                       .arg(computerID),
                   lcBackends());
        return false;
    }
    // Copies: the computer's record is removed right after this call.
    startTask([transport = m_deps.computerTransport, id = computer->id, ticket = computer->ticket,
               secret = computer->secret](CancellationToken) -> QCoro::Task<> {
        (void)co_await transport->unpair(id, ticket, secret);
    });
    return true;
}

std::optional<PairedComputer> BackendRegistry::pairedComputerOnNode(const QString &nodeID,
                                                                    const std::optional<QString> &excludedID) const
{
    for (const PairedComputer &computer : m_pairedComputers) {
        if (computer.id == excludedID)
            continue;
        if (this->nodeID(computer.ticket) == nodeID)
            return computer;
    }
    return std::nullopt;
}

} // namespace nemba
