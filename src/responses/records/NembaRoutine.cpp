/*
 * Maps a routine between its JSON form, the record and the back-end routine. Reading JSON keeps a
 * missing key as an empty optional; the defaults come in only when the record is turned into a
 * back-end routine. Going the other way, the status, last run, last outcome and action set are
 * spread over text, flag and date fields. One table of action names serves both directions, while
 * the status has a pair of functions that must be kept in step.
 */
#include "NembaRoutine.h"

namespace nemba {

namespace {

// Pairs one action bit with its API text. backendRoutine() looks entries up by text and
// actionNames() by bit, so a new action needs just one new row here.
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

// Gives the status an API text names, matched exactly and with case. A missing text and an unknown
// one both end as scheduled. The reason is used for "disabled_by_backend" alone, where a missing
// one becomes an empty string; for other texts it is dropped.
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

// The reverse of statusOf(): a text returned here must be one that statusOf() recognises, or the
// status would come back as scheduled. The reason is not part of the text; fromBackend() stores it
// separately.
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
    // Leaves the switch for the return below it, so the function returns a text on every path.
    // With no default label, a compiler can warn when a new kind is not handled.
    case BackendRoutineStatus::Kind::disabledByBackend:
        break;
    }
    return QStringLiteral("disabled_by_backend");
}

} // namespace

// Fills the gaps the API may leave, so a round trip through the back-end type need not give an
// equal record. A record with only the id "r1" comes back named "r1", enabled, with status
// "scheduled" and a timing of kind "other".
BackendRoutine NembaRoutine::backendRoutine() const
{
    // Comparing the optional with true treats a missing flag like false, and lastRun then keeps
    // its default even if a date is there. With the flag true, a date gives at() and no date gives
    // never(), so "never ran" stays distinct from "not reported".
    BackendRunCompletion lastRun;
    if (reportsLastRun == true)
        lastRun = lastRunAt ? BackendRunCompletion::at(*lastRunAt) : BackendRunCompletion::never();
    BackendRoutineActions actions;
    // A missing list gives an empty action set. A text without a table row matches nothing and is
    // passed over, so ["edit", "archive"] yields edit alone.
    for (const QString &text : allowedActions.value_or(QStringList())) {
        for (const ActionName &entry : kActionNames) {
            if (text == QLatin1String(entry.name))
                actions.insert(entry.action);
        }
    }
    // The name falls back to the id, and a missing timing becomes other with empty text. Ownership
    // by the system must be stated: a missing flag counts as false here, whereas a missing enabled
    // flag counts as true.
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
    // Mirrors the reading in backendRoutine(). An unreported run leaves both fields unset, never
    // sets the flag without a date, and at sets both. Dropping the flag in the last case would
    // make the date be ignored when read back.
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
    // The single back-end outcome is split into a text and a failure message, which
    // backendRoutine() joins again through runOutcomeFromNemba().
    const RunOutcomeTexts outcome = runOutcomeTexts(routine.lastOutcome);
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
    // Walks the table rather than the set, so the order of the names does not depend on how the
    // set was built: delete and edit give ["edit", "delete"].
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
    // The order here is that of the struct's members, not a free choice. Many neighbours share a
    // type, such as name, description and prompt, so a swap would compile and put texts in the
    // wrong fields. No default is applied, so a missing "enabled" stays distinguishable from true.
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

} // namespace nemba
