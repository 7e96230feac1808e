#pragma once

#include "BackendID.h"
#include "ChatMessage.h"

#include <QSet>
#include <QString>

#include <optional>

namespace nemba {

// Where the routine service brings routine results: it asks the target which
// chat a result belongs to, what that chat holds, what it is called and
// whether it is on screen, and hands it the finished message. Every call is
// synchronous and made on the main thread.
class RoutineDeliveryTarget
{
public:
    virtual ~RoutineDeliveryTarget() = default;

    // The chat whose delegation thread carries the session on that bot.
    [[nodiscard]] virtual std::optional<QString> chatIDForSession(const QString &sessionID,
                                                                  const BackendID &backendID) = 0;
    // The chat to use when the session's chat was deleted.
    [[nodiscard]] virtual std::optional<QString> deletedOriginChatID(const QString &sessionID,
                                                                     const BackendID &backendID) = 0;
    // The bot's direct chat, possibly one reserved and not stored yet.
    [[nodiscard]] virtual std::optional<QString> dmChatID(const BackendID &backendID) = 0;
    [[nodiscard]] virtual QSet<QString> messageIDs(const QString &chatID) = 0;
    [[nodiscard]] virtual std::optional<QString> chatTitle(const QString &chatID) = 0;
    [[nodiscard]] virtual bool isShowingChat(const QString &chatID) = 0;
    // True when the message was added.
    virtual bool deliver(const ChatMessage &message, const QString &chatID) = 0;
};

} // namespace nemba
