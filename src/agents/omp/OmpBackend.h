#pragma once

#include "OmpAgentState.h"
#include "OmpRpcConnection.h"
#include "OmpTurnSink.h"

#include "AgentBackend.h"
#include "BackendCapabilityEventSource.h"
#include "BackendInteractionAnswer.h"
#include "BackendLiveness.h"
#include "BackendShutdown.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Channel.h"
#include "foundation/async/TaskHandle.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// The back end of one omp agent on this computer, over omp's line RPC.
//
// omp keeps one current session per process, while each chat holds its own
// omp session id, so every operation on a session first makes it omp's
// current one. One turn slot keeps that safe: a turn, or one session
// operation (create, rename, delete, reading another session's history),
// holds it while it works with omp; listing, capabilities, interface
// requests, the current session's history and the event pump never wait.
//
// Lives on the main thread; every await lets other operations in. Tasks it
// starts for itself hold it weakly.
class OmpBackend final : public QObject,
                         public AgentBackend,
                         public BackendCapabilityEventSource,
                         public BackendLiveness,
                         public BackendShutdown
{
public:
    // `now` dates index entries and interactions.
    OmpBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<OmpRpcConnection> connection,
               OmpAgentState state, std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc,
               QObject *parent = nullptr);
    ~OmpBackend() override;

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }

    // Prepares the connection, starts the event pump and loads the index first.
    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;

    // Newest first, from the index and the session files; asks omp nothing.
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    // Instructions are not kept: omp takes them with each prompt.
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey,
                                                                       CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    // Deletes the session's file only when it is a "*.jsonl" inside the
    // agent's "sessions" folder; otherwise the entry alone goes.
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID,
                                                                            CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID,
                                                                             CancellationToken token = {}) override;

    [[nodiscard]] Channel<BackendChange> capabilityChanges() const override { return m_capabilityChanges; }
    [[nodiscard]] QCoro::Task<bool> hasEnded() override;
    [[nodiscard]] QCoro::Task<> shutdown() override;

    // The error a failed command reaches callers as: cancellations and
    // BackendError pass unchanged, omp's and the process's own failures
    // become sentences naming omp, anything else stays as it is.
    [[nodiscard]] static std::exception_ptr backendError(std::exception_ptr error);

    // White space collapsed to single spaces, none at the ends.
    [[nodiscard]] static QString normalizedName(const QString &title);

    // The interaction an interface request becomes; none for a request that is not handled.
    [[nodiscard]] static std::optional<BackendInteraction> interaction(const OmpUIRequest &request, const QDateTime &now);
    // The answer line for a checked answer; throws BackendError::badResponse
    // for a "select" answer that is not one of its options.
    [[nodiscard]] static OmpUIResponse answerLine(const BackendInteraction &interaction,
                                                  const BackendInteractionAnswer &answer);

    // A message's text: a string as it is, or its non-blank text parts joined by line feeds.
    [[nodiscard]] static QString contentText(const QJsonValue &content);
    // omp's message list as turns; message ids count every message.
    [[nodiscard]] static QList<ConversationTurn<BackendFile>> historyTurns(const QList<QJsonObject> &messages,
                                                                           const QString &sessionID);

private:
    struct Turn
    {
        QString sessionID;
        std::shared_ptr<OmpTurnSink> sink;
        bool submitted = false;
        bool interrupted = false;
        bool settled = false;
    };
    struct TurnWaiter
    {
        QUuid id;
        AsyncResult<void> continuation;
    };
    struct InteractionKey
    {
        QString sessionID;
        QString interactionID;
        friend bool operator==(const InteractionKey &, const InteractionKey &) = default;
        friend size_t qHash(const InteractionKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.sessionID, key.interactionID);
        }
    };
    struct Prompt
    {
        QString message;
        QList<OmpImageContent> images;
    };

    // Sends one command once the connection is prepared; the reply's data as
    // an object (empty when it is none). Failures come translated.
    QCoro::Task<QJsonObject> request(QString command, QJsonObject payload, CancellationToken token);

    void applyState(const QJsonObject &state);
    void loadIndexIfNeeded();
    void saveIndex();

    // The turn slot.
    [[nodiscard]] bool slotIsFree() const { return !m_turn && !m_sessionMutationHoldsSlot; }
    QCoro::Task<> awaitTurnSlot(CancellationToken token);
    QCoro::Task<> reserveTurn(QString sessionID, std::shared_ptr<OmpTurnSink> sink, CancellationToken token);
    QCoro::Task<> takeSlotForSessionOperation(CancellationToken token);
    void releaseSessionOperation();
    void cancelTurnWaiter(const QUuid &id);
    void wakeTurnWaiters();
    [[nodiscard]] bool holdsTurn(const std::shared_ptr<OmpTurnSink> &sink) const;
    void releaseTurn(const std::shared_ptr<OmpTurnSink> &sink, const QString &sessionID);
    void abortTurn(const std::shared_ptr<OmpTurnSink> &sink);
    // Runs `work` on this back end later, from outside (a cancellation), if it still exists.
    void later(std::function<void(OmpBackend &)> work);

    // Turns.
    QCoro::Task<> switchSession(QString sessionID, CancellationToken token);
    QCoro::Task<> setModel(std::optional<QString> value, CancellationToken token);
    QCoro::Task<> setThinkingLevel(std::optional<QString> value, CancellationToken token);
    QCoro::Task<Prompt> promptPayload(BackendInput input);
    QCoro::Task<BackendResult> runTurn(QString sessionID, BackendInput input, std::shared_ptr<OmpTurnSink> sink,
                                       BackendUpdateSink onUpdate, CancellationToken token);
    [[nodiscard]] std::shared_ptr<OmpTurnSink> makeSink(const QString &sessionID, BackendUpdateSink onUpdate);

    // Sessions.
    QCoro::Task<BackendSession> createOmpSession(QString title, BackendSessionConfigurationChange change,
                                                 CancellationToken token);
    // Removes the session's file when it is one of omp's own; throws when it cannot.
    void deleteSessionFile(const QString &path) const;

    // Interface requests.
    std::optional<BackendInteraction> registerUIRequest(const OmpUIRequest &request, const QString &sessionID);
    std::optional<BackendInteraction> cancelUIRequest(const QString &requestID, const QString &sessionID);
    void dropPending(const QString &sessionID);
    QCoro::Task<> sendUIResponse(OmpUIResponse response);

    // History.
    QCoro::Task<QList<ConversationTurn<BackendFile>>> messages(QString sessionID, CancellationToken token);

    // The event pump.
    void startEventPump();
    static QCoro::Task<> pumpFrames(QPointer<OmpBackend> weak, Channel<OmpRpcFrame> frames, CancellationToken token);
    void handleFrame(const OmpRpcFrame &frame);
    void connectionEnded();

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    const std::shared_ptr<OmpRpcConnection> m_connection;
    const OmpAgentState m_state;
    const std::function<QDateTime()> m_now;
    // Cancelled when the back end goes, so work it started for itself stops.
    const CancellationToken m_lifetime = CancellationToken::create();

    OmpSessionIndex m_index;
    bool m_indexLoaded = false;
    std::optional<QString> m_activeSessionID;
    std::optional<QString> m_provider;
    std::optional<QString> m_model;
    QList<BackendCommand> m_latestCommands;
    const Channel<BackendChange> m_capabilityChanges;
    std::optional<Turn> m_turn;
    bool m_sessionMutationHoldsSlot = false;
    QList<TurnWaiter> m_turnWaiters;
    std::optional<TaskHandle<>> m_pump;
    // Open requests with the order they arrived in: several can arrive within one millisecond.
    struct PendingInteraction
    {
        BackendInteraction interaction;
        quint64 arrival = 0;
    };
    QHash<InteractionKey, PendingInteraction> m_pending;
    quint64 m_arrivals = 0;
};

} // namespace nemba
