// Bringing back what the previous run left on disk, and learning afterwards
// what became of the turns it could not finish.

#include "DelegationCenter.h"

#include "BackendLocation.h"

#include "BackendRegistry.h"
#include "DelegationStore.h"

#include "foundation/async/AsyncToolkit.h"

namespace nemba {

// Loads the saved threads, settles what cannot go on without the previous process, and queues the
// recovery of interrupted turns and waiting messages. m_threads is replaced as a whole, so this
// has to run before threads are created or changed.
void DelegationCenter::restoreThreads()
{
    m_threads = m_store.load();
    // One time for every question and approval the previous run left waiting.
    const QDateTime settledAt = now();
    QSet<QString> changedChats;
    QList<QString> interruptedThreadIDs;
    for (DelegationThread &thread : m_threads) {
        // Kept for comparison, so that chats whose threads needed no repair are not written again.
        const DelegationThread loaded = thread;
        thread.normalizeRestoredTools();
        thread.fillFinishDates();
        if (!thread.turns.isEmpty()) {
            DelegationTurn &last = thread.turns.last();
            if (last.status.kind() != DelegationTurnStatus::Kind::running) {
                if (last.pendingInteraction())
                    last.settlePendingInteractions(BackendInteractionStatus::cancelled, settledAt);
            } else {
                last.settlePendingInteractions(BackendInteractionStatus::cancelled, settledAt);
                // Open tools stay as they were: the bot's history may still close them.
                // Counted up to the quit when the previous run stamped it, else up to now.
                const QDateTime stopped = last.finishedAt.value_or(now());
                // No runner outlived the previous process, so a turn still marked running is
                // closed. That is provisional: recoverInterruptedTurns may yet complete it from
                // the bot's history.
                thread.setLastTurnStatus(DelegationTurnStatus::closedBeforeFinishing());
                thread.setLastTurnFinishedAt(stopped);
                interruptedThreadIDs.append(thread.id);
            }
        }
        if (thread != loaded)
            changedChats.insert(thread.chatID);
        // Makes the thread findable by chat and bot. If two threads with sessions share both, the
        // later one in the list takes the place.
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
            // With `this` as context object, Qt drops the queued call if the center is destroyed
            // first. The task may run past that point, hence the guarded pointer it carries.
            const QPointer<DelegationCenter> self(this);
            startTask([self, interruptedThreadIDs, queuedThreadIDs](CancellationToken) {
                return recoverInterruptedTurns(self, interruptedThreadIDs, queuedThreadIDs);
            });
        },
        Qt::QueuedConnection);
}

// For each interrupted thread, reads the history first and asks for open questions unless a reply
// was found. Queued messages start after all of that, so a follow-up is not sent before the turn
// ahead of it has been looked up.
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
        if (const std::optional<DelegationThread> thread = self->thread(threadID);
            thread && !thread->turns.isEmpty() && thread->turns.constLast().status.kind() == DelegationTurnStatus::Kind::completed
            && thread->turns.constLast().answerText())
            continue;
        QCoro::Task<bool> restoring = self->restorePendingInteractions(threadID);
        const bool restored = co_await std::move(restoring);
        if (!self)
            co_return;
        // A change from the history has been through applyHistoryToTurn, which does its own
        // announcing, and a restored question leaves something for the user to answer. If neither
        // came, the thread is announced as it stands.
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

void DelegationCenter::awaitComputerReturn(const QString &threadID, const BackendID &backendID)
{
    // A bot still shown connected is about to be found offline; recovery waits for its return.
    m_threadsAwaitingComputer.insert(threadID, AwaitedBot{backendID, !m_registry.status(backendID).isConnected()});
}

// Gives the name of the paired computer a bot is waiting for, or nullopt if there is none to wait
// for: the bot has no configuration, is not managed or runs locally, or its computer is unpaired
// or connected.
std::optional<QString> DelegationCenter::awaitedComputer(const BackendID &backendID) const
{
    const std::optional<BackendConfiguration> configuration = m_registry.configuration(backendID);
    if (!configuration || !configuration->isManaged() || configuration->computerID() == localComputerID)
        return std::nullopt;
    const std::optional<PairedComputer> computer = m_registry.pairedComputer(configuration->computerID().value_or(QString()));
    if (!computer)
        return std::nullopt;
    const std::optional<PairedComputerStatus> status = m_registry.pairedComputerStatus(computer->id);
    // A computer without a known status counts as not connected, so it is waited for.
    if (status && status->kind() == PairedComputerStatus::Kind::connected)
        return std::nullopt;
    return computer->name;
}

// Writes just the threads whose wait changed and publishes once at most. A turn that is no longer
// running compares against nullopt, which clears a name left from its wait.
void DelegationCenter::refreshComputerWaits()
{
    bool changed = false;
    for (qsizetype index = 0; index < m_threads.size(); ++index) {
        const DelegationThread &thread = m_threads.at(index);
        if (thread.turns.isEmpty())
            continue;
        const DelegationTurn &last = thread.turns.constLast();
        const std::optional<QString> waiting = last.status.kind() == DelegationTurnStatus::Kind::running
            ? awaitedComputer(thread.backendID)
            : std::nullopt;
        if (waiting == last.waitingFor)
            continue;
        m_threads[index].turns.last().waitingFor = waiting;
        changed = true;
    }
    if (changed)
        publish();
}

// A bot counts as returned after being seen offline and then connected. Added while connected, it
// is kept on a connected check, marked on an offline one, and taken out on the next connected one;
// without the mark the first check would recover too early.
void DelegationCenter::recoverTurnsOfReturnedBots()
{
    QList<QString> returned;
    for (auto it = m_threadsAwaitingComputer.begin(); it != m_threadsAwaitingComputer.end();) {
        const bool connected = m_registry.status(it->backendID).isConnected();
        if (connected && it->seenOffline) {
            returned.append(it.key());
            // erase() gives the following entry, so the increment below must be skipped.
            it = m_threadsAwaitingComputer.erase(it);
            continue;
        }
        if (!connected)
            it->seenOffline = true;
        ++it;
    }
    if (returned.isEmpty())
        return;
    const QPointer<DelegationCenter> self(this);
    startTask([self, returned](CancellationToken) { return recoverOutageTurns(self, returned); });
}

QCoro::Task<> DelegationCenter::recoverOutageTurns(QPointer<DelegationCenter> self, QList<QString> threadIDs)
{
    for (const QString &threadID : std::as_const(threadIDs)) {
        if (!self)
            co_return;
        // First what the bot still waits on (asked for before or while the
        // link was down): a reply from the history would end the asking.
        QCoro::Task<bool> restoring = self->restorePendingInteractions(threadID);
        (void)co_await std::move(restoring);
        if (!self)
            co_return;
        // The result is not needed, since applyHistoryToTurn publishes and announces what it
        // changes.
        QCoro::Task<bool> refreshing = self->refreshFromHistory(threadID);
        (void)co_await std::move(refreshing);
    }
}

} // namespace nemba
