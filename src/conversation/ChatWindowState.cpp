/*
 * Answers from the window's live state, read anew on each call, whether a chat is on screen, and
 * sets a chat unread in the store when it is not.
 */
#include "ChatWindowState.h"

#include "ChatStore.h"

namespace nemba {

bool ChatWindowState::isDMRecipient(const BackendID &backendID) const
{
    const std::optional<ChatRecipient> current = recipient();
    return current && current->isDM && current->backendID == backendID;
}

bool ChatWindowState::isShowingChat(const QString &chatID) const
{
    return chatID == activeID() && isSceneActive() && surface() == ContentSurface::chat;
}

void ChatWindowState::markUnreadUnlessShowing(ChatStore &chatStore, const QString &chatID) const
{
    if (!isShowingChat(chatID))
        chatStore.setUnread(chatID, true);
}

} // namespace nemba
