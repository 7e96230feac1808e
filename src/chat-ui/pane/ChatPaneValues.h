#pragma once

#include "Bot.h"
#include "ChatConnection.h"

#include <QString>

#include <optional>

namespace nemba {

// What the chat pane shows about its connection, worked out afresh from the
// chat's state each time it changes; nothing here is stored.
struct ChatPaneValues
{
    ChatConnection connection = ChatConnection::needsSetup;
    // The name in the title bar's badge; none in a direct-message chat.
    std::optional<QString> badgeName;
    // "Connecting…" or "Not connected"; none when ready or when setup is needed.
    std::optional<QString> statusText;
    // Why a message cannot go now, in the bot's own words where it has them
    // (a refused key, a helper missing, its agent's sentence); none when ready.
    std::optional<QString> unavailableReason;
    // The composer's hint; none without a fixed bot (the composer has its own).
    std::optional<QString> placeholder;

    // Reconnecting is offered only while the chat is not connected.
    [[nodiscard]] bool offersReconnect() const { return connection == ChatConnection::notConnected; }

    // `agentConnection` counts only without a fixed bot, and so do `bots`,
    // every bot set up, which say why none can take a message; `lastSessionBotName`
    // is the name of the bot the chat last had a session with.
    [[nodiscard]] static ChatPaneValues make(const std::optional<Bot> &fixedBot, bool isDM,
                                             ChatConnection agentConnection,
                                             const std::optional<QString> &lastSessionBotName,
                                             const QList<Bot> &bots = {});

    friend bool operator==(const ChatPaneValues &, const ChatPaneValues &) = default;
};

// The raw name of a connection state, as the views compare it.
[[nodiscard]] QString chatConnectionName(ChatConnection connection);

} // namespace nemba
