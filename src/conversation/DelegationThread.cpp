/*
 * Edits and queries a thread as a plain value: nothing here saves or signals, so callers must do
 * that after a change. The setters touch only the newest turn, and the gathering methods cover
 * turns as well as queued requests. The rebinding methods report whether they replaced something.
 */
#include "DelegationThread.h"

namespace nemba {

// Like the other setters for the last turn, does nothing on a thread without turns.
void DelegationThread::setLastTurnStatus(const DelegationTurnStatus &status)
{
    if (!turns.isEmpty())
        turns.last().status = status;
}

void DelegationThread::setLastTurnFinishedAt(const std::optional<QDateTime> &finishedAt)
{
    if (!turns.isEmpty())
        turns.last().finishedAt = finishedAt;
}

void DelegationThread::setLastTurnServerBoundaryID(const std::optional<QString> &id)
{
    if (!turns.isEmpty())
        turns.last().serverBoundaryID = id;
}

void DelegationThread::setLastTurnServerUserMessageID(const std::optional<QString> &id)
{
    if (!turns.isEmpty())
        turns.last().serverUserMessageID = id;
}

// Turns come first, then queued requests, so three turns and two queued entries give five ids.
QStringList DelegationThread::requestIDs() const
{
    QStringList ids;
    ids.reserve(turns.size() + pending.entries.size());
    for (const DelegationTurn &turn : turns)
        ids.append(turn.id);
    ids.append(pending.entryIDs());
    return ids;
}

// The same file may appear more than once, for instance in a turn and in the cached conversation;
// duplicates are kept.
QList<FileReference> DelegationThread::fileReferences() const
{
    QList<FileReference> files;
    const auto queued = pending.attachmentsByID();
    for (const QList<FileReference> &attachments : queued)
        files.append(attachments);
    for (const DelegationTurn &turn : turns) {
        files.append(turn.media);
        files.append(turn.attachments);
    }
    for (const ConversationTurn<FileReference> &entry : cachedConversation)
        files.append(entry.media);
    return files;
}

bool DelegationThread::rebindBackendID(const BackendIDMap &map)
{
    const auto it = map.constFind(backendID);
    if (it == map.constEnd())
        return false;
    backendID = *it;
    return true;
}

// The thread's own bot id is rebound even when files is empty, so true does not mean that a file
// changed. A file is rewritten only if it is in the set, has a backend locator and its bot is in
// the map.
bool DelegationThread::rebindFiles(const BackendIDMap &map, const QSet<FileReference> &files)
{
    bool changed = rebindBackendID(map);
    if (files.isEmpty())
        return changed;
    const auto rebind = [&](QList<FileReference> &list) {
        for (FileReference &file : list) {
            if (!files.contains(file))
                continue;
            const std::optional<DeferredFileLocator> locator = file.backendLocator();
            if (!locator)
                continue;
            const auto it = map.constFind(locator->backendID);
            if (it == map.constEnd())
                continue;
            // Only the bot id is swapped; session and handle still name the same remote file.
            file.source = FileSource::backend(DeferredFileLocator{*it, locator->sessionID, locator->handle});
            changed = true;
        }
    };
    for (PendingQueue::Entry &entry : pending.entries)
        rebind(entry.request.attachments);
    for (DelegationTurn &turn : turns) {
        rebind(turn.media);
        rebind(turn.attachments);
    }
    for (ConversationTurn<FileReference> &entry : cachedConversation)
        rebind(entry.media);
    return changed;
}

} // namespace nemba
