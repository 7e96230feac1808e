#pragma once

#include "OpenClawConnection.h"
#include "OpenClawMedia.h"
#include "OpenClawQuestionRecords.h"
#include "OpenClawRunState.h"

#include "AgentBackend.h"
#include "BackendEventSource.h"
#include "BackendKind.h"

#include "foundation/async/Channel.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace nemba {

// A question request the back end has reported, kept so that it keeps its
// first creation time and turn, stays settled once seen settled, and can be
// settled again when it vanishes from the gateway.
struct OpenClawShownRequest
{
    QString sessionID;
    std::optional<QString> runID;
    BackendInteraction interaction;
    // The version counter when the request was last recorded.
    qint64 version = 0;
};

// The bot of one agent behind an OpenClaw gateway. Every operation goes
// through the one connection it owns; its routines' changes come from a cron
// watch that capabilities() starts. Use it from the thread that made it.
class OpenClawBackend final : public AgentBackend,
                              public BackendEventSource,
                              public std::enable_shared_from_this<OpenClawBackend>
{
public:
    static constexpr Duration cronResubscribeDelay = std::chrono::seconds(5);
    // How long a finished run waits for the agent's final reply.
    static constexpr Duration finalReplyGrace = std::chrono::seconds(5);
    static constexpr int historyLimit = 200;
    // Reads of the history after a command that completed at once.
    static constexpr int commandHistoryReads = 5;
    static constexpr Duration firstHistoryRetry = std::chrono::milliseconds(200);

    struct SlashDispatch
    {
        QString spelling;
        bool acceptsArguments = false;
        friend bool operator==(const SlashDispatch &, const SlashDispatch &) = default;
    };

    // Over a connection the caller built (the local agent host's factory).
    // `mediaFolders` are where files the agent names by path may be read from;
    // they are dropped when the gateway is on another computer, whose paths
    // name its own files.
    [[nodiscard]] static std::shared_ptr<OpenClawBackend> create(BackendID id, BackendDescriptor descriptor,
                                                                 std::shared_ptr<OpenClawConnection> connection,
                                                                 QString agentID, Clock &clock, QStringList mediaFolders = {});
    // Builds the connection from the endpoint and token; throws its errors
    // (invalidEndpoint, a plain address off this computer) before any traffic.
    [[nodiscard]] static std::shared_ptr<OpenClawBackend> create(BackendID id, BackendDescriptor descriptor,
                                                                 const QString &endpoint, QString token, QString agentID,
                                                                 OpenClawIdentitySource identity, Clock &clock,
                                                                 OpenClawConnection::Options options = {},
                                                                 QStringList mediaFolders = {});

    // OpenClaw's own state folder, where its workspaces live by default:
    // "OPENCLAW_STATE_DIR", else "~/.openclaw". The factory passes it with the
    // app's media folders.
    [[nodiscard]] static QString stateFolder();
    ~OpenClawBackend() override;

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }
    [[nodiscard]] Channel<BackendChange> changes() const override { return m_changes; }

    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                   QString idempotencyKey, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> shown, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;
    // One "chat.history" read of the session's last messages.
    [[nodiscard]] QCoro::Task<QJsonValue> chatHistory(QString sessionKey, CancellationToken token = {});
    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    // Routines are the agent's cron jobs on the gateway.
    [[nodiscard]] QCoro::Task<QList<BackendRoutine>> routines(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString routineID, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit,
                                                                    CancellationToken token = {}) override;

    [[nodiscard]] const std::shared_ptr<OpenClawConnection> &connection() const { return m_connection; }
    [[nodiscard]] const QString &agentID() const { return m_agentID; }
    [[nodiscard]] const QSet<QString> &availableModelIDs() const { return m_availableModelIDs; }
    [[nodiscard]] const std::optional<QString> &availableDefaultModelID() const { return m_availableDefaultModelID; }
    [[nodiscard]] const QHash<QString, SlashDispatch> &slashCommands() const { return m_slashCommands; }
    [[nodiscard]] const QHash<QString, QString> &sessionInstructions() const { return m_sessionInstructions; }
    [[nodiscard]] bool isWatchingCron() const;
    // Run id to the turn id of every run a turn follows now.
    [[nodiscard]] const QHash<QString, QString> &turnsByRun() const { return m_turnsByRun; }
    [[nodiscard]] const QStringList &mediaFolders() const { return m_mediaFolders; }
    [[nodiscard]] const QHash<QString, OpenClawShownRequest> &shownRequests() const { return m_shown; }

    // Readers of the gateway's replies.
    [[nodiscard]] static std::optional<BackendModel> modelFromEntry(const QJsonValue &entry);
    [[nodiscard]] static QList<BackendModel> modelsFromReply(const QJsonValue &reply);
    [[nodiscard]] static std::optional<BackendModel> agentDefaultModel(const QList<BackendModel> &models,
                                                                       const std::optional<QJsonObject> &agent);
    [[nodiscard]] static std::optional<QString> modelAvailabilityHint(const QJsonObject &entry);
    [[nodiscard]] static std::pair<QList<BackendCommand>, QHash<QString, SlashDispatch>> commandsFromReply(const QJsonValue &reply);
    [[nodiscard]] static std::optional<BackendCommandArgument> commandArgument(const QJsonValue &entry);
    [[nodiscard]] static std::optional<BackendSession> sessionFromRow(const QJsonValue &row);
    [[nodiscard]] static std::optional<QString> routineIDFromSessionKey(const QString &key);
    [[nodiscard]] static std::optional<QString> sessionModelID(const QJsonObject &row);

    // Turn pieces that need no gateway.
    // The text "chat.send" takes for a recognised slash command; none for any other text.
    [[nodiscard]] static std::optional<QString> slashCommandText(const QString &text,
                                                                 const QHash<QString, SlashDispatch> &commands);
    [[nodiscard]] static QString agentRunMessage(const BackendInput &input);
    [[nodiscard]] static QString deliveryGuidance();
    // The "attachments" entries of an agent run; throws when one cannot travel.
    [[nodiscard]] static QJsonArray attachmentPayloads(const QList<BackendAttachment> &attachments, std::int64_t maxPayload,
                                                       std::optional<std::int64_t> maxImageBytes,
                                                       std::optional<std::int64_t> maxAttachmentBytes);
    [[nodiscard]] static std::optional<QString> messageRunID(const QJsonValue &message);
    [[nodiscard]] static std::optional<QJsonObject> assistantMessageOfRun(const QJsonArray &messages, const QString &runID,
                                                                          const QString &streamed);
    // Throws the policy refusal unless "read" and "write" are both exposed.
    static void requireFileTools(const QJsonValue &effectiveTools);

    // Stops paging a gateway that never stops announcing full pages.
    static constexpr int maxSessionPages = 1000;

private:
    struct CronWatch
    {
        std::optional<TaskHandle<>> task;
        quint64 token = 0;
    };

    OpenClawBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<OpenClawConnection> connection,
                    QString agentID, Clock &clock, QStringList mediaFolders);

    struct AgentRun
    {
        QJsonValue accepted;
        TaskHandle<QJsonValue> finalReply;
    };
    struct Turn;

    QCoro::Task<OpenClawFileScope> fileScope(QString sessionKey);
    QCoro::Task<> checkToolPolicy(QString sessionKey, CancellationToken token);
    QCoro::Task<OpenClawEvents> subscribeToSession(QString sessionKey, CancellationToken token);
    QCoro::Task<AgentRun> startAgentRun(QString sessionKey, BackendInput input, QString idempotencyKey, CancellationToken token);
    QCoro::Task<> abortRun(QString sessionKey, QString runID);
    QCoro::Task<BackendResult> followRun(Turn &turn);
    QCoro::Task<BackendResult> recoverCompletedCommand(Turn &turn);
    QCoro::Task<bool> consumeRunEvents(Turn &turn);
    QCoro::Task<> finishRun(Turn &turn, const QJsonObject &payload);
    QCoro::Task<std::optional<NembaFileMarkdown::RewrittenReply>> agentRunReply(QJsonValue reply, QString sessionKey);
    QCoro::Task<bool> recoverRunFromHistory(Turn &turn);
    QCoro::Task<> report(Turn &turn, BackendUpdate update);
    QCoro::Task<> flushThinking(Turn &turn);
    // Questions.
    [[nodiscard]] std::optional<BackendInteraction> handleQuestionEvent(const openclaw::Event &event, const QString &sessionKey);
    QCoro::Task<> syncRunQuestions(QString sessionKey, QString runID, BackendUpdateSink sink, CancellationToken token);
    [[nodiscard]] std::optional<QString> turnIDForRun(const QJsonValue &record) const;
    [[nodiscard]] bool advertisesQuestions() const;
    QCoro::Task<std::pair<QList<BackendInteraction>, QList<BackendInteraction>>> listQuestions(QString sessionKey,
                                                                                              std::optional<QString> runID,
                                                                                              CancellationToken token);
    QCoro::Task<QJsonArray> questionRecords(CancellationToken token);
    QCoro::Task<QList<BackendInteraction>> readQuestionList(QString sessionKey, std::optional<QString> runID,
                                                            CancellationToken token);
    BackendInteraction rememberQuestion(BackendInteraction interaction, const QString &sessionKey, std::optional<QString> runID);
    QCoro::Task<std::optional<BackendInteraction>> settledByGateway(BackendInteraction interaction, CancellationToken token);
    QCoro::Task<BackendInteraction> settleStaleQuestion(BackendInteraction interaction, CancellationToken token);
    QCoro::Task<BackendInteraction> resolveQuestion(BackendInteraction interaction, BackendQuestionAnswers answers,
                                                    CancellationToken token);

    void startCronWatch();
    static QCoro::Task<> watchCron(std::weak_ptr<OpenClawBackend> weak, Channel<BackendChange> announce, quint64 watchToken,
                                   Clock *clock, CancellationToken token);
    QCoro::Task<QJsonValue> call(QString method, QJsonObject params, CancellationToken token);
    // The routine a create, update or pause reply holds, read with the methods advertised now.
    static QCoro::Task<BackendRoutine> routineFromReply(std::shared_ptr<OpenClawConnection> connection, QJsonValue reply,
                                                        QString failure);
    QCoro::Task<BackendSession> createSessionWithModel(QString title, std::optional<QString> instructions,
                                                       std::optional<BackendOverrideChange> model, CancellationToken token);
    [[nodiscard]] QString resolveSessionModel(const std::optional<BackendOverrideChange> &model) const;

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    const QString m_agentID;
    const std::shared_ptr<OpenClawConnection> m_connection;
    Clock &m_clock;
    const Channel<BackendChange> m_changes;

    mutable std::mutex m_cronMutex;
    std::optional<CronWatch> m_cronWatch;
    quint64 m_nextCronToken = 1;

    QHash<QString, QString> m_sessionInstructions;
    QSet<QString> m_availableModelIDs;
    std::optional<QString> m_availableDefaultModelID;
    QHash<QString, SlashDispatch> m_slashCommands;
    QHash<QString, QString> m_turnsByRun;
    QHash<QString, OpenClawShownRequest> m_shown;
    qint64 m_shownVersion = 0;
    const QStringList m_mediaFolders;
};

} // namespace nemba
