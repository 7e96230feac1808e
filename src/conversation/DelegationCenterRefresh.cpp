// Bringing threads up to date with what their bots know.

#include "DelegationCenter.h"

namespace nemba {

// Decides from the last turn alone. A running turn is worth asking about and a cancelled one is
// not; a completed turn with an answer needs nothing more. A failed turn, or a completed one
// without an answer, counts only while its finish is less than the interaction window ago.
bool DelegationCenter::shouldAskForInteractions(const DelegationThread &thread) const
{
    if (thread.turns.isEmpty())
        return false;
    const DelegationTurn &last = thread.turns.constLast();
    switch (last.status.kind()) {
    case DelegationTurnStatus::Kind::running:
        return true;
    case DelegationTurnStatus::Kind::cancelled:
        return false;
    case DelegationTurnStatus::Kind::completed:
        if (last.answerText())
            return false;
        break;
    case DelegationTurnStatus::Kind::failed:
        break;
    }
    if (!last.finishedAt)
        return false;
    return last.finishedAt->msecsTo(now()) < std::chrono::milliseconds(interactionWindow).count();
}

// False also covers an unknown thread, a thread removed while syncing and a center destroyed
// meanwhile, so it does not prove that the history held nothing new.
QCoro::Task<bool> DelegationCenter::refreshFromHistory(QString threadID)
{
    if (indexOfThread(threadID) < 0)
        co_return false;
    const QPointer<DelegationCenter> self(this);
    QCoro::Task<bool> syncing = syncHistory(threadID);
    co_await std::move(syncing);
    if (!self)
        co_return false;
    const std::optional<DelegationThread> thread = self->thread(threadID);
    if (!thread)
        co_return false;
    QList<QString> turnIDs;
    turnIDs.reserve(thread->turns.size());
    for (const DelegationTurn &turn : thread->turns)
        turnIDs.append(turn.id);
    bool changed = false;
    // The call stands left of the ||, so every turn is applied even after one has changed;
    // swapped, the first change would skip the rest.
    for (const QString &turnID : std::as_const(turnIDs))
        changed = self->applyHistoryToTurn(threadID, turnID, true) || changed;
    co_return changed;
}

QCoro::Task<bool> DelegationCenter::resync(QString chatID)
{
    // Ids are gathered before the first wait because m_threads may change while a refresh is
    // suspended.
    QList<QString> threadIDs;
    for (const DelegationThread &thread : std::as_const(m_threads)) {
        if (thread.chatID == chatID && thread.sessionID)
            threadIDs.append(thread.id);
    }
    const QPointer<DelegationCenter> self(this);
    bool changed = false;
    for (const QString &threadID : std::as_const(threadIDs)) {
        if (!self)
            co_return changed;
        QCoro::Task<bool> refreshing = self->refreshFromHistory(threadID);
        changed = co_await std::move(refreshing) || changed;
    }
    co_return changed;
}

} // namespace nemba
