#pragma once

#include "BackendConfiguration.h"
#include "BackendID.h"
#include "Chat.h"
#include "ChatMessage.h"
#include "Exchange.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// One connected bot as the manager's bot choice sees it.
struct BackendCandidate
{
    BackendID backendID;
    QString name;
    QString strengths;
    // The bot's latest exchange in this chat.
    std::optional<Exchange> task;
    // The chat record carries a remote session of this bot.
    bool hasReusableSession = false;

    friend bool operator==(const BackendCandidate &, const BackendCandidate &) = default;
};

// The pieces of the manager's bot choice that need no agent: candidates, the
// texts handed to the chosen bot and to the on-device selector, and the
// sentences the manager posts when no bot can answer. Pure; main thread or not.
namespace BotChoice {

// The text itself when it has at most `limit` grapheme clusters; otherwise
// its first limit/4, "\n\n[…]\n\n" and its last limit - limit/4.
[[nodiscard]] QString abridged(const QString &text, int limit);

// The configurations of the chat's last session bot when any has that id,
// else all of them, in registry order.
[[nodiscard]] QList<BackendConfiguration> candidatePool(const QList<BackendConfiguration> &configurations,
                                                        const std::optional<BackendID> &lastSessionBackendID);

// One candidate per connected configuration, in order, with its bot's entry
// of `latest` (what latestExchanges gives).
[[nodiscard]] QList<BackendCandidate> makeCandidates(const QList<BackendConfiguration> &connected,
                                                     const std::optional<Chat> &chat,
                                                     const QHash<BackendID, Exchange> &latest);

// The latest exchange with a status per bot (the first met of equal start times).
[[nodiscard]] QHash<BackendID, Exchange> latestExchanges(const QList<Exchange> &exchanges);

// The conversation handed to the chosen bot with the request, or none.
[[nodiscard]] std::optional<QString> makeInstructions(const MessageList &messages,
                                                      const BackendCandidate &candidate);

// The prompt the on-device selector reads.
[[nodiscard]] QString selectionPrompt(const QString &requestText, const MessageList &messages,
                                      const QList<BackendCandidate> &candidates);

[[nodiscard]] MessageList relevantConversation(const MessageList &messages);
[[nodiscard]] QString conversationText(const MessageList &messages);
[[nodiscard]] QString candidateLine(const BackendCandidate &candidate);
[[nodiscard]] QString taskSummary(const BackendCandidate &candidate);

// The sentence posted when none of these configurations is connected.
[[nodiscard]] QString unavailableText(const QList<BackendConfiguration> &configurations);

} // namespace BotChoice

} // namespace nemba
