// The delegation center's state, primitives, events, request intake and saving.

#include "DelegationCenter.h"

#include "FileRepository.h"

#include "DelegationStore.h"

#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/text/Text.h"

#include <QCoreApplication>

namespace nemba {

// Hashes exactly the fields that equality compares. Keys that compare equal must hash equal, so a
// field left out of the comparison must not be added here.
size_t qHash(const DelegationThreadKey &key, size_t seed)
{
    return qHashMulti(seed, key.chatID, key.backendID.rawValue);
}

size_t qHash(const DelegationThreadTurn &key, size_t seed)
{
    return qHashMulti(seed, key.threadID, key.turnID);
}

size_t qHash(const InteractionStateKey &key, size_t seed)
{
    return qHashMulti(seed, key.threadID, key.turnID, key.interactionID);
}

BackendSessionConfigurationCapabilities defaultSessionConfigurationCapabilities()
{
    BackendSessionConfigurationCapabilities capabilities;
    // In checkReasoningEffort, capabilities with these values drop a pending change to the
    // inherited effort, because inheritance is false, and also check the accepted effort, because
    // it is a request parameter.
    capabilities.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false};
    capabilities.reasoningEffort
        = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, false};
    return capabilities;
}

// Serves FileRepository the bot and session of a thread; empty once the center is gone.
class DelegationCenter::Lookup final : public TurnThreadLookup
{
public:
    explicit Lookup(DelegationCenter *center)
        : m_center(center)
    {
    }

    std::optional<Thread> thread(const QString &threadID) const override
    {
        // The center owns this object and hands it out as a weak pointer, but a holder that has
        // locked it can keep it past the center's end. The QPointer is null by then.
        if (!m_center)
            return std::nullopt;
        const qsizetype index = m_center->indexOfThread(threadID);
        if (index < 0)
            return std::nullopt;
        const DelegationThread &found = m_center->m_threads.at(index);
        return Thread{found.backendID, found.sessionID};
    }

private:
    QPointer<DelegationCenter> m_center;
};

// Missing services get a default here, except `now`, whose empty function is handled in now(). A
// clock passed in is held by reference and must outlive the center.
DelegationCenter::DelegationCenter(BackendRegistry &registry, DelegationStore &store, Services services, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_store(store)
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_now(std::move(services.now))
    , m_tracing(services.tracing ? std::move(services.tracing) : BackendTurnTracing::none())
    , m_backgroundTime(services.backgroundTime ? std::move(services.backgroundTime)
                                               : std::make_shared<AppBackgroundTimeKeeper>())
    , m_referenceFile(services.referenceFile ? std::move(services.referenceFile) : &FileRepository::reference)
    , m_lookup(std::make_shared<Lookup>(this))
{
    restoreThreads();
    // Seeds the set that publish() compares against, so chats restored with a running turn are not
    // taken for newly active ones.
    m_runningChats = runningChatIDs(m_threads);
    connect(&m_registry, &BackendRegistry::statusesChanged, this, &DelegationCenter::recoverTurnsOfReturnedBots);
    connect(&m_registry, &BackendRegistry::pairedComputerStatusesChanged, this, &DelegationCenter::refreshComputerWaits);
    // A quit need not pass through an inactive window: write what is dirty.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &DelegationCenter::prepareToQuit);
    }
}

DelegationCenter::~DelegationCenter() = default;

void DelegationCenter::prepareToQuit()
{
    // A turn cut off here is counted up to now when the next run finds it.
    const QDateTime quitAt = now();
    // Only the last turn of a thread can be the running one. Its status stays running while
    // finishedAt is set, which is how the next run can tell a cut-off turn from an ended one.
    for (DelegationThread &thread : m_threads) {
        if (!thread.turns.isEmpty() && thread.turns.last().status.kind() == DelegationTurnStatus::Kind::running) {
            thread.turns.last().finishedAt = quitAt;
            markDirty(thread.chatID);
        }
    }
    // markDirty() only schedules a delayed save, which may not come due before the event loop
    // ends, so the chats are written here. The flush follows so that it covers these saves.
    saveDirty();
    m_store.flush();
}

QDateTime DelegationCenter::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

// --- Primitives --------------------------------------------------------------------

qsizetype DelegationCenter::indexOfThread(const QString &threadID) const
{
    // Gives the first match, or -1 for an unknown id. The index holds only until the list changes,
    // so look it up again after an await or after signals went out.
    for (qsizetype i = 0; i < m_threads.size(); ++i) {
        if (m_threads.at(i).id == threadID)
            return i;
    }
    return -1;
}

std::optional<DelegationThread> DelegationCenter::thread(const QString &threadID) const
{
    const qsizetype index = indexOfThread(threadID);
    if (index < 0)
        return std::nullopt;
    // A copy: changing it does not change the center's thread. Changes go through updateThread(),
    // which also publishes them and marks the chat dirty.
    return m_threads.at(index);
}

QList<DelegationThread> DelegationCenter::threadsInChat(const QString &chatID) const
{
    QList<DelegationThread> result;
    for (const DelegationThread &thread : m_threads) {
        if (thread.chatID == chatID)
            result.append(thread);
    }
    return result;
}

std::optional<DelegationTurn> DelegationCenter::turn(const QString &threadID, const QString &turnID) const
{
    const qsizetype index = indexOfThread(threadID);
    if (index < 0)
        return std::nullopt;
    for (const DelegationTurn &turn : m_threads.at(index).turns) {
        if (turn.id == turnID)
            return turn;
    }
    return std::nullopt;
}

bool DelegationCenter::isCurrentTurn(const QString &threadID, const QString &turnID) const
{
    const qsizetype index = indexOfThread(threadID);
    // An unknown thread or one without turns gives false, so callers can use this as their one
    // check before acting on a turn.
    return index >= 0 && !m_threads.at(index).turns.isEmpty() && m_threads.at(index).turns.last().id == turnID;
}

std::optional<QString> DelegationCenter::runningTurnID(const QString &threadID) const
{
    // Reads the runner bookkeeping, not the turn's status. The entry stays until clearRunning()
    // removes it or a newer turn replaces it.
    const auto it = m_running.constFind(threadID);
    if (it == m_running.constEnd())
        return std::nullopt;
    return it->turnID;
}

std::optional<TaskHandle<>> DelegationCenter::runningWork(const QString &threadID) const
{
    const auto it = m_running.constFind(threadID);
    if (it == m_running.constEnd())
        return std::nullopt;
    return it->work;
}

std::optional<QString> DelegationCenter::indexedThreadID(const QString &chatID, const BackendID &backendID) const
{
    // Finds the thread that takes new requests. A thread that send() replaced is still in the list
    // but is no longer found here.
    const auto it = m_threadIDsByKey.constFind(DelegationThreadKey{chatID, backendID});
    if (it == m_threadIDsByKey.constEnd())
        return std::nullopt;
    return *it;
}

void DelegationCenter::clearRunning(const QString &threadID, const QString &turnID)
{
    const auto it = m_running.find(threadID);
    // A runner that ends late must not remove its successor's entry. If turn B has replaced turn A
    // in the thread, clearing A does nothing.
    if (it == m_running.end() || it->turnID != turnID)
        return;
    m_running.erase(it);
    updateBackgroundTime();
}

void DelegationCenter::updateBackgroundTime()
{
    // Both conditions are needed, so this has to run after each change to the running turns or to
    // the background flag.
    const bool wanted = m_isInBackground && !m_running.isEmpty();
    if (wanted != m_holdsBackgroundTime)
        m_holdsBackgroundTime = wanted;
}

QList<DelegationThread> DelegationCenter::takeUndelivered(const QString &chatID)
{
    // Removes the list as it returns it, so each kept completion is handed out once. A second call
    // gives an empty list until another turn ends unheard.
    return m_undelivered.take(chatID);
}

// Announces an ended turn to everyone, then either passes it to the chat's listener or keeps it
// for takeUndelivered().
void DelegationCenter::publishCompletion(const DelegationThread &thread)
{
    Q_EMIT finished(thread);
    // Looked up after `finished` went out, so a slot run directly by that signal can still
    // register a listener and receive this completion.
    if (m_listeners.contains(thread.chatID)) {
        Q_EMIT completions(thread);
        return;
    }
    QList<DelegationThread> &kept = m_undelivered[thread.chatID];
    const QString lastTurnID = thread.turns.isEmpty() ? QString() : thread.turns.last().id;
    // One entry is kept per thread and last turn. If turn A is published twice, the newer copy
    // replaces the older one; when turn B of the same thread ends, it gets its own entry.
    for (DelegationThread &entry : kept) {
        if (entry.id == thread.id && !entry.turns.isEmpty() && entry.turns.last().id == lastTurnID) {
            entry = thread;
            return;
        }
    }
    kept.append(thread);
}

QSet<QString> DelegationCenter::runningChatIDs(const QList<DelegationThread> &threads)
{
    QSet<QString> chats;
    for (const DelegationThread &thread : threads) {
        if (!thread.turns.isEmpty() && thread.turns.last().status.kind() == DelegationTurnStatus::Kind::running)
            chats.insert(thread.chatID);
    }
    return chats;
}

void DelegationCenter::publish()
{
    Q_EMIT threadsChanged();
    QSet<QString> runningChats = runningChatIDs(m_threads);
    // Compares chats, not turns. If two bots are running in one chat and one of them ends, the set
    // is unchanged and no activity signal follows.
    if (runningChats == m_runningChats)
        return;
    m_runningChats = std::move(runningChats);
    // Queued so that slots run outside the call that changed the threads. The center is the
    // context object, so the signal is dropped if the center is destroyed first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT activeChatsChanged(); }, Qt::QueuedConnection);
}

void DelegationCenter::updateThread(const QString &threadID, const std::optional<QString> &lastTurnID,
                                    const std::function<void(DelegationThread &)> &mutate)
{
    const qsizetype index = indexOfThread(threadID);
    if (index < 0)
        return;
    // Ignores an update meant for an earlier turn, such as one that arrives after the next turn
    // has started.
    if (lastTurnID && (m_threads.at(index).turns.isEmpty() || m_threads.at(index).turns.last().id != *lastTurnID))
        return;
    // `mutate` works on the list element itself, so it must not add or remove threads: that would
    // invalidate its reference and the index used below.
    mutate(m_threads[index]);
    // Copied before publishing, because a slot may change the list and make the index point
    // elsewhere.
    const QString chatID = m_threads.at(index).chatID;
    publish();
    markDirty(chatID);
}

void DelegationCenter::appendThread(DelegationThread thread)
{
    // Only adds and publishes. The caller has to save the chat and, if the thread is to take
    // further requests, enter it in m_threadIDsByKey.
    m_threads.append(std::move(thread));
    publish();
}

// --- Intake --------------------------------------------------------------------------

DelegationTurn DelegationCenter::newRunningTurn(const QString &turnID, const TurnRequest &request,
                                                const DelegationThread &thread) const
{
    // The last entry of the cached history, if there is one, becomes the turn's server boundary. A
    // thread just created by send() has an empty cache, so its first turn starts without one.
    DelegationTurn turn;
    turn.id = turnID;
    turn.request = request.text;
    turn.status = DelegationTurnStatus::running();
    turn.attachments = request.attachments;
    if (!thread.cachedConversation.isEmpty())
        turn.serverBoundaryID = thread.cachedConversation.last().id;
    turn.startedAt = now();
    return turn;
}

// Tries the chat's current thread with the bot first: a running turn means the request is queued,
// an idle thread with a session gets a new turn. Otherwise a new thread is made and takes over the
// index entry.
DelegationCenter::SendResult DelegationCenter::send(const BackendID &backendID, const TurnRequest &request,
                                                    const std::optional<QString> &instructions, const QString &chatID)
{
    BackendSessionConfigurationChange configuration = request.configuration;
    if (const auto indexed = m_threadIDsByKey.constFind(DelegationThreadKey{chatID, backendID});
        indexed != m_threadIDsByKey.constEnd()) {
        const qsizetype index = indexOfThread(*indexed);
        // An index entry whose thread is no longer in the list counts as no thread; the insert
        // further down overwrites it.
        if (index >= 0) {
            const DelegationThread &existing = m_threads.at(index);
            if (existing.turns.last().status.kind() == DelegationTurnStatus::Kind::running)
                return SendResult{enqueue(index, request, instructions), Placement::queued};
            if (continueThread(index, request, instructions))
                return SendResult{m_threads.at(index).turns.last().id, Placement::newTurn};
            // No session to go on with: a new thread takes over, with the old one's pending settings.
            const BackendSessionConfigurationChange &carried = m_threads.at(index).pendingConfiguration;
            // The request's own settings win field by field. If it sets only a model, that model
            // is used and the old thread's pending reasoning effort is carried over.
            if (!configuration.model)
                configuration.model = carried.model;
            if (!configuration.reasoningEffort)
                configuration.reasoningEffort = carried.reasoningEffort;
        }
    }

    // The thread gets its first turn before it joins the list, since send() and startNextPending()
    // read the last turn without checking for an empty list.
    DelegationThread thread;
    thread.id = freshDelegationID();
    thread.backendID = backendID;
    const auto botConfiguration = m_registry.configuration(backendID);
    // The name is copied into the thread, with a general word in its place when the registry has
    // no configuration for this bot.
    thread.backendName = botConfiguration ? botConfiguration->name : QStringLiteral("Bot");
    thread.chatID = chatID;
    thread.pendingConfiguration = configuration;
    const QString turnID = freshDelegationID();
    thread.turns.append(newRunningTurn(turnID, request, thread));
    // Taken before the thread is moved into the list, because the index entry and the runner still
    // need it.
    const QString threadID = thread.id;
    appendThread(std::move(thread));
    // From here on requests for this chat and bot go to the new thread. A thread it replaces stays
    // in the list with its turns.
    m_threadIDsByKey.insert(DelegationThreadKey{chatID, backendID}, threadID);
    markDirty(chatID);
    startRunner(RunnerArguments{threadID, turnID, backendID, request, instructions, std::nullopt});
    return SendResult{turnID, Placement::newThread};
}

QString DelegationCenter::enqueue(qsizetype index, const TurnRequest &request, const std::optional<QString> &instructions)
{
    const QString entryID = freshDelegationID();
    // Blank instructions are not worth keeping for later.
    std::optional<QString> kept = instructions && !isBlank(*instructions) ? instructions : std::nullopt;
    // The request's settings wait in the queue entry and are merged into the thread only when
    // startTurn() runs it, so they do not touch the running turn.
    m_threads[index].pending.append(request, entryID, std::move(kept));
    const QString chatID = m_threads.at(index).chatID;
    publish();
    markDirty(chatID);
    return entryID;
}

bool DelegationCenter::continueThread(qsizetype index, const TurnRequest &request,
                                      const std::optional<QString> &instructions)
{
    const DelegationThread &thread = m_threads.at(index);
    // Without a session there is nothing to continue. False leaves the thread unchanged, which
    // send() relies on when it goes on to read the old pending settings.
    if (thread.turns.last().status.kind() == DelegationTurnStatus::Kind::running || !thread.sessionID)
        return false;
    // Copied because startTurn() takes the thread for writing. That can detach the shared list,
    // and a reference into the old data would then dangle.
    const std::optional<QString> sessionID = thread.sessionID;
    startTurn(index, freshDelegationID(), request, instructions, sessionID);
    return true;
}

// Shared by direct requests and queued ones. The caller makes sure that no turn is running and
// passes the session id as a copy, not as a reference into the thread.
void DelegationCenter::startTurn(qsizetype index, const QString &turnID, const TurnRequest &request,
                                 const std::optional<QString> &instructions, const std::optional<QString> &sessionID)
{
    DelegationThread &thread = m_threads[index];
    thread.turns.append(newRunningTurn(turnID, request, thread));
    // Settings given with this request override pending ones. The effort is checked after the
    // merge, because a new model may not offer an effort chosen earlier.
    thread.pendingConfiguration.merge(request.configuration);
    // Without published capabilities there is no model list to check against, so the pending
    // effort stays as it is.
    if (const auto capabilities = m_registry.capabilities().constFind(thread.backendID);
        capabilities != m_registry.capabilities().constEnd())
        checkReasoningEffort(thread, *capabilities);
    // Copied while the reference is still valid, since slots run by publish() may change the list.
    const QString threadID = thread.id;
    const QString chatID = thread.chatID;
    const BackendID backendID = thread.backendID;
    // The turn is in the list and published before its runner starts, so the runner finds it as
    // the thread's last turn.
    publish();
    markDirty(chatID);
    startRunner(RunnerArguments{threadID, turnID, backendID, request, instructions, sessionID});
}

namespace {

// The model a turn of `thread` will run on, as far as the thread and the bot tell.
std::optional<QString> effectiveModel(const DelegationThread &thread, const BackendCapabilities &capabilities)
{
    const BackendConfiguredValue &reported = thread.reportedConfiguration.model;
    // A reported value tells what inheriting yields only if the bot reported it as inherited. A
    // reported explicit choice says nothing about the default beneath it.
    const auto inheritedModel = [&]() -> std::optional<QString> {
        if (reported.kind() == BackendConfiguredValue::Kind::inherited)
            return reported.value();
        return std::nullopt;
    };
    std::optional<QString> model;
    const auto fromChange = [&](const BackendOverrideChange &change) {
        return change.kind() == BackendOverrideChange::Kind::set ? change.value() : inheritedModel();
    };
    // Newest intent first: pending, then accepted, then reported. If the pending change is to
    // inherit and the bot reported an explicit model, no model results here and the bot's default
    // is used below, not the accepted model.
    if (thread.pendingConfiguration.model) {
        model = fromChange(*thread.pendingConfiguration.model);
    } else if (thread.acceptedConfiguration.model) {
        model = fromChange(*thread.acceptedConfiguration.model);
    } else if (reported.kind() != BackendConfiguredValue::Kind::unknown) {
        model = reported.value();
    }
    if (!model)
        model = capabilities.defaultModelID;
    // Last resort when the bot names no default: the first model it lists. With an empty list the
    // result stays empty.
    if (!model && !capabilities.models.isEmpty())
        model = capabilities.models.first().id();
    return model;
}

const BackendModel *findModel(const BackendCapabilities &capabilities, const std::optional<QString> &id)
{
    // Null covers both no id and an id the bot does not list. A found pointer refers into
    // `capabilities`, so it must not be kept beyond that object.
    if (!id)
        return nullptr;
    for (const BackendModel &model : capabilities.models) {
        if (model.id() == *id)
            return &model;
    }
    return nullptr;
}

} // namespace

// Removes effort settings that the turn's model is not known to accept. It only resets fields of
// the thread; publishing and saving are left to startTurn().
void DelegationCenter::checkReasoningEffort(DelegationThread &thread, const BackendCapabilities &capabilities) const
{
    const BackendModel *model = findModel(capabilities, effectiveModel(thread, capabilities));
    const auto &effortCapability = capabilities.sessionConfiguration.reasoningEffort;
    // An effort can be confirmed only against a non-empty list that the model declares exact.
    // Otherwise a pending effort is dropped, even if the inexact list contains it.
    const bool exactEfforts = model && model->reasoningEffortsAreExact() && !model->reasoningEfforts().isEmpty();
    if (const auto &pending = thread.pendingConfiguration.reasoningEffort) {
        bool keep = false;
        if (exactEfforts && effortCapability) {
            // With exact efforts low and high, a pending "high" is kept and a pending "medium" is
            // reset. A change to inherit depends on the bot supporting inheritance, not on the
            // list.
            keep = pending->kind() == BackendOverrideChange::Kind::set
                ? model->reasoningEfforts().contains(*pending->value())
                : effortCapability->supportsInheritance;
        }
        if (!keep)
            thread.pendingConfiguration.reasoningEffort.reset();
    }
    // An accepted effort is checked only where effort is a parameter of each request, so one
    // accepted for an earlier model is reset when the current model does not list it. Where the
    // session holds the effort, and for an accepted change to inherit, it stays.
    if (effortCapability && effortCapability->application == BackendConfigurationApplication::requestParameter) {
        const auto &accepted = thread.acceptedConfiguration.reasoningEffort;
        if (accepted && accepted->kind() == BackendOverrideChange::Kind::set
            && !(exactEfforts && model->reasoningEfforts().contains(*accepted->value())))
            thread.acceptedConfiguration.reasoningEffort.reset();
    }
}

void DelegationCenter::startNextPending(const QString &threadID)
{
    const qsizetype index = indexOfThread(threadID);
    if (index < 0)
        return;
    // Looked at before the thread is taken for writing: a thread with nothing
    // queued stays shared with the copies the views and the chats hold.
    const DelegationThread &current = m_threads.at(index);
    if (current.turns.constLast().status.kind() == DelegationTurnStatus::Kind::running || current.pending.isEmpty())
        return;
    DelegationThread &thread = m_threads[index];
    // Taken out by value before the turn starts. startTurn() then publishes once, so views see the
    // shorter queue and the new turn together.
    const PendingQueue::Entry entry = thread.pending.entries.takeFirst();
    const std::optional<QString> sessionID = thread.sessionID;
    // The entry's id becomes the turn's id, so the id that send() returned for the queued request
    // stays valid. Unlike continueThread(), this also goes ahead without a session, on the same
    // thread.
    startTurn(index, entry.id, entry.request, entry.instructions, sessionID);
}

DelegationThread DelegationCenter::recordFailure(const BackendID &backendID, const QString &backendName,
                                                 const QString &requestText, const QString &chatID,
                                                 const QString &failureText)
{
    DelegationTurn turn;
    turn.id = freshDelegationID();
    turn.request = requestText;
    turn.status = DelegationTurnStatus::failed(failureText);
    turn.startedAt = now();
    // Equal dates give the failed turn a duration of zero.
    turn.finishedAt = turn.startedAt;

    DelegationThread thread;
    thread.id = freshDelegationID();
    thread.backendID = backendID;
    thread.backendName = backendName;
    thread.chatID = chatID;
    thread.turns.append(std::move(turn));
    // Passes a copy, since the thread is also returned. It is not entered in m_threadIDsByKey, so
    // a later request does not continue this failed thread.
    appendThread(thread);
    // No runner will save it later.
    saveNow(chatID);
    return thread;
}

void DelegationCenter::startRunner(RunnerArguments arguments)
{
    const QPointer<DelegationCenter> self(this);
    // Both ids are copied before `arguments` is moved into the task.
    const QString threadID = arguments.threadID;
    const QString turnID = arguments.turnID;
    TaskHandle<> work = startTask([self, arguments = std::move(arguments)](CancellationToken token) {
        return runTurn(self, arguments, std::move(token));
    });
    // Replaces the entry of the thread's previous turn, if one is left. The turn id stored with it
    // lets clearRunning() tell the two apart.
    m_running.insert(threadID, RunningTurn{turnID, std::move(work)});
    updateBackgroundTime();
}

// --- Saving and background -----------------------------------------------------------

void DelegationCenter::markDirty(const QString &chatID)
{
    // The first mark starts the delay and later ones join it without extending it. With the delay
    // of 2 s, chats marked at 0 s and 1.5 s are both saved at 2 s, so constant changes cannot
    // postpone a save.
    m_dirty.insert(chatID);
    if (m_saveTask)
        return;
    const QPointer<DelegationCenter> self(this);
    // Taken as a pointer so that the sleep does not go through the center, which may be destroyed
    // meanwhile.
    Clock *clock = &m_clock;
    m_saveTask = startTask([self, clock](CancellationToken token) -> QCoro::Task<> {
        try {
            co_await sleepFor(*clock, saveDelay, token);
        } catch (const CancellationError &) {
        }
        // A cancelled wait ends without saving, because saveNow() writes the chats itself.
        if (token.isCancelled() || !self)
            co_return;
        // Cleared before saving, so a chat marked from now on starts a new delay.
        self->m_saveTask.reset();
        self->saveDirty();
    });
}

void DelegationCenter::saveDirty()
{
    // Empties the set first, so a chat marked during the loop stays dirty for the next save.
    const QSet<QString> chats = std::exchange(m_dirty, {});
    for (const QString &chatID : chats)
        m_store.save(threadsInChat(chatID), chatID);
}

void DelegationCenter::saveNow(const QString &chatID)
{
    // Marking puts the chat in the set that saveDirty() writes; other dirty chats are saved along
    // with it. The delayed save, possibly started by this very call, is then cancelled as no
    // longer needed.
    markDirty(chatID);
    if (m_saveTask) {
        m_saveTask->cancel();
        m_saveTask.reset();
    }
    saveDirty();
}

void DelegationCenter::enterBackground()
{
    m_isInBackground = true;
    updateBackgroundTime();
}

void DelegationCenter::enterForeground()
{
    m_isInBackground = false;
    if (m_holdsBackgroundTime)
        m_holdsBackgroundTime = false;
    // Questions and approvals may have come and gone while away.
    const QPointer<DelegationCenter> self(this);
    startTask([self](CancellationToken token) -> QCoro::Task<> {
        if (!self)
            co_return;
        // Ids are collected before the first await because the thread list may change during the
        // waits. A thread removed meanwhile is then just an id that is not found, not a dangling
        // reference.
        QList<QString> threadIDs;
        for (const DelegationThread &thread : self->threads()) {
            if (self->shouldAskForInteractions(thread))
                threadIDs.append(thread.id);
        }
        for (const QString &threadID : std::as_const(threadIDs)) {
            // Checked before each request, since the center may have been destroyed while the
            // previous one was awaited. The threads are asked one after another.
            if (!self)
                co_return;
            QCoro::Task<bool> restoring = self->restorePendingInteractions(threadID, token);
            co_await std::move(restoring);
        }
    });
}

QString DelegationCenter::sessionTitle(const QString &requestText)
{
    // Trimmed before it is shortened, so blanks around the request do not use up the title's
    // limit.
    return shortenedToCharacters(requestText.trimmed(), titleLimit, QStringLiteral("…"));
}

} // namespace nemba
