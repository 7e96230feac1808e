#pragma once

#include "AbstractManagerAgent.h"
#include "Chat.h"
#include "ChatRecipient.h"
#include "ChatWindowState.h"
#include "ContentSurface.h"
#include "DelegationThreadFeed.h"
#include "FileReference.h"
#include "UserNotices.h"
#include "CacheRebindBatch.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/ClockTimer.h"

#include "BackendID.h"
#include "BackendSessionConfigurationChange.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QUndoStack;

namespace nemba {

class BackendRegistry;
class ChatStore;
class ConversationStore;
class DelegationCenter;
class DelegationStore;
class DeletedOriginStore;
class RoutineChatDelivery;
class RoutineDeliveryService;
struct Bot;

// The chat window's state: which chat is active, what the window shows, the
// draft being composed, and one manager agent per chat in use. Ties the chat
// store, the delegation center and the registry together: opens on a fresh
// unsaved chat, switches chats, keeps drafts, sends, names, archives and
// deletes chats along with their bot sessions. Main thread.
//
// Agents live in three places: `agent()` (the active chat's), the prepared
// new chat's, and `chatAgents()` for stored chats (active, the two most recent,
// those prepared at start and those waiting for a reply to end). Work that
// outlives a call holds the coordinator and its agents through QPointer and
// checks them again after every await.
class ChatCoordinator : public QObject, public ChatWindowState
{
    Q_OBJECT
    Q_PROPERTY(nemba::AbstractManagerAgent *agent READ agentObject NOTIFY agentChanged)
    Q_PROPERTY(QString activeID READ activeID NOTIFY activeIDChanged)
    Q_PROPERTY(QString draftText READ draftText WRITE setDraftText NOTIFY draftTextPublished)
    Q_PROPERTY(int composerFocusRequest READ composerFocusRequest NOTIFY composerFocusRequestChanged)
    // What the window's views read; each follows every change that may move it.
    Q_PROPERTY(QString activeTitle READ activeTitle NOTIFY presentationChanged)
    Q_PROPERTY(bool recipientIsDM READ recipientIsDM NOTIFY presentationChanged)
    Q_PROPERTY(QString recipientBotID READ recipientBotID NOTIFY presentationChanged)
    Q_PROPERTY(bool showsRoutines READ showsRoutines NOTIFY surfaceChanged)
    Q_PROPERTY(QVariant draftAttachments READ draftAttachmentsValue WRITE setDraftAttachmentsValue
                   NOTIFY draftAttachmentsChanged)
    // What the window tells the person unasked: damaged files set aside, failed saves, refused edits.
    Q_PROPERTY(nemba::UserNotices *notices READ notices CONSTANT)

public:
    using AgentPointer = std::shared_ptr<AbstractManagerAgent>;
    using TitleSuggester = std::function<QCoro::Task<std::optional<QString>>(QString text)>;
    // The references in use, and the damaged chat and thread files whose bytes may still name files.
    using MediaSweeper = std::function<void(const QList<FileReference> &inUse, const QStringList &damagedFiles)>;
    using SidebarRebinder = std::function<void(const QMap<BackendID, BackendID> &ids)>;
    using CacheRebinder = std::function<QCoro::Task<QSet<FileReference>>(CacheRebindBatch batch)>;

    static constexpr std::chrono::milliseconds draftWriteDelay{400};
    static constexpr std::chrono::milliseconds draftPrewarmDelay{300};
    // How long an agent pushed out of the recent chats lives on, detached:
    // until the chat the switch opened has had its first frames.
    static constexpr std::chrono::milliseconds agentReleaseDelay{250};
    // Archived chats older than this are deleted at start-up.
    static constexpr qint64 archiveLifetimeSeconds = 2'592'000;
    static constexpr qsizetype recentLimit = 2;

    struct Services
    {
        ManagerAgentFactory makeAgent;
        // Debounces of the draft; the system clock when null.
        Clock *clock = nullptr;
        // Archive dates and pruning; the current time when null.
        std::function<QDateTime()> now;
        // DeletedOriginStore::shared() when null.
        DeletedOriginStore *deletedOrigins = nullptr;
        // None suggested when empty.
        TitleSuggester suggestTitle;
        // FileRepository::sweep when empty.
        MediaSweeper sweepMedia;
        // SidebarSectionPreferences::rebind over the standard suite when empty.
        SidebarRebinder rebindSidebar;
        // FileRepository::applyRebind when empty.
        CacheRebinder applyCacheRebind;
    };

    // Opens on a fresh unsaved chat. The registry, stores, center and routine
    // service must outlive the coordinator.
    ChatCoordinator(BackendRegistry &registry, ChatStore &store, DelegationCenter &center,
                    DelegationStore &delegationStore, RoutineDeliveryService &routines, Services services,
                    QObject *parent = nullptr);
    ~ChatCoordinator() override;

    // --- Window state --------------------------------------------------------
    [[nodiscard]] AbstractManagerAgent &agent() const { return *m_agent; }
    [[nodiscard]] AbstractManagerAgent *agentObject() const { return m_agent.get(); }
    [[nodiscard]] QString activeID() const override { return m_activeID; }
    [[nodiscard]] const QString &draftText() const { return m_draftText; }
    // The composer's edit: stores the text and feeds the draft's debounced write and prewarm.
    void setDraftText(const QString &text);
    [[nodiscard]] std::optional<ChatRecipient> recipient() const override { return m_recipient; }
    void setRecipient(const std::optional<ChatRecipient> &recipient) override;
    [[nodiscard]] int composerFocusRequest() const { return m_composerFocusRequest; }
    [[nodiscard]] const QList<FileReference> &draftAttachments() const { return m_draftAttachments; }
    void setDraftAttachments(const QList<FileReference> &attachments);
    [[nodiscard]] ContentSurface surface() const override { return m_surface; }
    void setSurface(ContentSurface surface);
    [[nodiscard]] const std::optional<BackendID> &routinesFocus() const { return m_routinesFocus; }
    void setRoutinesFocus(const std::optional<BackendID> &focus);
    [[nodiscard]] bool isSceneActive() const override { return m_isSceneActive; }
    // The window's undo stack; archiving registers its undo step there.
    void setUndoStack(QUndoStack *stack);
    [[nodiscard]] QUndoStack *undoStack() const;

    [[nodiscard]] UserNotices *notices() const { return m_notices; }
    [[nodiscard]] ConversationStore &conversations() const { return *m_conversations; }
    [[nodiscard]] BackendRegistry &registry() const { return m_registry; }
    [[nodiscard]] DelegationCenter &center() const { return m_center; }
    [[nodiscard]] bool showsRoutines() const { return m_surface == ContentSurface::routines; }
    // The recipient's bot id; empty without a recipient.
    [[nodiscard]] QString recipientBotID() const { return m_recipient ? m_recipient->backendID.rawValue : QString(); }
    // Whether the window addresses the bot's direct chat.
    [[nodiscard]] bool isDMRecipient(const BackendID &backendID) const
    {
        return m_recipient && m_recipient->isDM && m_recipient->backendID == backendID;
    }
    // The attachments as QML holds them: a QList<FileReference> in a QVariant.
    [[nodiscard]] QVariant draftAttachmentsValue() const { return QVariant::fromValue(m_draftAttachments); }
    void setDraftAttachmentsValue(const QVariant &attachments);
    [[nodiscard]] const QHash<QString, AgentPointer> &chatAgents() const { return m_chatAgents; }
    [[nodiscard]] const QStringList &recentIDs() const { return m_recentIDs; }
    [[nodiscard]] AbstractManagerAgent *preparedDraft() const { return m_preparedDraft.get(); }
    [[nodiscard]] bool backendMigrationPending() const { return m_backendMigrationPending; }
    [[nodiscard]] bool returnedFromBackground() const { return m_returnedFromBackground; }
    [[nodiscard]] bool hasTitleTask(const QString &chatID) const { return m_titleTasks.contains(chatID); }
    // Where routine results are delivered; the routine service holds it weakly.
    [[nodiscard]] std::shared_ptr<RoutineChatDelivery> routineDelivery() const { return m_routineDelivery; }

    // --- Switching -------------------------------------------------------------
    void openBotChat(const QString &chatID, bool allowArchived = false);
    void startNewChat();
    void showBot(const Bot &bot);
    void startChatWith(const Bot &bot);
    // Focuses the routines on one bot (all when none) and shows them.
    void showRoutines(const std::optional<BackendID> &focus);
    [[nodiscard]] QString activeTitle() const;
    [[nodiscard]] bool recipientIsDM() const;
    [[nodiscard]] bool isOnDraft() const;

    // --- Scenes ------------------------------------------------------------------
    // True when the scene is the first active one.
    bool sceneBecameActive(const QUuid &scene);
    void removeActiveScene(const QUuid &scene) { m_activeScenes.remove(scene); }
    [[nodiscard]] bool hasActiveScenes() const { return !m_activeScenes.isEmpty(); }
    void setSceneActive(bool active) { m_isSceneActive = active; }
    // A scene left the active phase (quitting included): forgets it and saves at once.
    void sceneResignedActive(const QUuid &scene);
    void enterBackground();
    void persistNow();
    void prewarmAgents();
    QCoro::Task<> refreshFromBackground();

    // --- Drafts and sending -------------------------------------------------------
    void send(const BackendSessionConfigurationChange &configuration);

    // --- Deleting, archiving, renaming ---------------------------------------------
    void deleteChat(const QString &chatID);
    void archiveChat(const QString &chatID);
    void unarchiveChat(const QString &chatID);
    Q_INVOKABLE void renameChat(const QString &chatID, const QString &title);
    void deleteDM(const BackendID &backendID);
    Q_INVOKABLE void deleteDMOf(const QString &backendID) { deleteDM(BackendID{backendID}); }
    void backendRemoved(const BackendID &backendID);
    void pruneArchivedChats(const QDateTime &date);
    void syncArchivedChats();
    // The chat after the given one among the active chats, or before it when last.
    [[nodiscard]] std::optional<QString> neighbourChatID(const QString &chatID) const;
    // Whether the chat is addressed to the bot or any of its exchanges ran there.
    [[nodiscard]] bool usesBackend(const Chat &chat, const BackendID &backendID) const;
    // Deletions waiting for the bots.
    [[nodiscard]] qsizetype stagedDeletionCount() const { return m_stagedDeletions.size(); }

    // The references in use: cached chats' attachments, the live threads', the draft's
    // and those of staged deletions, kept with what damaged files name; none
    // while a store's load was incomplete.
    void sweepMediaNow();

Q_SIGNALS:
    void agentChanged();
    void activeIDChanged();
    void draftTextPublished();
    void recipientChanged();
    void composerFocusRequestChanged();
    void draftAttachmentsChanged();
    void surfaceChanged();
    void routinesFocusChanged();
    // Any chat changed, or the coordinator's own state did.
    void changed();
    // The active title or the recipient may read differently.
    void presentationChanged();

private:
    struct DraftEdit
    {
        QString id;
        std::optional<QString> text;
        std::optional<ChatRecipient> recipient;
    };
    struct TitleTask
    {
        quint64 serial = 0;
        std::optional<TaskHandle<>> handle;
    };
    struct StagedDeletion
    {
        QList<FileReference> attachments;
        QList<FileReference> threadFiles;
    };

    void setActiveID(const QString &id);
    void setAgent(AgentPointer agent);
    void assignDraftText(const QString &text);
    void requestComposerFocus();

    [[nodiscard]] AgentPointer makeAgent(const QString &chatID, bool attach);
    [[nodiscard]] AgentPointer agentFor(const QString &chatID);
    void leaveCurrentChat();
    void activate(const AgentPointer &agent, const QString &draft, const std::optional<BackendID> &backendID,
                  bool isDM);
    void markRecent(const QString &chatID);
    void releaseLater(AgentPointer agent);
    void prepareRecentAgents();
    [[nodiscard]] int liveAgentCount() const;
    void retireAgent(const QString &chatID);
    void trimIdleAgents();
    void sceneActivated();
    void promoteDraft();
    void selectAfterRemoval(const std::optional<QString> &preferredID);
    void ensurePreparedDraft();
    void cancelTitleTask(const QString &chatID);
    friend class ArchiveChatCommand;

    void postDraftEdit(DraftEdit edit);
    void writeDraft(const DraftEdit &edit);
    void prewarmDraft(const DraftEdit &edit);
    void startRegistryWarmUp();
    void noticeStoredFiles();

    static QCoro::Task<> finishBackendMigration(QPointer<ChatCoordinator> self, CacheRebindBatch batch,
                                                QMap<BackendID, BackendID> rebinds, CacheRebinder applyCacheRebind);
    static QCoro::Task<> retireWhenIdle(QPointer<ChatCoordinator> self, QPointer<AbstractManagerAgent> agent,
                                        QString chatID, std::optional<TaskHandle<>> turn);
    static QCoro::Task<> generateTitle(QPointer<ChatCoordinator> self, QPointer<AbstractManagerAgent> agent,
                                       QString chatID, TitleSuggester suggest, QString titleText, QString oldTitle,
                                       quint64 serial, CancellationToken token);
    void endTitleTask(const QString &chatID, quint64 serial);
    static QCoro::Task<> settleDeletion(QPointer<ChatCoordinator> self, TaskHandle<bool> deletion,
                                        std::shared_ptr<QStringList> refusals, QList<DelegationThread> threads,
                                        QString chatID, DeletedOriginStore *origins, QPointer<ChatStore> store,
                                        QPointer<DelegationCenter> center, DelegationStore *delegationStore);
    static QCoro::Task<> settleRename(QPointer<ChatCoordinator> self, TaskHandle<bool> rename,
                                      std::shared_ptr<QStringList> refusals, QString chatID, QString title,
                                      QString oldTitle);

    BackendRegistry &m_registry;
    ChatStore &m_store;
    DelegationCenter &m_center;
    DelegationStore &m_delegationStore;
    RoutineDeliveryService &m_routines;
    Services m_services;
    DeletedOriginStore &m_deletedOrigins;
    DelegationThreadFeed m_threadFeed;
    UserNotices *m_notices;
    std::unique_ptr<ConversationStore> m_conversations;
    std::shared_ptr<RoutineChatDelivery> m_routineDelivery;

    AgentPointer m_agent;
    QString m_activeID;
    QString m_draftText;
    std::optional<ChatRecipient> m_recipient;
    int m_composerFocusRequest = 0;
    QList<FileReference> m_draftAttachments;
    QPointer<QUndoStack> m_undoStack;
    ContentSurface m_surface = ContentSurface::chat;
    std::optional<BackendID> m_routinesFocus;
    bool m_isSceneActive = true;
    QSet<QUuid> m_activeScenes;
    bool m_returnedFromBackground = false;
    bool m_backendMigrationPending = false;
    QHash<QString, TitleTask> m_titleTasks;
    quint64 m_nextTitleSerial = 0;
    QStringList m_recentIDs;
    QHash<QString, AgentPointer> m_chatAgents;
    AgentPointer m_preparedDraft;
    bool m_warmedForDraft = false;
    QHash<QString, StagedDeletion> m_stagedDeletions;
    // Set while an undo or redo step runs, so that it registers no step of its own.
    bool m_isUndoing = false;

    std::optional<DraftEdit> m_pendingWrite;
    std::optional<DraftEdit> m_pendingPrewarm;
    ClockTimer m_writeTimer;
    ClockTimer m_prewarmTimer;
    ClockTimer m_releaseTimer;
    // Agents let go within a switch of chats, taken apart agentReleaseDelay
    // later. Last: they go before what they use.
    QList<AgentPointer> m_releasedAgents;
};

} // namespace nemba
