#pragma once

#include "ChatSide.h"
#include "GatewaySide.h"

#include "BackendRegistry.h"
#include "ChatSceneCoordinating.h"

#include <QSet>

#include <memory>

namespace nemba {

// What start-up builds where a subsystem has not landed yet: chat-side
// engines that do nothing, a gateway side with no services, and registry
// services that make no bots, dial no computer and check nothing.

class InertChatSideFactory final : public ChatSideFactory
{
public:
    std::unique_ptr<RoutineServicing> makeRoutineService(BackendRegistry &, const RoutineTimings &) override;
    std::unique_ptr<ChatEngine> makeChatStore(const QString &) override;
    std::unique_ptr<ChatEngine> makeDelegationStore(const QString &) override;
    std::unique_ptr<ChatEngine> makeBackgroundTimeKeeper() override;
    std::unique_ptr<ChatEngine> makeDelegationCenter(BackendRegistry &, ChatEngine &, ChatEngine &) override;
    std::unique_ptr<ChatCoordinating> makeCoordinator(BackendRegistry &, ChatEngine &, ChatEngine &, RoutineServicing &) override;
};

class EmptyGatewaySideFactory final : public GatewaySideFactory
{
public:
    std::unique_ptr<AgentRoster> makeRoster(UserDefaults &) override { return nullptr; }
    std::shared_ptr<QObject> makeProviders(const QString &, std::shared_ptr<CredentialStore>) override { return nullptr; }
    std::unique_ptr<GatewayServicing> makeGatewayService(AgentRoster *, const GatewayPlace &, LaunchResolver) override
    {
        return nullptr;
    }
    std::unique_ptr<HelperProcesses> makeHelperProcesses(AgentRoster *, QObject *) override { return nullptr; }
    LaunchRecordStore *hermesLaunches() override { return nullptr; }
    LaunchRecordStore *ompLaunches() override { return nullptr; }
    CronOriginStore *cronOrigins() override { return nullptr; }
    void migrateHermesLocations(AgentRoster *) override {}
};

// The chat coordinator as the main window's root sees it, until the chat
// side lands: it counts the active windows and otherwise does nothing.
class IdleSceneCoordinator final : public ChatSceneCoordinating
{
public:
    bool sceneBecameActive(const QUuid &scene) override;
    void removeActiveScene(const QUuid &scene) override { m_activeScenes.remove(scene); }
    bool hasActiveScenes() const override { return !m_activeScenes.isEmpty(); }
    void setSceneActive(bool) override {}
    void enterBackground() override {}
    void persistNow() override {}
    void prewarmAgents() override {}
    QCoro::Task<> refreshFromBackground() override;
    void showBot(const Bot &) override {}
    void showRoutines(const std::optional<BackendID> &) override {}

private:
    QSet<QUuid> m_activeScenes;
};

// The registry start-up uses: the live registry, or in a test host the test
// registry with no bots on computer "local", which makes no bots and checks
// nothing.
[[nodiscard]] std::unique_ptr<BackendRegistry> makeStartupRegistry(bool testHost);

} // namespace nemba
