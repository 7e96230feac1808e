#pragma once

#include "ResolvedAgentAdapter.h"

#include "AgentBackend.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>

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
class SupervisedBackend final : public AgentBackend
{
public:
    SupervisedBackend(BackendID id, BackendDescriptor descriptor, BackendRegistry &registry);

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }

    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities() override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions() override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin) override;
    [[nodiscard]] QCoro::Task<QList<BackendRoutine>> routines() override;
    [[nodiscard]] QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled) override;
    [[nodiscard]] QCoro::Task<BackendRoutineRun> runRoutine(QString routineID) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString routineID) override;
    [[nodiscard]] QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                   QString idempotencyKey) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                          FileRepresentation representation) override;
    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input,
                                                  BackendUpdateSink onUpdate) override;
    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title) override;
    [[nodiscard]] QCoro::Task<> setSessionHidden(QString sessionID, bool hidden) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID) override;

private:
    template<typename T>
    using Operation = std::function<QCoro::Task<T>(AgentBackend &)>;

    // The adapter of a turn in flight, tagged so that a turn removes only its own entry.
    struct ActiveSend
    {
        ResolvedAgentAdapter adapter;
        quint64 turn;
    };

    // Resolve, run, report.
    template<typename T>
    QCoro::Task<T> forward(Operation<T> operation);
    // The same on the instance of the session's turn in flight, when there is one.
    template<typename T>
    QCoro::Task<T> forwardInSession(QString sessionID, Operation<T> operation);
    template<typename T>
    QCoro::Task<T> runReported(std::shared_ptr<AgentBackend> backend, QUuid generation, Operation<T> operation);
    QCoro::Task<BackendResult> sendTurn(QString sessionID, Operation<BackendResult> operation);
    QCoro::Task<ResolvedAgentAdapter> resolve();

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    // The registry lives as long as the application; a registry that is gone
    // reads as a bot that is no longer set up.
    const QPointer<BackendRegistry> m_registry;
    QHash<QString, ActiveSend> m_activeSends; // by session id
    quint64 m_lastTurn = 0;
};

} // namespace nemba
