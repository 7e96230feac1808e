// What one sweep does for one bot: which routines deliver and where, which
// runs have finished, reading each answer only as often as needed, and the
// settle hook for recent deliveries of this computer's agents.
#include "RoutineService.h"

#include "BackendRegistry.h"
#include "DeferredFileLocator.h"
#include "FileRepository.h"
#include "RunTranscript.h"
#include "foundation/text/Text.h"

#include <algorithm>

namespace nemba {

namespace {

// The message id is this prefix plus the session id, so run "abc" becomes "scheduled-run-abc".
// deliverRuns looks for that id in the chat to tell whether a run was delivered; a changed prefix
// would no longer match messages already there.
const QString messageIDPrefix = QStringLiteral("scheduled-run-");

// An absent date counts as the distant past.
bool isEarlier(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    // Two absent dates are equal, neither earlier than the other, which keeps this a valid
    // ordering for the sort and max_element below.
    if (!b)
        return false;
    return !a || *a < *b;
}

} // namespace

QCoro::Task<std::optional<QSet<QString>>> RoutineService::sweepBot(std::shared_ptr<AgentBackend> backend,
                                                                   BackendID botID, bool mayUseDirectChat,
                                                                   CancellationToken token)
{
    // The service may be destroyed during any co_await, so this pointer is checked before members
    // are used again.
    QPointer<RoutineService> self(this);
    QList<BackendRoutine> routines;
    try {
        routines = co_await backend->routines(token);
    } catch (...) {
        // No value means the routines are unknown, and the caller keeps its old chats. An empty
        // set means that nothing delivers.
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;

    const QList<DeliverableRoutine> deliverables = deliverableRoutines(routines, botID, mayUseDirectChat);
    QSet<QString> chats;
    for (const DeliverableRoutine &deliverable : deliverables)
        chats.insert(deliverable.chatID);
    if (deliverables.isEmpty())
        co_return chats;

    QList<BackendSession> sessions;
    try {
        sessions = co_await backend->listSessionsOfOrigin(BackendSessionOrigin::routine, token);
    } catch (...) {
        // The chats are known even though the sessions are not, so they are still returned and
        // noteChats can go on using them.
        co_return chats;
    }

    for (const DeliverableRoutine &deliverable : deliverables) {
        if (!self || token.isCancelled())
            co_return chats;
        QList<BackendSession> runs;
        for (const BackendSession &session : std::as_const(sessions)) {
            if (session.routineID == deliverable.routine.id)
                runs.append(session);
        }
        // The choice is made before anything is known about finished runs: if the newest run is
        // still going, no older one is delivered in its place.
        if (deliverable.latestOnly && !runs.isEmpty()) {
            const auto latest = std::max_element(runs.cbegin(), runs.cend(), [](const auto &a, const auto &b) {
                return isEarlier(a.updatedAt, b.updatedAt);
            });
            runs = runs.mid(latest - runs.cbegin(), 1);
        }
        co_await deliverRuns(std::move(runs), deliverable.routine, deliverable.chatID, backend, token);
    }
    co_return chats;
}

QList<RoutineService::DeliverableRoutine> RoutineService::deliverableRoutines(const QList<BackendRoutine> &routines,
                                                                              const BackendID &botID,
                                                                              bool mayUseDirectChat)
{
    // The targets are asked on every sweep, whether or not a run will be delivered.
    QList<DeliverableRoutine> deliverables;
    for (const BackendRoutine &routine : routines) {
        std::optional<QString> chatID;
        bool latestOnly = false;
        if (routine.originSessionID) {
            // The chat of the origin session comes first; the chat of a deleted origin is asked
            // for only when that gives none. If both give none, the routine is left out of this
            // sweep.
            if (const auto target = firstTarget())
                chatID = target->chatIDForSession(*routine.originSessionID, botID);
            if (!chatID) {
                if (const auto target = firstTarget())
                    chatID = target->deletedOriginChatID(*routine.originSessionID, botID);
            }
        } else if (mayUseDirectChat && routine.deliveredElsewhere == false && !routine.isSystemOwned) {
            if (const auto target = firstTarget())
                chatID = target->dmChatID(botID);
            // Only the newest run goes to the direct chat, while a routine with an origin session
            // delivers each finished run it has not delivered yet.
            latestOnly = true;
        }
        if (chatID)
            deliverables.append(DeliverableRoutine{routine, *chatID, latestOnly});
    }
    return deliverables;
}

QCoro::Task<> RoutineService::deliverRuns(QList<BackendSession> runs, BackendRoutine routine, QString chatID,
                                          std::shared_ptr<AgentBackend> backend, CancellationToken token)
{
    QPointer<RoutineService> self(this);
    // One instant serves all runs of this call. It is stored only when a run is new or its
    // activity changed, so the stored time marks when the present activity was first seen and the
    // quiet period counts from there.
    const Instant now = m_clock.now();
    for (const BackendSession &run : std::as_const(runs)) {
        const RunActivity activity = RunActivity::of(run);
        const auto seen = m_activitySeen.constFind(run.id);
        if (seen == m_activitySeen.constEnd() || seen->activity != activity)
            m_activitySeen.insert(run.id, SeenActivity{activity, now});
    }

    std::optional<QString> latestSettled;
    std::optional<QDateTime> latestSettledAt;
    QList<BackendSession> candidates;
    {
        // The inner scope releases the target before the first co_await below, so reading
        // histories does not keep it alive.
        const auto target = firstTarget();
        const QSet<QString> delivered = target ? target->messageIDs(chatID) : QSet<QString>{};
        for (const BackendSession &run : std::as_const(runs)) {
            if (!isSettled(run, routine))
                continue;
            // Tracked before the delivered check, so a run delivered earlier can still be the
            // latest. Otherwise an older run could be paired with the routine's last-run report
            // further down.
            if (!latestSettled || isEarlier(latestSettledAt, run.updatedAt)) {
                latestSettled = run.id;
                latestSettledAt = run.updatedAt;
            }
            if (!delivered.contains(messageIDPrefix + run.id) && needsRead(run))
                candidates.append(run);
        }
    }
    // Oldest first, so answers enter the chat in the order of their runs; undated runs lead, and
    // equal dates keep the order the bot listed them in.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const BackendSession &a, const BackendSession &b) { return isEarlier(a.updatedAt, b.updatedAt); });
    // Has to come after the isSettled calls above: they compare with the previous sweep, and
    // writing earlier would make every run look unchanged.
    for (const BackendSession &run : std::as_const(runs))
        m_activityLastSweep.insert(run.id, RunActivity::of(run));

    for (const BackendSession &run : std::as_const(candidates)) {
        if (token.isCancelled())
            co_return;
        QList<ConversationTurn<BackendFile>> history;
        try {
            history = co_await backend->history(run.id, token);
        } catch (...) {
            // Tried again in a later sweep; nothing is recorded for the run.
            if (!self)
                co_return;
            continue;
        }
        if (!self)
            co_return;
        const std::optional<ChatMessage> message = co_await answerMessage(run, backend->id(), std::move(history));
        if (!self)
            co_return;
        if (!message) {
            // Remembers the activity at which no answer was found. needsRead then skips the run
            // until its date or message count changes.
            m_readWithoutAnswer.insert(run.id, RunActivity::of(run));
            continue;
        }
        m_readWithoutAnswer.remove(run.id);
        const auto target = firstTarget();
        // Without a successful delivery the settle hook is not called. Nothing is recorded either,
        // so a later sweep reads the run again.
        if (!target || !target->deliver(*message, chatID))
            continue;
        // The report describes the routine's last run only, so it is passed along for the latest
        // settled run and the others go without.
        const BackendRunCompletion lastRun
            = run.id == latestSettled ? routine.lastRun : BackendRunCompletion::unreported();
        // The next run waits until this one's settle hook is done.
        QCoro::Task<> settling = settle(*message, run, routine, lastRun, backend, chatID);
        co_await std::move(settling);
        if (!self)
            co_return;
    }
}

bool RoutineService::isSettled(const BackendSession &session, const BackendRoutine &routine) const
{
    // The bot's own word is enough, even for a session without a date. Every rule below needs the
    // date.
    if (session.isFinished == true)
        return true;
    if (!session.updatedAt)
        return false;
    switch (routine.lastRun.kind()) {
    case BackendRunCompletion::Kind::at:
        // A last run reported at 10:06 settles a session last updated at 10:05, but not one
        // updated at 10:07, which has moved on since the report.
        return *session.updatedAt <= *routine.lastRun.instant();
    case BackendRunCompletion::Kind::never:
        return false;
    case BackendRunCompletion::Kind::unreported:
        break;
    }
    // Without a last-run report a run counts as finished once it has stayed
    // unchanged since the previous sweep and for the whole quiet period.
    const RunActivity activity = RunActivity::of(session);
    const auto last = m_activityLastSweep.constFind(session.id);
    if (last == m_activityLastSweep.constEnd() || *last != activity)
        return false;
    const auto seen = m_activitySeen.constFind(session.id);
    if (seen == m_activitySeen.constEnd() || seen->activity != activity)
        return false;
    // With a quiet period of 90 seconds, a run first seen at second 0 and unchanged at second 120
    // is settled. If it had changed at 120, the count would restart there and a sweep at 240 could
    // settle it.
    return m_clock.now() - seen->at >= m_quietPeriod;
}

bool RoutineService::needsRead(const BackendSession &session) const
{
    const auto read = m_readWithoutAnswer.constFind(session.id);
    return read == m_readWithoutAnswer.constEnd() || *read != RunActivity::of(session);
}

QCoro::Task<std::optional<ChatMessage>> RoutineService::answerMessage(BackendSession session, BackendID botID,
                                                                      QList<ConversationTurn<BackendFile>> history)
{
    // Searches from the end for the last turn that has visible text or media, so trailing blank
    // turns do not hide the answer. A turn with media alone counts too.
    const auto answer = std::find_if(history.crbegin(), history.crend(), [](const ConversationTurn<BackendFile> &turn) {
        return !isBlank(turn.text) || !turn.media.isEmpty();
    });
    if (answer == history.crend())
        co_return std::nullopt;
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    QCoro::Task<QList<FileReference>> referencing = FileRepository::references(answer->media,
                                                                                 sessionFileLocator(botID, session.id));
    const QList<FileReference> attachments = co_await std::move(referencing);
    co_return ChatMessage::make(messageIDPrefix + session.id, MessageOrigin::manager(), answer->text.trimmed(), false,
                                false, false, session.updatedAt.value_or(wallNow()), QStringList(), QMap<QString, QString>(), false,
                                attachments);
}

bool RoutineService::isRecent(const ChatMessage &message, const BackendRunCompletion &lastRun) const
{
    // The later of the message date and the reported run counts. For a message of 10:00 and a run
    // reported at 10:40, a delivery at 11:20 is 40 minutes old and recent, though the message
    // alone would be 80 minutes old. Exactly 3600 seconds is no longer recent.
    QDateTime reference = message.createdAt;
    if (const std::optional<QDateTime> ranAt = lastRun.instant(); ranAt && *ranAt > reference)
        reference = *ranAt;
    return reference.msecsTo(wallNow()) < recencyWindowSeconds * 1000;
}

// The parameters are taken by value because the coroutine may be suspended while the hook runs,
// and references could dangle by then.
QCoro::Task<> RoutineService::settle(ChatMessage message, BackendSession run, BackendRoutine routine,
                                     BackendRunCompletion lastRun, std::shared_ptr<AgentBackend> backend, QString chatID)
{
    if (!m_settleHook)
        co_return;
    // Only agents of this computer reach the phones paired with it.
    const std::optional<BackendConfiguration> configuration = m_registry.configuration(backend->id());
    if (!configuration)
        co_return;
    const BackendLocation::Managed *managed = configuration->location.asManaged();
    if (!managed || managed->computerID != localComputerID)
        co_return;
    // A chat that some target is showing needs no hook; all live targets are asked, not just the
    // first.
    if (!isRecent(message, lastRun) || anyTargetShowing(chatID))
        co_return;
    std::optional<QString> chatTitle;
    if (const auto target = firstTarget())
        chatTitle = target->chatTitle(chatID);
    // The routine's name stands in for a missing chat title, and the run's own session for a
    // missing origin session.
    RoutineDelivery delivery{backend->descriptor().name, chatTitle.value_or(routine.name),
                             routine.originSessionID.value_or(run.id), managed->agentID, message.content};
    // Copied: the hook may replace itself while it runs.
    const SettleHook hook = m_settleHook;
    QCoro::Task<> settling = hook(std::move(delivery));
    co_await std::move(settling);
}

} // namespace nemba
