#pragma once

#include "BackendRoutine.h"
#include "BackendRoutineRun.h"
#include "BackendRunOutcome.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The texts and tones of the routines screens' rows, apart from the views.

namespace nemba {

// The timing summary, then " · " and the next or last run when there is one.
[[nodiscard]] QString routineSummaryLine(const BackendRoutine &routine, const QDateTime &now);
// The same, from the timing summary already made for the routine's timing.
[[nodiscard]] QString routineSummaryLine(const BackendRoutine &routine, const QDateTime &now, QString timingSummary);
// The status pill's colour: "accent" while running, "orange" while the bot
// holds the routine back, "tertiary" otherwise.
[[nodiscard]] QString pillTone(const BackendRoutineStatus &status);
// "Succeeded", "Skipped", "Failed" or "Failed: <message>".
[[nodiscard]] QString outcomeText(const BackendRunOutcome &outcome);
// The started moment, or "Queued".
[[nodiscard]] QString runTitle(const BackendRoutineRun &run);
// The summary when not blank, else the outcome; none without either.
[[nodiscard]] std::optional<QString> runDetail(const BackendRoutineRun &run);

} // namespace nemba
