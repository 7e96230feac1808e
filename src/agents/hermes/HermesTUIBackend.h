#pragma once

#include "AgentBackend.h"
#include "BackendEventSource.h"
#include "BackendLiveness.h"
#include "BackendShutdown.h"
#include "CronJobOriginStore.h"
#include "HermesTUIBackgroundTurn.h"
#include "HermesTUIClarify.h"
#include "HermesTUIConnection.h"
#include "HermesTUITurnSink.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Channel.h"
#include "foundation/async/SharedTask.h"
#include "foundation/async/TaskHandle.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace nemba {

// The back end of one Hermes agent on this computer, over its TUI gateway.
//
// The chat side knows a session by its durable id; the gateway knows a live
// session by a handle that lasts as long as the connection. Each handle runs
// one turn at a time. One pump reads the gateway's events and hands each to
// the turn of its handle.
//
// Lives on the main thread. Every await lets other operations in, so an
// operation that touches a turn looks it up again afterwards and acts only on
// the very sink it holds. Tasks it starts for itself hold it weakly.
class HermesTUIBackend final : public QObject,
                               public AgentBackend,
                               public BackendEventSource,
                               public BackendLiveness,
                               public BackendShutdown
{
public:
    // A fresh connection to the same Hermes home, found again.
    using Reconnect = std::function<QCoro::Task<std::shared_ptr<HermesTUIConnection>>()>;

    // `mediaFolders` are where files the agent names may be read from: its
    // working and state folders and the app's media folders. `now` dates
    // results and interactions. With `reconnect`, a gateway handing over to
    // its successor, or refusing to start because another gateway owns the
    // home, is left for a fresh connection and the request goes there.
    HermesTUIBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<HermesTUIConnection> connection,
                     QStringList mediaFolders, CronJobOriginStore &origins = CronJobOriginStore::shared(),
                     std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc, Reconnect reconnect = {},
                     QObject *parent = nullptr);
    ~HermesTUIBackend() override;

    // The throw-away instance the setup check asks for capabilities once.
    [[nodiscard]] static std::shared_ptr<HermesTUIBackend> makeSetupCheck(std::shared_ptr<HermesTUIConnection> connection,
                                                                         Reconnect reconnect = {});

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }

    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                          CancellationToken token = {}) override;
    // Instructions are not sent: the agent's guidance lives in its managed skill.
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    // The key is not used: Hermes has none to take.
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey,
                                                                       CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> setSessionHidden(QString sessionID, bool hidden, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    // Each read regroups the whole history afresh, so background delegation
    // results land in the turn that started the delegation.
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID,
                                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token = {}) override;

    // A file the agent named, while it still lies inside the allowed folders
    // and is the same file the handle recorded.
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID,
                                                   CancellationToken token = {}) override;

    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;

    // Locked answers survive a failed respond: a retry sends only the questions still open.
    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token = {}) override;
    // Always resumes the session, so Hermes says what it still waits on.
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID,
                                                                             CancellationToken token = {}) override;

    // Routines are Hermes's cron jobs. Hermes edits no job in place: an edit
    // adds the new job, then removes the old one, and repairs what it can when
    // the second half fails. Changes run one at a time.
    [[nodiscard]] QCoro::Task<QList<BackendRoutine>> routines(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken token = {}) override;
    // The routine that replaces it, under a new id.
    [[nodiscard]] QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled,
                                                                CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString routineID, CancellationToken token = {}) override;
    // The sessions Hermes opened for the routine, newest first.
    [[nodiscard]] QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit,
                                                                    CancellationToken token = {}) override;

    // A cron job as a routine; none for a job without an id. `gatewayRunning`
    // is whether Hermes's scheduler runs (none: unknown).
    [[nodiscard]] static std::optional<BackendRoutine> routineFromJob(const QJsonObject &job,
                                                                      const QMap<QString, QString> &origins,
                                                                      std::optional<bool> gatewayRunning,
                                                                      const QDateTime &now);
    // Whether Nemba could add the job again as it is: its whole prompt is
    // known and it delivers only to Nemba.
    [[nodiscard]] static bool isRecreatable(const QJsonObject &job);

    [[nodiscard]] Channel<BackendChange> changes() const override { return m_changes; }
    [[nodiscard]] QCoro::Task<bool> hasEnded() override;
    [[nodiscard]] QCoro::Task<> shutdown() override;

    // The error every later request fails with, worded for users: cancellations
    // and BackendError pass unchanged, the gateway's and the process's own
    // failures become sentences naming Hermes.
    [[nodiscard]] static std::exception_ptr hermesBackendError(std::exception_ptr error);

    // Session titles as sent: white space collapsed, at most 80 characters.
    [[nodiscard]] static std::optional<QString> normalizedSessionTitle(const QString &title);
    // The routine (cron job) that produced a session, from its id.
    [[nodiscard]] static std::optional<QString> routineID(const QString &sessionID);

    // What a slash command came to: a reply to show, or a prompt to submit.
    struct SlashOutcome
    {
        enum class Kind { output, prompt };
        Kind kind = Kind::output;
        QString text;
        friend bool operator==(const SlashOutcome &, const SlashOutcome &) = default;
    };
    // The spelling to send when `text` starts with an offered command.
    [[nodiscard]] static std::optional<QString> dispatchableCommand(const QString &text, const QHash<QString, QString> &commands);

    // Runs `body` while no other serialized body runs, first come first served.
    // A caller cancelled while it waits fails when its turn comes and lets the
    // next one in.
    template<typename T>
    QCoro::Task<T> serialized(std::function<QCoro::Task<T>()> body, CancellationToken token = {});

private:
    struct Turn
    {
        QString durable;
        std::shared_ptr<HermesTUITurnSink> sink;
        bool submitted = false;
        // Its prompt (or command) is on its way: the gateway's errors are the turn's from now on.
        bool prompting = false;
        bool interrupted = false;
        bool settled = false;
        HermesTUIBackgroundTurn background;
        bool deleteRequested = false;
        // A slash command whose caller went away holds the turn and releases it.
        bool dispatchOwned = false;
    };
    struct TurnReleaseWaiter
    {
        QUuid id;
        AsyncResult<void> continuation;
    };

    struct InteractionKey
    {
        QString sessionID; // durable
        QString interactionID;
        friend bool operator==(const InteractionKey &, const InteractionKey &) = default;
        friend size_t qHash(const InteractionKey &key, size_t seed = 0) { return qHashMulti(seed, key.sessionID, key.interactionID); }
    };
    struct PendingInteraction
    {
        BackendInteraction interaction;
        bool isBatchClarify = false;
        // Arrived through a running turn, not only restored from a resume.
        bool isLive = false;
        BackendQuestionAnswers lockedAnswers;
        // Asked as a request of the gateway's: answered by one reply to it.
        bool viaRequest = false;
    };

    using SlashResult = std::variant<SlashOutcome, std::exception_ptr>;
    struct SlashDispatch
    {
        std::optional<AsyncResult<SlashOutcome>> waiter;
        std::optional<SlashResult> result;
        bool abandoned = false;
    };

    struct ModelSelection
    {
        QString provider;
        QString model;
    };
    // Provider and model of "<provider>\x1F<model>"; none when either is empty.
    [[nodiscard]] static std::optional<ModelSelection> modelSelection(const QString &value);

    // The request convention: pump running, one call, the reply as an object
    // (anything but an object reads as empty). callRaw throws the gateway's
    // own errors, request() their worded form. Parameters are built before the
    // call, never as temporaries inside a co_await: GCC 12 may destroy those twice.
    // A request the gateway did not take in (its workers busy, or the gateway
    // retiring) is sent again after a growing pause, within the ordinary
    // time-out; a retiring gateway's is sent on a fresh connection.
    QCoro::Task<QJsonObject> callRaw(QString method, QJsonObject params, CancellationToken token);
    QCoro::Task<QJsonObject> request(QString method, QJsonObject params, CancellationToken token);
    // Waits for the gateway; one that will not start because another owns the home is left for that one.
    QCoro::Task<> awaitReady(CancellationToken token);

    // Connections. A connection is renewed when it can go: it ended, or no
    // submitted turn runs on it. False when it cannot (or there is no way to
    // reconnect); throws what finding the gateway again threw.
    QCoro::Task<bool> renewConnection(std::shared_ptr<HermesTUIConnection> failed);
    void adoptConnection(std::shared_ptr<HermesTUIConnection> fresh);
    // `params` with a handle of a connection renewed since in its place.
    QCoro::Task<QJsonObject> followRenewal(QJsonObject params, CancellationToken token);
    // The handle a turn reserved under `handle` now goes by.
    [[nodiscard]] QString currentHandle(const QString &handle) const;

    // Sessions and their handles.
    QCoro::Task<QString> liveHandle(QString durable, CancellationToken token);
    QCoro::Task<std::pair<QString, QJsonObject>> resumeSession(QString durable, CancellationToken token);
    QCoro::Task<QList<BackendSession>> fetchSessions(qint64 limit, CancellationToken token);
    QCoro::Task<BackendSession> createHermesSession(QString title, BackendSessionConfigurationChange configuration,
                                                    CancellationToken token);
    QCoro::Task<QString> setTitle(QString handle, QString title, CancellationToken token);
    QCoro::Task<BackendConfiguredValue> readReasoning(QString handle, CancellationToken token);
    QCoro::Task<BackendConfiguredValue> applyReasoning(BackendOverrideChange change, QString handle, CancellationToken token);

    // Turns.
    QCoro::Task<> reserveTurn(QString handle, QString durable, std::shared_ptr<HermesTUITurnSink> sink,
                              CancellationToken token);
    [[nodiscard]] Turn *turnHeldBy(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);
    void markPrompting(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);
    void markSubmitted(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);
    void abandonTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);
    void interruptTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);
    void releaseTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);
    void cancelReleaseWait(const QString &handle, const QUuid &id);
    void finishTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink, const QString &durable);
    QCoro::Task<> interruptSession(QString handle);
    QCoro::Task<> quiesceForDeletion(QString handle);
    // Runs `work` on this back end later, from outside (a cancellation), if it still exists.
    void later(std::function<void(HermesTUIBackend &)> work);

    // The turn's steps.
    QCoro::Task<BackendResult> runTurn(QString handle, std::shared_ptr<HermesTUITurnSink> sink,
                                       BackendInput input, BackendUpdateSink onUpdate, CancellationToken token);
    QCoro::Task<> applyModel(BackendOverrideChange change, QString handle, BackendUpdateSink onUpdate, CancellationToken token);
    QCoro::Task<std::optional<QString>> attach(BackendAttachment attachment, QString handle, CancellationToken token);
    QCoro::Task<> submitPrompt(QString handle, QString text);
    [[nodiscard]] std::shared_ptr<HermesTUITurnSink> makeSink(const QString &durable, const std::optional<QString> &turnID,
                                                              BackendUpdateSink onUpdate);

    // Capabilities.
    QCoro::Task<std::optional<QJsonObject>> fetchModelOptions(CancellationToken token);
    // "setup.status", asked again while the gateway says it is still starting.
    QCoro::Task<QJsonObject> setupStatus(CancellationToken token);

    // Slash commands.
    QCoro::Task<SlashOutcome> dispatchSlashHoldingReservation(QString text, QString handle,
                                                              std::shared_ptr<HermesTUITurnSink> sink, CancellationToken token);
    QCoro::Task<SlashOutcome> dispatchSlash(QString text, QString handle, bool followsAlias, CancellationToken token);
    QCoro::Task<SlashOutcome> interpretSlashReply(QJsonObject reply, QString command, QString args, QString handle,
                                                  bool followsAlias, CancellationToken token);
    void finishSlashDispatch(const QUuid &id, SlashResult result, const QString &handle,
                             const std::shared_ptr<HermesTUITurnSink> &sink);
    void abandonSlashDispatch(const QUuid &id, const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink);

    // Approvals and clarifications.
    // Tells the gateway the approval is on screen, where it offers to be told.
    void acknowledgeApproval(const QString &durable, const QString &requestID);
    BackendInteraction registerClarification(const HermesTUIClarify::Request &request, const QString &durable, bool live);
    [[nodiscard]] static BackendInteraction mergedInteraction(BackendInteraction interaction, const PendingInteraction *held);
    std::optional<BackendInteraction> expireInteraction(const QString &interactionID, const QString &durable);
    void recordApproval(const BackendInteraction &interaction, const QString &durable, bool viaRequest);
    // The open requests a resume reports, registered as pending; their ids.
    QSet<QString> adoptOpenRequests(const QJsonValue &requests, const QString &handle, const QString &durable);
    // Answers an interaction the gateway asked as a request.
    QCoro::Task<BackendInteraction> answerRequest(PendingInteraction entry, InteractionKey key,
                                                  BackendInteractionAnswer answer);
    // The request ids Hermes lists as pending approvals of the session under `handle`.
    QCoro::Task<QSet<QString>> pendingApprovalIDs(QString handle, CancellationToken token);

    // Routines.
    QCoro::Task<QJsonObject> cronManage(QJsonObject params, CancellationToken token);
    QCoro::Task<QHash<QString, QJsonObject>> jobsByID(CancellationToken token);
    QCoro::Task<BackendRoutine> createJob(BackendRoutineDraft draft, CancellationToken token);
    QCoro::Task<BackendRoutine> setJobEnabled(QString jobID, bool enabled, CancellationToken token);
    QCoro::Task<> removeJob(QString jobID, CancellationToken token);
    // The body of an edit.
    QCoro::Task<BackendRoutine> replaceJob(QString oldID, BackendRoutineDraft draft, CancellationToken token);
    // Removes a job left half made, or fails saying it could not.
    QCoro::Task<> cleanUpJob(QString jobID, std::exception_ptr cause);
    [[nodiscard]] BackendRoutine jobRoutine(const QJsonObject &reply, const QString &jobID);

    // The event pump.
    void startPump();
    static QCoro::Task<> pumpEvents(QPointer<HermesTUIBackend> weak, Channel<HermesTUIEvent> events, CancellationToken token);
    void route(const HermesTUIEvent &event);
    // A live session the gateway took back: its handle goes, the next send resumes it.
    void forgetReclaimed(const HermesTUIEvent &event);
    void recordCronOrigin(const HermesTUIEvent &event, const Turn &turn);
    void pumpEnded();

    QCoro::Task<> enterSerialized(CancellationToken token);
    void leaveSerialized();

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    std::shared_ptr<HermesTUIConnection> m_connection;
    const Reconnect m_reconnect;
    SharedTask<> m_renewal;
    // Handles of connections renewed since, by the durable id they stood for.
    QHash<QString, QString> m_retiredHandles;
    // The handle a reserved turn moved to when its connection was renewed.
    QHash<QString, QString> m_handleAliases;
    // Whether the gateway takes "approval.received"; unknown until asked.
    std::optional<bool> m_acknowledgesApprovals;
    // A session's error the gateway reported outside a turn, shown by its next turn.
    QHash<QString, QString> m_sessionErrors;
    const QStringList m_mediaFolders;
    const std::function<QDateTime()> m_now;
    // Cancelled when the back end goes, so work it started for itself stops.
    const CancellationToken m_lifetime = CancellationToken::create();

    QHash<QString, QString> m_handles; // durable id to handle
    QHash<QString, Turn> m_turns;      // handle to its reserved turn
    QHash<QString, QList<TurnReleaseWaiter>> m_turnReleaseWaiters;
    QSet<QString> m_deletingHandles;
    std::optional<TaskHandle<>> m_pump;
    CronJobOriginStore &m_origins;
    bool m_mutating = false;
    std::deque<AsyncResult<void>> m_mutationWaiters;
    std::optional<QString> m_sessionModel;
    std::optional<QString> m_sessionProvider;
    bool m_reasoningWire = false;
    QHash<QString, QString> m_dispatchableCommands;
    QHash<InteractionKey, PendingInteraction> m_pending;
    const Channel<BackendChange> m_changes;
    QHash<QUuid, SlashDispatch> m_slashDispatches;
};

template<typename T>
QCoro::Task<T> HermesTUIBackend::serialized(std::function<QCoro::Task<T>()> body, CancellationToken token)
{
    co_await enterSerialized(std::move(token));
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await body();
        } catch (...) {
            error = std::current_exception();
        }
        leaveSerialized();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await body());
        } catch (...) {
            error = std::current_exception();
        }
        leaveSerialized();
        if (error)
            std::rethrow_exception(error);
        co_return std::move(*result);
    }
}

} // namespace nemba
