// The two probes of a pass: a paired computer's manifest fetch, reconciled
// with its bots, and a bot's check through the registry; both under a
// deadline, their outcomes written to the schedule and the statuses.

#include "ConnectionManager.h"

#include "ConnectionChecks.h"
#include "GatewayVersionError.h"
#include "ProbeTimedOut.h"
#include "WithDeadline.h"

#include "BackendLocation.h"
#include "foundation/async/Cancellation.h"

namespace nemba {

namespace {

// Runs one check of a computer or a bot from a claimed revision to its consequences. Each probe
// awaits its work through withDeadline, then offers the outcome to m_schedule.complete; when that
// returns false, the probe stops without writing a result status or requesting follow-up checks.
// The two kinds of check feed each other through the schedule: a failed computer check requests
// checks of its managed bots, and a failed bot check requests one of its computer. Self and the
// registry can disappear during a co_await, so both are tested again before they are used after
// one.
const QString kProbeCouldNotReach = QStringLiteral("Could not reach the bot.");

// Rethrowing is the only standard way to test the type held by an exception_ptr. The final handler
// turns every other exception into false, so nothing escapes into the calling coroutine.
bool isTimeout(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProbeTimedOut &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isVersionError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GatewayVersionError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<> ConnectionManager::checkComputer(Self self, QString computerID, QUuid revision, bool throughDownPath,
                                               ConnectionCheckMode mode, CancellationToken token)
{
    if (!self)
        co_return;
    const ConnectionTarget target = ConnectionTarget::computer(computerID);
    QPointer<BackendRegistry> registry = self->m_registry;
    std::optional<PairedComputer> computer;
    if (registry)
        computer = registry->pairedComputer(computerID);
    // Without a registry or a pairing there is nothing to probe, yet the claim is still completed,
    // as cancelled, so that the schedule is not left holding it.
    if (!registry || !computer) {
        self->m_schedule.complete(target, revision, ConnectionOutcome::cancelled(), self->now());
        co_return;
    }
    const std::optional<PairedComputerStatus> prior = registry->pairedComputerStatus(computerID);
    const std::shared_ptr<ComputerTransport> transport = self->m_deps.computerTransport;

    // The removal is evaluated first and consumes the mark even if the down-path condition would
    // reset the link anyway. Because it happens before the await, a mark set during the reset
    // survives for the next probe.
    const bool marked = self->m_linksToReset.remove(computerID);
    if (marked || (throughDownPath && self->isPathDown())) {
        co_await transport->resetLink(computerID);
        if (!self)
            co_return;
        // The reset may have taken long enough for the pass to be cancelled. No status has been
        // changed yet, so completing the claim is enough here and prior need not be restored.
        if (token.isCancelled()) {
            self->m_schedule.complete(target, revision, ConnectionOutcome::cancelled(), self->now());
            co_return;
        }
    }

    registry = self->m_registry;
    // A computer last shown as connected keeps that status during a check, so routine checks do
    // not make it flicker. Down-path probes and computers awaiting approval do not announce a
    // connecting state either.
    if (registry && !throughDownPath && (!prior || prior->kind() != PairedComputerStatus::Kind::connected)
        && !self->m_schedule.awaitsApproval(target))
        registry->setComputerStatus(PairedComputerStatus::connecting(), computerID, StatusChangeReason::checkStarted);

    // Recovery mode alone does not shorten the deadline: without a recoveryProbeDeadline, a
    // recovery probe uses probeDeadline like a routine one.
    const Duration deadline = mode == ConnectionCheckMode::recovery && self->m_deps.recoveryProbeDeadline
        ? *self->m_deps.recoveryProbeDeadline
        : self->m_deps.probeDeadline;
    // Named, not built inside the awaited call: GCC 12 mishandles temporaries
    // with non-trivial members there.
    std::function<QCoro::Task<GatewayManifest>(CancellationToken)> fetch =
        [transport, computerID, ticket = computer->ticket, secret = computer->secret](CancellationToken operationToken) {
            return transport->fetchManifest(computerID, ticket, secret, std::move(operationToken));
        };
    const std::shared_ptr<DeadlineClock> clock = self->deadlineClock();
    std::optional<GatewayManifest> manifest;
    // The exception is kept for later because C++ does not allow co_await inside a catch handler,
    // and the failure path has to await.
    std::exception_ptr error;
    try {
        manifest = co_await withDeadline<GatewayManifest>(deadline, clock, std::move(fetch), token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    // Cancellation is tested before the error and the empty manifest, since an abandoned fetch can
    // also end in either of them and would then be recorded as a silent computer.
    if (token.isCancelled()) {
        // The prior status is put back only if the schedule accepted this revision; otherwise a
        // newer check may already have set its own status, which this would overwrite.
        if (self->m_schedule.complete(target, revision, ConnectionOutcome::cancelled(), self->now()) && self->m_registry)
            self->m_registry->setComputerStatus(prior.value_or(PairedComputerStatus::unknown()), computerID,
                                                StatusChangeReason::cancelled);
        co_return;
    }
    if (error || !manifest) {
        // An empty manifest without an exception means the deadline ran out. Giving it the timeout
        // type lets computerCheckFailed handle both kinds of failure through one error.
        if (!error)
            error = std::make_exception_ptr(ProbeTimedOut());
        co_await computerCheckFailed(self, computerID, revision, error, throughDownPath, prior, mode);
        co_return;
    }

    if (!self->m_schedule.complete(target, revision, ConnectionOutcome::answered(), self->now()))
        co_return;
    registry = self->m_registry;
    if (!registry)
        co_return;
    logInfo(QStringLiteral("connected to computer %1: %2 agent(s)").arg(computerID).arg(manifest->agents.size()),
            lcConnections());
    // The roster is reconciled before the connected status is set, and the loop below then reads
    // configurations that already match the manifest. Manager and registry are tested again
    // afterwards because reconciling may have side effects that remove them.
    registry->reconcileManagedAgents(manifest->agents, manifest->isComplete, computerID);
    if (!self || !self->m_registry)
        co_return;
    registry->setComputerStatus(PairedComputerStatus::connected(), computerID, StatusChangeReason::checkSucceeded);
    // An answer ends the run of fruitless rebuilds, so rebindEndpointIfWarranted computes its next
    // cooldown from a count of zero.
    self->m_fruitlessRebinds = 0;
    // Bots shown reconnecting since its link dropped are heard again.
    for (const BackendConfiguration &configuration : registry->configurations()) {
        if (configuration.isManaged() && configuration.computerID() == computerID
            && registry->status(configuration.id).kind() == BackendConnectionStatus::Kind::connecting)
            self->m_schedule.request(ConnectionTarget::agent(configuration.id), false, ConnectionCheckMode::routine);
    }
    // An answer obtained through a path reported as down contradicts that report, so the path is
    // discarded with this target as the evidence.
    if (throughDownPath)
        self->discardUnsatisfiedPath({target});
    // Outlives the probe; nothing waits for it.
    auto registration = [registry, computerID](CancellationToken) -> QCoro::Task<> {
        if (registry)
            co_await registry->registerPushToken(computerID);
    };
    startTask(std::move(registration));
}

// Finishes a failed computer probe in a fixed order: classify the error, reset a stuck link,
// complete the claim, then request bot checks and set the visible status. Only an outcome of kind
// failed can count as early; replied and blocked outcomes are reported even in an early recovery
// round.
QCoro::Task<> ConnectionManager::computerCheckFailed(Self self, QString computerID, QUuid revision,
                                                     std::exception_ptr error, bool throughDownPath,
                                                     std::optional<PairedComputerStatus> prior, ConnectionCheckMode mode)
{
    if (!self || !self->m_registry)
        co_return;
    const ConnectionTarget target = ConnectionTarget::computer(computerID);
    const bool timedOut = isTimeout(error);
    const ConnectionOutcome outcome = timedOut ? ConnectionOutcome::failed() : ConnectionOutcome::fromError(error);
    const bool early = outcome.kind() == ConnectionOutcome::Kind::failed && self->isEarlyRecoveryRound();

    // The revision is checked before the reset so that an outdated probe does not tear down a link
    // a newer one is using. Early rounds skip this because concludeRecoveryRound resets the links
    // of silent targets itself.
    if (timedOut && !early && self->m_schedule.isCurrent(target, revision)) {
        // The next attempt dials afresh instead of waiting on a stuck link.
        co_await self->m_deps.computerTransport->resetLink(computerID);
        if (!self)
            co_return;
    }
    // The revision can become outdated during the reset above, so the earlier isCurrent test does
    // not replace this one.
    if (!self->m_schedule.complete(target, revision, outcome, self->now()))
        co_return;
    const QPointer<BackendRegistry> registry = self->m_registry;
    if (!registry)
        co_return;
    if (outcome.kind() == ConnectionOutcome::Kind::cancelled) {
        registry->setComputerStatus(prior.value_or(PairedComputerStatus::unknown()), computerID,
                                    StatusChangeReason::cancelled);
        co_return;
    }
    if (outcome.kind() == ConnectionOutcome::Kind::failed && mode == ConnectionCheckMode::recovery)
        logInfo(QStringLiteral("recovery probe found computer %1 silent").arg(computerID), lcConnections());
    logError(QStringLiteral("failed to reach computer %1: %2").arg(computerID, describeError(error)), lcConnections());
    // An error that came back from the computer still proves that it can be reached. It therefore
    // clears the rebuild count and the down path just as a successful answer does.
    if (outcome.kind() == ConnectionOutcome::Kind::replied) {
        self->m_fruitlessRebinds = 0;
        if (throughDownPath)
            self->discardUnsatisfiedPath({target});
    }
    // The computer may have been unpaired while the probe ran; it then gets neither bot checks nor
    // an offline status.
    if (!registry->pairedComputer(computerID))
        co_return;
    // Bot checks are requested before the early return below, so they happen even when the
    // computer's own status is left alone for now.
    self->requestChecksOfBots(computerID);
    if ((throughDownPath && self->isPathDown()) || early)
        co_return;
    const QString text = computerOfflineText(error);
    // What the person must do on either computer is said on its bots too.
    const bool actionable = isVersionError(error) || outcome.kind() == ConnectionOutcome::Kind::blocked;
    // The bots receive the text only for a version error or a blocked outcome. For an ordinary
    // silence the last argument is empty and the text goes to the computer alone.
    registry->setComputerOffline(computerID, text, actionable ? std::optional<QString>(text) : std::nullopt);
}

void ConnectionManager::requestChecksOfBots(const QString &computerID)
{
    if (!m_registry)
        return;
    for (const BackendConfiguration &configuration : m_registry->configurations()) {
        if (configuration.isManaged() && configuration.computerID() == computerID)
            m_schedule.request(ConnectionTarget::agent(configuration.id), false, ConnectionCheckMode::routine);
    }
}

QCoro::Task<> ConnectionManager::checkAgent(Self self, QString botID, QUuid revision, bool throughDownPath,
                                            ConnectionCheckMode mode, CancellationToken token)
{
    if (!self)
        co_return;
    const BackendID id{botID};
    const ConnectionTarget target = ConnectionTarget::agent(id);
    const QPointer<BackendRegistry> registry = self->m_registry;
    if (!registry)
        co_return;
    const std::optional<BackendConfiguration> configuration = registry->configuration(id);
    Duration deadline = self->m_deps.agentCheckDeadline;
    bool early = false;
    // Only direct bots get the recovery deadline and the early treatment; managed bots keep
    // agentCheckDeadline in every mode. With the live dependencies the recovery deadline is
    // absent, so a direct bot's recovery check falls back to 20 seconds.
    if (configuration && configuration->isDirect() && mode == ConnectionCheckMode::recovery) {
        deadline = self->m_deps.recoveryProbeDeadline.value_or(self->m_deps.agentCheckDeadline);
        early = self->isEarlyRecoveryRound();
    }

    std::function<QCoro::Task<ConnectionOutcome>(CancellationToken)> check =
        [registry, id, early](CancellationToken operationToken) -> QCoro::Task<ConnectionOutcome> {
        if (!registry)
            co_return ConnectionOutcome::cancelled();
        co_return co_await registry->probeAgent(id, early, std::move(operationToken));
    };
    const std::shared_ptr<DeadlineClock> clock = self->deadlineClock();
    const std::optional<ConnectionOutcome> outcome =
        co_await withDeadline<ConnectionOutcome>(deadline, clock, std::move(check), token);
    if (!self)
        co_return;
    if (token.isCancelled()) {
        self->m_schedule.complete(target, revision, ConnectionOutcome::cancelled(), self->now());
        co_return;
    }

    // No outcome means the deadline passed, whereas a check that finished in time with a failure
    // arrives as an outcome of kind failed and is handled in the switch.
    if (!outcome) {
        if (!self->m_schedule.complete(target, revision, ConnectionOutcome::failed(), self->now()))
            co_return;
        logError(QStringLiteral("agent %1 did not answer within its deadline").arg(botID), lcConnections());
        if (const QPointer<BackendRegistry> current = self->m_registry) {
            // In an early round the pending connect request is superseded but the bot is not shown
            // offline, because another round may still reach it. Otherwise the route is reset too,
            // so the next attempt does not reuse it.
            if (early) {
                current->supersedeConnectRequest(id);
            } else {
                current->resetRoute(id);
                current->supersedeConnectRequest(id);
                current->markAgentOffline(id, kProbeCouldNotReach, StatusChangeReason::checkFailed);
            }
        }
        // A timeout may come from a stuck link, so the computer's link is reset first. The failed
        // case below passes false: that check ended by itself and gives no such sign.
        co_await checkComputerOfFailedAgent(self, botID, true);
        co_return;
    }

    if (!self->m_schedule.complete(target, revision, *outcome, self->now()))
        co_return;
    switch (outcome->kind()) {
    case ConnectionOutcome::Kind::failed:
        co_await checkComputerOfFailedAgent(self, botID, false);
        break;
    case ConnectionOutcome::Kind::answered:
    case ConnectionOutcome::Kind::replied:
        if (throughDownPath)
            self->discardUnsatisfiedPath({target});
        break;
    case ConnectionOutcome::Kind::cancelled:
    case ConnectionOutcome::Kind::blocked:
        break;
    }
}

QCoro::Task<> ConnectionManager::checkComputerOfFailedAgent(Self self, QString botID, bool resetLink)
{
    if (!self)
        co_return;
    // Bots without a remote computer end here, as there is no second target to suspect.
    const std::optional<QString> computerID = self->remoteComputerOf(BackendID{botID});
    if (!computerID)
        co_return;
    if (resetLink) {
        // The reset is awaited before the request, so the requested computer check cannot start on
        // the old link.
        co_await self->m_deps.computerTransport->resetLink(*computerID);
        if (!self)
            co_return;
    }
    self->m_schedule.request(ConnectionTarget::computer(*computerID), false, ConnectionCheckMode::routine);
}

} // namespace nemba
