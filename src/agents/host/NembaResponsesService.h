#pragma once

#include "ActiveResponse.h"
#include "ChatIdentity.h"
#include "GatewayInbox.h"
#include "HookBox.h"
#include "NembaFileStore.h"
#include "RequestKeys.h"

#include "records/NembaCapabilities.h"
#include "records/NembaRoutine.h"
#include "records/NembaRoutineDraft.h"
#include "records/NembaRoutineRun.h"
#include "records/NembaSession.h"
#include "records/NembaSessionCreate.h"
#include "records/ResponseCreate.h"
#include "records/ResponseInputItem.h"
#include "records/ResponseItem.h"
#include "transport/ResponsesTransport.h"

#include "AgentBackend.h"
#include "BackendAttachment.h"
#include "BackendInteraction.h"
#include "BackendInteractionResolution.h"
#include "BackendSession.h"
#include "FileRepresentation.h"
#include "NembaFile.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace nemba {

// The text and files of a final reply as a caller receives them.
struct PublishedReply
{
    QString text;
    QList<NembaFile> files;
};

// Serves the Responses operations for the agents of this computer, each
// addressed by its agent id, to this computer's chat side (owner "local") and
// to paired devices (owner = the device). It builds one back end per agent on
// demand, runs each turn once per idempotency key and streams its events to
// every waiting caller, and keeps the files it hands out.
//
// Lives on the main thread; its operations interleave only at their awaits,
// so every table below is read again after each one.
class NembaResponsesService : public QObject
{
    Q_OBJECT

public:
    // Makes a new back end for one agent of the roster, or fails (for an
    // agent that is not in the roster, say).
    using BuildBackend = std::function<QCoro::Task<std::shared_ptr<AgentBackend>>(QString agentID)>;

    // Turns kept for retries under their key, the oldest forgotten first.
    static constexpr qsizetype finishedResponsesKept = 256;
    // Idempotent session creations remembered, the oldest forgotten first.
    static constexpr qsizetype sessionCreationsKept = 256;
    // How long a turn-completion notice waits for the agent's session list.
    static constexpr std::chrono::seconds titleListingLimit{10};

    NembaResponsesService(GatewayInbox inbox, BuildBackend buildBackend, Clock &clock = Clock::system(),
                          QObject *parent = nullptr);
    ~NembaResponsesService() override;

    [[nodiscard]] const std::shared_ptr<TurnCompletionHookBox> &turnCompletionHook() const
    {
        return m_turnCompletionHook;
    }
    [[nodiscard]] const std::shared_ptr<BackendChangeHookBox> &backendChangeHook() const
    {
        return m_backendChangeHook;
    }
    [[nodiscard]] NembaFileStore &files() { return *m_files; }

    // --- Back ends ---

    // The live back end of the agent: built once and shared, checked for an
    // ended connection at every call and then built anew.
    [[nodiscard]] QCoro::Task<std::shared_ptr<AgentBackend>> backendFor(QString agentID);
    // Takes the agents' back ends out of service (the roster changed): an
    // idle one is shut down now, one that runs a response once it is done.
    [[nodiscard]] QCoro::Task<> retireBackends(QStringList agentIDs);
    [[nodiscard]] bool backendIsInUse(const AgentBackend *backend) const;

    // --- Capabilities and sessions ---
    // Sessions are shared by every owner that reaches the agent; the owner
    // only scopes the idempotency keys and is logged with a deletion.

    [[nodiscard]] QCoro::Task<NembaCapabilities> capabilities(QString agentID);
    // `origin` "interactive" or "routine" (exactly) lists those; anything else lists all.
    [[nodiscard]] QCoro::Task<QList<NembaSession>> listSessions(QString agentID, std::optional<QString> origin);
    // One session per owner, agent and key: a repeated key, also while the
    // first creation runs, gets the same session. Failures are not remembered.
    [[nodiscard]] QCoro::Task<NembaSession> createSession(NembaSessionCreate request, QString idempotencyKey,
                                                          QString ownerID);
    // Renames, then answers the session as the agent now lists it.
    [[nodiscard]] QCoro::Task<NembaSession> updateSession(QString agentID, QString sessionID, QString title);
    [[nodiscard]] QCoro::Task<> deleteSession(QString agentID, QString sessionID, QString ownerID);

    // A session of the agent in the Responses form; `origin` overrides the session's own.
    [[nodiscard]] static NembaSession nembaSession(const BackendSession &session, const QString &agentID,
                                                   const std::optional<QString> &origin = std::nullopt);

    // --- Routines ---

    [[nodiscard]] QCoro::Task<QList<NembaRoutine>> routines(QString agentID);
    [[nodiscard]] QCoro::Task<NembaRoutine> createRoutine(QString agentID, NembaRoutineDraft draft);
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString agentID, QString routineID, QString ownerID);
    [[nodiscard]] QCoro::Task<QList<NembaRoutineRun>> routineRuns(QString agentID, QString routineID, qint64 limit);

    // --- Interactions and history ---
    // Interactions belong to the agent and the session, not to the owner that
    // started the turn: every owner is one of the person's own admitted devices,
    // so a question raised during a phone's turn can be answered here too.

    // Answers through the running response that announced it, else through
    // the agent's back end when one is running and lists it; never builds one.
    [[nodiscard]] QCoro::Task<BackendInteraction> resolveInteraction(QString agentID, QString sessionID,
                                                                     QString interactionID,
                                                                     BackendInteractionResolution resolution);
    // What the agent's back end and the session's running responses hold open,
    // the undated first, then by creation date.
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString agentID, QString sessionID);
    // The whole history of the session as items, its files published for the owner.
    [[nodiscard]] QCoro::Task<QList<ResponseItem>> sessionItems(QString agentID, QString sessionID, QString ownerID);

    // --- Responses ---

    // Runs one turn per idempotency key: a repeated key waits on the same
    // response, running or finished, and gets the same result. Every event of
    // the response goes to `onEvent`. Cancelling `token` ends only this wait,
    // with CancellationError; the response runs on (cancelResponse stops it).
    [[nodiscard]] QCoro::Task<OpenResponse> createResponse(ResponseCreate request, QString sessionID,
                                                           QString requestID, QString agentID, QString ownerID,
                                                           ResponseEventHandler onEvent, CancellationToken token = {});
    // Follows the response that `requestID` started on the session again for a
    // caller whose link to it went away, from after the event numbered
    // `afterSequence` on (see ActiveResponse::resume). Never starts a turn: a
    // key this service holds no response for fails with "nemba:response_lost"
    // (the application restarted, or the response was forgotten long since).
    [[nodiscard]] QCoro::Task<OpenResponse> resumeResponse(QString sessionID, QString requestID, qint64 afterSequence,
                                                           QString agentID, QString ownerID,
                                                           ResponseEventHandler onEvent, CancellationToken token = {});
    // Stops the running response of that owner, agent and session; anything
    // else (a finished response, a wrong session) changes nothing.
    void cancelResponse(const QString &responseID, const QString &sessionID, const QString &agentID,
                        const QString &ownerID);
    // Stops every running response of the owner (a device that is no longer
    // paired); one whose agent is still being set up ends before its turn starts.
    void cancelResponsesOf(const QString &ownerID);

    // --- Files ---

    [[nodiscard]] QCoro::Task<NembaFile> uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                    QString agentID, QString ownerID);
    // The bytes of a shared file, fetched from the agent or its remote address
    // the first time; concurrent requests for the same bytes share one fetch.
    [[nodiscard]] QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation,
                                                       QString agentID, QString ownerID);
    // Keeps in `text` only the images that name a file this owner may
    // download, and lists those files, first reference first.
    [[nodiscard]] QCoro::Task<PublishedReply> publishReplyFiles(QString text, QString agentID, QString ownerID);

    // --- Turn input ---

    // The text parts of the input's messages: joined within a message, one line per message.
    [[nodiscard]] static QString inputText(const QList<ResponseInputItem> &items);
    // The caller's stored files named by the input's messages, in order.
    [[nodiscard]] QCoro::Task<QList<BackendAttachment>> inputAttachments(QList<ResponseInputItem> items,
                                                                         QString agentID, QString ownerID);

private:
    using BuildFlight = TaskHandle<std::shared_ptr<AgentBackend>>;
    using SessionFlight = TaskHandle<NembaSession>;
    using RunSnapshot = QList<std::pair<ResponseRequestKey, std::shared_ptr<ActiveResponse>>>;
    using DownloadFlight = TaskHandle<QByteArray>;
    struct TurnContext;

    void watchChanges(const std::shared_ptr<AgentBackend> &backend, const QString &agentID);
    [[nodiscard]] QCoro::Task<> sweepRetiredBackends();
    static QCoro::Task<> shutDown(std::shared_ptr<AgentBackend> backend);

    [[nodiscard]] BackendUpdateSink updateSink(const std::shared_ptr<ActiveResponse> &response,
                                               const ResponseRequestKey &key, const QString &sessionID);
    static QCoro::Task<> runTurn(QPointer<NembaResponsesService> service, std::shared_ptr<TurnContext> turn,
                                 CancellationToken token);
    [[nodiscard]] QCoro::Task<> finishRun(std::shared_ptr<ActiveResponse> response, ResponseRequestKey key);
    void announce(std::shared_ptr<AgentBackend> backend, QString sessionID, QString agentID, QString replyText,
                  bool succeeded);
    [[nodiscard]] QCoro::Task<QString> chatTitle(std::shared_ptr<AgentBackend> backend, QString sessionID,
                                                 QString agentID, CancellationToken token = {});

    [[nodiscard]] QCoro::Task<NembaSession> makeSession(NembaSessionCreate request, QString idempotencyKey);
    void rememberSession(const SessionRequestKey &key, const NembaSession &session);

    // The running responses of the agent's session, any owner.
    [[nodiscard]] RunSnapshot matchingRuns(const QString &agentID, const QString &sessionID) const;
    [[nodiscard]] QCoro::Task<QList<ResponseItem>> historyItems(QList<ConversationTurn<BackendFile>> turns,
                                                                QString sessionID, QString agentID, QString ownerID);

    [[nodiscard]] QCoro::Task<QByteArray> sharedDownload(DownloadKey key);
    [[nodiscard]] QCoro::Task<QByteArray> runDownload(DownloadKey key);
    [[nodiscard]] QCoro::Task<QByteArray> fetchOriginal(QString fileID, QString agentID, QString ownerID);

    BuildBackend m_buildBackend;
    Clock &m_clock;
    std::shared_ptr<TurnCompletionHookBox> m_turnCompletionHook;
    std::shared_ptr<BackendChangeHookBox> m_backendChangeHook;
    QHash<QString, TaskHandle<>> m_changeWatchers;
    NembaFileStore *m_files = nullptr;
    QHash<QString, std::shared_ptr<AgentBackend>> m_backends;
    QHash<QString, std::shared_ptr<BuildFlight>> m_backendTasks;
    std::vector<std::shared_ptr<AgentBackend>> m_retiredBackends;
    QHash<ResponseRequestKey, std::shared_ptr<ActiveResponse>> m_runs;
    QHash<ResponseRequestKey, std::shared_ptr<AgentBackend>> m_runBackends;
    QHash<ResponseRequestKey, std::shared_ptr<ActiveResponse>> m_terminalRuns;
    QList<ResponseRequestKey> m_terminalOrder;
    QHash<ResponseRequestKey, QString> m_responseSessions;
    QHash<DownloadKey, std::shared_ptr<DownloadFlight>> m_downloadTasks;
    QHash<ChatIdentity, QString> m_sessionTitles;
    QHash<SessionRequestKey, NembaSession> m_sessionCreates;
    QList<SessionRequestKey> m_sessionCreateOrder;
    QHash<SessionRequestKey, std::shared_ptr<SessionFlight>> m_sessionCreateTasks;
};

} // namespace nemba
