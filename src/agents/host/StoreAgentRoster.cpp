/*
 * Presents an owned GatewayAgentStore as an AgentRoster, answering from the store on each call and
 * forwarding its change signals.
 */
#include "StoreAgentRoster.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace nemba {

StoreAgentRoster::StoreAgentRoster(std::unique_ptr<GatewayAgentStore> store, QObject *parent)
    : AgentRoster(parent)
    , m_store(std::move(store))
{
    connect(m_store.get(), &GatewayAgentStore::agentsChanged, this, &AgentRoster::agentsChanged);
    // A roster read whole at last is news for the bridge, which prunes only then.
    connect(m_store.get(), &GatewayAgentStore::isCompleteChanged, this, &AgentRoster::agentsChanged);
}

int StoreAgentRoster::builtInAgentCount() const
{
    const QList<GatewayAgent> &agents = m_store->agents();
    return int(std::count_if(agents.begin(), agents.end(), [](const GatewayAgent &agent) { return agent.isBuiltIn(); }));
}

// Changes when one of the fields below or the secret's revision does; an unknown agent gives an
// empty string.
QString StoreAgentRoster::buildFingerprint(const QString &agentID) const
{
    const std::optional<GatewayAgent> agent = m_store->agent(agentID);
    if (!agent)
        return {};
    // An absent value becomes JSON null, so it differs from an empty text.
    const auto optional = [](const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); };
    QJsonArray fields;
    // The JSON array keeps the field borders: "ab", "c" and "a", "bc" give different results.
    // Order counts too, so moving a field changes the fingerprints.
    for (const QJsonValue &field :
         {QJsonValue(agent->id), QJsonValue(agent->kind), QJsonValue(agent->name), QJsonValue(agent->url),
          QJsonValue(agent->strengths), QJsonValue(agent->memoryNamespace), optional(agent->vendorAgentID),
          optional(agent->runtime), QJsonValue(QString::number(m_store->secretRevision(agentID)))})
        fields.append(field);
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

} // namespace nemba
