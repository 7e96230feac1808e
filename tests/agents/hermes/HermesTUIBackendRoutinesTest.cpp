/*
 * Checks how Hermes cron jobs become routines, and how routines are listed, created, edited,
 * paused, deleted and traced to their runs. The mapping tests call routineFromJob directly with a
 * fixed time. The others drive a backend whose fake answers successive "cron.manage" requests from
 * prepared lists, so the order of the lists must match the order of the requests. Two things are
 * compared besides the results: the requests the fake received, and the origin store, which links
 * a routine to the chat it came from.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString cron = QStringLiteral("cron.manage");
const BackendID botID{QStringLiteral("managed.local.hermes")};

QJsonObject job(const char *id, QJsonObject more = {})
{
    more.insert(QStringLiteral("job_id"), QString::fromUtf8(id));
    return more;
}

// The additional keys sit beside "jobs" at the top level of the reply, which is where
// "gateway_running" belongs.
QJsonObject listing(QJsonArray jobs, QJsonObject more = {})
{
    more.insert(QStringLiteral("jobs"), jobs);
    return replyWith(more);
}

// The job in the reply holds nothing but its id, so status and enabled state come from the
// defaults.
QJsonObject added(const char *id) { return replyWith(QJsonObject{{"success", true}, {"job_id", id}, {"job", job(id)}}); }
const QJsonObject done = replyWith(QJsonObject{{"success", true}});
// A refusal is a normal reply with success set to false. It takes another path than errorWith,
// which fails the request itself.
const QJsonObject refused = replyWith(QJsonObject{{"success", false}, {"error", "Hermes says no"}});

// The outer spaces in name and prompt are deliberate: the tests expect them to reach Hermes
// unchanged.
BackendRoutineDraft draft(bool enabled = true)
{
    BackendRoutineDraft draft;
    draft.name = QStringLiteral(" Morning ");
    draft.prompt = QStringLiteral("Summarise the news ");
    draft.timing = BackendRoutineTiming::every(std::chrono::minutes(15));
    draft.isEnabled = enabled;
    draft.originSessionID = QStringLiteral("chat-1");
    return draft;
}

// The cron actions the harness's fake received, in order.
QStringList cronActions(const BackendHarness &harness)
{
    QStringList list;
    // Requests other than "add" carry the job id under "name", giving "pause n1". A listing has no
    // name and leaves "list " with a trailing space, and the name " Morning " gives "add  Morning
    // " with two.
    for (const QJsonObject &params : harness.params(cron))
        list.append(params.value(QLatin1String("action")).toString() + u' ' + params.value(QLatin1String("name")).toString());
    return list;
}

// A harness whose n-th "cron.manage" request runs the n-th list of actions.
BackendHarness cronHarness(const QList<QJsonArray> &calls)
{
    QJsonArray lists;
    for (const QJsonArray &list : calls)
        lists.append(list);
    return BackendHarness(scenario(actions({gatewayReady}), {{cron, QJsonObject{{"calls", lists}}}}));
}

// Gives an empty string when the task succeeds, so a comparison with an expected sentence also
// fails if nothing was thrown.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        (void)runSync(std::move(task));
    } catch (...) {
        return describeError(std::current_exception());
    }
    return QString();
}

} // namespace

TEST(HermesRoutineMappingTest, statusFollowsStateEnabledSchedulerAndOverdueTime)
{
    const QDateTime now = fixedNow();
    const qint64 nowSecs = now.toSecsSinceEpoch();
    struct Row
    {
        const char *name;
        QJsonObject job;
        std::optional<bool> running;
        BackendRoutineStatus status;
        bool enabled;
    };
    // The state outranks the enabled flag for the status, while isEnabled follows the flag alone
    // and is true if the flag is missing or no boolean. A blank error reason becomes "error". A
    // stopped scheduler gives waitingForScheduler even for a run 60 s ahead, but an unknown one
    // does not. A run may be 300 s late and still count as scheduled; at 301 s it does not.
    const QList<Row> rows{
        {"paused state keeps enabled", {{"state", "paused"}, {"enabled", true}}, true, BackendRoutineStatus::paused(), true},
        {"no state, disabled", {{"enabled", false}}, true, BackendRoutineStatus::paused(), false},
        {"completed", {{"state", "completed"}}, true, BackendRoutineStatus::completed(), true},
        {"error with reason", {{"state", "error"}, {"last_fire_error", "boom"}}, true,
         BackendRoutineStatus::disabledByBackend("boom"), true},
        {"error without reason", {{"state", "error"}, {"last_fire_error", " "}}, true,
         BackendRoutineStatus::disabledByBackend("error"), true},
        {"scheduler stopped", {{"next_run_at", nowSecs + 60}}, false, BackendRoutineStatus::waitingForScheduler(), true},
        {"scheduler unknown", {{"next_run_at", nowSecs + 60}}, std::nullopt, BackendRoutineStatus::scheduled(), true},
        {"no next run", {{"enabled", "yes"}}, true, BackendRoutineStatus::scheduled(), true},
        {"300 s overdue", {{"next_run_at", nowSecs - 300}}, true, BackendRoutineStatus::scheduled(), true},
        {"301 s overdue", {{"next_run_at", nowSecs - 301}}, true, BackendRoutineStatus::waitingForScheduler(), true},
    };
    for (const Row &row : rows) {
        // The current time is passed in, which makes the one-second boundary between the last two
        // rows repeatable.
        const auto routine = HermesTUIBackend::routineFromJob(job("j", row.job), {}, row.running, now);
        ASSERT_TRUE(routine) << row.name;
        EXPECT_EQ(routine->status, row.status) << row.name;
        EXPECT_EQ(routine->isEnabled, row.enabled) << row.name;
    }
}

TEST(HermesRoutineMappingTest, outcomeDeliveryAndEditability)
{
    // 98 letters and three dots make 101 characters, which counts as a cut prompt. 97 letters and
    // three dots make exactly 100, which counts as a full prompt that happens to end in dots.
    const QString longPreview = QString(98, u'p') + QStringLiteral("...");
    const QString fullPreview = QString(97, u'p') + QStringLiteral("...");
    struct Row
    {
        const char *name;
        QJsonObject job;
        // The fire error is preferred to the delivery error, so "boom" wins over "x". An empty
        // error text is kept as failed(""), distinct from failed() where neither key is present.
        std::optional<BackendRunOutcome> outcome;
        // Three answers are possible: nullopt if "deliver" is missing or blank, false for "local"
        // or after a delivery error, and true for another target without such an error.
        std::optional<bool> elsewhere;
        // 23 and 22 differ in the lowest bit alone. It is cleared for a job that delivers
        // elsewhere or whose prompt is cut, the same two conditions under which updateRoutine
        // refuses an edit.
        quint8 actions;
    };
    const QList<Row> rows{
        {"plain", {}, std::nullopt, std::nullopt, 23},
        {"ok", {{"last_status", "success"}, {"deliver", "local"}}, BackendRunOutcome::ok(), false, 23},
        {"failed with fire error", {{"last_status", "error"}, {"last_fire_error", "boom"}, {"last_delivery_error", "x"}},
         BackendRunOutcome::failed("boom"), std::nullopt, 23},
        {"failed with empty delivery error", {{"last_status", "failed"}, {"last_delivery_error", ""}},
         BackendRunOutcome::failed(""), std::nullopt, 23},
        {"failed without text", {{"last_status", "failed"}}, BackendRunOutcome::failed(), std::nullopt, 23},
        {"skipped", {{"last_status", "skipped"}}, BackendRunOutcome::skipped(), std::nullopt, 23},
        {"unknown status", {{"last_status", 1}}, std::nullopt, std::nullopt, 23},
        {"delivered to telegram", {{"deliver", "telegram"}}, std::nullopt, true, 22},
        {"delivery to telegram failed", {{"deliver", "telegram"}, {"last_delivery_error", "down"}}, std::nullopt, false, 22},
        {"blank deliver counts as local", {{"deliver", "  "}}, std::nullopt, std::nullopt, 23},
        {"cut prompt", {{"prompt_preview", longPreview}}, std::nullopt, std::nullopt, 22},
        {"100-character prompt ending in dots", {{"prompt_preview", fullPreview}}, std::nullopt, std::nullopt, 23},
    };
    for (const Row &row : rows) {
        const auto routine = HermesTUIBackend::routineFromJob(job("j", row.job), {}, true, fixedNow());
        ASSERT_TRUE(routine) << row.name;
        EXPECT_EQ(routine->lastOutcome, row.outcome) << row.name;
        EXPECT_EQ(routine->deliveredElsewhere, row.elsewhere) << row.name;
        EXPECT_EQ(routine->allowedActions.rawValue(), row.actions) << row.name;
    }
}

TEST(HermesRoutineMappingTest, fieldsOfAJob)
{
    const QJsonObject full = job("j1", {{"name", "  "}, {"prompt_preview", " Do it "}, {"schedule", "every 15m"},
                                        {"next_run_at", "2023-11-14T22:13:20Z"}, {"last_run_at", QJsonValue::Null}});
    const auto routine = HermesTUIBackend::routineFromJob(full, {{"j1", "chat-1"}, {"j2", "chat-2"}}, true, fixedNow());
    ASSERT_TRUE(routine);
    // A blank name gives way to the job id, whereas the prompt keeps its outer spaces.
    EXPECT_EQ(routine->name, "j1");
    EXPECT_EQ(routine->prompt, " Do it ");
    EXPECT_EQ(routine->timing, BackendRoutineTiming::every(std::chrono::minutes(15)));
    // The time is given as ISO text here and as seconds in the status table; both forms are read.
    EXPECT_EQ(routine->nextRunAt, fixedNow());
    EXPECT_EQ(routine->lastRun, BackendRunCompletion::never());
    // The origin is looked up by job id, so the entry for j2 has no effect.
    EXPECT_EQ(routine->originSessionID, "chat-1");
    EXPECT_EQ(routine->description, std::nullopt);
    EXPECT_FALSE(routine->isSystemOwned);
    // An id has to be a non-empty string. An empty one or the number 7 gives no routine at all.
    EXPECT_FALSE(HermesTUIBackend::routineFromJob(QJsonObject{{"job_id", ""}}, {}, true, fixedNow()));
    EXPECT_FALSE(HermesTUIBackend::routineFromJob(QJsonObject{{"job_id", 7}}, {}, true, fixedNow()));
}

TEST(HermesTUIBackendRoutinesTest, listsEveryJobAndARefusalAsNothing)
{
    BackendHarness harness = cronHarness(
        {actions({listing({job("a", {{"name", "A"}}), QJsonObject{{"name", "no id"}}, job("b")}, {{"gateway_running", false}})}),
         actions({refused})});
    // The arguments are chat, routine, then backend. The id must equal that of a listed job for
    // the chat to show up on the routine.
    harness.origins.record(QStringLiteral("chat-9"), QStringLiteral("b"), botID);

    const QList<BackendRoutine> routines = runSync(harness.backend->routines());
    // Three entries were listed, and the one without an id is skipped without failing the rest.
    ASSERT_EQ(routines.size(), 2);
    EXPECT_EQ(routines[0].name, "A");
    EXPECT_EQ(routines[0].status, BackendRoutineStatus::waitingForScheduler());
    EXPECT_EQ(routines[1].originSessionID, "chat-9");
    EXPECT_TRUE(runSync(harness.backend->routines()).isEmpty());
    // Paused jobs would be missing from the list without include_disabled.
    EXPECT_EQ(harness.params(cron).constFirst(), (QJsonObject{{"action", "list"}, {"include_disabled", true}}));
}

TEST(HermesTUIBackendRoutinesTest, createsAnEnabledRoutineAndRemembersItsChat)
{
    BackendHarness harness = cronHarness({actions({added("n1")})});

    const BackendRoutine routine = runSync(harness.backend->createRoutine(draft()));
    EXPECT_EQ(routine.id, "n1");
    EXPECT_EQ(routine.originSessionID, "chat-1");
    // Delivery is set to "local" explicitly, and the timing of 15 minutes is sent as schedule
    // text.
    EXPECT_EQ(harness.params(cron), QList<QJsonObject>{(QJsonObject{{"action", "add"},
                                                                    {"name", " Morning "},
                                                                    {"schedule", "every 15m"},
                                                                    {"prompt", "Summarise the news "},
                                                                    {"deliver", "local"}})});
    // The link is stored under the id Hermes assigned, since the draft has none.
    EXPECT_EQ(harness.origins.originMap(botID), (QMap<QString, QString>{{"n1", "chat-1"}}));
}

TEST(HermesTUIBackendRoutinesTest, aDisabledRoutineIsAddedThenPaused)
{
    BackendHarness harness = cronHarness(
        {actions({added("n1")}), actions({replyWith(QJsonObject{{"job", job("n1", {{"enabled", false}})}})})});

    // An enabled draft needs one request, a disabled one two: the job is added first and then
    // paused by its new id. The enabled state of the result comes from the job in the pause reply.
    const BackendRoutine routine = runSync(harness.backend->createRoutine(draft(false)));
    EXPECT_FALSE(routine.isEnabled);
    EXPECT_EQ(cronActions(harness), (QStringList{"add  Morning ", "pause n1"}));
}

TEST(HermesTUIBackendRoutinesTest, aHalfMadeRoutineIsRemovedAgain)
{
    // The pause fails and the removal works: the pause's error, no job left.
    BackendHarness undone = cronHarness({actions({added("n1")}), actions({refused}), actions({done})});
    // The user sees why the pause failed; the removal that follows is cleanup and does not change
    // the message.
    EXPECT_EQ(failureOf(undone.backend->createRoutine(draft(false))), "Hermes says no");
    EXPECT_EQ(cronActions(undone), (QStringList{"add  Morning ", "pause n1", "remove n1"}));
    EXPECT_TRUE(undone.origins.originMap(botID).isEmpty());

    // The removal fails too: the user is told to remove it in Hermes.
    BackendHarness stuck = cronHarness(
        {actions({replyWith(QJsonObject{{"job_id", "n1"}, {"job", "not an object"}})}), actions({refused}),
         actions({errorWith(-32000, "gone away")})});
    // The add reply has a usable job_id but a job that is no object. The id is enough to go on to
    // the pause and the removal, and both failures are quoted, the pause first.
    EXPECT_EQ(failureOf(stuck.backend->createRoutine(draft(false))),
              "Hermes created routine n1 but Nemba could not finish setting it up (Hermes says no) or remove it "
              "(gone away). Remove it in Hermes.");
}

TEST(HermesTUIBackendRoutinesTest, creationFailuresBeforeTheJobExists)
{
    // A description is refused before a request is sent, which is why three failed creations leave
    // two "add" entries below. A blank job_id in a reply counts as no job created.
    BackendRoutineDraft described = draft();
    described.description = QStringLiteral("why");
    BackendHarness harness = cronHarness({actions({refused}), actions({replyWith(QJsonObject{{"job_id", " "}})})});
    EXPECT_EQ(failureOf(harness.backend->createRoutine(described)), "Hermes routines have no description.");
    EXPECT_EQ(failureOf(harness.backend->createRoutine(draft())), "Hermes says no");
    EXPECT_EQ(failureOf(harness.backend->createRoutine(draft())), "Hermes did not create the routine.");
    EXPECT_EQ(cronActions(harness), (QStringList{"add  Morning ", "add  Morning "}));
}

TEST(HermesTUIBackendRoutinesTest, anEditAddsTheNewJobThenRemovesTheOld)
{
    // The script follows the edit step by step: list, add, remove. Adding before removing means
    // that a failed add leaves the old job in place.
    BackendHarness harness = cronHarness({actions({listing({job("old", {{"deliver", "local"}})})}), actions({added("new")}),
                                          actions({done})});
    harness.origins.record(QStringLiteral("chat-0"), QStringLiteral("old"), botID);

    const BackendRoutine routine = runSync(harness.backend->updateRoutine(QStringLiteral("old"), draft()));
    EXPECT_EQ(routine.id, "new");
    EXPECT_EQ(cronActions(harness), (QStringList{"list ", "add  Morning ", "remove old"}));
    // The entry for "old" is gone, and "new" has chat-1 from the draft, not the chat-0 recorded
    // for the old job.
    EXPECT_EQ(harness.origins.originMap(botID), (QMap<QString, QString>{{"new", "chat-1"}}));
}

TEST(HermesTUIBackendRoutinesTest, anEditChecksTheListedJobFirst)
{
    const QString cut = QString(98, u'p') + QStringLiteral("...");
    // One script per attempt: a refused listing, a listing without the job, a job whose prompt is
    // cut at 101 characters, and a job with a blank id. An edit rejects the last one, while
    // routines() skips such entries.
    BackendHarness harness = cronHarness({actions({refused}), actions({listing({job("other")})}),
                                          actions({listing({job("old", {{"prompt_preview", cut}})})}),
                                          actions({listing({QJsonObject{{"job_id", " "}}})})});
    EXPECT_EQ(failureOf(harness.backend->updateRoutine(QStringLiteral("old"), draft())), "Hermes did not list its jobs.");
    EXPECT_EQ(failureOf(harness.backend->updateRoutine(QStringLiteral("old"), draft())),
              "This routine is no longer on Hermes.");
    EXPECT_EQ(failureOf(harness.backend->updateRoutine(QStringLiteral("old"), draft())),
              "Nemba can only rewrite a Hermes routine it could recreate: one whose prompt is shown in full and that "
              "delivers nowhere but Nemba.");
    EXPECT_EQ(failureOf(harness.backend->updateRoutine(QStringLiteral("old"), draft())),
              "Hermes listed a job without an id.");
    // Each attempt ends after its listing, so a rejected edit adds and removes nothing.
    EXPECT_EQ(cronActions(harness), (QStringList{"list ", "list ", "list ", "list "}));
}

TEST(HermesTUIBackendRoutinesTest, anEditWhoseRemovalFailsIsRepaired)
{
    const QJsonArray start = actions({listing({job("old")})});
    const QJsonArray add = actions({added("new")});
    const QJsonArray failed = actions({refused});
    struct Row
    {
        const char *name;
        // After a failed removal the jobs are listed again, because the error does not tell
        // whether the old job is still there. Its absence makes the edit a success.
        QJsonArray relist;
        QJsonArray removeNew;
        // If both jobs remain, the new one is removed and the user gets the first error, "Hermes
        // says no". The message about two copies is for when that removal fails or the second
        // listing gives no answer.
        QString failure;
        QStringList sent;
    };
    const QString twoCopies = QStringLiteral("The edit left two copies of this routine on Hermes, old and new. Remove one in Hermes.");
    const QList<Row> rows{
        {"the old job went after all", actions({listing({job("new")})}), {}, QString(),
         {"list ", "add  Morning ", "remove old", "list "}},
        {"back to the old job alone", actions({listing({job("old"), job("new")})}), actions({done}), "Hermes says no",
         {"list ", "add  Morning ", "remove old", "list ", "remove new"}},
        {"neither could be removed", actions({listing({job("old"), job("new")})}), failed, twoCopies,
         {"list ", "add  Morning ", "remove old", "list ", "remove new"}},
        {"the relisting failed", failed, {}, twoCopies, {"list ", "add  Morning ", "remove old", "list "}},
    };
    for (const Row &row : rows) {
        QList<QJsonArray> calls{start, add, failed, row.relist};
        // An empty array means that no fifth request is expected, so no script is queued for it.
        if (!row.removeNew.isEmpty())
            calls.append(row.removeNew);
        BackendHarness harness = cronHarness(calls);
        QString failure;
        try {
            // A throwing edit leaves this comparison unfinished and goes to the handler. If a row
            // that should fail succeeds instead, failure stays empty and the check below reports
            // it.
            EXPECT_EQ(runSync(harness.backend->updateRoutine(QStringLiteral("old"), draft())).id, "new") << row.name;
        } catch (...) {
            failure = describeError(std::current_exception());
        }
        EXPECT_EQ(failure, row.failure) << row.name;
        EXPECT_EQ(cronActions(harness), row.sent) << row.name;
    }
}

TEST(HermesTUIBackendRoutinesTest, pausesResumesAndDeletes)
{
    // Four requests are scripted: a resume without a job in its reply, a refused pause, a removal
    // that works, and a removal refused without an error text.
    BackendHarness harness = cronHarness({actions({replyWith(QJsonObject{{"gateway_running", false}})}), actions({refused}),
                                          actions({done}), actions({replyWith(QJsonObject{{"success", false}})})});
    harness.origins.record(QStringLiteral("chat-0"), QStringLiteral("j"), botID);

    // Without a job in the reply the routine is named by its id and reads as enabled.
    const BackendRoutine resumed = runSync(harness.backend->setRoutineEnabled(QStringLiteral("j"), true));
    EXPECT_EQ(resumed.name, "j");
    EXPECT_EQ(resumed.status, BackendRoutineStatus::waitingForScheduler());
    // The reply names no chat; it comes from the origin store.
    EXPECT_EQ(resumed.originSessionID, "chat-0");
    EXPECT_EQ(failureOf(harness.backend->setRoutineEnabled(QStringLiteral("j"), false)), "Hermes says no");
    runSync(harness.backend->deleteRoutine(QStringLiteral("j")));
    // A successful removal also drops the stored origin, so no link to a deleted job remains.
    EXPECT_TRUE(harness.origins.originMap(botID).isEmpty());
    // The refusal for k has no "error" key, so a fixed sentence takes its place.
    EXPECT_EQ(failureOf(harness.backend->deleteRoutine(QStringLiteral("k"))), "Hermes did not remove the routine.");
    EXPECT_EQ(cronActions(harness), (QStringList{"resume j", "pause j", "remove j", "remove k"}));
}

TEST(HermesTUIBackendRoutinesTest, runsAreTheRoutinesSessionsNewestFirst)
{
    // Three rows belong to j1: those with start times 100 and 300 and one without a start time.
    // The j2 row has the wrong id, and the last row has a matching id but no "cron" source, so
    // both are left out although they are newer.
    const QJsonArray rows{
        QJsonObject{{"id", "cron_j1_20250101_080000"}, {"source", "cron"}, {"started_at", 100}},
        QJsonObject{{"id", "cron_j1_20250102_080000"}, {"source", "cron"}},
        QJsonObject{{"id", "cron_j1_20250103_080000"}, {"source", "cron"}, {"started_at", 300}},
        QJsonObject{{"id", "cron_j2_20250103_080000"}, {"source", "cron"}, {"started_at", 400}},
        QJsonObject{{"id", "cron_j1_20250104_080000"}, {"started_at", 500}},
    };
    BackendHarness harness(scenario(actions({gatewayReady}),
                                    {{QStringLiteral("session.list"), actions({replyWith(QJsonObject{{"sessions", rows}})})}}));

    // The limit applies after filtering and sorting: 300 comes first, then 100, and the row
    // without a start time sorts last and is cut off.
    const QList<BackendRoutineRun> runs = runSync(harness.backend->routineRuns(QStringLiteral("j1"), 2));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].id, "cron_j1_20250103_080000");
    EXPECT_EQ(runs[0].sessionID, runs[0].id);
    EXPECT_EQ(runs[0].routineID, "j1");
    EXPECT_EQ(runs[0].startedAt, QDateTime::fromSecsSinceEpoch(300, Qt::UTC));
    // A session row does not tell how the run ended, so the outcome stays unset.
    EXPECT_EQ(runs[0].outcome, std::nullopt);
    EXPECT_EQ(runs[1].id, "cron_j1_20250101_080000");
    // With room for five, the run without a start time is returned as well, which makes three.
    EXPECT_EQ(runSync(harness.backend->routineRuns(QStringLiteral("j1"), 5)).size(), 3);
}
