/*
 * Passes new-chat requests to the attached coordinator, or remembers them until one arrives. Only
 * a flag is kept, so several requests made while none is attached start a single chat.
 */
#include "MacChatCommandRouter.h"

#include "ChatSide.h"

namespace nemba {

MacChatCommandRouter::MacChatCommandRouter(QObject *parent)
    : QObject(parent)
{
}

void MacChatCommandRouter::attach(ChatCoordinating *coordinator)
{
    m_coordinator = coordinator;
    Q_EMIT coordinatorChanged();
    if (m_hasPendingNewChat && m_coordinator) {
        // Cleared before the chat starts, so that a nested attach finds nothing pending.
        setPending(false);
        m_coordinator->startNewChat();
    }
}

void MacChatCommandRouter::requestNewChat()
{
    if (m_coordinator)
        m_coordinator->startNewChat();
    else
        setPending(true);
    if (m_showMainWindow)
        m_showMainWindow();
}

void MacChatCommandRouter::setPending(bool pending)
{
    if (m_hasPendingNewChat == pending)
        return;
    m_hasPendingNewChat = pending;
    Q_EMIT hasPendingNewChatChanged();
}

} // namespace nemba
