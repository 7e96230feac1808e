#pragma once

#include "BackendRoutineTiming.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba::HermesSchedule {

// The timing of a Hermes cron job from its schedule text ("every 15m",
// "once ...", a cron expression); anything else is shown as written.
[[nodiscard]] BackendRoutineTiming timing(const QString &schedule, const std::optional<QDateTime> &nextRunAt);

// The schedule text Hermes takes for `timing`; throws BackendError::unsupported
// for a timing Hermes cannot run.
[[nodiscard]] QString hermesSchedule(const BackendRoutineTiming &timing);

} // namespace nemba::HermesSchedule
