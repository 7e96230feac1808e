#pragma once

#include "records/NembaCapabilities.h"
#include "records/NembaRoutine.h"
#include "records/NembaSession.h"
#include "records/NembaSessionCreate.h"
#include "records/ResponseCreate.h"
#include "records/ResponseStreamEvent.h"

#include "BackendInteraction.h"
#include "BackendInteractionResolution.h"
#include "FileRepresentation.h"
#include "NembaFile.h"
#include "ResponsesTransportError.h"
#include "ResponsesTransportHandle.h"
#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace nemba {

// Receives the events of one streamed response. The transport awaits each call
// before it reads the next event; the handler never fails.
using ResponseEventHandler = std::function<QCoro::Task<>(ResponseStreamEvent event)>;

// The Responses operations over one carrier: direct HTTPS, the peer connection
// to a paired computer, or in-process to this computer's own agent host.
// Machine-readable failures are ResponsesTransportError values; a call whose
// token is cancelled ends with the one CancellationError.
class ResponsesTransport : public ResponsesTransportHandle
{
public:
    // ("nemba:unsupported", "This endpoint does not manage routines."), for
    // conformers that refuse routine changes themselves.
    [[nodiscard]] static ResponsesTransportError routineManagementUnsupported();

    [[nodiscard]] virtual QCoro::Task<NembaCapabilities> capabilities(QString agentID,
                                                                      CancellationToken cancellation = {}) = 0;
    // What a connection check asks: capabilities unless the carrier has a
    // cheaper request that still reaches the far side every time.
    [[nodiscard]] virtual QCoro::Task<NembaCapabilities> connectionCheck(QString agentID,
                                                                         CancellationToken cancellation = {});
    // `origin`: "interactive" or "routine"; none lists every session.
    [[nodiscard]] virtual QCoro::Task<QList<NembaSession>> listSessions(QString agentID, std::optional<QString> origin,
                                                                        CancellationToken cancellation = {}) = 0;
    // The idempotency key comes from the caller and travels unchanged.
    [[nodiscard]] virtual QCoro::Task<NembaSession> createSession(NembaSessionCreate request, QString idempotencyKey,
                                                                  CancellationToken cancellation = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<NembaSession> updateSession(QString sessionID, QString title,
                                                                  CancellationToken cancellation = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<> deleteSession(QString sessionID, CancellationToken cancellation = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<ResponseItem>> sessionItems(QString sessionID,
                                                                        CancellationToken cancellation = {}) = 0;

    // Routines: without an implementation of its own a transport refuses with
    // "nemba:unsupported" ("... does not list routines." / "... does not manage routines.").
    [[nodiscard]] virtual QCoro::Task<QList<NembaRoutine>> routines(QString agentID, CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<NembaRoutine> createRoutine(QString agentID, NembaRoutineDraft draft,
                                                                  CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<NembaRoutine> updateRoutine(QString agentID, QString routineID,
                                                                  NembaRoutineDraft draft,
                                                                  CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<NembaRoutine> setRoutineEnabled(QString agentID, QString routineID, bool enabled,
                                                                      CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<NembaRoutineRun> runRoutine(QString agentID, QString routineID,
                                                                  CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<> deleteRoutine(QString agentID, QString routineID,
                                                      CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<QList<NembaRoutineRun>> routineRuns(QString agentID, QString routineID,
                                                                          qint64 limit,
                                                                          CancellationToken cancellation = {});

    [[nodiscard]] virtual QCoro::Task<NembaFile> uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                            QString agentID, CancellationToken cancellation = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation,
                                                               CancellationToken cancellation = {}) = 0;
    // The original, never the preview. (A conformer that overrides the
    // two-argument form hides this one: call it through ResponsesTransport.)
    [[nodiscard]] QCoro::Task<QByteArray> downloadFile(QString fileID, CancellationToken cancellation = {});

    // Hands every event to `onEvent` in arrival order, awaiting each, and
    // returns the final response once the response has ended.
    [[nodiscard]] virtual QCoro::Task<OpenResponse> createResponse(ResponseCreate request, QString sessionID,
                                                                   QString idempotencyKey, ResponseEventHandler onEvent,
                                                                   CancellationToken cancellation = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<> cancelResponse(QString responseID, QString sessionID,
                                                       CancellationToken cancellation = {}) = 0;
    // Follows the response that `idempotencyKey` started again, from after the
    // event numbered `afterSequence`, as createResponse would have gone on;
    // never starts one. Refused with "nemba:unsupported" unless implemented.
    [[nodiscard]] virtual QCoro::Task<OpenResponse> resumeResponse(QString sessionID, QString idempotencyKey,
                                                                   qint64 afterSequence, ResponseEventHandler onEvent,
                                                                   CancellationToken cancellation = {});

    // Interactions: refused with "nemba:unsupported" unless implemented.
    [[nodiscard]] virtual QCoro::Task<BackendInteraction> resolveInteraction(
        QString sessionID, QString interactionID, BackendInteractionResolution resolution,
        CancellationToken cancellation = {});
    [[nodiscard]] virtual QCoro::Task<QList<BackendInteraction>> pendingInteractions(
        QString sessionID, CancellationToken cancellation = {});

    // True only for the transport over the peer connection to a paired computer.
    [[nodiscard]] virtual bool isManaged() const = 0;

    // Transports that chain a session's responses themselves: continue from
    // `responseID` when nothing is chained yet (a chain kept across launches),
    // or drop the chain the endpoint no longer knows. Others ignore both.
    virtual void continueResponseChain(const QString &sessionID, const QString &responseID)
    {
        Q_UNUSED(sessionID);
        Q_UNUSED(responseID);
    }
    virtual void forgetResponseChain(const QString &sessionID) { Q_UNUSED(sessionID); }
    // True while sessions live in the transport only, never at the endpoint.
    [[nodiscard]] virtual bool keepsSessionsLocally() const { return false; }
};

} // namespace nemba
