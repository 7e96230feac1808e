/*
 * Turns the coordinator's state into the few values the chat window's shell binds to, and hands
 * the pane's edits and commands on. Signals from the coordinator and its registry lead to refresh,
 * which works the values out together and announces only those that differ. Reply texts come from
 * a search that remembers, for each chat, the messages it read and what it found, so the next
 * refresh can skip the unchanged start. Switching coordinators drops the old connections and
 * searches before refreshing.
 */
#include "ChatShellModel.h"

#include "BackendRegistry.h"
#include "BackendSessionConfigurationChange.h"
#include "Bot.h"
#include "ChatCoordinator.h"
#include "ChatMenu.h"
#include "ConnectionSupervising.h"
#include "ConversationStore.h"
#include "ManagerAgent.h"

#include <QVariantMap>

namespace nemba {

namespace chatShell {

namespace {

// A message still streaming is passed over, so the search falls back to the finished reply before
// it. Trimming a view tests for blank text without copying the message.
bool isRecentReply(const ChatMessage &message)
{
    return message.origin.kind() == MessageOrigin::Kind::manager && !message.isStreaming
        && !QStringView(message.content).trimmed().isEmpty();
}

// The last reply among the messages from `from` up to `to`, or -1.
qsizetype lastReply(const MessageList &messages, qsizetype from, qsizetype to)
{
    for (qsizetype i = to - 1; i >= from; --i) {
        if (isRecentReply(messages.at(i)))
            return i;
    }
    return -1;
}

// The messages before the first that changed since the last search are the
// ones it read: its answer stands for them unless it lay among the changed.
qsizetype findReply(const MessageList &messages, ReplySearch &kept)
{
    // With 10 messages searched and a reply found at 4, two appended messages give same = 10: only
    // 10 and 11 are read, and if neither is a reply, 4 still stands. If message 3 changed instead,
    // same = 3, the old answer lies outside the unchanged part, and messages 0 to 2 are read
    // again. A kept -1 is below any count, so a start known to hold no reply is not reread.
    const qsizetype same = messages.sameStart(kept.searched);
    qsizetype found = lastReply(messages, same, messages.size());
    if (found < 0)
        found = kept.found < same ? kept.found : lastReply(messages, 0, same);
    kept = ReplySearch{messages, found};
    return found;
}

} // namespace

QStringList recentReplies(const QList<Chat> &activeChats, ReplySearches *kept)
{
    QStringList texts;
    ReplySearches searches;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, activeChats.size()); ++i) {
        const Chat &chat = activeChats.at(i);
        ReplySearch search = kept ? kept->value(chat.id) : ReplySearch{};
        // A chat without a reply adds no text, so the list can be shorter than three and a
        // position in it does not identify a chat.
        if (const qsizetype found = findReply(chat.messages, search); found >= 0)
            texts.append(chat.messages.at(found).content);
        searches.insert(chat.id, std::move(search));
    }
    // The kept searches are replaced, not merged, so a chat that leaves the first three loses its
    // entry and the hash holds three at most.
    if (kept)
        *kept = std::move(searches);
    return texts;
}

} // namespace chatShell

ChatShellModel::ChatShellModel(QObject *parent)
    : QObject(parent)
{
}

QObject *ChatShellModel::coordinatorObject() const
{
    return m_coordinator.data();
}

void ChatShellModel::setCoordinatorObject(QObject *coordinator)
{
    setCoordinator(qobject_cast<ChatCoordinator *>(coordinator));
}

void ChatShellModel::setCoordinator(ChatCoordinator *coordinator)
{
    if (coordinator == m_coordinator)
        return;
    // Two of these connections come from the registry, so they are undone one by one through their
    // handles rather than by disconnecting the coordinator.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_coordinator = coordinator;
    m_replySearches.clear();
    Q_EMIT coordinatorChanged();
    if (coordinator) {
        m_connections = {
            connect(coordinator, &ChatCoordinator::presentationChanged, this, &ChatShellModel::refresh),
            connect(&coordinator->registry(), &BackendRegistry::statusesChanged, this, &ChatShellModel::refresh),
            connect(&coordinator->registry(), &BackendRegistry::pairedComputersChanged, this, &ChatShellModel::refresh),
        };
    }
    // This runs for a null coordinator too, which empties the values the old one left.
    refresh();
}

void ChatShellModel::refresh()
{
    // Stays an invalid variant, which QML sees as undefined, when there is no recipient or its bot
    // cannot be made.
    QVariant fixedBot;
    QStringList replies;
    bool hasMenuSubject = false;
    if (m_coordinator) {
        hasMenuSubject = menuSubject(*m_coordinator).has_value();
        if (const std::optional<ChatRecipient> recipient = m_coordinator->recipient()) {
            if (const std::optional<Bot> bot = Bot::make(recipient->backendID, m_coordinator->registry())) {
                fixedBot = QVariantMap{
                    {QStringLiteral("id"), bot->id().rawValue},
                    {QStringLiteral("name"), bot->configuration.name},
                    {QStringLiteral("kind"), bot->configuration.kind.rawValue},
                    {QStringLiteral("kindName"), bot->configuration.kind.displayName()},
                    {QStringLiteral("host"), bot->host},
                    {QStringLiteral("status"), BackendConnectionStatus::kindName(bot->status.kind())},
                    {QStringLiteral("statusText"), Bot::statusText(bot->configuration, bot->status)},
                };
            }
        }
        replies = chatShell::recentReplies(m_coordinator->conversations().activeChats(), &m_replySearches);
    }
    // Signals from the coordinator are frequent, so each value is compared by content first. It is
    // stored before its signal, so a handler reads the new one.
    if (fixedBot != m_fixedBot) {
        m_fixedBot = fixedBot;
        Q_EMIT fixedBotChanged();
    }
    if (hasMenuSubject != m_hasMenuSubject) {
        m_hasMenuSubject = hasMenuSubject;
        Q_EMIT hasMenuSubjectChanged();
    }
    if (replies != m_recentReplies) {
        m_recentReplies = replies;
        Q_EMIT recentRepliesChanged();
    }
}

void ChatShellModel::send(const BackendSessionConfigurationChange &change)
{
    if (m_coordinator)
        m_coordinator->send(change);
}

void ChatShellModel::editDraftText(const QString &text)
{
    if (m_coordinator)
        m_coordinator->setDraftText(text);
}

void ChatShellModel::editDraftAttachments(const QVariant &attachments)
{
    if (m_coordinator)
        m_coordinator->setDraftAttachmentsValue(attachments);
}

void ChatShellModel::stop(QObject *agent)
{
    // The agent is the one passed in, not one looked up through the coordinator; null or an object
    // of another type does nothing.
    if (auto *manager = qobject_cast<ManagerAgent *>(agent))
        manager->stop();
}

void ChatShellModel::reconnect()
{
    if (m_coordinator)
        m_coordinator->registry().connections().recover(1);
}

} // namespace nemba
