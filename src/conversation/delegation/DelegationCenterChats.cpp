// Operations on whole chats: deleting, archiving, renaming, rebinding, and
// what the chat side asks about a chat's threads.

#include "DelegationCenter.h"

#include <algorithm>

namespace nemba {

namespace {

// The list is moved into the lambda, so the handles stay alive for as long as the task needs them,
// after the caller's own list is gone.
TaskHandle<bool> allSucceeded(QList<TaskHandle<bool>> tasks)
{
    return startTask([tasks = std::move(tasks)](CancellationToken) {
        return DelegationCenter::awaitAllSucceeded(tasks);
    });
}

// (chat, bot) to thread for every thread with a session; a later thread wins.
QHash<DelegationThreadKey, QString> sessionIndex(const QList<DelegationThread> &threads)
{
    QHash<DelegationThreadKey, QString> index;
    // Insert replaces the value of an existing key: if threads A and then B share a chat and
    // backend and both have sessions, the key ends up at B. The backwards searches further down
    // pick the same thread.
    for (const DelegationThread &thread : threads) {
        if (thread.sessionID)
            index.insert(DelegationThreadKey{thread.chatID, thread.backendID}, thread.id);
    }
    return index;
}

// A thread without turns gives an invalid QDateTime, which sorts before every valid one, so such
// threads come first in reinsertThreads.
QDateTime lastStart(const DelegationThread &thread)
{
    return thread.turns.isEmpty() ? QDateTime() : thread.turns.constLast().startedAt;
}

} // namespace

// Takes the chat out of memory only. The returned threads are what deleteSessions needs to remove
// the backend sessions, or reinsertThreads to put the chat back.
QList<DelegationThread> DelegationCenter::removeChat(const QString &chatID)
{
    // Cancelling goes by thread id, so it has to happen while the threads are still in m_threads.
    // Only the last turn is checked for being in progress.
    for (const DelegationThread &thread : threadsInChat(chatID)) {
        if (!thread.turns.isEmpty() && thread.turns.constLast().status.kind() == DelegationTurnStatus::Kind::running)
            cancelTurn(thread.id);
    }

    // Read again: the removed threads carry their cancelled turns.
    QList<DelegationThread> removed = threadsInChat(chatID);
    if (!removed.isEmpty()) {
        m_threads.removeIf([&chatID](const DelegationThread &thread) { return thread.chatID == chatID; });
        publish();
    }
    // Runs even when no thread was found, so no key of this chat can remain in the index.
    m_threadIDsByKey.removeIf(
        [&chatID](const QHash<DelegationThreadKey, QString>::iterator &entry) { return entry.key().chatID == chatID; });
    for (const DelegationThread &thread : std::as_const(removed)) {
        m_syncGeneration.remove(thread.id);
        m_pendingGeneration.remove(thread.id);
    }
    // A pending save must not write the chat's file again; should the
    // deletion be refused, the save is owed again.
    if (m_dirty.remove(chatID))
        m_unsavedRemovedChats.insert(chatID);
    return removed;
}

// Works from the passed threads rather than a chat id, because removeChat has already taken them
// out of m_threads. Threads that never got a session have nothing to delete and are skipped.
TaskHandle<bool> DelegationCenter::deleteSessions(const QList<DelegationThread> &threads, SessionRefusals refusals)
{
    QList<TaskHandle<bool>> tasks;
    for (const DelegationThread &thread : threads) {
        if (thread.sessionID)
            tasks.append(runSessionOperation(thread.backendID, *thread.sessionID, SessionOperation::remove(), refusals));
    }
    return allSucceeded(std::move(tasks));
}

void DelegationCenter::reinsertThreads(const QList<DelegationThread> &threads)
{
    for (const DelegationThread &thread : threads) {
        // A thread whose id is already present is left as it is, so repeating the call does not
        // duplicate it.
        if (indexOfThread(thread.id) >= 0)
            continue;
        m_threads.append(thread);
        if (thread.sessionID)
            m_threadIDsByKey.insert(DelegationThreadKey{thread.chatID, thread.backendID}, thread.id);
    }
    // The threads were appended at the end, but the lookups below treat the last match as the
    // current one, so order matters. With threads last started at 10:00 and 12:00, one put back
    // from 11:00 moves between them. Equal times keep their relative order.
    std::stable_sort(m_threads.begin(), m_threads.end(), [](const DelegationThread &a, const DelegationThread &b) {
        return lastStart(a) < lastStart(b);
    });
    // The chat's file was never deleted, but changes not yet saved when it was removed are still owed.
    for (const DelegationThread &thread : threads) {
        // The removal succeeds only once per chat, so a chat with three threads is marked dirty
        // once, and one that had no unsaved changes is not marked at all.
        if (m_unsavedRemovedChats.remove(thread.chatID))
            markDirty(thread.chatID);
    }
    publish();
}

// The archived set changes at once, whatever the backends later answer; the returned task reports
// only on hiding or showing the sessions.
TaskHandle<bool> DelegationCenter::setArchived(const QString &chatID, bool archived)
{
    if (archived)
        m_archivedChatIDs.insert(chatID);
    else
        m_archivedChatIDs.remove(chatID);
    QList<TaskHandle<bool>> tasks;
    for (const DelegationThread &thread : threadsInChat(chatID)) {
        if (thread.sessionID)
            tasks.append(runSessionOperation(thread.backendID, *thread.sessionID, SessionOperation::setHidden(archived)));
    }
    return allSucceeded(std::move(tasks));
}

// Passes the title to the backend sessions only; no thread is changed here, so nothing is
// published or marked dirty.
TaskHandle<bool> DelegationCenter::renameSessions(const QString &chatID, const QString &title,
                                                  SessionRefusals refusals)
{
    QList<TaskHandle<bool>> tasks;
    for (const DelegationThread &thread : threadsInChat(chatID)) {
        if (thread.sessionID) {
            tasks.append(
                runSessionOperation(thread.backendID, *thread.sessionID, SessionOperation::rename(title), refusals));
        }
    }
    return allSucceeded(std::move(tasks));
}

void DelegationCenter::rebindBackendIDs(const BackendIDMap &ids)
{
    // A set, so a chat with several changed threads is marked dirty once.
    QSet<QString> changedChats;
    for (DelegationThread &thread : m_threads) {
        if (thread.rebindBackendID(ids))
            changedChats.insert(thread.chatID);
    }
    // Rebuilt even when nothing moved, so the index always matches the threads.
    m_threadIDsByKey = sessionIndex(m_threads);
    if (!changedChats.isEmpty())
        publish();
    for (const QString &chatID : std::as_const(changedChats))
        markDirty(chatID);
}

void DelegationCenter::rebindFiles(const BackendIDMap &ids, const QSet<FileReference> &files)
{
    QSet<QString> changedChats;
    for (DelegationThread &thread : m_threads) {
        if (thread.rebindFiles(ids, files))
            changedChats.insert(thread.chatID);
    }
    // Rebuilt unconditionally, as in rebindBackendIDs.
    m_threadIDsByKey = sessionIndex(m_threads);
    if (!changedChats.isEmpty())
        publish();
    for (const QString &chatID : std::as_const(changedChats))
        markDirty(chatID);
}

// Duplicates are kept: a file referenced by two threads is listed twice.
QList<FileReference> DelegationCenter::allFileReferences() const
{
    QList<FileReference> references;
    for (const DelegationThread &thread : m_threads)
        references.append(thread.fileReferences());
    return references;
}

QList<FileReference> DelegationCenter::turnFileReferences() const
{
    QList<FileReference> references;
    for (const DelegationThread &thread : m_threads) {
        for (const DelegationTurn &turn : thread.turns)
            references.append(turn.media);
        // Media in the cached conversation counts as well as media in the thread's own turns.
        for (const ConversationTurn<FileReference> &turn : thread.cachedConversation)
            references.append(turn.media);
    }
    return references;
}

std::optional<BackendID> DelegationCenter::lastSessionBackendID(const QString &chatID) const
{
    // Searched from the back, so the latest thread in list order that has a session wins; newer
    // threads without one are passed over.
    for (auto thread = m_threads.crbegin(); thread != m_threads.crend(); ++thread) {
        if (thread->chatID == chatID && thread->sessionID)
            return thread->backendID;
    }
    return std::nullopt;
}

std::optional<BackendSessionConfiguration> DelegationCenter::reportedConfiguration(const QString &chatID,
                                                                                   const BackendID &backendID) const
{
    for (auto thread = m_threads.crbegin(); thread != m_threads.crend(); ++thread) {
        if (thread->chatID == chatID && thread->backendID == backendID && thread->sessionID)
            return thread->reportedConfiguration;
    }
    return std::nullopt;
}

// Without a matching thread that has a session, the result is a default-constructed change rather
// than an empty optional.
BackendSessionConfigurationChange DelegationCenter::acceptedConfiguration(const QString &chatID,
                                                                          const BackendID &backendID) const
{
    for (auto thread = m_threads.crbegin(); thread != m_threads.crend(); ++thread) {
        if (thread->chatID == chatID && thread->backendID == backendID && thread->sessionID)
            return thread->acceptedConfiguration;
    }
    return {};
}

BackendSessionConfigurationChange DelegationCenter::pendingConfiguration(const QString &chatID,
                                                                         const BackendID &backendID) const
{
    // A session is not needed: a change asked for before the first turn counts.
    for (auto thread = m_threads.crbegin(); thread != m_threads.crend(); ++thread) {
        // The result can therefore come from a different thread than acceptedConfiguration uses:
        // if A has a session and a later B for the same chat and backend has none, this reads B
        // and the other reads A.
        if (thread->chatID == chatID && thread->backendID == backendID)
            return thread->pendingConfiguration;
    }
    return {};
}

} // namespace nemba
