// Statuses of bots and computers: every change passes through the two setters,
// which drop repeats and log each transition once, before it is made.

#include "BackendRegistry.h"

#include "RegistryTexts.h"

#include "BackendRegistryLog.h"
#include "ConnectionChecks.h"

namespace nemba {

namespace {

QString statusWord(const std::optional<BackendConnectionStatus> &status)
{
    if (!status)
        return QStringLiteral("none");
    return BackendConnectionStatus::kindName(status->kind());
}

const QString kComputerOffline = QStringLiteral("Its computer is offline.");
const QString kStatusNoNetwork = QStringLiteral("This device has no network connection.");

bool isConnectedOrConnecting(const std::optional<BackendConnectionStatus> &status)
{
    return status
        && (status->kind() == BackendConnectionStatus::Kind::connected
            || status->kind() == BackendConnectionStatus::Kind::connecting);
}

} // namespace

void BackendRegistry::setStatus(const std::optional<BackendConnectionStatus> &status, const BackendID &id,
                                StatusChangeReason reason)
{
    const auto it = m_statuses.constFind(id);
    const std::optional<BackendConnectionStatus> current =
        it == m_statuses.constEnd() ? std::nullopt : std::optional<BackendConnectionStatus>(*it);
    if (status == current)
        return;
    logDebug(QStringLiteral("agent %1: %2 -> %3 [%4]").arg(id.rawValue, statusWord(current), statusWord(status), rawValue(reason)),
             lcBackends());
    if (status)
        m_statuses.insert(id, *status);
    else
        m_statuses.remove(id);
    Q_EMIT statusesChanged();
}

void BackendRegistry::setComputerStatus(const std::optional<PairedComputerStatus> &status, const QString &computerID,
                                        StatusChangeReason reason)
{
    const std::optional<PairedComputerStatus> current = pairedComputerStatus(computerID);
    if (status == current)
        return;
    logDebug(QStringLiteral("computer %1: %2 -> %3 [%4]")
                 .arg(computerID, PairedComputerStatus::logWord(current), PairedComputerStatus::logWord(status),
                      rawValue(reason)),
             lcBackends());
    if (status)
        m_pairedComputerStatuses.insert(computerID, *status);
    else
        m_pairedComputerStatuses.remove(computerID);
    Q_EMIT pairedComputerStatusesChanged();
}

void BackendRegistry::markAgentOffline(const BackendID &id, const QString &message, StatusChangeReason reason)
{
    if (const auto it = m_statuses.constFind(id); it != m_statuses.constEnd() && it->isConnected())
        logError(QStringLiteral("agent %1 went offline: %2").arg(id.rawValue, message), lcBackends());
    setStatus(BackendConnectionStatus::offline(message), id, reason);
}

void BackendRegistry::setComputerOffline(const QString &computerID, const QString &message,
                                         const std::optional<QString> &agentMessage)
{
    const QString botsText = agentMessage.value_or(kComputerOffline);
    const QList<BackendConfiguration> bots = m_configurations;
    for (const BackendConfiguration &bot : bots) {
        if (bot.computerID() != computerID)
            continue;
        const auto it = m_statuses.constFind(bot.id);
        const std::optional<BackendConnectionStatus> current =
            it == m_statuses.constEnd() ? std::nullopt : std::optional<BackendConnectionStatus>(*it);
        if (isConnectedOrConnecting(current) || agentMessage) {
            supersedeConnectRequest(bot.id);
            markAgentOffline(bot.id, botsText, StatusChangeReason::parentFailed);
        }
    }
    setComputerStatus(PairedComputerStatus::offline(message), computerID, StatusChangeReason::checkFailed);
}

void BackendRegistry::markNetworkUnavailable()
{
    const QList<BackendConfiguration> bots = m_configurations;
    for (const BackendConfiguration &bot : bots) {
        if (!dependsOnNetwork(bot))
            continue;
        const auto it = m_statuses.constFind(bot.id);
        if (it == m_statuses.constEnd() || !isConnectedOrConnecting(*it))
            continue;
        supersedeConnectRequest(bot.id);
        markAgentOffline(bot.id, kStatusNoNetwork, StatusChangeReason::pathLost);
    }
    const QList<PairedComputer> computers = m_pairedComputers;
    for (const PairedComputer &computer : computers)
        setComputerStatus(PairedComputerStatus::offline(kStatusNoNetwork), computer.id, StatusChangeReason::pathLost);
}

BackendConnectionStatus BackendRegistry::initialStatus(const BackendConfiguration &configuration) const
{
    if (!configuration.isDirect())
        return BackendConnectionStatus::offline(registryText::notConnected);
    if (m_keysPending.contains(configuration.id))
        return BackendConnectionStatus::offline(registryText::waitingForKeyring);
    if (m_keysLostLastRun.contains(configuration.id))
        return BackendConnectionStatus::offline(registryText::keyLostLastRun);
    const CredentialRead key = apiKeyRead(configuration.id);
    // A key the keyring would not hand over is not a missing one: asking the
    // person for it again would be wrong.
    if (key.isUnreadable())
        return BackendConnectionStatus::offline(registryText::keyUnreadable);
    if (key.secret().isEmpty())
        return BackendConnectionStatus::notConfigured();
    return BackendConnectionStatus::offline(registryText::notConnected);
}

std::optional<PairedComputerStatus> BackendRegistry::pairedComputerStatus(const QString &computerID) const
{
    const auto it = m_pairedComputerStatuses.constFind(computerID);
    if (it == m_pairedComputerStatuses.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace nemba
