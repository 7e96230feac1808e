/*
 * Drives the schedule that decides when a connection target is probed, through request, claim and
 * complete, and reads the resulting records directly. A claim turns a due or waiting record into a
 * running check with its own revision; complete takes the outcome for that revision and leaves the
 * record idle, waiting, due or blocked. The instant is passed in by the caller, so waits of
 * seconds or minutes pass without sleeping. Several tests edit the records map to reach a state
 * without the steps that lead there.
 */
#include "ConnectionSchedule.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;
using Phase = ConnectionSchedule::Phase;
using Mode = ConnectionCheckMode;

namespace {

// One hour past the zero instant, so tests can step back, as with t0 - 1min, and still have a
// positive instant.
const Instant t0 = Instant(std::chrono::hours(1));
const ConnectionTarget bot = ConnectionTarget::agent(BackendID{QStringLiteral("managed.C1.a1")});
const ConnectionTarget mac = ConnectionTarget::computer(QStringLiteral("C1"));

// Returns a copy, so a record taken before a call can be compared with the one after it. An absent
// target reads as a default record; use records.contains to test for presence.
ConnectionSchedule::Record recordOf(const ConnectionSchedule &schedule, const ConnectionTarget &target)
{
    return schedule.records.value(target);
}

// Claims the target, which must be claimable.
Claim claimOne(ConnectionSchedule &schedule, const ConnectionTarget &target)
{
    const QList<Claim> claims = schedule.claim({target});
    EXPECT_EQ(claims.size(), 1);
    // EXPECT_EQ records a failure and carries on, so an empty list can reach this line. value()
    // then returns the fallback with a null revision, where at(0) would be out of range.
    return claims.value(0, Claim{target, QUuid(), Mode::routine});
}

// Runs one check of `target` that ends with `outcome` at `now`.
void check(ConnectionSchedule &schedule, const ConnectionTarget &target, const ConnectionOutcome &outcome, Instant now)
{
    // Claiming takes no instant, so this also works for a target whose wait has not run out yet.
    const Claim claim = claimOne(schedule, target);
    EXPECT_TRUE(schedule.complete(target, claim.revision, outcome, now));
}

// A waiting phase holds an absolute instant. Pass the same `now` the check ended with to get the
// delay back: a wait until t0 + 5s, seen from t0, gives 5 s.
Duration waitOf(const ConnectionSchedule &schedule, const ConnectionTarget &target, Instant now)
{
    const Phase phase = recordOf(schedule, target).phase;
    EXPECT_TRUE(phase.isWaiting());
    return phase.until() - now;
}

} // namespace

// A request against a due phase or-s the path flag and keeps the stronger mode, ranked routine,
// capability, recovery. Idle and waiting phases become due at once, while blocked ones and the
// running check here stay as they are.
TEST(ConnectionSchedule, RequestsMergeWithWhatIsWanted)
{
    const struct
    {
        const char *name;
        Phase before;
        // An owed capability check lifts a routine request to capability, but a recovery request
        // still outranks it.
        bool pending;
        bool forcePath;
        Mode mode;
        std::optional<Phase> after; // none: unchanged
    } cases[] = {
        {"due keeps the stronger", Phase::due(true, Mode::capability), false, false, Mode::routine, Phase::due(true, Mode::capability)},
        {"due or-s the path", Phase::due(false, Mode::routine), false, true, Mode::routine, Phase::due(true, Mode::routine)},
        {"due takes recovery", Phase::due(false, Mode::capability), false, false, Mode::recovery, Phase::due(false, Mode::recovery)},
        {"idle with a capability owed", Phase::idle(), true, true, Mode::routine, Phase::due(true, Mode::capability)},
        {"idle, recovery wins", Phase::idle(), true, false, Mode::recovery, Phase::due(false, Mode::recovery)},
        {"waiting", Phase::waiting(t0 + 60s), false, false, Mode::routine, Phase::due(false, Mode::routine)},
        {"blocked stays", Phase::blocked(), false, true, Mode::recovery, Phase::blocked()},
        {"routine leaves a check alone", Phase::checking(QUuid::createUuid(), Mode::routine), false, true, Mode::capability, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionSchedule schedule;
        ConnectionSchedule::Record record;
        record.phase = c.before;
        record.capabilityRefreshPending = c.pending;
        schedule.records.insert(bot, record);
        // The return value tells whether a running check was superseded, which happens in none of
        // these cases, not even the one that is checking.
        EXPECT_FALSE(schedule.request(bot, c.forcePath, c.mode));
        // The checking case carries a random revision, so equality with the phase before also
        // proves that the running check kept its revision.
        EXPECT_EQ(recordOf(schedule, bot).phase, c.after.value_or(c.before));
    }
}

TEST(ConnectionSchedule, ARequestCreatesARecordThatSyncDropsAgain)
{
    ConnectionSchedule schedule;
    EXPECT_FALSE(schedule.request(bot, false, Mode::routine));
    EXPECT_EQ(recordOf(schedule, bot), ConnectionSchedule::Record());

    // sync makes the records match the given list: bot is dropped, and mac gets a default record,
    // which is due and so can be claimed straight away.
    schedule.sync({mac});
    EXPECT_FALSE(schedule.records.contains(bot));
    EXPECT_EQ(recordOf(schedule, mac), ConnectionSchedule::Record());

    // Targets that stay keep their records untouched.
    schedule.records[mac].retryFailures = 3;
    schedule.sync({mac, bot});
    EXPECT_EQ(recordOf(schedule, mac).retryFailures, 3);
    EXPECT_TRUE(schedule.records.contains(bot));
}

TEST(ConnectionSchedule, RecoverySupersedesARunningCheck)
{
    ConnectionSchedule schedule;
    schedule.sync({bot});
    const Claim routine = claimOne(schedule, bot);

    EXPECT_TRUE(schedule.request(bot, false, Mode::recovery));
    const ConnectionSchedule::Record superseded = recordOf(schedule, bot);
    // The path flag comes out true although the request passed false.
    EXPECT_EQ(superseded.phase, Phase::due(true, Mode::recovery));
    EXPECT_FALSE(schedule.isCurrent(bot, routine.revision));

    // The old probe's completion no longer counts.
    EXPECT_FALSE(schedule.complete(bot, routine.revision, ConnectionOutcome::failed(), t0));
    // Comparing the whole record shows that the late failure changed neither the phase nor a
    // counter. Without the revision test it would put the target into a wait and lose the
    // recovery.
    EXPECT_EQ(recordOf(schedule, bot), superseded);

    // A recovery check is not superseded by another recovery request.
    const Claim recovery = claimOne(schedule, bot);
    EXPECT_EQ(recovery.mode, Mode::recovery);
    EXPECT_FALSE(schedule.request(bot, true, Mode::recovery));
    EXPECT_TRUE(schedule.isCurrent(bot, recovery.revision));
}

TEST(ConnectionSchedule, RecoveryOverACapabilityCheckKeepsTheCapabilityOwed)
{
    ConnectionSchedule schedule;
    schedule.records.insert(bot, ConnectionSchedule::Record());
    schedule.records[bot].capabilityRefreshPending = true;
    schedule.request(bot, false, Mode::capability);
    const Claim capability = claimOne(schedule, bot);
    EXPECT_EQ(capability.mode, Mode::capability);
    // The debt now lives in the mode of the running check, not in the flag. Whatever ends that
    // check early has to set the flag again, or the capability check is lost.
    EXPECT_FALSE(recordOf(schedule, bot).capabilityRefreshPending);

    EXPECT_TRUE(schedule.request(bot, false, Mode::recovery));
    EXPECT_TRUE(recordOf(schedule, bot).capabilityRefreshPending);

    // The recovery check is cancelled: the owed capability check is due next.
    const Claim recovery = claimOne(schedule, bot);
    EXPECT_TRUE(schedule.complete(bot, recovery.revision, ConnectionOutcome::cancelled(), t0));
    // The owed capability check takes the place of the cancelled recovery. With nothing owed, a
    // cancelled recovery is due again as recovery, as OtherRepliesBlockedAndCancelledChecks shows.
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::due(false, Mode::capability));
}

TEST(ConnectionSchedule, ClaimsOnlyWhatCanStart)
{
    ConnectionSchedule schedule;
    const ConnectionTarget waiting = ConnectionTarget::agent(BackendID{QStringLiteral("w")});
    const ConnectionTarget idle = ConnectionTarget::agent(BackendID{QStringLiteral("i")});
    const ConnectionTarget blocked = ConnectionTarget::agent(BackendID{QStringLiteral("b")});
    const ConnectionTarget unknown = ConnectionTarget::agent(BackendID{QStringLiteral("u")});
    schedule.sync({bot, waiting, idle, blocked});
    schedule.records[waiting].phase = Phase::waiting(t0 + 1h); // the time test belongs to dueTargets
    schedule.records[idle].phase = Phase::idle();
    schedule.records[blocked].phase = Phase::blocked();

    // Six entries yield two claims: unknown has no record, idle and blocked cannot start, and the
    // second bot finds the check of the first already running. Claims come in the order asked for,
    // so waiting precedes bot.
    const QList<Claim> claims = schedule.claim({unknown, idle, waiting, bot, blocked, bot});
    ASSERT_EQ(claims.size(), 2);
    EXPECT_EQ(claims.at(0).target, waiting);
    EXPECT_EQ(claims.at(0).mode, Mode::routine);
    EXPECT_EQ(claims.at(1).target, bot);
    EXPECT_NE(claims.at(0).revision, claims.at(1).revision);
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::checking(claims.at(1).revision, Mode::routine));
    EXPECT_TRUE(schedule.claim({bot}).isEmpty()); // already checking
}

TEST(ConnectionSchedule, DueTargetsAndWakingFollowTheWaitingInstants)
{
    ConnectionSchedule schedule;
    schedule.sync({bot, mac});
    // Fresh records are due, not waiting, so there is no instant to wake at.
    EXPECT_FALSE(schedule.nextWake().has_value());
    check(schedule, bot, ConnectionOutcome::failed(), t0);       // waits 5 s
    check(schedule, mac, ConnectionOutcome::answered(), t0);
    // The answered computer is idle and adds no instant, so the bot's wait alone sets the next
    // wake.
    EXPECT_EQ(schedule.nextWake(), t0 + 5s);

    EXPECT_TRUE(schedule.dueTargets(t0 + 4s).isEmpty());
    // The bound is inclusive: a wait until t0 + 5s is over at exactly t0 + 5s. wakeElapsed below
    // follows the same rule, so a timer set to nextWake finds its target ready.
    EXPECT_EQ(schedule.dueTargets(t0 + 5s), QList<ConnectionTarget>{bot});

    schedule.wakeElapsed(t0 + 4s);
    EXPECT_TRUE(recordOf(schedule, bot).phase.isWaiting());
    schedule.wakeElapsed(t0 + 5s);
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::due(false, Mode::routine));
    // Turning the wait into a due phase removes its instant; otherwise nextWake would keep naming
    // a moment already past.
    EXPECT_FALSE(schedule.nextWake().has_value());
    EXPECT_TRUE(schedule.isSettled(mac));
    EXPECT_FALSE(schedule.isSettled(bot));
}

TEST(ConnectionSchedule, FailuresInARowBackOff)
{
    ConnectionSchedule schedule;
    schedule.sync({mac});
    Instant now = t0;
    QList<qint64> waits;
    for (int i = 0; i < 6; ++i) {
        // Does nothing on the first pass. Later passes start at the exact instant the previous
        // wait ends, so the target is due again.
        schedule.wakeElapsed(now);
        check(schedule, mac, ConnectionOutcome::failed(), now);
        waits.append(std::chrono::duration_cast<std::chrono::seconds>(waitOf(schedule, mac, now)).count());
        now = *schedule.nextWake();
    }
    // The delay doubles from 5 s and is capped at 60 s: the fifth failure would give 80 s. The
    // failure count goes on rising after the delay has stopped.
    EXPECT_EQ(waits, (QList<qint64>{5, 10, 20, 40, 60, 60}));
    EXPECT_EQ(recordOf(schedule, mac).silentFailures, 6);
    EXPECT_EQ(recordOf(schedule, mac).reachability, ConnectionSchedule::Reachability::silent);
    EXPECT_EQ(schedule.longestComputerSilence(), 6);
}

TEST(ConnectionSchedule, RetryDelayRule)
{
    const struct
    {
        // Zero and negative counts act like one failure. A count of 1000 must give the cap as
        // well, so the doubling may not run on unbounded, where it would overflow.
        qint64 failures;
        // Both flags override the back-off whatever the count: 7 failures alone give 60 s, with
        // approval 3 s. When both are set, starting wins with 1 s.
        bool approval;
        bool starting;
        qint64 seconds;
    } cases[] = {
        {0, false, false, 5}, {1, false, false, 5}, {2, false, false, 10}, {4, false, false, 40},
        {5, false, false, 60}, {9, false, false, 60}, {10, false, false, 60}, {1000, false, false, 60},
        {-3, false, false, 5}, {7, true, false, 3}, {7, true, true, 1}, {0, false, true, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionSchedule::retryDelaySeconds(c.failures, c.approval, c.starting), c.seconds) << c.failures;

    // Both windows are strict.
    ConnectionSchedule::Record record;
    // Five failures mean 60 s once no window applies, which sets that result apart from the 3 s
    // and 1 s of the windows.
    record.retryFailures = 5;
    record.approvalSince = t0;
    EXPECT_EQ(ConnectionSchedule::retryDelay(record, t0 + 90s - 1ns), 3s);
    EXPECT_EQ(ConnectionSchedule::retryDelay(record, t0 + 90s), 60s);
    record.startupSince = t0;
    EXPECT_EQ(ConnectionSchedule::retryDelay(record, t0 + 30s - 1ns), 1s);
    // The startup window has just closed, but the approval window from the same instant runs to t0
    // + 90s, so the delay is 3 s and not yet 60 s.
    EXPECT_EQ(ConnectionSchedule::retryDelay(record, t0 + 30s), 3s);
}

TEST(ConnectionSchedule, PendingApprovalRetriesQuicklyForNinetySeconds)
{
    ConnectionSchedule schedule;
    schedule.sync({mac});
    const auto approval = ConnectionOutcome::replied(ConnectionReply::pendingApproval);
    check(schedule, mac, ConnectionOutcome::failed(), t0 - 1min);
    EXPECT_EQ(recordOf(schedule, mac).silentFailures, 1);

    schedule.wakeElapsed(t0);
    check(schedule, mac, approval, t0);
    // A reply of this kind ends the silence but does not reset retryFailures, which goes on
    // counting for the time after the quick retries.
    EXPECT_EQ(recordOf(schedule, mac).silentFailures, 0);
    schedule.wakeElapsed(t0 + 10s);
    check(schedule, mac, approval, t0 + 10s);
    // The second reply keeps the first one's instant. If each reply moved it, the window would
    // never close while the approval is pending.
    EXPECT_EQ(recordOf(schedule, mac).approvalSince, t0);
    EXPECT_EQ(waitOf(schedule, mac, t0 + 10s), 3s);
    EXPECT_TRUE(schedule.awaitsApproval(mac));
    EXPECT_EQ(recordOf(schedule, mac).reachability, ConnectionSchedule::Reachability::replied);
    // Being heard needs a reply, not a successful answer.
    EXPECT_TRUE(schedule.anyComputerHeard());

    // From 90 s after the first such reply: the back-off of four unanswered checks.
    schedule.wakeElapsed(t0 + 90s);
    check(schedule, mac, approval, t0 + 90s);
    // One failure and three approval replies make 4, and the steps 5, 10, 20, 40 give 40 s.
    EXPECT_EQ(recordOf(schedule, mac).retryFailures, 4);
    EXPECT_EQ(waitOf(schedule, mac, t0 + 90s), 40s);

    // An answer ends the run.
    schedule.wakeElapsed(t0 + 130s);
    check(schedule, mac, ConnectionOutcome::answered(), t0 + 130s);
    EXPECT_FALSE(schedule.awaitsApproval(mac));
    EXPECT_EQ(recordOf(schedule, mac).retryFailures, 0);
}

TEST(ConnectionSchedule, AStartingBotIsRetriedEverySecondForThirtySeconds)
{
    ConnectionSchedule schedule;
    schedule.sync({bot});
    const auto starting = ConnectionOutcome::replied(ConnectionReply::agentStarting);
    check(schedule, bot, ConnectionOutcome::failed(), t0 - 20s);
    schedule.wakeElapsed(t0);
    check(schedule, bot, ConnectionOutcome::failed(), t0 - 10s);
    schedule.records[bot].phase = Phase::due(false, Mode::routine);

    check(schedule, bot, starting, t0);
    // A starting reply clears both counters, unlike a pending approval, which clears the silent
    // one alone.
    EXPECT_EQ(recordOf(schedule, bot).retryFailures, 0);
    EXPECT_EQ(recordOf(schedule, bot).silentFailures, 0);
    EXPECT_EQ(waitOf(schedule, bot, t0), 1s);

    schedule.wakeElapsed(t0 + 30s);
    check(schedule, bot, starting, t0 + 30s);
    EXPECT_EQ(recordOf(schedule, bot).startupSince, t0);
    // At exactly 30 s the window is over. The two failures from before the first starting reply
    // were dropped, so the back-off begins at its shortest step.
    EXPECT_EQ(waitOf(schedule, bot, t0 + 30s), 5s);
}

TEST(ConnectionSchedule, OtherRepliesBlockedAndCancelledChecks)
{
    ConnectionSchedule schedule;
    schedule.sync({bot});
    check(schedule, bot, ConnectionOutcome::failed(), t0);
    schedule.wakeElapsed(t0 + 5s);
    check(schedule, bot, ConnectionOutcome::replied(ConnectionReply::other), t0 + 5s);
    ConnectionSchedule::Record record = recordOf(schedule, bot);
    // The reply still counts as a failed try, so two in a row wait 10 s: t0 + 5s + 10s = t0 + 15s.
    EXPECT_EQ(record.retryFailures, 2);
    EXPECT_EQ(record.silentFailures, 0);
    EXPECT_EQ(record.phase, Phase::waiting(t0 + 15s));

    // A cancelled check is due again with its mode; counters stay.
    schedule.wakeElapsed(t0 + 15s);
    schedule.request(bot, false, Mode::recovery);
    check(schedule, bot, ConnectionOutcome::cancelled(), t0 + 15s);
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::due(false, Mode::recovery));
    EXPECT_EQ(recordOf(schedule, bot).retryFailures, 2);

    check(schedule, bot, ConnectionOutcome::blocked(), t0 + 16s);
    record = recordOf(schedule, bot);
    EXPECT_EQ(record.phase, Phase::blocked());
    // Not even a forced recovery request gets a target out of blocked. LiveSuccessOfABot shows
    // markAnswered doing so.
    EXPECT_FALSE(schedule.request(bot, true, Mode::recovery));
    EXPECT_TRUE(schedule.claim({bot}).isEmpty());
    EXPECT_EQ(recordOf(schedule, bot), record);
}

TEST(ConnectionSchedule, AFailedCapabilityCheckIsOwedToTheNextClaim)
{
    ConnectionSchedule schedule;
    schedule.sync({bot});
    schedule.records[bot].phase = Phase::due(false, Mode::capability);
    check(schedule, bot, ConnectionOutcome::failed(), t0);
    EXPECT_TRUE(recordOf(schedule, bot).phase.isWaiting());
    // A waiting phase has no mode, so the flag carries the capability check across the wait.
    EXPECT_TRUE(recordOf(schedule, bot).capabilityRefreshPending);

    // The wait runs to t0 + 5s, yet the claim succeeds and takes its mode from the flag, clearing
    // it.
    const Claim next = claimOne(schedule, bot);
    EXPECT_EQ(next.mode, Mode::capability);
    EXPECT_FALSE(recordOf(schedule, bot).capabilityRefreshPending);

    // An answered routine check while a capability check is owed runs that check next.
    EXPECT_TRUE(schedule.complete(bot, next.revision, ConnectionOutcome::answered(), t0 + 5s));
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::idle());
    schedule.records[bot].capabilityRefreshPending = true;
    schedule.request(bot, false, Mode::routine);
    const Claim routine = claimOne(schedule, bot);
    // The request was routine; the owed check raised its mode.
    EXPECT_EQ(routine.mode, Mode::capability);
}

TEST(ConnectionSchedule, LiveSuccessOfABot)
{
    ConnectionSchedule schedule;
    schedule.sync({bot});
    check(schedule, bot, ConnectionOutcome::blocked(), t0);

    // A live success ends the block without a check having run.
    schedule.markAnswered(bot.backendID());
    ConnectionSchedule::Record record = recordOf(schedule, bot);
    EXPECT_EQ(record.phase, Phase::idle());
    EXPECT_EQ(record.reachability, ConnectionSchedule::Reachability::answered);

    // A running routine check is abandoned; its completion is ignored.
    schedule.request(bot, false, Mode::routine);
    const Claim routine = claimOne(schedule, bot);
    schedule.markAnswered(bot.backendID());
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::idle());
    // Idle holds no revision, so the abandoned check's failure cannot undo the live success.
    EXPECT_FALSE(schedule.complete(bot, routine.revision, ConnectionOutcome::failed(), t0));

    // A capability check, running or owed, stays.
    schedule.records[bot].phase = Phase::due(false, Mode::capability);
    schedule.markAnswered(bot.backendID());
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::due(false, Mode::capability));
    schedule.records[bot].phase = Phase::blocked();
    schedule.records[bot].capabilityRefreshPending = true;
    schedule.markAnswered(bot.backendID());
    // With a capability check owed, the same call no longer lifts the block.
    EXPECT_EQ(recordOf(schedule, bot).phase, Phase::blocked());

    // A bot without a record gets one.
    const BackendID fresh{QStringLiteral("fresh")};
    schedule.markAnswered(fresh);
    EXPECT_TRUE(schedule.isSettled(ConnectionTarget::agent(fresh)));
}

TEST(ConnectionSchedule, LiveSuccessOfAComputerLetsItsProbeFinish)
{
    ConnectionSchedule schedule;
    schedule.sync({mac});
    check(schedule, mac, ConnectionOutcome::failed(), t0);
    schedule.wakeElapsed(t0 + 5s);
    const Claim probe = claimOne(schedule, mac);
    EXPECT_TRUE(schedule.anyComputerChecking());

    // The computer counterpart leaves the running probe and its revision in place, where a bot's
    // routine check is abandoned. That is why complete still returns true below.
    schedule.markAnswered(mac.id());
    EXPECT_TRUE(recordOf(schedule, mac).phase.isChecking());
    EXPECT_EQ(recordOf(schedule, mac).silentFailures, 0);
    EXPECT_TRUE(schedule.complete(mac, probe.revision, ConnectionOutcome::answered(), t0 + 6s));
    EXPECT_TRUE(schedule.isSettled(mac));

    schedule.records[mac].phase = Phase::blocked();
    schedule.markAnswered(mac.id());
    EXPECT_EQ(recordOf(schedule, mac).phase, Phase::idle());
}

TEST(ConnectionSchedule, ComputerQueriesSeeOnlyComputers)
{
    ConnectionSchedule schedule;
    EXPECT_EQ(schedule.longestComputerSilence(), 0);
    EXPECT_FALSE(schedule.anyComputerHeard());

    // A bot whose id is the computer's id is a target of its own.
    const ConnectionTarget twin = ConnectionTarget::agent(BackendID{mac.id()});
    // Equality covers the kind of target as well as the id; otherwise the two would share one
    // record.
    EXPECT_NE(twin, mac);
    schedule.sync({twin, mac});
    EXPECT_EQ(schedule.records.size(), 2);
    check(schedule, twin, ConnectionOutcome::answered(), t0);
    check(schedule, mac, ConnectionOutcome::failed(), t0);
    // The twin has answered, so a query that counted agents would return true here.
    EXPECT_FALSE(schedule.anyComputerHeard());
    EXPECT_FALSE(schedule.anyComputerChecking());
    EXPECT_EQ(schedule.longestComputerSilence(), 1);
    EXPECT_EQ(schedule.computerRecords().size(), 1);
}
