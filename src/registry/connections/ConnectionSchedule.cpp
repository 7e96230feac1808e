#include "ConnectionSchedule.h"

#include <algorithm>

namespace nemba {

bool ConnectionSchedule::request(const ConnectionTarget &target, bool forcePath, ConnectionCheckMode mode)
{
    Record record = records.value(target, Record());
    bool superseded = false;
    const Phase phase = record.phase;
    switch (phase.kind()) {
    case Phase::Kind::due:
        record.phase = Phase::due(phase.forcePath() || forcePath, strongerMode(phase.mode(), mode));
        break;
    case Phase::Kind::checking:
        // Only recovery outranks a running check; it then runs again at once,
        // whatever the path says, and the running probe no longer counts.
        if (mode == ConnectionCheckMode::recovery && phase.mode() != ConnectionCheckMode::recovery) {
            if (phase.mode() == ConnectionCheckMode::capability)
                record.capabilityRefreshPending = true;
            record.phase = Phase::due(true, ConnectionCheckMode::recovery);
            superseded = true;
        }
        break;
    case Phase::Kind::waiting:
    case Phase::Kind::idle: {
        ConnectionCheckMode effective = mode;
        if (mode != ConnectionCheckMode::recovery && record.capabilityRefreshPending)
            effective = ConnectionCheckMode::capability;
        record.phase = Phase::due(forcePath, effective);
        break;
    }
    case Phase::Kind::blocked:
        break;
    }
    records.insert(target, record);
    return superseded;
}

void ConnectionSchedule::sync(const QSet<ConnectionTarget> &targets)
{
    for (auto it = records.begin(); it != records.end();) {
        if (targets.contains(it.key()))
            ++it;
        else
            it = records.erase(it);
    }
    for (const ConnectionTarget &target : targets) {
        if (!records.contains(target))
            records.insert(target, Record());
    }
}

namespace {

void clearFailures(ConnectionSchedule::Record &record)
{
    record.retryFailures = 0;
    record.silentFailures = 0;
    record.approvalSince.reset();
    record.startupSince.reset();
    record.reachability = ConnectionSchedule::Reachability::answered;
}

} // namespace

void ConnectionSchedule::markAnswered(const BackendID &agent)
{
    const ConnectionTarget target = ConnectionTarget::agent(agent);
    Record record = records.value(target, Record());
    clearFailures(record);
    if (!record.capabilityRefreshPending) {
        const Phase &phase = record.phase;
        // A capability check still has to fetch the capabilities, so it stays.
        const bool capabilityCheck = (phase.isDue() || phase.isChecking()) && phase.mode() == ConnectionCheckMode::capability;
        if (!capabilityCheck)
            record.phase = Phase::idle();
    }
    records.insert(target, record);
}

void ConnectionSchedule::markAnswered(const QString &computerID)
{
    const ConnectionTarget target = ConnectionTarget::computer(computerID);
    Record record = records.value(target, Record());
    clearFailures(record);
    // A running probe completes normally (it also reconciles the roster).
    if (!record.phase.isChecking())
        record.phase = Phase::idle();
    records.insert(target, record);
}

QList<ConnectionTarget> ConnectionSchedule::dueTargets(Instant now) const
{
    QList<ConnectionTarget> result;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const Phase &phase = it->phase;
        if (phase.isDue() || (phase.isWaiting() && phase.until() <= now))
            result.append(it.key());
    }
    return result;
}

QList<Claim> ConnectionSchedule::claim(const QList<ConnectionTarget> &targets)
{
    QList<Claim> claims;
    for (const ConnectionTarget &target : targets) {
        const auto it = records.find(target);
        if (it == records.end())
            continue;
        Record &record = *it;
        ConnectionCheckMode mode = ConnectionCheckMode::routine;
        if (record.phase.isDue()) {
            mode = record.phase.mode();
        } else if (record.phase.isWaiting()) {
            // The owed capability check rides on the retry.
            mode = record.capabilityRefreshPending ? ConnectionCheckMode::capability : ConnectionCheckMode::routine;
        } else {
            continue;
        }
        if (mode == ConnectionCheckMode::capability)
            record.capabilityRefreshPending = false;
        const QUuid revision = QUuid::createUuid();
        record.phase = Phase::checking(revision, mode);
        claims.append(Claim{target, revision, mode});
    }
    return claims;
}

bool ConnectionSchedule::complete(const ConnectionTarget &target, const QUuid &revision, const ConnectionOutcome &outcome,
                                  Instant now)
{
    const auto it = records.find(target);
    if (it == records.end() || !it->phase.isChecking() || it->phase.revision() != revision)
        return false;
    Record record = *it;
    const ConnectionCheckMode mode = record.phase.mode();
    bool retry = false;

    switch (outcome.kind()) {
    case ConnectionOutcome::Kind::answered:
        clearFailures(record);
        record.phase = Phase::idle();
        break;
    case ConnectionOutcome::Kind::failed:
        record.retryFailures += 1;
        record.silentFailures += 1;
        record.approvalSince.reset();
        record.startupSince.reset();
        record.reachability = Reachability::silent;
        retry = true;
        break;
    case ConnectionOutcome::Kind::cancelled:
        record.phase = Phase::due(false, mode);
        break;
    case ConnectionOutcome::Kind::blocked:
        record.phase = Phase::blocked();
        break;
    case ConnectionOutcome::Kind::replied:
        record.silentFailures = 0;
        record.reachability = Reachability::replied;
        switch (outcome.reply().value_or(ConnectionReply::other)) {
        case ConnectionReply::pendingApproval:
            record.retryFailures += 1;
            if (!record.approvalSince)
                record.approvalSince = now;
            record.startupSince.reset();
            break;
        case ConnectionReply::agentStarting:
            record.retryFailures = 0;
            record.approvalSince.reset();
            if (!record.startupSince)
                record.startupSince = now;
            break;
        case ConnectionReply::other:
            record.retryFailures += 1;
            record.approvalSince.reset();
            record.startupSince.reset();
            break;
        }
        retry = true;
        break;
    }
    if (retry)
        record.phase = Phase::waiting(now + retryDelay(record, now));

    // The owed capability check survives any attempt that did not answer.
    if (outcome.kind() != ConnectionOutcome::Kind::answered && mode == ConnectionCheckMode::capability)
        record.capabilityRefreshPending = true;
    if (record.capabilityRefreshPending && (record.phase.isIdle() || record.phase.isDue()))
        record.phase = Phase::due(false, ConnectionCheckMode::capability);

    *it = record;
    return true;
}

void ConnectionSchedule::wakeElapsed(Instant now)
{
    QList<ConnectionTarget> elapsed;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (it->phase.isWaiting() && it->phase.until() <= now)
            elapsed.append(it.key());
    }
    for (const ConnectionTarget &target : std::as_const(elapsed))
        request(target, false, ConnectionCheckMode::routine);
}

std::optional<Instant> ConnectionSchedule::nextWake() const
{
    std::optional<Instant> earliest;
    for (const Record &record : records) {
        if (record.phase.isWaiting() && (!earliest || record.phase.until() < *earliest))
            earliest = record.phase.until();
    }
    return earliest;
}

std::chrono::seconds ConnectionSchedule::retryDelay(const Record &record, Instant now)
{
    const bool awaitingApproval = record.approvalSince && now - *record.approvalSince < approvalWindow;
    const bool starting = record.startupSince && now - *record.startupSince < startupWindow;
    return std::chrono::seconds(retryDelaySeconds(record.retryFailures, awaitingApproval, starting));
}

qint64 ConnectionSchedule::retryDelaySeconds(qint64 failures, bool awaitingApproval, bool starting)
{
    if (starting)
        return 1;
    if (awaitingApproval)
        return 3;
    if (failures >= 10)
        return 60;
    const qint64 shift = std::max<qint64>(failures, 1) - 1;
    return std::min<qint64>(qint64(5) << shift, 60);
}

bool ConnectionSchedule::isCurrent(const ConnectionTarget &target, const QUuid &revision) const
{
    const auto it = records.constFind(target);
    return it != records.constEnd() && it->phase.isChecking() && it->phase.revision() == revision;
}

bool ConnectionSchedule::isSettled(const ConnectionTarget &target) const
{
    const auto it = records.constFind(target);
    return it != records.constEnd() && it->reachability == Reachability::answered && it->phase.isIdle();
}

bool ConnectionSchedule::awaitsApproval(const ConnectionTarget &target) const
{
    const auto it = records.constFind(target);
    return it != records.constEnd() && it->approvalSince.has_value();
}

bool ConnectionSchedule::anyComputerHeard() const
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (it.key().isComputer()
            && (it->reachability == Reachability::answered || it->reachability == Reachability::replied))
            return true;
    }
    return false;
}

bool ConnectionSchedule::anyComputerChecking() const
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (it.key().isComputer() && it->phase.isChecking())
            return true;
    }
    return false;
}

qint64 ConnectionSchedule::longestComputerSilence() const
{
    qint64 longest = 0;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (it.key().isComputer())
            longest = std::max(longest, it->silentFailures);
    }
    return longest;
}

QList<ConnectionSchedule::Record> ConnectionSchedule::computerRecords() const
{
    QList<Record> result;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (it.key().isComputer())
            result.append(it.value());
    }
    return result;
}

} // namespace nemba
