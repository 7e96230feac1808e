/*
 * Converts a routine run between JSON, the record and the back-end run, and holds the outcome
 * mapping that NembaRoutine uses as well. The back end has one optional outcome value where the
 * API has two texts, so one function splits it and the other joins it. The texts in the two must
 * match for an outcome to survive the trip.
 */
#include "NembaRoutineRun.h"

namespace nemba {

RunOutcomeTexts runOutcomeTexts(const std::optional<BackendRunOutcome> &outcome)
{
    // No outcome leaves both texts unset, which runOutcomeFromNemba() reads as no outcome again.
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

std::optional<BackendRunOutcome> runOutcomeFromNemba(const std::optional<QString> &outcome,
                                                     const std::optional<QString> &message)
{
    // An empty optional compares unequal to any text, so a missing outcome falls through to the
    // last return without a check of its own. The match is exact: "OK" gives no outcome.
    if (outcome == QLatin1String("ok"))
        return BackendRunOutcome::ok();
    if (outcome == QLatin1String("failed"))
        return BackendRunOutcome::failed(message);
    if (outcome == QLatin1String("skipped"))
        return BackendRunOutcome::skipped();
    return std::nullopt;
}

BackendRoutineRun NembaRoutineRun::backendRun() const
{
    // An unknown outcome is lost at this step: "timeout" with an error text becomes no outcome,
    // and fromBackend() then leaves both fields unset.
    return {id, routineID, startedAt, finishedAt, runOutcomeFromNemba(outcome, error), sessionID, summary};
}

NembaRoutineRun NembaRoutineRun::fromBackend(const BackendRoutineRun &run)
{
    const RunOutcomeTexts texts = runOutcomeTexts(run.outcome);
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
    // Follows the member order, which differs from the order of the calls in toJson(). The keys
    // tie the two together, so only this order matters.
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
