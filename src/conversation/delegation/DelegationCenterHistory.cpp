// Keeping threads in step with their bots' histories, and the follow-up syncs
// after a turn.

#include "DelegationCenter.h"

#include "DelegationReconciliation.h"
#include "FileRepository.h"

#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"

namespace nemba {

namespace {

// Compares ids position by position over the length of `shorter`, so that list must not be the
// longer one, or at() would run past the end of the other. An empty `shorter` agrees with
// anything. Texts are not compared: a, b agrees with a, b, c even if b's text differs.
bool idsAgree(const QList<ConversationTurn<FileReference>> &shorter, const QList<ConversationTurn<FileReference>> &longer)
{
    for (qsizetype i = 0; i < shorter.size(); ++i) {
        if (shorter.at(i).id != longer.at(i).id)
            return false;
    }
    return true;
}

} // namespace

// Stores the bot's history as the thread's cached conversation; bringing replies into the turns is
// left to applyHistoryToTurn, which callers run afterwards whatever this returns. True means the
// cache was replaced. A failed fetch and stale or unchanged data give false. The id is taken by
// value because it must outlive the suspensions.
QCoro::Task<bool> DelegationCenter::syncHistory(QString threadID)
{
    const QPointer<DelegationCenter> self(this);
    const std::optional<DelegationThread> thread = this->thread(threadID);
    if (!thread || !thread->sessionID)
        co_return false;
    const std::shared_ptr<AgentBackend> backend = m_registry.backend(thread->backendID);
    if (!backend)
        co_return false;
    // Taken before the first suspension, so overlapping syncs can be told apart. If one holds 4
    // and a later one takes 5, the first finds 5 on resuming and drops its result, whichever
    // answer arrives first.
    const int generation = ++m_syncGeneration[threadID];
    const QList<ConversationTurn<BackendFile>> known = thread->knownTurns();
    const QString sessionID = *thread->sessionID;

    QList<ConversationTurn<BackendFile>> history;
    try {
        QCoro::Task<QList<ConversationTurn<BackendFile>>> fetching = backend->refreshHistory(sessionID, known);
        history = co_await std::move(fetching);
    } catch (...) {
        co_return false;
    }
    // Only the newest sync of a thread may store what it fetched.
    const auto stillCurrent = [&] {
        if (!self || self->m_syncGeneration.value(threadID) != generation)
            return false;
        // The index is looked up afresh because the list may have changed during the wait. A
        // thread that now holds another session must not receive this one's history.
        const qsizetype index = self->indexOfThread(threadID);
        return index >= 0 && self->m_threads.at(index).sessionID == sessionID;
    };
    if (!stillCurrent() || history.isEmpty())
        co_return false;

    QList<ConversationTurn<FileReference>> fresh;
    fresh.reserve(history.size());
    for (const ConversationTurn<BackendFile> &entry : std::as_const(history)) {
        ConversationTurn<FileReference> converted;
        converted.id = entry.id;
        converted.request = entry.request;
        converted.responseID = entry.responseID;
        converted.text = entry.text;
        converted.startedAt = entry.startedAt;
        converted.finishedAt = entry.finishedAt;
        converted.tools = entry.tools;
        converted.filesAreComplete = entry.filesAreComplete;
        if (!entry.media.isEmpty()) {
            QCoro::Task<QList<FileReference>> copying
                = FileRepository::turnReferences(entry.media, m_lookup, threadID);
            converted.media = co_await std::move(copying);
            if (!self)
                co_return false;
        }
        fresh.append(std::move(converted));
    }
    // Copying files suspends once for each turn with media, so the thread may have moved on since
    // the check before the loop.
    if (!stillCurrent())
        co_return false;
    const std::optional<DelegationThread> now = self->thread(threadID);
    // The fetch was asked relative to `known`. If the thread's known turns have changed since, the
    // result no longer fits them and is dropped.
    if (!now || now->knownTurns() != known)
        co_return false;

    const QList<ConversationTurn<FileReference>> &cached = now->cachedConversation;
    // A shorter history that agrees with the start of ours is one that lags behind.
    if (fresh.size() < cached.size() && idsAgree(fresh, cached))
        co_return false;
    if (fresh == cached)
        co_return false;
    self->setCachedConversation(threadID, std::nullopt, fresh);
    co_return true;
}

void DelegationCenter::setCachedConversation(const QString &threadID, const std::optional<QString> &lastTurnID,
                                             const QList<ConversationTurn<FileReference>> &conversation)
{
    updateThread(threadID, lastTurnID, [&conversation](DelegationThread &thread) {
        thread.cachedConversation = conversation;
        thread.linkTurnsToConversation();
        thread.fillFinishDates();
    });
}

void DelegationCenter::recordServerBoundary(const QString &threadID, const QString &turnID)
{
    updateThread(threadID, turnID, [](DelegationThread &thread) {
        thread.setLastTurnServerBoundaryID(thread.cachedConversation.isEmpty()
                                               ? std::nullopt
                                               : std::optional<QString>(thread.cachedConversation.last().id));
        thread.setLastTurnServerUserMessageID(std::nullopt);
    });
}

// True means refreshTurn reported a change, even where the merged thread equals the stored one and
// nothing is published; awaitReply stops on it. `near` is where the search for the turn starts: a
// negative value means the last turn, so index 4 of five.
bool DelegationCenter::applyHistoryToTurn(const QString &threadID, const QString &turnID, bool announcing,
                                          qsizetype near)
{
    const qsizetype threadIndex = indexOfThread(threadID);
    if (threadIndex < 0)
        return false;
    const DelegationThread &current = m_threads.at(threadIndex);
    const qsizetype turnIndex
        = DelegationReconciliation::indexNear(current.turns, turnID, near < 0 ? current.turns.size() - 1 : near);
    if (turnIndex < 0)
        return false;
    // Copied, because `current` refers into m_threads and the update below overwrites that thread,
    // while the old turn is still needed for the comparison before announcing.
    const DelegationTurn old = current.turns.at(turnIndex);
    DelegationReconciliation::TurnOutcome outcome
        = DelegationReconciliation::refreshTurn(current, turnID, &FileRepository::isOnDisk, now(), turnIndex);
    if (!outcome.changed)
        return false;
    // A merge that leaves the thread as it was (every tick merges each settled
    // turn again) is neither published nor saved.
    if (outcome.thread != current)
        updateThread(threadID, std::nullopt,
                     [&outcome](DelegationThread &thread) { thread = std::move(outcome.thread); });
    const DelegationTurnStatus::Kind oldStatus = old.status.kind();
    // A running turn is announced by its runner; a reply to a cancelled turn
    // comes too late to be told.
    if (!announcing || oldStatus == DelegationTurnStatus::Kind::running
        || (outcome.hasReply && oldStatus == DelegationTurnStatus::Kind::cancelled))
        return true;
    // The snapshot ends at this turn, so its last turn is the merged one. If that equals the old
    // turn, nothing is announced.
    if (const std::optional<DelegationThread> snapshot = threadSnapshot(threadID, turnID);
        snapshot && snapshot->turns.constLast() != old)
        publishCompletion(*snapshot);
    return true;
}

// Copies the thread as if the given turn were its last: for t2 out of t1, t2, t3 the copy holds t1
// and t2 and an empty queue.
std::optional<DelegationThread> DelegationCenter::threadSnapshot(const QString &threadID, const QString &turnID) const
{
    std::optional<DelegationThread> snapshot = thread(threadID);
    if (!snapshot)
        return std::nullopt;
    QList<DelegationTurn> &turns = snapshot->turns;
    const qsizetype index = std::find_if(turns.cbegin(), turns.cend(),
                                         [&](const DelegationTurn &turn) { return turn.id == turnID; })
        - turns.cbegin();
    if (index == turns.size())
        return std::nullopt;
    turns.resize(index + 1);
    snapshot->pending = PendingQueue();
    return snapshot;
}

// Waits, syncs and merges until the turn changes, is cancelled or the delays run out. Unlike
// followUpSyncs, it sleeps before the first sync and stops at the first change.
QCoro::Task<> DelegationCenter::awaitReply(QString threadID, QString turnID, CancellationToken token)
{
    const QPointer<DelegationCenter> self(this);
    Clock *clock = &m_clock;
    for (std::size_t attempt = 0;;) {
        try {
            QCoro::Task<> waiting = sleepFor(*clock, followUpDelays.at(attempt), token);
            co_await std::move(waiting);
        } catch (const CancellationError &) {
        }
        if (!self || token.isCancelled())
            co_return;
        if (const auto current = self->turn(threadID, turnID);
            current && current->status.kind() == DelegationTurnStatus::Kind::cancelled)
            co_return;
        QCoro::Task<bool> syncing = self->syncHistory(threadID);
        co_await std::move(syncing);
        if (!self)
            co_return;
        if (self->applyHistoryToTurn(threadID, turnID, true))
            co_return;
        // With three delays the attempts are 0, 1 and 2; stopping at 3 keeps followUpDelays.at()
        // in range.
        if (++attempt == followUpDelays.size())
            co_return;
    }
}

// Syncs at once and again after each delay, going on even when a merge has changed the turn, so
// that later additions to a reply are still picked up.
QCoro::Task<> DelegationCenter::followUpSyncs(QString threadID, QString turnID)
{
    const QPointer<DelegationCenter> self(this);
    Clock *clock = &m_clock;
    {
        QCoro::Task<bool> syncing = syncHistory(threadID);
        co_await std::move(syncing);
        if (!self)
            co_return;
        self->applyHistoryToTurn(threadID, turnID, true);
    }
    for (const auto delay : followUpDelays) {
        QCoro::Task<> waiting = sleepFor(*clock, delay);
        co_await std::move(waiting);
        if (!self)
            co_return;
        if (const auto current = self->turn(threadID, turnID);
            current && current->status.kind() == DelegationTurnStatus::Kind::cancelled)
            co_return;
        QCoro::Task<bool> syncing = self->syncHistory(threadID);
        co_await std::move(syncing);
        if (!self)
            co_return;
        self->applyHistoryToTurn(threadID, turnID, true);
    }
}

} // namespace nemba
