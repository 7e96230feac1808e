#pragma once

#include "peer/ResponsesOperation.h"
#include "peer/ResponsesStreamOpening.h"
#include "transport/ResponsesTransport.h"

#include "foundation/time/Clock.h"

#include <chrono>
#include <memory>
#include <optional>

namespace nemba {

class StreamReader;

// How the operations of a managed transport wait out a lost link.
struct ManagedLinkRecovery
{
    // The waits between attempts; the system clock when none.
    Clock *clock = nullptr;
    // How long an operation waits for the computer to answer again: a laptop
    // on Wi-Fi may be gone for a minute and be back.
    Duration patience = std::chrono::minutes(2);
    // The first wait between attempts; later ones are longer, up to maxRetryGap.
    Duration firstRetryGap = std::chrono::milliseconds(500);
    Duration maxRetryGap = std::chrono::seconds(2);
    // How long an attempt waits for a link: a dial that began while the
    // computer was away asks ever more rarely, so a later one is not kept
    // waiting behind it once the computer is back. Just past the age at
    // which the connection dials afresh for a new request (2 s).
    Duration linkWait = std::chrono::milliseconds(2100);
};

// The transport of a bot managed on a paired computer: each operation opens a
// stream of its own to the agent through the computer's gateway, writes one
// header frame (and an upload's bytes), and reads reply frames back. Keeps no
// state; operations run interleaved, each on its own stream. After a failure
// on an open stream the stream is abandoned before the error is thrown.
//
// A reply, an answer to a question and a stop outlast the link to the
// computer: when it goes away under them (ComputerUnreachableError, or a reset
// of the link here that ends their wait for it) they wait for the computer to
// answer again, for up to `patience`, and go on there; a reply then follows
// its response from the last event it had.
class ManagedResponsesTransport final : public ResponsesTransport
{
public:
    // The largest file an upload sends and a download accepts.
    static constexpr qint64 fileLimit = 104'857'600;
    // Uploads are written in pieces of this size, one after the other.
    static constexpr qint64 uploadPiece = 65'536;

    using Recovery = ManagedLinkRecovery;

    ManagedResponsesTransport(std::shared_ptr<ResponsesStreamOpening> connection, QString agentID,
                              Recovery recovery = {});

    [[nodiscard]] const QString &agentID() const { return m_agentID; }

    // The agent-id arguments are not sent: the stream names the agent.
    [[nodiscard]] QCoro::Task<NembaCapabilities> capabilities(QString agentID,
                                                              CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<NembaSession>> listSessions(QString agentID, std::optional<QString> origin,
                                                                CancellationToken cancellation = {}) override;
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

    // Files above fileLimit fail before a stream opens.
    [[nodiscard]] QCoro::Task<NembaFile> uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                    QString agentID, CancellationToken cancellation = {}) override;
    using ResponsesTransport::downloadFile;
    [[nodiscard]] QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation,
                                                       CancellationToken cancellation = {}) override;

    // Every reply must name `sessionID`. A cancelled call abandons its stream
    // and fails with CancellationError; stopping the response on the bot is
    // cancelResponse's work.
    [[nodiscard]] QCoro::Task<OpenResponse> createResponse(ResponseCreate request, QString sessionID,
                                                           QString idempotencyKey, ResponseEventHandler onEvent,
                                                           CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<OpenResponse> resumeResponse(QString sessionID, QString idempotencyKey,
                                                           qint64 afterSequence, ResponseEventHandler onEvent,
                                                           CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> cancelResponse(QString responseID, QString sessionID,
                                               CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<BackendInteraction> resolveInteraction(QString sessionID, QString interactionID,
                                                                     BackendInteractionResolution resolution,
                                                                     CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(
        QString sessionID, CancellationToken cancellation = {}) override;

    [[nodiscard]] bool isManaged() const override { return true; }

private:
    // What a reply has had of its response so far.
    struct Following
    {
        std::optional<qint64> lastSequence;
        // An event came: the computer has the response.
        bool started = false;
        // The last attempt got a stream to the computer.
        bool reached = false;
    };

    // One header out, one result back. With `needsBody` a result without a
    // body fails; without it the body is ignored and none is returned.
    QCoro::Task<std::optional<JSONValue>> exchange(ResponsesOperationHeader header, bool needsBody,
                                                   CancellationToken token, bool again = false);
    // exchange(), tried again while the computer is out of reach.
    QCoro::Task<std::optional<JSONValue>> persistentExchange(ResponsesOperationHeader header, bool needsBody,
                                                             CancellationToken token);
    // The body of a result that must carry a record.
    QCoro::Task<JSONValue> resultBody(ResponsesOperationHeader header, CancellationToken token);
    // One stream of a streamed response: events newer than `following` has go
    // to `onEvent`, then the final response.
    QCoro::Task<OpenResponse> followOnce(ResponsesOperationHeader header, std::shared_ptr<Following> following,
                                         ResponseEventHandler onEvent, CancellationToken token, bool again = false);
    // A stream to the agent; `again`, after the link was lost, waits at most
    // linkWait for one (ComputerUnreachableError then).
    QCoro::Task<std::shared_ptr<RemoteStream>> openStream(CancellationToken token, bool again);
    // Waits until the next attempt at a lost operation, counted from the start
    // of the last one; false once `giveUpAt` has passed.
    QCoro::Task<bool> waitToRetry(int attempt, Instant attemptBegan, Instant giveUpAt, CancellationToken token);
    [[nodiscard]] Clock &clock() const;

    const std::shared_ptr<ResponsesStreamOpening> m_connection;
    const QString m_agentID;
    const Recovery m_recovery;
};

} // namespace nemba
