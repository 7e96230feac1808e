#pragma once

#include "BackendID.h"
#include "ChatMessage.h"
#include "RoutineDeliveryTarget.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace nemba {

class BackendRegistry;
class ChatWindowState;
class ConversationStore;
class DeletedOriginStore;

// The chat side of routine delivery: maps a routine's session to its chat,
// falls back to the bot's direct chat (reserving an id for it until the first
// result creates it), and adds results to chats, marking them unread unless
// they are on screen. Reads and writes the window's state through
// `ChatWindowState`; everything runs on the main thread.
//
// Each delivery checks the window and the stored chats again, since the user
// may have switched chats, opened a direct-chat draft or deleted chats since
// the routine service asked for an id. A chat known only through its threads
// (its file did not load) is never created by a delivery.
class RoutineChatDelivery final : public RoutineDeliveryTarget
{
public:
    RoutineChatDelivery(ConversationStore &conversations, DeletedOriginStore &deletedOrigins,
                        const BackendRegistry &registry, ChatWindowState &window);

    std::optional<QString> chatIDForSession(const QString &sessionID, const BackendID &backendID) override;
    std::optional<QString> deletedOriginChatID(const QString &sessionID, const BackendID &backendID) override;
    // Always an id: the draft addressed to the bot as its direct chat, the
    // stored direct chat, or one reserved for it.
    std::optional<QString> dmChatID(const BackendID &backendID) override;
    QSet<QString> messageIDs(const QString &chatID) override;
    std::optional<QString> chatTitle(const QString &chatID) override;
    bool isShowingChat(const QString &chatID) override;
    bool deliver(const ChatMessage &message, const QString &chatID) override;

    // Chat ids reserved for bots' direct chats that are not stored yet; memory only.
    [[nodiscard]] const QHash<BackendID, QString> &pendingDeliveryDMs() const { return m_pendingDeliveryDMs; }

private:
    [[nodiscard]] std::optional<BackendID> reservationFor(const QString &chatID) const;
    bool append(const ChatMessage &message, const QString &chatID, const std::optional<BackendID> &backendID,
                bool isDM);

    ConversationStore &m_conversations;
    DeletedOriginStore &m_deletedOrigins;
    const BackendRegistry &m_registry;
    ChatWindowState &m_window;
    QHash<BackendID, QString> m_pendingDeliveryDMs;
};

} // namespace nemba
