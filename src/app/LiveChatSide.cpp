/*
 * Assembles the chat objects from the settings held by the factory, and forwards the shell's scene
 * and menu calls to the finished coordinator. The chat folder can be read on another thread during
 * start-up, and the store made later for the same folder takes over that result. Tracing and the
 * on-device model are read when the center and the coordinator are made, so they have to be set
 * before that. The routine service comes before the coordinator, which is built with its delivery
 * service.
 */
#include "LiveChatSide.h"

#include "RoutineService.h"

#include "AbstractManagerAgent.h"
#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "ChatTitle.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "LanguageModel.h"

#include "Bot.h"

#include <QDir>
#include <QThread>

namespace nemba {

namespace {

// Long enough for the window's first frames to have their turn first.
constexpr std::chrono::milliseconds kDecodeStoredMessagesAfter{3000};

} // namespace

LiveChatSideFactory::LiveChatSideFactory(DeletedOriginStore *deletedOrigins)
    : m_deletedOrigins(deletedOrigins)
{
}

// The timings are passed by position: sweep interval, then minimum gap between sweeps, then quiet
// period before delivery.
std::unique_ptr<RoutineServicing> LiveChatSideFactory::makeRoutineService(BackendRegistry &registry,
                                                                         const RoutineTimings &timings)
{
    // No target yet: the chat coordinator registers itself when it is made.
    return std::make_unique<RoutineService>(registry, std::weak_ptr<RoutineDeliveryTarget>(), timings.sweepInterval,
                                            timings.minimumSweepGap, timings.deliveryQuietPeriod);
}

// The future comes from std::async, so dropping it unread waits for the read to end: this happens
// when a second call replaces it or when the factory is destroyed before a matching store was
// made.
void LiveChatSideFactory::readChatFolderAhead(const QString &root, const QString &folderName)
{
    // Qt takes the first thread that asks for its thread data as the main one:
    // this one asks before the readers (files are QObjects) can.
    (void)QThread::currentThread();
    m_aheadDirectory = QDir(root).filePath(folderName);
    m_aheadRead = std::async(std::launch::async, &ChatStoreFolderRead::read, m_aheadDirectory);
}

std::unique_ptr<ChatStore> LiveChatSideFactory::makeChatStore(const QString &root, const QString &folderName)
{
    // Only the same path takes the early read. After reading "/data/Chats" ahead, a request for
    // "/data" and "Chats" uses it, while one for "/data" and "Other" reads its own folder and
    // leaves the early result waiting.
    if (m_aheadRead && QDir(root).filePath(folderName) == m_aheadDirectory) {
        // Blocks until the worker is done and rethrows what it threw. A future gives its result
        // once, so it is cleared next and a later store for this folder reads from disk again.
        ChatStoreFolderRead read = m_aheadRead->get();
        m_aheadRead.reset();
        auto store = std::make_unique<ChatStore>(std::move(read));
        store->decodeStoredMessagesAfter(kDecodeStoredMessagesAfter);
        return store;
    }
    auto store = std::make_unique<ChatStore>(root, folderName);
    store->decodeStoredMessagesAfter(kDecodeStoredMessagesAfter);
    return store;
}

std::unique_ptr<DelegationStore> LiveChatSideFactory::makeDelegationStore(const QString &root, const QString &folderName)
{
    return std::make_unique<DelegationStore>(QDir(root).filePath(folderName));
}

std::shared_ptr<BackgroundTimeKeeping> LiveChatSideFactory::makeBackgroundTimeKeeper()
{
    return std::make_shared<AppBackgroundTimeKeeper>();
}

std::unique_ptr<DelegationCenter> LiveChatSideFactory::makeDelegationCenter(BackendRegistry &registry,
                                                                           DelegationStore &delegationStore,
                                                                           std::shared_ptr<BackgroundTimeKeeping> timeKeeper)
{
    DelegationCenter::Services services;
    services.backgroundTime = std::move(timeKeeper);
    // Copies the tracing pointer as it stands now; a later setTracing() does not reach this
    // center.
    services.tracing = m_tracing;
    return std::make_unique<DelegationCenter>(registry, delegationStore, services);
}

std::unique_ptr<ChatCoordinator> LiveChatSideFactory::makeCoordinator(BackendRegistry &registry, ChatStore &chatStore,
                                                                     DelegationCenter &delegationCenter,
                                                                     DelegationStore &delegationStore,
                                                                     RoutineServicing &routines)
{
    ChatCoordinator::Services services;
    services.makeAgent = liveManagerAgentFactory(delegationCenter, m_tracing, m_onDeviceModel);
    services.deletedOrigins = m_deletedOrigins;
    // The callback keeps a raw pointer to the model, which is why the model must outlive the
    // coordinator. Without a model suggestTitle stays empty, and setting one later does not fill
    // it in for this coordinator.
    if (LanguageModel *model = m_onDeviceModel)
        services.suggestTitle = [model](QString text) { return suggestChatTitle(std::move(text), *model); };
    return std::make_unique<ChatCoordinator>(registry, chatStore, delegationCenter, delegationStore,
                                             routines.deliveryService(), std::move(services));
}

// Holds a reference only, so the coordinator must outlive this object.
CoordinatorSeams::CoordinatorSeams(ChatCoordinator &coordinator)
    : m_coordinator(coordinator)
{
}

void CoordinatorSeams::startNewChat()
{
    m_coordinator.startNewChat();
}

bool CoordinatorSeams::sceneBecameActive(const QUuid &scene)
{
    return m_coordinator.sceneBecameActive(scene);
}

void CoordinatorSeams::removeActiveScene(const QUuid &scene)
{
    m_coordinator.removeActiveScene(scene);
}

bool CoordinatorSeams::hasActiveScenes() const
{
    return m_coordinator.hasActiveScenes();
}

void CoordinatorSeams::setSceneActive(bool active)
{
    m_coordinator.setSceneActive(active);
}

void CoordinatorSeams::enterBackground()
{
    m_coordinator.enterBackground();
}

void CoordinatorSeams::persistNow()
{
    m_coordinator.persistNow();
}

void CoordinatorSeams::prewarmAgents()
{
    m_coordinator.prewarmAgents();
}

// Not a coroutine itself: it hands back the coordinator's own task, so the caller awaits that work
// directly and receives its exceptions.
QCoro::Task<> CoordinatorSeams::refreshFromBackground()
{
    return m_coordinator.refreshFromBackground();
}

void CoordinatorSeams::showBot(const Bot &bot)
{
    m_coordinator.showBot(bot);
}

void CoordinatorSeams::showRoutines(const std::optional<BackendID> &focus)
{
    m_coordinator.showRoutines(focus);
}

} // namespace nemba
