#include "NembaRoutine.h"

namespace nemba {

namespace {

struct ActionName
{
    BackendRoutineActions action;
    const char *name;
};

// In the order the names are written.
constexpr ActionName kActionNames[] = {
    {BackendRoutineActions::edit, "edit"},      {BackendRoutineActions::pause, "pause"},
    {BackendRoutineActions::resume, "resume"},  {BackendRoutineActions::runNow, "run_now"},
    {BackendRoutineActions::delete_, "delete"},
};

BackendRoutineStatus statusOf(const std::optional<QString> &status, const std::optional<QString> &reason)
{
    if (!status)
        return BackendRoutineStatus::scheduled();
    if (*status == QLatin1String("paused"))
        return BackendRoutineStatus::paused();
    if (*status == QLatin1String("running"))
        return BackendRoutineStatus::running();
    if (*status == QLatin1String("completed"))
        return BackendRoutineStatus::completed();
    if (*status == QLatin1String("waiting_for_scheduler"))
        return BackendRoutineStatus::waitingForScheduler();
    if (*status == QLatin1String("disabled_by_backend"))
        return BackendRoutineStatus::disabledByBackend(reason.value_or(QString()));
    return BackendRoutineStatus::scheduled();
}

QString statusText(const BackendRoutineStatus &status)
{
    switch (status.kind()) {
    case BackendRoutineStatus::Kind::scheduled:
        return QStringLiteral("scheduled");
    case BackendRoutineStatus::Kind::paused:
        return QStringLiteral("paused");
    case BackendRoutineStatus::Kind::running:
        return QStringLiteral("running");
    case BackendRoutineStatus::Kind::completed:
        return QStringLiteral("completed");
    case BackendRoutineStatus::Kind::waitingForScheduler:
        return QStringLiteral("waiting_for_scheduler");
    case BackendRoutineStatus::Kind::disabledByBackend:
        break;
    }
    return QStringLiteral("disabled_by_backend");
}

struct OutcomeTexts
{
    std::optional<QString> outcome;
    std::optional<QString> message;
};

OutcomeTexts outcomeTexts(const std::optional<BackendRunOutcome> &outcome)
{
    if (!outcome)
        return {};
    switch (outcome->kind()) {
    case BackendRunOutcome::Kind::ok:
        return {QStringLiteral("ok"), std::nullopt};
    case BackendRunOutcome::Kind::skipped:
        return {QStringLiteral("skipped"), std::nullopt};
    case BackendRunOutcome::Kind::failed:
        break;
    }
    return {QStringLiteral("failed"), outcome->failureMessage()};
}

} // namespace

std::optional<BackendRunOutcome> runOutcomeFromNemba(const std::optional<QString> &outcome,
                                                     const std::optional<QString> &message)
{
    if (outcome == QLatin1String("ok"))
        return BackendRunOutcome::ok();
    if (outcome == QLatin1String("failed"))
        return BackendRunOutcome::failed(message);
    if (outcome == QLatin1String("skipped"))
        return BackendRunOutcome::skipped();
    return std::nullopt;
}

BackendRoutine NembaRoutine::backendRoutine() const
{
    BackendRunCompletion lastRun;
    if (reportsLastRun == true)
        lastRun = lastRunAt ? BackendRunCompletion::at(*lastRunAt) : BackendRunCompletion::never();
    BackendRoutineActions actions;
    for (const QString &text : allowedActions.value_or(QStringList())) {
        for (const ActionName &entry : kActionNames) {
            if (text == QLatin1String(entry.name))
                actions.insert(entry.action);
        }
    }
    return BackendRoutine(id, name.value_or(id), description, prompt,
                          timing ? timing->backendTiming() : BackendRoutineTiming::other(QString()),
                          enabled.value_or(true), statusOf(status, statusReason), nextRunAt, lastRun,
                          runOutcomeFromNemba(lastOutcome, lastError), originSessionID, actions,
                          systemOwned == true, deliveredElsewhere, createdAt, updatedAt);
}

NembaRoutine NembaRoutine::fromBackend(const BackendRoutine &routine)
{
    NembaRoutine result;
    result.id = routine.id;
    result.name = routine.name;
    result.description = routine.description;
    result.prompt = routine.prompt;
    result.timing = NembaRoutineTiming::fromBackend(routine.timing);
    result.enabled = routine.isEnabled;
    result.status = statusText(routine.status);
    result.statusReason = routine.status.reason();
    result.nextRunAt = routine.nextRunAt;
    switch (routine.lastRun.kind()) {
    case BackendRunCompletion::Kind::unreported:
        break;
    case BackendRunCompletion::Kind::never:
        result.reportsLastRun = true;
        break;
    case BackendRunCompletion::Kind::at:
        result.reportsLastRun = true;
        result.lastRunAt = routine.lastRun.instant();
        break;
    }
    const OutcomeTexts outcome = outcomeTexts(routine.lastOutcome);
    result.lastOutcome = outcome.outcome;
    result.lastError = outcome.message;
    result.originSessionID = routine.originSessionID;
    result.allowedActions = actionNames(routine.allowedActions);
    result.systemOwned = routine.isSystemOwned;
    result.deliveredElsewhere = routine.deliveredElsewhere;
    result.createdAt = routine.createdAt;
    result.updatedAt = routine.updatedAt;
    return result;
}

QStringList NembaRoutine::actionNames(BackendRoutineActions actions)
{
    QStringList names;
    for (const ActionName &entry : kActionNames) {
        if (actions.contains(entry.action))
            names.append(QLatin1String(entry.name));
    }
    return names;
}

QJsonObject NembaRoutine::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("description"), description)
        .setOptional(QStringLiteral("prompt"), prompt)
        .setOptional(QStringLiteral("timing"), timing)
        .setOptional(QStringLiteral("enabled"), enabled)
        .setOptional(QStringLiteral("status"), status)
        .setOptional(QStringLiteral("status_reason"), statusReason)
        .setOptional(QStringLiteral("next_run_at"), nextRunAt)
        .setOptional(QStringLiteral("reports_last_run"), reportsLastRun)
        .setOptional(QStringLiteral("last_run_at"), lastRunAt)
        .setOptional(QStringLiteral("last_outcome"), lastOutcome)
        .setOptional(QStringLiteral("last_error"), lastError)
        .setOptional(QStringLiteral("origin_session_id"), originSessionID)
        .setOptional(QStringLiteral("allowed_actions"), allowedActions)
        .setOptional(QStringLiteral("system_owned"), systemOwned)
        .setOptional(QStringLiteral("delivered_elsewhere"), deliveredElsewhere)
        .setOptional(QStringLiteral("created_at"), createdAt)
        .setOptional(QStringLiteral("updated_at"), updatedAt)
        .object();
}

NembaRoutine NembaRoutine::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("id")),
            object.optional<QString>(QStringLiteral("name")),
            object.optional<QString>(QStringLiteral("description")),
            object.optional<QString>(QStringLiteral("prompt")),
            object.optional<NembaRoutineTiming>(QStringLiteral("timing")),
            object.optional<bool>(QStringLiteral("enabled")),
            object.optional<QString>(QStringLiteral("status")),
            object.optional<QString>(QStringLiteral("status_reason")),
            object.optional<QDateTime>(QStringLiteral("next_run_at")),
            object.optional<bool>(QStringLiteral("reports_last_run")),
            object.optional<QDateTime>(QStringLiteral("last_run_at")),
            object.optional<QString>(QStringLiteral("last_outcome")),
            object.optional<QString>(QStringLiteral("last_error")),
            object.optional<QString>(QStringLiteral("origin_session_id")),
            object.optional<QStringList>(QStringLiteral("allowed_actions")),
            object.optional<bool>(QStringLiteral("system_owned")),
            object.optional<bool>(QStringLiteral("delivered_elsewhere")),
            object.optional<QDateTime>(QStringLiteral("created_at")),
            object.optional<QDateTime>(QStringLiteral("updated_at"))};
}

BackendRoutineDraft NembaRoutineDraft::backendDraft() const
{
    return {name, description, prompt, timing.backendTiming(), enabled, originSessionID};
}

NembaRoutineDraft NembaRoutineDraft::fromBackend(const BackendRoutineDraft &draft)
{
    return {draft.name,   draft.description, draft.prompt, NembaRoutineTiming::fromBackend(draft.timing),
            draft.isEnabled, draft.originSessionID};
}

QJsonObject NembaRoutineDraft::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("description"), description)
        .set(QStringLiteral("prompt"), prompt)
        .set(QStringLiteral("timing"), timing)
        .set(QStringLiteral("enabled"), enabled)
        .setOptional(QStringLiteral("origin_session_id"), originSessionID)
        .object();
}

NembaRoutineDraft NembaRoutineDraft::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("name")),
            object.optional<QString>(QStringLiteral("description")),
            object.required<QString>(QStringLiteral("prompt")),
            object.required<NembaRoutineTiming>(QStringLiteral("timing")),
            object.required<bool>(QStringLiteral("enabled")),
            object.optional<QString>(QStringLiteral("origin_session_id"))};
}

BackendRoutineRun NembaRoutineRun::backendRun() const
{
    return {id, routineID, startedAt, finishedAt, runOutcomeFromNemba(outcome, error), sessionID, summary};
}

NembaRoutineRun NembaRoutineRun::fromBackend(const BackendRoutineRun &run)
{
    const OutcomeTexts texts = outcomeTexts(run.outcome);
    return {run.id, run.routineID, run.startedAt, run.finishedAt, texts.outcome, texts.message, run.sessionID,
            run.summary};
}

QJsonObject NembaRoutineRun::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("outcome"), outcome)
        .setOptional(QStringLiteral("error"), error)
        .setOptional(QStringLiteral("summary"), summary)
        .set(QStringLiteral("routine_id"), routineID)
        .setOptional(QStringLiteral("started_at"), startedAt)
        .setOptional(QStringLiteral("finished_at"), finishedAt)
        .setOptional(QStringLiteral("session_id"), sessionID)
        .object();
}

NembaRoutineRun NembaRoutineRun::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("id")),
            object.required<QString>(QStringLiteral("routine_id")),
            object.optional<QDateTime>(QStringLiteral("started_at")),
            object.optional<QDateTime>(QStringLiteral("finished_at")),
            object.optional<QString>(QStringLiteral("outcome")),
            object.optional<QString>(QStringLiteral("error")),
            object.optional<QString>(QStringLiteral("session_id")),
            object.optional<QString>(QStringLiteral("summary"))};
}

} // namespace nemba
