/*
 * Runs every routine operation through one Hermes request, cron.manage, and turns the job objects
 * in the replies into BackendRoutine values. The calls that change jobs wrap a private coroutine
 * in serialized(); those private coroutines call one another directly and so stay inside the same
 * serialized step. Creating is an add, plus a pause for a disabled draft, and editing is an add
 * followed by a remove, so both can stop halfway and carry repair steps that run without the
 * caller's token. The session a routine came from is kept in m_origins: recorded after an add,
 * forgotten after a remove, and read whenever a routine is built.
 */
#include "HermesTUIBackend.h"

#include "HermesSchedule.h"
#include "HermesTUIParams.h"

#include "BackendError.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QJsonArray>

#include <algorithm>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcHermesTUI)

using HermesTUIParams::CronManageParams;

namespace {

// A next run further back than this means Hermes's scheduler is not running the job.
constexpr qint64 overdueMilliseconds = 300'000;
// Hermes cuts longer prompts down to this many characters and "...".
constexpr qsizetype fullPreviewLength = 100;

// An absent or non-string member gives nullopt, while an empty string is returned as a value.
// Callers that need real text wrap the result in nonBlank.
std::optional<QString> stringMember(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Only a present false is a refusal.
bool isRefused(const QJsonObject &reply)
{
    const QJsonValue success = reply.value(QLatin1String("success"));
    return success.isBool() && !success.toBool();
}

// The fallback is used only when "error" is absent or not a string; an empty error text is kept as
// it is.
BackendError refusal(const QJsonObject &reply, const char *fallback)
{
    return BackendError::server(stringMember(reply, QLatin1String("error")).value_or(QString::fromUtf8(fallback)));
}

// Nullopt means Hermes did not say, which statusOf must not mistake for a stopped gateway.
std::optional<bool> gatewayRunning(const QJsonObject &reply)
{
    const QJsonValue running = reply.value(QLatin1String("gateway_running"));
    return running.isBool() ? std::optional<bool>(running.toBool()) : std::nullopt;
}

// The "jobs" of a listing; none unless it is an array of objects.
std::optional<QList<QJsonObject>> listedJobs(const QJsonObject &reply)
{
    const QJsonValue jobs = reply.value(QLatin1String("jobs"));
    if (!jobs.isArray())
        return std::nullopt;
    // One entry that is not an object discards the whole listing, so jobsByID never works from a
    // partial one. An empty array is a valid listing and gives an empty list, not nullopt.
    QList<QJsonObject> objects;
    for (const QJsonValue &job : jobs.toArray()) {
        if (!job.isObject())
            return std::nullopt;
        objects.append(job.toObject());
    }
    return objects;
}

QJsonObject listParams()
{
    CronManageParams params{QStringLiteral("list")};
    // Disabled jobs have to be listed too: replaceJob takes an ID missing from the listing as a
    // job that is gone.
    params.includeDisabled = true;
    return params.toJson();
}

QJsonObject jobParams(const char *action, const QString &jobID)
{
    CronManageParams params{QString::fromLatin1(action)};
    // For an existing job the name field carries its ID; only createJob puts a display name there.
    params.name = jobID;
    return params.toJson();
}

// For an edit that cannot be shown to have left a single copy. Both IDs are named because the user
// has to find and remove one by hand.
BackendError twoCopies(const QString &oldID, const QString &newID)
{
    return BackendError::server(QStringLiteral("The edit left two copies of this routine on Hermes, %1 and %2. "
                                               "Remove one in Hermes.")
                                    .arg(oldID, newID));
}

// The order of the checks decides the result: a state Hermes reports outright wins over the
// enabled flag, and scheduler trouble is considered only for an enabled job. The second member of
// the pair is the enabled flag, so a job in state "paused" can still carry true there.
std::pair<BackendRoutineStatus, bool> statusOf(const QJsonObject &job, std::optional<bool> running,
                                               const std::optional<QDateTime> &nextRunAt, const QDateTime &now)
{
    const QJsonValue enabledValue = job.value(QLatin1String("enabled"));
    // A job that does not say counts as enabled.
    const bool enabled = enabledValue.isBool() ? enabledValue.toBool() : true;
    const std::optional<QString> state = stringMember(job, QLatin1String("state"));
    if (state == QLatin1String("paused"))
        return {BackendRoutineStatus::paused(), enabled};
    if (state == QLatin1String("completed"))
        return {BackendRoutineStatus::completed(), enabled};
    if (state == QLatin1String("error")) {
        const QString reason = nonBlank(stringMember(job, QLatin1String("last_fire_error"))).value_or(QStringLiteral("error"));
        return {BackendRoutineStatus::disabledByBackend(reason), enabled};
    }
    if (!enabled)
        return {BackendRoutineStatus::paused(), false};
    // Comparing the optional with false matches only a reported false. Writing !running would also
    // catch nullopt and show every job as waiting when the gateway's state is unknown.
    if (running == false)
        return {BackendRoutineStatus::waitingForScheduler(), true};
    // The difference is positive once the run time has passed and negative for a future run. A job
    // due at 12:00:00 is still scheduled at 12:05:00, exactly 300,000 ms later, and waiting one
    // millisecond after that.
    if (nextRunAt && nextRunAt->msecsTo(now) > overdueMilliseconds)
        return {BackendRoutineStatus::waitingForScheduler(), true};
    return {BackendRoutineStatus::scheduled(), true};
}

std::optional<BackendRunOutcome> outcomeOf(const QJsonObject &job)
{
    const std::optional<QString> status = stringMember(job, QLatin1String("last_status"));
    if (status == QLatin1String("ok") || status == QLatin1String("success"))
        return BackendRunOutcome::ok();
    if (status == QLatin1String("skipped"))
        return BackendRunOutcome::skipped();
    // A missing or unfamiliar status gives no outcome, rather than counting as a failure.
    if (status != QLatin1String("error") && status != QLatin1String("failed"))
        return std::nullopt;
    // A failure to fire comes before a failure to deliver. The delivery error is passed on
    // unfiltered and may be nullopt, leaving a failure without a reason.
    if (const std::optional<QString> fireError = nonBlank(stringMember(job, QLatin1String("last_fire_error"))))
        return BackendRunOutcome::failed(fireError);
    return BackendRunOutcome::failed(stringMember(job, QLatin1String("last_delivery_error")));
}

// Nullopt when the job names no target, false for "local". For another target the last delivery
// error decides: with the error "timeout" the answer is false, with a blank or missing one it is
// true.
std::optional<bool> deliveredElsewhere(const QJsonObject &job)
{
    const std::optional<QString> deliver = nonBlank(stringMember(job, QLatin1String("deliver")));
    if (!deliver)
        return std::nullopt;
    if (*deliver == QLatin1String("local"))
        return false;
    return !nonBlank(stringMember(job, QLatin1String("last_delivery_error")));
}

} // namespace

// Gives nullopt only for a job without a usable ID, and leaves the reaction to the caller:
// routines() skips such a job, jobRoutine throws. Origins, gateway state and time are passed in so
// that one listing judges all its jobs by the same values.
std::optional<BackendRoutine> HermesTUIBackend::routineFromJob(const QJsonObject &job,
                                                               const QMap<QString, QString> &origins,
                                                               std::optional<bool> running, const QDateTime &now)
{
    const std::optional<QString> id = stringMember(job, QLatin1String("job_id"));
    if (!id || id->isEmpty())
        return std::nullopt;
    BackendRoutine routine;
    routine.id = *id;
    routine.name = nonBlank(stringMember(job, QLatin1String("name"))).value_or(*id);
    routine.prompt = nonBlank(stringMember(job, QLatin1String("prompt_preview")));
    // Has to be parsed before the timing and the status, which both take it as input.
    routine.nextRunAt = parseBackendDate(job.value(QLatin1String("next_run_at")));
    routine.timing =
        HermesSchedule::timing(stringMember(job, QLatin1String("schedule")).value_or(QString()), routine.nextRunAt);
    std::tie(routine.status, routine.isEnabled) = statusOf(job, running, routine.nextRunAt, now);
    routine.lastRun = BackendRunCompletion::fromLastRun(job);
    routine.lastOutcome = outcomeOf(job);
    if (const auto origin = origins.constFind(*id); origin != origins.constEnd())
        routine.originSessionID = *origin;
    routine.allowedActions = {BackendRoutineActions::pause, BackendRoutineActions::resume, BackendRoutineActions::delete_};
    // Offers editing under the same test that replaceJob applies again to a fresh listing, since
    // the job may have changed in between.
    if (isRecreatable(job))
        routine.allowedActions = {routine.allowedActions, BackendRoutineActions::edit};
    routine.deliveredElsewhere = deliveredElsewhere(job);
    return routine;
}

// An edit adds a new job and removes the old one, so whatever Nemba cannot read back or set again
// would be lost. This holds for a prompt cut short and for a foreign delivery target.
bool HermesTUIBackend::isRecreatable(const QJsonObject &job)
{
    if (const std::optional<QString> preview = stringMember(job, QLatin1String("prompt_preview"))) {
        // Both conditions are needed. A cut prompt shows 100 characters plus "...", 103 in all,
        // and is rejected; a complete prompt such as "Wait..." also ends in dots but has only 7
        // characters and passes.
        if (preview->endsWith(QLatin1String("...")) && characterCount(*preview) > fullPreviewLength)
            return false;
    }
    // createJob sets the target to "local", so any other target would not survive an edit. No
    // target at all is accepted.
    const std::optional<QString> deliver = nonBlank(stringMember(job, QLatin1String("deliver")));
    return !deliver || *deliver == QLatin1String("local");
}

QCoro::Task<QJsonObject> HermesTUIBackend::cronManage(QJsonObject params, CancellationToken token)
{
    co_return co_await request(QStringLiteral("cron.manage"), std::move(params), std::move(token));
}

BackendRoutine HermesTUIBackend::jobRoutine(const QJsonObject &reply, const QString &jobID)
{
    const QJsonValue job = reply.value(QLatin1String("job"));
    // A reply without a job object still yields a routine: the stub holds just the ID, which then
    // also serves as the name, and the other fields take their defaults.
    const QJsonObject object = job.isObject() ? job.toObject() : QJsonObject{{QStringLiteral("job_id"), jobID}};
    std::optional<BackendRoutine> routine =
        routineFromJob(object, m_origins.originMap(m_id), gatewayRunning(reply), m_now());
    // Reached when the reply does hold a job object but that object has no job_id; the known jobID
    // is not filled in for it.
    if (!routine)
        throw BackendError::badResponse(QStringLiteral("Hermes returned a routine without an id."));
    return std::move(*routine);
}

QCoro::Task<QList<BackendRoutine>> HermesTUIBackend::routines(CancellationToken token)
{
    const QJsonObject params = listParams();
    const QJsonObject reply = co_await cronManage(params, std::move(token));
    // A refusal lists nothing rather than failing.
    const QList<QJsonObject> jobs = listedJobs(reply).value_or(QList<QJsonObject>());
    // Read once, after the reply has arrived, so origins recorded while the request was under way
    // are included.
    const QMap<QString, QString> origins = m_origins.originMap(m_id);
    const std::optional<bool> running = gatewayRunning(reply);
    const QDateTime now = m_now();
    QList<BackendRoutine> routines;
    for (const QJsonObject &job : jobs) {
        if (std::optional<BackendRoutine> routine = routineFromJob(job, origins, running, now))
            routines.append(std::move(*routine));
    }
    co_return routines;
}

// The strict counterpart of routines(): a refusal, a malformed listing or a job without an ID
// throws. replaceJob draws conclusions from an ID being absent, so an incomplete answer must not
// pass for a complete one.
QCoro::Task<QHash<QString, QJsonObject>> HermesTUIBackend::jobsByID(CancellationToken token)
{
    const QJsonObject params = listParams();
    const QJsonObject reply = co_await cronManage(params, std::move(token));
    const std::optional<QList<QJsonObject>> jobs = listedJobs(reply);
    if (isRefused(reply) || !jobs)
        throw BackendError::badResponse(QStringLiteral("Hermes did not list its jobs."));
    QHash<QString, QJsonObject> byID;
    for (const QJsonObject &job : *jobs) {
        const std::optional<QString> id = nonBlank(stringMember(job, QLatin1String("job_id")));
        if (!id)
            throw BackendError::badResponse(QStringLiteral("Hermes listed a job without an id."));
        // Should an ID be listed twice, the later job replaces the earlier one.
        byID.insert(*id, job);
    }
    co_return byID;
}

QCoro::Task<BackendRoutine> HermesTUIBackend::createRoutine(BackendRoutineDraft draft, CancellationToken token)
{
    // Not a coroutine: GCC 12 destroys a lambda made inside a co_await expression twice.
    return serialized<BackendRoutine>([this, draft, token] { return createJob(draft, token); }, token);
}

// Shared by createRoutine and replaceJob. It either returns the finished routine or throws after
// trying to remove what it had added.
QCoro::Task<BackendRoutine> HermesTUIBackend::createJob(BackendRoutineDraft draft, CancellationToken token)
{
    // Rejected before anything is sent, so there is nothing to undo.
    if (nonBlank(draft.description))
        throw BackendError::unsupported(QStringLiteral("Hermes routines have no description."));
    CronManageParams add{QStringLiteral("add")};
    add.name = draft.name;
    add.schedule = HermesSchedule::hermesSchedule(draft.timing);
    add.prompt = draft.prompt;
    add.deliver = QStringLiteral("local");
    const QJsonObject params = add.toJson();
    const QJsonObject reply = co_await cronManage(params, token);
    // Without an ID there is nothing to hand to cleanUpJob, so this throws at once.
    const std::optional<QString> jobID = nonBlank(stringMember(reply, QLatin1String("job_id")));
    if (isRefused(reply) || !jobID)
        throw refusal(reply, "Hermes did not create the routine.");

    // The job exists on Hermes from here on: a failure removes it again.
    std::exception_ptr failure;
    // C++ does not allow co_await inside a catch handler. The failure is therefore stored here and
    // the repair happens after the block.
    try {
        // Recorded before jobRoutine runs, which reads the origins; in the other order the
        // returned routine would lack its origin session.
        if (draft.originSessionID)
            m_origins.record(*draft.originSessionID, *jobID, m_id);
        BackendRoutine routine = jobRoutine(reply, *jobID);
        if (draft.isEnabled)
            co_return routine;
    } catch (...) {
        failure = std::current_exception();
    }
    // No failure at this point means the draft is disabled. The add carries no such flag, so the
    // job is created first and paused by a second request, whose reply supplies the returned
    // routine.
    if (!failure) {
        try {
            co_return co_await setJobEnabled(*jobID, false, token);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Returns only if the job was removed, and then the original failure goes to the caller.
    // Otherwise cleanUpJob throws its own error, which describes both failures.
    co_await cleanUpJob(*jobID, failure);
    std::rethrow_exception(failure);
}

QCoro::Task<> HermesTUIBackend::cleanUpJob(QString jobID, std::exception_ptr cause)
{
    // The caller's cancellation must not stop the repair.
    std::exception_ptr removal;
    try {
        // Also drops the origin that createJob may have recorded.
        co_await removeJob(jobID, {});
    } catch (...) {
        removal = std::current_exception();
    }
    if (!removal)
        co_return;
    // Passing all three texts in one arg() call fills the places in a single pass, so a "%2"
    // inside an error text is not replaced in turn.
    throw BackendError::server(QStringLiteral("Hermes created routine %1 but Nemba could not finish setting it up (%2) "
                                              "or remove it (%3). Remove it in Hermes.")
                                   .arg(jobID, describeError(cause), describeError(removal)));
}

QCoro::Task<BackendRoutine> HermesTUIBackend::setRoutineEnabled(QString routineID, bool enabled, CancellationToken token)
{
    return serialized<BackendRoutine>(
        [this, routineID, enabled, token] { return setJobEnabled(routineID, enabled, token); }, token);
}

QCoro::Task<BackendRoutine> HermesTUIBackend::setJobEnabled(QString jobID, bool enabled, CancellationToken token)
{
    const QJsonObject params = jobParams(enabled ? "resume" : "pause", jobID);
    const QJsonObject reply = co_await cronManage(params, std::move(token));
    if (isRefused(reply))
        throw refusal(reply, "Hermes did not change the routine.");
    co_return jobRoutine(reply, jobID);
}

QCoro::Task<> HermesTUIBackend::deleteRoutine(QString routineID, CancellationToken token)
{
    return serialized<void>([this, routineID, token] { return removeJob(routineID, token); }, token);
}

// Counts as successful once Hermes accepts the removal. The origin is forgotten only after that,
// so a refused removal leaves it in place.
QCoro::Task<> HermesTUIBackend::removeJob(QString jobID, CancellationToken token)
{
    const QJsonObject params = jobParams("remove", jobID);
    const QJsonObject reply = co_await cronManage(params, std::move(token));
    if (isRefused(reply))
        throw refusal(reply, "Hermes did not remove the routine.");
    try {
        m_origins.forget(jobID, m_id);
    } catch (...) {
        // The job is gone either way; a stale origin names no routine.
        logError(QStringLiteral("cron origin not forgotten for job %1: %2").arg(jobID, describeError(std::current_exception())),
                 lcHermesTUI());
    }
}

QCoro::Task<BackendRoutine> HermesTUIBackend::updateRoutine(QString routineID, BackendRoutineDraft draft,
                                                            CancellationToken token)
{
    return serialized<BackendRoutine>(
        [this, routineID, draft, token] { return replaceJob(routineID, draft, token); }, token);
}

// Replaces the job instead of changing it, so the returned routine has a new ID. The new job is
// added before the old one is removed: if the add fails, the old routine is untouched.
QCoro::Task<BackendRoutine> HermesTUIBackend::replaceJob(QString oldID, BackendRoutineDraft draft, CancellationToken token)
{
    const QHash<QString, QJsonObject> jobs = co_await jobsByID(token);
    const auto job = jobs.constFind(oldID);
    if (job == jobs.constEnd())
        throw BackendError::server(QStringLiteral("This routine is no longer on Hermes."));
    if (!isRecreatable(*job))
        throw BackendError::unsupported(
            QStringLiteral("Nemba can only rewrite a Hermes routine it could recreate: one whose prompt is shown in "
                           "full and that delivers nowhere but Nemba."));
    // A throw from here needs no repair in this method, since createJob cleans up after itself.
    const BackendRoutine created = co_await createJob(draft, token);

    // From here on the repair steps ignore the caller's cancellation.
    std::exception_ptr removal;
    try {
        co_await removeJob(oldID, {});
        co_return created;
    } catch (...) {
        // An error does not prove that the old job still exists, as the reply may have been lost
        // after Hermes acted. The listing below settles it.
        removal = std::current_exception();
    }
    std::optional<QHash<QString, QJsonObject>> listed;
    try {
        listed = co_await jobsByID({});
    } catch (...) {
        // Without a listing nothing tells which copies remain, so no further removal is tried and
        // both IDs are named.
        throw twoCopies(oldID, created.id);
    }
    // The removal took effect after all.
    if (!listed->contains(oldID))
        co_return created;
    // The old job is still there, so the new one is taken back to undo the edit as a whole.
    bool newRemoved = false;
    try {
        co_await removeJob(created.id, {});
        newRemoved = true;
    } catch (...) {
        setAside(lcHermesTUI(), "Removing the routine's new copy");
    }
    // Only the old routine is left, as before the edit, so the reason its removal failed is the
    // error to report.
    if (newRemoved)
        std::rethrow_exception(removal);
    throw twoCopies(oldID, created.id);
}

// Hermes's routine sessions serve as the runs: each session of this routine becomes one run with
// the session's ID.
QCoro::Task<QList<BackendRoutineRun>> HermesTUIBackend::routineRuns(QString routineID, qint64 limit,
                                                                    CancellationToken token)
{
    QList<BackendSession> sessions = co_await listSessionsOfOrigin(BackendSessionOrigin::routine, std::move(token));
    // A session whose ID yields no routine ID holds nullopt, which differs from every string, so
    // it is dropped as well.
    sessions.removeIf([&routineID](const BackendSession &session) { return session.routineID != routineID; });
    // Newest first; a session without a date counts as the oldest.
    std::stable_sort(sessions.begin(), sessions.end(), [](const BackendSession &a, const BackendSession &b) {
        // Two undated sessions compare as equal, which keeps the ordering valid for the sort and
        // leaves them in listed order. Sessions at 10:00, undated and 12:00 come out as 12:00,
        // 10:00, undated.
        return a.updatedAt && (!b.updatedAt || *a.updatedAt > *b.updatedAt);
    });
    QList<BackendRoutineRun> runs;
    for (const BackendSession &session : std::as_const(sessions)) {
        // Checked before appending, so a limit of zero or less gives an empty list.
        if (runs.size() >= limit)
            break;
        BackendRoutineRun run;
        run.id = session.id;
        run.sessionID = session.id;
        run.routineID = routineID;
        // sessionFromRow fills updatedAt from the row's started_at, so this is indeed the start.
        run.startedAt = session.updatedAt;
        runs.append(std::move(run));
    }
    co_return runs;
}

} // namespace nemba
