// What the composer asks the agent about the bot a draft would reach.

#include "ManagerAgent.h"

#include "DelegationCenter.h"

#include "BackendError.h"
#include "BackendRegistry.h"
#include "Bot.h"
#include "RegistryTexts.h"

namespace nemba {

// The center remembers the bot's ID only, so the registry has the last word: once that bot is
// removed its ID finds no configuration, and the chat counts as open again.
std::optional<BackendConfiguration> ManagerAgent::lastSessionBackend() const
{
    const std::optional<BackendID> id = m_center.lastSessionBackendID(m_chatID);
    if (!id)
        return std::nullopt;
    return m_registry.configuration(*id);
}

// A bound chat shows the state of its own bot, even while other bots are connected; an open chat
// shows one state for the whole registry.
ChatConnection ManagerAgent::connection() const
{
    if (const std::optional<BackendConfiguration> bot = lastSessionBackend())
        return chatConnectionForStatus(m_registry.status(bot->id));
    return chatConnectionForRegistry(m_registry);
}

// Decides in a fixed order, where the first match wins: the picked recipient, the session bot, a
// bot mentioned in the draft, then a lone connected bot. The recipient's ID is passed on without
// checking that it is still configured, so callers must cope with an ID the registry doesn't know.
ConfigurationBackendRoute ManagerAgent::addressedBackendID(const QString &draft,
                                                           const std::optional<BackendID> &recipient) const
{
    if (recipient)
        return ConfigurationBackendRoute::resolved(*recipient);
    // Checked before the draft's mentions: in a chat bound to one bot, mentioning another in the
    // draft doesn't change the route.
    if (const std::optional<BackendConfiguration> bot = lastSessionBackend())
        return ConfigurationBackendRoute::resolved(bot->id);
    if (std::optional<BackendID> mentioned = AgentMention::firstMentionedBackendID(draft, m_registry.configurations()))
        return ConfigurationBackendRoute::resolved(std::move(*mentioned));
    // Until the connections settle, "one connected bot" may not last.
    if (m_registry.isReconcilingConnections())
        return ConfigurationBackendRoute::unavailable();
    const QList<BackendConfiguration> connected = m_registry.connectedConfigurations();
    if (connected.size() == 1)
        return ConfigurationBackendRoute::resolved(connected.constFirst().id);
    // With no bot connected there is nothing to ask; with two or more, the bot is known only once
    // the manager turn has chosen, so the route stays ambiguous.
    return connected.isEmpty() ? ConfigurationBackendRoute::unavailable() : ConfigurationBackendRoute::ambiguous();
}

// Common base of the queries below. It is empty in two cases: the route names no bot, or the
// registry holds no capabilities for the bot it names. Callers turn both into an empty list or
// value.
std::optional<BackendCapabilities> ManagerAgent::addressedCapabilities(const QString &draft,
                                                                       const std::optional<BackendID> &recipient) const
{
    const ConfigurationBackendRoute route = addressedBackendID(draft, recipient);
    if (!route.backendID())
        return std::nullopt;
    const auto found = m_registry.capabilities().constFind(*route.backendID());
    if (found == m_registry.capabilities().constEnd())
        return std::nullopt;
    return *found;
}

QList<BackendCommand> ManagerAgent::commands(const QString &draft, const std::optional<BackendID> &recipient) const
{
    const std::optional<BackendCapabilities> capabilities = addressedCapabilities(draft, recipient);
    return capabilities ? capabilities->commands : QList<BackendCommand>();
}

QList<BackendModel> ManagerAgent::models(const QString &draft, const std::optional<BackendID> &recipient) const
{
    const std::optional<BackendCapabilities> capabilities = addressedCapabilities(draft, recipient);
    return capabilities ? capabilities->models : QList<BackendModel>();
}

std::optional<QString> ManagerAgent::defaultModelID(const QString &draft,
                                                    const std::optional<BackendID> &recipient) const
{
    const std::optional<BackendCapabilities> capabilities = addressedCapabilities(draft, recipient);
    return capabilities ? capabilities->defaultModelID : std::nullopt;
}

BackendSessionConfigurationCapabilities ManagerAgent::sessionConfigurationCapabilities(
    const QString &draft, const std::optional<BackendID> &recipient) const
{
    if (const std::optional<BackendCapabilities> capabilities = addressedCapabilities(draft, recipient))
        return capabilities->sessionConfiguration;
    // Nothing known: neither field can be offered.
    BackendSessionConfigurationCapabilities unknown;
    // Both fields are cleared explicitly, so the result doesn't depend on what a
    // default-constructed value holds.
    unknown.model = std::nullopt;
    unknown.reasoningEffort = std::nullopt;
    return unknown;
}

// Mentions only matter where there is a choice, so a chat bound to a session bot, or a registry
// with one bot or none, yields an empty list. Bots that aren't connected are listed too, each with
// its status.
QList<MentionCandidate> ManagerAgent::mentionCandidates() const
{
    const QList<BackendConfiguration> &configurations = m_registry.configurations();
    if (!isOpen() || configurations.size() <= 1)
        return {};
    QList<MentionCandidate> candidates;
    candidates.reserve(configurations.size());
    for (const BackendConfiguration &configuration : configurations) {
        // Stays empty when the bot's computer is neither this one nor a known paired one; the
        // candidate is still listed.
        QString host;
        if (const auto *managed = configuration.location.asManaged()) {
            if (managed->computerID == localComputerID)
                host = QStringLiteral("This computer");
            else if (const std::optional<PairedComputer> computer = m_registry.pairedComputer(managed->computerID))
                host = computer->name;
        } else {
            host = endpointIdentity(configuration).displayName;
        }
        candidates.append(MentionCandidate{configuration, m_registry.status(configuration.id), host});
    }
    return candidates;
}

bool ManagerAgent::isManagedTarget(const std::optional<BackendID> &backendID) const
{
    std::optional<BackendConfiguration> configuration;
    // A given ID is looked up by itself, and an unknown one gives false without falling back. The
    // assignment in the next condition makes the session bot the target; only when there is none
    // does the answer cover the whole registry.
    if (backendID)
        configuration = m_registry.configuration(*backendID);
    else if (!(configuration = lastSessionBackend()))
        return m_registry.hasManagedConfiguration();
    return configuration && configuration->isManaged();
}

QCoro::Task<QByteArray> ManagerAgent::loadFile(DeferredFileLocator locator, FileRepresentation representation,
                                               CancellationToken token)
{
    // Through the bot's supervised back end, which keeps itself alive until the load has ended.
    const std::shared_ptr<AgentBackend> supervised = m_registry.backend(locator.backendID);
    // Thrown inside the coroutine, so the caller meets the error when it awaits the task, not when
    // it calls loadFile().
    if (!supervised)
        throw BackendError::unreachable(registryText::agentGone);
    // Awaited here, so the locator outlives the load.
    QCoro::Task<QByteArray> loading
        = supervised->loadFileVariant(locator.handle, locator.sessionID, representation, std::move(token));
    co_return co_await std::move(loading);
}

} // namespace nemba
