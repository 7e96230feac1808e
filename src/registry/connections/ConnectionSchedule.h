#pragma once

#include "Claim.h"
#include "ConnectionCheckMode.h"
#include "ConnectionOutcome.h"
#include "ConnectionTarget.h"

#include "BackendID.h"
#include "foundation/time/Clock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <optional>

namespace nemba {

// The bookkeeping behind every reachability check: per supervised target,
// whether a check is due, running, waiting for a retry, not needed or pointless,
// with the counters that decide the next retry delay.
//
// A plain value: no clock, no tasks, no side effects. Its owner calls it on the
// main thread, passes the current instant into every time-dependent operation
// and runs the probes itself. A probe reports back with its claim's revision,
// so the result of a superseded or abandoned check changes nothing.
class ConnectionSchedule
{
public:
    enum class Reachability {
        answered, // a full answer
        replied,  // a response that was no answer
        silent,   // no response at all
    };

    class Phase
    {
    public:
        enum class Kind { due, checking, waiting, idle, blocked };

        // A check is wanted at the next pass; `forcePath` runs it even while the
        // network path reads down.
        [[nodiscard]] static Phase due(bool forcePath, ConnectionCheckMode mode) { return Phase(Kind::due, forcePath, mode, {}, {}); }
        // A probe runs under `revision`.
        [[nodiscard]] static Phase checking(QUuid revision, ConnectionCheckMode mode)
        {
            return Phase(Kind::checking, false, mode, revision, {});
        }
        // A retry is wanted once `until` has passed.
        [[nodiscard]] static Phase waiting(Instant until)
        {
            return Phase(Kind::waiting, false, ConnectionCheckMode::routine, {}, until);
        }
        // The target answered; no check is wanted.
        [[nodiscard]] static Phase idle() { return Phase(Kind::idle, false, ConnectionCheckMode::routine, {}, {}); }
        // Retrying cannot help (a configuration problem); no check is wanted.
        [[nodiscard]] static Phase blocked() { return Phase(Kind::blocked, false, ConnectionCheckMode::routine, {}, {}); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] bool isDue() const { return m_kind == Kind::due; }
        [[nodiscard]] bool isChecking() const { return m_kind == Kind::checking; }
        [[nodiscard]] bool isWaiting() const { return m_kind == Kind::waiting; }
        [[nodiscard]] bool isIdle() const { return m_kind == Kind::idle; }
        [[nodiscard]] bool isBlocked() const { return m_kind == Kind::blocked; }
        // Of `due`.
        [[nodiscard]] bool forcePath() const { return m_forcePath; }
        // Of `due` and `checking`.
        [[nodiscard]] ConnectionCheckMode mode() const { return m_mode; }
        // Of `checking`.
        [[nodiscard]] const QUuid &revision() const { return m_revision; }
        // Of `waiting`.
        [[nodiscard]] Instant until() const { return m_until; }

        friend bool operator==(const Phase &, const Phase &) = default;

    private:
        Phase(Kind kind, bool forcePath, ConnectionCheckMode mode, QUuid revision, Instant until)
            : m_kind(kind)
            , m_forcePath(forcePath)
            , m_mode(mode)
            , m_revision(revision)
            , m_until(until)
        {
        }

        Kind m_kind;
        bool m_forcePath;
        ConnectionCheckMode m_mode;
        QUuid m_revision;
        Instant m_until;
    };

    struct Record
    {
        Phase phase = Phase::due(false, ConnectionCheckMode::routine);
        // Checks in a row that ended without an answer; drives the back-off.
        qint64 retryFailures = 0;
        // Checks in a row that got no response at all.
        qint64 silentFailures = 0;
        // The first pending-approval reply of the current run of them.
        std::optional<Instant> approvalSince;
        // The first agent-starting reply of the current run of them.
        std::optional<Instant> startupSince;
        // The result of the last completed contact; none while nothing is known.
        std::optional<Reachability> reachability;
        // A capability check is still owed to this target.
        bool capabilityRefreshPending = false;

        friend bool operator==(const Record &, const Record &) = default;
    };

    // Owners also replace a target's record by a new Record() to reset it, and
    // set capabilityRefreshPending before requesting a capability check.
    QHash<ConnectionTarget, Record> records;

    // Asks for a check and merges it with what is already wanted. True exactly
    // when a running check was superseded (its completion will be ignored).
    bool request(const ConnectionTarget &target, bool forcePath, ConnectionCheckMode mode);
    // Drops the records of targets outside `targets`; gives the others a new
    // record when they have none.
    void sync(const QSet<ConnectionTarget> &targets);
    // The bot answered on live traffic.
    void markAnswered(const BackendID &agent);
    // The computer answered on live traffic.
    void markAnswered(const QString &computerID);

    // Targets that are due, or waiting with an instant at or before `now`; in no order.
    [[nodiscard]] QList<ConnectionTarget> dueTargets(Instant now) const;
    // Starts checks of the listed targets that can be claimed, in list order.
    QList<Claim> claim(const QList<ConnectionTarget> &targets);
    // Ends a check. True when the outcome was applied; false for a revision that
    // is no longer the target's running check.
    bool complete(const ConnectionTarget &target, const QUuid &revision, const ConnectionOutcome &outcome, Instant now);
    // Every target waiting with an instant at or before `now` gets a routine request.
    void wakeElapsed(Instant now);
    // The earliest instant any record waits for.
    [[nodiscard]] std::optional<Instant> nextWake() const;

    [[nodiscard]] static std::chrono::seconds retryDelay(const Record &record, Instant now);
    // 1 s while starting, 3 s while awaiting approval, otherwise 5 s doubled per
    // failure after the first, at most 60 s.
    [[nodiscard]] static qint64 retryDelaySeconds(qint64 failures, bool awaitingApproval, bool starting);

    [[nodiscard]] bool isCurrent(const ConnectionTarget &target, const QUuid &revision) const;
    [[nodiscard]] bool isSettled(const ConnectionTarget &target) const;
    [[nodiscard]] bool awaitsApproval(const ConnectionTarget &target) const;
    [[nodiscard]] bool anyComputerHeard() const;
    [[nodiscard]] bool anyComputerChecking() const;
    [[nodiscard]] qint64 longestComputerSilence() const;
    [[nodiscard]] QList<Record> computerRecords() const;

    static constexpr std::chrono::seconds approvalWindow{90};
    static constexpr std::chrono::seconds startupWindow{30};
};

} // namespace nemba
