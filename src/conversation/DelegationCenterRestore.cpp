// Bringing back what the previous run left on disk, and learning afterwards
// what became of the turns it could not finish.

#include "DelegationCenter.h"

#include "DelegationStore.h"

#include "foundation/AsyncToolkit.h"

namespace nemba {

namespace {

const QString closedBeforeFinishing = QStringLiteral("The app closed before this finished.");

} // namespace

// Replaces the threads in memory with the stored ones, settles what the previous run left open,
// rebuilds the key index and queues the recovery. Only a thread's last turn is checked for a
// running state.
void DelegationCenter::restoreThreads()
{
    m_threads = m_store.load();
    // One time for every question and approval the previous run left waiting.
    const QDateTime settledAt = now();
    QSet<QString> changedChats;
    QList<QString> interruptedThreadIDs;
    for (DelegationThread &thread : m_threads) {
        // Copy from before the repairs; comparing with it below marks only chats whose threads
        // really changed.
        const DelegationThread loaded = thread;
        thread.normalizeRestoredTools();
        thread.fillFinishDates();
        if (!thread.turns.isEmpty()) {
            DelegationTurn &last = thread.turns.last();
            if (last.status.kind() != DelegationTurnStatus::Kind::running) {
                // A turn can have ended with a question still open, which nobody can answer now;
                // its status stays as it is.
                if (last.pendingInteraction())
                    last.settlePendingInteractions(BackendInteractionStatus::cancelled, settledAt);
            } else {
                last.settlePendingInteractions(BackendInteractionStatus::cancelled, settledAt);
                // Open tools stay as they were: the bot's history may still close them.
                thread.setLastTurnStatus(DelegationTurnStatus::failed(closedBeforeFinishing));
                // Set after fillFinishDates has run, since this turn only just stopped counting as
                // running.
                thread.setLastTurnFinishedAt(now());
                interruptedThreadIDs.append(thread.id);
            }
        }
        if (thread != loaded)
            changedChats.insert(thread.chatID);
        // Only threads with a session enter the index; if two share chat and bot, the later one in
        // the list wins.
        if (thread.sessionID)
            m_threadIDsByKey.insert(DelegationThreadKey{thread.chatID, thread.backendID}, thread.id);
    }
    for (const QString &chatID : std::as_const(changedChats))
        markDirty(chatID);

    QList<QString> queuedThreadIDs;
    for (const DelegationThread &thread : std::as_const(m_threads)) {
        if (!thread.pending.isEmpty())
            queuedThreadIDs.append(thread.id);
    }
    if (interruptedThreadIDs.isEmpty() && queuedThreadIDs.isEmpty())
        return;
    // Started from the event loop, once the center is built and its owner listens.
    QMetaObject::invokeMethod(
        this,
        [this, interruptedThreadIDs, queuedThreadIDs] {
            // The recovery outlives this call and suspends, so it holds a guarded pointer that
            // turns null when the center is destroyed.
            const QPointer<DelegationCenter> self(this);
            startTask([self, interruptedThreadIDs, queuedThreadIDs](CancellationToken) {
                return recoverInterruptedTurns(self, interruptedThreadIDs, queuedThreadIDs);
            });
        },
        Qt::QueuedConnection);
}

// Handles one thread at a time, and checks self after each wait because the center may be gone by
// then. Queued requests start only after all interrupted threads have been looked at.
QCoro::Task<> DelegationCenter::recoverInterruptedTurns(QPointer<DelegationCenter> self,
                                                         QList<QString> interruptedThreadIDs,
                                                         QList<QString> queuedThreadIDs)
{
    for (const QString &threadID : std::as_const(interruptedThreadIDs)) {
        if (!self)
            co_return;
        QCoro::Task<bool> refreshing = self->refreshFromHistory(threadID);
        const bool refreshed = co_await std::move(refreshing);
        if (!self)
            co_return;
        // The history supplied the answer, so there are no open questions to fetch and no failure
        // to announce.
        if (const std::optional<DelegationThread> thread = self->thread(threadID);
            thread && !thread->turns.isEmpty() && thread->turns.constLast().status.kind() == DelegationTurnStatus::Kind::completed
            && thread->turns.constLast().answerText())
            continue;
        QCoro::Task<bool> restoring = self->restorePendingInteractions(threadID);
        const bool restored = co_await std::move(restoring);
        if (!self)
            co_return;
        // Only a thread that neither step changed is announced here. For example, a turn marked
        // failed at restore, with no news in its history and no restored question, is published
        // with that failure.
        if (refreshed || restored)
            continue;
        if (const std::optional<DelegationThread> thread = self->thread(threadID))
            self->publishCompletion(*thread);
    }
    for (const QString &threadID : std::as_const(queuedThreadIDs)) {
        if (!self)
            co_return;
        self->startNextPending(threadID);
    }
}

} // namespace nemba
