/*
 * Decides when the connected bots are swept and runs one sweep after another. Starting opens a
 * request channel with room for one entry, a loop that serves it and a ticker that adds a request
 * per interval; status changes, registry changes and noteChats feed the same channel. Stopping
 * finishes the channel and cancels the loop and the ticker, while the registry watcher lives on
 * until destruction. A sweep hands the bots to sweepBot in turn and keeps the chat ids it returns,
 * which noteChats looks up later. The members are shared without locks, so all of this has to stay
 * on one thread.
 */
#include "RoutineService.h"

#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"

#include <algorithm>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcRoutines, "routines")

RoutineService::RoutineService(BackendRegistry &registry, std::weak_ptr<RoutineDeliveryTarget> target,
                               Duration interval, Duration minimumGap, Duration quietPeriod, Services services,
                               QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_interval(interval)
    , m_minimumGap(minimumGap)
    , m_quietPeriod(quietPeriod)
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_now(std::move(services.now))
{
    if (!target.expired())
        m_targets.append(WeakTarget{std::move(target), true});
}

RoutineService::~RoutineService()
{
    // The change watcher outlives a stop, so it is cancelled separately here.
    stop();
    if (m_changeWatcher)
        m_changeWatcher->cancel();
}

// --- Targets and running -------------------------------------------------------

void RoutineService::wake(const std::weak_ptr<RoutineDeliveryTarget> &target)
{
    const std::shared_ptr<RoutineDeliveryTarget> woken = target.lock();
    if (!woken)
        return;
    // Entries are matched by the live object, so waking the same target twice updates its entry
    // instead of adding a second one.
    const auto entry = std::find_if(m_targets.begin(), m_targets.end(),
                                    [&](const WeakTarget &candidate) { return candidate.value.lock() == woken; });
    if (entry != m_targets.end())
        entry->isAwake = true;
    else
        m_targets.append(WeakTarget{woken, true});
    if (!isRunning())
        start();
}

void RoutineService::sleep(const std::weak_ptr<RoutineDeliveryTarget> &target)
{
    if (const std::shared_ptr<RoutineDeliveryTarget> sleeping = target.lock()) {
        for (WeakTarget &entry : m_targets) {
            if (entry.value.lock() == sleeping)
                entry.isAwake = false;
        }
    }
    // Also runs when the given target is already gone: dropping its expired entry may leave nobody
    // awake, and then the service stops.
    pruneTargets();
    const bool anyAwake
        = std::any_of(m_targets.cbegin(), m_targets.cend(), [](const WeakTarget &entry) { return entry.isAwake; });
    if (!anyAwake)
        stop();
}

void RoutineService::start()
{
    // Copied before m_loop is replaced below: stop only cancels the old loop, and the new one
    // waits on this handle until it has really ended.
    std::optional<TaskHandle<>> previous = m_loop;
    stop();

    // One slot is enough because a request carries no data: ten requests made during a sweep leave
    // one behind, and one more sweep follows.
    const Channel<bool> requests = Channel<bool>::keepNewest(1);
    m_requests = requests;
    QPointer<RoutineService> self(this);
    Clock *clock = &m_clock;
    // The lambda passes its captures by value to a static coroutine, whose own frame then holds
    // them, so nothing depends on the lambda or on this object staying alive.
    m_loop = startTask([self, requests, previous, clock](CancellationToken token) {
        return runLoop(self, requests, previous, clock, std::move(token));
    });
    m_ticker = startTask([self, clock](CancellationToken token) { return runTicker(self, clock, std::move(token)); });
    // Has to follow the assignment of m_requests: it may ask for the first sweep at once, and that
    // request would be dropped without a channel.
    subscribeToStatuses();
    startChangeWatcher();
}

void RoutineService::stop()
{
    QObject::disconnect(m_connections);
    m_connections = {};
    m_connectedBots.reset();
    // Clearing the channel is what makes isRunning false and turns requestSweep into a no-op, even
    // while the change watcher keeps calling it.
    if (m_requests) {
        m_requests->finish();
        m_requests.reset();
    }
    if (m_ticker) {
        m_ticker->cancel();
        m_ticker.reset();
    }
    // The cancelled loop stays, so that the next start can wait for it.
    if (m_loop)
        m_loop->cancel();
}

void RoutineService::noteChats(const QString &chatID)
{
    // Looks only at chats recorded by earlier sweeps; a chat that no sweep has tied to a routine
    // yet asks for nothing.
    const bool delivers = std::any_of(m_chatsByBackend.cbegin(), m_chatsByBackend.cend(),
                                      [&](const QSet<QString> &chats) { return chats.contains(chatID); });
    if (delivers)
        requestSweep();
}

void RoutineService::requestSweep()
{
    if (m_requests)
        m_requests->send(true);
}

qsizetype RoutineService::targetCount()
{
    pruneTargets();
    return m_targets.size();
}

QCoro::Task<> RoutineService::runLoop(QPointer<RoutineService> self, Channel<bool> requests,
                                      std::optional<TaskHandle<>> previous, Clock *clock, CancellationToken token)
{
    // Two loops never sweep at once: a restart waits for the loop it replaced.
    if (previous) {
        co_await untilCancelled(previous->result(), lcRoutines(), "The replaced sweep loop");
    }
    for (;;) {
        std::optional<bool> request;
        try {
            request = co_await requests.next(token);
        } catch (...) {
            co_return;
        }
        if (!request || token.isCancelled())
            co_return;
        // With a gap of 30 seconds and a sweep that ended at second 100, a request at 110 waits
        // until 130 and one at 150 is served at once. Before the first complete sweep there is no
        // gap.
        if (self && self->m_lastSweepEndedAt) {
            const Instant earliest = *self->m_lastSweepEndedAt + self->m_minimumGap;
            if (clock->now() < earliest) {
                co_await untilCancelled(sleepUntil(*clock, earliest, token), lcRoutines(),
                                        "Waiting out the gap between sweeps");
            }
        }
        if (token.isCancelled())
            co_return;
        if (self)
            co_await self->sweep(token);
    }
}

QCoro::Task<> RoutineService::runTicker(QPointer<RoutineService> self, Clock *clock, CancellationToken token)
{
    // Waits before it asks, so the first tick comes one interval after the start; the early sweep
    // comes from connectedBotsChanged.
    while (self && !token.isCancelled()) {
        co_await untilCancelled(sleepUntil(*clock, clock->now() + self->m_interval, token), lcRoutines(),
                                "Waiting for the next sweep");
        if (token.isCancelled())
            co_return;
        if (self)
            self->requestSweep();
    }
}

QCoro::Task<> RoutineService::watchChanges(QPointer<RoutineService> self, BackendChangeStream changes,
                                           CancellationToken token)
{
    for (;;) {
        std::optional<BackendChange> change;
        try {
            change = co_await changes.next(token);
        } catch (...) {
            co_return;
        }
        if (!change || !self)
            co_return;
        self->requestSweep();
    }
}

void RoutineService::startChangeWatcher()
{
    // A restart keeps the watcher that survived the stop, instead of subscribing a second time.
    if (m_changeWatcher)
        return;
    QPointer<RoutineService> self(this);
    const BackendChangeStream changes = m_registry.backendChanges();
    m_changeWatcher = startTask(
        [self, changes](CancellationToken token) { return watchChanges(self, changes, std::move(token)); });
}

void RoutineService::subscribeToStatuses()
{
    m_connectedBots.reset();
    m_connections = connect(&m_registry, &BackendRegistry::statusesChanged, this,
                            &RoutineService::connectedBotsChanged);
    // The current statuses count as the first value.
    connectedBotsChanged();
}

void RoutineService::connectedBotsChanged()
{
    QSet<BackendID> connected;
    const BackendRegistry::Statuses &statuses = m_registry.statuses();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        if (it.value().isConnected())
            connected.insert(it.key());
    }
    // Many status changes leave the set of connected bots as it was, and those ask for no sweep.
    // After a reset the optional is empty and differs from every set, so the first call always
    // gets past this check.
    if (m_connectedBots == connected)
        return;
    m_connectedBots = connected;
    if (!connected.isEmpty())
        requestSweep();
}

void RoutineService::pruneTargets()
{
    m_targets.removeIf([](const WeakTarget &entry) { return entry.value.expired(); });
}

std::shared_ptr<RoutineDeliveryTarget> RoutineService::firstTarget()
{
    // Picks the earliest registered target that is still alive, whether awake or asleep; callers
    // must handle null.
    pruneTargets();
    return m_targets.isEmpty() ? nullptr : m_targets.constFirst().value.lock();
}

bool RoutineService::anyTargetShowing(const QString &chatID)
{
    pruneTargets();
    for (const WeakTarget &entry : std::as_const(m_targets)) {
        if (const std::shared_ptr<RoutineDeliveryTarget> target = entry.value.lock(); target && target->isShowingChat(chatID))
            return true;
    }
    return false;
}

QDateTime RoutineService::wallNow() const
{
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

// --- One sweep -------------------------------------------------------------------

QCoro::Task<> RoutineService::sweep(CancellationToken token)
{
    QPointer<RoutineService> self(this);
    const QList<BackendConfiguration> bots = m_registry.connectedConfigurations();
    for (const BackendConfiguration &bot : bots) {
        if (token.isCancelled() || !self)
            co_return;
        std::shared_ptr<AgentBackend> backend = m_registry.backend(bot.id);
        if (!backend)
            continue;
        const BackendLocation::Managed *managed = bot.location.asManaged();
        // Without this, a routine that has no origin session is not delivered at all; see
        // deliverableRoutines.
        const bool mayUseDirectChat = bot.isDirect() || (managed && managed->computerID == localComputerID);
        const std::optional<QSet<QString>> chats = co_await sweepBot(std::move(backend), bot.id, mayUseDirectChat, token);
        if (!self)
            co_return;
        // An empty set replaces the old entry, but a failed read leaves the chats of the last
        // successful one in place.
        if (chats)
            m_chatsByBackend.insert(bot.id, *chats);
    }
    // A cancelled sweep is not complete: the next one is spaced from the last complete one.
    if (token.isCancelled() || !self)
        co_return;
    m_lastSweepEndedAt = m_clock.now();
}

} // namespace nemba
