/*
 * Forwards each operation to the service in this process, with the stored agent and, where the
 * service takes one, the stored owner. The calls differ in what the token does. Most service calls
 * take no token, so untilCancelled ends only the caller's wait; createResponse and resumeResponse
 * hand the token to the service; the routine changes made on the back end pass it on to the back
 * end; cancelResponse ignores it.
 */
#include "ScopedResponsesTransport.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"

namespace nemba {

// The service is not owned: m_service is a QPointer and turns null when the service is destroyed.
// Agent and owner are fixed for the transport's life.
ScopedResponsesTransport::ScopedResponsesTransport(NembaResponsesService *service, QString agentID, QString ownerID)
    : m_service(service)
    , m_agentID(std::move(agentID))
    , m_ownerID(std::move(ownerID))
{
}

NembaResponsesService &ScopedResponsesTransport::service() const
{
    if (!m_service)
        throw CancellationError();
    // Use the reference at once and do not keep it across an await, since the service may be
    // destroyed meanwhile.
    return *m_service;
}

// Gives the routine calls made on the back end a shared pointer, so the back end stays alive while
// they wait on it.
QCoro::Task<std::shared_ptr<AgentBackend>> ScopedResponsesTransport::backend(CancellationToken cancellation) const
{
    // QCoro tasks start when they are created, so the lookup is already under way before
    // untilCancelled begins to watch the token.
    QCoro::Task<std::shared_ptr<AgentBackend>> lookup = service().backendFor(m_agentID);
    co_return co_await untilCancelled(std::move(lookup), cancellation);
}

QCoro::Task<NembaCapabilities> ScopedResponsesTransport::capabilities(QString, CancellationToken cancellation)
{
    QCoro::Task<NembaCapabilities> asking = service().capabilities(m_agentID);
    co_return co_await untilCancelled(std::move(asking), cancellation);
}

QCoro::Task<QList<NembaSession>> ScopedResponsesTransport::listSessions(QString, std::optional<QString> origin,
                                                                        CancellationToken cancellation)
{
    QCoro::Task<QList<NembaSession>> listing = service().listSessions(m_agentID, std::move(origin));
    co_return co_await untilCancelled(std::move(listing), cancellation);
}

QCoro::Task<NembaSession> ScopedResponsesTransport::createSession(NembaSessionCreate request, QString idempotencyKey,
                                                                  CancellationToken cancellation)
{
    // Has to come before request is moved into the service call.
    request.agentID = m_agentID;
    QCoro::Task<NembaSession> creating = service().createSession(std::move(request), std::move(idempotencyKey), m_ownerID);
    // A cancel ends the wait but sends no stop to the service, so the session may still be
    // created.
    co_return co_await untilCancelled(std::move(creating), cancellation);
}

QCoro::Task<NembaSession> ScopedResponsesTransport::updateSession(QString sessionID, QString title,
                                                                  CancellationToken cancellation)
{
    QCoro::Task<NembaSession> renaming = service().updateSession(m_agentID, std::move(sessionID), std::move(title));
    co_return co_await untilCancelled(std::move(renaming), cancellation);
}

QCoro::Task<> ScopedResponsesTransport::deleteSession(QString sessionID, CancellationToken cancellation)
{
    // The deletion may still finish after the caller has stopped waiting, so a cancelled call does
    // not mean that the session is still there.
    QCoro::Task<> deleting = service().deleteSession(m_agentID, std::move(sessionID), m_ownerID);
    co_await untilCancelled(std::move(deleting), cancellation);
}

QCoro::Task<QList<ResponseItem>> ScopedResponsesTransport::sessionItems(QString sessionID,
                                                                        CancellationToken cancellation)
{
    QCoro::Task<QList<ResponseItem>> reading = service().sessionItems(m_agentID, std::move(sessionID), m_ownerID);
    co_return co_await untilCancelled(std::move(reading), cancellation);
}

QCoro::Task<QList<NembaRoutine>> ScopedResponsesTransport::routines(QString, CancellationToken cancellation)
{
    QCoro::Task<QList<NembaRoutine>> listing = service().routines(m_agentID);
    co_return co_await untilCancelled(std::move(listing), cancellation);
}

QCoro::Task<NembaRoutine> ScopedResponsesTransport::createRoutine(QString, NembaRoutineDraft draft,
                                                                  CancellationToken cancellation)
{
    // The draft goes to the service as it is, whereas updateRoutine first converts it with
    // backendDraft().
    QCoro::Task<NembaRoutine> creating = service().createRoutine(m_agentID, std::move(draft));
    co_return co_await untilCancelled(std::move(creating), cancellation);
}

// Works in two waits: first for the back end, then for the change itself. A cancel during the
// first means the back end is not asked at all; during the second it is up to the back end how it
// responds to the token. The answer is then converted to the transport's own type.
QCoro::Task<NembaRoutine> ScopedResponsesTransport::updateRoutine(QString, QString routineID, NembaRoutineDraft draft,
                                                                  CancellationToken cancellation)
{
    const std::shared_ptr<AgentBackend> agent = co_await backend(cancellation);
    QCoro::Task<BackendRoutine> updating = agent->updateRoutine(std::move(routineID), draft.backendDraft(), cancellation);
    const BackendRoutine updated = co_await std::move(updating);
    co_return NembaRoutine::fromBackend(updated);
}

QCoro::Task<NembaRoutine> ScopedResponsesTransport::setRoutineEnabled(QString, QString routineID, bool enabled,
                                                                      CancellationToken cancellation)
{
    const std::shared_ptr<AgentBackend> agent = co_await backend(cancellation);
    QCoro::Task<BackendRoutine> switching = agent->setRoutineEnabled(std::move(routineID), enabled, cancellation);
    const BackendRoutine switched = co_await std::move(switching);
    co_return NembaRoutine::fromBackend(switched);
}

QCoro::Task<NembaRoutineRun> ScopedResponsesTransport::runRoutine(QString, QString routineID,
                                                                  CancellationToken cancellation)
{
    const std::shared_ptr<AgentBackend> agent = co_await backend(cancellation);
    // The token goes to the back end itself, so a cancel here can reach the run and not just this
    // caller's wait.
    QCoro::Task<BackendRoutineRun> running = agent->runRoutine(std::move(routineID), cancellation);
    const BackendRoutineRun run = co_await std::move(running);
    co_return NembaRoutineRun::fromBackend(run);
}

QCoro::Task<> ScopedResponsesTransport::deleteRoutine(QString, QString routineID, CancellationToken cancellation)
{
    // Goes through the service, unlike the other changes to an existing routine, and carries the
    // owner as well.
    QCoro::Task<> deleting = service().deleteRoutine(m_agentID, std::move(routineID), m_ownerID);
    co_await untilCancelled(std::move(deleting), cancellation);
}

QCoro::Task<QList<NembaRoutineRun>> ScopedResponsesTransport::routineRuns(QString, QString routineID, qint64 limit,
                                                                          CancellationToken cancellation)
{
    // The limit is passed on as given; zero and negative values are left to the service.
    QCoro::Task<QList<NembaRoutineRun>> listing = service().routineRuns(m_agentID, std::move(routineID), limit);
    co_return co_await untilCancelled(std::move(listing), cancellation);
}

QCoro::Task<NembaFile> ScopedResponsesTransport::uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                            QString, CancellationToken cancellation)
{
    // Stored under this transport's agent and owner; the agent id argument is unused. The bytes
    // are moved on, not copied, at this step.
    QCoro::Task<NembaFile> storing
        = service().uploadFile(std::move(data), std::move(fileName), std::move(mimeType), m_agentID, m_ownerID);
    co_return co_await untilCancelled(std::move(storing), cancellation);
}

QCoro::Task<QByteArray> ScopedResponsesTransport::downloadFile(QString fileID, FileRepresentation representation,
                                                               CancellationToken cancellation)
{
    QCoro::Task<QByteArray> fetching = service().downloadFile(std::move(fileID), representation, m_agentID, m_ownerID);
    co_return co_await untilCancelled(std::move(fetching), cancellation);
}

// No untilCancelled here: the service gives the token to awaitResult, which ends this caller's
// wait while the turn runs on under its own token. The idempotency key becomes the service's
// request id, so repeating the call with the same key joins the same response.
QCoro::Task<OpenResponse> ScopedResponsesTransport::createResponse(ResponseCreate request, QString sessionID,
                                                                   QString idempotencyKey, ResponseEventHandler onEvent,
                                                                   CancellationToken cancellation)
{
    QCoro::Task<OpenResponse> running
        = service().createResponse(std::move(request), std::move(sessionID), std::move(idempotencyKey), m_agentID,
                                   m_ownerID, std::move(onEvent), std::move(cancellation));
    co_return co_await std::move(running);
}

QCoro::Task<OpenResponse> ScopedResponsesTransport::resumeResponse(QString sessionID, QString idempotencyKey,
                                                                   qint64 afterSequence, ResponseEventHandler onEvent,
                                                                   CancellationToken cancellation)
{
    // afterSequence reaches the response unchanged; a key the service does not know ends in
    // nemba:response_lost.
    QCoro::Task<OpenResponse> following
        = service().resumeResponse(std::move(sessionID), std::move(idempotencyKey), afterSequence, m_agentID, m_ownerID,
                                   std::move(onEvent), std::move(cancellation));
    co_return co_await std::move(following);
}

QCoro::Task<> ScopedResponsesTransport::cancelResponse(QString responseID, QString sessionID, CancellationToken)
{
    // A plain call with nothing to await, so the token has no use. It returns the same way whether
    // or not a running response matched.
    service().cancelResponse(responseID, sessionID, m_agentID, m_ownerID);
    // Makes the function a coroutine, so CancellationError from service() is carried in the task
    // instead of being thrown at the call.
    co_return;
}

QCoro::Task<BackendInteraction> ScopedResponsesTransport::resolveInteraction(QString sessionID, QString interactionID,
                                                                             BackendInteractionResolution resolution,
                                                                             CancellationToken cancellation)
{
    // Once the resolution is handed over, a cancel ends only the wait and does not take the answer
    // back.
    QCoro::Task<BackendInteraction> answering = service().resolveInteraction(
        m_agentID, std::move(sessionID), std::move(interactionID), std::move(resolution));
    co_return co_await untilCancelled(std::move(answering), cancellation);
}

QCoro::Task<QList<BackendInteraction>> ScopedResponsesTransport::pendingInteractions(QString sessionID,
                                                                                     CancellationToken cancellation)
{
    // Asked of the service on each call; nothing is cached here.
    QCoro::Task<QList<BackendInteraction>> listing
        = service().pendingInteractions(m_agentID, std::move(sessionID));
    co_return co_await untilCancelled(std::move(listing), cancellation);
}

} // namespace nemba
