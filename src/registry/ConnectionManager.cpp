// The connection manager's construction, the entry operations the registry
// calls, dropped links, and the reactions to a changed or lost network path.

#include "ConnectionManager.h"

#include "ConnectionChecks.h"
#include "SystemClock.h"

#include "BackendLocation.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcConnections, "connections")

namespace {

// Counted from the last verification, not from the last drop. Drops at 0, 10 and 20 seconds give a
// check at 0 and a single further one at 30.
constexpr std::chrono::seconds kDropVerifyWindow{30};
const QString kNoNetwork = QStringLiteral("This device has no network connection.");

Clock &clockOf(const RegistryDependencies &deps)
{
    return deps.clock ? *deps.clock : Clock::system();
}

// Gives waitForRunningPass a finished task to return, so its callers can await it whether or not a
// pass is running.
QCoro::Task<> noPass()
{
    co_return;
}

} // namespace

// The clock is read from m_deps, because the parameter has been moved from by then. This relies on
// m_deps being declared before m_timer, since members are built in declaration order.
ConnectionManager::ConnectionManager(RegistryDependencies deps, MonitorFactory makeMonitor, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_timer(clockOf(m_deps))
    , m_systemDeadlineClock(std::make_shared<SystemClock>())
    , m_life(std::make_shared<ConnectionManager *>(this))
{
    if (m_deps.computerTransport) {
        // The transport may report from any thread; the manager is looked up
        // again on the main thread, where it is also destroyed.
        m_deps.computerTransport->setConnectionDropHandler(
            [life = std::weak_ptr<ConnectionManager *>(m_life)](const QString &computerID) {
                // Without an application there is no main event loop to queue on, so the report is
                // let go.
                QCoreApplication *application = QCoreApplication::instance();
                if (!application)
                    return;
                QMetaObject::invokeMethod(
                    application,
                    [life, computerID] {
                        if (const auto manager = life.lock())
                            (*manager)->handleConnectionDrop(computerID);
                    },
                    Qt::QueuedConnection);
            });
    }

    // The watcher is built even when network monitoring is off; only its start depends on that
    // setting. watcher() can therefore hand out a reference without a check.
    m_watcher = std::make_unique<NetworkPathWatcher>(
        m_deps.pathSettleDelay, clockOf(m_deps),
        [self = Self(this)](const NetworkPathChange &change) {
            if (self)
                self->handlePathChange(change);
        },
        std::move(makeMonitor));
    if (m_deps.monitorsNetwork)
        m_watcher->start();
}

// m_life goes first, so a drop report still queued for the main thread finds its weak pointer
// expired and does nothing. The pass is cancelled but not awaited; it notices that the manager is
// gone when it next tests self.
ConnectionManager::~ConnectionManager()
{
    m_life.reset();
    m_timer.stop();
    if (m_pass)
        m_pass->cancel();
}

// The returned factory copies makeMonitor into each manager, so it can be called more than once.
BackendRegistry::ConnectionSupervisorFactory ConnectionManager::supervisorFactory(MonitorFactory makeMonitor)
{
    return [makeMonitor = std::move(makeMonitor)](const RegistryDependencies &deps) {
        return std::make_unique<ConnectionManager>(deps, makeMonitor);
    };
}

void ConnectionManager::attach(BackendRegistry *registry)
{
    m_registry = registry;
}

// Doubles the wait with each attempt after the first. With base 5, cap 60 and maxShift 5, attempt
// 1 gives 5, attempt 4 gives 40, and attempt 6 reaches 160 and is cut to 60. Attempts of 0 or less
// count as the first.
qint64 ConnectionManager::backoffSeconds(qint64 attempts, qint64 base, qint64 cap, qint64 maxShift)
{
    const qint64 shift = std::min(std::max<qint64>(attempts - 1, 0), maxShift);
    qint64 shifted = 0;
    // Only a negative maxShift leads here, because the part from attempts is at least 0. The range
    // tests keep each shift below 64, the width from which C++ leaves the result undefined.
    if (shift < 0) {
        if (-shift < 64)
            shifted = base >> -shift;
        else
            shifted = base < 0 ? -1 : 0;
    } else if (shift < 64) {
        // Bits shifted past the top are dropped, as intended, not overflowed.
        shifted = static_cast<qint64>(static_cast<quint64>(base) << shift);
    }
    return std::min(cap, shifted);
}

std::shared_ptr<DeadlineClock> ConnectionManager::deadlineClock() const
{
    return m_deps.deadlineClock ? m_deps.deadlineClock : m_systemDeadlineClock;
}

bool ConnectionManager::isPathDown() const
{
    return m_watcher && m_watcher->isUnsatisfied();
}

// Stricter than not being down: a path that is still settling is neither down nor usable.
bool ConnectionManager::isPathUsable() const
{
    return !m_watcher || (!m_watcher->isUnsatisfied() && !m_watcher->isSettling());
}

bool ConnectionManager::isEarlyRecoveryRound() const
{
    return m_recoveryRounds && *m_recoveryRounds >= 2 && isPathUsable();
}

// A value comes back only while m_registry is set, so recordLiveSuccess can use the registry
// without testing it again.
std::optional<QString> ConnectionManager::remoteComputerOf(const BackendID &id) const
{
    if (!m_registry)
        return std::nullopt;
    const auto configuration = m_registry->configuration(id);
    if (!configuration || !configuration->isManaged() || configuration->computerID() == localComputerID)
        return std::nullopt;
    return configuration->computerID();
}

// Replaces the whole record, including a request already in it, so a caller that also wants a
// check must request it afterwards, as reconnect does.
void ConnectionManager::writeFreshRecord(const ConnectionTarget &target)
{
    m_schedule.records.insert(target, ConnectionSchedule::Record());
}

// At most one pass runs at a time. A call during a pass does nothing, because the running pass
// looks for due targets again after each batch. The id marks the current pass; runPass gives up
// when m_passID no longer matches its own.
void ConnectionManager::startPass()
{
    if (m_pass)
        return;
    const QUuid id = QUuid::createUuid();
    m_passID = id;
    m_pass = startTask([self = Self(this), id](CancellationToken token) -> QCoro::Task<> {
        co_await runPass(self, id, std::move(token));
    });
}

QCoro::Task<> ConnectionManager::waitForRunningPass()
{
    return m_pass ? m_pass->result() : noPass();
}

// The returned task ends with the whole pass, not just with the checks of these bots. If a pass is
// already running, that one is awaited.
QCoro::Task<> ConnectionManager::checkNow(QList<BackendID> ids)
{
    for (const BackendID &id : std::as_const(ids)) {
        const ConnectionTarget target = ConnectionTarget::agent(id);
        // Starts from the existing record, so the flag is added without losing what the schedule
        // already holds; a bot with no record gets a new one.
        ConnectionSchedule::Record record = m_schedule.records.value(target, ConnectionSchedule::Record());
        record.capabilityRefreshPending = true;
        m_schedule.records.insert(target, record);
        m_schedule.request(target, false, ConnectionCheckMode::capability);
    }
    startPass();
    return waitForRunningPass();
}

// Live traffic counts as a passed check. An answer from a bot on a paired remote computer proves
// that computer as well, so both are marked as answered and both are left out of the checks that
// discardUnsatisfiedPath may request.
void ConnectionManager::recordLiveSuccess(const BackendID &id)
{
    m_schedule.markAnswered(id);
    QSet<ConnectionTarget> excluded{ConnectionTarget::agent(id)};
    if (const auto computerID = remoteComputerOf(id); computerID && m_registry->pairedComputer(*computerID)) {
        m_schedule.markAnswered(*computerID);
        m_linksToReset.remove(*computerID);
        m_registry->setComputerStatus(PairedComputerStatus::connected(), *computerID, StatusChangeReason::liveTraffic);
        excluded.insert(ConnectionTarget::computer(*computerID));
        m_fruitlessRebinds = 0;
    }
    discardUnsatisfiedPath(excluded);
    startPass();
}

// A failed call changes no status here. It asks for routine checks of the bot and of its remote
// computer, and leaves the verdict to them.
void ConnectionManager::recordLiveFailure(const BackendID &id)
{
    m_schedule.request(ConnectionTarget::agent(id), false, ConnectionCheckMode::routine);
    // Whether it is still paired is left to the next pass's sync.
    if (const auto computerID = remoteComputerOf(id))
        m_schedule.request(ConnectionTarget::computer(*computerID), false, ConnectionCheckMode::routine);
    startPass();
}

void ConnectionManager::scheduleNewTarget(const ConnectionTarget &target)
{
    writeFreshRecord(target);
    startPass();
}

void ConnectionManager::reconnect(const QString &computerID)
{
    m_linksToReset.remove(computerID);
    const ConnectionTarget target = ConnectionTarget::computer(computerID);
    writeFreshRecord(target);
    m_schedule.request(target, true, ConnectionCheckMode::routine);
    if (m_registry) {
        if (isPathDown())
            m_registry->setComputerStatus(PairedComputerStatus::offline(kNoNetwork), computerID, StatusChangeReason::pathLost);
        else
            m_registry->setComputerStatus(PairedComputerStatus::connecting(), computerID,
                                          StatusChangeReason::configurationChanged);
    }
    if (m_pass) {
        // Its checks end as cancelled; the next pass starts once it has wound down.
        m_restartAfterPass = true;
        m_pass->cancel();
    }
    // Does nothing while the cancelled pass is still held in m_pass; finishPass then starts the
    // next one.
    startPass();
}

// The drop history goes along with the schedule record, so the next drop is verified at once
// instead of waiting out an old window.
void ConnectionManager::resetComputer(const QString &computerID)
{
    m_drops.remove(computerID);
    m_linksToReset.remove(computerID);
    writeFreshRecord(ConnectionTarget::computer(computerID));
    startPass();
}

bool ConnectionManager::requestChecks(BackendRegistry &registry, bool forcePath, const QSet<ConnectionTarget> &excluding,
                                      ConnectionCheckMode mode)
{
    QList<ConnectionTarget> targets;
    for (const PairedComputer &computer : registry.pairedComputers())
        targets.append(ConnectionTarget::computer(computer.id));
    for (const BackendConfiguration &configuration : registry.configurations())
        targets.append(ConnectionTarget::agent(configuration.id));
    bool superseded = false;
    for (const ConnectionTarget &target : std::as_const(targets)) {
        // The request stands to the left of the ||, so it is made for every target not excluded.
        // The other way round, the first superseded check would stop all later requests.
        if (!excluding.contains(target))
            superseded = m_schedule.request(target, forcePath, mode) || superseded;
    }
    return superseded;
}

std::optional<ConnectionTarget> ConnectionManager::nextCanaryTarget()
{
    const QList<ConnectionTarget> targets = networkTargets();
    if (targets.isEmpty())
        return std::nullopt;
    const qsizetype count = targets.size();
    // The modulo covers a list that has shrunk since the last call. With 3 targets and the cursor
    // at 2, the last one is taken and the cursor returns to 0; if only 2 are left, index 0 is
    // taken and the cursor moves to 1.
    const ConnectionTarget target = targets.at(m_canaryCursor % count);
    m_canaryCursor = int((m_canaryCursor + 1) % count);
    return target;
}

QList<ConnectionTarget> ConnectionManager::networkTargets() const
{
    QList<ConnectionTarget> targets;
    if (!m_registry)
        return targets;
    for (const PairedComputer &computer : m_registry->pairedComputers())
        targets.append(ConnectionTarget::computer(computer.id));
    for (const BackendConfiguration &configuration : m_registry->configurations()) {
        if (configuration.isDirect() && dependsOnNetwork(configuration))
            targets.append(ConnectionTarget::agent(configuration.id));
    }
    return targets;
}

// Does nothing unless the path reads down, so recordLiveSuccess can call it after every answer.
// The excluded targets have just answered and need no further check.
void ConnectionManager::discardUnsatisfiedPath(const QSet<ConnectionTarget> &excluding)
{
    if (!isPathDown() || !m_registry)
        return;
    logInfo(QStringLiteral("a target answered while the path read unsatisfied; discarding that path"), lcConnections());
    m_nextCanaryAt.reset();
    m_watcher->stop();
    requestChecks(*m_registry, false, excluding, ConnectionCheckMode::routine);
    startPass();
}

void ConnectionManager::handleConnectionDrop(const QString &computerID)
{
    if (!m_registry || !m_registry->pairedComputer(computerID))
        return;
    const Instant current = now();
    const auto entry = m_drops.constFind(computerID);
    const std::optional<Instant> last = entry == m_drops.constEnd() ? std::nullopt : entry->last;
    if (!last || current - *last >= kDropVerifyWindow) {
        verifyDroppedComputer(computerID);
        return;
    }
    // Inside the window: one deferred verification at its end. Until then the
    // computer is not known to be there.
    markDropped(computerID, PairedComputerStatus::unknown());
    // Later drops in the same window keep the first retry time. No pass is started on this branch,
    // so the timer must be rearmed here to take the retry into account.
    if (!entry->retryAt) {
        m_drops[computerID].retryAt = *last + kDropVerifyWindow;
        rearmTimer();
    }
}

void ConnectionManager::verifyDroppedComputer(const QString &computerID)
{
    if (!m_registry || !m_registry->pairedComputer(computerID))
        return;
    // While the path is down, no check is requested and no verification is recorded, so this drop
    // opens no window. A connected status still falls back to unknown.
    if (isPathDown()) {
        const auto status = m_registry->pairedComputerStatus(computerID);
        if (status && status->kind() == PairedComputerStatus::Kind::connected)
            m_registry->setComputerStatus(PairedComputerStatus::unknown(), computerID, StatusChangeReason::pathLost);
        return;
    }
    // Opens a new window and clears a retry still pending from the previous one.
    m_drops.insert(computerID, DropVerify{now(), std::nullopt});
    // The link it was connected over is gone: connecting again, not connected,
    // until the check hears the computer (or gives up on it).
    markDropped(computerID, PairedComputerStatus::connecting());
    m_schedule.request(ConnectionTarget::computer(computerID), true, ConnectionCheckMode::routine);
    startPass();
}

// Only a connected computer is changed, so a drop report does not overwrite an offline or
// connecting status.
void ConnectionManager::markDropped(const QString &computerID, const PairedComputerStatus &status)
{
    const auto current = m_registry->pairedComputerStatus(computerID);
    if (!current || current->kind() != PairedComputerStatus::Kind::connected)
        return;
    m_registry->setComputerStatus(status, computerID, StatusChangeReason::linkDropped);
    // Its bots say so at once, so the chat shows them reconnecting; the
    // check that hears the computer again has them checked too.
    for (const BackendConfiguration &configuration : m_registry->configurations()) {
        if (configuration.isManaged() && configuration.computerID() == computerID
            && m_registry->status(configuration.id).isConnected())
            m_registry->setStatus(BackendConnectionStatus::connecting(), configuration.id, StatusChangeReason::linkDropped);
    }
}

void ConnectionManager::handlePathChange(const NetworkPathChange &change)
{
    switch (change.kind()) {
    case NetworkPathChange::Kind::changed:
        resetAllComputerLinks();
        m_nextCanaryAt.reset();
        logInfo(QStringLiteral("network path changed; recovering"), lcConnections());
        recover(2);
        return;
    case NetworkPathChange::Kind::lost:
        networkPathLost();
        return;
    }
}

void ConnectionManager::resetAllComputerLinks()
{
    if (!m_registry)
        return;
    for (const PairedComputer &computer : m_registry->pairedComputers())
        m_linksToReset.insert(computer.id);
}

// A recovery under way keeps its records and statuses; otherwise everything that depends on the
// network starts over. Both branches put the next canary one probe interval ahead. The pass at the
// end matters although it holds back unforced network targets: when it ends it rearms the timer,
// which then wakes for the canary.
void ConnectionManager::networkPathLost()
{
    if (!m_registry)
        return;
    resetAllComputerLinks();
    if (m_recoveryRounds && *m_recoveryRounds >= 1) {
        // The recovery's own probes decide.
        logInfo(QStringLiteral("network path lost during recovery; waiting for its probes"), lcConnections());
        m_nextCanaryAt = now() + m_deps.downPathProbeInterval;
    } else {
        logInfo(QStringLiteral("network path lost; marking everything reached over it offline"), lcConnections());
        for (const PairedComputer &computer : m_registry->pairedComputers())
            writeFreshRecord(ConnectionTarget::computer(computer.id));
        for (const BackendConfiguration &configuration : m_registry->configurations()) {
            if (dependsOnNetwork(configuration))
                writeFreshRecord(ConnectionTarget::agent(configuration.id));
        }
        m_registry->markNetworkUnavailable();
        m_nextCanaryAt = now() + m_deps.downPathProbeInterval;
    }
    startPass();
}

} // namespace nemba
