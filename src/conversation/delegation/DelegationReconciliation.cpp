/*
 * Brings what a backend recorded about a delegated turn into the thread's own copy of that turn. A
 * refresh finds the turn by id, follows its serverUserMessageID to the cached conversation entry,
 * merges into a copy of the turn and hands back a new thread, so its input stays as it was.
 * Whether the entry counts as having a reply, together with the turn's status, decides how
 * activity is merged and whether the status may change. The restore step needs the same link
 * between turn and entry, so it sets missing links before it folds duplicate tool events.
 */
#include "DelegationReconciliation.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace nemba {

void DelegationThread::normalizeRestoredTools()
{
    // Linking has to come first: the loop over the turns skips one without a serverUserMessageID,
    // so a link found here lets that turn be folded in the same pass.
    linkTurnsToConversation();
    for (ConversationTurn<FileReference> &cached : cachedConversation)
        cached.tools = ConversationTurn<FileReference>::foldDelegationCopies(cached.tools, cached.id);
    for (DelegationTurn &turn : turns) {
        if (!turn.serverUserMessageID)
            continue;
        const QList<BackendToolEvent> tools = turnTools(turn.items);
        const QList<BackendToolEvent> folded
            = ConversationTurn<FileReference>::foldDelegationCopies(tools, *turn.serverUserMessageID);
        // An equal count is taken to mean that nothing was folded, and the turn's items stay
        // untouched.
        if (folded.size() == tools.size())
            continue;
        // Later events win when an id comes twice.
        QHash<QString, BackendToolEvent> byID;
        for (const BackendToolEvent &event : folded)
            byID.insert(event.id, event);
        DelegationTurnItems rebuilt;
        rebuilt.reserve(turn.items.size());
        for (const DelegationTurnItem &item : std::as_const(turn.items)) {
            const BackendToolEvent *event = item.toolEvent();
            if (!event) {
                rebuilt.append(item);
                continue;
            }
            // A tool item whose id did not survive the folding is dropped; a survivor takes the
            // folded event but keeps its place among the other items. With tools a, b, c folded to
            // a, c, the items [a, answer, b, c] become [a, answer, c].
            if (const auto found = byID.constFind(event->id); found != byID.constEnd())
                rebuilt.append(DelegationTurnItem::tool(*found));
        }
        turn.items = std::move(rebuilt);
    }
}

namespace DelegationReconciliation {

namespace {

bool isFetchableReference(const FileReference &reference)
{
    const FileSource::Kind kind = reference.source.kind();
    return kind == FileSource::Kind::backend || kind == FileSource::Kind::remote;
}

// The pointer leads into thread.cachedConversation, so it holds only while that list is neither
// changed nor destroyed. Null means that no entry has the id.
const ConversationTurn<FileReference> *cachedEntry(const DelegationThread &thread, const QString &id, qsizetype near)
{
    const qsizetype index = indexNear(thread.cachedConversation, id, near);
    return index < 0 ? nullptr : &thread.cachedConversation.at(index);
}

// A bot's record of a finished turn replaces the kinds of activity it keeps:
// its tools the turn's tool items when it holds any, its thinking the turn's
// reasoning items when it holds any, slot by slot as DelegationTurn::replaceTools
// does (which is the case of a record with both). What the record leaves out
// (many bots keep no thinking, some no tools) stays as the turn showed it live.
void replaceRecordedActivity(DelegationTurn &turn, const QList<BackendToolEvent> &events)
{
    const auto isThinking = [](const BackendToolEvent &event) { return event.name == BackendToolEvent::thinkingName; };
    const bool recordsThinking = std::any_of(events.cbegin(), events.cend(), isThinking);
    // all_of is true for an empty list, so a record without events sets neither flag and no live
    // item is taken out.
    const bool recordsTools = !std::all_of(events.cbegin(), events.cend(), isThinking);
    const auto replaces = [&](const DelegationTurnItem &item) {
        return (recordsTools && item.kind() == DelegationTurnItem::Kind::tool)
            || (recordsThinking && item.kind() == DelegationTurnItem::Kind::reasoning);
    };
    const DelegationTurnItems fresh = turnItemsFromTools(events);
    qsizetype next = 0;
    DelegationTurnItems rebuilt;
    rebuilt.reserve(turn.items.size() + fresh.size());
    // Each replaced slot takes the next fresh item, and slots left over once those run out vanish:
    // [tool, tool, tool, answer] with two fresh items becomes [fresh 1, fresh 2, answer].
    for (const DelegationTurnItem &item : std::as_const(turn.items)) {
        if (!replaces(item))
            rebuilt.append(item);
        else if (next < fresh.size())
            rebuilt.append(fresh.at(next++));
    }
    // The rest go before the answer.
    qsizetype insertAt = std::find_if(rebuilt.cbegin(), rebuilt.cend(),
                                      [](const DelegationTurnItem &item) {
                                          return item.kind() == DelegationTurnItem::Kind::answer;
                                      })
        - rebuilt.cbegin();
    // Without an answer item insertAt equals the list's size and the rest is appended. Moving
    // insertAt along keeps the recorded order: [tool, answer] with three fresh items ends as
    // [fresh 1, fresh 2, fresh 3, answer].
    for (; next < fresh.size(); ++next)
        rebuilt.insert(insertAt++, fresh.at(next));
    turn.items = std::move(rebuilt);
}

} // namespace

TurnOutcome refreshTurn(const DelegationThread &thread, const QString &turnID, const FileOnDiskTest &isOnDisk,
                        const QDateTime &now, qsizetype near)
{
    const qsizetype index = indexNear(thread.turns, turnID, near);
    const TurnOutcome unchanged{thread, false, false};
    if (index < 0 || !thread.turns.at(index).serverUserMessageID)
        return unchanged;
    // The history holds a thread's turns in their order, after what came before them.
    const qsizetype entryNear = index + (thread.cachedConversation.size() - thread.turns.size());
    // With ten entries and four turns, turn 1 is looked for around entry 1 + (10 - 4) = 7. This is
    // only where the search starts, so a poor guess costs time and not the match; indexNear clamps
    // a value outside the list.
    const ConversationTurn<FileReference> *remote
        = cachedEntry(thread, *thread.turns.at(index).serverUserMessageID, entryNear);
    if (!remote)
        return unchanged;

    const bool hasReply = conversationTurnHasReply(*remote, isOnDisk);
    // A record with no reply, tools or media is still merged when the turn itself holds a
    // fetchable file that is not on disk, so that mergeMedia gets to run for it.
    if (!hasReply && remote->tools.isEmpty() && remote->media.isEmpty()) {
        const QList<FileReference> &own = thread.turns.at(index).media;
        const bool stillToFetch = std::any_of(own.cbegin(), own.cend(), [&](const FileReference &file) {
            return isFetchableReference(file) && !isOnDisk(file);
        });
        if (!stillToFetch)
            return unchanged;
    }

    DelegationTurn turn = thread.turns.at(index);
    if (remote->startedAt)
        turn.startedAt = *remote->startedAt;
    // Read once before merging, so both decisions below rest on the status the turn came in with.
    const DelegationTurnStatus::Kind status = turn.status.kind();
    if (hasReply && status != DelegationTurnStatus::Kind::running) {
        replaceRecordedActivity(turn, remote->tools);
    } else {
        for (const BackendToolEvent &event : remote->tools) {
            if (!event.isThinking())
                turn.upsertTool(event);
        }
    }
    if (!remote->text.isEmpty())
        turn.setAnswerText(remote->text);
    // This has to come before the switch: filesOnlyReply counts turn.media and must see the merged
    // files.
    turn.mergeMedia(remote->media, remote->filesAreComplete, isOnDisk);

    if (hasReply) {
        switch (status) {
        case DelegationTurnStatus::Kind::running:
            break;
        case DelegationTurnStatus::Kind::completed:
            if (remote->text.isEmpty())
                turn.setAnswerText(filesOnlyReply(turn.media));
            // A completed turn keeps the finish time it had when the record has none, whereas a
            // failed one falls back to `now`.
            if (remote->finishedAt)
                turn.finishedAt = remote->finishedAt;
            turn.settleOpenTools(DelegationTurnStatus::completed());
            turn.status = DelegationTurnStatus::completed();
            break;
        // Only the open tools are settled here. No answer is made up from the files, and the
        // status stays cancelled.
        case DelegationTurnStatus::Kind::cancelled:
            turn.settleOpenTools(DelegationTurnStatus::cancelled());
            break;
        case DelegationTurnStatus::Kind::failed:
            if (remote->text.isEmpty())
                turn.setAnswerText(filesOnlyReply(turn.media));
            turn.status = DelegationTurnStatus::completed();
            turn.finishedAt = remote->finishedAt.value_or(now);
            turn.settleOpenTools(DelegationTurnStatus::completed());
            break;
        }
    }

    // `changed` is set without comparing, so it is true even when the record held nothing new.
    TurnOutcome outcome{thread, true, hasReply};
    outcome.thread.turns[index] = std::move(turn);
    // Runs once the merged turn is in its place, so that turn can also get a missing finish date.
    outcome.thread.fillFinishDates();
    return outcome;
}

QString filesOnlyReply(const QList<FileReference> &media)
{
    // A group with no files is left out: three images and nothing else give "Returned 3 images and
    // no text. They are attached to your reply."
    const qsizetype images = std::count_if(media.cbegin(), media.cend(),
                                           [](const FileReference &file) { return file.isImage(); });
    const qsizetype others = media.size() - images;
    QStringList parts;
    if (images >= 1)
        parts.append(QString::number(images) + (images == 1 ? QStringLiteral(" image") : QStringLiteral(" images")));
    if (others >= 1)
        parts.append(QString::number(others) + (others == 1 ? QStringLiteral(" file") : QStringLiteral(" files")));
    return QStringLiteral("Returned ") + parts.join(QStringLiteral(" and ")) + QStringLiteral(" and no text. ")
        + (media.size() == 1 ? QStringLiteral("It is") : QStringLiteral("They are"))
        + QStringLiteral(" attached to your reply.");
}

QString elapsedLabel(qint64 seconds)
{
    // 59 gives "59s", 60 gives "1m 0s" and 125 gives "2m 5s". There is no step for hours, so 3600
    // gives "60m 0s".
    if (seconds > 59)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    return QString::number(seconds) + QLatin1Char('s');
}

} // namespace DelegationReconciliation

} // namespace nemba
