#pragma once

#include "BackendID.h"

#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

struct Bot;

// What the main window's root asks of the chat coordinator: which windows
// are active, saving, prewarming, refreshing after a background stay, and
// showing a bot's chat or the routines. Main thread.
class ChatSceneCoordinating
{
public:
    virtual ~ChatSceneCoordinating() = default;

    // Adds the window to the active scenes; true when it is the only one now.
    [[nodiscard]] virtual bool sceneBecameActive(const QUuid &scene) = 0;
    virtual void removeActiveScene(const QUuid &scene) = 0;
    [[nodiscard]] virtual bool hasActiveScenes() const = 0;
    virtual void setSceneActive(bool active) = 0;
    virtual void enterBackground() = 0;
    // Saves pending chat state at once.
    virtual void persistNow() = 0;
    virtual void prewarmAgents() = 0;
    [[nodiscard]] virtual QCoro::Task<> refreshFromBackground() = 0;
    virtual void showBot(const Bot &bot) = 0;
    // Focuses the routines on one bot (all bots when absent) and shows them.
    virtual void showRoutines(const std::optional<BackendID> &focus) = 0;

protected:
    ChatSceneCoordinating() = default;
    ChatSceneCoordinating(const ChatSceneCoordinating &) = delete;
    ChatSceneCoordinating &operator=(const ChatSceneCoordinating &) = delete;
};

} // namespace nemba
