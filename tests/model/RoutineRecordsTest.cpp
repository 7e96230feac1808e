/*
 * Checks the value semantics of the routine records: equality, hashing, optional fields and the
 * bit set of allowed actions. Most record tests start from one full value, change a field in a
 * copy and hand the list to a helper that compares it pairwise. Absent, empty and filled values
 * count as three different things throughout. The action tests work on raw bits first, then on set
 * operations, and last on what the mutating calls return.
 */
#include "BackendRoutine.h"
#include "BackendRoutineDraft.h"
#include "BackendRoutineRun.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;

namespace {

// A fixed instant in UTC keeps the results independent of the machine's clock and time zone.
const QDateTime kNoon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// Every value differs from every other; equal copies hash alike.
template<typename T>
void expectAllDistinct(const QList<T> &values)
{
    // Visits ordered pairs, so both a against b and b against a are compared and a lopsided
    // operator would show. Hashes are compared only for equal values, because different values may
    // collide.
    for (qsizetype i = 0; i < values.size(); ++i) {
        for (qsizetype j = 0; j < values.size(); ++j) {
            if (i == j) {
                const T copy = values.at(j);
                EXPECT_EQ(values.at(i), copy) << i;
                EXPECT_EQ(qHash(values.at(i), 3), qHash(copy, 3)) << i;
            } else {
                EXPECT_NE(values.at(i), values.at(j)) << i << " vs " << j;
            }
        }
    }
}

// The name is passed on as an optional, so a test can tell no name from an empty one; the other
// arguments stay fixed.
BackendRoutine makeRoutine(std::optional<QString> name = QStringLiteral("Digest"))
{
    return BackendRoutine(QStringLiteral("job-1"), std::move(name), std::nullopt, QStringLiteral("Summarise the news."),
                          BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), QTimeZone(3600)), true,
                          BackendRoutineStatus::scheduled(), kNoon.addDays(1), BackendRunCompletion::at(kNoon),
                          BackendRunOutcome::ok(), QStringLiteral("session-1"),
                          {BackendRoutineActions::pause, BackendRoutineActions::delete_}, false, false, kNoon.addDays(-3),
                          kNoon);
}

} // namespace

TEST(BackendRoutine, NameDefaultsToTheID)
{
    // Only a missing name falls back to the ID. An empty name was given, so it stays empty.
    EXPECT_EQ(makeRoutine(std::nullopt).name, QStringLiteral("job-1"));
    EXPECT_EQ(makeRoutine(QString()).name, QString());
    EXPECT_EQ(makeRoutine().name, QStringLiteral("Digest"));
}

TEST(BackendRoutine, EqualityCoversEveryField)
{
    const BackendRoutine base = makeRoutine();
    QList<BackendRoutine> variants{base};
    // Starts from a fresh copy of the base each time, so changes never add up. The eleven calls
    // below and the base make twelve values, which also compares the variants with one another,
    // such as the two for updatedAt.
    const auto vary = [&](auto change) {
        BackendRoutine routine = base;
        change(routine);
        variants.append(routine);
    };
    vary([](BackendRoutine &r) { r.updatedAt = std::nullopt; });
    vary([](BackendRoutine &r) { r.updatedAt = kNoon.addMSecs(1); });
    vary([](BackendRoutine &r) { r.deliveredElsewhere = std::nullopt; });
    vary([](BackendRoutine &r) { r.description = QString(); });
    vary([](BackendRoutine &r) { r.lastOutcome = std::nullopt; });
    vary([](BackendRoutine &r) { r.lastRun = BackendRunCompletion::never(); });
    vary([](BackendRoutine &r) { r.allowedActions = BackendRoutineActions::pause; });
    vary([](BackendRoutine &r) { r.isSystemOwned = true; });
    // The cron text is the same as in the base; only the time zone is gone.
    vary([](BackendRoutine &r) { r.timing = BackendRoutineTiming::cron(QStringLiteral("0 9 * * *")); });
    vary([](BackendRoutine &r) { r.status = BackendRoutineStatus::running(); });
    vary([](BackendRoutine &r) { r.originSessionID = std::nullopt; });
    expectAllDistinct(variants);

    // Canonically equivalent texts are equal, and hash alike.
    BackendRoutine composed = base;
    composed.prompt = QStringLiteral("Caf\u00E9");
    BackendRoutine decomposed = base;
    decomposed.prompt = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ((QSet<BackendRoutine>{composed, decomposed}).size(), 1);
}

TEST(BackendRoutineTiming, CasesAndPayloadsAreDistinct)
{
    // Several neighbours differ by very little. The interval counts to the nanosecond and keeps
    // its sign, so 60s, 60s + 1ns and -60s are three values. Cron text is compared as written, so
    // a second space makes another timing, and no zone differs from an offset of 3600 seconds.
    expectAllDistinct(QList<BackendRoutineTiming>{
        BackendRoutineTiming::once(kNoon),
        BackendRoutineTiming::once(kNoon.addMSecs(1)),
        BackendRoutineTiming::every(60s),
        BackendRoutineTiming::every(60s, kNoon),
        BackendRoutineTiming::every(60s + 1ns),
        BackendRoutineTiming::every(-60s),
        BackendRoutineTiming::cron(QStringLiteral("*/5 * * * *")),
        BackendRoutineTiming::cron(QStringLiteral("*/5 * * * *"), QTimeZone(3600)),
        BackendRoutineTiming::cron(QStringLiteral("*/5 * * * *"), QTimeZone(-5 * 3600)),
        BackendRoutineTiming::cron(QStringLiteral("*/5  * * * *")),
        BackendRoutineTiming::other(QString()),
        BackendRoutineTiming::other(QStringLiteral("at sunrise")),
    });
    // The same instant in another zone is the same instant.
    EXPECT_EQ(BackendRoutineTiming::once(kNoon), BackendRoutineTiming::once(kNoon.toOffsetFromUtc(7200)));
    // Noon UTC reads 14:00 at an offset of 7200 seconds. Since the two are equal, the hash must
    // depend on the instant and not on the clock reading.
    EXPECT_EQ(qHash(BackendRoutineTiming::once(kNoon)), qHash(BackendRoutineTiming::once(kNoon.toOffsetFromUtc(7200))));
    const auto timing = BackendRoutineTiming::every(90s, kNoon);
    // Stops the test on null, because the pointer is dereferenced below. The accessor for a kind
    // the timing does not have gives null.
    ASSERT_NE(timing.asEvery(), nullptr);
    EXPECT_EQ(timing.kind(), BackendRoutineTiming::Kind::every);
    EXPECT_EQ(timing.asEvery()->interval, 90s);
    EXPECT_EQ(timing.asCron(), nullptr);
}

TEST(BackendRoutineStatus, OutcomeAndCompletionCasesAreDistinct)
{
    expectAllDistinct(QList<BackendRoutineStatus>{
        BackendRoutineStatus::scheduled(), BackendRoutineStatus::paused(), BackendRoutineStatus::running(),
        BackendRoutineStatus::completed(), BackendRoutineStatus::waitingForScheduler(),
        BackendRoutineStatus::disabledByBackend(QString()), BackendRoutineStatus::disabledByBackend(QStringLiteral("Failed 3 times.")),
    });
    // A failure without a message and one with an empty message are different outcomes.
    expectAllDistinct(QList<BackendRunOutcome>{
        BackendRunOutcome::ok(), BackendRunOutcome::failed(), BackendRunOutcome::failed(QString()),
        BackendRunOutcome::failed(QStringLiteral("timeout")), BackendRunOutcome::skipped(),
    });
    // Not knowing whether a run took place differs from knowing that none did.
    expectAllDistinct(QList<BackendRunCompletion>{
        BackendRunCompletion::unreported(), BackendRunCompletion::never(), BackendRunCompletion::at(kNoon),
        BackendRunCompletion::at(kNoon.addSecs(1)),
    });
    // An empty reason is still a reason, while a status that carries none gives nullopt.
    EXPECT_EQ(BackendRoutineStatus::disabledByBackend(QString()).reason(), QString());
    EXPECT_EQ(BackendRoutineStatus::paused().reason(), std::nullopt);
    EXPECT_EQ(BackendRunOutcome::failed(QStringLiteral("x")).failureMessage(), QStringLiteral("x"));
    EXPECT_EQ(BackendRunCompletion::at(kNoon).instant(), kNoon);
    EXPECT_EQ(BackendRunCompletion::never().instant(), std::nullopt);
}

TEST(BackendRoutineActions, RawBitsAndMembers)
{
    using A = BackendRoutineActions;
    EXPECT_TRUE(A(quint8(0)).isEmpty());
    EXPECT_EQ(A(quint8(0)), A());
    EXPECT_EQ(A{}, A(quint8(0)));
    const A all{A::edit, A::pause, A::resume, A::runNow, A::delete_};
    // The five actions together fill the low five bits: 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(all.rawValue(), 31);
    EXPECT_EQ(A(quint8(31)), all);
    // Bits that name no action are kept and take part in equality.
    const A withSpare(quint8(0xE1));
    // 0xE1 is 1110 0001 in binary: the lowest bit is edit, and the top three belong to no action.
    EXPECT_EQ(withSpare.rawValue(), 0xE1);
    EXPECT_TRUE(withSpare.contains(A::edit));
    EXPECT_NE(A(quint8(0xFF)), all);
    EXPECT_EQ(A(QList<A>{}), A());
    // Members are merged as bits and not summed: edit is 1 and runNow is 8, so naming edit twice
    // still gives 9.
    EXPECT_EQ(A(QList<A>{A::edit, A::edit, A::runNow}).rawValue(), 9);
    EXPECT_EQ(QSet<A>({A::edit, A(quint8(1)), A::pause}).size(), 2);
}

TEST(BackendRoutineActions, SetAlgebra)
{
    using A = BackendRoutineActions;
    const A editPause{A::edit, A::pause};
    const A pauseResume{A::pause, A::resume};
    EXPECT_EQ(editPause | pauseResume, (A{A::edit, A::pause, A::resume}));
    // The two sets share only pause. Intersection keeps it, while the symmetric difference and the
    // subtraction below drop it.
    EXPECT_EQ(editPause & pauseResume, A::pause);
    EXPECT_EQ(editPause ^ pauseResume, (A{A::edit, A::resume}));
    EXPECT_EQ(editPause - pauseResume, A::edit);
    // Step by step: {edit, pause} loses edit, gains runNow, loses pause through the exclusive or,
    // and the final mask keeps runNow because edit is no longer there.
    A inPlace = editPause;
    inPlace -= A::edit;
    inPlace |= A::runNow;
    EXPECT_EQ(inPlace, (A{A::pause, A::runNow}));
    inPlace ^= A::pause;
    inPlace &= A{A::runNow, A::edit};
    EXPECT_EQ(inPlace, A::runNow);

    EXPECT_TRUE(A::pause.isSubset(editPause));
    EXPECT_TRUE(A().isSubset(A()));
    EXPECT_TRUE(editPause.isSuperset(A::edit));
    EXPECT_FALSE(editPause.isSuperset(pauseResume));
    EXPECT_TRUE(A::edit.isDisjoint(pauseResume));
    EXPECT_FALSE(editPause.isDisjoint(pauseResume));
    // Asking for several actions at once needs all of them: pause is present but resume is not.
    EXPECT_FALSE(editPause.contains(pauseResume));
}

TEST(BackendRoutineActions, InsertRemoveAndUpdateReportWhatChanged)
{
    using A = BackendRoutineActions;
    A actions = A::pause;
    EXPECT_FALSE(actions.insert(A::pause));
    EXPECT_EQ(actions, A::pause);
    // Partly present counts as inserted, and afterwards all bits are in.
    EXPECT_TRUE(actions.insert(A{A::pause, A::resume}));
    EXPECT_EQ(actions, (A{A::pause, A::resume}));

    // Removing returns the part that was really taken out, or nullopt if nothing overlapped, and
    // then leaves the set as it was.
    EXPECT_EQ(actions.remove(A::edit), std::nullopt);
    EXPECT_EQ(actions, (A{A::pause, A::resume}));
    // Edit was not in the set, so only resume comes back.
    EXPECT_EQ(actions.remove(A{A::resume, A::edit}), A::resume);
    EXPECT_EQ(actions, A::pause);

    // Update adds all the given actions and returns those that were there before. From {pause},
    // runNow is new and gives nullopt; then {runNow, edit} gives runNow, as only edit is new.
    EXPECT_EQ(actions.update(A::runNow), std::nullopt);
    EXPECT_EQ(actions.update(A{A::runNow, A::edit}), A::runNow);
    EXPECT_EQ(actions, (A{A::pause, A::runNow, A::edit}));
}

TEST(BackendRoutineDraft, DraftsAndRunsCompareEveryField)
{
    const BackendRoutineDraft draft{QStringLiteral("Digest"), std::nullopt, QStringLiteral("Summarise."),
                                    BackendRoutineTiming::every(1h), true, QStringLiteral("s-1")};
    // Stays an unchanged copy, so it is left out of the list of distinct drafts and its hash is
    // compared with the original's instead.
    BackendRoutineDraft noDescription = draft;
    BackendRoutineDraft emptyDescription = draft;
    emptyDescription.description = QString();
    BackendRoutineDraft noChat = draft;
    noChat.originSessionID = std::nullopt;
    BackendRoutineDraft disabled = draft;
    disabled.isEnabled = false;
    expectAllDistinct(QList<BackendRoutineDraft>{draft, emptyDescription, noChat, disabled});
    EXPECT_EQ(qHash(noDescription), qHash(draft));

    const BackendRoutineRun run{QStringLiteral("run-1"), QStringLiteral("job-1"), kNoon, kNoon.addSecs(30),
                                BackendRunOutcome::failed(QStringLiteral("boom")), QStringLiteral("s-9"), std::nullopt};
    // Each of the three variants departs from the full run in one optional field.
    BackendRoutineRun queued = run;
    queued.startedAt = std::nullopt;
    BackendRoutineRun unknownOutcome = run;
    unknownOutcome.outcome = std::nullopt;
    BackendRoutineRun summarised = run;
    summarised.summary = QStringLiteral("Sent 3 items.");
    expectAllDistinct(QList<BackendRoutineRun>{run, queued, unknownOutcome, summarised});
}
