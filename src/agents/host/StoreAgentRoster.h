#pragma once

#include "GatewayAgentStore.h"
#include "GatewaySide.h"

#include <memory>

namespace nemba {

// The gateway side's view of this computer's one roster store, which it owns.
class StoreAgentRoster final : public AgentRoster
{
    Q_OBJECT

public:
    explicit StoreAgentRoster(std::unique_ptr<GatewayAgentStore> store, QObject *parent = nullptr);

    [[nodiscard]] GatewayAgentStore &store() const { return *m_store; }

    [[nodiscard]] QList<ManifestAgent> agents() const override { return m_store->manifestAgents(); }
    [[nodiscard]] bool isComplete() const override { return m_store->isComplete(); }
    [[nodiscard]] int builtInAgentCount() const override;
    [[nodiscard]] QString buildFingerprint(const QString &agentID) const override;

private:
    std::unique_ptr<GatewayAgentStore> m_store;
};

} // namespace nemba
