/*
 * Tests how OpenClaw's cron jobs are read as routines and how routine requests go out as gateway
 * calls. The record tests hand JSON straight to the conversion functions, mostly as tables that
 * pair an input with its expected result. The fixture tests go through a backend to a fake
 * gateway, compare the parameters of the last call and check how the reply is read. Several
 * handlers capture a local variable by reference, so changing that variable changes the next
 * answer, and it has to outlive the calls.
 */
#include "OpenClawBackend.h"
#include "OpenClawRoutines.h"
#include "OpenClawTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Qt writes object keys in sorted order, so expected texts list them alphabetically however the
// code inserted them. A value that is no object would print as {}.
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QDateTime utc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// A job's allowed actions depend on the methods the gateway offers. These four together give the
// full set, which the tests see as the raw value 31.
const QSet<QString> everyMethod{QStringLiteral("cron.add"), QStringLiteral("cron.update"), QStringLiteral("cron.remove"),
                                QStringLiteral("cron.run")};

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. For an unreadable
// job a default routine is returned, so the caller's comparisons still run and no empty optional
// is read.
BackendRoutine routineOf(const char *job, const QSet<QString> &methods = everyMethod)
{
    std::optional<BackendRoutine> routine = openclaw::routineFromJob(json(job), methods);
    EXPECT_TRUE(routine) << job;
    return routine.value_or(BackendRoutine());
}

BackendRoutineDraft draft(BackendRoutineTiming timing)
{
    BackendRoutineDraft made;
    made.name = QStringLiteral("Digest");
    made.prompt = QStringLiteral("Summarise the news");
    made.timing = std::move(timing);
    made.isEnabled = true;
    return made;
}

// Numbers the ids by position in the whole list: jobsFrom(200, 200) gives j200 to j399, so an id
// tells which page it came from.
QJsonArray jobsFrom(int first, int count)
{
    QJsonArray jobs;
    for (int i = first; i < first + count; ++i)
        jobs.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("j%1").arg(i)}});
    return jobs;
}

class OpenClawRoutinesTest : public ::testing::Test
{
protected:
    OpenClawRoutinesTest()
    {
        // The routine methods are added for each test before the backend exists; a test that needs
        // one missing takes it out again.
        gateway.methods += QStringList(everyMethod.begin(), everyMethod.end());
        gateway.methods.append(QStringLiteral("cron.runs"));
        backend = OpenClawBackend::create(BackendID{QStringLiteral("bot")},
                                          BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()},
                                          gateway.endpoint(), QString(), QStringLiteral("main"), fixedIdentity(), clock);
    }

    // Looks at the latest call of whatever method, so it has to be read before the next request
    // goes out, and at least one call must have been made.
    QJsonObject lastParams() const { return gateway.calls().last().params.toObject(); }

    ManualClock clock;
    FakeOpenClawGateway gateway;
    std::shared_ptr<OpenClawBackend> backend;
};

} // namespace

TEST(OpenClawRoutineRecords, JobsReadAsRoutines)
{
    const BackendRoutine full = routineOf(R"({"id":" j1 ","displayName":" ","name":"Digest","description":"Daily",
        "payload":{"kind":"agentTurn","message":"","text":"ignored"},"schedule":{"kind":"cron","expr":"0 9 * * *","tz":"Europe/Berlin"},
        "state":{"nextRunAtMs":1800000000000,"lastRunAtMs":1700000000,"lastRunStatus":"error","lastStatus":"ok","lastError":"boom"},
        "sessionKey":"agent:main:s1","createdAtMs":1700000000500,"updatedAtMs":"later"})");
    EXPECT_EQ(full.id, QStringLiteral(" j1 "));
    // The blank displayName is passed over in favour of name.
    EXPECT_EQ(full.name, QStringLiteral("Digest"));
    EXPECT_EQ(full.description, QStringLiteral("Daily"));
    // message wins over text even when it is empty; text counts only if message is absent, as in
    // the job j2 below.
    EXPECT_EQ(full.prompt, QString());
    EXPECT_EQ(full.timing, BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), QTimeZone("Europe/Berlin")));
    EXPECT_TRUE(full.isEnabled);
    EXPECT_EQ(full.status, BackendRoutineStatus::scheduled());
    // This time is given in milliseconds, while lastRunAtMs in the same job is a count of seconds
    // in spite of its name. Both have to read as the right instant.
    EXPECT_EQ(full.nextRunAt, utc(1'800'000'000));
    EXPECT_EQ(full.lastRun, BackendRunCompletion::at(utc(1'700'000'000)));
    // lastRunStatus takes precedence over lastStatus, which says ok here, and lastError supplies
    // the reason.
    EXPECT_EQ(full.lastOutcome, BackendRunOutcome::failed(QStringLiteral("boom")));
    EXPECT_EQ(full.originSessionID, QStringLiteral("agent:main:s1"));
    // 31 is 1 + 2 + 4 + 8 + 16, so five actions are allowed.
    EXPECT_EQ(full.allowedActions.rawValue(), 31);
    EXPECT_FALSE(full.isSystemOwned);
    EXPECT_EQ(full.deliveredElsewhere, false);
    EXPECT_EQ(full.createdAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC));
    // The text "later" is no time and leaves the field unset instead of spoiling the job.
    EXPECT_EQ(full.updatedAt, std::nullopt);

    const BackendRoutine bare = routineOf(R"({"id":"j2","payload":{"text":"t"}})", {QStringLiteral("cron.run")});
    // With no name of either kind the id stands in, so a routine has something to show.
    EXPECT_EQ(bare.name, QStringLiteral("j2"));
    EXPECT_EQ(bare.prompt, QStringLiteral("t"));
    EXPECT_EQ(bare.timing, BackendRoutineTiming::other(QString()));
    EXPECT_EQ(bare.lastRun, BackendRunCompletion::unreported());
    EXPECT_EQ(bare.lastOutcome, std::nullopt);
    // With cron.run as the sole method just the bit 8 is left, so the other four actions depend on
    // methods missing here.
    EXPECT_EQ(bare.allowedActions.rawValue(), 8);

    // The gateway stamps a run with its start and, once it has ended, its duration.
    const struct
    {
        const char *state;
        // The end of the run: 1700000000000 plus 4400 ms gives 1700000004.4 s. A negative duration
        // or one given as a string is ignored and the start is used, while a duration without a
        // start reports nothing.
        BackendRunCompletion lastRun;
    } runs[] = {
        {R"({"lastRunAtMs":1700000000000,"lastDurationMs":4400})", BackendRunCompletion::at(utc(1'700'000'004).addMSecs(400))},
        {R"({"lastRunAtMs":1700000000000,"lastDurationMs":-5})", BackendRunCompletion::at(utc(1'700'000'000))},
        {R"({"lastRunAtMs":1700000000000,"lastDurationMs":"4400"})", BackendRunCompletion::at(utc(1'700'000'000))},
        {R"({"lastDurationMs":4400})", BackendRunCompletion::unreported()},
    };
    for (const auto &test : runs) {
        // Kept in a named variable because constData() points into its buffer, which has to live
        // until the job is parsed.
        const QByteArray text = QByteArray(R"({"id":"a","state":)") + test.state + "}";
        EXPECT_EQ(routineOf(text.constData()).lastRun, test.lastRun) << test.state;
    }

    // The id has to be present and a string, since later calls refer to the job by it.
    for (const char *unreadable : {R"({"id":5})", R"({"name":"x"})"})
        EXPECT_FALSE(openclaw::routineFromJob(json(unreadable), everyMethod)) << unreadable;
    EXPECT_FALSE(openclaw::routineFromJob(QJsonValue(QStringLiteral("j")), everyMethod));
}

TEST(OpenClawRoutineRecords, StatusOutcomeOwnershipAndDelivery)
{
    const struct
    {
        // The rows fix the precedence: disabled by the backend comes before paused, and paused
        // before running. The first job meets all three conditions and still reads as disabled,
        // with a default reason because its autoDisabled object gives none.
        const char *job;
        // Values of the wrong type are ignored: "no" does not pause a job, autoDisabled must be an
        // object, and a runningAtMs given as a string does not mean that it runs.
        BackendRoutineStatus status;
    } statuses[] = {
        {R"({"id":"a","enabled":false,"state":{"autoDisabled":{},"runningAtMs":1}})", BackendRoutineStatus::disabledByBackend(QStringLiteral("disabled"))},
        {R"({"id":"a","state":{"autoDisabled":{"reason":"too many errors"}}})", BackendRoutineStatus::disabledByBackend(QStringLiteral("too many errors"))},
        {R"({"id":"a","enabled":false,"state":{"runningAtMs":1}})", BackendRoutineStatus::paused()},
        {R"({"id":"a","enabled":"no","state":{"runningAtMs":1}})", BackendRoutineStatus::running()},
        {R"({"id":"a","state":{"autoDisabled":true,"runningAtMs":"1"}})", BackendRoutineStatus::scheduled()},
    };
    for (const auto &test : statuses)
        EXPECT_EQ(routineOf(test.job).status, test.status) << test.job;

    const struct
    {
        const char *state;
        // Unset when the status is not understood. In the last row OK does not match because case
        // counts, and the valid lastStatus beside it is not used instead, for lastRunStatus is
        // present.
        std::optional<BackendRunOutcome> outcome;
    } outcomes[] = {
        {R"({"lastStatus":"ok"})", BackendRunOutcome::ok()},
        {R"({"lastRunStatus":"skipped","lastStatus":"ok"})", BackendRunOutcome::skipped()},
        {R"({"lastRunStatus":"error"})", BackendRunOutcome::failed()},
        {R"({"lastRunStatus":"error","lastError":""})", BackendRunOutcome::failed(QString())},
        {R"({"lastRunStatus":"OK","lastStatus":"ok"})", std::nullopt},
    };
    for (const auto &test : outcomes) {
        const QByteArray job = QByteArray(R"({"id":"a","state":)") + test.state + "}";
        EXPECT_EQ(routineOf(job.constData()).lastOutcome, test.outcome) << test.state;
    }

    const struct
    {
        std::optional<QString> kind;
        std::optional<QString> declarationKey;
        std::optional<QString> description;
        // One sign is enough: a known kind in its exact case, a declaration key that is not blank,
        // or a marker anywhere in the description. The marker is case-sensitive too.
        bool managed;
    } ownership[] = {
        {QStringLiteral("heartbeat"), std::nullopt, std::nullopt, true},
        {QStringLiteral("skillCollectionReview"), std::nullopt, std::nullopt, true},
        {QStringLiteral("Heartbeat"), std::nullopt, std::nullopt, false},
        {std::nullopt, QStringLiteral("k"), std::nullopt, true},
        {std::nullopt, QStringLiteral(" "), std::nullopt, false},
        {std::nullopt, std::nullopt, QStringLiteral("x [managed-by=memory-core.dreaming.rem] y"), true},
        {std::nullopt, std::nullopt, QStringLiteral("[managed-by=memory-core.short-term-promotion]"), true},
        {std::nullopt, std::nullopt, QStringLiteral("[MANAGED-BY=memory-core.dreaming.light]"), false},
    };
    for (const auto &test : ownership)
        EXPECT_EQ(openclaw::isManagedJob(test.kind, test.declarationKey, test.description), test.managed)
            << test.kind.value_or("-").toStdString() << test.description.value_or("-").toStdString();
    const BackendRoutine managed = routineOf(R"({"id":"a","description":"[managed-by=memory-core.dreaming.rem]"})");
    // All the methods are offered here, so it is the ownership alone that takes the actions away:
    // the user must not change jobs that the system keeps for itself.
    EXPECT_TRUE(managed.isSystemOwned);
    EXPECT_TRUE(managed.allowedActions.isEmpty());

    const struct
    {
        std::optional<QString> mode;
        std::optional<QString> status;
        // True needs a mode other than none, so a status without a mode does not count. With
        // announce, not-delivered turns it off, but a webhook that failed still counts as going
        // elsewhere.
        bool elsewhere;
    } deliveries[] = {
        {std::nullopt, QStringLiteral("delivered"), false},
        {QStringLiteral("none"), std::nullopt, false},
        {QStringLiteral("announce"), std::nullopt, true},
        {QStringLiteral("announce"), QStringLiteral("not-delivered"), false},
        {QStringLiteral("webhook"), QStringLiteral("failed"), true},
    };
    for (const auto &test : deliveries)
        EXPECT_EQ(openclaw::deliversElsewhere(test.mode, test.status), test.elsewhere) << test.mode.value_or("-").toStdString();
}

TEST(OpenClawRoutineRecords, TimingsBothWays)
{
    const struct
    {
        const char *schedule;
        // A schedule that cannot be read becomes other with its kind kept as the text, so the user
        // can still be told what it is. This covers a number as the at time, an interval of 0, 1.5
        // or 1e300 ms, and a blank cron expression.
        BackendRoutineTiming timing;
    } reads[] = {
        {R"({"kind":"at","at":"2027-01-02T03:04:05Z"})", BackendRoutineTiming::once(utc(1'798'859'045))},
        {R"({"kind":"at","at":"soon"})", BackendRoutineTiming::other(QStringLiteral("at"))},
        {R"({"kind":"at","at":1798859045})", BackendRoutineTiming::other(QStringLiteral("at"))},
        {R"({"kind":"every","everyMs":90000,"anchorMs":1700000000000})", BackendRoutineTiming::every(90s, utc(1'700'000'000))},
        {R"({"kind":"every","everyMs":1000,"anchorMs":1700000000})", BackendRoutineTiming::every(1s, utc(1'700'000'000))},
        {R"({"kind":"every","everyMs":0})", BackendRoutineTiming::other(QStringLiteral("every"))},
        {R"({"kind":"every","everyMs":1.5})", BackendRoutineTiming::other(QStringLiteral("every"))},
        {R"({"kind":"every","everyMs":1e300})", BackendRoutineTiming::other(QStringLiteral("every"))},
        {R"({"kind":"cron","expr":" 0 9 * * * ","tz":"Nowhere/Else"})", BackendRoutineTiming::cron(QStringLiteral(" 0 9 * * * "))},
        {R"({"kind":"cron","expr":" "})", BackendRoutineTiming::other(QStringLiteral("cron"))},
        {R"({"kind":"cron"})", BackendRoutineTiming::other(QStringLiteral("cron"))},
        {R"({"kind":"weekly"})", BackendRoutineTiming::other(QStringLiteral("weekly"))},
        {R"({})", BackendRoutineTiming::other(QString())},
    };
    // The two anchors, 1700000000000 and 1700000000, give the same instant, since milliseconds and
    // seconds are both understood. An unknown time zone costs just the zone: the cron expression
    // survives, with its outer blanks.
    for (const auto &test : reads)
        EXPECT_EQ(openclaw::timingFromSchedule(json(test.schedule)), test.timing) << test.schedule;

    const struct
    {
        // The first timing carries an offset of one hour and 678 ms. It is written in UTC and
        // without the fraction, while the interval of 1500 µs keeps its fraction as 1.5 ms.
        BackendRoutineTiming timing;
        const char *schedule;
    } writes[] = {
        {BackendRoutineTiming::once(QDateTime::fromMSecsSinceEpoch(1'798'859'045'678, QTimeZone(3600))),
         R"({"at":"2027-01-02T03:04:05Z","kind":"at"})"},
        {BackendRoutineTiming::every(90s), R"({"everyMs":90000,"kind":"every"})"},
        {BackendRoutineTiming::every(1500us, utc(1'700'000'000)), R"({"anchorMs":1700000000000,"everyMs":1.5,"kind":"every"})"},
        {BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), QTimeZone("Europe/Berlin")),
         R"({"expr":"0 9 * * *","kind":"cron","tz":"Europe/Berlin"})"},
        {BackendRoutineTiming::cron(QStringLiteral("0 9 * * *")), R"({"expr":"0 9 * * *","kind":"cron"})"},
    };
    // Without a time zone the tz key is left out and not written as null or empty, as the last row
    // shows.
    for (const auto &test : writes)
        EXPECT_EQ(compact(openclaw::scheduleFromTiming(test.timing)), QString::fromUtf8(test.schedule));
}

TEST(OpenClawRoutineRecords, NextOffsetAndRunEntries)
{
    const struct
    {
        const char *reply;
        // The offset at which the page was requested; jobs is the number of entries that came
        // back.
        std::int64_t offset;
        qsizetype jobs;
        // An empty page ends the listing even if hasMore is true, or it would loop for ever. With
        // hasMore a whole nextOffset is followed, and 7.5 is replaced by offset plus jobs, 0 + 3 =
        // 3.
        std::optional<std::int64_t> next;
    } offsets[] = {
        {R"({"hasMore":true,"nextOffset":7})", 0, 0, std::nullopt},
        {R"({"hasMore":true,"nextOffset":7})", 0, 3, 7},
        {R"({"hasMore":true,"nextOffset":7.5})", 0, 3, 3},
        {R"({"hasMore":false})", 0, 200, std::nullopt},
        {R"({"total":500})", 200, 200, 400},
        {R"({"total":400})", 200, 200, std::nullopt},
        {R"({"total":500})", 200, 150, std::nullopt},
        {R"({"nextOffset":150})", 0, 150, std::nullopt},
        {R"({})", 200, 200, 400},
    };
    // Without hasMore, a full page of 200 suggests more: 200 + 200 = 400 lies below a total of
    // 500, so 400 comes next, but a total of 400 ends it. A page of 150 is short and ends the
    // listing whatever total or nextOffset say.
    for (const auto &test : offsets)
        EXPECT_EQ(openclaw::nextCronOffset(json(test.reply), test.offset, test.jobs), test.next) << test.reply << test.jobs;

    const auto run = [](const char *entry) { return openclaw::runFromEntry(json(entry), QStringLiteral("job")); };
    const std::optional<BackendRoutineRun> full =
        run(R"({"ts":1700000000123.9,"runAtMs":1,"status":"error","error":" ","durationMs":2000,"sessionKey":"s","summary":"done"})");
    ASSERT_TRUE(full);
    // Without a runId the id is made from the routine and the start time, so it stays the same
    // each time the run is listed. The fraction of ts is cut off, not rounded: 123.9 becomes 123.
    EXPECT_EQ(full->id, QStringLiteral("job:1700000000123"));
    EXPECT_EQ(full->routineID, QStringLiteral("job"));
    // ts wins over runAtMs, which would put the run in 1970.
    EXPECT_EQ(full->startedAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC));
    // The start plus the duration: 1700000000123 + 2000 = 1700000002123.
    EXPECT_EQ(full->finishedAt, QDateTime::fromMSecsSinceEpoch(1'700'000'002'123, Qt::UTC));
    // The error text is blank and counts as none, so the failure carries no message.
    EXPECT_EQ(full->outcome, BackendRunOutcome::failed());
    EXPECT_EQ(full->sessionID, QStringLiteral("s"));
    EXPECT_EQ(full->summary, QStringLiteral("done"));
    const std::optional<BackendRoutineRun> fallback = run(R"({"runAtMs":1700000000,"runId":"r1","status":"skipped","durationMs":1.5})");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->id, QStringLiteral("r1"));
    EXPECT_EQ(fallback->startedAt, utc(1'700'000'000));
    // A duration of 1.5 is not a whole number, so the end stays unknown while the rest of the run
    // is kept.
    EXPECT_EQ(fallback->finishedAt, std::nullopt);
    EXPECT_EQ(fallback->outcome, BackendRunOutcome::skipped());
    // A ts of the wrong type makes the entry unreadable, even though a runAtMs stands beside it.
    for (const char *unreadable : {R"({"ts":"1","runAtMs":1})", R"({"status":"ok"})"})
        EXPECT_FALSE(run(unreadable)) << unreadable;
}

TEST_F(OpenClawRoutinesTest, ListingRestartsWhenTheRevisionChangesAndGivesUpOnTheThirdChange)
{
    // Goes up on each second page. The passes see the revisions 0 and 1, then 1 and 2, then 2 and
    // 3, so no pass ever finds the list unchanged.
    int revision = 0;
    gateway.on(QStringLiteral("cron.list"), [&](const FakeOpenClawCall &call) {
        const int offset = call.params.toObject().value(QStringLiteral("offset")).toInt();
        // Each pass's second page carries a newer revision than its first.
        call.ok(QJsonObject{{QStringLiteral("jobs"), jobsFrom(offset, 200)},
                            {QStringLiteral("snapshotRevision"), QString::number(offset == 0 ? revision : ++revision)},
                            {QStringLiteral("hasMore"), true}});
    });
    const QString error = waitError(observe(backend->routines()));
    EXPECT_EQ(error, QStringLiteral("OpenClaw's job list kept changing while it was read."));
    // Three passes of two pages each; the third change ends the attempt instead of starting a
    // fourth pass.
    EXPECT_EQ(gateway.methodsCalled().count(QStringLiteral("cron.list")), 6);
    EXPECT_EQ(gateway.calls().first().params.toObject(),
              json(R"({"agentId":"main","includeDisabled":true,"limit":200,"offset":0})"));
    // Watching for cron changes is on although the listing itself failed.
    EXPECT_TRUE(backend->isWatchingCron());
}

TEST_F(OpenClawRoutinesTest, ListingFollowsPagesAndStopsWhenTheOffsetDoesNotGrow)
{
    // Records the offsets asked for, which shows the path through the pages as well as its end.
    QList<int> offsets;
    gateway.on(QStringLiteral("cron.list"), [&](const FakeOpenClawCall &call) {
        const int offset = call.params.toObject().value(QStringLiteral("offset")).toInt();
        offsets.append(offset);
        // A page without a revision is never compared; the third page names itself again.
        QJsonObject page{{QStringLiteral("jobs"), jobsFrom(offset, 200)}, {QStringLiteral("hasMore"), true},
                         {QStringLiteral("nextOffset"), std::min(offset + 200, 400)}};
        if (offset == 0)
            page.insert(QStringLiteral("snapshotRevision"), QStringLiteral("a"));
        call.ok(page);
    });
    const QList<BackendRoutine> routines = runSync(backend->routines());
    // The handler offers 200, then 400, then 400 again. An offset that does not grow would fetch
    // the same page for ever, so the listing stops there.
    EXPECT_EQ(offsets, (QList<int>{0, 200, 400}));
    // The jobs of the last page are kept even though its nextOffset is refused: 3 times 200 makes
    // 600, ending with j599.
    ASSERT_EQ(routines.size(), 600);
    EXPECT_EQ(routines.last().id, QStringLiteral("j599"));

    // Here the reply is a bare array without paging fields, which is taken as the whole list. The
    // object without an id is skipped and does not fail the listing.
    gateway.on(QStringLiteral("cron.list"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}}, QJsonObject{}, QJsonObject{{QStringLiteral("id"), QStringLiteral("b")}}});
    });
    const QList<BackendRoutine> whole = runSync(backend->routines());
    ASSERT_EQ(whole.size(), 2);
    EXPECT_EQ(whole[1].id, QStringLiteral("b"));
}

TEST_F(OpenClawRoutinesTest, CreateUpdatePauseAndResumeSendTheJobAndReadItBack)
{
    gateway.on(QStringLiteral("cron.add"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("job"), QJsonObject{{QStringLiteral("id"), QStringLiteral("j1")}, {QStringLiteral("name"), QStringLiteral("Digest")}}}});
    });
    // This reply is the job itself, while cron.add above wraps it in a job key; both shapes have
    // to be read.
    gateway.on(QStringLiteral("cron.update"), [](const FakeOpenClawCall &call) {
        const QJsonObject patch = call.params.toObject().value(QStringLiteral("patch")).toObject();
        // Pausing gets a job that cannot be read, to provoke the error checked below.
        if (patch.value(QStringLiteral("enabled")) == QJsonValue(false))
            call.ok(QJsonObject{{QStringLiteral("job"), QJsonValue(5)}});
        else
            call.ok(QJsonObject{{QStringLiteral("id"), QStringLiteral("j1")}, {QStringLiteral("enabled"), true}});
    });

    BackendRoutineDraft created = draft(BackendRoutineTiming::every(90s));
    // A blank description counts as none and is absent from the parameters expected below.
    created.description = QStringLiteral(" ");
    created.originSessionID = QStringLiteral("agent:main:s1");
    const BackendRoutine routine = runSync(backend->createRoutine(created));
    EXPECT_EQ(routine.id, QStringLiteral("j1"));
    // The reply holds just an id and a name, so the actions come from the methods the gateway
    // offers.
    EXPECT_EQ(routine.allowedActions.rawValue(), 31);
    // The draft's 90 seconds go out as 90000 ms. Comparing the whole object also catches a field
    // that should not be there.
    EXPECT_EQ(lastParams(), json(R"({"name":"Digest","agentId":"main","schedule":{"kind":"every","everyMs":90000},
        "sessionTarget":"isolated","wakeMode":"now","payload":{"kind":"agentTurn","message":"Summarise the news"},
        "delivery":{"mode":"none"},"enabled":true,"sessionKey":"agent:main:s1"})"));

    BackendRoutineDraft edited = draft(BackendRoutineTiming::once(utc(1'798'859'045)));
    EXPECT_EQ(runSync(backend->updateRoutine(QStringLiteral("j1"), edited)).id, QStringLiteral("j1"));
    // An edit names cleared fields outright, with an empty description and a null sessionKey,
    // where creating leaves them out. A patch without them would not say that the old values
    // should go.
    EXPECT_EQ(lastParams(), json(R"({"id":"j1","patch":{"name":"Digest","description":"","schedule":{"kind":"at","at":"2027-01-02T03:04:05Z"},
        "payload":{"kind":"agentTurn","message":"Summarise the news"},"sessionKey":null,"enabled":true}})"));

    EXPECT_TRUE(runSync(backend->setRoutineEnabled(QStringLiteral("j1"), true)).isEnabled);
    // Switching a routine on sends nothing but enabled, so its other fields cannot be overwritten
    // by accident.
    EXPECT_EQ(lastParams(), json(R"({"id":"j1","patch":{"enabled":true}})"));
    // The call itself succeeds, but without a readable job the change is not confirmed, so it
    // counts as a failure.
    EXPECT_EQ(waitError(observe(backend->setRoutineEnabled(QStringLiteral("j1"), false))),
              QStringLiteral("OpenClaw did not pause the routine."));

    // A timing the gateway cannot take is refused before anything goes out.
    const qsizetype sent = gateway.calls().size();
    EXPECT_EQ(waitError(observe(backend->updateRoutine(QStringLiteral("j1"), draft(BackendRoutineTiming::other(QStringLiteral("weekly")))))),
              QStringLiteral("OpenClaw cannot take this timing as written: weekly"));
    EXPECT_EQ(waitError(observe(backend->createRoutine(draft(BackendRoutineTiming::other(QStringLiteral("weekly")))))),
              QStringLiteral("OpenClaw cannot take this timing as written: weekly"));
    // Covers both attempts above: neither the update nor the creation has reached the gateway.
    EXPECT_EQ(gateway.calls().size(), sent);
}

TEST_F(OpenClawRoutinesTest, CreatingNeedsTheAddMethod)
{
    gateway.methods.removeAll(QStringLiteral("cron.add"));
    EXPECT_EQ(waitError(observe(backend->createRoutine(draft(BackendRoutineTiming::every(90s))))),
              QStringLiteral("This OpenClaw gateway cannot create routines."));
    // No call was recorded, so the refusal comes from the list of offered methods and not from an
    // answer to cron.add.
    EXPECT_TRUE(gateway.calls().isEmpty());
}

TEST_F(OpenClawRoutinesTest, RunDeleteAndRunsReadTheGatewaysAnswers)
{
    // The handler reads this by reference, so each row of the table can set its own reply without
    // registering a new handler.
    QJsonObject runReply;
    gateway.on(QStringLiteral("cron.run"), [&](const FakeOpenClawCall &call) { call.ok(runReply); });
    const struct
    {
        const char *reply;
        // Known reasons have a text of their own, and an unknown one such as busy is quoted. The
        // last two replies report no refusal, yet they fail as well: ran alone does not confirm a
        // start, and enqueued has to be a real true.
        QString error;
    } runs[] = {
        {R"({"ran":false})", QStringLiteral("OpenClaw did not run the routine.")},
        {R"({"ran":false,"reason":"already-running"})", QStringLiteral("The routine is already running.")},
        {R"({"ran":false,"reason":"disabled"})", QStringLiteral("The routine is paused.")},
        {R"({"ran":false,"reason":"stopped"})", QStringLiteral("OpenClaw's scheduler is stopped.")},
        {R"({"ran":false,"reason":"invalid-spec"})", QStringLiteral("OpenClaw cannot run this routine as it is defined.")},
        {R"({"ran":false,"reason":"not-due"})", QStringLiteral("OpenClaw declined to run the routine now.")},
        {R"({"ran":false,"reason":"busy"})", QStringLiteral("OpenClaw did not run the routine: busy.")},
        {R"({"ran":true})", QStringLiteral("OpenClaw did not say whether the routine ran.")},
        {R"({"runId":"r1","enqueued":"yes"})", QStringLiteral("OpenClaw did not say whether the routine ran.")},
    };
    for (const auto &test : runs) {
        runReply = json(test.reply);
        EXPECT_EQ(waitError(observe(backend->runRoutine(QStringLiteral("j1")))), test.error) << test.reply;
    }
    // The form that counts as started: a runId together with enqueued true.
    runReply = json(R"({"runId":"r1","enqueued":true})");
    const BackendRoutineRun started = runSync(backend->runRoutine(QStringLiteral("j1")));
    EXPECT_EQ(started.id, QStringLiteral("r1"));
    EXPECT_EQ(started.routineID, QStringLiteral("j1"));
    // The run is merely queued at this point, so no start time is claimed.
    EXPECT_EQ(started.startedAt, std::nullopt);
    EXPECT_EQ(lastParams(), json(R"({"id":"j1","mode":"force"})"));

    QJsonValue removeReply = json(R"({"removed":true})");
    gateway.on(QStringLiteral("cron.remove"), [&](const FakeOpenClawCall &call) { call.ok(removeReply); });
    runSync(backend->deleteRoutine(QStringLiteral("j1")));
    EXPECT_EQ(lastParams(), json(R"({"id":"j1"})"));
    // Only a real false means that nothing was removed. The string "no" is not one, so this
    // deletion passes like the first.
    removeReply = json(R"({"removed":"no"})");
    runSync(backend->deleteRoutine(QStringLiteral("j1")));
    removeReply = json(R"({"removed":false})");
    EXPECT_EQ(waitError(observe(backend->deleteRoutine(QStringLiteral("j1")))), QStringLiteral("OpenClaw has no routine j1 to delete."));

    // Three entries, of which one is usable: the second has no time and the third is no object.
    // Both are skipped, which gives the size of 1 checked below.
    QJsonObject runsReply = json(R"({"entries":[{"ts":1700000000,"runId":"r1","status":"ok"},{"status":"ok"},5]})");
    gateway.on(QStringLiteral("cron.runs"), [&](const FakeOpenClawCall &call) { call.ok(runsReply); });
    const struct
    {
        qint64 asked;
        // The limit is held between 1 and 200: 0 and -3 become 1, 50 passes unchanged and 500
        // becomes 200.
        int sent;
    } limits[] = {{0, 1}, {-3, 1}, {50, 50}, {500, 200}};
    for (const auto &test : limits) {
        const QList<BackendRoutineRun> listed = runSync(backend->routineRuns(QStringLiteral("j1"), test.asked));
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].id, QStringLiteral("r1"));
        EXPECT_EQ(lastParams(), (QJsonObject{{QStringLiteral("jobId"), QStringLiteral("j1")}, {QStringLiteral("limit"), test.sent}}));
    }
    // The list stands under the wrong key. A missing entries list is an error, so that it cannot
    // be mistaken for a routine that has not run yet.
    runsReply = json(R"({"runs":[]})");
    EXPECT_EQ(waitError(observe(backend->routineRuns(QStringLiteral("j1"), 5))), QStringLiteral("OpenClaw did not list the routine's runs."));
}

TEST_F(OpenClawRoutinesTest, GatewayRefusalsReachTheCallerUnchanged)
{
    gateway.on(QStringLiteral("cron.list"), [](const FakeOpenClawCall &call) {
        call.error(QStringLiteral("UNAVAILABLE"), QStringLiteral("scheduler offline"));
    });
    // Only the gateway's own message is looked for, so the text around it may change without
    // breaking this test.
    EXPECT_TRUE(waitError(observe(backend->routines())).contains(QStringLiteral("scheduler offline")));
}
