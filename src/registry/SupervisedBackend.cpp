/*
 * Runs each operation on the adapter the registry resolves for one bot and tells the registry how
 * it went. The public methods are thin: they pack their arguments into a lambda and hand it to one
 * of three paths. forward() resolves an adapter and runs the lambda on it, sendTurn() does the
 * same while listing the turn in m_activeSends, and forwardInSession() looks in that list first so
 * that it can join the running turn's instance. All three end in runReported(), the one place that
 * calls the adapter and reports outcomes. m_activeSends and m_lastTurn change only in sendTurn()
 * and have no lock, so everything must stay on one thread.
 */
#include "SupervisedBackend.h"

#include "BackendRegistry.h"
#include "RegistryTexts.h"

#include "BackendError.h"
#include "foundation/async/AsyncToolkit.h"

#include <exception>
#include <optional>
#include <type_traits>

namespace nemba {

// The object must belong to a shared_ptr from the start, because the operations call
// shared_from_this(), which throws std::bad_weak_ptr on an object that no shared_ptr owns. The
// constructor has to be public for make_shared to reach it; the private Passkey type keeps it
// reserved for this function.
std::shared_ptr<SupervisedBackend> SupervisedBackend::create(BackendID id, BackendDescriptor descriptor,
                                                             BackendRegistry &registry)
{
    return std::make_shared<SupervisedBackend>(Passkey(), std::move(id), std::move(descriptor), registry);
}

SupervisedBackend::SupervisedBackend(Passkey, BackendID id, BackendDescriptor descriptor, BackendRegistry &registry)
    : m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_registry(&registry)
{
}

// First step of forward() and sendTurn(), and of forwardInSession() when the session has no turn
// in flight. What it throws goes straight to the caller: runReported() has not begun, so this
// class records nothing against an adapter.
QCoro::Task<ResolvedAgentAdapter> SupervisedBackend::resolve(Self self, CancellationToken token)
{
    // A call that is already cancelled ends here, before the registry is asked for anything.
    token.throwIfCancelled();
    // A QPointer reads as null once its object is destroyed, so this is tested on each resolve
    // rather than once at construction.
    if (!self->m_registry)
        throw BackendError::unreachable(registryText::noLongerSetUp);
    // The connection attempt is shared with other callers: stop waiting on it, not it.
    co_return co_await untilCancelled(self->m_registry->resolveAdapter(self->m_id), token);
}

// Runs the operation once on the given instance and settles its outcome in a fixed order:
// cancellation, report, then result or exception. `backend` is taken by value so that the
// coroutine frame keeps the instance alive while the operation works on a bare reference to it,
// even if the registry has moved on to another adapter. It must not be null. `operation` stays in
// the frame as well, together with its captured arguments.
template<typename T>
QCoro::Task<T> SupervisedBackend::runReported(Self self, std::shared_ptr<AgentBackend> backend, QUuid generation,
                                              CancellationToken token, Operation<T> operation, Reach reach)
{
    // The outcome is stored instead of leaving at once, so that success and failure both pass
    // through the reporting below. After the try block exactly one of `error` and `result` is set.
    std::exception_ptr error;
    // std::optional<void> is not a valid type, so a void operation gets a bool that nobody reads.
    // For other types the optional spares T a default constructor.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            // The operation gets a copy of the token, since isCancelled() is asked of this one
            // after the await.
            co_await operation(*backend, token);
            result.emplace(true);
        } else {
            result.emplace(co_await operation(*backend, token));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A failure after the caller cancelled is the stop it asked for (a closed
    // stream, an aborted request), not a sign that the bot is unwell.
    if (error && token.isCancelled())
        throw CancellationError();
    // Reported before the caller sees the outcome; the registry decides what
    // counts. Sessions a back end keeps on this computer answer without the
    // bot, so their success says nothing about it.
    if (self->m_registry) {
        // The registry is tested again above because it may have been destroyed during the await;
        // the caller then still gets its outcome, only unreported. A failure is recorded whatever
        // the reach. A success of capabilities() is always recorded, while one of listSessions()
        // is recorded if keepsSessionsLocally() is false and skipped if it is true.
        if (error)
            self->m_registry->recordAdapterFailure(self->m_id, generation, error);
        else if (reach == Reach::bot || !backend->keepsSessionsLocally())
            self->m_registry->recordAdapterSuccess(self->m_id, generation);
    }
    // Rethrows the stored exception itself, so callers can still catch the adapter's own error
    // type.
    if (error)
        std::rethrow_exception(error);
    // `*result` is an lvalue and would be copied without the move. A void operation simply runs
    // off the end.
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

// Backend and generation are taken from one resolution, so a report cannot pair one instance with
// the generation of another.
template<typename T>
QCoro::Task<T> SupervisedBackend::forward(Self self, CancellationToken token, Operation<T> operation, Reach reach)
{
    // resolve() gets a copy of the token because runReported() still needs it; only that last use
    // moves it.
    const ResolvedAgentAdapter adapter = co_await resolve(self, token);
    if constexpr (std::is_void_v<T>)
        co_await runReported<T>(self, adapter.backend, adapter.generation, std::move(token), std::move(operation),
                                reach);
    else
        co_return co_await runReported<T>(self, adapter.backend, adapter.generation, std::move(token),
                                          std::move(operation), reach);
}

// Example: a turn of session "a" runs on an instance of generation G1 when the registry switches
// to G2. respond() for "a" finds the entry, skips resolve() and runs and reports under G1.
// respond() for "b", which has no turn in flight, resolves and uses G2.
template<typename T>
QCoro::Task<T> SupervisedBackend::forwardInSession(Self self, QString sessionID, CancellationToken token,
                                                   Operation<T> operation, Reach reach)
{
    // Filled from the hash before any await. While this coroutine is suspended, sendTurn() may
    // insert or erase entries, so neither the iterator nor a reference into the hash may be used
    // across an await.
    std::shared_ptr<AgentBackend> backend;
    QUuid generation;
    if (const auto active = self->m_activeSends.constFind(sessionID); active != self->m_activeSends.constEnd()) {
        backend = active->adapter.backend;
        generation = active->adapter.generation;
    } else {
        const ResolvedAgentAdapter adapter = co_await resolve(self, token);
        backend = adapter.backend;
        generation = adapter.generation;
    }
    co_return co_await runReported<T>(self, std::move(backend), generation, std::move(token), std::move(operation),
                                      reach);
}

// Keeps the adapter of a running turn findable by session id from just before the operation starts
// until it has ended. Until resolve() has finished there is no entry, and forwardInSession()
// resolves for itself.
QCoro::Task<BackendResult> SupervisedBackend::sendTurn(Self self, QString sessionID, CancellationToken token,
                                                       Operation<BackendResult> operation)
{
    // If this throws, no entry has been made yet and there is nothing to clean up.
    const ResolvedAgentAdapter adapter = co_await resolve(self, token);
    // Numbers are handed out per object, not per session, after resolving, so they follow the
    // order in which turns start, not the order of the calls. The first turn gets 1.
    const quint64 turn = ++self->m_lastTurn;
    // Must come before the operation starts, so that an interaction raised early in the turn
    // already finds its instance. insert() replaces the entry of an earlier turn of the same
    // session.
    self->m_activeSends.insert(sessionID, ActiveSend{adapter, turn});
    // Held back until the entry is removed. An exception that left directly would leave the entry
    // behind, keeping the old instance alive and drawing later answers to it.
    std::exception_ptr error;
    std::optional<BackendResult> result;
    try {
        result.emplace(co_await runReported<BackendResult>(self, adapter.backend, adapter.generation, std::move(token),
                                                           std::move(operation), Reach::bot));
    } catch (...) {
        error = std::current_exception();
    }
    // Only this turn's own entry: a later turn of the session that overlaps
    // this one keeps answering through its instance.
    auto &activeSends = self->m_activeSends;
    // Example: turn 1 is running when turn 2 of the same session replaces its entry. When turn 1
    // ends it finds number 2 and leaves the entry alone; turn 2 then finds its own number and
    // erases it.
    if (const auto active = activeSends.find(sessionID); active != activeSends.end() && active->turn == turn)
        activeSends.erase(active);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

// Like the other public operations this is no coroutine itself: it builds the lambda and returns
// the task of forward(), whose frame holds the object. With no reach given, Reach::bot applies and
// a success is reported.
QCoro::Task<BackendCapabilities> SupervisedBackend::capabilities(CancellationToken token)
{
    return forward<BackendCapabilities>(shared_from_this(), std::move(token),
                                        [](AgentBackend &backend, CancellationToken t) { return backend.capabilities(t); });
}

QCoro::Task<QList<BackendSession>> SupervisedBackend::listSessions(CancellationToken token)
{
    // Reach::sessions, because a back end that keeps its sessions on this computer can answer this
    // with the bot switched off.
    return forward<QList<BackendSession>>(shared_from_this(), std::move(token), [](AgentBackend &backend, CancellationToken t) {
        return backend.listSessions(t);
    }, Reach::sessions);
}

QCoro::Task<QList<BackendSession>> SupervisedBackend::listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                           CancellationToken token)
{
    return forward<QList<BackendSession>>(shared_from_this(), std::move(token),
                                          [origin](AgentBackend &backend, CancellationToken t) {
                                              return backend.listSessionsOfOrigin(origin, t);
                                          }, Reach::sessions);
}

QCoro::Task<QList<BackendRoutine>> SupervisedBackend::routines(CancellationToken token)
{
    // Routines use the default reach, so a success counts for the bot even when the back end keeps
    // its sessions locally.
    return forward<QList<BackendRoutine>>(shared_from_this(), std::move(token),
                                          [](AgentBackend &backend, CancellationToken t) { return backend.routines(t); });
}

QCoro::Task<BackendRoutine> SupervisedBackend::createRoutine(BackendRoutineDraft draft, CancellationToken token)
{
    // The arguments move into the lambda because this function returns while the task may still be
    // running; a reference to a parameter would dangle. std::function also requires whatever is
    // captured to be copyable.
    return forward<BackendRoutine>(shared_from_this(), std::move(token),
                                   [draft = std::move(draft)](AgentBackend &backend, CancellationToken t) {
                                       return backend.createRoutine(draft, t);
                                   });
}

QCoro::Task<BackendRoutine> SupervisedBackend::updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                             CancellationToken token)
{
    return forward<BackendRoutine>(
        shared_from_this(), std::move(token),
        [routineID = std::move(routineID), draft = std::move(draft)](AgentBackend &backend, CancellationToken t) {
            return backend.updateRoutine(routineID, draft, t);
        });
}

QCoro::Task<BackendRoutine> SupervisedBackend::setRoutineEnabled(QString routineID, bool enabled,
                                                                 CancellationToken token)
{
    return forward<BackendRoutine>(shared_from_this(), std::move(token),
                                   [routineID = std::move(routineID), enabled](AgentBackend &backend, CancellationToken t) {
                                       return backend.setRoutineEnabled(routineID, enabled, t);
                                   });
}

QCoro::Task<BackendRoutineRun> SupervisedBackend::runRoutine(QString routineID, CancellationToken token)
{
    return forward<BackendRoutineRun>(shared_from_this(), std::move(token),
                                      [routineID = std::move(routineID)](AgentBackend &backend, CancellationToken t) {
                                          return backend.runRoutine(routineID, t);
                                      });
}

QCoro::Task<> SupervisedBackend::deleteRoutine(QString routineID, CancellationToken token)
{
    // Takes the void branches of forward() and runReported(): the caller learns of success by the
    // task ending without an exception.
    return forward<void>(shared_from_this(), std::move(token),
                         [routineID = std::move(routineID)](AgentBackend &backend, CancellationToken t) {
                             return backend.deleteRoutine(routineID, t);
                         });
}

QCoro::Task<QList<BackendRoutineRun>> SupervisedBackend::routineRuns(QString routineID, qint64 limit,
                                                                     CancellationToken token)
{
    // `limit` is passed on as given; its range is not checked here.
    return forward<QList<BackendRoutineRun>>(
        shared_from_this(), std::move(token),
        [routineID = std::move(routineID), limit](AgentBackend &backend, CancellationToken t) {
            return backend.routineRuns(routineID, limit, t);
        });
}

QCoro::Task<BackendSession> SupervisedBackend::createSession(QString title, std::optional<QString> instructions,
                                                             CancellationToken token)
{
    return forward<BackendSession>(
        shared_from_this(), std::move(token),
        [title = std::move(title), instructions = std::move(instructions)](AgentBackend &backend, CancellationToken t) {
            return backend.createSession(title, instructions, t);
        }, Reach::sessions);
}

QCoro::Task<BackendSession> SupervisedBackend::createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                    QString idempotencyKey, CancellationToken token)
{
    // The key reaches the back end unchanged, and the operation runs once: nothing in this class
    // retries a failed creation.
    return forward<BackendSession>(shared_from_this(), std::move(token),
                                   [title = std::move(title), instructions = std::move(instructions),
                                    idempotencyKey = std::move(idempotencyKey)](AgentBackend &backend, CancellationToken t) {
                                       return backend.createSessionWithKey(title, instructions, idempotencyKey, t);
                                   }, Reach::sessions);
}

QCoro::Task<BackendSession> SupervisedBackend::createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                        BackendSessionConfigurationChange configuration,
                                                                        QString idempotencyKey, CancellationToken token)
{
    return forward<BackendSession>(shared_from_this(), std::move(token),
                                   [title = std::move(title), instructions = std::move(instructions),
                                    configuration = std::move(configuration),
                                    idempotencyKey = std::move(idempotencyKey)](AgentBackend &backend, CancellationToken t) {
                                       return backend.createSessionWithOptions(title, instructions, configuration,
                                                                               idempotencyKey, t);
                                   }, Reach::sessions);
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> SupervisedBackend::history(QString sessionID, CancellationToken token)
{
    // Uses forward(), not forwardInSession(), so even during a turn of this session the history
    // comes from the adapter the registry resolves now.
    return forward<QList<ConversationTurn<BackendFile>>>(
        shared_from_this(), std::move(token),
        [sessionID = std::move(sessionID)](AgentBackend &backend, CancellationToken t) { return backend.history(sessionID, t); },
        Reach::sessions);
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> SupervisedBackend::refreshHistory(
    QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token)
{
    // The lambda is not mutable, so `knownTurns` is passed on as a copy. QList shares its data
    // implicitly, which keeps that cheap for long histories.
    return forward<QList<ConversationTurn<BackendFile>>>(
        shared_from_this(), std::move(token),
        [sessionID = std::move(sessionID), knownTurns = std::move(knownTurns)](AgentBackend &backend, CancellationToken t) {
            return backend.refreshHistory(sessionID, knownTurns, t);
        }, Reach::sessions);
}

QCoro::Task<QByteArray> SupervisedBackend::loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token)
{
    // Although a session is named, loading a file keeps the default reach, and its success is
    // reported for the bot.
    return forward<QByteArray>(
        shared_from_this(), std::move(token),
        [handle = std::move(handle), sessionID = std::move(sessionID)](AgentBackend &backend, CancellationToken t) {
            return backend.loadFile(handle, sessionID, t);
        });
}

QCoro::Task<QByteArray> SupervisedBackend::loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                           FileRepresentation representation, CancellationToken token)
{
    return forward<QByteArray>(shared_from_this(), std::move(token),
                               [handle = std::move(handle), sessionID = std::move(sessionID),
                                representation](AgentBackend &backend, CancellationToken t) {
                                   return backend.loadFileVariant(handle, sessionID, representation, t);
                               });
}

QCoro::Task<BackendResult> SupervisedBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                   CancellationToken token)
{
    // A second copy is needed because the order in which function arguments are evaluated is
    // unspecified: the lambda's capture could move `sessionID` away before it was read as the hash
    // key.
    QString session = sessionID;
    return sendTurn(shared_from_this(), std::move(session), std::move(token),
                    [sessionID = std::move(sessionID), input = std::move(input),
                     onUpdate = std::move(onUpdate)](AgentBackend &backend, CancellationToken t) {
                        return backend.send(sessionID, input, onUpdate, t);
                    });
}

QCoro::Task<BackendInteraction> SupervisedBackend::respond(QString sessionID, QString interactionID,
                                                           BackendInteractionResolution resolution,
                                                           CancellationToken token)
{
    QString session = sessionID;
    // An answer must reach the instance that raised the question, hence the session path. It keeps
    // the default reach, so its success is reported, unlike pendingInteractions() on a back end
    // with local sessions.
    return forwardInSession<BackendInteraction>(
        shared_from_this(), std::move(session), std::move(token),
        [sessionID = std::move(sessionID), interactionID = std::move(interactionID),
         resolution = std::move(resolution)](AgentBackend &backend, CancellationToken t) {
            return backend.respond(sessionID, interactionID, resolution, t);
        });
}

QCoro::Task<QList<BackendInteraction>> SupervisedBackend::pendingInteractions(QString sessionID, CancellationToken token)
{
    QString session = sessionID;
    return forwardInSession<QList<BackendInteraction>>(
        shared_from_this(), std::move(session), std::move(token),
        [sessionID = std::move(sessionID)](AgentBackend &backend, CancellationToken t) {
            return backend.pendingInteractions(sessionID, t);
        }, Reach::sessions);
}

QCoro::Task<> SupervisedBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    return forward<void>(shared_from_this(), std::move(token),
                         [sessionID = std::move(sessionID), title = std::move(title)](AgentBackend &backend, CancellationToken t) {
                             return backend.renameSession(sessionID, title, t);
                         }, Reach::sessions);
}

QCoro::Task<> SupervisedBackend::setSessionHidden(QString sessionID, bool hidden, CancellationToken token)
{
    return forward<void>(shared_from_this(), std::move(token),
                         [sessionID = std::move(sessionID), hidden](AgentBackend &backend, CancellationToken t) {
                             return backend.setSessionHidden(sessionID, hidden, t);
                         }, Reach::sessions);
}

QCoro::Task<> SupervisedBackend::deleteSession(QString sessionID, CancellationToken token)
{
    // Leaves m_activeSends alone: the entry of a turn still in flight goes when that turn ends.
    return forward<void>(shared_from_this(), std::move(token),
                         [sessionID = std::move(sessionID)](AgentBackend &backend, CancellationToken t) {
                             return backend.deleteSession(sessionID, t);
                         }, Reach::sessions);
}

} // namespace nemba
