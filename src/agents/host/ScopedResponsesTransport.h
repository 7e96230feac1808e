#pragma once

#include "NembaResponsesService.h"

#include "transport/ResponsesTransport.h"

#include <QPointer>
#include <QString>

namespace nemba {

// The Responses operations of one agent of this computer for one owner
// ("local" for this computer's chat side, a paired device's id otherwise),
// carried in-process to the local Responses service. It fills in its agent
// and owner; agent ids the caller passes are ignored. The three routine
// changes the service does not offer are done here on the agent's back end.
//
// Holds nothing but its three fields, so any number of calls may be in
// flight and two transports of one agent and owner are interchangeable. Once
// the service is gone every call fails with CancellationError.
class ScopedResponsesTransport final : public ResponsesTransport
{
public:
    ScopedResponsesTransport(NembaResponsesService *service, QString agentID, QString ownerID);

    [[nodiscard]] const QString &agentID() const { return m_agentID; }
    [[nodiscard]] const QString &ownerID() const { return m_ownerID; }

    [[nodiscard]] QCoro::Task<NembaCapabilities> capabilities(QString agentID,
                                                              CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<NembaSession>> listSessions(QString agentID, std::optional<QString> origin,
                                                                CancellationToken cancellation = {}) override;
    // Created on this transport's agent, whatever the request names.
    [[nodiscard]] QCoro::Task<NembaSession> createSession(NembaSessionCreate request, QString idempotencyKey,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaSession> updateSession(QString sessionID, QString title,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<ResponseItem>> sessionItems(QString sessionID,
                                                                CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<QList<NembaRoutine>> routines(QString agentID,
                                                            CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutine> createRoutine(QString agentID, NembaRoutineDraft draft,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutine> updateRoutine(QString agentID, QString routineID, NembaRoutineDraft draft,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutine> setRoutineEnabled(QString agentID, QString routineID, bool enabled,
                                                              CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutineRun> runRoutine(QString agentID, QString routineID,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString agentID, QString routineID,
                                              CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<NembaRoutineRun>> routineRuns(QString agentID, QString routineID, qint64 limit,
                                                                  CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<NembaFile> uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                    QString agentID, CancellationToken cancellation = {}) override;
    using ResponsesTransport::downloadFile;
    [[nodiscard]] QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation,
                                                       CancellationToken cancellation = {}) override;

    // A cancelled call stops waiting; the response runs on (cancelResponse stops it).
    [[nodiscard]] QCoro::Task<OpenResponse> createResponse(ResponseCreate request, QString sessionID,
                                                           QString idempotencyKey, ResponseEventHandler onEvent,
                                                           CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<OpenResponse> resumeResponse(QString sessionID, QString idempotencyKey,
                                                           qint64 afterSequence, ResponseEventHandler onEvent,
                                                           CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> cancelResponse(QString responseID, QString sessionID,
                                               CancellationToken cancellation = {}) override;

    // Only what this owner's running responses and the agent hold open.
    [[nodiscard]] QCoro::Task<BackendInteraction> resolveInteraction(QString sessionID, QString interactionID,
                                                                     BackendInteractionResolution resolution,
                                                                     CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(
        QString sessionID, CancellationToken cancellation = {}) override;

    [[nodiscard]] bool isManaged() const override { return false; }

private:
    // The service, or CancellationError once it is gone.
    [[nodiscard]] NembaResponsesService &service() const;
    [[nodiscard]] QCoro::Task<std::shared_ptr<AgentBackend>> backend(CancellationToken cancellation) const;

    const QPointer<NembaResponsesService> m_service;
    const QString m_agentID;
    const QString m_ownerID;
};

} // namespace nemba
