#pragma once

#include "BackendTurnTrace.h"
#include "DelegationThread.h"
#include "SessionOperation.h"

#include "AgentBackend.h"
#include "BackendID.h"
#include "BackendSessionConfigurationCapabilities.h"
#include "DeferredFileLocator.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class AgentQuestionState;
class BackendRegistry;
class DelegationStore;
class TurnThreadLookup;

// The platform's grant of background execution. Nothing on this platform asks
// for one; the center keeps its own record of when it would.
class BackgroundTimeKeeping
{
public:
    virtual ~BackgroundTimeKeeping() = default;
    virtual void beginBackgroundTime() = 0;
    virtual void endBackgroundTime() = 0;
};

class AppBackgroundTimeKeeper final : public BackgroundTimeKeeping
{
public:
    void beginBackgroundTime() override {}
    void endBackgroundTime() override {}
};

// One chat and one bot.
struct DelegationThreadKey
{
    QString chatID;
    BackendID backendID;
    friend bool operator==(const DelegationThreadKey &, const DelegationThreadKey &) = default;
};
[[nodiscard]] size_t qHash(const DelegationThreadKey &key, size_t seed = 0);

// One turn of one thread.
struct DelegationThreadTurn
{
    QString threadID;
    QString turnID;
    friend bool operator==(const DelegationThreadTurn &, const DelegationThreadTurn &) = default;
};
[[nodiscard]] size_t qHash(const DelegationThreadTurn &key, size_t seed = 0);

// One interaction of one turn.
struct InteractionStateKey
{
    QString threadID;
    QString turnID;
    QString interactionID;
    friend bool operator==(const InteractionStateKey &, const InteractionStateKey &) = default;
};
[[nodiscard]] size_t qHash(const InteractionStateKey &key, size_t seed = 0);

// Model applied on the session, reasoning effort per request, neither inheriting:
// what a bot without published capabilities is taken to support.
[[nodiscard]] BackendSessionConfigurationCapabilities defaultSessionConfigurationCapabilities();

// Owns every delegation thread of every chat (one thread per chat and bot
// takes new requests), runs their turns on the bots, folds streamed updates
// into them, keeps them in step with the bots' histories and saves them.
//
// Main thread only. Work that waits (runners, the delayed save, the delta
// flush, follow-up syncs) holds the center through a QPointer, looks its
// thread up by id after every await and goes on only while its turn is still
// the thread's last; nothing keeps a reference into `threads` across an await.
class DelegationCenter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<nemba::DelegationThread> threads READ threads NOTIFY threadsChanged)
    Q_PROPERTY(QMap<QString, double> attachmentProgress READ attachmentProgress NOTIFY attachmentProgressChanged)

public:
    // Where a request went: a new thread, a new turn on the chat's thread, or
    // the queue behind the running turn.
    enum class Placement { newThread = 0, newTurn = 1, queued = 2 };

    struct SendResult
    {
        // The running turn's id, or the queue entry's (the id its turn takes).
        QString requestID;
        Placement placement;
    };

    using FileReferencer =
        std::function<QCoro::Task<FileReference>(BackendFile file, std::optional<DeferredFileLocator> locator)>;

    struct Services
    {
        // Sleeps: the delayed save, the delta flush, the follow-up waits.
        Clock *clock = nullptr;
        // The wall clock for turn dates; QDateTime::currentDateTimeUtc when null.
        std::function<QDateTime()> now;
        std::shared_ptr<BackendTurnTracing> tracing;
        std::shared_ptr<BackgroundTimeKeeping> backgroundTime;
        // Makes a streamed file a reference (writing its inline bytes);
        // FileRepository::reference when empty.
        FileReferencer referenceFile;
    };

    static constexpr std::chrono::milliseconds saveDelay{2000};
    static constexpr std::chrono::milliseconds deltaFlushDelay{100};
    // The waits of the follow-up history syncs after a turn.
    static constexpr std::array<std::chrono::seconds, 3> followUpDelays{std::chrono::seconds(1), std::chrono::seconds(3),
                                                                        std::chrono::seconds(6)};
    static constexpr qsizetype titleLimit = 60;

    // Restores the saved threads. The registry and the store must outlive the center.
    DelegationCenter(BackendRegistry &registry, DelegationStore &store, Services services, QObject *parent = nullptr);
    ~DelegationCenter() override;

    // The app quits: a running turn is stamped with the moment, so the next
    // run counts it up to here, and everything waiting is written.
    void prepareToQuit();

    // --- Published state -----------------------------------------------------
    [[nodiscard]] const QList<DelegationThread> &threads() const { return m_threads; }
    [[nodiscard]] const QMap<QString, double> &attachmentProgress() const { return m_attachmentProgress; }
    [[nodiscard]] const QSet<QString> &deliveredAttachmentIDs() const { return m_deliveredAttachmentIDs; }
    [[nodiscard]] bool isInBackground() const { return m_isInBackground; }
    [[nodiscard]] bool holdsBackgroundTime() const { return m_holdsBackgroundTime; }
    // Chats whose manager agent listens for completions.
    [[nodiscard]] QSet<QString> &listeners() { return m_listeners; }
    // Takes the finished threads of a chat that no listener received yet.
    [[nodiscard]] QList<DelegationThread> takeUndelivered(const QString &chatID);
    [[nodiscard]] QList<DelegationThread> undelivered(const QString &chatID) const { return m_undelivered.value(chatID); }
    // Thread id to the turn its runner works on.
    [[nodiscard]] std::optional<QString> runningTurnID(const QString &threadID) const;
    [[nodiscard]] std::optional<TaskHandle<>> runningWork(const QString &threadID) const;
    [[nodiscard]] std::optional<QString> indexedThreadID(const QString &chatID, const BackendID &backendID) const;
    [[nodiscard]] QSet<QString> dirtyChats() const { return m_dirty; }
    [[nodiscard]] bool hasPendingSave() const { return m_saveTask.has_value(); }
    [[nodiscard]] int pendingGeneration(const QString &threadID) const { return m_pendingGeneration.value(threadID); }
    [[nodiscard]] int syncGeneration(const QString &threadID) const { return m_syncGeneration.value(threadID); }
    // The lookup that FileRepository::turnReferences takes; lives as long as the center.
    [[nodiscard]] std::weak_ptr<const TurnThreadLookup> threadLookup() const { return m_lookup; }

    // --- Primitives ----------------------------------------------------------
    [[nodiscard]] std::optional<DelegationThread> thread(const QString &threadID) const;
    [[nodiscard]] QList<DelegationThread> threadsInChat(const QString &chatID) const;
    [[nodiscard]] std::optional<DelegationTurn> turn(const QString &threadID, const QString &turnID) const;
    [[nodiscard]] bool isCurrentTurn(const QString &threadID, const QString &turnID) const;
    void clearRunning(const QString &threadID, const QString &turnID);
    void publishCompletion(const DelegationThread &thread);
    void updateBackgroundTime();
    // Applies `mutate` to the first thread with the id (when `lastTurnID` is
    // given, only while that is its last turn's id), publishes once and marks
    // its chat dirty, whether or not anything changed.
    void updateThread(const QString &threadID, const std::optional<QString> &lastTurnID,
                      const std::function<void(DelegationThread &)> &mutate);

    // --- Intake --------------------------------------------------------------
    SendResult send(const BackendID &backendID, const TurnRequest &request, const std::optional<QString> &instructions,
                    const QString &chatID);
    // A request that never reached its bot, kept as a thread whose only turn failed.
    DelegationThread recordFailure(const BackendID &backendID, const QString &backendName, const QString &requestText,
                                   const QString &chatID, const QString &failureText);
    void startNextPending(const QString &threadID);

    // --- Update sink -----------------------------------------------------------
    QCoro::Task<> handleUpdate(BackendUpdate update, QString threadID, QString turnID);
    void flushTurnDeltas(const QString &threadID, const QString &turnID);
    void flushDeltas();
    void recordAnswer(const QString &threadID, const QString &turnID, const QString &text);
    void setFinalAnswer(const QString &threadID, const QString &turnID, const QString &text,
                        const QList<FileReference> &media);
    void applyReportedConfiguration(const QString &threadID, const std::optional<QString> &lastTurnID,
                                    const BackendSessionConfiguration &configuration,
                                    const BackendSessionConfigurationCapabilities &capabilities);
    void applyAcceptedConfiguration(const QString &threadID, const std::optional<QString> &lastTurnID,
                                    const BackendSessionConfigurationChange &change,
                                    const BackendSessionConfigurationCapabilities &capabilities);
    void bumpPendingGeneration(const QString &threadID);
    [[nodiscard]] BackendInteraction markAnsweredElsewhere(BackendInteraction interaction,
                                                           const InteractionStateKey &key) const;
    [[nodiscard]] std::optional<DeferredFileLocator> mediaLocator(const QString &threadID, const BackendFile &file) const;
    [[nodiscard]] BackendSessionConfigurationCapabilities sessionCapabilities(const BackendID &backendID) const;

    // --- Turn end ----------------------------------------------------------------
    void finishTurn(const QString &threadID, const QString &turnID, const DelegationTurnStatus &status,
                    const std::optional<QDateTime> &finishedAt);

    // --- History -------------------------------------------------------------------
    // True only when it replaced the thread's cached conversation; never throws.
    QCoro::Task<bool> syncHistory(QString threadID);
    void setCachedConversation(const QString &threadID, const std::optional<QString> &lastTurnID,
                               const QList<ConversationTurn<FileReference>> &conversation);
    void recordServerBoundary(const QString &threadID, const QString &turnID);
    // Applies the cached history to one turn; true when the turn changed.
    // `near`: where the turn is likely to be in its thread (-1: its end, where a new turn is).
    bool applyHistoryToTurn(const QString &threadID, const QString &turnID, bool announcing, qsizetype near = -1);
    QCoro::Task<> awaitReply(QString threadID, QString turnID, CancellationToken token);
    QCoro::Task<> followUpSyncs(QString threadID, QString turnID);

    // --- Saving and background ---------------------------------------------------
    void markDirty(const QString &chatID);
    void saveDirty();
    void saveNow(const QString &chatID);
    void enterBackground();
    void enterForeground();

    // --- Refreshes (DelegationCenterRefresh.cpp) -------------------------------------
    // Whether the bot may still hold questions or approvals of the thread's last turn.
    [[nodiscard]] bool shouldAskForInteractions(const DelegationThread &thread) const;
    static constexpr std::chrono::seconds interactionWindow{1800};
    // Syncs the thread with its bot's history and applies it to every turn;
    // true when a turn changed.
    QCoro::Task<bool> refreshFromHistory(QString threadID);
    // Refreshes every thread of the chat that has a session; true when a turn changed.
    QCoro::Task<bool> resync(QString chatID);
    // Keeps a shown chat in step with its bots until `token` is cancelled: once
    // at once, then a tick 15 s after the previous one ended.
    QCoro::Task<> syncVisibleChat(QString chatID, CancellationToken token);
    static constexpr std::chrono::seconds visibleChatPeriod{15};
    // One tick of the visible-chat sync; always true.
    QCoro::Task<bool> refreshVisibleChat(QString chatID, CancellationToken token = {});
    // Reads the configuration of the chat's sessions, one listing per bot.
    QCoro::Task<> refreshSessionConfigurations(QString chatID, CancellationToken token = {});
    // Asks for the pending interactions of the chat's threads where that is worth it.
    QCoro::Task<> refreshChatInteractions(QString chatID, CancellationToken token = {});
    // A copy of the thread ending with the turn, with an empty queue.
    [[nodiscard]] std::optional<DelegationThread> threadSnapshot(const QString &threadID, const QString &turnID) const;
    // What start-up leaves to do once the center runs: learn what became of the
    // interrupted turns, then start the requests still queued.
    static QCoro::Task<> recoverInterruptedTurns(QPointer<DelegationCenter> self, QList<QString> interruptedThreadIDs,
                                                 QList<QString> queuedThreadIDs);
    // Threads whose last turn lost the link to the bot's computer; once the bot
    // is connected again, each learns from the bot's history (and its pending
    // approvals) what became of that turn.
    void awaitComputerReturn(const QString &threadID, const BackendID &backendID);
    void recoverTurnsOfReturnedBots();
    // Marks each running turn with the computer it waits for, if any.
    void refreshComputerWaits();
    // The name of the paired computer the bot runs on while it cannot be reached.
    [[nodiscard]] std::optional<QString> awaitedComputer(const BackendID &backendID) const;
    static QCoro::Task<> recoverOutageTurns(QPointer<DelegationCenter> self, QList<QString> threadIDs);

    // --- Interactions and cancelling (DelegationCenterInteractions.cpp) ------------
    // Asks the bot for the pending interactions of the thread's session and
    // merges them into its last turn; false when nothing was asked or merged.
    // Cancelling `token` ends the wait with CancellationError, merging nothing.
    QCoro::Task<bool> restorePendingInteractions(QString threadID, CancellationToken token = {});
    // Ends the thread's running turn here and now (only while `turnID`, when
    // given, is still its last turn) and discards its queue.
    void cancelTurn(const QString &threadID, const std::optional<QString> &turnID = std::nullopt);
    // Merges a pending list fetched for `turnID` under `generation` into the
    // thread's last turn; closes pending interactions the bot no longer lists.
    // True when the turn changed (it was then saved at once).
    bool mergePendingInteractions(const QList<BackendInteraction> &interactions, const QString &threadID,
                                  const QString &turnID, int generation);
    // Marks one interaction of the last turn resolved now and drops its form.
    void expireInteraction(const QString &interactionID, const QString &threadID, const QString &turnID);
    // Sends the user's answer; throws BackendError (unreachable) when the
    // interaction cannot be answered any more, or the bot's error while the
    // bot still waits for it. Cancelling `token` ends the wait with
    // CancellationError; the interaction then counts as unanswered here.
    QCoro::Task<> answerInteraction(QString threadID, QString interactionID, BackendInteractionResolution resolution,
                                    CancellationToken token = {});
    // Whether the bot still lists the interaction as pending; none when its
    // list could not be read.
    static QCoro::Task<std::optional<bool>> interactionStillPending(QString interactionID, QString sessionID,
                                                                     std::shared_ptr<AgentBackend> backend,
                                                                     CancellationToken token);

    // --- Chat-level operations (DelegationCenterChats.cpp) ---------------------------
    // Cancels the chat's running turns, then drops its threads and their
    // bookkeeping; gives the removed threads.
    QList<DelegationThread> removeChat(const QString &chatID);
    // What the bots said when they refused a chat's session operations, in order.
    using SessionRefusals = std::shared_ptr<QStringList>;
    // Deletes the bot sessions of the threads; true when every deletion succeeded.
    TaskHandle<bool> deleteSessions(const QList<DelegationThread> &threads, SessionRefusals refusals = {});
    // Puts back threads that removeChat gave, after a refused deletion.
    void reinsertThreads(const QList<DelegationThread> &threads);
    TaskHandle<bool> setArchived(const QString &chatID, bool archived);
    TaskHandle<bool> renameSessions(const QString &chatID, const QString &title, SessionRefusals refusals = {});
    void rebindBackendIDs(const BackendIDMap &ids);
    // Points bot files among `files` at their bots' new ids.
    void rebindFiles(const BackendIDMap &ids, const QSet<FileReference> &files);
    [[nodiscard]] QList<FileReference> allFileReferences() const;
    [[nodiscard]] QList<FileReference> turnFileReferences() const;
    [[nodiscard]] std::optional<BackendID> lastSessionBackendID(const QString &chatID) const;
    [[nodiscard]] std::optional<BackendSessionConfiguration> reportedConfiguration(const QString &chatID,
                                                                                 const BackendID &backendID) const;
    [[nodiscard]] BackendSessionConfigurationChange acceptedConfiguration(const QString &chatID,
                                                                        const BackendID &backendID) const;
    [[nodiscard]] BackendSessionConfigurationChange pendingConfiguration(const QString &chatID,
                                                                       const BackendID &backendID) const;
    [[nodiscard]] const QSet<QString> &archivedChatIDs() const { return m_archivedChatIDs; }

    // Bot session operations run one after another per session and side by
    // side across sessions. The task gives whether the bot accepted the
    // operation; nothing stops it once queued, not even the center's end.
    // A refusal's sentence is added to `refusals` when given.
    TaskHandle<bool> runSessionOperation(const BackendID &backendID, const QString &sessionID,
                                         const SessionOperation &operation, SessionRefusals refusals = {});
    // Awaits every task in order; true only when each gave true.
    static QCoro::Task<bool> awaitAllSucceeded(QList<TaskHandle<bool>> tasks);
    // Whether an operation on the session is queued or running.
    [[nodiscard]] bool hasSessionOperation(const BackendID &backendID, const QString &sessionID) const
    {
        return m_remoteSessionTasks.contains(RemoteSession{backendID, sessionID});
    }

private:
    struct QueuedSessionOperation
    {
        QUuid id;
        TaskHandle<bool> task;
    };
    static QCoro::Task<bool> performSessionOperation(QPointer<DelegationCenter> self,
                                                     std::shared_ptr<AgentBackend> backend, RemoteSession key,
                                                     SessionOperation operation,
                                                     std::optional<TaskHandle<bool>> previous, QUuid id,
                                                     SessionRefusals refusals);

    // The newest operation queued per session, until it ends.
    QHash<RemoteSession, QueuedSessionOperation> m_remoteSessionTasks;
    // Thread id to its bot, for turns cut off with their computer, and
    // whether the bot has been seen offline since.
    struct AwaitedBot
    {
        BackendID backendID;
        bool seenOffline = false;
    };
    QHash<QString, AwaitedBot> m_threadsAwaitingComputer;

public:

    // --- Question state (DelegationCenterInteractions.cpp) ----------------------------
    // The form state every card of this interaction shares; made on first use,
    // filled from the answers the bot recorded for a question.
    [[nodiscard]] std::shared_ptr<AgentQuestionState> questionState(const QString &threadID, const QString &turnID,
                                                                    const BackendInteraction &interaction);
    [[nodiscard]] bool hasQuestionState(const InteractionStateKey &key) const { return m_questionStates.contains(key); }
    // The interactions answered from here whose answer was not refused.
    [[nodiscard]] QSet<InteractionStateKey> &locallyAnswered() { return m_locallyAnswered; }

    // The session title for a request: trimmed, over 60 characters cut to 60 and "…".
    [[nodiscard]] static QString sessionTitle(const QString &requestText);
    [[nodiscard]] static QSet<QString> runningChatIDs(const QList<DelegationThread> &threads);
    // The answered turns before the last, as the conversation a bot is given
    // when it lost the chain: the newest whole exchanges within both limits.
    static constexpr qsizetype priorMessageLimit = 40;
    static constexpr qsizetype priorTextLimit = 64 * 1024;
    [[nodiscard]] static QList<BackendInput::PriorMessage> priorMessagesOf(const DelegationThread &thread);

Q_SIGNALS:
    void threadsChanged();
    void attachmentProgressChanged();
    // Every thread whose last turn has just ended, before `completions`.
    void finished(const nemba::DelegationThread &thread);
    // A thread whose last turn has just ended, for a chat with a listener.
    void completions(const nemba::DelegationThread &thread);
    void deliveries(const QSet<QString> &attachmentIDs);
    // The set of chats with a running turn changed; delivered one event-loop turn later.
    void activeChatsChanged();

private:
    struct RunningTurn
    {
        QString turnID;
        TaskHandle<> work;
    };
    struct RunnerArguments
    {
        QString threadID;
        QString turnID;
        BackendID backendID;
        TurnRequest request;
        std::optional<QString> instructions;
        std::optional<QString> sessionID;
    };
    class Lookup;

    [[nodiscard]] qsizetype indexOfThread(const QString &threadID) const;
    [[nodiscard]] QDateTime now() const;
    // The published list changed: notify and feed the running-chats signal.
    void publish();
    DelegationTurn newRunningTurn(const QString &turnID, const TurnRequest &request,
                                  const DelegationThread &thread) const;
    QString enqueue(qsizetype index, const TurnRequest &request, const std::optional<QString> &instructions);
    bool continueThread(qsizetype index, const TurnRequest &request, const std::optional<QString> &instructions);
    void startTurn(qsizetype index, const QString &turnID, const TurnRequest &request,
                   const std::optional<QString> &instructions, const std::optional<QString> &sessionID);
    void checkReasoningEffort(DelegationThread &thread, const BackendCapabilities &capabilities) const;
    void startRunner(RunnerArguments arguments);
    void appendThread(DelegationThread thread);
    QList<QString> expireOpenInteractions(qsizetype index);
    void scheduleDeltaFlush();
    void restoreThreads();

    static QCoro::Task<> runTurn(QPointer<DelegationCenter> self, RunnerArguments arguments, CancellationToken token);
    static QCoro::Task<> runResult(QPointer<DelegationCenter> self, RunnerArguments arguments, BackendResult result,
                                   CancellationToken token);
    static QCoro::Task<> sink(QPointer<DelegationCenter> self, BackendUpdate update, QString threadID, QString turnID);
    void endTrace(const DelegationThreadTurn &key, BackendTurnTrace::Outcome outcome);
    [[nodiscard]] BackendInput inputFor(const DelegationThread &thread, const RunnerArguments &arguments,
                                        const BackendSessionConfigurationCapabilities &capabilities) const;

    BackendRegistry &m_registry;
    DelegationStore &m_store;
    Clock &m_clock;
    std::function<QDateTime()> m_now;
    std::shared_ptr<BackendTurnTracing> m_tracing;
    std::shared_ptr<BackgroundTimeKeeping> m_backgroundTime;
    FileReferencer m_referenceFile;

    QList<DelegationThread> m_threads;
    QMap<QString, double> m_attachmentProgress;
    QSet<QString> m_deliveredAttachmentIDs;
    QSet<QString> m_runningChats;
    QHash<QString, RunningTurn> m_running;
    QHash<QString, QList<DelegationThread>> m_undelivered;
    QHash<DelegationThreadKey, QString> m_threadIDsByKey;
    QHash<DelegationThreadTurn, QString> m_deltaBuffer;
    QHash<DelegationThreadTurn, std::shared_ptr<BackendTurnTrace>> m_traces;
    QHash<QString, int> m_syncGeneration;
    QHash<QString, int> m_pendingGeneration;
    QHash<InteractionStateKey, std::shared_ptr<AgentQuestionState>> m_questionStates;
    QSet<InteractionStateKey> m_locallyAnswered;
    std::optional<TaskHandle<>> m_flushTask;
    bool m_isInBackground = false;
    bool m_holdsBackgroundTime = false;
    QSet<QString> m_listeners;
    QSet<QString> m_archivedChatIDs;
    QSet<QString> m_dirty;
    // Chats removed while dirty, whose save a refused deletion brings back.
    QSet<QString> m_unsavedRemovedChats;
    std::optional<TaskHandle<>> m_saveTask;
    std::shared_ptr<const TurnThreadLookup> m_lookup;
};

} // namespace nemba
