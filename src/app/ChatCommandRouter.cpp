/*
 * Passes a new-chat request to the coordinator, or remembers it until attach() supplies one.
 */
#include "ChatCommandRouter.h"

#include "ChatSide.h"

namespace nemba {

ChatCommandRouter::ChatCommandRouter(QObject *parent)
    : QObject(parent)
{
}

void ChatCommandRouter::attach(ChatCoordinating *coordinator)
{
    m_coordinator = coordinator;
    Q_EMIT coordinatorChanged();
    if (m_hasPendingNewChat && m_coordinator) {
        // Cleared first, so code reached from startNewChat() already sees no request waiting.
        setPending(false);
        m_coordinator->startNewChat();
    }
}

void ChatCommandRouter::requestNewChat()
{
    if (m_coordinator)
        m_coordinator->startNewChat();
    else
        setPending(true);
    if (m_showMainWindow)
        m_showMainWindow();
}

void ChatCommandRouter::setPending(bool pending)
{
    // Two requests before attach() set one flag, so they start one chat.
    if (m_hasPendingNewChat == pending)
        return;
    m_hasPendingNewChat = pending;
    Q_EMIT hasPendingNewChatChanged();
}

} // namespace nemba
