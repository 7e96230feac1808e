#pragma once

#include "ChatRecipient.h"
#include "ContentSurface.h"

#include <QString>

#include <optional>

namespace nemba {

class ChatStore;

// The chat window's state as routine delivery and unread marking read it; the
// chat coordinator owns it.
class ChatWindowState
{
public:
    virtual ~ChatWindowState() = default;

    // The chat in the window; may be a draft chat that is not stored yet.
    [[nodiscard]] virtual QString activeID() const = 0;
    // The bot the active draft is addressed to.
    [[nodiscard]] virtual std::optional<ChatRecipient> recipient() const = 0;
    virtual void setRecipient(const std::optional<ChatRecipient> &recipient) = 0;
    [[nodiscard]] virtual ContentSurface surface() const = 0;
    // A scene of the application is active.
    [[nodiscard]] virtual bool isSceneActive() const = 0;

    // The active draft is addressed to this bot as its direct chat.
    [[nodiscard]] bool isDMRecipient(const BackendID &backendID) const;
    // The chat is the active one, a scene is active and the chat surface is shown.
    [[nodiscard]] bool isShowingChat(const QString &chatID) const;
    // After a turn ended or a result arrived: marks the chat unread unless it is on screen.
    void markUnreadUnlessShowing(ChatStore &chatStore, const QString &chatID) const;
};

} // namespace nemba
