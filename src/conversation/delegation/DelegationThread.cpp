/*
 * Keeps a thread's three stores of work in step: its turns, its queue of pending requests and its
 * cached conversation. A turn and a cached entry belong together through serverUserMessageID,
 * which linkTurnsToConversation sets and which knownTurns and fillFinishDates rely on. Collecting
 * and rebinding files walk the same lists, so a new place that holds files has to be added to
 * both. The setters for the last turn do nothing on a thread without turns.
 */
#include "DelegationThread.h"

#include "foundation/text/Text.h"

namespace nemba {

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

// Ids of turns come first, those of queued entries after them, and nothing is filtered out.
QStringList DelegationThread::requestIDs() const
{
    QStringList ids;
    ids.reserve(turns.size() + pending.entries.size());
    for (const DelegationTurn &turn : turns)
        ids.append(turn.id);
    ids.append(pending.entryIDs());
    return ids;
}

QList<FileReference> DelegationThread::fileReferences() const
{
    // Repeats are kept: a file held by both a turn and a cached entry is listed twice.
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
    // The map is followed one step only: with a to b and b to c, a thread on a ends on b.
    const auto it = map.constFind(backendID);
    if (it == map.constEnd())
        return false;
    backendID = *it;
    return true;
}

bool DelegationThread::rebindFiles(const BackendIDMap &map, const QSet<FileReference> &files)
{
    // The thread's own backend is rebound whatever `files` holds, so an empty set can still report
    // a change.
    bool changed = rebindBackendID(map);
    if (files.isEmpty())
        return changed;
    const auto rebind = [&](QList<FileReference> &list) {
        for (FileReference &file : list) {
            // The file is looked up as it was before its source changes. One that is not listed,
            // has no backend locator or names a backend outside the map is left alone; otherwise
            // only the backend id is new, and session and handle are carried over.
            if (!files.contains(file))
                continue;
            const std::optional<DeferredFileLocator> locator = file.backendLocator();
            if (!locator)
                continue;
            const auto it = map.constFind(locator->backendID);
            if (it == map.constEnd())
                continue;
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

namespace {

// The first cached entry with the id, as an index; -1 when none.
qsizetype indexOfEntry(const QList<ConversationTurn<FileReference>> &conversation, const std::optional<QString> &id)
{
    // A turn that is not linked yet has no id, so callers can pass the optional without checking
    // it.
    if (!id)
        return -1;
    for (qsizetype i = 0; i < conversation.size(); ++i) {
        if (conversation.at(i).id == *id)
            return i;
    }
    return -1;
}

bool hasToolItem(const DelegationTurn &turn)
{
    return std::any_of(turn.items.cbegin(), turn.items.cend(),
                       [](const DelegationTurnItem &item) { return item.kind() == DelegationTurnItem::Kind::tool; });
}

} // namespace

// Works in two passes: each cached entry is filled up with files and tools of the turns linked to
// it, then turns with tools that no cached entry stands for get entries of their own at the end.
QList<ConversationTurn<BackendFile>> DelegationThread::knownTurns() const
{
    QHash<QString, QList<FileReference>> linkedMedia;
    QHash<QString, QList<BackendToolEvent>> linkedTools;
    for (const DelegationTurn &turn : turns) {
        if (!turn.serverUserMessageID)
            continue;
        // Appending keeps the files and tools of all turns when several share one message id.
        linkedMedia[*turn.serverUserMessageID].append(turn.media);
        linkedTools[*turn.serverUserMessageID].append(turnTools(turn.items));
    }

    QList<ConversationTurn<BackendFile>> known;
    known.reserve(cachedConversation.size());
    QSet<QString> cachedIDs;
    for (const ConversationTurn<FileReference> &cached : cachedConversation) {
        ConversationTurn<BackendFile> entry;
        entry.id = cached.id;
        entry.request = cached.request;
        entry.responseID = cached.responseID;
        entry.text = cached.text;
        entry.startedAt = cached.startedAt;
        entry.finishedAt = cached.finishedAt;
        entry.filesAreComplete = cached.filesAreComplete;
        QSet<QString> fileIDs;
        const auto addFiles = [&](const QList<FileReference> &files) {
            for (const FileReference &file : files) {
                const std::optional<BackendFile> offered = file.backendFile();
                // The first file with an id wins. Cached media is added before the linked turns'
                // media, so the cached version is the one kept; a reference that yields no backend
                // file is left out.
                if (offered && !fileIDs.contains(offered->id)) {
                    fileIDs.insert(offered->id);
                    entry.media.append(*offered);
                }
            }
        };
        addFiles(cached.media);
        addFiles(linkedMedia.value(cached.id));
        entry.tools = cached.tools;
        for (const BackendToolEvent &event : linkedTools.value(cached.id))
            BackendToolEvent::upsert(event, entry.tools);
        cachedIDs.insert(cached.id);
        known.append(std::move(entry));
    }

    for (const DelegationTurn &turn : turns) {
        // A turn whose id is missing from the cache is still listed, but only if it has a tool
        // item.
        if (!hasToolItem(turn) || (turn.serverUserMessageID && cachedIDs.contains(*turn.serverUserMessageID)))
            continue;
        ConversationTurn<BackendFile> entry;
        // A turn without a server id goes by its own id behind a prefix: "t1" becomes
        // "nemba-local-t1".
        entry.id = turn.serverUserMessageID.value_or(QStringLiteral("nemba-local-") + turn.id);
        entry.request = turn.request;
        entry.tools = turnTools(turn.items);
        known.append(std::move(entry));
    }
    return known;
}

void DelegationThread::linkTurnsToConversation()
{
    // Stands just past the entry linked last, so that repeated requests do not share one. If two
    // turns both ask "go" and entries 3 and 5 match, the first takes 3, the cursor moves to 4 and
    // the second takes 5.
    qsizetype cursor = 0;
    for (DelegationTurn &turn : turns) {
        if (const qsizetype linked = indexOfEntry(cachedConversation, turn.serverUserMessageID); linked >= 0) {
            cursor = linked + 1;
            continue;
        }
        qsizetype start = cursor;
        // The search starts past both marks: a cursor of 4 and a boundary at 6 give 7. A boundary
        // that is not in the cache leaves the cursor to decide.
        if (const qsizetype boundary = indexOfEntry(cachedConversation, turn.serverBoundaryID); boundary >= 0)
            start = std::max(start, boundary + 1);
        const QString request = collapsedText(turn.request);
        // An empty request is not matched, since it would fit whichever entry has an empty request
        // too.
        if (request.isEmpty() || start >= cachedConversation.size())
            continue;
        // The first match wins. Without one the turn stays unlinked and the cursor does not move,
        // so the next turn searches from the same place.
        for (qsizetype i = start; i < cachedConversation.size(); ++i) {
            if (collapsedText(cachedConversation.at(i).request) == request) {
                turn.serverUserMessageID = cachedConversation.at(i).id;
                cursor = i + 1;
                break;
            }
        }
    }
}

void DelegationThread::fillFinishDates()
{
    for (DelegationTurn &turn : turns) {
        // A running turn gets no finish date, and a date already set is not overwritten.
        if (turn.status.kind() == DelegationTurnStatus::Kind::running || turn.finishedAt)
            continue;
        // The entry may have no finish date itself; the turn then stays undated and a later call
        // can fill it.
        if (const qsizetype linked = indexOfEntry(cachedConversation, turn.serverUserMessageID); linked >= 0)
            turn.finishedAt = cachedConversation.at(linked).finishedAt;
    }
}

} // namespace nemba
