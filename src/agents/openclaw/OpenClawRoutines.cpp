/*
 * Translates between OpenClaw's cron JSON and the BackendRoutine types in both directions, keeping
 * no state between calls. Reading goes through routineFromJob, which gathers timing, status, last
 * run, ownership and allowed actions from one job, and through runFromEntry for one entry of the
 * run history. Writing goes through cronAddParams and cronPatch, which both take their schedule
 * from scheduleFromTiming. Optional values that cannot be read become absent or fall back to a
 * default, while a job without an id or a run without a start is dropped whole. BackendErrors are
 * thrown for a timing that cannot be written and for a run request that was refused or not
 * understood.
 */
#include "OpenClawRoutines.h"
#include "OpenClawPayloads.h"

#include "OpenClawProtocol.h"

#include "BackendError.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace nemba::openclaw {

namespace {

// The spelling must match what routineFromJob looks up in the set when it decides on the allowed
// actions; "cron.add" plays no part there, since it concerns no existing job.
const QStringList routineMethodNames{QStringLiteral("cron.add"), QStringLiteral("cron.update"), QStringLiteral("cron.remove"),
                                     QStringLiteral("cron.run")};
const QStringList managedMarkers{QStringLiteral("[managed-by=memory-core.dreaming.light]"),
                                 QStringLiteral("[managed-by=memory-core.dreaming.rem]"),
                                 QStringLiteral("[managed-by=memory-core.short-term-promotion]")};
// Beyond this QDateTime keeps no date: such a number is read as absent.
constexpr double maxEpochMilliseconds = 8.64e15;
constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// An absent status compares unequal to each name, so it gives no outcome, just like a status that
// is not listed. The error text is used for a failure only and may itself be absent.
std::optional<BackendRunOutcome> outcomeOf(const std::optional<QString> &status, const std::optional<QString> &error)
{
    if (status == QLatin1String("ok"))
        return BackendRunOutcome::ok();
    if (status == QLatin1String("error"))
        return BackendRunOutcome::failed(error);
    if (status == QLatin1String("skipped"))
        return BackendRunOutcome::skipped();
    return std::nullopt;
}

// The order sets the precedence: disabled by the backend, then paused, then running, then
// scheduled. A job with enabled false and a runningAtMs number therefore shows as paused, not
// running.
BackendRoutineStatus statusOf(const QJsonObject &state, bool enabled)
{
    // Only an object counts as the mark; a plain true or a string under this key is passed over.
    // Without a readable reason the text "disabled" stands in.
    const QJsonValue autoDisabled = state.value(QStringLiteral("autoDisabled"));
    if (autoDisabled.isObject())
        return BackendRoutineStatus::disabledByBackend(
            openClawString(autoDisabled.toObject(), QStringLiteral("reason")).value_or(QStringLiteral("disabled")));
    if (!enabled)
        return BackendRoutineStatus::paused();
    if (state.value(QStringLiteral("runningAtMs")).isDouble())
        return BackendRoutineStatus::running();
    return BackendRoutineStatus::scheduled();
}

// The gateway stamps a run with its start and adds how long it took once it
// has ended; the run's session is last touched before that end, so the end is
// what says the run is over.
BackendRunCompletion lastRunEnd(const QJsonObject &state)
{
    const std::optional<QDateTime> startedAt = epochDate(state.value(QStringLiteral("lastRunAtMs")));
    if (!startedAt)
        return BackendRunCompletion::unreported();
    // With a start of 1700000000000 and a duration of 2500 the end is 1700000002500. A missing,
    // negative or oversized duration leaves the start itself as the reported end; the upper bound
    // keeps addMSecs within numbers that can be dates.
    const std::optional<std::int64_t> duration = wholeNumber(state.value(QStringLiteral("lastDurationMs")));
    if (duration && *duration >= 0 && *duration <= maxEpochMilliseconds)
        return BackendRunCompletion::at(startedAt->addMSecs(*duration));
    return BackendRunCompletion::at(*startedAt);
}

} // namespace

QSet<QString> routineMethods(const QSet<QString> &advertised)
{
    QSet<QString> methods;
    for (const QString &method : routineMethodNames) {
        if (advertised.contains(method))
            methods.insert(method);
    }
    return methods;
}

std::optional<QDateTime> epochDate(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // 1700000000 is not above 1e10, so it is taken as seconds and becomes 1700000000000;
    // 1700000000000 is kept as it is. Negative numbers fall on the seconds side too. The range
    // check must come before the cast, because casting a double that does not fit qint64 is
    // undefined.
    const double number = value.toDouble();
    const double milliseconds = std::trunc(number > 1e10 ? number : number * 1000.0);
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) > maxEpochMilliseconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC);
}

// The id is the one field a job must have. The methods set decides which actions the routine
// offers, so it should be the result of routineMethods for the same gateway.
std::optional<BackendRoutine> routineFromJob(const QJsonValue &value, const QSet<QString> &methods)
{
    // toObject gives an empty object for any other kind of value, so the lookups here and on the
    // nested objects below need no checks of their own.
    const QJsonObject job = value.toObject();
    const std::optional<QString> id = openClawString(job, QStringLiteral("id"));
    if (!value.isObject() || !id)
        return std::nullopt;
    const QJsonObject payload = job.value(QStringLiteral("payload")).toObject();
    const QJsonObject state = job.value(QStringLiteral("state")).toObject();
    const std::optional<QString> description = openClawString(job, QStringLiteral("description"));
    const QJsonValue enabled = job.value(QStringLiteral("enabled"));

    BackendRoutine routine;
    routine.id = *id;
    // The first name that is not blank wins: displayName, then name, then the id, so the routine
    // has a name even when the job carries none.
    routine.name = nonBlank(openClawString(job, QStringLiteral("displayName")))
                       .value_or(nonBlank(openClawString(job, QStringLiteral("name"))).value_or(*id));
    routine.description = nonBlank(description);
    // "message" is preferred and "text" is read only when it is absent, so prompts held under
    // either key come through.
    routine.prompt = openClawString(payload, QStringLiteral("message"));
    if (!routine.prompt)
        routine.prompt = openClawString(payload, QStringLiteral("text"));
    routine.timing = timingFromSchedule(job.value(QStringLiteral("schedule")).toObject());
    // A job that does not say counts as enabled. This must be set before statusOf, which takes it
    // to tell paused from scheduled.
    routine.isEnabled = enabled.isBool() ? enabled.toBool() : true;
    routine.status = statusOf(state, routine.isEnabled);
    routine.nextRunAt = epochDate(state.value(QStringLiteral("nextRunAtMs")));
    routine.lastRun = lastRunEnd(state);
    // lastRunStatus takes precedence; lastStatus is consulted only when the former gives no
    // string.
    std::optional<QString> lastStatus = openClawString(state, QStringLiteral("lastRunStatus"));
    if (!lastStatus)
        lastStatus = openClawString(state, QStringLiteral("lastStatus"));
    routine.lastOutcome = outcomeOf(lastStatus, openClawString(state, QStringLiteral("lastError")));
    routine.originSessionID = openClawString(job, QStringLiteral("sessionKey"));
    routine.isSystemOwned = isManagedJob(openClawString(payload, QStringLiteral("kind")),
                                         openClawString(job, QStringLiteral("declarationKey")), description);
    // System-owned routines keep the default set of actions, whatever the gateway advertises. For
    // the others each step carries over the actions gathered so far and adds those its method
    // makes possible: one "cron.update" gives edit, pause and resume together.
    if (!routine.isSystemOwned) {
        BackendRoutineActions actions;
        if (methods.contains(QStringLiteral("cron.update")))
            actions = {actions, BackendRoutineActions::edit, BackendRoutineActions::pause, BackendRoutineActions::resume};
        if (methods.contains(QStringLiteral("cron.run")))
            actions = {actions, BackendRoutineActions::runNow};
        if (methods.contains(QStringLiteral("cron.remove")))
            actions = {actions, BackendRoutineActions::delete_};
        routine.allowedActions = actions;
    }
    routine.deliveredElsewhere = deliversElsewhere(openClawString(job.value(QStringLiteral("delivery")).toObject(), QStringLiteral("mode")),
                                                   openClawString(state, QStringLiteral("lastDeliveryStatus")));
    routine.createdAt = epochDate(job.value(QStringLiteral("createdAtMs")));
    routine.updatedAt = epochDate(job.value(QStringLiteral("updatedAtMs")));
    return routine;
}

// A kind that is known but has unusable details becomes the other case carrying that kind, so the
// routine still appears in the list. Such a timing cannot be written back: scheduleFromTiming
// throws for it.
BackendRoutineTiming timingFromSchedule(const QJsonObject &schedule)
{
    const QString kind = openClawString(schedule, QStringLiteral("kind")).value_or(QString());
    if (kind == QLatin1String("at")) {
        const QJsonValue at = schedule.value(QStringLiteral("at"));
        // Only a string is accepted here; a number under "at" gives the other case.
        const std::optional<QDateTime> date = at.isString() ? parseBackendDate(at) : std::nullopt;
        return date ? BackendRoutineTiming::once(*date) : BackendRoutineTiming::other(kind);
    }
    if (kind == QLatin1String("every")) {
        // 60000 ms becomes 60,000,000,000 ns. The largest interval accepted is 9,223,372,036,854
        // ms, since one more would overflow the multiplication below.
        const std::optional<std::int64_t> every = wholeNumber(schedule.value(QStringLiteral("everyMs")));
        // An interval too long for nanoseconds is no interval we can keep.
        if (!every || *every <= 0 || *every > std::numeric_limits<std::int64_t>::max() / nanosecondsPerMillisecond)
            return BackendRoutineTiming::other(kind);
        return BackendRoutineTiming::every(std::chrono::nanoseconds(*every * nanosecondsPerMillisecond),
                                           epochDate(schedule.value(QStringLiteral("anchorMs"))));
    }
    if (kind == QLatin1String("cron")) {
        const std::optional<QString> expression = nonBlank(openClawString(schedule, QStringLiteral("expr")));
        if (!expression)
            return BackendRoutineTiming::other(kind);
        // The zone stays empty when the job names none or when this system does not know the name;
        // the cron expression is kept in both cases.
        std::optional<QTimeZone> zone;
        if (const std::optional<QString> tz = openClawString(schedule, QStringLiteral("tz"))) {
            const QByteArray zoneID = tz->toUtf8();
            if (QTimeZone::isTimeZoneIdAvailable(zoneID))
                zone = QTimeZone(zoneID);
        }
        return BackendRoutineTiming::cron(*expression, zone);
    }
    return BackendRoutineTiming::other(kind);
}

// The inverse of timingFromSchedule for the three known cases. Times of a single run are written
// in UTC as ISO text, anchors as milliseconds since 1970.
QJsonObject scheduleFromTiming(const BackendRoutineTiming &timing)
{
    if (const auto *once = timing.asOnce())
        return {{QStringLiteral("kind"), QStringLiteral("at")}, {QStringLiteral("at"), once->at.toUTC().toString(Qt::ISODate)}};
    if (const auto *every = timing.asEvery()) {
        const std::int64_t nanoseconds = every->interval.count();
        // Splitting off the remainder keeps whole milliseconds as exact integers. 60,000,000,000
        // ns is written as 60000, while 1,500,000 ns gives whole 1 and rest 500,000 and is written
        // as 1.5.
        const std::int64_t whole = nanoseconds / nanosecondsPerMillisecond;
        const std::int64_t rest = nanoseconds % nanosecondsPerMillisecond;
        QJsonObject schedule{{QStringLiteral("kind"), QStringLiteral("every")}};
        if (rest == 0)
            schedule.insert(QStringLiteral("everyMs"), qint64(whole));
        else
            schedule.insert(QStringLiteral("everyMs"), double(whole) + double(rest) / double(nanosecondsPerMillisecond));
        if (every->anchor)
            schedule.insert(QStringLiteral("anchorMs"), every->anchor->toMSecsSinceEpoch());
        return schedule;
    }
    if (const auto *cron = timing.asCron()) {
        QJsonObject schedule{{QStringLiteral("kind"), QStringLiteral("cron")}, {QStringLiteral("expr"), cron->expression}};
        if (cron->timeZone)
            schedule.insert(QStringLiteral("tz"), QString::fromUtf8(cron->timeZone->id()));
        return schedule;
    }
    // The three known cases have returned by now, so the timing holds the other case and its
    // display text can be quoted.
    throw BackendError::unsupported(QStringLiteral("OpenClaw cannot take this timing as written: ") + timing.asOther()->display);
}

// Description and session key are left out when there is nothing to say, unlike in cronPatch,
// where an omission would leave the old value standing. A draft with an other timing throws before
// any parameters are returned.
QJsonObject cronAddParams(const BackendRoutineDraft &draft, const QString &agentID)
{
    QJsonObject params{{QStringLiteral("name"), draft.name},
                       {QStringLiteral("agentId"), agentID},
                       {QStringLiteral("schedule"), scheduleFromTiming(draft.timing)},
                       {QStringLiteral("sessionTarget"), QStringLiteral("isolated")},
                       {QStringLiteral("wakeMode"), QStringLiteral("now")},
                       {QStringLiteral("payload"),
                        QJsonObject{{QStringLiteral("kind"), QStringLiteral("agentTurn")}, {QStringLiteral("message"), draft.prompt}}},
                       {QStringLiteral("delivery"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("none")}}},
                       {QStringLiteral("enabled"), draft.isEnabled}};
    if (draft.description && !isBlank(*draft.description))
        params.insert(QStringLiteral("description"), *draft.description);
    if (draft.originSessionID)
        params.insert(QStringLiteral("sessionKey"), *draft.originSessionID);
    return params;
}

QJsonObject cronPatch(const BackendRoutineDraft &draft)
{
    // Every field goes, so that a cleared description or chat is cleared on the gateway too.
    const bool hasDescription = draft.description && !isBlank(*draft.description);
    // A blank description goes as an empty string, a missing chat as null. The agent, session
    // target, wake mode and delivery set by cronAddParams are not part of the patch.
    return {{QStringLiteral("name"), draft.name},
            {QStringLiteral("description"), hasDescription ? *draft.description : QString()},
            {QStringLiteral("schedule"), scheduleFromTiming(draft.timing)},
            {QStringLiteral("payload"),
             QJsonObject{{QStringLiteral("kind"), QStringLiteral("agentTurn")}, {QStringLiteral("message"), draft.prompt}}},
            {QStringLiteral("sessionKey"), draft.originSessionID ? QJsonValue(*draft.originSessionID) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("enabled"), draft.isEnabled}};
}

// One sign is enough: a listed payload kind, a declaration key that is not blank, or a marker
// anywhere in the description. The result withholds the actions in routineFromJob, so a wrong
// match would make a user's own routine uneditable.
bool isManagedJob(const std::optional<QString> &payloadKind, const std::optional<QString> &declarationKey,
                  const std::optional<QString> &description)
{
    if (payloadKind == QLatin1String("heartbeat") || payloadKind == QLatin1String("skillCollectionReview"))
        return true;
    if (nonBlank(declarationKey))
        return true;
    return description && std::any_of(managedMarkers.begin(), managedMarkers.end(), [&](const QString &marker) {
               return description->contains(marker, Qt::CaseSensitive);
           });
}

// A mode other than "none" counts as delivery elsewhere until the gateway reports "not-delivered";
// an absent status, as before a first run, therefore gives true.
bool deliversElsewhere(const std::optional<QString> &mode, const std::optional<QString> &lastDeliveryStatus)
{
    if (!mode || *mode == QLatin1String("none"))
        return false;
    return lastDeliveryStatus != QLatin1String("not-delivered");
}

// Returns the offset of the next page, or nothing when the list is done. An empty page ends the
// pass whatever the reply claims, because it would bring no progress.
std::optional<std::int64_t> nextCronOffset(const QJsonObject &reply, std::int64_t offset, qsizetype jobCount)
{
    if (jobCount == 0)
        return std::nullopt;
    // The gateway's own nextOffset is preferred; otherwise the jobs just received are counted on:
    // offset 200 with 200 jobs gives 400.
    const std::int64_t candidate = wholeNumber(reply.value(QStringLiteral("nextOffset"))).value_or(offset + jobCount);
    const QJsonValue hasMore = reply.value(QStringLiteral("hasMore"));
    if (hasMore.isBool())
        return hasMore.toBool() ? std::optional<std::int64_t>(candidate) : std::nullopt;
    // Without a hasMore flag a short page is taken as the last. With total 450 a full page leading
    // to 400 continues, and the 50 jobs that follow end the pass; with total 400 it stops at once,
    // as 400 is not below 400.
    const bool fullPage = jobCount == cronPageSize;
    if (const std::optional<std::int64_t> total = wholeNumber(reply.value(QStringLiteral("total"))))
        return fullPage && candidate < *total ? std::optional<std::int64_t>(candidate) : std::nullopt;
    return fullPage ? std::optional<std::int64_t>(candidate) : std::nullopt;
}

// A reply without a "job" key is taken to be the job itself.
QJsonValue replyJob(const QJsonValue &reply)
{
    if (reply.isObject() && reply.toObject().contains(QStringLiteral("job")))
        return reply.toObject().value(QStringLiteral("job"));
    return reply;
}

// Success needs both a run id and "enqueued" as a JSON true. The returned run has no start time or
// outcome yet, as the reply only confirms that it was queued.
BackendRoutineRun runStartFromReply(const QJsonValue &reply, const QString &routineID)
{
    const QJsonObject object = reply.toObject();
    const std::optional<QString> runID = openClawString(object, QStringLiteral("runId"));
    if (runID && object.value(QStringLiteral("enqueued")) == QJsonValue(true)) {
        BackendRoutineRun run;
        run.id = *runID;
        run.routineID = routineID;
        return run;
    }
    // An explicit false is a refusal with a reason to show; a reply that has neither form is
    // reported as a bad response rather than guessed to be a success.
    if (object.value(QStringLiteral("ran")) == QJsonValue(false))
        throw BackendError::server(runRefusalText(openClawString(object, QStringLiteral("reason"))));
    throw BackendError::badResponse(QStringLiteral("OpenClaw did not say whether the routine ran."));
}

QString runRefusalText(const std::optional<QString> &reason)
{
    if (!reason)
        return QStringLiteral("OpenClaw did not run the routine.");
    if (*reason == QLatin1String("already-running"))
        return QStringLiteral("The routine is already running.");
    if (*reason == QLatin1String("disabled"))
        return QStringLiteral("The routine is paused.");
    if (*reason == QLatin1String("stopped"))
        return QStringLiteral("OpenClaw's scheduler is stopped.");
    if (*reason == QLatin1String("invalid-spec"))
        return QStringLiteral("OpenClaw cannot run this routine as it is defined.");
    if (*reason == QLatin1String("not-due"))
        return QStringLiteral("OpenClaw declined to run the routine now.");
    // An unlisted reason is shown as received, so new ones still reach the user.
    return QStringLiteral("OpenClaw did not run the routine: ") + *reason + QLatin1Char('.');
}

std::optional<BackendRoutineRun> runFromEntry(const QJsonValue &value, const QString &routineID)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject entry = value.toObject();
    // The presence of "ts" decides, not its value: if it is there but unreadable, runAtMs is not
    // tried and the entry is dropped.
    const QString startKey = entry.contains(QStringLiteral("ts")) ? QStringLiteral("ts") : QStringLiteral("runAtMs");
    const std::optional<QDateTime> start = epochDate(entry.value(startKey));
    if (!start)
        return std::nullopt;
    BackendRoutineRun run;
    run.routineID = routineID;
    run.startedAt = start;
    run.outcome = outcomeOf(openClawString(entry, QStringLiteral("status")), nonBlank(openClawString(entry, QStringLiteral("error"))));
    if (const std::optional<std::int64_t> duration = wholeNumber(entry.value(QStringLiteral("durationMs"))))
        run.finishedAt = start->addMSecs(*duration);
    // Without a run id one is built from the routine and the start, such as "daily:1700000000000",
    // so reading the same entry again gives the same id.
    run.id = nonBlank(openClawString(entry, QStringLiteral("runId")))
                 .value_or(routineID + QLatin1Char(':') + QString::number(start->toMSecsSinceEpoch()));
    run.sessionID = nonBlank(openClawString(entry, QStringLiteral("sessionKey")));
    run.summary = nonBlank(openClawString(entry, QStringLiteral("summary")));
    return run;
}

} // namespace nemba::openclaw
