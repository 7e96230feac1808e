// Connection recovery: a refresh of every target, or short probe rounds that
// give silent targets fresh links; and the rebuild of the peer endpoint when
// every paired computer stays silent, at most once per growing cooldown.

#include "ConnectionManager.h"

namespace nemba {

namespace {

// Drives m_recoveryRounds through a recovery: empty means none is running, a positive value counts
// the rounds left, and zero means the rounds are over but completeRecovery has not yet run. Each
// round is an ordinary pass in recovery mode, and concludeRecoveryRound judges its claims
// afterwards. It either requests another round for the silent targets or considers rebuilding the
// endpoint. m_lastRebind and m_fruitlessRebinds, which successful computer probes clear in part,
// space those rebuilds.
constexpr qint64 kRebindBase = 120;
constexpr qint64 kRebindCap = 900;
constexpr qint64 kRebindMaxShift = 3;

} // namespace

// Without a recovery deadline this is a single refresh and m_recoveryRounds stays empty. Otherwise
// the first call sets the count, cut to 1 on a down path where fresh links would not help, and
// later calls only start a pass until completeRecovery empties it.
void ConnectionManager::recover(int rounds)
{
    if (!m_deps.recoveryProbeDeadline) {
        beginRecovery(false);
        return;
    }
    if (!m_recoveryRounds) {
        m_recoveryRounds = isPathDown() ? 1 : rounds;
        beginRecovery(true);
        return;
    }
    logInfo(QStringLiteral("joining connection recovery already in progress"), lcConnections());
    startPass();
}

void ConnectionManager::beginRecovery(bool shortProbes)
{
    if (!m_registry)
        return;
    if (shortProbes) {
        logInfo(QStringLiteral("starting connection recovery with %1 short probe round(s)").arg(m_recoveryRounds.value_or(1)),
                lcConnections());
    } else {
        logInfo(QStringLiteral("refreshing connections"), lcConnections());
    }
    // Decide on the path as the monitor sees it now.
    if (const auto path = m_watcher->currentMonitorPath())
        m_watcher->handlePathUpdate(*path);

    // Short probes are forced whatever the path. A plain refresh is forced only while the path is
    // not down; on a down path it relies on the single canary requested below.
    const bool forcePath = shortProbes || !isPathDown();
    const bool superseded = requestChecks(*m_registry, forcePath, {},
                                          shortProbes ? ConnectionCheckMode::recovery : ConnectionCheckMode::routine);
    if (isPathDown()) {
        if (!shortProbes) {
            if (const auto canary = nextCanaryTarget())
                m_schedule.request(*canary, true, ConnectionCheckMode::routine);
        }
        // The requests just made count as this interval's attempt, so the next canary waits a full
        // downPathProbeInterval, 15 seconds with the live dependencies.
        m_nextCanaryAt = now() + m_deps.downPathProbeInterval;
    }
    // A running pass is dropped only if the new requests superseded its work. Clearing m_pass and
    // m_passID first lets startPass begin anew instead of finding the old pass in place.
    if (shortProbes && superseded && m_pass) {
        // The abandoned pass no longer matches and leaves the state alone.
        m_pass->cancel();
        m_pass.reset();
        m_passID.reset();
        m_restartAfterPass = false;
    }
    startPass();
}

// With two rounds, a first round that leaves targets silent on a usable path lowers the count to
// 1, resets their links and requests them again. The second finds the count at 1, sets it to 0 and
// goes on to the endpoint decision.
QCoro::Task<> ConnectionManager::concludeRecoveryRound(Self self, QList<Claim> claims)
{
    if (!self)
        co_return;
    const std::optional<int> rounds = self->m_recoveryRounds;
    if (!rounds || *rounds < 1)
        co_return;
    QList<ConnectionTarget> silent;
    for (const Claim &claim : std::as_const(claims)) {
        // Reachability is read from the schedule now, not from the claim, so a target heard since
        // its probe is not counted. A target whose record is gone is skipped.
        const auto record = self->m_schedule.records.constFind(claim.target);
        if (record != self->m_schedule.records.constEnd() && record->reachability == ConnectionSchedule::Reachability::silent
            && !silent.contains(claim.target))
            silent.append(claim.target);
    }

    if (*rounds > 1 && !silent.isEmpty() && self->isPathUsable()) {
        self->m_recoveryRounds = *rounds - 1;
        logInfo(QStringLiteral("confirming silent targets with fresh links"), lcConnections());
        for (const ConnectionTarget &target : std::as_const(silent)) {
            if (target.isComputer()) {
                co_await self->m_deps.computerTransport->resetLink(target.id());
                if (!self)
                    co_return;
            } else if (self->m_registry) {
                self->m_registry->resetRoute(target.backendID());
            }
            self->m_schedule.request(target, true, ConnectionCheckMode::recovery);
        }
        co_return;
    }

    // Zero rather than empty: recover still joins instead of starting over, and another call of
    // this method returns at its first check.
    self->m_recoveryRounds = 0;
    if (const QPointer<BackendRegistry> registry = self->m_registry) {
        // This stays true when no computer is paired, but rebindEndpointIfWarranted rejects an
        // empty list. A paired computer that was not among this round's claims makes it false.
        bool everyComputerSilent = true;
        for (const PairedComputer &computer : registry->pairedComputers())
            everyComputerSilent = everyComputerSilent && silent.contains(ConnectionTarget::computer(computer.id));
        if (everyComputerSilent) {
            const bool rebuilt = co_await rebindEndpointIfWarranted(self, true);
            if (!self || rebuilt)
                co_return;
        }
    }

    // Read after the await: live traffic may have changed things meanwhile.
    if (self->isPathDown())
        logInfo(QStringLiteral("recovery kept the endpoint while the path is down"), lcConnections());
    else if (self->m_watcher->isSettling())
        logInfo(QStringLiteral("recovery kept the endpoint while the path is changing"), lcConnections());
    else if (self->m_schedule.anyComputerHeard())
        logInfo(QStringLiteral("recovery kept the endpoint after a computer replied"), lcConnections());
    else if (!silent.isEmpty())
        logInfo(QStringLiteral("recovery kept the endpoint during its rebuild cooldown"), lcConnections());
}

void ConnectionManager::completeRecovery()
{
    m_recoveryRounds.reset();
    if (isPathDown() && m_registry)
        m_registry->markNetworkUnavailable();
    logInfo(QStringLiteral("completed connection recovery"), lcConnections());
}

// Returns true once a rebuild has run, even if the manager is gone by then. A computer that was
// heard or is still being checked rules a rebuild out, as it would cut a link that works or may
// yet answer.
QCoro::Task<bool> ConnectionManager::rebindEndpointIfWarranted(Self self, bool afterRecovery)
{
    if (!self || !self->m_registry)
        co_return false;
    if (self->m_registry->pairedComputers().isEmpty() || !self->isPathUsable())
        co_return false;
    if (self->m_schedule.anyComputerHeard() || self->m_schedule.anyComputerChecking())
        co_return false;
    const std::chrono::seconds cooldown{backoffSeconds(self->m_fruitlessRebinds, kRebindBase, kRebindCap, kRebindMaxShift)};
    const Instant current = self->now();
    // The first rebuild has no earlier time to compare with and so is not held back by the
    // cooldown.
    if (self->m_lastRebind && current - *self->m_lastRebind < cooldown)
        co_return false;

    logInfo(afterRecovery ? QStringLiteral("rebinding after connection recovery found every computer silent")
                          : QStringLiteral("rebinding after repeated computer silence"),
            lcConnections());
    // Time and count are recorded before the await, so a second caller arriving during the rebuild
    // meets the cooldown instead of starting another.
    self->m_lastRebind = current;
    ++self->m_fruitlessRebinds;
    co_await self->m_deps.computerTransport->rebindEndpoint();
    if (!self)
        co_return true;
    if (const QPointer<BackendRegistry> registry = self->m_registry) {
        for (const PairedComputer &computer : registry->pairedComputers())
            self->m_schedule.request(ConnectionTarget::computer(computer.id), true, ConnectionCheckMode::routine);
    }
    co_return true;
}

} // namespace nemba
