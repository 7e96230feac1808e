/*
 * Joins one chat's agent to the transcript, the composer, the model selector and the shell. Agent
 * and store signals lead to a refresh, mostly queued so that a burst costs one pass; it recomputes
 * the shown values, the pending interaction and the draft, then tells QML. User actions run the
 * other way: composer signals reach send() or pass straight through, and the pane's own signals
 * are connected to the shell. A separate cancellable task runs for the chat on screen and is
 * replaced when the chat changes.
 */
#include "ChatPaneModel.h"

#include "AgentQuestionState.h"
#include "BackendRegistry.h"
#include "ChatMarkdownCache.h"
#include "ChatShellModel.h"
#include "ChatTranscriptRows.h"
#include "ComposerState.h"
#include "DelegationCenter.h"
#include "FileRepository.h"
#include "ModelSelectorState.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

#include <QQmlEngine>
#include <QTimer>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcChatPane, "chats")

namespace {

// Takes its arguments by value because the coroutine can outlive the caller's variables. The
// center is tested after the prefetch, not before, as it may be destroyed while that is suspended.
QCoro::Task<> keepVisible(QPointer<DelegationCenter> center, QString chatID, QList<FileReference> files,
                          CancellationToken token)
{
    co_await FileRepository::prefetch(std::move(files), token);
    token.throwIfCancelled();
    if (!center)
        co_return;
    co_await center->syncVisibleChat(chatID, token);
}

// An approval shows its title, else its detail, else nothing. Of several questions only the first
// one's text is given.
QString interactionText(const BackendInteraction &interaction)
{
    if (const auto *approval = interaction.kind.asApproval())
        return approval->title().value_or(approval->detail().value_or(QString()));
    if (const auto *question = interaction.kind.asQuestion())
        return question->questions().isEmpty() ? QString() : question->questions().constFirst().text;
    if (const auto *unsupported = interaction.kind.asUnsupported())
        return unsupported->name;
    return {};
}

QString interactionKindName(const BackendInteraction &interaction)
{
    switch (interaction.kind.kind()) {
    case BackendInteractionKind::Kind::question:
        return QStringLiteral("question");
    case BackendInteractionKind::Kind::approval:
        return QStringLiteral("approval");
    case BackendInteractionKind::Kind::unsupported:
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enumerators.
        break;
    }
    return QStringLiteral("unsupported");
}

} // namespace

ChatPaneModel::ChatPaneModel(QObject *parent)
    : QObject(parent)
{
    m_transcript.setSession(&m_session);
    // Reads m_agent and the fixed bot when a retry happens, so the callback is set once and stays
    // right when either changes.
    m_transcript.setRetry([this](const QString &messageID) {
        if (m_agent)
            m_agent->retry(messageID, fixedBackendID());
    });
    // Null asks for the pane's own cache, so the session has one before any is set from outside.
    setMarkdownCacheObject(nullptr);
}

ChatPaneModel::~ChatPaneModel()
{
    stopVisibleChat();
}

void ChatPaneModel::setAgent(AbstractManagerAgent *agent)
{
    // The same agent alone is no reason to stop. When the agent is destroyed, m_agent already
    // reads null and equals the argument; the remembered chat id is what shows that the old chat
    // still has to be cleared away.
    if (m_agent == agent && m_shownChatID == chatID())
        return;
    const QString previousChatID = m_shownChatID;
    for (const QMetaObject::Connection &connection : std::as_const(m_agentConnections))
        disconnect(connection);
    m_agentConnections.clear();
    // The rows read the old agent: they go before it can.
    m_transcript.setRowsProvider({});
    m_rows.reset();
    m_rowsDue = false;
    m_agent = agent;
    m_shownChatID = chatID();

    if (agent) {
        m_agentConnections = {
            connect(agent, &AbstractManagerAgent::messagesChanged, this, &ChatPaneModel::refreshMessages),
            connect(agent, &AbstractManagerAgent::isRespondingChanged, this, &ChatPaneModel::scheduleRefresh),
            connect(agent, &AbstractManagerAgent::changed, this, &ChatPaneModel::scheduleRefresh),
            // By then the pointer reads null; the chat it showed is gone with it.
            connect(agent, &QObject::destroyed, this, [this] { setAgent(nullptr); }),
        };
        ConversationStore *store = agent->conversationStore();
        if (store) {
            const QString id = agent->chatID();
            m_agentConnections.append(store->connectChatChanges(id, this, [this] { chatChanged(); }));
            // With a store the rows come from ChatTranscriptRows. Marking them due keeps
            // refreshMessages from filling the transcript with plain message rows until makeRows
            // has run.
            m_rowsDue = true;
            if (!m_building)
                makeRows();
        }
        // The store names the chats whose threads changed: a reply streaming
        // in another chat leaves this chat's pending interaction alone.
        if (DelegationCenter *center = agent->delegationCenter())
            m_agentConnections.append(connect(center, &DelegationCenter::threadsChanged, this,
                                              store ? &ChatPaneModel::scheduleRefresh : &ChatPaneModel::chatChanged));
    }

    // Makes the refresh below ask the store for the pending interaction instead of keeping the
    // previous agent's.
    m_pendingStale = true;
    if (chatID() != previousChatID) {
        // Another chat: its own scroll state and no model choice carried over.
        m_session.setThreadID(chatID());
        // Cleared before the refresh, which would otherwise fit the old chat's choice to the new
        // chat's bot.
        setDraft({});
        stopVisibleChat();
    }
    refreshMessages();
    refreshNow();
    // Comes after stopVisibleChat above, and starts nothing when the task for this very chat is
    // still held, as with a new agent for the same chat.
    startVisibleChat();
    Q_EMIT agentChanged();
}

void ChatPaneModel::makeRows()
{
    m_rowsDue = false;
    ConversationStore *store = m_agent ? m_agent->conversationStore() : nullptr;
    if (!store)
        return;
    m_rows = std::make_unique<ChatTranscriptRows>(*m_agent, *store, m_agent->delegationCenter(), m_transcript);
    // A transcript made in the background gets its window as its last part
    // completes, and its first rows' views are made then: a long chat's
    // exchanges, then its rows, are made ahead, each in a pass of the event
    // loop of its own. On timers: a call queued now would run straight after
    // the switch, in its pass.
    if (m_transcriptInBackground) {
        // Both timers have m_rows as their context object, so replacing the rows or destroying the
        // pane drops a step that has not run. The second timer is started from inside the first,
        // which keeps the exchanges ahead of the rows.
        QTimer::singleShot(1, Qt::PreciseTimer, m_rows.get(), [this] {
            m_rows->projectExchanges();
            QTimer::singleShot(1, Qt::PreciseTimer, m_rows.get(), [this] { m_transcript.prepareRows(); });
        });
    }
}

void ChatPaneModel::setTranscriptInBackground(bool inBackground)
{
    if (m_transcriptInBackground == inBackground)
        return;
    // makeRows reads this flag at the moment it creates the rows, so setting it later does not
    // start the early preparation for rows that already exist. The transcript is told at once.
    m_transcriptInBackground = inBackground;
    m_transcript.setWaitsForWindow(inBackground);
    Q_EMIT transcriptInBackgroundChanged();
}

void ChatPaneModel::classBegin()
{
    // QML assigns the properties between classBegin and componentComplete in no order to rely on.
    // Rows made at the agent's assignment could miss a transcriptInBackground set after it, so
    // they wait for the end.
    m_building = true;
}

void ChatPaneModel::componentComplete()
{
    m_building = false;
    if (m_rowsDue)
        makeRows();
}

void ChatPaneModel::setFixedBotID(const QString &id)
{
    if (m_fixedBotID == id)
        return;
    m_fixedBotID = id;
    Q_EMIT fixedBotIDChanged();
    refreshNow();
}

void ChatPaneModel::setIsDM(bool isDM)
{
    if (m_isDM == isDM)
        return;
    m_isDM = isDM;
    Q_EMIT isDMChanged();
    refreshNow();
}

void ChatPaneModel::setPrompt(const QString &prompt)
{
    if (m_prompt == prompt)
        return;
    m_prompt = prompt;
    Q_EMIT promptChanged();
    // Queued, as the text changes with each keystroke. Until it runs, the route and draft lag
    // behind the text, which is why send() and selectConfiguration() work out the route
    // themselves.
    scheduleRefresh();
}

QObject *ChatPaneModel::markdownCacheObject() const
{
    return m_cache;
}

// Null or an object of another type selects the pane's own cache, created on first need. A given
// cache replaces it and the own one is destroyed; going back later creates a new, empty one.
void ChatPaneModel::setMarkdownCacheObject(QObject *cache)
{
    auto *given = qobject_cast<ChatMarkdownCache *>(cache);
    if (given && given == m_cache)
        return;
    if (given) {
        m_ownCache.reset();
        m_cache = given;
    } else {
        if (!m_ownCache)
            m_ownCache = std::make_unique<ChatMarkdownCache>();
        if (m_cache == m_ownCache.get())
            return;
        m_cache = m_ownCache.get();
    }
    m_session.setMarkdownCache(m_cache);
    Q_EMIT markdownCacheChanged();
}

// The agent's own reply and turns recorded in the store are separate sources, and either is
// enough. Without a store only the agent counts.
bool ChatPaneModel::hasActiveTurn() const
{
    if (!m_agent)
        return false;
    if (m_agent->isResponding())
        return true;
    const ConversationStore *store = m_agent->conversationStore();
    return store && store->hasRunningTurn(m_agent->chatID());
}

QVariantMap ChatPaneModel::pendingInteraction() const
{
    // A snapshot from the last refresh, not a fresh look at the store. With nothing pending the
    // map is empty, so QML can test for the id.
    if (!m_pending)
        return {};
    const BackendInteraction &interaction = m_pending->interaction;
    return {{QStringLiteral("id"), interaction.id},
            {QStringLiteral("threadID"), m_pending->exchange.threadID},
            {QStringLiteral("turnID"), m_pending->exchange.id},
            {QStringLiteral("kind"), interactionKindName(interaction)},
            {QStringLiteral("title"), interaction.kind.title()},
            {QStringLiteral("text"), interactionText(interaction)}};
}

std::optional<BackendID> ChatPaneModel::fixedBackendID() const
{
    if (m_fixedBotID.isEmpty())
        return std::nullopt;
    return BackendID{m_fixedBotID};
}

// Merges requests: five signals in one pass of the event loop lead to one refresh, because the
// flag stays set until refresh() clears it.
void ChatPaneModel::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh may have run since this was queued and cleared the flag; the queued
            // one then has nothing left to do.
            if (m_refreshScheduled)
                refresh();
        },
        Qt::QueuedConnection);
}

void ChatPaneModel::chatChanged()
{
    // Changes that can touch the interaction come through here. A plain scheduleRefresh leaves the
    // flag alone, and refresh() then keeps the interaction it has without asking the store.
    m_pendingStale = true;
    scheduleRefresh();
}

void ChatPaneModel::refreshNow()
{
    refresh();
}

void ChatPaneModel::refreshMessages()
{
    // Runs for every streamed update: only the newest replies are looked at.
    const MessageList messages = m_agent ? m_agent->messages() : MessageList();
    // Plain rows serve an agent without a store. When transcript rows exist or are due, setting
    // these would put a second source in their place.
    if (!m_rows && !m_rowsDue)
        m_transcript.setRows(transcriptRows::rows(messages, {}));
    QStringList texts = m_preparedTexts.of(messages);
    // Most streamed updates change neither value, and the signal is held back for those.
    if (messages.isEmpty() == m_isEmpty && texts == m_textsToPrepare)
        return;
    m_isEmpty = messages.isEmpty();
    m_textsToPrepare = std::move(texts);
    Q_EMIT messagesChanged();
}

void ChatPaneModel::refresh()
{
    // Cleared first, so a change signalled while this runs queues another refresh instead of being
    // swallowed.
    m_refreshScheduled = false;
    const BackendRegistry *registry = m_agent ? m_agent->backendRegistry() : nullptr;
    m_fixedBot = registry && !m_fixedBotID.isEmpty() ? Bot::make(BackendID{m_fixedBotID}, *registry) : std::nullopt;
    std::optional<QString> lastSessionName;
    if (m_agent) {
        if (const std::optional<BackendConfiguration> last = m_agent->lastSessionBackend())
            lastSessionName = last->name;
    }
    // The full list of bots is gathered only when no fixed bot was found; with one, the values get
    // an empty list.
    m_values = ChatPaneValues::make(m_fixedBot, m_isDM,
                                    m_agent ? m_agent->connection() : ChatConnection::needsSetup, lastSessionName,
                                    registry && !m_fixedBot ? Bot::all(*registry) : QList<Bot>());

    // Pending state: a new interaction takes the keyboard away from the composer.
    const ConversationStore *store = m_agent ? m_agent->conversationStore() : nullptr;
    // Starts from the current interaction, so unless it was marked stale old and new are equal and
    // no signal follows.
    std::optional<ConversationStore::PendingInteraction> pending = m_pending;
    if (m_pendingStale) {
        m_pendingStale = false;
        pending = store ? store->pendingInteraction(m_agent->chatID()) : std::nullopt;
    }
    const std::optional<QString> oldID = m_pending ? std::optional(m_pending->interaction.id) : std::nullopt;
    const std::optional<QString> newID = pending ? std::optional(pending->interaction.id) : std::nullopt;
    // Content counts as well as identity: the same id with altered details still makes QML read
    // the interaction again, but does not dismiss the keyboard.
    const bool pendingChanged = oldID != newID || (m_pending && pending && m_pending->interaction != pending->interaction);
    // Stored before the signals below, so a handler that calls pendingInteraction() gets the new
    // one.
    m_pending = std::move(pending);

    if (m_agent) {
        const ConfigurationBackendRoute route = m_agent->addressedBackendID(m_prompt, fixedBackendID());
        updateDraft(route, readBotConfiguration(route));
    }

    // Values read straight from the agent may have moved too, so QML reads them again.
    Q_EMIT valuesChanged();
    if (pendingChanged) {
        Q_EMIT pendingInteractionChanged();
        // Holds only when a different interaction arrives, not when one goes away, so settling a
        // question does not close the keyboard.
        if (oldID != newID && newID)
            dismissKeyboard();
    }
}

ChatPaneBotConfiguration ChatPaneModel::readBotConfiguration(const ConfigurationBackendRoute &route) const
{
    ChatPaneBotConfiguration bot;
    // Without a single resolved bot each part keeps its empty default, and updateDraft compares
    // against that like any other state.
    if (!m_agent || route.kind() != ConfigurationBackendRoute::Kind::resolved || !route.backendID())
        return bot;
    const std::optional<BackendID> fixed = fixedBackendID();
    // Models, default and capabilities are asked for by text and fixed bot, while the thread's
    // configurations below go by the resolved id. The route must therefore come from the same
    // text, as it does in refresh().
    bot.models = m_agent->models(m_prompt, fixed);
    bot.defaultModelID = m_agent->defaultModelID(m_prompt, fixed);
    bot.capabilities = m_agent->sessionConfigurationCapabilities(m_prompt, fixed);
    const BackendID &id = *route.backendID();
    bot.pending = m_agent->pendingConfiguration(id);
    bot.accepted = m_agent->acceptedConfiguration(id);
    bot.reported = m_agent->reportedConfiguration(id);
    return bot;
}

void ChatPaneModel::updateDraft(const ConfigurationBackendRoute &route, const ChatPaneBotConfiguration &bot)
{
    // The steps work on a copy, so several reactions in one refresh lead to at most one
    // draftChanged. Each runs only if its input differs from the last refresh; otherwise a value
    // accepted long ago would wipe out a choice the user has just made again.
    ComposerConfigurationDraft draft = m_draft;
    // The route comes first, as it can discard the whole draft before the parts are looked at. If
    // the bot is no longer resolved, reconcile gets an empty model list and leaves alone what
    // followRoute kept.
    if (route != m_route)
        chatPaneDraft::followRoute(draft, route);
    if (bot.models != m_bot.models || bot.capabilities != m_bot.capabilities)
        chatPaneDraft::reconcile(draft, bot);
    if (bot.accepted != m_bot.accepted)
        chatPaneDraft::dropTaken(draft, bot.accepted);
    if (bot.pending != m_bot.pending)
        chatPaneDraft::dropTaken(draft, bot.pending);
    if (bot.reported != m_bot.reported)
        chatPaneDraft::dropReported(draft, bot.reported);
    // Has to be worked out before m_bot is overwritten below, after which nothing would differ.
    const bool threadMoved =
        bot.reported != m_bot.reported || bot.accepted != m_bot.accepted || bot.pending != m_bot.pending;
    // Route and bot are stored before anything is emitted, so a handler that leads back into a
    // refresh compares against the new state and does not repeat these reactions.
    m_route = route;
    m_bot = bot;
    setDraft(draft);
    if (threadMoved)
        Q_EMIT threadConfigurationChanged();
}

void ChatPaneModel::setDraft(const ComposerConfigurationDraft &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void ChatPaneModel::selectConfiguration(const BackendSessionConfigurationChange &selection)
{
    ComposerConfigurationDraft draft = m_draft;
    // Asks for the route afresh, since the choice is tied to the bot the text addresses now and
    // m_route may be one refresh behind.
    const ConfigurationBackendRoute route =
        m_agent ? m_agent->addressedBackendID(m_prompt, fixedBackendID()) : ConfigurationBackendRoute::unavailable();
    chatPaneDraft::select(draft, selection, route);
    setDraft(draft);
}

ComposerState *ChatPaneModel::composer() const
{
    return m_composer;
}

ModelSelectorState *ChatPaneModel::modelSelector() const
{
    return m_modelSelector;
}

ChatShellModel *ChatPaneModel::shell() const
{
    return m_shell;
}

void ChatPaneModel::setComposer(ComposerState *composer)
{
    if (m_composer == composer)
        return;
    // Without this the previous composer would go on sending and editing through this pane.
    for (const QMetaObject::Connection &connection : std::as_const(m_composerConnections))
        disconnect(connection);
    m_composerConnections.clear();
    m_composer = composer;
    if (composer) {
        // Sending goes through send(), which adds the configuration. The two edit signals are only
        // passed on: m_prompt does not change here but when setPrompt is called.
        m_composerConnections = {
            connect(composer, &ComposerState::sendRequested, this, &ChatPaneModel::send),
            connect(composer, &ComposerState::promptEdited, this, &ChatPaneModel::promptEdited),
            connect(composer, &ComposerState::attachmentsEdited, this, &ChatPaneModel::attachmentsEdited),
        };
    }
    Q_EMIT composerChanged();
}

void ChatPaneModel::setModelSelector(ModelSelectorState *selector)
{
    if (m_modelSelector == selector)
        return;
    disconnect(m_selectorConnection);
    m_modelSelector = selector;
    if (selector) {
        m_selectorConnection = connect(selector, &ModelSelectorState::selectedConfigurationEdited, this,
                                       [this](const QVariant &change) {
                                           // A variant holding another type converts to a default,
                                           // empty change.
                                           selectConfiguration(change.value<BackendSessionConfigurationChange>());
                                       });
    }
    // The selector has no signal of its own and shares the composer's.
    Q_EMIT composerChanged();
}

void ChatPaneModel::setShell(ChatShellModel *shell)
{
    if (m_shell == shell)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_shellConnections))
        disconnect(connection);
    m_shellConnections.clear();
    m_shell = shell;
    if (shell) {
        // Here the pane's signals are the source, so the shell gets what send() emits and the
        // edits forwarded from the composer. With no shell set they reach just whoever else is
        // connected.
        m_shellConnections = {
            connect(this, &ChatPaneModel::sendRequested, shell, &ChatShellModel::send),
            connect(this, &ChatPaneModel::promptEdited, shell, &ChatShellModel::editDraftText),
            connect(this, &ChatPaneModel::attachmentsEdited, shell, &ChatShellModel::editDraftAttachments),
        };
    }
    Q_EMIT shellChanged();
}

void ChatPaneModel::send()
{
    // A counter rather than a flag, so sending twice in a row gives two changes for QML to react
    // to.
    ++m_scrollToLatestTrigger;
    Q_EMIT scrollToLatestTriggerChanged();
    // The route as the text reads now: the draft may have changed since the last refresh.
    const ConfigurationBackendRoute route =
        m_agent ? m_agent->addressedBackendID(m_prompt, fixedBackendID()) : ConfigurationBackendRoute::unavailable();
    // The draft is not cleared here. Its parts go in updateDraft, once the thread shows them as
    // pending or accepted or the bot reports them, so a send that leads to nothing leaves the
    // choice in place.
    Q_EMIT sendRequested(chatPaneDraft::changeToSend(m_draft, route));
}

void ChatPaneModel::requestComposerFocus(int counter)
{
    // Zero and below mean that no request has been made yet, so a counter's starting value does
    // not take the focus.
    if (counter < 1)
        return;
    // Each request outdates the earlier ones. Three in one pass get the numbers n, n+1 and n+2,
    // and only the timer holding n+2 goes on to ask for focus.
    const int generation = ++m_focusGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != m_focusGeneration)
            return;
        // A waiting refresh is done now, as it may bring an interaction. Testing the old m_pending
        // would give the composer a focus that the interaction is about to take away.
        if (m_refreshScheduled)
            refresh();
        if (!m_pending)
            Q_EMIT composerFocusRequested();
    });
}

void ChatPaneModel::dismissKeyboard()
{
    ++m_keyboardDismissals;
    Q_EMIT keyboardDismissalsChanged();
}

void ChatPaneModel::cancelPendingTurn()
{
    if (!m_pending || !m_agent)
        return;
    // Cancels the whole turn that raised the interaction, not the interaction alone. m_pending
    // stays as it is here and is read again in a later refresh.
    if (DelegationCenter *center = m_agent->delegationCenter())
        center->cancelTurn(m_pending->exchange.threadID, m_pending->exchange.id);
}

void ChatPaneModel::answer(const QJsonObject &resolution)
{
    if (!m_pending || !m_agent)
        return;
    // Copied, because a refresh may replace or clear m_pending while the answer is still under
    // way.
    const BackendInteraction interaction = m_pending->interaction;
    std::optional<BackendInteractionResolution> parsed;
    // A resolution that cannot be parsed is reported at once under the interaction's id, and no
    // task is started for it.
    try {
        parsed = BackendInteractionResolution::fromJson(JsonNode(resolution));
    } catch (const std::exception &error) {
        Q_EMIT answerFailed(interaction.id, describeError(error));
        return;
    }
    (void)startTask([self = QPointer<ChatPaneModel>(this), center = QPointer<DelegationCenter>(m_agent->delegationCenter()),
                     threadID = m_pending->exchange.threadID, interaction, resolved = *parsed](CancellationToken) {
        // The lambda is no coroutine itself: it hands copies to runAnswer, whose frame then owns
        // them, so nothing depends on the closure staying alive across a suspension.
        return runAnswer(self, center, threadID, interaction, resolved);
    });
}

// Gets the pane as a guarded pointer, since the answer may finish after the pane is gone. The
// failure is then dropped, while the answer itself does not need the pane.
QCoro::Task<> ChatPaneModel::runAnswer(QPointer<ChatPaneModel> self, QPointer<DelegationCenter> center,
                                       QString threadID, BackendInteraction interaction,
                                       BackendInteractionResolution resolution)
{
    if (!center)
        co_return;
    try {
        co_await center->answerInteraction(threadID, interaction.id, resolution);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->answerFailed(interaction.id, describeError(error));
    }
}

QObject *ChatPaneModel::questionState()
{
    // Null for approvals and unsupported interactions as well, so QML has to be ready for no state
    // even while something is pending.
    if (!m_pending || !m_agent || !m_pending->interaction.kind.asQuestion())
        return nullptr;
    DelegationCenter *center = m_agent->delegationCenter();
    if (!center)
        return nullptr;
    AgentQuestionState *state =
        center->questionState(m_pending->exchange.threadID, m_pending->exchange.id, m_pending->interaction).get();
    // The center keeps the state; QML must never collect it.
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
    return state;
}

void ChatPaneModel::startVisibleChat()
{
    const QString id = chatID();
    // Keeps a running task when the chat is the same, so a second call does not cancel and repeat
    // the prefetch.
    if (id.isEmpty() || (m_visibleChat && id == m_visibleChatID))
        return;
    stopVisibleChat();
    QList<FileReference> files;
    // Read through a const list: iterating a shared one as mutable would copy all of a long chat's messages.
    const MessageList messages = m_agent->messages();
    // Gathers the attachments as they stand now; those of messages that arrive later are not in
    // this task's list.
    for (const ChatMessage &message : messages)
        files.append(message.attachments);
    // A task set on the pane takes the place of the default one.
    VisibleChatTask task = m_visibleChatTask ? m_visibleChatTask : defaultVisibleChatTask();
    m_visibleChatID = id;
    m_visibleChat = startTask([task = std::move(task), id, files = std::move(files)](CancellationToken token) {
        return task(id, files, std::move(token));
    });
}

// Cancels the task before letting go of it, as dropping the handle is not relied on to end the
// work. With the handle and id cleared, the same chat can be started again.
void ChatPaneModel::stopVisibleChat()
{
    if (m_visibleChat)
        m_visibleChat->cancel();
    m_visibleChat.reset();
    m_visibleChatID.clear();
}

ChatPaneModel::VisibleChatTask ChatPaneModel::defaultVisibleChatTask() const
{
    // Captures the center, guarded, and not the pane, so the task does not reach back into a pane
    // that may be destroyed. Without a center the files are still prefetched and the sync is left
    // out.
    QPointer<DelegationCenter> center = m_agent ? m_agent->delegationCenter() : nullptr;
    return [center](QString chatID, QList<FileReference> files, CancellationToken token) {
        return keepVisible(center, std::move(chatID), std::move(files), std::move(token));
    };
}

} // namespace nemba
