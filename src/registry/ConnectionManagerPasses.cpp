// Check passes, which claim and probe whatever is due, batch by batch, and
// the single wake-up timer that starts them when something comes due later.

#include "ConnectionManager.h"

#include "ConnectionChecks.h"

#include "BackendLocation.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/NembaError.h"


#include <algorithm>
#include <vector>

namespace nemba {

namespace {

// Probes report through the schedule and the statuses; one that fails anyway
// must not end the pass with it.
QCoro::Task<> guarded(QCoro::Task<> probe)
{
    try {
        co_await std::move(probe);
    } catch (...) {
        logError(QStringLiteral("a connection probe failed: %1").arg(describeError(std::current_exception())),
                 lcConnections());
    }
}

} // namespace

// Works in rounds: sync the schedule, claim what is due, probe it and look again, until nothing
// can be claimed. A bot on a remote computer is held back until that computer has settled, so when
// both are due the computer goes first and the bot follows in a later round.
QCoro::Task<> ConnectionManager::runPass(Self self, QUuid id, CancellationToken token)
{
    // A pass started from inside a registry operation never runs within it.
    co_await nextEventLoopTurn();
    bool claimedWork = false;
    for (;;) {
        // A superseded pass leaves everything to the pass that replaced it.
        if (!self || self->m_passID != id)
            co_return;
        // Leaves the loop instead of returning, so the timer is still rearmed and finishPass can
        // start the pass that reconnect asked for.
        if (token.isCancelled())
            break;
        const QPointer<BackendRegistry> registry = self->m_registry;
        if (!registry) {
            self->finishPass(id, claimedWork);
            co_return;
        }

        // This reference points into the manager, so it must not be used after an await; the code
        // after the probes goes through self again.
        ConnectionSchedule &schedule = self->m_schedule;
        // Repeated each round because computers and bots can come and go while probes are awaited.
        schedule.sync(currentTargets(registry->pairedComputers(), registry->configurations()));
        const QList<ConnectionTarget> due = schedule.dueTargets(self->now());
        const bool pathDown = self->isPathDown();

        QList<ConnectionTarget> kept;
        for (const ConnectionTarget &target : due) {
            const auto record = schedule.records.constFind(target);
            // A forced request is the way through a path that reads down; the timer's canary and
            // reconnect both use it.
            const bool forced = record != schedule.records.constEnd() && record->phase.isDue() && record->phase.forcePath();
            std::optional<BackendConfiguration> configuration;
            if (target.isAgent())
                configuration = registry->configuration(target.backendID());
            const bool needsNetwork = target.isComputer() || !configuration || dependsOnNetwork(*configuration);
            if (pathDown && needsNetwork && !forced)
                continue;
            if (configuration && configuration->isManaged() && configuration->computerID() != localComputerID
                && !schedule.isSettled(ConnectionTarget::computer(*configuration->computerID())))
                continue; // waits for its computer to settle
            kept.append(target);
        }

        // Targets held back above are not claimed. If only those are left, the list is empty and
        // the pass ends.
        const QList<Claim> claims = schedule.claim(kept);
        if (claims.isEmpty())
            break;
        if (!registry->isReconcilingConnections())
            registry->setReconcilingConnections(true);
        claimedWork = true;

        QList<Claim> recoveryClaims;
        std::vector<QCoro::Task<>> probes;
        probes.reserve(std::size_t(claims.size()));
        for (const Claim &claim : claims) {
            bool through = false;
            std::optional<BackendConfiguration> configuration;
            if (claim.target.isAgent())
                configuration = registry->configuration(claim.target.backendID());
            if (pathDown)
                through = claim.target.isComputer() || !configuration || dependsOnNetwork(*configuration);
            // Computers and direct bots decide a recovery round; managed bots are probed in it but
            // are not counted.
            if (claim.mode == ConnectionCheckMode::recovery
                && (claim.target.isComputer() || (configuration && configuration->isDirect())))
                recoveryClaims.append(claim);
            if (claim.target.isComputer())
                probes.push_back(guarded(checkComputer(self, claim.target.id(), claim.revision, through, claim.mode, token)));
            else
                probes.push_back(guarded(checkAgent(self, claim.target.id(), claim.revision, through, claim.mode, token)));
        }
        co_await whenAll(std::move(probes));
        // The manager may have gone away, or moved on to another pass, while the probes ran.
        if (!self || self->m_passID != id)
            co_return;

        if (!recoveryClaims.isEmpty()) {
            co_await concludeRecoveryRound(self, recoveryClaims);
            continue;
        }
        const auto routineComputer = std::find_if(claims.cbegin(), claims.cend(), [](const Claim &claim) {
            return claim.mode == ConnectionCheckMode::routine && claim.target.isComputer();
        });
        if (routineComputer != claims.cend() && self->m_schedule.longestComputerSilence() > 1)
            (void)co_await rebindEndpointIfWarranted(self, false);
    }

    // A cancelled pass leaves the recovery open for the pass that follows.
    if (!token.isCancelled() && self->m_recoveryRounds)
        self->completeRecovery();
    self->rearmTimer();
    self->finishPass(id, claimedWork);
}

void ConnectionManager::finishPass(const QUuid &id, bool claimedWork)
{
    if (m_passID != id)
        return;
    if (claimedWork && m_registry && m_registry->isReconcilingConnections())
        m_registry->setReconcilingConnections(false);
    // Cleared before the restart, because startPass returns at once while m_pass is set.
    m_pass.reset();
    m_passID.reset();
    if (m_restartAfterPass) {
        m_restartAfterPass = false;
        startPass();
    }
}

// Works out the wake time afresh as the earliest of the schedule's own, the canary, the drop
// retries and the idle check. With no candidate the timer stays stopped until the next call.
void ConnectionManager::rearmTimer()
{
    m_timer.stop();
    std::optional<Instant> wake = m_schedule.nextWake();
    const auto consider = [&wake](std::optional<Instant> candidate) {
        // Of equal instants the earlier candidate wins.
        if (candidate && (!wake || *candidate < *wake))
            wake = candidate;
    };
    if (isPathDown() && !networkTargets().isEmpty())
        consider(m_nextCanaryAt);
    for (const DropVerify &drop : std::as_const(m_drops))
        consider(drop.retryAt);
    if (idleDirectBots().isEmpty()) {
        m_nextIdleCheckAt.reset();
    } else {
        // A time already set is kept, or frequent passes would keep pushing the check away: set at
        // 100 for 130, it is still 130 after a rearm at 110.
        if (!m_nextIdleCheckAt)
            m_nextIdleCheckAt = now() + idleDirectCheckInterval;
        consider(m_nextIdleCheckAt);
    }
    if (!wake)
        return;
    const Instant current = now();
    const Duration delay = *wake > current ? *wake - current : Duration::zero();
    const Instant deadline = *wake;
    m_timer.start(delay, [this, deadline] { timerFired(deadline); });
}

void ConnectionManager::timerFired(Instant deadline)
{
    // A timer that wakes a little early still counts its own deadline as reached.
    const Instant reference = std::max(now(), deadline);
    m_schedule.wakeElapsed(reference);

    if (isPathDown() && m_nextCanaryAt && *m_nextCanaryAt <= reference) {
        if (const auto canary = nextCanaryTarget()) {
            m_schedule.request(*canary, true, ConnectionCheckMode::routine);
            m_nextCanaryAt = reference + m_deps.downPathProbeInterval;
        }
    }

    // The ids are collected first because verifyDroppedComputer can insert into m_drops, which
    // must not happen during the iteration.
    QStringList dueDrops;
    for (auto it = m_drops.constBegin(); it != m_drops.constEnd(); ++it) {
        if (it->retryAt && *it->retryAt <= reference)
            dueDrops.append(it.key());
    }
    for (const QString &computerID : std::as_const(dueDrops)) {
        // Cleared even if the verification returns early, as it does on a down path. Otherwise
        // rearmTimer would find the elapsed time again and fire without delay, over and over.
        m_drops[computerID].retryAt.reset();
        verifyDroppedComputer(computerID);
    }

    if (m_nextIdleCheckAt && *m_nextIdleCheckAt <= reference) {
        // Cleared so that rearmTimer sets a new time a full interval ahead.
        m_nextIdleCheckAt.reset();
        for (const ConnectionTarget &target : idleDirectBots())
            m_schedule.request(target, false, ConnectionCheckMode::routine);
    }
    // Called even if nothing came due, since the end of a pass is what arms the timer again.
    startPass();
}

QList<ConnectionTarget> ConnectionManager::idleDirectBots() const
{
    QList<ConnectionTarget> targets;
    if (!m_registry)
        return targets;
    for (const BackendConfiguration &configuration : m_registry->configurations()) {
        if (!configuration.isDirect())
            continue;
        const ConnectionTarget target = ConnectionTarget::agent(configuration.id);
        // A bot without a record does not count as idle, and one in another phase is left to the
        // schedule.
        const auto record = m_schedule.records.constFind(target);
        if (record != m_schedule.records.constEnd() && record->phase.isIdle())
            targets.append(target);
    }
    return targets;
}

} // namespace nemba
