#pragma once

#include "GatewayAgent.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace nemba {

class CredentialStore;
class GatewayAgentStore;

// This computer's roster as the settings window edits it: look-ups, updates,
// removal with its failure text, the restart of a built-in bot and the store
// holding each agent's token under "agent-key." + its id.
class GatewayAgentRoster : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual QList<GatewayAgent> agents() const = 0;
    [[nodiscard]] std::optional<GatewayAgent> agent(const QString &id) const;
    // Names of the built-in bots, in roster order.
    [[nodiscard]] QStringList builtInAgentNames() const;
    // Appends the agent, keeps `key` under its account (even when empty) and
    // persists the roster.
    virtual void add(const GatewayAgent &agent, const QString &key) = 0;
    // Replaces the agent with the same id and stores `key` when given; does
    // nothing, and stores no key, when no agent has that id.
    virtual void update(const GatewayAgent &agent, const std::optional<QString> &key) = 0;
    // Replaces a built-in bot by a built-in bot of the same id; its key stays.
    // Anything else changes nothing.
    virtual void replaceBuiltInAgent(const GatewayAgent &agent);
    // Removes the agent and its token. A built-in bot's data goes to the Trash
    // first; when that fails nothing is removed and removalFailure() says why.
    virtual void remove(const QString &id) = 0;
    [[nodiscard]] virtual std::optional<QString> removalFailure() const = 0;
    virtual void restartManagedAgent(const QString &id) = 0;
    // Restarts every built-in bot, in roster order, so each reads the providers afresh.
    void restartBuiltInAgents();
    [[nodiscard]] virtual CredentialStore &credentials() = 0;

    // The account of an agent's token.
    [[nodiscard]] static QString keyAccount(const QString &id) { return QStringLiteral("agent-key.") + id; }

Q_SIGNALS:
    void agentsChanged();
};

// The roster until this computer's agents are hosted: it holds no agent, so
// updates and removals find nothing to change.
class EmptyGatewayAgentRoster final : public GatewayAgentRoster
{
    Q_OBJECT

public:
    explicit EmptyGatewayAgentRoster(std::shared_ptr<CredentialStore> credentials, QObject *parent = nullptr);

    [[nodiscard]] QList<GatewayAgent> agents() const override { return {}; }
    void add(const GatewayAgent &, const QString &) override {}
    void update(const GatewayAgent &, const std::optional<QString> &) override {}
    void remove(const QString &) override {}
    [[nodiscard]] std::optional<QString> removalFailure() const override { return std::nullopt; }
    void restartManagedAgent(const QString &) override {}
    [[nodiscard]] CredentialStore &credentials() override { return *m_credentials; }

private:
    std::shared_ptr<CredentialStore> m_credentials;
};

// This computer's one roster store, as the settings window edits it.
class StoreGatewayAgentRoster final : public GatewayAgentRoster
{
    Q_OBJECT

public:
    explicit StoreGatewayAgentRoster(GatewayAgentStore &store, QObject *parent = nullptr);

    [[nodiscard]] QList<GatewayAgent> agents() const override;
    void add(const GatewayAgent &agent, const QString &key) override;
    void update(const GatewayAgent &agent, const std::optional<QString> &key) override;
    void remove(const QString &id) override;
    [[nodiscard]] std::optional<QString> removalFailure() const override;
    void restartManagedAgent(const QString &id) override;
    [[nodiscard]] CredentialStore &credentials() override;

private:
    GatewayAgentStore &m_store;
};

} // namespace nemba
