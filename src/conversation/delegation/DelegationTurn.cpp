/*
 * Applies what a bot streams or reports to a turn's item list and media list, and reads the reply
 * text and the open question back out of them. Incoming tools, interactions and streamed text
 * change an item already there or append one, so the list order is what the reader sees. The
 * settling methods close what is still open when a turn ends; they leave the turn's own status and
 * finish time to the caller. Media changes go through shouldReplaceMedia, which learns from a test
 * passed in whether a file is on disk.
 */
#include "DelegationTurn.h"

#include "PendingQueue.h"
#include "foundation/system/KeptApart.h"
#include "foundation/text/Text.h"

#include <QSet>

namespace nemba {

namespace {

// Backend and remote sources count as fetchable. The media rules below treat the other kinds as
// final, the unavailable one included.
bool isFetchable(const FileReference &reference)
{
    const FileSource::Kind kind = reference.source.kind();
    return kind == FileSource::Kind::backend || kind == FileSource::Kind::remote;
}

} // namespace

std::optional<QString> DelegationTurn::replyText() const
{
    switch (status.kind()) {
    case DelegationTurnStatus::Kind::completed:
        return lastAnswerText(items);
    case DelegationTurnStatus::Kind::running:
    case DelegationTurnStatus::Kind::cancelled:
    case DelegationTurnStatus::Kind::failed:
        // A stopped or failed turn keeps what it showed while it ran.
        return turnReplyText(items);
    }
    // Reached only with a value outside the enum; without a default case a compiler can warn when
    // a new kind is not handled.
    return std::nullopt;
}

std::optional<BackendInteraction> DelegationTurn::pendingInteraction() const
{
    // The earliest pending question in display order wins; answered or expired ones before it are
    // passed over.
    for (const DelegationTurnItem &item : items) {
        const BackendInteraction *interaction = item.interactionRequest();
        if (interaction && interaction->status == BackendInteractionStatus::pending)
            return *interaction;
    }
    return std::nullopt;
}

void DelegationTurn::appendActivity(const QString &delta)
{
    if (delta.isEmpty())
        return;
    // Only the last item may grow. With [activity "a", tool], a delta "b" opens a second activity
    // after the tool, which keeps text and tools in the order they came.
    if (!items.isEmpty() && items.constLast().kind() == DelegationTurnItem::Kind::activity) {
        items.last().text()->content += delta;
        return;
    }
    items.append(DelegationTurnItem::activity({freshDelegationID(), delta}));
}

void DelegationTurn::appendReasoning(const QString &text)
{
    if (text.isEmpty())
        return;
    items.append(DelegationTurnItem::reasoning({freshDelegationID(), text}));
}

void DelegationTurn::setAnswerText(const QString &text)
{
    // A blank answer leaves an answer already recorded as it was.
    if (isBlank(text))
        return;
    // An existing answer moves to the end, keeping its id.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items.at(i).kind() == DelegationTurnItem::Kind::answer) {
            // Copied out first, because removeAt destroys the item that owns the id.
            const QString id = items.at(i).text()->id;
            items.removeAt(i);
            items.append(DelegationTurnItem::answer({id, text}));
            return;
        }
    }
    // Streamed text that already says the answer becomes the answer.
    if (!items.isEmpty() && items.constLast().kind() == DelegationTurnItem::Kind::activity) {
        // A copy, since the assignment below overwrites the item it comes from. The streamed
        // wording and id are kept, not `text`, so the shown item keeps its identity.
        const DelegationText streamed = *items.constLast().text();
        if (sameComparableText(streamed.content, text)) {
            items.last() = DelegationTurnItem::answer(streamed);
            return;
        }
    }
    items.append(DelegationTurnItem::answer({freshDelegationID(), text}));
}

void DelegationTurn::upsertTool(const BackendToolEvent &event)
{
    for (DelegationTurnItem &item : items) {
        if (BackendToolEvent *stored = item.toolEvent(); stored && stored->id == event.id) {
            BackendToolEvent merged = *stored;
            BackendToolEvent::merge(event, merged);
            merged.id = stored->id;
            item = DelegationTurnItem::tool(std::move(merged));
            return;
        }
    }
    items.append(DelegationTurnItem::tool(event));
}

void DelegationTurn::upsertInteraction(const BackendInteraction &interaction)
{
    for (DelegationTurnItem &item : items) {
        if (const BackendInteraction *stored = item.interactionRequest(); stored && stored->id == interaction.id) {
            item = DelegationTurnItem::interaction(interaction);
            return;
        }
    }
    items.append(DelegationTurnItem::interaction(interaction));
}

void DelegationTurn::replaceTools(const QList<BackendToolEvent> &events)
{
    // Example: [reasoning, activity, tool, answer] with fresh A, B, C becomes [A, activity, B, C,
    // answer]; with A alone it becomes [A, activity, answer]. An empty list removes the reasoning
    // and tool items.
    const DelegationTurnItems fresh = turnItemsFromTools(events);
    qsizetype next = 0;
    DelegationTurnItems rebuilt;
    rebuilt.reserve(items.size() + fresh.size());
    for (const DelegationTurnItem &item : items) {
        const bool slot = item.kind() == DelegationTurnItem::Kind::reasoning || item.kind() == DelegationTurnItem::Kind::tool;
        if (!slot)
            rebuilt.append(item);
        else if (next < fresh.size())
            rebuilt.append(fresh.at(next++));
    }
    // Without an answer the leftover items go to the end. Advancing insertAt with each insertion
    // keeps them in the bot's order.
    qsizetype insertAt = rebuilt.size();
    for (qsizetype i = 0; i < rebuilt.size(); ++i) {
        if (rebuilt.at(i).kind() == DelegationTurnItem::Kind::answer) {
            insertAt = i;
            break;
        }
    }
    for (; next < fresh.size(); ++next)
        rebuilt.insert(insertAt++, fresh.at(next));
    items = std::move(rebuilt);
}

void DelegationTurn::settleOpenTools(const DelegationTurnStatus &turnStatus)
{
    // A turn status of running or completed settles sub-agents as completed.
    BackendSubagent::Status settled = BackendSubagent::Status::completed;
    if (turnStatus.kind() == DelegationTurnStatus::Kind::cancelled)
        settled = BackendSubagent::Status::cancelled;
    else if (turnStatus.kind() == DelegationTurnStatus::Kind::failed)
        settled = BackendSubagent::Status::failed;
    for (DelegationTurnItem &item : items) {
        BackendToolEvent *event = item.toolEvent();
        if (!event)
            continue;
        // An active tool ends as complete even when the turn failed; the turn's outcome reaches
        // only its sub-agents.
        if (event->isActive())
            event->status = BackendToolStatus::complete;
        for (BackendSubagent &subagent : event->subagents) {
            if (subagent.status == BackendSubagent::Status::running)
                subagent.status = settled;
        }
    }
}

void DelegationTurn::keepTextsApart()
{
    for (DelegationTurnItem &item : items) {
        if (DelegationText *text = item.text())
            text->content = keptApart(text->content);
    }
}

void DelegationTurn::settlePendingInteractions(BackendInteractionStatus newStatus, const QDateTime &date)
{
    // The items are copied for writing only when one of them changes.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const BackendInteraction *seen = items.at(i).interactionRequest();
        if (seen && seen->status == BackendInteractionStatus::pending) {
            BackendInteraction *interaction = items[i].interactionRequest();
            interaction->status = newStatus;
            interaction->updatedAt = date;
        }
    }
}

bool shouldReplaceMedia(const FileReference &stored, const FileReference &incoming, const FileOnDiskTest &isOnDisk)
{
    const bool incomingUnavailable = incoming.source.kind() == FileSource::Kind::unavailable;
    // Must come before the test for a final source below: an unavailable source is not fetchable
    // either, so it would replace a file whose bytes are on disk.
    if (incomingUnavailable && isOnDisk(stored))
        return false;
    if (isOnDisk(incoming))
        return true;
    if (!isFetchable(incoming))
        return true;
    if (isOnDisk(stored))
        return false;
    // Here neither file is on disk and the incoming one is fetchable, so a stored final source
    // stays.
    return isFetchable(stored);
}

void DelegationTurn::upsertMedia(const FileReference &reference, const FileOnDiskTest &isOnDisk)
{
    for (FileReference &stored : media) {
        if (stored.id == reference.id) {
            if (shouldReplaceMedia(stored, reference, isOnDisk))
                stored = reference;
            return;
        }
    }
    media.append(reference);
}

void DelegationTurn::mergeMedia(const QList<FileReference> &listed, bool filesAreComplete, const FileOnDiskTest &isOnDisk)
{
    // An incomplete list says nothing about files it leaves out. A complete but empty one drops
    // each fetchable file that is not on disk.
    if (filesAreComplete) {
        QSet<QString> ids;
        for (const FileReference &reference : listed)
            ids.insert(reference.id);
        media.removeIf([&](const FileReference &reference) {
            return !isOnDisk(reference) && isFetchable(reference) && !ids.contains(reference.id);
        });
    }
    for (const FileReference &reference : listed)
        upsertMedia(reference, isOnDisk);
}

bool conversationTurnHasReply(const ConversationTurn<FileReference> &turn, const FileOnDiskTest &isOnDisk)
{
    if (!isBlank(turn.text))
        return true;
    for (const FileReference &reference : turn.media) {
        if (!isFetchable(reference) || isOnDisk(reference))
            return true;
    }
    return false;
}

} // namespace nemba
