/*
 * Builds the data and texts behind the choice of a bot, from the conversation, the configurations
 * and the exchanges passed in, and keeps no state between calls. latestExchanges feeds
 * makeCandidates, whose candidates go into selectionPrompt for the choosing model. For the chosen
 * bot, makeInstructions renders the earlier conversation, shortened when that bot already holds a
 * session. Both texts treat the last user message as the current request, so it is left out of the
 * conversation they quote.
 */
#include "BotChoice.h"

#include "AgentMention.h"
#include "FailureText.h"
#include "TurnItems.h"
#include "foundation/text/Text.h"

#include <QStringList>

#include <algorithm>

namespace nemba::BotChoice {

namespace {

// Every conversation handed on keeps only the last few messages before the request.
constexpr qsizetype kConversationMessages = 10;
constexpr int kStrengthsLimit = 160;
constexpr int kTaskRequestLimit = 80;
constexpr int kActivityLimit = 80;
constexpr int kAnswerLimit = 120;

const QString kInstructionsPreamble =
    QStringLiteral("Use the relevant conversation only to understand the current request.\n\nRelevant conversation:\n");
const QString kSelectionTask = QStringLiteral(
    "Choose the connected backend agent best suited to handle the current request. Honor an agent explicitly named by "
    "the user. Otherwise use strengths and relevant task history. If no agent clearly fits, choose the first listed "
    "agent. Return only the required backend selection.\n\nConnected backend agents:\n");

// Scans from the end, so the result is the newest user message. None means that no request exists,
// which callers must handle before they use the index.
std::optional<qsizetype> lastUserIndex(const MessageList &messages)
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages.at(i).origin.kind() == MessageOrigin::Kind::user)
            return i;
    }
    return std::nullopt;
}

// At most the last ten of messages[from, to), without blank ones.
MessageList recentNonBlank(const MessageList &messages, qsizetype from, qsizetype to)
{
    MessageList kept;
    // The window is cut before blank messages are dropped, and older ones don't move up to fill
    // the gap. For from 0 and to 25 it covers 15 to 24; with three blanks among them, seven
    // messages come back.
    for (qsizetype i = std::max(from, to - kConversationMessages); i < to; ++i) {
        if (!isBlank(messages.at(i).content))
            kept.append(messages.at(i));
    }
    return kept;
}

// User text gets the largest allowance and is the only kind whose mention ranges are rewritten
// into plain wording for the reader. Manager and backend messages share the label "Assistant", so
// the reader can't tell which of them spoke.
QString conversationLine(const ChatMessage &message)
{
    switch (message.origin.kind()) {
    case MessageOrigin::Kind::user:
        return QStringLiteral("User: ") + abridged(AgentMention::rewriteMentionRanges(message.content), 1200);
    case MessageOrigin::Kind::system:
        return QStringLiteral("App: ") + abridged(message.content, 300);
    case MessageOrigin::Kind::manager:
    case MessageOrigin::Kind::backend:
        break;
    }
    return QStringLiteral("Assistant: ") + abridged(message.content, 500);
}

QString statusWord(ExchangeStatus status)
{
    // There is no default label, so a compiler that warns about incomplete switches can point out
    // a newly added status. Cancelled leaves the switch and takes the final return.
    switch (status) {
    case ExchangeStatus::queued:
        return QStringLiteral("waiting");
    case ExchangeStatus::running:
        return QStringLiteral("working");
    case ExchangeStatus::completed:
        return QStringLiteral("done");
    case ExchangeStatus::failed:
        return QStringLiteral("failed");
    case ExchangeStatus::cancelled:
        break;
    }
    return QStringLiteral("stopped");
}

// Must be called with a real status, since the choice of text depends on it: unfinished work shows
// its activity, completed work its last answer or "Finished", and failed work a friendly reason.
QString taskDetail(const Exchange &exchange, ExchangeStatus status)
{
    switch (status) {
    case ExchangeStatus::queued:
    case ExchangeStatus::running:
        return abridged(exchange.activitySummary(), kActivityLimit);
    case ExchangeStatus::completed:
        return abridged(lastAnswerText(exchange.items).value_or(QStringLiteral("Finished")), kAnswerLimit);
    case ExchangeStatus::failed:
        return QStringLiteral("Failed. ") + friendlyFailureText(exchange.failureText.value_or(QString()));
    case ExchangeStatus::cancelled:
        break;
    }
    return QStringLiteral("Stopped");
}

} // namespace

QString abridged(const QString &text, int limit)
{
    // No more code units than the limit means no more characters either.
    if (text.size() <= limit)
        return text;
    // Surrogate pairs and combining marks can make the code unit count exceed the character count,
    // so text that fails the cheap test may still fit and is counted properly here.
    const qsizetype count = characterCount(text);
    if (count <= limit)
        return text;
    // A quarter of the limit goes to the start and the rest to the end. For 200 characters and a
    // limit of 160, head is 40 and the tail starts after character 80, so the middle 40 are
    // dropped. The marker is added on top of the limit.
    const int head = limit / 4;
    // The offset is taken as the size of the leading part because mid() counts code units, not
    // characters. This keeps the cut on a character boundary.
    const qsizetype tailStart = leadingCharacters(text, count - (limit - head)).size();
    return leadingCharacters(text, head) + QStringLiteral("\n\n[\u2026]\n\n") + text.mid(tailStart);
}

QList<BackendConfiguration> candidatePool(const QList<BackendConfiguration> &configurations,
                                          const std::optional<BackendID> &lastSessionBackendID)
{
    if (!lastSessionBackendID)
        return configurations;
    QList<BackendConfiguration> bound;
    for (const BackendConfiguration &configuration : configurations) {
        if (configuration.id == *lastSessionBackendID)
            bound.append(configuration);
    }
    // An id that matches no configuration falls back to the full list, so a chat whose former bot
    // was removed can still reach another one.
    return bound.isEmpty() ? configurations : bound;
}

QList<BackendCandidate> makeCandidates(const QList<BackendConfiguration> &connected, const std::optional<Chat> &chat,
                                       const QHash<BackendID, Exchange> &latest)
{
    // Both a chat record and a session id are needed. Otherwise this stays empty, and an empty
    // optional equals no configuration id, so no candidate is marked reusable.
    const std::optional<BackendID> reusable = chat && chat->sessionID ? chat->backendID : std::nullopt;
    QList<BackendCandidate> candidates;
    candidates.reserve(connected.size());
    for (const BackendConfiguration &configuration : connected) {
        const auto task = latest.constFind(configuration.id);
        candidates.append({configuration.id, configuration.name, configuration.strengths,
                           task == latest.cend() ? std::nullopt : std::optional<Exchange>(*task),
                           reusable == configuration.id});
    }
    return candidates;
}

QHash<BackendID, Exchange> latestExchanges(const QList<Exchange> &exchanges)
{
    QHash<BackendID, Exchange> latest;
    for (const Exchange &exchange : exchanges) {
        // Exchanges without a status are skipped, so whatever makeCandidates takes from this map
        // can be summarised by taskSummary.
        if (!exchange.status)
            continue;
        const auto found = latest.find(exchange.backendID);
        if (found == latest.end())
            latest.insert(exchange.backendID, exchange);
        else if (exchange.startedAt > found->startedAt)
            *found = exchange;
    }
    return latest;
}

std::optional<QString> makeInstructions(const MessageList &messages, const BackendCandidate &candidate)
{
    MessageList conversation;
    // Tells "nothing was said since the hand-off" apart from "no hand-off was found". Both leave
    // the conversation empty, but only the second may fall back to the general history.
    bool sinceLastTurn = false;
    if (candidate.hasReusableSession && candidate.task) {
        if (const std::optional<qsizetype> request = lastUserIndex(messages)) {
            // A bot holding the chat's session already knows everything up to
            // its last hand-off; it only needs what was said since.
            for (qsizetype j = *request - 1; j >= 0; --j) {
                // The search runs backwards to find the latest hand-off to this thread. With the
                // request at 6 and the hand-off at 3, messages 4 and 5 are passed on, less any
                // blank ones.
                if (messages.at(j).delegationIDs.contains(candidate.task->threadID)) {
                    conversation = recentNonBlank(messages, j + 1, *request);
                    sinceLastTurn = true;
                    break;
                }
            }
            // The request opens the chat: nothing came before it.
            if (*request == 0)
                sinceLastTurn = true;
        }
    }
    if (!sinceLastTurn)
        conversation = relevantConversation(messages);
    // An empty conversation gives no instructions at all, rather than a preamble with nothing
    // under it.
    if (conversation.isEmpty())
        return std::nullopt;
    return kInstructionsPreamble + conversationText(conversation);
}

QString selectionPrompt(const QString &requestText, const MessageList &messages,
                        const QList<BackendCandidate> &candidates)
{
    QStringList sections;
    if (const MessageList conversation = relevantConversation(messages); !conversation.isEmpty())
        sections.append(QStringLiteral("Relevant conversation:\n") + conversationText(conversation));
    QStringList lines;
    lines.reserve(candidates.size());
    for (const BackendCandidate &candidate : candidates)
        lines.append(candidateLine(candidate));
    // Candidates are listed in the order given. That order matters, because the task text tells
    // the model to take the first listed agent when none clearly fits.
    sections.append(kSelectionTask + lines.join(QLatin1Char('\n')));
    sections.append(QStringLiteral("Current request:\n") + requestText);
    return sections.join(QStringLiteral("\n\n"));
}

MessageList relevantConversation(const MessageList &messages)
{
    const std::optional<qsizetype> request = lastUserIndex(messages);
    // Without a user message there is no request to be relevant to, so the result is empty even if
    // other messages exist.
    if (!request)
        return {};
    return recentNonBlank(messages, 0, *request);
}

QString conversationText(const MessageList &messages)
{
    QStringList lines;
    lines.reserve(messages.size());
    for (const ChatMessage &message : messages)
        lines.append(conversationLine(message));
    return lines.join(QLatin1Char('\n'));
}

QString candidateLine(const BackendCandidate &candidate)
{
    // The line begins with the raw id, since that is the value the model has to return. The name
    // and the shortened strengths only help it decide.
    QString line = candidate.backendID.rawValue + QStringLiteral(" | ") + candidate.name + QStringLiteral(" | ")
        + abridged(candidate.strengths, kStrengthsLimit);
    // The task goes on an indented line of its own, which keeps it visibly attached to the bot
    // above it.
    if (candidate.task)
        line += QStringLiteral("\n  Task: ") + taskSummary(candidate);
    return line;
}

QString taskSummary(const BackendCandidate &candidate)
{
    QStringList fields{candidate.hasReusableSession ? QStringLiteral("reusable session")
                                                    : QStringLiteral("no reusable session")};
    // Candidates only carry exchanges with a status; a history exchange has nothing to summarise.
    if (!candidate.task || !candidate.task->status)
        return fields.constFirst();
    const Exchange &task = *candidate.task;
    const std::optional<ChatMessage> request = task.requestMessage();
    fields.append(statusWord(*task.status));
    // A missing request becomes an empty field instead of being left out, so the fields keep their
    // places: session, status, request, detail. An example is "no reusable session | done | Sort
    // my notes | Finished".
    fields.append(abridged(request ? AgentMention::rewriteMentionRanges(request->content) : QString(), kTaskRequestLimit));
    fields.append(taskDetail(task, *task.status));
    return fields.join(QStringLiteral(" | "));
}

QString unavailableText(const QList<BackendConfiguration> &configurations)
{
    if (configurations.isEmpty())
        return QStringLiteral("No bot is set up yet, so I couldn't pass that on. Connect one and send it again.");
    // Only a single configuration can be named without doubt; with several, the sentence asks for
    // any one of them to be reconnected.
    if (configurations.size() == 1)
        return configurations.constFirst().name
            + QStringLiteral(" isn't connected, so I couldn't pass that on. Reconnect it and send this again.");
    return QStringLiteral("No bot is connected, so I couldn't pass that on. Reconnect one and send this again.");
}

} // namespace nemba::BotChoice
