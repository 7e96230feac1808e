#pragma once

#include "ChatSide.h"

#include "ChatSceneCoordinating.h"
#include "ChatStoreFolderRead.h"

#include <future>
#include <optional>

namespace nemba {

class BackendTurnTracing;
class DeletedOriginStore;
class LanguageModel;

// Builds the real chat side: the stores over their folders, the delegation
// center with the app's background time keeper, and the chat coordinator with
// the app's manager agents, and the routine service.
class LiveChatSideFactory : public ChatSideFactory
{
public:
    // The coordinator records deleted sessions in `deletedOrigins`; the shared store when null.
    explicit LiveChatSideFactory(DeletedOriginStore *deletedOrigins = nullptr);

    // Starts reading the chat folder `root`/`folderName` on worker threads, so
    // that the read overlaps the rest of start-up; the chat store made for that
    // folder settles it. Safe before the application object exists.
    void readChatFolderAhead(const QString &root, const QString &folderName);
    // The traces of the delegation center's and the manager agents' turns; none record nothing.
    void setTracing(std::shared_ptr<BackendTurnTracing> tracing) { m_tracing = std::move(tracing); }
    // The on-device model the manager agents pick bots with and chats are
    // titled by; it must outlive the coordinator. None: the first bot answers
    // and chats keep the title of their first message.
    void setOnDeviceModel(LanguageModel *model) { m_onDeviceModel = model; }

    std::unique_ptr<RoutineServicing> makeRoutineService(BackendRegistry &registry, const RoutineTimings &timings) override;
    std::unique_ptr<ChatStore> makeChatStore(const QString &root, const QString &folderName) override;
    std::unique_ptr<DelegationStore> makeDelegationStore(const QString &root, const QString &folderName) override;
    std::shared_ptr<BackgroundTimeKeeping> makeBackgroundTimeKeeper() override;
    std::unique_ptr<DelegationCenter> makeDelegationCenter(BackendRegistry &registry, DelegationStore &delegationStore,
                                                           std::shared_ptr<BackgroundTimeKeeping> timeKeeper) override;
    std::unique_ptr<ChatCoordinator> makeCoordinator(BackendRegistry &registry, ChatStore &chatStore,
                                                     DelegationCenter &delegationCenter, DelegationStore &delegationStore,
                                                     RoutineServicing &routines) override;

private:
    DeletedOriginStore *m_deletedOrigins;
    std::shared_ptr<BackendTurnTracing> m_tracing;
    LanguageModel *m_onDeviceModel = nullptr;
    QString m_aheadDirectory;
    std::optional<std::future<ChatStoreFolderRead>> m_aheadRead;
};

// The chat coordinator behind the app shell's two seams: the main window's
// scene calls and the menus' New Chat.
class CoordinatorSeams final : public ChatCoordinating, public ChatSceneCoordinating
{
public:
    explicit CoordinatorSeams(ChatCoordinator &coordinator);

    void startNewChat() override;

    bool sceneBecameActive(const QUuid &scene) override;
    void removeActiveScene(const QUuid &scene) override;
    bool hasActiveScenes() const override;
    void setSceneActive(bool active) override;
    void enterBackground() override;
    void persistNow() override;
    void prewarmAgents() override;
    QCoro::Task<> refreshFromBackground() override;
    void showBot(const Bot &bot) override;
    void showRoutines(const std::optional<BackendID> &focus) override;

private:
    ChatCoordinator &m_coordinator;
};

} // namespace nemba
