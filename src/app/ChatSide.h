#pragma once

#include "RoutineServicing.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace nemba {

class BackendRegistry;
class BackgroundTimeKeeping;
class ChatCoordinator;
class ChatStore;
class DelegationCenter;
class DelegationStore;

// The seams start-up builds the chat side through: the routine service, the
// chat and delegation stores, the delegation center and the chat coordinator.

// The timings the routine service is made with.
struct RoutineTimings
{
    std::chrono::seconds sweepInterval{120};
    std::chrono::seconds minimumSweepGap{5};
    std::chrono::seconds deliveryQuietPeriod{90};

    friend bool operator==(const RoutineTimings &, const RoutineTimings &) = default;
};

// What the menus ask of the chat coordinator.
class ChatCoordinating
{
public:
    virtual ~ChatCoordinating() = default;
    // Switches to the chat view and reuses or prepares the draft chat.
    virtual void startNewChat() = 0;
};

// Makes the chat side's engines, in the order start-up asks for them.
class ChatSideFactory
{
public:
    virtual ~ChatSideFactory() = default;

    virtual std::unique_ptr<RoutineServicing> makeRoutineService(BackendRegistry &registry, const RoutineTimings &timings) = 0;
    // Each store keeps its files in `folderName` inside `root`.
    virtual std::unique_ptr<ChatStore> makeChatStore(const QString &root, const QString &folderName) = 0;
    virtual std::unique_ptr<DelegationStore> makeDelegationStore(const QString &root, const QString &folderName) = 0;
    virtual std::shared_ptr<BackgroundTimeKeeping> makeBackgroundTimeKeeper() = 0;
    // Loads the saved threads at once.
    virtual std::unique_ptr<DelegationCenter> makeDelegationCenter(BackendRegistry &registry,
                                                                   DelegationStore &delegationStore,
                                                                   std::shared_ptr<BackgroundTimeKeeping> timeKeeper) = 0;
    // Starts the routine service and builds the active chat's manager agent itself.
    virtual std::unique_ptr<ChatCoordinator> makeCoordinator(BackendRegistry &registry, ChatStore &chatStore,
                                                             DelegationCenter &delegationCenter,
                                                             DelegationStore &delegationStore,
                                                             RoutineServicing &routines) = 0;
};

} // namespace nemba
