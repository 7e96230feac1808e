#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace nemba {

class BackendRegistry;

// The seams start-up builds the chat side through. The engines behind them
// (routines, chat and delegation stores, delegation engine, chat coordinator)
// plug in here; until they exist the live factory builds objects that do nothing.

// A long-lived engine object start-up keeps and hands on without calling into it.
class ChatEngine
{
public:
    virtual ~ChatEngine() = default;
};

// A settled routine result, as the routine service hands it to its settle hook.
struct RoutineDelivery
{
    QString agentName;
    QString chatTitle;
    QString sessionID;
    QString agentID;
    QString replyText;
};

// The timings the routine service is made with.
struct RoutineTimings
{
    std::chrono::seconds sweepInterval{120};
    std::chrono::seconds minimumSweepGap{5};
    std::chrono::seconds deliveryQuietPeriod{90};

    friend bool operator==(const RoutineTimings &, const RoutineTimings &) = default;
};

class RoutineServicing : public ChatEngine
{
public:
    using SettleHook = std::function<void(const RoutineDelivery &)>;
    // Called with each routine result the service settles; replaced by every call.
    virtual void setSettleHook(SettleHook hook) = 0;
};

class ChatCoordinating : public ChatEngine
{
public:
    // Switches to the chat view and reuses or prepares the draft chat.
    virtual void startNewChat() = 0;
};

// Makes the chat side's engines, in the order start-up asks for them.
class ChatSideFactory
{
public:
    virtual ~ChatSideFactory() = default;

    virtual std::unique_ptr<RoutineServicing> makeRoutineService(BackendRegistry &registry, const RoutineTimings &timings) = 0;
    virtual std::unique_ptr<ChatEngine> makeChatStore(const QString &folder) = 0;
    virtual std::unique_ptr<ChatEngine> makeDelegationStore(const QString &folder) = 0;
    virtual std::unique_ptr<ChatEngine> makeBackgroundTimeKeeper() = 0;
    // Loads the saved threads at once.
    virtual std::unique_ptr<ChatEngine> makeDelegationCenter(BackendRegistry &registry, ChatEngine &delegationStore,
                                                             ChatEngine &timeKeeper) = 0;
    // Starts the routine service and builds the active chat's manager agent itself.
    virtual std::unique_ptr<ChatCoordinating> makeCoordinator(BackendRegistry &registry, ChatEngine &chatStore,
                                                              ChatEngine &delegationCenter, RoutineServicing &routines) = 0;
};

} // namespace nemba
