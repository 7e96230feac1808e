#pragma once

#include "ResolvedAgentAdapter.h"

#include "AgentBackend.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace nemba {

class BackendRegistry;

// The back end the registry hands out for a bot. It owns no connection: each
// operation resolves the bot's current adapter through the registry, runs on
// that instance and reports the outcome with the adapter's generation before
// the caller sees it. Holders may therefore keep one across reconnections and
// rebuilt instances.
//
// While a turn of a session runs through this object, answers to that
// session's interactions and its pending-interaction list go to the instance
// that runs the turn, the one that raised them.
//
// Lives on the main thread, like the registry; operations interleave at their
// awaits. id() and descriptor() are constants.
//
// Callers may drop their reference while an operation runs: every operation
// holds the object until it has ended. Made only through create().
class SupervisedBackend final : public AgentBackend, public std::enable_shared_from_this<SupervisedBackend>
{
    struct Passkey
    {
    };

public:
    [[nodiscard]] static std::shared_ptr<SupervisedBackend> create(BackendID id, BackendDescriptor descriptor,
                                                                   BackendRegistry &registry);
    SupervisedBackend(Passkey, BackendID id, BackendDescriptor descriptor, BackendRegistry &registry);

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }

    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendRoutine>> routines(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled,
                                                                CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString routineID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit,
                                                                    CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                   QString idempotencyKey,
                                                                   CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey,
                                                                       CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID,
                                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID,
                                                   CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                          FileRepresentation representation,
                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID,
                                                                             CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> setSessionHidden(QString sessionID, bool hidden, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

private:
    using Self = std::shared_ptr<SupervisedBackend>;
    template<typename T>
    using Operation = std::function<QCoro::Task<T>(AgentBackend &, CancellationToken)>;

    // The adapter of a turn in flight, tagged so that a turn removes only its own entry.
    struct ActiveSend
    {
        ResolvedAgentAdapter adapter;
        quint64 turn;
    };

    // What an operation works on: the bot itself, or its sessions, which some
    // back ends keep on this computer.
    enum class Reach { bot, sessions };

    // Each of these holds `self` in its frame, so the object outlives the operation.
    // Resolve, run, report.
    template<typename T>
    static QCoro::Task<T> forward(Self self, CancellationToken token, Operation<T> operation, Reach reach = Reach::bot);
    // The same on the instance of the session's turn in flight, when there is one.
    template<typename T>
    static QCoro::Task<T> forwardInSession(Self self, QString sessionID, CancellationToken token,
                                           Operation<T> operation, Reach reach = Reach::bot);
    template<typename T>
    static QCoro::Task<T> runReported(Self self, std::shared_ptr<AgentBackend> backend, QUuid generation,
                                      CancellationToken token, Operation<T> operation, Reach reach);
    static QCoro::Task<BackendResult> sendTurn(Self self, QString sessionID, CancellationToken token,
                                               Operation<BackendResult> operation);
    static QCoro::Task<ResolvedAgentAdapter> resolve(Self self, CancellationToken token);

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    // The registry lives as long as the application; a registry that is gone
    // reads as a bot that is no longer set up.
    const QPointer<BackendRegistry> m_registry;
    QHash<QString, ActiveSend> m_activeSends; // by session id
    quint64 m_lastTurn = 0;
};

} // namespace nemba
