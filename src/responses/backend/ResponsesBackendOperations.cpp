// Sessions, history, routines, files and interactions: one transport
// operation each, plus the record conversions.
#include "ResponsesBackend.h"

#include "ResponseHistory.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"

#include <exception>

namespace nemba {

namespace {

// Shared by both session listings. The order the transport gave is kept, and an empty list
// converts to an empty list.
QList<BackendSession> backendSessions(const QList<NembaSession> &sessions)
{
    QList<BackendSession> converted;
    converted.reserve(sessions.size());
    for (const NembaSession &session : sessions)
        converted.append(session.backendSession());
    return converted;
}

// A bot that does not offer routines says so with "nemba:unsupported"; the
// chat side knows that as an unsupported back end. Anything else passes.
[[noreturn]] void rethrowRoutineFailure(std::exception_ptr failure)
{
    // An exception_ptr cannot be inspected directly, so the failure is thrown again here to let
    // the catch clause sort it by type. Failures of other types match no clause and leave
    // unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const ResponsesTransportError &error) {
        if (error.code() == QLatin1String("nemba:unsupported"))
            throw BackendError::unsupported(error.message());
        // A bare throw passes on the same exception object, so the caller still sees its code and
        // its full type.
        throw;
    }
}

} // namespace

// Passes no origin, where listSessionsOfOrigin names one.
QCoro::Task<QList<BackendSession>> ResponsesBackend::listSessions(CancellationToken token)
{
    const QList<NembaSession> sessions = co_await m_transport->listSessions(m_agentID, std::nullopt, std::move(token));
    co_return backendSessions(sessions);
}

QCoro::Task<QList<BackendSession>> ResponsesBackend::listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                          CancellationToken token)
{
    // Every origin other than routine is sent as "interactive", so a value added to the enum would
    // be listed as interactive until it gets its own text here.
    const QString originText
        = origin == BackendSessionOrigin::routine ? QStringLiteral("routine") : QStringLiteral("interactive");
    const QList<NembaSession> sessions = co_await m_transport->listSessions(m_agentID, originText, std::move(token));
    co_return backendSessions(sessions);
}

// The transport's answer to the update is discarded; callers learn only that the rename went
// through, or get the exception.
QCoro::Task<> ResponsesBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    (void)co_await m_transport->updateSession(std::move(sessionID), std::move(title), std::move(token));
}

QCoro::Task<> ResponsesBackend::deleteSession(QString sessionID, CancellationToken token)
{
    co_await m_transport->deleteSession(std::move(sessionID), std::move(token));
}

// Works in three steps: the session's stored items become messages, the messages are grouped into
// turns, and the files in those turns are then marked complete.
QCoro::Task<QList<ConversationTurn<BackendFile>>> ResponsesBackend::history(QString sessionID, CancellationToken token)
{
    const QList<ResponseItem> items = co_await m_transport->sessionItems(std::move(sessionID), std::move(token));
    co_return ConversationTurn<BackendFile>::markFilesComplete(
        ConversationTurn<BackendFile>::fromMessages(historyMessages(items)));
}

// The turns the caller already holds are ignored: a refresh reads the whole history again. This is
// no coroutine itself but hands back the task of history(), so results and failures are the same
// as there.
QCoro::Task<QList<ConversationTurn<BackendFile>>> ResponsesBackend::refreshHistory(
    QString sessionID, QList<ConversationTurn<BackendFile>>, CancellationToken token)
{
    return history(std::move(sessionID), std::move(token));
}

QCoro::Task<QList<BackendRoutine>> ResponsesBackend::routines(CancellationToken token)
{
    // The pattern of all the routine operations: success leaves through co_return inside the try,
    // so the code after it runs only with a stored failure. rethrowRoutineFailure never returns,
    // which keeps the coroutine from running off its end without a value.
    std::exception_ptr failure;
    try {
        const QList<NembaRoutine> listed = co_await m_transport->routines(m_agentID, std::move(token));
        QList<BackendRoutine> converted;
        converted.reserve(listed.size());
        for (const NembaRoutine &routine : listed)
            converted.append(routine.backendRoutine());
        co_return converted;
    } catch (...) {
        // Catches everything, cancellation and conversion failures included; rethrowRoutineFailure
        // changes only the "nemba:unsupported" case and lets the others through as they were.
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

QCoro::Task<BackendRoutine> ResponsesBackend::createRoutine(BackendRoutineDraft draft, CancellationToken token)
{
    std::exception_ptr failure;
    try {
        // Named first: GCC 12 destroys temporaries of a co_await expression twice.
        NembaRoutineDraft wireDraft = NembaRoutineDraft::fromBackend(draft);
        const NembaRoutine routine = co_await m_transport->createRoutine(m_agentID, std::move(wireDraft), std::move(token));
        // The caller gets the routine as the transport returned it, not the draft it passed in.
        co_return routine.backendRoutine();
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

QCoro::Task<BackendRoutine> ResponsesBackend::updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                            CancellationToken token)
{
    std::exception_ptr failure;
    try {
        // Named before the co_await for the same reason as in createRoutine.
        NembaRoutineDraft wireDraft = NembaRoutineDraft::fromBackend(draft);
        const NembaRoutine routine
            = co_await m_transport->updateRoutine(m_agentID, std::move(routineID), std::move(wireDraft), std::move(token));
        co_return routine.backendRoutine();
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

// Sends only the flag, with no draft, so a caller can switch a routine on or off without knowing
// its other fields.
QCoro::Task<BackendRoutine> ResponsesBackend::setRoutineEnabled(QString routineID, bool enabled,
                                                                CancellationToken token)
{
    std::exception_ptr failure;
    try {
        const NembaRoutine routine
            = co_await m_transport->setRoutineEnabled(m_agentID, std::move(routineID), enabled, std::move(token));
        co_return routine.backendRoutine();
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

QCoro::Task<BackendRoutineRun> ResponsesBackend::runRoutine(QString routineID, CancellationToken token)
{
    std::exception_ptr failure;
    try {
        const NembaRoutineRun run = co_await m_transport->runRoutine(m_agentID, std::move(routineID), std::move(token));
        // Still inside the try, so a failure while converting the run takes the same path as one
        // from the transport.
        co_return run.backendRun();
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

QCoro::Task<> ResponsesBackend::deleteRoutine(QString routineID, CancellationToken token)
{
    std::exception_ptr failure;
    try {
        co_await m_transport->deleteRoutine(m_agentID, std::move(routineID), std::move(token));
        // Needed although there is no value to give: without it a successful delete would go on to
        // rethrowRoutineFailure with a null exception_ptr, and rethrowing null is undefined
        // behaviour.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

// `limit` goes to the transport unchecked, and the list that comes back is not shortened here, so
// the transport alone decides what zero or a negative limit means.
QCoro::Task<QList<BackendRoutineRun>> ResponsesBackend::routineRuns(QString routineID, qint64 limit,
                                                                    CancellationToken token)
{
    std::exception_ptr failure;
    try {
        const QList<NembaRoutineRun> runs
            = co_await m_transport->routineRuns(m_agentID, std::move(routineID), limit, std::move(token));
        QList<BackendRoutineRun> converted;
        converted.reserve(runs.size());
        for (const NembaRoutineRun &run : runs)
            converted.append(run.backendRun());
        co_return converted;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowRoutineFailure(failure);
}

// The same download as loadFileVariant with the original representation. The unnamed string is not
// used; the handle's raw value alone picks the file.
QCoro::Task<QByteArray> ResponsesBackend::loadFile(BackendFileHandle handle, QString, CancellationToken token)
{
    return m_transport->downloadFile(handle.rawValue, FileRepresentation::original, std::move(token));
}

QCoro::Task<QByteArray> ResponsesBackend::loadFileVariant(BackendFileHandle handle, QString,
                                                          FileRepresentation representation, CancellationToken token)
{
    return m_transport->downloadFile(handle.rawValue, representation, std::move(token));
}

// Hands the transport's task straight to the caller. Failures are not translated as for routines:
// a "nemba:unsupported" from here stays a ResponsesTransportError.
QCoro::Task<BackendInteraction> ResponsesBackend::respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token)
{
    return m_transport->resolveInteraction(std::move(sessionID), std::move(interactionID), std::move(resolution),
                                           std::move(token));
}

// Like respond, adds no conversion: the transport already deals in BackendInteraction.
QCoro::Task<QList<BackendInteraction>> ResponsesBackend::pendingInteractions(QString sessionID, CancellationToken token)
{
    return m_transport->pendingInteractions(std::move(sessionID), std::move(token));
}

} // namespace nemba
