/*
 * Supplies the default behaviour of every operation a back end may leave out. Most defaults return
 * a task that fails with an unsupported error, and the others forward to a simpler virtual
 * operation, so overriding the simpler one also serves its richer variants. The methods are plain
 * functions that hand on a task from a helper or another method; only the helpers are coroutines.
 */
#include "AgentBackend.h"

#include "BackendError.h"

namespace nemba {

namespace {

// The sentence is taken by value so that it lives in the coroutine's own frame.
QCoro::Task<> refuseWith(QString sentence)
{
    throw BackendError::unsupported(std::move(sentence));
    // Never reached, but it makes this function a coroutine. Without it the throw would escape
    // from the call itself; as it is, the task stores the exception and rethrows it to whoever
    // awaits.
    co_return;
}

// A task that fails with the refusal when awaited, like any other failure.
template<typename T>
QCoro::Task<T> refusal(QString sentence)
{
    // This await always throws, so no T has to be made and T needs no default constructor. The
    // unreachable marker below holds only as long as refuseWith cannot finish normally.
    co_await refuseWith(std::move(sentence));
    Q_UNREACHABLE();
}

// The inner task already has the right type here and is passed on without a second coroutine. This
// specialization must stand before the first use of refusal<void>, which would otherwise
// instantiate the general template.
template<>
QCoro::Task<> refusal<void>(QString sentence)
{
    return refuseWith(std::move(sentence));
}

// The task is already complete when returned, because a QCoro task starts running at once and
// nothing in this body waits.
QCoro::Task<> succeed()
{
    co_return;
}

// Owns the listing task and a copy of the origin, so both outlive the call that made them. If the
// listing fails, its exception passes through unchanged.
QCoro::Task<QList<BackendSession>> keepingOrigin(QCoro::Task<QList<BackendSession>> listing, BackendSessionOrigin origin)
{
    QList<BackendSession> sessions = co_await std::move(listing);
    // An absent origin is unequal to any value, so such sessions are removed too. With origins [x,
    // none, y, x] and x requested, the first and last remain, in that order.
    sessions.removeIf([origin](const BackendSession &session) { return session.origin != origin; });
    co_return sessions;
}

} // namespace

QCoro::Task<QList<BackendSession>> AgentBackend::listSessions(CancellationToken)
{
    return refusal<QList<BackendSession>>(QStringLiteral("This bot does not list its sessions."));
}

QCoro::Task<QList<BackendSession>> AgentBackend::listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken token)
{
    // The call is virtual, so a back end that overrides only listSessions gets filtering as well,
    // and one that overrides neither refuses with the sentence of listSessions.
    return keepingOrigin(listSessions(std::move(token)), origin);
}

QCoro::Task<QList<BackendRoutine>> AgentBackend::routines(CancellationToken)
{
    return refusal<QList<BackendRoutine>>(QStringLiteral("This bot does not expose its routines."));
}

QCoro::Task<BackendRoutine> AgentBackend::createRoutine(BackendRoutineDraft, CancellationToken)
{
    return refusal<BackendRoutine>(QStringLiteral("This bot does not create routines from Nemba."));
}

QCoro::Task<BackendRoutine> AgentBackend::updateRoutine(QString, BackendRoutineDraft, CancellationToken)
{
    return refusal<BackendRoutine>(QStringLiteral("This bot does not edit routines from Nemba."));
}

QCoro::Task<BackendRoutine> AgentBackend::setRoutineEnabled(QString, bool, CancellationToken)
{
    return refusal<BackendRoutine>(QStringLiteral("This bot does not pause or resume routines from Nemba."));
}

QCoro::Task<BackendRoutineRun> AgentBackend::runRoutine(QString, CancellationToken)
{
    return refusal<BackendRoutineRun>(QStringLiteral("This bot does not run a routine on request."));
}

QCoro::Task<> AgentBackend::deleteRoutine(QString, CancellationToken)
{
    return refusal<void>(QStringLiteral("This bot does not delete routines from Nemba."));
}

QCoro::Task<QList<BackendRoutineRun>> AgentBackend::routineRuns(QString, qint64, CancellationToken)
{
    return refusal<QList<BackendRoutineRun>>(QStringLiteral("This bot does not list a routine's runs."));
}

QCoro::Task<BackendSession> AgentBackend::createSessionWithKey(QString title, std::optional<QString> instructions,
                                                               QString, CancellationToken token)
{
    // The key ends here: two calls with the same key become two independent createSession calls. A
    // back end that has to recognise a repeated request must override this method.
    return createSession(std::move(title), std::move(instructions), std::move(token));
}

QCoro::Task<BackendSession> AgentBackend::createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                   BackendSessionConfigurationChange,
                                                                   QString idempotencyKey, CancellationToken token)
{
    // Goes through the keyed variant and not straight to createSession, so that an override which
    // honours the key still receives it. The configuration is dropped without an error.
    return createSessionWithKey(std::move(title), std::move(instructions), std::move(idempotencyKey),
                                std::move(token));
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> AgentBackend::history(QString, CancellationToken)
{
    return refusal<QList<ConversationTurn<BackendFile>>>(
        QStringLiteral("This bot does not expose conversation history."));
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> AgentBackend::refreshHistory(QString sessionID,
                                                                               QList<ConversationTurn<BackendFile>>,
                                                                               CancellationToken token)
{
    // Without an override of history this fails with that method's refusal, so callers see the
    // same sentence for both operations.
    return history(std::move(sessionID), std::move(token));
}

QCoro::Task<QByteArray> AgentBackend::loadFile(BackendFileHandle, QString, CancellationToken)
{
    return refusal<QByteArray>(QStringLiteral("This agent does not load generated files."));
}

QCoro::Task<QByteArray> AgentBackend::loadFileVariant(BackendFileHandle handle, QString sessionID, FileRepresentation,
                                                      CancellationToken token)
{
    // The caller gets whatever loadFile yields, whichever representation was asked for, and should
    // not assume that the bytes are a reduced variant.
    return loadFile(std::move(handle), std::move(sessionID), std::move(token));
}

QCoro::Task<BackendInteraction> AgentBackend::respond(QString, QString, BackendInteractionResolution, CancellationToken)
{
    return refusal<BackendInteraction>(QStringLiteral("This bot does not accept interaction responses."));
}

QCoro::Task<QList<BackendInteraction>> AgentBackend::pendingInteractions(QString, CancellationToken)
{
    return refusal<QList<BackendInteraction>>(QStringLiteral("This bot does not list pending interactions."));
}

QCoro::Task<> AgentBackend::renameSession(QString, QString, CancellationToken)
{
    return refusal<void>(QStringLiteral("This bot does not rename sessions."));
}

QCoro::Task<> AgentBackend::setSessionHidden(QString, bool, CancellationToken)
{
    // Unlike renaming and deleting, hiding does not refuse. Success here therefore does not show
    // that the agent recorded anything.
    return succeed();
}

QCoro::Task<> AgentBackend::deleteSession(QString, CancellationToken)
{
    return refusal<void>(QStringLiteral("This bot does not delete sessions."));
}

} // namespace nemba
