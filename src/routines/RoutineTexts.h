#pragma once

#include "BackendRoutine.h"
#include "BackendRoutineTiming.h"
#include "Bot.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The short texts that describe a routine: when it runs, what state it is in,
// and when it runs next or ran last. Dates, times and durations follow the
// given locale and time zone (the user's by default); relative times and
// durations come from ICU, times of day from QLocale.

namespace nemba {

// Where texts are formatted for.
struct RoutineTextPlace
{
    QLocale locale;
    QTimeZone zone;

    // The user's locale and time zone.
    [[nodiscard]] static RoutineTextPlace current();
};

// A moment as a medium date with a short time ("Dec 12, 2026, 9:00 AM").
[[nodiscard]] QString dateAndTimeText(const QDateTime &date, const RoutineTextPlace &place = RoutineTextPlace::current());
// "Once, <date and time>", "Every 1 hour, 30 minutes", a daily or weekly
// reading of a cron expression or the expression itself, a bot's own text
// ("Unknown timing" when empty).
[[nodiscard]] QString summary(const BackendRoutineTiming &timing, const RoutineTextPlace &place = RoutineTextPlace::current());
// The time in the locale's short form ("9:00 AM", "09:00").
[[nodiscard]] QString timeOfDayText(int hour, int minute, const QLocale &locale = QLocale());
// 0 is Sunday; outside 0 to 6, "day <index>".
[[nodiscard]] QString weekdayName(int index, const QLocale &locale = QLocale());
[[nodiscard]] QString statusText(const BackendRoutine &routine, const Bot &bot);
// "Next run in 2 hr." while enabled with a next run after `now`, else "Last
// run 3 min. ago" when the bot reported one, else none.
[[nodiscard]] std::optional<QString> nextOrLastRunText(const BackendRoutine &routine, const QDateTime &now,
                                                       const QLocale &locale = QLocale());
// A duration in wide units, zero units left out ("1 hour, 30 minutes").
[[nodiscard]] QString durationText(qint64 seconds, const QLocale &locale = QLocale());
// `date` seen from `now` in short units ("in 2 hr.", "3 min. ago").
[[nodiscard]] QString relativeText(const QDateTime &date, const QDateTime &now, const QLocale &locale = QLocale());

} // namespace nemba
