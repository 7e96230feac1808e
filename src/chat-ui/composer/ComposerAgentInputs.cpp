/*
 * Answers each derived property by asking the current agent afresh, passing on the prompt and
 * recipient where the question depends on them. The setters ignore an unchanged value and
 * otherwise emit changed, which makes bindings read all derived properties again. Mentions,
 * commands and staging need a ManagerAgent; models and capabilities come from any agent.
 */
#include "ComposerAgentInputs.h"

#include "ManagerAgent.h"
#include "foundation/data/Json.h"

namespace nemba {

ComposerAgentInputs::ComposerAgentInputs(QObject *parent)
    : QObject(parent)
{
}

void ComposerAgentInputs::setAgent(AbstractManagerAgent *agent)
{
    if (agent == m_agent)
        return;
    // The old connection goes first, or a replaced agent would still trigger changed here. Before
    // the first agent there is nothing to disconnect, which is harmless.
    disconnect(m_agentChanged);
    m_agent = agent;
    if (agent)
        m_agentChanged = connect(agent, &AbstractManagerAgent::changed, this, &ComposerAgentInputs::changed);
    Q_EMIT agentChanged();
    Q_EMIT changed();
}

void ComposerAgentInputs::setPrompt(const QString &prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    Q_EMIT changed();
}

void ComposerAgentInputs::setRecipientID(const QString &id)
{
    if (id == m_recipientID)
        return;
    m_recipientID = id;
    Q_EMIT changed();
}

std::optional<BackendID> ComposerAgentInputs::recipient() const
{
    // An empty id must become no recipient, not a BackendID holding an empty string.
    return m_recipientID.isEmpty() ? std::nullopt : std::optional(BackendID{m_recipientID});
}

QVariant ComposerAgentInputs::mentionCandidates() const
{
    // The cast gives null both for no agent and for another kind of agent, so either case yields
    // an empty list.
    const auto *manager = qobject_cast<const ManagerAgent *>(m_agent.get());
    return QVariant::fromValue(manager ? manager->mentionCandidates() : QList<MentionCandidate>());
}

QVariant ComposerAgentInputs::commandCandidates() const
{
    const auto *manager = qobject_cast<const ManagerAgent *>(m_agent.get());
    return QVariant::fromValue(manager ? manager->commands(m_prompt, recipient()) : QList<BackendCommand>());
}

QVariant ComposerAgentInputs::models() const
{
    return QVariant::fromValue(m_agent ? m_agent->models(m_prompt, recipient()) : QList<BackendModel>());
}

QString ComposerAgentInputs::defaultModelID() const
{
    return m_agent ? m_agent->defaultModelID(m_prompt, recipient()).value_or(QString()) : QString();
}

QVariant ComposerAgentInputs::capabilities() const
{
    return QVariant::fromValue(m_agent ? m_agent->sessionConfigurationCapabilities(m_prompt, recipient())
                                       : BackendSessionConfigurationCapabilities{});
}

bool ComposerAgentInputs::canStage() const
{
    const auto *manager = qobject_cast<const ManagerAgent *>(m_agent.get());
    return manager && manager->isManagedTarget(recipient());
}

} // namespace nemba
