/*
 * Gives the bot-choice functions neutral results: text and lists pass through unchanged or come
 * back empty, and most arguments are not read. makeCandidates() is the exception, as it builds new
 * values from the connected configurations.
 */
#include "BotChoice.h"

namespace nemba::BotChoice {

// Placeholder bodies; the bot-choice rules land here.

QString abridged(const QString &text, int)
{
    return text;
}

QList<BackendConfiguration> candidatePool(const QList<BackendConfiguration> &configurations,
                                          const std::optional<BackendID> &)
{
    return configurations;
}

QList<BackendCandidate> makeCandidates(const QList<BackendConfiguration> &connected, const std::optional<Chat> &,
                                       const QList<Exchange> &)
{
    QList<BackendCandidate> candidates;
    // One candidate for each configuration, in the same order; the last two fields are the same
    // for all, since neither the chat nor the exchanges are read.
    for (const BackendConfiguration &configuration : connected)
        candidates.append({configuration.id, configuration.name, configuration.strengths, std::nullopt, false});
    return candidates;
}

QHash<BackendID, Exchange> latestExchanges(const QList<Exchange> &)
{
    // A lookup for a bot finds no exchange.
    return {};
}

std::optional<QString> makeInstructions(const QList<ChatMessage> &, const BackendCandidate &)
{
    return std::nullopt;
}

QString selectionPrompt(const QString &requestText, const QList<ChatMessage> &, const QList<BackendCandidate> &)
{
    return requestText;
}

QList<ChatMessage> relevantConversation(const QList<ChatMessage> &)
{
    return {};
}

QString conversationText(const QList<ChatMessage> &)
{
    return {};
}

QString candidateLine(const BackendCandidate &candidate)
{
    return candidate.name;
}

QString taskSummary(const BackendCandidate &)
{
    return {};
}

QString unavailableText(const QList<BackendConfiguration> &)
{
    return {};
}

} // namespace nemba::BotChoice
