// The coordinator's state, start-up, switching, scenes and the agent cache.

#include "ChatCoordinator.h"

#include "ChatStore.h"
#include "ChatTitle.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "FileRepository.h"
#include "RoutineChatDelivery.h"
#include "RoutineDeliveryService.h"
#include "SidebarSectionPreferences.h"

#include "BackendRegistry.h"
#include "Bot.h"
#include "foundation/system/Log.h"
#include "platform/UserDefaults.h"
#include "services/SaveFailures.h"

#include <QUndoStack>

#include <utility>

namespace nemba {

// The other ChatCoordinator files log under it too.
NEMBA_LOGGING_CATEGORY(lcChats, "chats")

namespace {

QString newChatID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The registry and chat store use ordered maps, the center and the file repository this hash, so
// the pairs are copied across.
BackendIDMap toHash(const QMap<BackendID, BackendID> &map)
{
    BackendIDMap hash;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        hash.insert(it.key(), it.value());
    return hash;
}

QList<FileReference> attachmentsOf(const QList<Chat> &chats)
{
    QList<FileReference> references;
    // Messages a chat still holds as stored text name no attachment: they stay undecoded.
    for (const Chat &chat : chats)
        references.append(chat.messages.attachments());
    return references;
}

QCoro::Task<std::optional<QString>> noTitle(QString)
{
    co_return std::nullopt;
}

// Fills only the services the caller left empty, so one can be replaced and the rest kept.
// makeAgent gets no default; the constructor checks it.
ChatCoordinator::Services withDefaults(ChatCoordinator::Services services)
{
    if (!services.now)
        services.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!services.suggestTitle)
        services.suggestTitle = noTitle;
    if (!services.sweepMedia) {
        services.sweepMedia = [](const QList<FileReference> &inUse, const QStringList &damagedFiles) {
            // The lists are copied into the task, which may still need them after the caller's are
            // gone.
            startTask([inUse, damagedFiles](CancellationToken) {
                return FileRepository::sweep(inUse, FileRepository::SweepOptions{damagedFiles, {}});
            });
        };
    }
    if (!services.rebindSidebar) {
        services.rebindSidebar = [](const QMap<BackendID, BackendID> &ids) {
            SidebarSectionPreferences::rebind(ids, UserDefaults::standard());
        };
    }
    if (!services.applyCacheRebind)
        services.applyCacheRebind = [](CacheRebindBatch batch) {
            return FileRepository::applyRebind(std::move(batch));
        };
    return services;
}

} // namespace

ChatCoordinator::ChatCoordinator(BackendRegistry &registry, ChatStore &store, DelegationCenter &center,
                                 DelegationStore &delegationStore, RoutineDeliveryService &routines, Services services,
                                 QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_store(store)
    , m_center(center)
    , m_delegationStore(delegationStore)
    , m_routines(routines)
    , m_services(withDefaults(std::move(services)))
    , m_deletedOrigins(m_services.deletedOrigins ? *m_services.deletedOrigins : DeletedOriginStore::shared())
    , m_notices(new UserNotices(this))
    , m_writeTimer(m_services.clock ? *m_services.clock : Clock::system())
    , m_prewarmTimer(m_services.clock ? *m_services.clock : Clock::system())
    , m_releaseTimer(m_services.clock ? *m_services.clock : Clock::system())
{
    // Thrown before anything is connected or attached, since the draft agent made below needs the
    // factory.
    if (!m_services.makeAgent)
        throw std::invalid_argument("ChatCoordinator needs a manager agent factory");

    // Published once by hand, because the signal reports only later changes and the conversation
    // store below is built on this feed.
    m_threadFeed.publish(m_center.threads());
    connect(&m_center, &DelegationCenter::threadsChanged, this,
            [this] { m_threadFeed.publish(m_center.threads()); });
    m_conversations = std::make_unique<ConversationStore>(m_store, m_threadFeed, m_registry);
    m_routineDelivery = std::make_shared<RoutineChatDelivery>(*m_conversations, m_deletedOrigins, m_registry, *this);

    const QMap<BackendID, BackendID> rebinds = m_registry.backendIDRebinds();

    // Gathered while the references still carry the old bot ids; the stores are rebound just
    // below, and the batch has to know where the files lie now.
    QList<FileReference> references = attachmentsOf(m_conversations->cachedChats());
    references.append(m_center.allFileReferences());
    CacheRebindBatch batch = FileRepository::rebindCache(references, toHash(rebinds));

    QStringList recent;
    // With ids to rebind, `recent` stays empty and no stored chat gets an agent yet;
    // finishBackendMigration() makes them through prepareRecentAgents() once the files have moved.
    if (!rebinds.isEmpty()) {
        m_store.rebindBackendIDs(rebinds);
        m_center.rebindBackendIDs(toHash(rebinds));
        m_deletedOrigins.rebindScopes(rebinds);
        m_services.rebindSidebar(rebinds);
    } else {
        recent = m_conversations->activeChatIDs(recentLimit);
    }

    // The app starts on a draft: the new id names no stored chat, and m_agent and m_preparedDraft
    // share one agent. leaveCurrentChat() compares the two to tell a draft from a kept chat.
    m_activeID = newChatID();
    m_agent = makeAgent(m_activeID, true);
    m_preparedDraft = m_agent;

    for (const QString &chatID : std::as_const(recent)) {
        m_chatAgents.insert(chatID, makeAgent(chatID, false));
        m_recentIDs.append(chatID);
    }

    // Both signal, but presentationChanged is connected only below, so these first values do not
    // raise it.
    assignDraftText(QString());
    setRecipient(std::nullopt);

    connect(&m_store, &ChatStore::chatsChanged, this, [this] { Q_EMIT changed(); });
    for (auto signal : {&ChatCoordinator::changed, &ChatCoordinator::draftTextPublished,
                        &ChatCoordinator::recipientChanged, &ChatCoordinator::activeIDChanged})
        connect(this, signal, this, &ChatCoordinator::presentationChanged);
    connect(&m_registry, &BackendRegistry::configurationsChanged, this, &ChatCoordinator::presentationChanged);
    connect(&m_center, &DelegationCenter::finished, this,
            [this](const DelegationThread &thread) { markUnreadUnlessShowing(m_store, thread.chatID); });
    connect(&m_registry, &BackendRegistry::backendRemoved, this,
            [this](const BackendID &id) { backendRemoved(id); });

    noticeStoredFiles();

    // Set before the sweep, which returns at once while the flag stands. Otherwise files not yet
    // moved to their new ids could be swept as unused.
    m_backendMigrationPending = !rebinds.isEmpty();
    sweepMediaNow();
    pruneArchivedChats(m_services.now());
    syncArchivedChats();
    m_routines.attach(m_routineDelivery);

    // The task runs on without being held, so it gets a QPointer and its own copies and can
    // outlive the coordinator.
    if (!rebinds.isEmpty())
        finishBackendMigration(QPointer<ChatCoordinator>(this), std::move(batch), rebinds, m_services.applyCacheRebind);
}

ChatCoordinator::~ChatCoordinator()
{
    // The delegation store is only referenced and may live longer than the coordinator, while the
    // handler holds m_notices, a child that is deleted with it.
    m_delegationStore.setWriteFailureHandler({});
    for (const TitleTask &task : std::as_const(m_titleTasks)) {
        if (task.handle)
            task.handle->cancel();
    }
}

QCoro::Task<> ChatCoordinator::finishBackendMigration(QPointer<ChatCoordinator> self, CacheRebindBatch batch,
                                                      QMap<BackendID, BackendID> rebinds, CacheRebinder applyCacheRebind)
{
    if (!self)
        co_return;
    QSet<FileReference> moved;
    // A failure is logged and no more: `moved` stays empty and the steps below still run, so the
    // pending flag is lifted and chats can be opened again.
    try {
        QCoro::Task<QSet<FileReference>> applying = applyCacheRebind(std::move(batch));
        moved = co_await std::move(applying);
    } catch (const std::exception &error) {
        logWarning(QStringLiteral("moving cached files to the new bot ids failed: %1").arg(QString::fromUtf8(error.what())),
                   lcChats());
    }
    // The coordinator may have been destroyed during the wait.
    if (!self)
        co_return;
    self->m_store.rebindFiles(rebinds, moved);
    self->m_center.rebindFiles(toHash(rebinds), moved);
    // Cleared before the next two calls, which both return at once while it is set.
    self->m_backendMigrationPending = false;
    self->prepareRecentAgents();
    self->sweepMediaNow();
    Q_EMIT self->changed();
}

// Damaged files this start set aside, and saves that fail from now on.
void ChatCoordinator::noticeStoredFiles()
{
    // Damaged thread files are reported in the same words as chat files.
    QList<SetAsideFile> chatFiles = m_store.setAsideNow();
    chatFiles.append(m_delegationStore.setAsideNow());
    for (const SetAsideFile &file : std::as_const(chatFiles)) {
        if (file.tooLarge) {
            m_notices->post(QStringLiteral("A chat file was too large to open"),
                            QStringLiteral("The chat file “%1” is larger than Nemba opens, so it was set aside as "
                                           "“%2” in its folder, unchanged. Your other chats are not affected.")
                                .arg(file.fileName, file.keptAs));
            continue;
        }
        m_notices->post(QStringLiteral("A chat file was damaged"),
                        QStringLiteral("Nemba could not read the chat file “%1” and set it aside as "
                                       "“%2” in its folder. Your other chats are not affected.")
                            .arg(file.fileName, file.keptAs));
    }
    // Damage in the messages of a chat read after start: the chat stays, empty, and its file keeps them.
    connect(&m_store, &ChatStore::storedMessagesUnreadable, m_notices, [notices = m_notices](const QStringList &files) {
        for (const QString &file : files) {
            notices->post(QStringLiteral("A chat file was damaged"),
                          QStringLiteral("Nemba could not read the messages in the chat file “%1”, so the chat "
                                         "shows none. The file is kept as it is in its folder.")
                              .arg(file));
        }
    });
    for (const SetAsideFile &file : UserDefaults::setAsideThisRun()) {
        if (file.tooLarge) {
            m_notices->post(QStringLiteral("The settings file was too large to open"),
                            QStringLiteral("The settings file “%1” is larger than Nemba opens, so it was set aside "
                                           "as “%2”, unchanged. Settings kept in it are not in use.")
                                .arg(file.fileName, file.keptAs));
            continue;
        }
        m_notices->post(QStringLiteral("The settings file was damaged"),
                        QStringLiteral("Nemba could not read the settings file “%1” and set it aside as "
                                       "“%2”. Settings kept in it are not in use.")
                            .arg(file.fileName, file.keptAs));
    }

    // One key for both handlers below, so a failed save in the chat store and one in the
    // delegation store count as the same notice.
    const QString key = QStringLiteral("chats-not-saved");
    const QString title = QStringLiteral("Your chats could not be saved");
    const QString text = QStringLiteral("Nemba could not write your chats to disk, so recent changes may be lost "
                                        "when it quits. Check that the disk has free space.");
    connect(&m_store, &ChatStore::saveFailed, m_notices,
            [notices = m_notices, key, title, text] { notices->postOnce(key, title, text); });
    // A plain callback, not a Qt connection, so nothing carries the call over to the notices'
    // thread; hence the variant for any thread. The destructor has to remove it for the same
    // reason.
    m_delegationStore.setWriteFailureHandler(
        [notices = m_notices, key, title, text] { notices->postOnceFromAnyThread(key, title, text); });
    connect(&SaveFailures::shared(), &SaveFailures::failed, m_notices, [notices = m_notices](SaveFailures::Data data) {
        // Each kind of data has its own key, so a notice about settings does not hold back one
        // about shared files.
        switch (data) {
        case SaveFailures::Data::settings:
            notices->postOnce(QStringLiteral("settings-not-saved"), QStringLiteral("Your settings could not be saved"),
                              QStringLiteral("Nemba could not write your settings, bots and paired computers to "
                                             "disk, so recent changes may be lost when it quits. Check that the "
                                             "disk has free space."));
            break;
        case SaveFailures::Data::sharedFiles:
            notices->postOnce(QStringLiteral("shared-files-not-saved"),
                              QStringLiteral("Files given to your agents could not be recorded"),
                              QStringLiteral("Nemba could not write its record of the files given to this "
                                             "computer's agents to disk, so they may not find recent files after "
                                             "it quits. Check that the disk has free space."));
            break;
        }
    });
}

// --- Published fields ---------------------------------------------------------

void ChatCoordinator::setActiveID(const QString &id)
{
    if (m_activeID == id)
        return;
    m_activeID = id;
    Q_EMIT activeIDChanged();
}

void ChatCoordinator::setAgent(AgentPointer agent)
{
    if (m_agent == agent)
        return;
    m_agent = std::move(agent);
    Q_EMIT agentChanged();
}

// Signals even when the text is unchanged, as do the setters of the recipient, the attachments and
// the routines focus. The active id, the agent and the surface signal only on a real change.
void ChatCoordinator::assignDraftText(const QString &text)
{
    m_draftText = text;
    Q_EMIT draftTextPublished();
}

void ChatCoordinator::setRecipient(const std::optional<ChatRecipient> &recipient)
{
    m_recipient = recipient;
    Q_EMIT recipientChanged();
}

void ChatCoordinator::setDraftAttachments(const QList<FileReference> &attachments)
{
    m_draftAttachments = attachments;
    Q_EMIT draftAttachmentsChanged();
}

void ChatCoordinator::setSurface(ContentSurface surface)
{
    if (m_surface == surface)
        return;
    m_surface = surface;
    Q_EMIT surfaceChanged();
}

void ChatCoordinator::setRoutinesFocus(const std::optional<BackendID> &focus)
{
    m_routinesFocus = focus;
    Q_EMIT routinesFocusChanged();
}

void ChatCoordinator::requestComposerFocus()
{
    // A counter and not a flag, so that two requests in a row are still two changes to whoever
    // watches the value.
    ++m_composerFocusRequest;
    Q_EMIT composerFocusRequestChanged();
}

// --- Agents ---------------------------------------------------------------------

ChatCoordinator::AgentPointer ChatCoordinator::makeAgent(const QString &chatID, bool attach)
{
    return m_services.makeAgent(m_registry, *m_conversations, chatID, attach);
}

// Gives the kept agent, or makes and keeps a new one. It leaves m_recentIDs alone: the caller
// decides with markRecent() whether the chat counts as recent.
ChatCoordinator::AgentPointer ChatCoordinator::agentFor(const QString &chatID)
{
    AgentPointer agent = m_chatAgents.value(chatID);
    if (!agent)
        agent = makeAgent(chatID, false);
    m_chatAgents.insert(chatID, agent);
    return agent;
}

void ChatCoordinator::markRecent(const QString &chatID)
{
    m_recentIDs.removeAll(chatID);
    m_recentIDs.prepend(chatID);
    // With a limit of 2 and the list A, B, opening C gives C, A; B's agent leaves the map, is
    // detached at once and is destroyed later.
    while (m_recentIDs.size() > recentLimit) {
        const QString dropped = m_recentIDs.takeLast();
        if (AgentPointer agent = m_chatAgents.take(dropped)) {
            agent->detach();
            releaseLater(std::move(agent));
        }
    }
}

void ChatCoordinator::releaseLater(AgentPointer agent)
{
    // Taking a long chat's agent apart (its projection of every message)
    // takes milliseconds that neither the switch to another chat nor the
    // frames that show it need wait for: events posted now would run before
    // those frames.
    m_releasedAgents.append(std::move(agent));
    // One timer serves all waiting agents. One that is added while it runs goes with the others,
    // and so waits less than the full delay.
    if (!m_releaseTimer.isActive()) {
        m_releaseTimer.start(agentReleaseDelay, [this] {
            // The member is emptied before the agents are destroyed with this local list, so an
            // agent released meanwhile goes into a fresh list.
            const QList<AgentPointer> released = std::exchange(m_releasedAgents, {});
        });
    }
}

// The map can also hold agents of archived chats, or of chats the store does not know; those are
// not counted.
int ChatCoordinator::liveAgentCount() const
{
    int count = 0;
    for (auto it = m_chatAgents.cbegin(); it != m_chatAgents.cend(); ++it) {
        const std::optional<Chat> chat = m_conversations->chat(it.key());
        if (chat && !chat->isArchived())
            ++count;
    }
    return count;
}

void ChatCoordinator::prepareRecentAgents()
{
    if (m_backendMigrationPending)
        return;
    const QString draftID = m_preparedDraft ? m_preparedDraft->chatID() : QString();
    // Ids only, taken before any agent is made: making one may change the store's chats.
    const QStringList active = m_conversations->activeChatIDs();
    for (const QString &chatID : active) {
        // Stops at two live agents. From none, the first two active chats without an agent get
        // one; with one already kept, one more is made. The count is taken anew on each pass, as
        // making an agent may change the chats.
        if (liveAgentCount() > 1)
            break;
        // The draft's agent is held in m_preparedDraft and not in the map, so its id needs a check
        // of its own, or a stored draft would get a second agent.
        if (m_chatAgents.contains(chatID) || chatID == draftID)
            continue;
        m_chatAgents.insert(chatID, makeAgent(chatID, false));
        // Appended, so these rank behind the chats the user has opened and are the first to go in
        // markRecent().
        m_recentIDs.append(chatID);
    }
}

void ChatCoordinator::retireAgent(const QString &chatID)
{
    const AgentPointer agent = m_chatAgents.value(chatID);
    if (!agent)
        return;
    // An agent in the middle of a reply stays in the map until its turn ends; retireWhenIdle()
    // then decides again.
    if (agent->isResponding()) {
        retireWhenIdle(QPointer<ChatCoordinator>(this), QPointer<AbstractManagerAgent>(agent.get()), chatID,
                       agent->turn());
        return;
    }
    // The local pointer keeps the agent alive between its removal and detach().
    m_chatAgents.remove(chatID);
    agent->detach();
}

QCoro::Task<> ChatCoordinator::retireWhenIdle(QPointer<ChatCoordinator> self, QPointer<AbstractManagerAgent> agent,
                                              QString chatID, std::optional<TaskHandle<>> turn)
{
    if (turn) {
        try {
            co_await turn->result();
        } catch (...) {
            // Only its end matters here.
        }
    }
    // Both pointers are weak, since the wait for the turn may outlast the coordinator or the
    // agent.
    if (!self || !agent)
        co_return;
    // Checked again because things may have changed during the wait: the agent stays if another
    // has taken its place, if the user has opened the chat, or if the chat is no longer archived.
    const AgentPointer stored = self->m_chatAgents.value(chatID);
    if (stored.get() != agent.data() || chatID == self->m_activeID)
        co_return;
    const std::optional<Chat> chat = self->m_conversations->chat(chatID);
    if (!chat || !chat->isArchived())
        co_return;
    self->m_chatAgents.remove(chatID);
    stored->detach();
}

void ChatCoordinator::trimIdleAgents()
{
    for (auto it = m_chatAgents.begin(); it != m_chatAgents.end();) {
        if (it.key() != m_activeID && !it.value()->isResponding()) {
            // Copied before the erase, which may drop the last other reference while detach() is
            // still to come.
            const AgentPointer agent = it.value();
            it = m_chatAgents.erase(it);
            agent->detach();
        } else {
            ++it;
        }
    }
    // Brings the recent list back in line with the map, so that ids without an agent do not use up
    // places under the limit.
    m_recentIDs.removeIf([this](const QString &id) { return !m_chatAgents.contains(id); });
}

void ChatCoordinator::prewarmAgents()
{
    if (m_preparedDraft)
        m_preparedDraft->prewarm(QString());
    for (const QString &id : std::as_const(m_recentIDs)) {
        if (const AgentPointer agent = m_chatAgents.value(id))
            agent->prewarm(QString());
    }
}

void ChatCoordinator::ensurePreparedDraft()
{
    // A draft agent that is still held is reused together with its chat id; a new one is made only
    // when there is none.
    if (!m_preparedDraft)
        m_preparedDraft = makeAgent(newChatID(), false);
}

// --- Switching --------------------------------------------------------------------

bool ChatCoordinator::isOnDraft() const
{
    // No flag marks a draft: it is simply an active id that the store has no chat for.
    return !m_conversations->chat(m_activeID).has_value();
}

void ChatCoordinator::leaveCurrentChat()
{
    // Comes first, while the active id, the draft text and the recipient still belong to the chat
    // being left; activate() overwrites all three.
    persistNow();
    m_agent->stopListening();
    // A draft that the store now knows as a chat is promoted. One it does not know stays in
    // m_preparedDraft for the next new chat.
    if (m_agent == m_preparedDraft) {
        if (m_conversations->chat(m_activeID))
            promoteDraft();
        return;
    }
    const std::optional<Chat> chat = m_conversations->chat(m_activeID);
    // An archived chat does not keep its agent: it leaves the recent list and is retired, at once
    // or after its running turn.
    if (chat && chat->isArchived()) {
        m_recentIDs.removeAll(m_activeID);
        retireAgent(m_activeID);
        return;
    }
    // Inserted before markRecent(), so that each recent id has its agent in the map.
    m_chatAgents.insert(m_activeID, m_agent);
    markRecent(m_activeID);
}

// Switches the pane to `agent`. leaveCurrentChat() must have run before, because the previous
// chat's draft text and recipient are overwritten here and could no longer be saved under its id.
void ChatCoordinator::activate(const AgentPointer &agent, const QString &draft, const std::optional<BackendID> &backendID,
                               bool isDM)
{
    setSurface(ContentSurface::chat);
    setActiveID(agent->chatID());
    setAgent(agent);
    assignDraftText(draft);
    setRecipient(backendID ? std::optional<ChatRecipient>(ChatRecipient{*backendID, isDM}) : std::nullopt);
    setDraftAttachments({});
    // Uses m_activeID, so it must follow setActiveID() to mark the newly shown chat as read.
    m_store.setUnread(m_activeID, false);
    agent->attach();
    agent->prewarm(QString());
    // A chat that opens with draft text counts as warmed already, since prewarm() has just been
    // called.
    m_warmedForDraft = !draft.isEmpty();
}

void ChatCoordinator::openBotChat(const QString &chatID, bool allowArchived)
{
    // Until the files have moved to the new bot ids, no stored chat is opened.
    if (m_backendMigrationPending)
        return;
    setSurface(ContentSurface::chat);
    // The chat is showing already: it is marked as read, and its agent, draft and recipient are
    // left as they are.
    if (chatID == m_activeID) {
        m_store.setUnread(chatID, false);
        return;
    }
    const std::optional<Chat> chat = m_conversations->chat(chatID);
    // An unknown chat, or an archived one without permission, leaves the current chat active,
    // though the surface has already switched to it.
    if (!chat || (chat->isArchived() && !allowArchived))
        return;
    leaveCurrentChat();
    const AgentPointer agent = agentFor(chatID);
    // Archived chats stay off the recent list, so looking at one pushes no other chat's agent out.
    if (!chat->isArchived())
        markRecent(chatID);
    activate(agent, chat->draft, chat->backendID, chat->isDM);
    m_routines.noteChats(chatID);
}

void ChatCoordinator::startRegistryWarmUp()
{
    // Asks early so the first send finds connection results; the answer itself is not needed.
    const QPointer<BackendRegistry> registry(&m_registry);
    startTask([registry](CancellationToken) -> QCoro::Task<> {
        if (!registry)
            co_return;
        QCoro::Task<QList<Bot>> asking = registry->availableConfigurations();
        co_await std::move(asking);
    });
}

void ChatCoordinator::startNewChat()
{
    setSurface(ContentSurface::chat);
    startRegistryWarmUp();
    // A draft with no messages and no text is used again as it stands; only a recipient chosen
    // earlier is cleared. Repeated calls therefore do not pile up agents.
    if (isOnDraft() && m_agent->messages().isEmpty() && m_draftText.isEmpty()) {
        if (m_recipient)
            setRecipient(std::nullopt);
        return;
    }
    leaveCurrentChat();
    // Leaving may have promoted the prepared draft, so activate() needs one to be there again.
    ensurePreparedDraft();
    activate(m_preparedDraft, QString(), std::nullopt, false);
}

void ChatCoordinator::showBot(const Bot &bot)
{
    if (m_backendMigrationPending)
        return;
    setSurface(ContentSurface::chat);
    // Three cases: the bot's direct chat is showing and only needs marking as read, it is stored
    // and is opened, or there is none and a new chat is addressed to the bot.
    if (isDMRecipient(bot.id())) {
        m_store.setUnread(m_activeID, false);
    } else if (const std::optional<Chat> dm = m_conversations->dmChat(bot.id())) {
        // Archived is allowed here, so the bot's existing direct chat is opened instead of a
        // second one being started.
        openBotChat(dm->id, true);
    } else {
        startNewChat();
        // Set after startNewChat(), which clears the recipient on both of its paths.
        setRecipient(ChatRecipient{bot.id(), true});
        assignDraftText(QString());
    }
    requestComposerFocus();
}

void ChatCoordinator::startChatWith(const Bot &bot)
{
    startNewChat();
    setRecipient(ChatRecipient{bot.id(), false});
    assignDraftText(QString());
    requestComposerFocus();
}

void ChatCoordinator::showRoutines(const std::optional<BackendID> &focus)
{
    // The focus comes first, so that whoever reacts to surfaceChanged already finds the right one.
    setRoutinesFocus(focus);
    setSurface(ContentSurface::routines);
}

QString ChatCoordinator::activeTitle() const
{
    // A direct chat is titled by its bot's name. If the bot cannot be made from the registry, the
    // ordinary title below is used.
    if (recipientIsDM()) {
        if (const std::optional<Bot> bot = Bot::make(m_recipient->backendID, m_registry))
            return bot->configuration.name;
    }
    const std::optional<Chat> chat = m_conversations->chat(m_activeID);
    // A chat not yet stored has the default title, which lets provisionalTitle() take one from the
    // draft text as it is typed.
    const QString title = chat ? chat->title : Chat::defaultTitle;
    return Chat::provisionalTitle(title, m_draftText, m_registry.configurations());
}

void ChatCoordinator::setDraftAttachmentsValue(const QVariant &attachments)
{
    // A value of another type is ignored and the current attachments stay.
    if (!attachments.canConvert<QList<FileReference>>())
        return;
    // QML writes back what it read; an unchanged list is no edit.
    const QList<FileReference> list = attachments.value<QList<FileReference>>();
    if (list != m_draftAttachments)
        setDraftAttachments(list);
}

bool ChatCoordinator::recipientIsDM() const
{
    return m_recipient && m_recipient->isDM;
}

// --- Scenes ------------------------------------------------------------------------

bool ChatCoordinator::sceneBecameActive(const QUuid &scene)
{
    // With two windows, the first to become active runs sceneActivated() and returns true; the
    // second is only added to the set and returns false.
    const bool first = m_activeScenes.isEmpty();
    m_activeScenes.insert(scene);
    if (first)
        sceneActivated();
    return first;
}

void ChatCoordinator::sceneActivated()
{
    m_isSceneActive = true;
    // The chat counts as read only if it is on the surface, not while the routines are showing.
    if (m_surface == ContentSurface::chat)
        m_store.setUnread(m_activeID, false);
    m_center.enterForeground();
    m_routines.attach(m_routineDelivery);
    prepareRecentAgents();
}

void ChatCoordinator::sceneResignedActive(const QUuid &scene)
{
    // The app counts as inactive only when the last scene has resigned, but the draft is saved
    // each time one does.
    m_activeScenes.remove(scene);
    if (m_activeScenes.isEmpty())
        m_isSceneActive = false;
    persistNow();
}

void ChatCoordinator::enterBackground()
{
    m_isSceneActive = false;
    // Raised on the way out; refreshFromBackground() reads it after the return and lowers it, so
    // the wider resync runs once for each stay in the background.
    m_returnedFromBackground = true;
    m_center.enterBackground();
    trimIdleAgents();
}

void ChatCoordinator::persistNow()
{
    // Without a recipient the draft is saved with no bot and not as a direct chat.
    m_store.saveDraft(m_activeID, m_draftText, m_recipient ? std::optional(m_recipient->backendID) : std::nullopt,
                      m_recipient && m_recipient->isDM);
    // The center's delayed save then finds nothing left to write.
    m_center.saveDirty();
}

QCoro::Task<> ChatCoordinator::refreshFromBackground()
{
    const QPointer<ChatCoordinator> self(this);
    {
        // The active chat is brought up to date first, whether or not the app was in the
        // background.
        QCoro::Task<bool> resyncing = m_center.resync(m_activeID);
        co_await std::move(resyncing);
    }
    // Read only after the wait, when the coordinator may be gone, another call may have lowered
    // the flag, or the app may be inactive again. In that last case the flag stays up for a later
    // call.
    if (!self || !self->m_returnedFromBackground || !self->m_isSceneActive)
        co_return;
    self->m_returnedFromBackground = false;
    // The ids are collected before the first wait of the loop below, since the cached threads may
    // change while a resync is under way.
    QStringList running;
    for (const DelegationThread &thread : self->m_conversations->cachedThreads()) {
        // Only a thread's last turn decides. A chat with several running threads is listed once,
        // and the active one is left out, as it was resynced above.
        const bool isRunning = !thread.turns.isEmpty()
            && thread.turns.constLast().status.kind() == DelegationTurnStatus::Kind::running;
        if (isRunning && thread.chatID != self->m_activeID && !running.contains(thread.chatID))
            running.append(thread.chatID);
    }
    for (const QString &chatID : std::as_const(running)) {
        // Each resync suspends, so the coordinator has to be checked again before each pass.
        if (!self)
            co_return;
        QCoro::Task<bool> resyncing = self->m_center.resync(chatID);
        co_await std::move(resyncing);
    }
}

// --- Media ---------------------------------------------------------------------------

void ChatCoordinator::sweepMediaNow()
{
    // References and cached files may not agree on the bot ids until the move is done;
    // finishBackendMigration() sweeps again afterwards.
    if (m_backendMigrationPending)
        return;
    // A chat or thread file that could not be read still names its files; sweeping now would lose them.
    if (m_store.loadWasIncomplete() || m_delegationStore.loadWasIncomplete())
        return;
    // Files moved aside are handed over separately, because what they refer to is not among the
    // chats and threads gathered below.
    QStringList damagedFiles = m_store.movedAsidePaths();
    damagedFiles.append(m_delegationStore.movedAsidePaths());
    QList<FileReference> inUse = attachmentsOf(m_conversations->cachedChats());
    inUse.append(m_center.turnFileReferences());
    // Files attached to the unsent message are in no chat's messages yet, so they are added here
    // to count as in use.
    inUse.append(m_draftAttachments);
    // A deletion the bots may still refuse brings its chat back with its files.
    for (const StagedDeletion &staged : std::as_const(m_stagedDeletions)) {
        inUse.append(staged.attachments);
        inUse.append(staged.threadFiles);
    }
    m_services.sweepMedia(inUse, damagedFiles);
}

} // namespace nemba
