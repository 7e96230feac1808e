#pragma once

#include "transport/ResponsesTransport.h"

#include "AgentBackend.h"
#include "BackendCapabilityEventSource.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Channel.h"
#include "foundation/time/Clock.h"

#include <QList>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace nemba {

class ResponseRunState;

// The back end of every bot: each operation becomes Responses operations on
// the bot's transport, and a turn is one streamed response whose events become
// updates. Lives on one thread; turns and other operations interleave at their
// awaits, and several turns may run at once.
class ResponsesBackend final : public AgentBackend, public BackendCapabilityEventSource
{
public:
    // A turn reuses the capabilities a turn fetched less than this long ago.
    static constexpr std::chrono::seconds turnCapabilityLifetime{15};
    // The files one message may carry inside it, for an endpoint that takes
    // no uploads: the request itself is that large, and is built in memory.
    static constexpr qint64 inlineFilesLimit = 50 * 1000 * 1000;

    // `clock` times the capability reuse and must outlive the back end.
    ResponsesBackend(BackendID id, BackendDescriptor descriptor, QString agentID,
                     std::shared_ptr<ResponsesTransport> transport, const Clock &clock);
    // Finishes the capability-change stream.
    ~ResponsesBackend() override;

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }
    [[nodiscard]] bool keepsSessionsLocally() const override { return m_transport->keepsSessionsLocally(); }
    [[nodiscard]] const QString &agentID() const { return m_agentID; }
    [[nodiscard]] const std::shared_ptr<ResponsesTransport> &transport() const { return m_transport; }

    // Always asks the bot; never announces a change.
    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;
    // Announces when a turn finds capabilities that differ from the cached ones.
    [[nodiscard]] Channel<BackendChange> capabilityChanges() const override { return m_capabilityChanges; }

    // The session is created as "interactive"; the agent gets no instructions
    // with it. Without a key of its own the back end sends a fresh one.
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                   QString idempotencyKey,
                                                                   CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                          CancellationToken token = {}) override;
    // The returned session record is dropped.
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    // The session's items as turns; items that do not fit are skipped.
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID,
                                                                            CancellationToken token = {}) override;
    // The same as history: the bot's items are the whole truth.
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token = {}) override;

    // Routines. A bot that does not offer them fails with BackendError::unsupported.
    [[nodiscard]] QCoro::Task<QList<BackendRoutine>> routines(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled,
                                                                CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString routineID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit,
                                                                    CancellationToken token = {}) override;

    // The original of a file the bot reported.
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID,
                                                   CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                          FileRepresentation representation,
                                                          CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID,
                                                                             CancellationToken token = {}) override;

    // One streamed response. A response that ends failed is a result with its
    // failure; only the carrier's errors, a cancellation or an unusable model
    // fail the turn. Cancelled after the bot named the response, the response
    // is cancelled on the bot too.
    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;

    // The bot's capability document: from a turn fetched less than
    // turnCapabilityLifetime ago when `forTurn`, else asked for as a
    // connection check asks (the transport's connectionCheck). One request
    // is in flight at a time; the others wait for it, then look again.
    [[nodiscard]] QCoro::Task<NembaCapabilities> fetchCapabilities(bool forTurn, CancellationToken token = {});

private:
    struct CapabilityWaiter
    {
        QUuid id;
        AsyncResult<void> continuation;
    };

    // A fresh random UUID in its upper-case 36-character form.
    [[nodiscard]] static QString newUpperCaseUUID();

    QCoro::Task<BackendSession> createSessionKeyed(QString title, QString idempotencyKey, CancellationToken token);
    // Returns when the fetch in flight has ended, or at once when none is in
    // flight or `token` is cancelled.
    QCoro::Task<> awaitCapabilityFetch(CancellationToken token);
    void cancelWaiter(const QUuid &id);
    void resumeCapabilityWaiters();

    static QCoro::Task<QByteArray> attachmentBytes(BackendAttachment attachment, CancellationToken token);
    QCoro::Task<QString> resolveModel(std::optional<QString> modelOverride, QString sessionID,
                                      NembaCapabilities capabilities, CancellationToken token);

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    const QString m_agentID;
    const std::shared_ptr<ResponsesTransport> m_transport;
    const Clock &m_clock;

    // The endpoint answered an upload with 404 or 405: files travel inside the message.
    bool m_filesRouteMissing = false;
    std::optional<NembaCapabilities> m_latestCapabilities;
    std::optional<Instant> m_lastTurnCapabilityFetch;
    Channel<BackendChange> m_capabilityChanges;
    bool m_fetchingCapabilities = false;
    QList<CapabilityWaiter> m_capabilityWaiters;
};

} // namespace nemba
