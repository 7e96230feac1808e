/*
 * Turns routines, their status and their runs into the short texts and colour names that rows
 * show. The functions keep no state; the run texts build on the outcome text, and the shorter
 * summary line builds on the longer one.
 */
#include "RoutineRowTexts.h"

#include "RoutineTexts.h"
#include "foundation/text/Text.h"

namespace nemba {

QString routineSummaryLine(const BackendRoutine &routine, const QDateTime &now)
{
    return routineSummaryLine(routine, now, summary(routine.timing));
}

// Takes the summary by value because it becomes the start of the line: a caller can move its text
// in and the run is appended to it.
QString routineSummaryLine(const BackendRoutine &routine, const QDateTime &now, QString timingSummary)
{
    QString line = std::move(timingSummary);
    if (const std::optional<QString> run = nextOrLastRunText(routine, now))
        line += QStringLiteral(" · ") + *run;
    return line;
}

QString pillTone(const BackendRoutineStatus &status)
{
    // Each kind is listed and there is no default, so compilers that check enum switches can point
    // out a kind added later.
    switch (status.kind()) {
    case BackendRoutineStatus::Kind::running:
        return QStringLiteral("accent");
    case BackendRoutineStatus::Kind::waitingForScheduler:
    case BackendRoutineStatus::Kind::disabledByBackend:
        return QStringLiteral("orange");
    case BackendRoutineStatus::Kind::scheduled:
    case BackendRoutineStatus::Kind::paused:
    case BackendRoutineStatus::Kind::completed:
        break;
    }
    return QStringLiteral("tertiary");
}

QString outcomeText(const BackendRunOutcome &outcome)
{
    switch (outcome.kind()) {
    case BackendRunOutcome::Kind::ok:
        return QStringLiteral("Succeeded");
    case BackendRunOutcome::Kind::skipped:
        return QStringLiteral("Skipped");
    case BackendRunOutcome::Kind::failed:
        break;
    }
    const std::optional<QString> &message = outcome.failureMessage();
    // The message is optional, so a failure without one is plain "Failed" with no trailing colon.
    return message ? QStringLiteral("Failed: ") + *message : QStringLiteral("Failed");
}

// A run without a start time has not begun, hence "Queued".
QString runTitle(const BackendRoutineRun &run)
{
    return run.startedAt ? dateAndTimeText(*run.startedAt) : QStringLiteral("Queued");
}

std::optional<QString> runDetail(const BackendRoutineRun &run)
{
    // A failure says why, before anything the run wrote.
    if (run.outcome && run.outcome->kind() == BackendRunOutcome::Kind::failed)
        return outcomeText(*run.outcome);
    // The check only decides whether there is text; the summary itself is returned as stored. A
    // failed run with the summary "Checked mail" and the message "timeout" never gets here: it
    // reads "Failed: timeout".
    if (const std::optional<QString> summary = nonBlank(run.summary))
        return run.summary;
    if (run.outcome)
        return outcomeText(*run.outcome);
    return std::nullopt;
}

} // namespace nemba
