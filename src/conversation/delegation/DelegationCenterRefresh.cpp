// Bringing threads up to date with what their bots know.

#include "DelegationCenter.h"

#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

namespace nemba {

namespace {
NEMBA_LOGGING_CATEGORY(lcRefresh, "delegation")
} // namespace

// Decides whether the bot may still be waiting for the user. A running turn may, a cancelled one
// may not. A failed turn, or a completed one without answer text, is asked about until
// interactionWindow has passed since it finished.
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
    // A turn that ended exactly interactionWindow ago is already out. One stamped later than
    // now(), say after the clock was set back, gives a negative span and counts as within.
    return last.finishedAt->msecsTo(now()) < std::chrono::milliseconds(interactionWindow).count();
}

// Syncs the conversation once, then merges it into every turn in order. The sync's own result is
// ignored, because turns may still lack what an earlier sync stored; the value returned tells
// whether some turn changed.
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
    // The call stands left of ||, so a change in turn 0 does not keep turn 1 from being merged.
    // `i` is passed as the place to look first.
    for (qsizetype i = 0; i < turnIDs.size(); ++i)
        changed = self->applyHistoryToTurn(threadID, turnIDs.at(i), true, i) || changed;
    co_return changed;
}

QCoro::Task<bool> DelegationCenter::resync(QString chatID)
{
    // Ids are gathered before the first wait, since m_threads may change during it and would upset
    // a loop over the list itself.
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

// Runs a full pass, then one refreshVisibleChat per period until the token is cancelled or the
// center is gone. The first pass reads histories through resync, which includes threads with a
// running turn; the later ones leave those out.
QCoro::Task<> DelegationCenter::syncVisibleChat(QString chatID, CancellationToken token)
{
    const QPointer<DelegationCenter> self(this);
    Clock *clock = &m_clock;
    {
        QCoro::Task<> configuring = refreshSessionConfigurations(chatID, token);
        co_await std::move(configuring);
    }
    if (!self)
        co_return;
    {
        QCoro::Task<bool> resyncing = self->resync(chatID);
        co_await std::move(resyncing);
    }
    if (!self)
        co_return;
    {
        QCoro::Task<> asking = self->refreshChatInteractions(chatID, token);
        co_await std::move(asking);
    }
    for (;;) {
        if (token.isCancelled() || !self)
            co_return;
        try {
            QCoro::Task<> waiting = sleepFor(*clock, visibleChatPeriod, token);
            co_await std::move(waiting);
        } catch (const CancellationError &) {
        }
        if (token.isCancelled() || !self)
            co_return;
        QCoro::Task<bool> ticking = self->refreshVisibleChat(chatID, token);
        // refreshVisibleChat gives true on every path, even when the center has vanished, so it is
        // the token and pointer checks around it that end the loop.
        const bool goOn = co_await std::move(ticking);
        if (!goOn || token.isCancelled())
            co_return;
    }
}

QCoro::Task<bool> DelegationCenter::refreshVisibleChat(QString chatID, CancellationToken token)
{
    const QPointer<DelegationCenter> self(this);
    {
        QCoro::Task<> configuring = refreshSessionConfigurations(chatID, token);
        co_await std::move(configuring);
    }
    if (!self)
        co_return true;
    QList<QString> threadIDs;
    for (const DelegationThread &thread : self->threadsInChat(chatID)) {
        // A running turn is the runner's to keep current.
        if (!thread.turns.isEmpty() && thread.turns.constLast().status.kind() != DelegationTurnStatus::Kind::running)
            threadIDs.append(thread.id);
    }
    for (const QString &threadID : std::as_const(threadIDs)) {
        if (!self)
            co_return true;
        QCoro::Task<bool> refreshing = self->refreshFromHistory(threadID);
        co_await std::move(refreshing);
    }
    if (!self)
        co_return true;
    // Asked after the histories: a reply merged above makes shouldAskForInteractions refuse that
    // thread, which spares a request.
    QCoro::Task<> asking = self->refreshChatInteractions(chatID, token);
    co_await std::move(asking);
    co_return true;
}

// Sessions are listed once per backend, not per thread: three threads on two backends cost two
// listings. Threads without a session are skipped, having nothing to match.
QCoro::Task<> DelegationCenter::refreshSessionConfigurations(QString chatID, CancellationToken token)
{
    const QPointer<DelegationCenter> self(this);
    const QList<DelegationThread> working = threadsInChat(chatID);
    QList<BackendID> backendIDs;
    for (const DelegationThread &thread : working) {
        if (thread.sessionID && !backendIDs.contains(thread.backendID))
            backendIDs.append(thread.backendID);
    }
    for (const BackendID &backendID : std::as_const(backendIDs)) {
        if (!self)
            co_return;
        const std::shared_ptr<AgentBackend> backend = self->m_registry.backend(backendID);
        if (!backend)
            continue;
        QList<BackendSession> sessions;
        try {
            QCoro::Task<QList<BackendSession>> listing = backend->listSessions(token);
            sessions = co_await std::move(listing);
        } catch (...) {
            // Nothing to show for it: the next tick tries again.
            logDebug(QStringLiteral("Listing a bot's sessions failed: %1").arg(describeError(std::current_exception())),
                     lcRefresh());
            // One backend failing does not keep the others from being asked.
            continue;
        }
        if (!self)
            co_return;
        // A listing should name each session once; where it does not, the first entry counts.
        QHash<QString, BackendSessionConfiguration> configurations;
        for (const BackendSession &session : std::as_const(sessions)) {
            if (!configurations.contains(session.id))
                configurations.insert(session.id, session.configuration);
        }
        const BackendSessionConfigurationCapabilities capabilities = self->sessionCapabilities(backendID);
        for (const DelegationThread &thread : working) {
            if (thread.backendID != backendID || !thread.sessionID)
                continue;
            const auto listed = configurations.constFind(*thread.sessionID);
            // A session the listing does not name keeps the configuration it has.
            if (listed != configurations.constEnd())
                self->applyReportedConfiguration(thread.id, std::nullopt, *listed, capabilities);
        }
    }
}

// Asks one thread after another. restorePendingInteractions checks again whether to ask, as a
// thread may have moved on while an earlier one was awaited. Its CancellationError is not caught
// here, so cancelling skips the remaining threads and reaches the caller.
QCoro::Task<> DelegationCenter::refreshChatInteractions(QString chatID, CancellationToken token)
{
    const QPointer<DelegationCenter> self(this);
    QList<QString> threadIDs;
    for (const DelegationThread &thread : threadsInChat(chatID)) {
        if (shouldAskForInteractions(thread))
            threadIDs.append(thread.id);
    }
    for (const QString &threadID : std::as_const(threadIDs)) {
        if (!self)
            co_return;
        QCoro::Task<bool> restoring = self->restorePendingInteractions(threadID, token);
        co_await std::move(restoring);
    }
}

} // namespace nemba
