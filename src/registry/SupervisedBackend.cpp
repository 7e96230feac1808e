#include "SupervisedBackend.h"

#include "BackendRegistry.h"

#include "BackendError.h"

#include <exception>
#include <optional>
#include <type_traits>

namespace nemba {

SupervisedBackend::SupervisedBackend(BackendID id, BackendDescriptor descriptor, BackendRegistry &registry)
    : m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_registry(&registry)
{
}

QCoro::Task<ResolvedAgentAdapter> SupervisedBackend::resolve()
{
    if (!m_registry)
        throw BackendError::unreachable(QStringLiteral("This bot is no longer set up."));
    co_return co_await m_registry->resolveAdapter(m_id);
}

template<typename T>
QCoro::Task<T> SupervisedBackend::runReported(std::shared_ptr<AgentBackend> backend, QUuid generation,
                                              Operation<T> operation)
{
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(*backend);
            result.emplace(true);
        } else {
            result.emplace(co_await operation(*backend));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Reported before the caller sees the outcome; the registry decides what counts.
    if (m_registry) {
        if (error)
            m_registry->recordAdapterFailure(m_id, generation, error);
        else
            m_registry->recordAdapterSuccess(m_id, generation);
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

template<typename T>
QCoro::Task<T> SupervisedBackend::forward(Operation<T> operation)
{
    const ResolvedAgentAdapter adapter = co_await resolve();
    if constexpr (std::is_void_v<T>)
        co_await runReported<T>(adapter.backend, adapter.generation, std::move(operation));
    else
        co_return co_await runReported<T>(adapter.backend, adapter.generation, std::move(operation));
}

template<typename T>
QCoro::Task<T> SupervisedBackend::forwardInSession(QString sessionID, Operation<T> operation)
{
    std::shared_ptr<AgentBackend> backend;
    QUuid generation;
    if (const auto active = m_activeSends.constFind(sessionID); active != m_activeSends.constEnd()) {
        backend = active->adapter.backend;
        generation = active->adapter.generation;
    } else {
        const ResolvedAgentAdapter adapter = co_await resolve();
        backend = adapter.backend;
        generation = adapter.generation;
    }
    co_return co_await runReported<T>(std::move(backend), generation, std::move(operation));
}

QCoro::Task<BackendResult> SupervisedBackend::sendTurn(QString sessionID, Operation<BackendResult> operation)
{
    const ResolvedAgentAdapter adapter = co_await resolve();
    const quint64 turn = ++m_lastTurn;
    m_activeSends.insert(sessionID, ActiveSend{adapter, turn});
    std::exception_ptr error;
    std::optional<BackendResult> result;
    try {
        result.emplace(co_await runReported<BackendResult>(adapter.backend, adapter.generation, std::move(operation)));
    } catch (...) {
        error = std::current_exception();
    }
    // Only this turn's own entry: a later turn of the session that overlaps
    // this one keeps answering through its instance.
    if (const auto active = m_activeSends.find(sessionID); active != m_activeSends.end() && active->turn == turn)
        m_activeSends.erase(active);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

QCoro::Task<BackendCapabilities> SupervisedBackend::capabilities()
{
    return forward<BackendCapabilities>([](AgentBackend &backend) { return backend.capabilities(); });
}

QCoro::Task<QList<BackendSession>> SupervisedBackend::listSessions()
{
    return forward<QList<BackendSession>>([](AgentBackend &backend) { return backend.listSessions(); });
}

QCoro::Task<QList<BackendSession>> SupervisedBackend::listSessionsOfOrigin(BackendSessionOrigin origin)
{
    return forward<QList<BackendSession>>(
        [origin](AgentBackend &backend) { return backend.listSessionsOfOrigin(origin); });
}

QCoro::Task<QList<BackendRoutine>> SupervisedBackend::routines()
{
    return forward<QList<BackendRoutine>>([](AgentBackend &backend) { return backend.routines(); });
}

QCoro::Task<BackendRoutine> SupervisedBackend::createRoutine(BackendRoutineDraft draft)
{
    return forward<BackendRoutine>(
        [draft = std::move(draft)](AgentBackend &backend) { return backend.createRoutine(draft); });
}

QCoro::Task<BackendRoutine> SupervisedBackend::updateRoutine(QString routineID, BackendRoutineDraft draft)
{
    return forward<BackendRoutine>([routineID = std::move(routineID), draft = std::move(draft)](AgentBackend &backend) {
        return backend.updateRoutine(routineID, draft);
    });
}

QCoro::Task<BackendRoutine> SupervisedBackend::setRoutineEnabled(QString routineID, bool enabled)
{
    return forward<BackendRoutine>([routineID = std::move(routineID), enabled](AgentBackend &backend) {
        return backend.setRoutineEnabled(routineID, enabled);
    });
}

QCoro::Task<BackendRoutineRun> SupervisedBackend::runRoutine(QString routineID)
{
    return forward<BackendRoutineRun>(
        [routineID = std::move(routineID)](AgentBackend &backend) { return backend.runRoutine(routineID); });
}

QCoro::Task<> SupervisedBackend::deleteRoutine(QString routineID)
{
    return forward<void>([routineID = std::move(routineID)](AgentBackend &backend) { return backend.deleteRoutine(routineID); });
}

QCoro::Task<QList<BackendRoutineRun>> SupervisedBackend::routineRuns(QString routineID, qint64 limit)
{
    return forward<QList<BackendRoutineRun>>([routineID = std::move(routineID), limit](AgentBackend &backend) {
        return backend.routineRuns(routineID, limit);
    });
}

QCoro::Task<BackendSession> SupervisedBackend::createSession(QString title, std::optional<QString> instructions)
{
    return forward<BackendSession>([title = std::move(title), instructions = std::move(instructions)](AgentBackend &backend) {
        return backend.createSession(title, instructions);
    });
}

QCoro::Task<BackendSession> SupervisedBackend::createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                    QString idempotencyKey)
{
    return forward<BackendSession>([title = std::move(title), instructions = std::move(instructions),
                                    idempotencyKey = std::move(idempotencyKey)](AgentBackend &backend) {
        return backend.createSessionWithKey(title, instructions, idempotencyKey);
    });
}

QCoro::Task<BackendSession> SupervisedBackend::createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                        BackendSessionConfigurationChange configuration,
                                                                        QString idempotencyKey)
{
    return forward<BackendSession>([title = std::move(title), instructions = std::move(instructions),
                                    configuration = std::move(configuration),
                                    idempotencyKey = std::move(idempotencyKey)](AgentBackend &backend) {
        return backend.createSessionWithOptions(title, instructions, configuration, idempotencyKey);
    });
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> SupervisedBackend::history(QString sessionID)
{
    return forward<QList<ConversationTurn<BackendFile>>>(
        [sessionID = std::move(sessionID)](AgentBackend &backend) { return backend.history(sessionID); });
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> SupervisedBackend::refreshHistory(
    QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns)
{
    return forward<QList<ConversationTurn<BackendFile>>>(
        [sessionID = std::move(sessionID), knownTurns = std::move(knownTurns)](AgentBackend &backend) {
            return backend.refreshHistory(sessionID, knownTurns);
        });
}

QCoro::Task<QByteArray> SupervisedBackend::loadFile(BackendFileHandle handle, QString sessionID)
{
    return forward<QByteArray>([handle = std::move(handle), sessionID = std::move(sessionID)](AgentBackend &backend) {
        return backend.loadFile(handle, sessionID);
    });
}

QCoro::Task<QByteArray> SupervisedBackend::loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                           FileRepresentation representation)
{
    return forward<QByteArray>(
        [handle = std::move(handle), sessionID = std::move(sessionID), representation](AgentBackend &backend) {
            return backend.loadFileVariant(handle, sessionID, representation);
        });
}

QCoro::Task<BackendResult> SupervisedBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate)
{
    QString session = sessionID;
    return sendTurn(std::move(session), [sessionID = std::move(sessionID), input = std::move(input),
                                         onUpdate = std::move(onUpdate)](AgentBackend &backend) {
        return backend.send(sessionID, input, onUpdate);
    });
}

QCoro::Task<BackendInteraction> SupervisedBackend::respond(QString sessionID, QString interactionID,
                                                           BackendInteractionResolution resolution)
{
    QString session = sessionID;
    return forwardInSession<BackendInteraction>(
        std::move(session), [sessionID = std::move(sessionID), interactionID = std::move(interactionID),
                             resolution = std::move(resolution)](AgentBackend &backend) {
            return backend.respond(sessionID, interactionID, resolution);
        });
}

QCoro::Task<QList<BackendInteraction>> SupervisedBackend::pendingInteractions(QString sessionID)
{
    QString session = sessionID;
    return forwardInSession<QList<BackendInteraction>>(
        std::move(session),
        [sessionID = std::move(sessionID)](AgentBackend &backend) { return backend.pendingInteractions(sessionID); });
}

QCoro::Task<> SupervisedBackend::renameSession(QString sessionID, QString title)
{
    return forward<void>([sessionID = std::move(sessionID), title = std::move(title)](AgentBackend &backend) {
        return backend.renameSession(sessionID, title);
    });
}

QCoro::Task<> SupervisedBackend::setSessionHidden(QString sessionID, bool hidden)
{
    return forward<void>([sessionID = std::move(sessionID), hidden](AgentBackend &backend) {
        return backend.setSessionHidden(sessionID, hidden);
    });
}

QCoro::Task<> SupervisedBackend::deleteSession(QString sessionID)
{
    return forward<void>([sessionID = std::move(sessionID)](AgentBackend &backend) { return backend.deleteSession(sessionID); });
}

} // namespace nemba
