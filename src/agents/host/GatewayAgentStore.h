#pragma once

#include "GatewayAgent.h"

#include "CredentialQueue.h"
#include "CredentialStore.h"
#include "ManifestAgent.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// This computer's agents: Hermes and omp installations, OpenClaw gateways
// and the built-in bots. Kept in the user defaults under "gateway.agents" as
// one JSON array, each agent's secret in the credential store under
// "agent-key.<id>". One store lives for the whole run, on the main thread;
// secrets go to the keyring off that thread, in the order they were given.
//
// A stored roster that cannot be read leaves the store empty and incomplete;
// before the next write replaces it, the unreadable value is kept under
// "gateway.agents.unreadable", which nothing reads, so it can be recovered.
class GatewayAgentStore : public QObject
{
    Q_OBJECT

public:
    static inline const QString defaultsKey = QStringLiteral("gateway.agents");
    static inline const QString unreadableKey = QStringLiteral("gateway.agents.unreadable");

    // Called before a built-in agent is removed; throws to keep it.
    using PrepareRemoval = std::function<void(const QString &agentID)>;
    using AgentHook = std::function<void(const QString &agentID)>;

    // `agentsFolder` holds one state folder per built-in agent, named by its
    // id; empty means "Nemba/Agents" in the user's data folder.
    GatewayAgentStore(UserDefaults &defaults, std::shared_ptr<CredentialStore> credentials,
                      QString agentsFolder = QString(), QObject *parent = nullptr);
    ~GatewayAgentStore() override;

    [[nodiscard]] const QList<GatewayAgent> &agents() const { return m_agents; }
    // False only while a stored roster that could not be read has not been replaced.
    [[nodiscard]] bool isComplete() const { return m_isComplete; }
    [[nodiscard]] const std::optional<QString> &removalFailure() const { return m_removalFailure; }
    [[nodiscard]] CredentialStore &credentials() const { return *m_credentials; }

    [[nodiscard]] std::optional<GatewayAgent> agent(const QString &id) const;
    [[nodiscard]] QStringList builtInAgentNames() const;
    // What paired devices may learn of the roster: no addresses, vendor ids or runtimes.
    [[nodiscard]] QList<ManifestAgent> manifestAgents() const;

    // Appends the agent and stores its secret, the empty one too (which
    // clears what an earlier agent of that id left).
    void add(const GatewayAgent &agent, const QString &secret);
    // Replaces the first agent with that id; stores `secret` when given.
    // Changes nothing at all when no agent has that id.
    void update(const GatewayAgent &agent, const std::optional<QString> &secret);
    // Replaces a built-in agent by a built-in agent; the secret stays.
    void replaceBuiltInAgent(const GatewayAgent &agent);
    // The running address of a built-in agent's helper; never stored.
    void setURL(const QString &url, const QString &id);
    // Why a built-in agent's helper cannot run (it is missing); never stored.
    void setHelperProblem(const QString &id, const std::optional<QString> &problem);
    [[nodiscard]] std::optional<QString> helperProblem(const QString &id) const
    {
        const auto found = m_helperProblems.constFind(id);
        return found == m_helperProblems.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    // Removes every agent with that id and its secret. For a built-in agent
    // its data goes to the Trash first; when that fails nothing is removed
    // and removalFailure() says so.
    void remove(const QString &id);
    void setRemovalFailure(const std::optional<QString> &failure);

    // The agent's secret; none when it is blank or cannot be read.
    [[nodiscard]] QCoro::Task<std::optional<QString>> secret(const QString &id);
    [[nodiscard]] static QString secretAccount(const QString &id) { return QStringLiteral("agent-key.") + id; }
    // Grows each time the agent's secret is saved or removed in this run.
    [[nodiscard]] quint64 secretRevision(const QString &id) const { return m_secretRevisions.value(id); }

    // The agent's state folder inside `agentsFolder`; none for an id that is
    // empty, ".", or holds "/" or "..", which must never name a folder.
    [[nodiscard]] static std::optional<QString> stateFolder(const QString &agentsFolder, const QString &id);
    [[nodiscard]] const QString &agentsFolder() const { return m_agentsFolder; }

    void setPrepareManagedRemoval(PrepareRemoval hook);
    void setRestoreManagedAgent(AgentHook hook);
    void setRestartManagedAgent(AgentHook hook);
    [[nodiscard]] const AgentHook &restartManagedAgent() const { return m_restartManagedAgent; }

Q_SIGNALS:
    // Each only when the value changed; agentsChanged also when an agent's
    // secret was saved anew.
    void agentsChanged();
    void isCompleteChanged();
    void removalFailureChanged();
    void hooksChanged();

private:
    void load();
    void persist();
    void setAgents(QList<GatewayAgent> agents);
    void setComplete(bool complete);
    // Moves the built-in agent's state folder to the Trash when it exists.
    void moveStateFolderToTrash(const QString &id) const;

    UserDefaults &m_defaults;
    std::shared_ptr<CredentialStore> m_credentials;
    CredentialQueue m_secrets;
    QString m_agentsFolder;
    QList<GatewayAgent> m_agents;
    bool m_isComplete = true;
    std::optional<QString> m_removalFailure;
    // The stored value that could not be read, until it is kept aside.
    std::optional<QByteArray> m_unreadable;
    PrepareRemoval m_prepareManagedRemoval;
    AgentHook m_restoreManagedAgent;
    AgentHook m_restartManagedAgent;
    QHash<QString, QString> m_helperProblems;
    QHash<QString, quint64> m_secretRevisions;
};

} // namespace nemba
