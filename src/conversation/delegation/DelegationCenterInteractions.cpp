// Questions and approvals of a turn: their form states, the bot's pending
// list merged in, answers, and stopping a turn.

#include "DelegationCenter.h"

#include "AgentQuestionState.h"

#include "BackendError.h"
#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcDelegation)

namespace {

const QString kNoLongerAvailable = QStringLiteral("This request is no longer available.");

// Matches an interaction in whatever state it is. The updates below check this first, because
// upsertInteraction adds an entry the turn lacks, and a newer turn must not gain a question of an
// older one.
bool holdsInteraction(const DelegationTurn &turn, const QString &interactionID)
{
    const QList<BackendInteraction> interactions = turnInteractions(turn.items);
    return std::any_of(interactions.cbegin(), interactions.cend(),
                       [&](const BackendInteraction &interaction) { return interaction.id == interactionID; });
}

// Unlike holdsInteraction, leaves settled ones out, so a second answer to the same question is
// refused before anything is sent.
bool holdsPendingInteraction(const DelegationTurn &turn, const QString &interactionID)
{
    const QList<BackendInteraction> interactions = pendingInteractions(turn.items);
    return std::any_of(interactions.cbegin(), interactions.cend(),
                       [&](const BackendInteraction &interaction) { return interaction.id == interactionID; });
}

void restoreFrom(AgentQuestionState &state, const BackendInteraction &interaction)
{
    if (const BackendQuestionInteraction *question = interaction.kind.asQuestion())
        state.restore(question->questions(), question->lockedAnswers());
}

} // namespace

// --- Question state -----------------------------------------------------------------------

std::shared_ptr<AgentQuestionState> DelegationCenter::questionState(const QString &threadID, const QString &turnID,
                                                                    const BackendInteraction &interaction)
{
    // Callers with the same thread, turn and interaction share one state object. A state already
    // there is returned untouched, without reading `interaction` again, so what has been entered
    // so far is kept; a new one is filled before it is stored.
    const InteractionStateKey key{threadID, turnID, interaction.id};
    if (const auto found = m_questionStates.constFind(key); found != m_questionStates.constEnd())
        return *found;
    auto state = std::make_shared<AgentQuestionState>();
    restoreFrom(*state, interaction);
    m_questionStates.insert(key, state);
    return state;
}

// --- Pending list -------------------------------------------------------------------------

QCoro::Task<bool> DelegationCenter::restorePendingInteractions(QString threadID, CancellationToken token)
{
    token.throwIfCancelled();
    const std::optional<DelegationThread> found = thread(threadID);
    // shouldAskForInteractions also refuses a thread without turns, which is what makes
    // turns.last() below valid.
    if (!found || !found->sessionID || !shouldAskForInteractions(*found))
        co_return false;
    const std::shared_ptr<AgentBackend> backend = m_registry.backend(found->backendID);
    if (!backend)
        co_return false;
    // Numbered before suspending. If this request takes 4 and an answer or a newer request changes
    // the number meanwhile, mergePendingInteractions finds the mismatch and drops the list.
    const int generation = m_pendingGeneration.value(threadID) + 1;
    m_pendingGeneration.insert(threadID, generation);
    const QString turnID = found->turns.last().id;

    const QPointer<DelegationCenter> self(this);
    QList<BackendInteraction> interactions;
    try {
        QCoro::Task<QList<BackendInteraction>> asking
            = untilCancelled(backend->pendingInteractions(*found->sessionID, token), token);
        interactions = co_await std::move(asking);
    } catch (...) {
        // The token decides whether this was a cancellation, not the type of the exception, since
        // a backend may report an aborted request in its own way.
        if (token.isCancelled())
            throw CancellationError();
        // Asked again on the next occasion; nothing to show the user.
        logDebug(QStringLiteral("Pending interactions could not be read: %1").arg(describeError(std::current_exception())),
                 lcDelegation());
        co_return false;
    }
    if (!self)
        co_return false;
    co_return self->mergePendingInteractions(interactions, threadID, turnID, generation);
}

// Brings the thread's last turn in line with the bot's list: listed interactions are upserted, and
// pending ones the list lacks are expired. True means the last turn ended up different and its
// chat was saved; a list that changes nothing gives false.
bool DelegationCenter::mergePendingInteractions(const QList<BackendInteraction> &interactions, const QString &threadID,
                                                const QString &turnID, int generation)
{
    // A streamed update, an answer or a newer fetch came in since the request.
    if (const auto current = m_pendingGeneration.constFind(threadID);
        current == m_pendingGeneration.constEnd() || *current != generation)
        return false;
    // Looked up again after every publication: an observer may have moved the thread on.
    const auto currentIndex = [this, &threadID, &turnID]() -> qsizetype {
        const qsizetype index = indexOfThread(threadID);
        return index >= 0 && m_threads.at(index).turns.last().id == turnID ? index : -1;
    };
    qsizetype index = currentIndex();
    if (index < 0 || m_threads.at(index).turns.last().status.kind() == DelegationTurnStatus::Kind::cancelled)
        return false;
    const DelegationTurn before = m_threads.at(index).turns.last();

    QSet<QString> listedIDs;
    for (const BackendInteraction &listed : interactions) {
        const InteractionStateKey key{threadID, turnID, listed.id};
        listedIDs.insert(listed.id);
        index = currentIndex();
        if (index < 0)
            return false;
        m_threads[index].turns.last().upsertInteraction(markAnsweredElsewhere(listed, key));
        publish();
        if (listed.kind.kind() == BackendInteractionKind::Kind::question) {
            // Refreshes a state that exists but creates none; questionState makes one from the
            // stored interaction when it is first wanted.
            if (const std::shared_ptr<AgentQuestionState> state = m_questionStates.value(key))
                restoreFrom(*state, listed);
        }
    }

    index = currentIndex();
    if (index < 0)
        return false;
    // Gathered first, because expireInteraction changes the turn these are drawn from. With q1, q2
    // and q3 pending, q1 listed and q2 answered here, just q3 expires: the bot no longer listing
    // q2 is the expected effect of the answer.
    QList<QString> vanished;
    for (const BackendInteraction &interaction : pendingInteractions(m_threads.at(index).turns.last().items)) {
        if (!listedIDs.contains(interaction.id)
            && !m_locallyAnswered.contains(InteractionStateKey{threadID, turnID, interaction.id}))
            vanished.append(interaction.id);
    }
    for (const QString &interactionID : std::as_const(vanished))
        expireInteraction(interactionID, threadID, turnID);

    // Here the thread is looked up without regard to the turn. If an observer has started a newer
    // turn, the last turn differs from `before` and the chat is saved as well.
    index = indexOfThread(threadID);
    if (index < 0 || m_threads.at(index).turns.last() == before)
        return false;
    saveNow(m_threads.at(index).chatID);
    return true;
}

// Closes an interaction that was settled without an answer recorded here: it becomes resolved,
// stamped with the current time, and its question state is dropped. An unknown turn or interaction
// leaves everything as it is.
void DelegationCenter::expireInteraction(const QString &interactionID, const QString &threadID, const QString &turnID)
{
    const std::optional<DelegationTurn> owner = turn(threadID, turnID);
    if (!owner)
        return;
    std::optional<BackendInteraction> closed;
    for (const BackendInteraction &interaction : turnInteractions(owner->items)) {
        if (interaction.id == interactionID) {
            closed = interaction;
            break;
        }
    }
    if (!closed)
        return;
    closed->status = BackendInteractionStatus::resolved;
    closed->updatedAt = now();
    updateThread(threadID, turnID, [&closed](DelegationThread &thread) {
        DelegationTurn &last = thread.turns.last();
        if (holdsInteraction(last, closed->id))
            last.upsertInteraction(*closed);
    });
    m_questionStates.remove(InteractionStateKey{threadID, turnID, interactionID});
}

// --- Answering ------------------------------------------------------------------------------

QCoro::Task<> DelegationCenter::answerInteraction(QString threadID, QString interactionID,
                                                  BackendInteractionResolution resolution, CancellationToken token)
{
    // Sends one answer for the last turn. An accepted answer is stored; a failed one is checked
    // against the bot's pending list, which decides between rethrowing the error and closing the
    // interaction quietly. Cancelling throws CancellationError unless the answer had already come
    // back.
    token.throwIfCancelled();
    const std::optional<DelegationThread> found = thread(threadID);
    if (!found || !found->sessionID
        || found->turns.last().status.kind() == DelegationTurnStatus::Kind::cancelled
        || !holdsPendingInteraction(found->turns.last(), interactionID))
        throw BackendError::unreachable(kNoLongerAvailable);
    const std::shared_ptr<AgentBackend> backend = m_registry.backend(found->backendID);
    if (!backend)
        throw BackendError::unreachable(kNoLongerAvailable);

    const QString sessionID = *found->sessionID;
    const QString turnID = found->turns.last().id;
    const InteractionStateKey key{threadID, turnID, interactionID};
    // Before sending: the bot's echo of the answer must not read as answered elsewhere.
    m_locallyAnswered.insert(key);

    const QPointer<DelegationCenter> self(this);
    std::optional<BackendInteraction> answered;
    // Held outside the handler because C++ forbids co_await inside a catch block, and a failure is
    // followed by another request to the bot.
    std::exception_ptr error;
    try {
        QCoro::Task<BackendInteraction> responding
            = untilCancelled(backend->respond(sessionID, interactionID, resolution, token), token);
        answered = co_await std::move(responding);
    } catch (...) {
        error = std::current_exception();
    }
    if (!answered && token.isCancelled()) {
        // Stopped on request: whatever the bot makes of it, its echo is news again.
        if (self)
            self->m_locallyAnswered.remove(key);
        throw CancellationError();
    }
    if (answered) {
        if (!self)
            co_return;
        self->updateThread(threadID, turnID, [&answered](DelegationThread &thread) {
            DelegationTurn &last = thread.turns.last();
            if (holdsInteraction(last, answered->id))
                last.upsertInteraction(*answered);
        });
        // The key stays in m_locallyAnswered, so a later pending list that lacks this question
        // does not expire it.
        self->m_questionStates.remove(InteractionStateKey{threadID, turnID, answered->id});
        // A pending list asked for before the answer would undo it.
        self->bumpPendingGeneration(threadID);
        co_return;
    }

    // A failed send does not show whether the question is still open; it may have arrived with
    // just the reply lost. The bot's own list is asked before the error is reported.
    QCoro::Task<std::optional<bool>> checking = interactionStillPending(interactionID, sessionID, backend, token);
    const std::optional<bool> stillPending = co_await std::move(checking);
    // interactionStillPending turns a cancellation into nullopt like other failures, so the token
    // has to be asked here.
    if (token.isCancelled()) {
        if (self)
            self->m_locallyAnswered.remove(key);
        throw CancellationError();
    }
    if (!self)
        std::rethrow_exception(error);
    // An unreadable list counts as still pending, so the error is not hidden on a guess. If the
    // answer to q2 failed, a list with q1 and q2 rethrows, while a list with q1 alone closes q2
    // without an error.
    if (stillPending.value_or(true)) {
        self->m_locallyAnswered.remove(key);
        std::rethrow_exception(error);
    }
    // Settled some other way while the answer was under way: nothing left to report.
    self->expireInteraction(interactionID, threadID, turnID);
    self->bumpPendingGeneration(threadID);
}

// False means the list was read and lacks the interaction; nullopt means it could not be read.
// Holding the backend by shared pointer keeps it alive across the wait.
QCoro::Task<std::optional<bool>> DelegationCenter::interactionStillPending(QString interactionID, QString sessionID,
                                                                           std::shared_ptr<AgentBackend> backend,
                                                                           CancellationToken token)
{
    QList<BackendInteraction> listed;
    try {
        QCoro::Task<QList<BackendInteraction>> asking
            = untilCancelled(backend->pendingInteractions(sessionID, token), token);
        listed = co_await std::move(asking);
    } catch (...) {
        logDebug(QStringLiteral("Pending interactions could not be read: %1").arg(describeError(std::current_exception())),
                 lcDelegation());
        co_return std::nullopt;
    }
    const bool listedHere = std::any_of(listed.cbegin(), listed.cend(),
                                        [&](const BackendInteraction &interaction) { return interaction.id == interactionID; });
    co_return listedHere;
}

// --- Stopping -----------------------------------------------------------------------------

void DelegationCenter::cancelTurn(const QString &threadID, const std::optional<QString> &turnID)
{
    // Stops the thread's last turn, which is also what a missing turn id stands for. The local
    // state is settled before returning, without waiting for the bot.
    const qsizetype index = indexOfThread(threadID);
    if (index < 0)
        return;
    const QString lastTurnID = m_threads.at(index).turns.last().id;
    // A card of an earlier turn.
    if (turnID && *turnID != lastTurnID)
        return;

    // The runner resumes later, finds its turn no longer running and stops
    // quietly; cancelling its token also stops the bot's send.
    if (const auto running = m_running.constFind(threadID);
        running != m_running.constEnd() && running->turnID == lastTurnID) {
        running->work.cancel();
        clearRunning(threadID, lastTurnID);
    }
    m_deltaBuffer.remove(DelegationThreadTurn{threadID, lastTurnID});
    const bool discardedQueue = !m_threads.at(index).pending.isEmpty();
    m_threads[index].pending.entries.clear();
    const QList<QString> cancelled = expireOpenInteractions(index);

    const QString chatID = m_threads.at(index).chatID;
    // A turn that had already ended keeps its status and finish time and is not announced again.
    // Stopping a completed turn with two queued messages empties the queue and marks the chat for
    // saving.
    if (m_threads.at(index).turns.last().status.kind() != DelegationTurnStatus::Kind::running) {
        if (discardedQueue || !cancelled.isEmpty())
            markDirty(chatID);
        return;
    }
    DelegationThread &thread = m_threads[index];
    // Tools, status and finish time are all set before publish(), so observers do not see a
    // cancelled turn that is half settled.
    thread.turns.last().settleOpenTools(DelegationTurnStatus::cancelled());
    thread.setLastTurnStatus(DelegationTurnStatus::cancelled());
    thread.setLastTurnFinishedAt(now());
    publish();
    saveNow(chatID);
    publishCompletion(m_threads.at(index));
}

} // namespace nemba
