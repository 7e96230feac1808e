/*
 * Mirrors the chats of ChatStore and the threads of DelegationThreadFeed, joins the two, and
 * writes message changes back through ChatStore. An incoming list first renews the cached copies
 * and their indexes, then cachesChanged goes out, and changes follows with the ids of the chats
 * affected. Queries answer from those caches, and messages() hands out a settled view of the
 * stored list. Writers take that view as their before list, edit a copy and pass both to write(),
 * which leaves the caches alone: they follow once the chat store announces its new list. Threads
 * have to be indexed before chats are cached, because a chat's session is taken from its threads.
 */
#include "ConversationStore.h"

#include "BackendRegistry.h"
#include "ChatStore.h"
#include "DelegationThreadFeed.h"
#include "ExchangeProjection.h"
#include "TurnItems.h"
#include "foundation/text/Text.h"

#include <algorithm>
#include <vector>

namespace nemba {

namespace {

const QString kInterruptedText = QStringLiteral("Reply interrupted.");

bool isFromManager(const ChatMessage &message)
{
    return message.origin.kind() == MessageOrigin::Kind::manager;
}

// What the later messages of the manager that await nothing answer, gathered
// from the end of the list so each awaiting message is decided at once.
struct LaterAnswers
{
    // Threads such a message names.
    QSet<QString> threads;
    // Threads it names without recording a turn for them.
    QSet<QString> anyTurn;
    // Thread id and turn id pairs it records.
    QSet<QString> turns;

    // Joins the two ids into one key. The separator keeps different pairs apart: without it, "a"
    // with "bc" and "ab" with "c" would both give "abc".
    static QString pair(const QString &threadID, const QString &turnID)
    {
        return threadID + QChar(0x1F) + turnID;
    }

    // Must be called for messages from the end of the list backwards, so that at any point the
    // sets describe only what comes later than the message being decided.
    void add(const ChatMessage &message)
    {
        for (const QString &threadID : message.delegationIDs) {
            threads.insert(threadID);
            // A thread named without a turn could be about any of its turns, so it goes to anyTurn
            // and matches them all.
            const auto turn = message.delegationTurnIDs.constFind(threadID);
            if (turn == message.delegationTurnIDs.constEnd())
                anyTurn.insert(threadID);
            else
                turns.insert(pair(threadID, *turn));
        }
    }

    // One matching thread is enough, even when the message names several. If it awaits turn 5 of a
    // thread, a later message that records turn 6 does not answer it, while one that records turn
    // 5, or names the thread without a turn, does.
    [[nodiscard]] bool answers(const ChatMessage &message) const
    {
        for (const QString &threadID : message.delegationIDs) {
            if (!threads.contains(threadID))
                continue;
            const auto turn = message.delegationTurnIDs.constFind(threadID);
            if (turn == message.delegationTurnIDs.constEnd() || anyTurn.contains(threadID)
                || turns.contains(pair(threadID, *turn)))
                return true;
        }
        return false;
    }
};

} // namespace

// The empty date source and file test select the defaults in the constructor below: the current
// UTC time and ExchangeProjection's own cache test.
ConversationStore::ConversationStore(ChatStore &chatStore, DelegationThreadFeed &threads,
                                     const BackendRegistry &registry, QObject *parent)
    : ConversationStore(chatStore, threads, registry, {}, {}, parent)
{
}

ConversationStore::ConversationStore(ChatStore &chatStore, DelegationThreadFeed &threads,
                                     const BackendRegistry &registry, DateSource now, FileOnDiskTest isCached,
                                     QObject *parent)
    : QObject(parent)
    , m_chatStore(chatStore)
    , m_registry(registry)
    , m_now(now ? std::move(now) : DateSource([] { return QDateTime::currentDateTimeUtc(); }))
    , m_isCached(isCached ? std::move(isCached) : FileOnDiskTest(&ExchangeProjection::isInFileCache))
{
    // Threads are stored and grouped before the chats are cached, since cacheChats reads each
    // chat's session from the groups. The other way round, all chats would start without a
    // session.
    m_cachedThreads = threads.threads();
    rebuildThreadIndex();
    cacheChats(chatStore.chats());
    // Both lists arrive as handed over: their owners may not have stored them yet.
    connect(&chatStore, &ChatStore::chatsChanged, this, &ConversationStore::chatsChanged);
    connect(&threads, &DelegationThreadFeed::threadsChanged, this, &ConversationStore::threadsChanged);
    // Runs after the connections are made, so that the chat lists published by these assignments
    // come back through chatsChanged.
    adoptThreadBackends();
}

// --- Mirroring ---------------------------------------------------------------

void ConversationStore::rebuildThreadIndex()
{
    m_threadsByChat.clear();
    m_groupIndex.clear();
    m_groupIndex.reserve(m_cachedThreads.size());
    for (const DelegationThread &thread : std::as_const(m_cachedThreads)) {
        QList<DelegationThread> &group = m_threadsByChat[thread.chatID];
        // m_groupIndex runs parallel to m_cachedThreads and holds each thread's place within its
        // chat's group. Threads of chats A, B, A give 0, 0, 1. The size is taken before the
        // append, which makes it the new thread's index.
        m_groupIndex.append(group.size());
        group.append(thread);
    }
    // Scans of threads that are gone are dropped.
    QSet<QString> threadIDs;
    for (const DelegationThread &thread : std::as_const(m_cachedThreads))
        threadIDs.insert(thread.id);
    for (auto scan = m_answerableByThread.begin(); scan != m_answerableByThread.end();)
        scan = threadIDs.contains(scan.key()) ? std::next(scan) : m_answerableByThread.erase(scan);
    m_runningChats.clear();
    // Comes after the grouping, as hasRunningTurn reads the groups.
    for (auto group = m_threadsByChat.cbegin(); group != m_threadsByChat.cend(); ++group) {
        if (hasRunningTurn(group.key()))
            m_runningChats.insert(group.key());
    }
}

// Decides one chat again from its current group, so m_threadsByChat must already hold the new
// threads.
void ConversationStore::updateRunning(const QString &chatID)
{
    if (hasRunningTurn(chatID))
        m_runningChats.insert(chatID);
    else
        m_runningChats.remove(chatID);
}

// The quick way for an update that leaves the threads' number, order, ids and chats as they were.
// Returns false otherwise, and the caller then has to rebuild the whole index.
bool ConversationStore::updateChangedThreads(const QList<DelegationThread> &threads, QSet<QString> &changedChats)
{
    if (threads.size() != m_cachedThreads.size())
        return false;
    // All positions are checked before anything is written, so a false result leaves the caches
    // untouched. It also proves that m_groupIndex still fits the new list.
    for (qsizetype i = 0; i < threads.size(); ++i) {
        const DelegationThread &before = m_cachedThreads.at(i);
        const DelegationThread &after = threads.at(i);
        if (before.id != after.id || before.chatID != after.chatID)
            return false;
    }
    // Unchanged threads share their parts with the last list, so each
    // comparison of those stops at once.
    for (qsizetype i = 0; i < threads.size(); ++i) {
        const DelegationThread &after = threads.at(i);
        if (m_cachedThreads.at(i) == after)
            continue;
        // With places 0, 0, 1 for threads of chats A, B, A, a change at position 2 replaces the
        // second thread in A's group.
        m_threadsByChat[after.chatID][m_groupIndex.at(i)] = after;
        changedChats.insert(after.chatID);
    }
    // Replaced last, because the loop above compares against the old list.
    m_cachedThreads = threads;
    return true;
}

// Looks from the newest end of the chat's group for a thread of the chat's own backend that has a
// session. Sessions of other backends are passed over, and a chat without a backend has none.
std::optional<QString> ConversationStore::sessionFromThreads(const Chat &chat) const
{
    if (!chat.backendID)
        return std::nullopt;
    const auto group = m_threadsByChat.constFind(chat.id);
    if (group == m_threadsByChat.constEnd())
        return std::nullopt;
    for (auto thread = group->crbegin(); thread != group->crend(); ++thread) {
        if (thread->backendID == *chat.backendID && thread->sessionID)
            return thread->sessionID;
    }
    return std::nullopt;
}

void ConversationStore::cacheChats(const QList<Chat> &chats)
{
    QList<Chat> cached;
    cached.reserve(chats.size());
    QHash<QString, qsizetype> index;
    index.reserve(chats.size());
    for (const Chat &source : chats) {
        Chat chat = source;
        // Whatever session the source chat carries is overwritten, with nothing when no thread
        // supplies one.
        chat.sessionID = sessionFromThreads(chat);
        // Of chats with the same id, the index points at the first, though all of them stay in the
        // list.
        if (!index.contains(chat.id))
            index.insert(chat.id, cached.size());
        cached.append(std::move(chat));
    }
    // Ids A, B, A give two index entries for three chats, which sets the flag. Code that goes
    // through the index then falls back to passing over the whole list.
    m_hasRepeatedChatIDs = index.size() != cached.size();
    m_cachedChats = std::move(cached);
    m_chatIndex = std::move(index);
}

void ConversationStore::chatsChanged(const QList<Chat> &chats)
{
    // Unchanged chats share their message lists with the last list, so each
    // comparison of those stops at once.
    QHash<QString, ChatMessages> before;
    // Collected before cacheChats replaces the old list. As in the index, the first chat with an
    // id counts.
    before.reserve(m_cachedChats.size());
    for (const Chat &chat : std::as_const(m_cachedChats))
        if (!before.contains(chat.id))
            before.insert(chat.id, chat.messages);
    QHash<QString, ChatMessages> after;
    after.reserve(chats.size());
    for (const Chat &chat : chats)
        if (!after.contains(chat.id))
            after.insert(chat.id, chat.messages);

    cacheChats(chats);
    // Drops the visible lists of chats that are gone. For the remaining ones messages() finds out
    // by itself whether its kept list is still current.
    for (auto kept = m_visibleByChat.begin(); kept != m_visibleByChat.end();)
        kept = after.contains(kept.key()) ? std::next(kept) : m_visibleByChat.erase(kept);
    Q_EMIT cachesChanged();

    // Holds chats that are new, gone, or whose messages differ. Other fields are not compared: a
    // chat that was only archived is announced by cachesChanged but not named here, and the set
    // may be empty.
    QSet<QString> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.constEnd() || *now != it.value())
            changed.insert(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            changed.insert(it.key());
    }
    Q_EMIT changes(changed);
}

// Takes the quick way when threads only changed in place, and otherwise rebuilds the index and
// compares whole groups. Both ways renew the chats' sessions before any signal goes out, so
// listeners never see new threads beside old sessions.
void ConversationStore::threadsChanged(const QList<DelegationThread> &threads)
{
    // A streamed update changes a thread in place: only its chat is looked at again.
    QSet<QString> changed;
    if (updateChangedThreads(threads, changed)) {
        for (const QString &chatID : std::as_const(changed))
            updateRunning(chatID);
        // With repeated ids the index would reach only the first chat of each id, so the sessions
        // of all chats are worked out again.
        if (m_hasRepeatedChatIDs) {
            cacheChats(QList<Chat>(m_cachedChats));
        } else {
            for (const QString &chatID : std::as_const(changed)) {
                const auto at = m_chatIndex.constFind(chatID);
                if (at == m_chatIndex.constEnd())
                    continue;
                std::optional<QString> session = sessionFromThreads(m_cachedChats.at(*at));
                // Written only on a real difference, as non-const access to the list can copy it
                // when it is shared.
                if (session != m_cachedChats.at(*at).sessionID)
                    m_cachedChats[*at].sessionID = std::move(session);
            }
        }
        Q_EMIT cachesChanged();
        // The caches are complete by now, which matters because an assignment can lead back into
        // chatsChanged before this call returns.
        adoptThreadBackends(changed);
        Q_EMIT changes(changed);
        return;
    }

    // The old groups are moved out to compare with later. rebuildThreadIndex clears the moved-from
    // hash before filling it, so its state in between does not matter.
    const QHash<QString, QList<DelegationThread>> before = std::move(m_threadsByChat);
    m_cachedThreads = threads;
    rebuildThreadIndex();
    // Finds chats that lost their last thread and chats whose group differs in content or order.
    // The loop after it adds chats that had no thread before.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = m_threadsByChat.constFind(it.key());
        if (now == m_threadsByChat.constEnd() || *now != it.value())
            changed.insert(it.key());
    }
    for (auto it = m_threadsByChat.cbegin(); it != m_threadsByChat.cend(); ++it) {
        if (!before.contains(it.key()))
            changed.insert(it.key());
    }

    cacheChats(QList<Chat>(m_cachedChats));
    Q_EMIT cachesChanged();
    adoptThreadBackends();
    Q_EMIT changes(changed);
}

// Gives a chat without a backend the one of its newest thread that has a session. Without a set of
// ids, all chats are looked at. A chat that already has a backend is never reassigned here.
void ConversationStore::adoptThreadBackends(const std::optional<QSet<QString>> &chatIDs)
{
    // Collected first: each assignment publishes a new chat list at once.
    QList<std::pair<QString, BackendID>> assignments;
    const auto adopt = [&](const Chat &chat) {
        if (chat.backendID)
            return;
        const auto group = m_threadsByChat.constFind(chat.id);
        if (group == m_threadsByChat.constEnd())
            return;
        for (auto thread = group->crbegin(); thread != group->crend(); ++thread) {
            if (thread->sessionID) {
                assignments.append({chat.id, thread->backendID});
                return;
            }
        }
    };
    // The index serves only while ids are unique. With repeated ids, a later chat of the same id
    // would be missed, so the other branch walks the list.
    if (chatIDs && !m_hasRepeatedChatIDs) {
        // In the chats' order, as a pass over all of them would assign.
        QList<qsizetype> indices;
        for (const QString &chatID : *chatIDs) {
            if (const auto at = m_chatIndex.constFind(chatID); at != m_chatIndex.constEnd())
                indices.append(*at);
        }
        // A set has no fixed order, so the positions are sorted to get back to that of the chat
        // list.
        std::sort(indices.begin(), indices.end());
        for (const qsizetype i : std::as_const(indices))
            adopt(m_cachedChats.at(i));
    } else {
        for (const Chat &chat : std::as_const(m_cachedChats)) {
            if (!chatIDs || chatIDs->contains(chat.id))
                adopt(chat);
        }
    }
    for (const auto &[chatID, backendID] : std::as_const(assignments))
        m_chatStore.assignBackend(backendID, chatID);
}

// --- Queries -----------------------------------------------------------------

const Chat *ConversationStore::findChat(const QString &chatID) const
{
    // The pointer leads into m_cachedChats and holds only until that list is next changed, so
    // callers must not keep it across a write or a signal.
    const auto at = m_chatIndex.constFind(chatID);
    return at == m_chatIndex.constEnd() ? nullptr : &m_cachedChats.at(*at);
}

QList<Chat> ConversationStore::activeChats() const
{
    QList<Chat> result;
    for (const Chat &chat : m_cachedChats) {
        if (!chat.archivedAt)
            result.append(chat);
    }
    return result;
}

QStringList ConversationStore::activeChatIDs(qsizetype limit) const
{
    QStringList ids;
    for (const Chat &chat : m_cachedChats) {
        // Checked before appending: a limit of 0 gives no ids, and a negative one never matches,
        // which gives all active chats.
        if (ids.size() == limit)
            break;
        if (!chat.archivedAt)
            ids.append(chat.id);
    }
    return ids;
}

std::optional<Chat> ConversationStore::chat(const QString &chatID) const
{
    if (const Chat *found = findChat(chatID))
        return *found;
    return std::nullopt;
}

std::optional<Chat> ConversationStore::dmChat(const BackendID &backendID) const
{
    // The first match wins, archived or not. A direct chat that has no backend yet does not match.
    for (const Chat &chat : m_cachedChats) {
        if (chat.isDM && chat.backendID == backendID)
            return chat;
    }
    return std::nullopt;
}

QStringList ConversationStore::archivedBefore(const QDateTime &date) const
{
    QStringList result;
    for (const Chat &chat : m_cachedChats) {
        // The comparison is strict: a chat archived exactly at the given date is left out.
        if (chat.archivedAt && *chat.archivedAt < date)
            result.append(chat.id);
    }
    return result;
}

std::optional<QString> ConversationStore::chatIDForSession(const QString &sessionID, const BackendID &backendID) const
{
    // Searches threads, not chats, so a session is found even when the chat has since moved on to
    // a newer one. Threads without a session never match.
    for (const DelegationThread &thread : m_cachedThreads) {
        if (thread.sessionID == sessionID && thread.backendID == backendID)
            return thread.chatID;
    }
    return std::nullopt;
}

MessageList ConversationStore::messages(const QString &chatID) const
{
    const Chat *found = findChat(chatID);
    if (!found)
        return {};
    // Creates the entry on first use, although the method is const. Unknown chats have returned by
    // then and leave no entry behind.
    VisibleMessages &kept = m_visibleByChat[chatID];
    // The kept copy shares the stored list, so any change of it makes a new list.
    if (!kept.stored.isSharedWith(found->messages) || kept.stored.isEmpty()) {
        kept.stored = found->messages;
        kept.visible = visibleMessages(found->messages);
    }
    return kept.visible;
}

bool ConversationStore::hasRunningTurn(const QString &chatID) const
{
    const auto group = m_threadsByChat.constFind(chatID);
    if (group == m_threadsByChat.constEnd())
        return false;
    // Only the last turn of each thread counts; an earlier one still marked as running is ignored.
    for (const DelegationThread &thread : *group) {
        if (!thread.turns.isEmpty() && thread.turns.constLast().status.kind() == DelegationTurnStatus::Kind::running)
            return true;
    }
    return false;
}

namespace {

bool holdsAnswerable(const DelegationTurnItems &items)
{
    const QList<BackendInteraction> pending = pendingInteractions(items);
    return std::any_of(pending.cbegin(), pending.cend(),
                       [](const BackendInteraction &interaction) { return interaction.isAnswerable(); });
}

} // namespace

// A cheap first test for pendingInteraction. True means only that some thread holds an answerable
// request; whether an exchange shows it is settled after the join.
bool ConversationStore::mayHoldPendingInteraction(const QList<DelegationThread> &threads) const
{
    bool holds = false;
    // The loop does not stop at the first hit, so that the scans of all threads are brought up to
    // date.
    for (const DelegationThread &thread : threads) {
        // Each thread's turns are looked at again only where their items
        // changed since the last time: on a streamed update, the last turn.
        AnswerableScan &scan = m_answerableByThread[thread.id];
        // Compares storage address and size instead of contents. The scan keeps its own share of
        // the list, so that storage can neither be reused for another list nor be changed in place
        // through a copy.
        if (scan.turns.constData() != thread.turns.constData() || scan.turns.size() != thread.turns.size()) {
            std::vector<bool> flags(size_t(thread.turns.size()), false);
            qsizetype count = 0;
            for (qsizetype i = 0; i < thread.turns.size(); ++i) {
                const DelegationTurnItems &items = thread.turns.at(i).items;
                // Of three turns where only the last got new items, the flags of the first two are
                // copied and only the third is searched.
                const bool same = i < scan.turns.size() && scan.turns.at(i).items.constData() == items.constData()
                    && scan.turns.at(i).items.size() == items.size();
                flags[size_t(i)] = same ? bool(scan.flags[size_t(i)]) : holdsAnswerable(items);
                count += flags[size_t(i)] ? 1 : 0;
            }
            // Stored after the loop, which still needs the old turns and flags to compare with.
            scan.turns = thread.turns;
            scan.flags = std::move(flags);
            scan.answerableTurns = count;
        }
        // An empty history can look the same as that of a new scan, so historyScanned tells
        // whether it was ever examined.
        if (scan.history.constData() != thread.cachedConversation.constData()
            || scan.history.size() != thread.cachedConversation.size() || !scan.historyScanned) {
            scan.history = thread.cachedConversation;
            scan.historyScanned = true;
            scan.historyAnswerable = std::any_of(
                scan.history.cbegin(), scan.history.cend(), [](const ConversationTurn<FileReference> &history) {
                    return !history.tools.isEmpty() && holdsAnswerable(turnItemsFromTools(history.tools));
                });
        }
        holds = holds || scan.answerableTurns > 0 || scan.historyAnswerable;
    }
    return holds;
}

std::optional<ConversationStore::PendingInteraction> ConversationStore::pendingInteraction(const QString &chatID) const
{
    // Asked on every change of the chat: the chat's messages are joined only
    // when a thread holds something to answer.
    const auto group = m_threadsByChat.constFind(chatID);
    if (group == m_threadsByChat.constEnd() || !mayHoldPendingInteraction(*group))
        return std::nullopt;
    const QList<Exchange> exchanges =
        ExchangeProjection::exchanges(messages(chatID), threadsByChat(chatID), m_isCached);
    // The newest exchange with something pending wins.
    for (auto exchange = exchanges.crbegin(); exchange != exchanges.crend(); ++exchange) {
        if (std::optional<BackendInteraction> interaction = exchange->pendingInteraction())
            return PendingInteraction{*exchange, std::move(*interaction)};
    }
    return std::nullopt;
}

std::optional<DelegationThread> ConversationStore::threadForTurn(const QString &turnID, const QString &chatID) const
{
    // Searches this chat's threads only and goes by their request ids, not by their list of turns;
    // recordTurnReply looks for the turn itself afterwards.
    const auto group = m_threadsByChat.constFind(chatID);
    if (group == m_threadsByChat.constEnd())
        return std::nullopt;
    for (const DelegationThread &thread : *group) {
        if (thread.requestIDs().contains(turnID))
            return thread;
    }
    return std::nullopt;
}

QMetaObject::Connection ConversationStore::connectChatChanges(const QString &chatID, const QObject *context,
                                                              std::function<void()> slot)
{
    // The connection ends when the context object is destroyed. The slot runs once per signal that
    // names the chat, however much changed in it.
    return connect(this, &ConversationStore::changes, context,
                   [chatID, slot = std::move(slot)](const QSet<QString> &chatIDs) {
                       if (chatIDs.contains(chatID))
                           slot();
                   });
}

// --- Visible messages --------------------------------------------------------

MessageList ConversationStore::visibleMessages(const MessageList &messages)
{
    // Whether a later message of the manager answers each awaiting message,
    // decided in one pass from the end to the first awaiting message (usually
    // the chat's last hand-off): the messages before it answer nothing.
    const auto awaits = [](const ChatMessage &message) {
        // A message that awaits a result but names no thread cannot be matched with an answer, so
        // it is left as it is.
        return message.awaitsDelegationResult && !message.delegationIDs.isEmpty();
    };
    qsizetype firstAwaiting = 0;
    // When nothing awaits, this ends at the list's size and the backward pass below does not run
    // at all.
    while (firstAwaiting < messages.size() && !awaits(messages.at(firstAwaiting)))
        ++firstAwaiting;
    std::vector<bool> answered(size_t(messages.size()), false);
    LaterAnswers later;
    for (qsizetype i = messages.size() - 1; i >= firstAwaiting; --i) {
        const ChatMessage &message = messages.at(i);
        if (awaits(message))
            answered[size_t(i)] = later.answers(message);
        // Awaiting messages add nothing, so one placeholder never settles another. Messages of
        // other origins, such as the system notes of noteDelegation, do not count as answers
        // either.
        if (isFromManager(message) && !message.awaitsDelegationResult)
            later.add(message);
    }

    MessageList result;
    bool changed = false;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessage &original = messages.at(i);
        const ChatMessage *message = &original;
        ChatMessage settled;
        // An answered message is shown as finished, on a copy, since the stored list must stay
        // unchanged here.
        if (answered[size_t(i)]) {
            settled = original;
            settled.isStreaming = false;
            settled.wasInterrupted = false;
            settled.awaitsDelegationResult = false;
            message = &settled;
        }
        const bool blank = isBlank(message->content) && message->attachments.isEmpty();
        // Two kinds of message go: an answered placeholder with neither text nor attachments, and
        // an idle blank message of the manager that names threads but records no turn. An answered
        // placeholder that already has text stays, with its flags cleared.
        const bool dropped = (answered[size_t(i)] && blank)
            || (isFromManager(*message) && blank && !message->awaitsDelegationResult && !message->isStreaming
                && !message->wasInterrupted && !message->delegationIDs.isEmpty() && message->delegationTurnIDs.isEmpty());
        const bool same = !dropped && (message == &original || *message == original);
        if (same && !changed)
            continue;
        // The copy starts at the first difference. If that is at index 3, messages 0 to 2 are
        // taken over in one go and later ones appended singly; without a difference the input list
        // itself is returned.
        if (!changed) {
            changed = true;
            result = messages.first(i);
        }
        if (!dropped)
            result.append(*message);
    }
    return changed ? result : messages;
}

// --- Writing -----------------------------------------------------------------

bool ConversationStore::write(const QString &chatID, const MessageList &before,
                              const MessageList &after, const std::optional<BackendID> &backendID, bool isDM)
{
    // The before list is the visible one, so messages that were merely settled or dropped for
    // display cause no write of their own. Once something else changes, the stored list takes on
    // the settled form too.
    if (after == before)
        return false;
    return m_chatStore.updateChat(chatID, after, m_registry.configurations(), backendID, isDM);
}

// Changes the first visible message with the id and writes the result. If there is none, the
// change is not called and nothing is written, not even the cleared sending marks.
void ConversationStore::changeMessage(const QString &chatID, const QString &messageID, bool clearSending,
                                      const std::function<void(ChatMessage &)> &change)
{
    const MessageList before = messages(chatID);
    qsizetype index = -1;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before.at(i).id == messageID) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    MessageList after = before;
    change(after[index]);
    if (clearSending) {
        // Clears the mark on all messages of the chat, not just the changed one.
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (after.at(i).isSending)
                after[i].isSending = false;
        }
    }
    write(chatID, before, after);
}

bool ConversationStore::appendMessageIfMissing(const ChatMessage &message, const QString &chatID,
                                               const std::optional<BackendID> &backendID, bool isDM)
{
    const MessageList before = messages(chatID);
    // Makes repeated calls with the same message harmless. The check sees visible messages only.
    for (const ChatMessage &existing : before) {
        if (existing.id == message.id)
            return false;
    }
    MessageList after = before;
    after.append(message);
    return write(chatID, before, after, backendID, isDM);
}

QString ConversationStore::addMessage(const QString &chatID, const QString &text,
                                      const QList<FileReference> &attachments)
{
    // The placeholder is dated first, so the request never sorts after its reply.
    const QDateTime placeholderDate = m_now();
    const ChatMessage placeholder = ChatMessage::make(ChatMessage::newID(), MessageOrigin::manager(), QString(), true,
                                                      false, false, placeholderDate, {}, {}, false, {});
    const QDateTime userDate = m_now();
    const ChatMessage user = ChatMessage::make(ChatMessage::newID(), MessageOrigin::user(), text, false,
                                               !attachments.isEmpty(), false, userDate, {}, {}, false, attachments);
    const MessageList before = messages(chatID);
    MessageList after = before;
    // Request and placeholder go in with a single write, so no published list holds one without
    // the other. The returned id is the one to pass on when the reply is delegated, settled or
    // interrupted.
    after.append(user);
    after.append(placeholder);
    write(chatID, before, after);
    return placeholder.id;
}

void ConversationStore::interruptReply(const QString &chatID, const QString &messageID)
{
    changeMessage(chatID, messageID, false, [](ChatMessage &message) {
        message.isStreaming = false;
        message.wasInterrupted = false;
        message.awaitsDelegationResult = false;
        // Text that had already arrived is kept; the notice fills in only for a blank reply.
        if (isBlank(message.content))
            message.content = kInterruptedText;
    });
}

// Settles the message that waits for a finished turn, then closes messages waiting for requests
// the thread has dropped. It changes flags only on the first; the reply's text is not copied into
// it.
void ConversationStore::recordTurnReply(const QString &chatID, const QString &turnID)
{
    const std::optional<DelegationThread> thread = threadForTurn(turnID, chatID);
    if (!thread)
        return;
    const DelegationTurn *turn = nullptr;
    for (const DelegationTurn &candidate : thread->turns) {
        if (candidate.id == turnID) {
            turn = &candidate;
            break;
        }
    }
    // A turn that is still running, or is known only by its request id, changes nothing.
    if (!turn || turn->status.kind() == DelegationTurnStatus::Kind::running)
        return;

    const MessageList before = messages(chatID);
    MessageList after = before;
    qsizetype target = -1;
    // A message that records this very turn comes first. Only if there is none does the next loop
    // take the first one awaiting the thread without a recorded turn, so an unlinked placeholder
    // cannot take the turn from its proper message.
    for (qsizetype i = 0; i < after.size() && target < 0; ++i) {
        const ChatMessage &message = after.at(i);
        const auto recorded = message.delegationTurnIDs.constFind(thread->id);
        if (isFromManager(message) && recorded != message.delegationTurnIDs.constEnd() && *recorded == turnID)
            target = i;
    }
    for (qsizetype i = 0; i < after.size() && target < 0; ++i) {
        const ChatMessage &message = after.at(i);
        if (isFromManager(message) && message.awaitsDelegationResult && message.delegationIDs.contains(thread->id)
            && !message.delegationTurnIDs.contains(thread->id))
            target = i;
    }
    // Finding no message is no reason to stop, as the cleanup below applies all the same.
    if (target >= 0) {
        ChatMessage &message = after[target];
        message.isStreaming = false;
        message.awaitsDelegationResult = false;
        // The one failure after which a reply still counts as cut short.
        if (!turn->status.isClosedBeforeFinishing())
            message.wasInterrupted = false;
    }

    // Requests the thread no longer holds will never answer.
    const QStringList requestIDs = thread->requestIDs();
    const QSet<QString> known(requestIDs.cbegin(), requestIDs.cend());
    const QString stopped =
        QStringLiteral("That task was stopped before ") + thread->backendName + QStringLiteral(" finished.");
    // If the thread holds requests 2 and 3, a message awaiting request 1 is closed with the
    // stopped text, replacing any partial content, while one awaiting 3 goes on waiting.
    for (qsizetype i = 0; i < after.size(); ++i) {
        const ChatMessage &message = after.at(i);
        if (!message.awaitsDelegationResult)
            continue;
        // Messages without a recorded turn for this thread are left waiting, as nothing tells
        // which request they belong to.
        const auto awaited = message.delegationTurnIDs.constFind(thread->id);
        if (awaited == message.delegationTurnIDs.constEnd() || known.contains(*awaited))
            continue;
        ChatMessage &lost = after[i];
        lost.isStreaming = false;
        lost.awaitsDelegationResult = false;
        lost.content = stopped;
    }
    write(chatID, before, after);
}

void ConversationStore::markDelivered(const QString &chatID, const QSet<QString> &attachmentIDs)
{
    const MessageList before = messages(chatID);
    MessageList after = before;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const ChatMessage &message = after.at(i);
        if (!message.isSending)
            continue;
        // All files of a message must be in the set of this one call, since partial arrivals are
        // not remembered: with files f1 and f2, passing f1 alone leaves it sending. A message
        // without attachments counts as arrived.
        const bool arrived = std::all_of(message.attachments.cbegin(), message.attachments.cend(),
                                         [&](const FileReference &file) { return attachmentIDs.contains(file.id); });
        if (arrived)
            after[i].isSending = false;
    }
    write(chatID, before, after);
}

void ConversationStore::awaitDelegatedReply(const QString &chatID, const QString &messageID,
                                            const std::optional<QString> &threadID, const QString &turnID)
{
    // Turns the message back into an empty, streaming reply of the manager and ties it to the
    // turn, which is how recordTurnReply finds it later.
    changeMessage(chatID, messageID, false, [&](ChatMessage &message) {
        message.origin = MessageOrigin::manager();
        message.content.clear();
        message.isStreaming = true;
        if (threadID) {
            if (!message.delegationIDs.contains(*threadID))
                message.delegationIDs.append(*threadID);
            // Replaces an earlier turn recorded for the same thread, so a message awaits at most
            // one turn per thread.
            message.delegationTurnIDs.insert(*threadID, turnID);
        }
        message.awaitsDelegationResult = true;
    });
}

void ConversationStore::noteDelegation(const QString &chatID, const QString &messageID, const QString &text,
                                       const DelegationThread &thread)
{
    changeMessage(chatID, messageID, true, [&](ChatMessage &message) {
        // With the system origin, the note neither answers earlier placeholders in visibleMessages
        // nor gets picked as a turn's reply by recordTurnReply.
        message.origin = MessageOrigin::system();
        message.content = text;
        message.isStreaming = false;
        if (!message.delegationIDs.contains(thread.id))
            message.delegationIDs.append(thread.id);
        // A thread without a turn has no turn to point at: the note then
        // records none for it, rather than one of an earlier request.
        if (thread.turns.isEmpty())
            message.delegationTurnIDs.remove(thread.id);
        else
            message.delegationTurnIDs.insert(thread.id, thread.turns.constLast().id);
        message.awaitsDelegationResult = false;
    });
}

void ConversationStore::settleMessage(const QString &chatID, const QString &messageID, const MessageOrigin &origin,
                                      const QString &text)
{
    // The recorded threads and turns stay on the message. Settled with the manager's origin, it
    // can therefore answer earlier messages that await the same turns.
    changeMessage(chatID, messageID, true, [&](ChatMessage &message) {
        message.origin = origin;
        message.content = text;
        message.isStreaming = false;
        message.awaitsDelegationResult = false;
    });
}

} // namespace nemba
