/*
 * Finds the chat a routine's result belongs in and appends it there. An id handed out by dmChatID
 * may name a chat that does not exist yet; the reservation map remembers which bot it was meant
 * for, so that deliver can later create the chat or redirect the message. The window and the
 * stores are read again on every call, because either may have changed in between.
 */
#include "RoutineChatDelivery.h"

#include "Bot.h"
#include "ChatWindowState.h"
#include "ConversationStore.h"
#include "DeletedOriginStore.h"
#include "PendingQueue.h"
#include "foundation/text/Text.h"

namespace nemba {

RoutineChatDelivery::RoutineChatDelivery(ConversationStore &conversations, DeletedOriginStore &deletedOrigins,
                                         const BackendRegistry &registry, ChatWindowState &window)
    : m_conversations(conversations)
    , m_deletedOrigins(deletedOrigins)
    , m_registry(registry)
    , m_window(window)
{
}

std::optional<QString> RoutineChatDelivery::chatIDForSession(const QString &sessionID, const BackendID &backendID)
{
    return m_conversations.chatIDForSession(sessionID, backendID);
}

// Only a session recorded as having lost its origin falls back to the direct chat; for others the
// answer is empty and no id is reserved.
std::optional<QString> RoutineChatDelivery::deletedOriginChatID(const QString &sessionID, const BackendID &backendID)
{
    if (!m_deletedOrigins.contains(sessionID, backendID))
        return std::nullopt;
    return dmChatID(backendID);
}

// The open draft wins over a stored direct chat, which wins over an earlier reservation. Repeated
// calls give the same id while none of these change.
std::optional<QString> RoutineChatDelivery::dmChatID(const BackendID &backendID)
{
    if (m_window.isDMRecipient(backendID)) {
        const QString activeID = m_window.activeID();
        // An unsaved draft's id is reserved too, so a result still finds its bot if the user
        // leaves the draft before delivery.
        if (!m_conversations.chat(activeID))
            m_pendingDeliveryDMs.insert(backendID, activeID);
        return activeID;
    }
    if (const std::optional<Chat> dm = m_conversations.dmChat(backendID)) {
        m_pendingDeliveryDMs.remove(backendID);
        return dm->id;
    }
    const auto reserved = m_pendingDeliveryDMs.constFind(backendID);
    if (reserved != m_pendingDeliveryDMs.constEnd())
        return *reserved;
    const QString id = freshDelegationID();
    m_pendingDeliveryDMs.insert(backendID, id);
    return id;
}

QSet<QString> RoutineChatDelivery::messageIDs(const QString &chatID)
{
    // The transcript's messages are the visible ones filled from the threads,
    // one for one under the same ids, so the ids need no projection.
    QSet<QString> ids;
    const MessageList messages = m_conversations.messages(chatID);
    for (const ChatMessage &message : messages)
        ids.insert(message.id);
    return ids;
}

std::optional<QString> RoutineChatDelivery::chatTitle(const QString &chatID)
{
    const std::optional<Chat> chat = m_conversations.chat(chatID);
    if (!chat)
        return std::nullopt;
    // A direct chat goes by its bot's current name; if the bot cannot be made from the registry,
    // the stored title is used.
    if (chat->isDM && chat->backendID) {
        if (const std::optional<Bot> bot = Bot::make(*chat->backendID, m_registry))
            return bot->configuration.name;
    }
    if (isBlank(chat->title))
        return std::nullopt;
    return chat->title;
}

bool RoutineChatDelivery::isShowingChat(const QString &chatID)
{
    return m_window.isShowingChat(chatID);
}

// False means the message was not added: the chat is known only through threads, no bot is
// reserved for the id, or the append added nothing.
bool RoutineChatDelivery::deliver(const ChatMessage &message, const QString &chatID)
{
    const bool stored = m_conversations.chat(chatID).has_value();
    if (!stored && !m_conversations.threadsByChat(chatID).isEmpty())
        return false;

    if (chatID == m_window.activeID()) {
        // The active chat is an unsaved draft without a recipient. If its id was reserved, the
        // window is addressed to that bot first, so the append below creates a direct chat.
        if (!stored && !m_window.recipient()) {
            if (const std::optional<BackendID> bot = reservationFor(chatID))
                m_window.setRecipient(ChatRecipient{*bot, true});
        }
        const std::optional<ChatRecipient> recipient = m_window.recipient();
        return append(message, chatID, recipient ? std::optional<BackendID>(recipient->backendID) : std::nullopt,
                      recipient && recipient->isDM);
    }
    if (stored)
        return append(message, chatID, std::nullopt, false);

    // The chat is neither active nor stored, so only a reservation can tell which bot it was for.
    // Without one, for instance after the chat was deleted, the message is refused.
    const std::optional<BackendID> bot = reservationFor(chatID);
    if (!bot)
        return false;
    // Redirected deliveries keep the reservation; dmChatID drops it once it finds the DM stored.
    if (m_window.isDMRecipient(*bot))
        return deliver(message, m_window.activeID());
    // A direct chat stored since the id was reserved takes the message, which avoids a second one
    // for the same bot.
    if (const std::optional<Chat> dm = m_conversations.dmChat(*bot))
        return deliver(message, dm->id);
    // On failure the reservation stays, so a later delivery to this id can still find its bot.
    if (!append(message, chatID, *bot, true))
        return false;
    m_pendingDeliveryDMs.remove(*bot);
    return true;
}

// Searches by value because the map is keyed by bot.
std::optional<BackendID> RoutineChatDelivery::reservationFor(const QString &chatID) const
{
    for (auto it = m_pendingDeliveryDMs.cbegin(); it != m_pendingDeliveryDMs.cend(); ++it) {
        if (it.value() == chatID)
            return it.key();
    }
    return std::nullopt;
}

bool RoutineChatDelivery::append(const ChatMessage &message, const QString &chatID,
                                 const std::optional<BackendID> &backendID, bool isDM)
{
    // A message that was not added must not mark the chat unread again, so a repeated delivery
    // leaves a read chat as it is.
    if (!m_conversations.appendMessageIfMissing(message, chatID, backendID, isDM))
        return false;
    m_window.markUnreadUnlessShowing(m_conversations.chatStore(), chatID);
    return true;
}

} // namespace nemba
