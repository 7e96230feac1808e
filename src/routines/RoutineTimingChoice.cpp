/*
 * Converts between a routine's timing and the form the editor works on, in both directions.
 * Reading a timing starts from the default choice and fills in the fields of its kind; cron
 * expressions that are not plainly daily or weekly stay as custom text. Writing builds a timing
 * from the fields of the current kind, or none when they do not describe one. The hour of a daily
 * or weekly cron travels as a moment placed on a zone's clock, so both directions must be given
 * the same zone for the hour to survive.
 */
#include "RoutineTimingChoice.h"

#include <QRegularExpression>

#include <chrono>
#include <limits>

namespace nemba {

namespace {

constexpr qint64 secondsPerDay = 86'400;
constexpr qint64 secondsPerHour = 3'600;

// Pieces of a cron expression: split at spaces only, empty pieces dropped.
QStringList cronPieces(const QString &expression)
{
    return expression.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A decimal integer with an optional sign and nothing else; QString::toInt
// would also take surrounding white space ("5\t").
std::optional<qint64> strictInteger(const QString &piece)
{
    // The anchors match only the very ends of the text, whereas "$" would let a trailing newline
    // through.
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(piece).hasMatch())
        return std::nullopt;
    // The pattern sets no limit on length, so a number too large for 64 bits gets this far and is
    // turned down here.
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Narrower than QString::trimmed: a newline at either end stays, and so ends up in the expression.
QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Writes the minute and hour in front of `tail`, which must begin with a space: 8:30 with " * * 1"
// gives "30 8 * * 1". The hour is read in `zone` even when the cron has its own time zone, because
// reading placed it on that clock. A cron for 8:30 in New York, edited in Berlin, is held as 8:30
// Berlin time and goes back as 8:30 with New York still attached.
std::optional<BackendRoutineTiming> cronAt(const QDateTime &date, const QString &tail,
                                           const std::optional<QTimeZone> &timeZone, const QTimeZone &zone)
{
    // An invalid date has no time to read and is written as midnight.
    const QTime time = date.toTimeZone(zone).time();
    const int hour = time.isValid() ? time.hour() : 0;
    const int minute = time.isValid() ? time.minute() : 0;
    return BackendRoutineTiming::cron(QString::number(minute) + QLatin1Char(' ') + QString::number(hour) + tail,
                                      timeZone.value_or(zone));
}

} // namespace

// --- CronPattern ---------------------------------------------------------------

std::optional<CronPattern> CronPattern::parse(const QString &expression)
{
    const QStringList pieces = cronPieces(expression);
    if (pieces.size() != 5)
        return std::nullopt;
    const std::optional<qint64> minute = strictInteger(pieces.at(0));
    const std::optional<qint64> hour = strictInteger(pieces.at(1));
    if (!minute || !hour || *minute < 0 || *minute > 59 || *hour < 0 || *hour > 23)
        return std::nullopt;
    if (pieces.at(2) != QLatin1String("*") || pieces.at(3) != QLatin1String("*"))
        return std::nullopt;
    if (pieces.at(4) == QLatin1String("*"))
        return daily(int(*hour), int(*minute));
    const std::optional<qint64> weekday = strictInteger(pieces.at(4));
    // A weekday of 7 is turned down here, so RoutineTimingChoice::from keeps such an expression as
    // custom text, unchanged.
    if (!weekday || *weekday < 0 || *weekday > 6)
        return std::nullopt;
    return weekly(int(*weekday), int(*hour), int(*minute));
}

// --- Today at a time ---------------------------------------------------------------

QDateTime todayAt(int hour, int minute, const QDateTime &now, const QTimeZone &zone)
{
    // "Today" is the date in `zone`, which can differ from the date `now` carries in its own zone.
    const QDate today = now.toTimeZone(zone).date();
    if (!today.isValid())
        return now;
    // The wall-clock time as if it were UTC; each offset the zone uses near it
    // gives a candidate moment, real when the zone has that offset there.
    const QDateTime wall(today, QTime(hour, minute), Qt::UTC);
    std::optional<QDateTime> first;
    // A day and a half to each side lies beyond any zone's distance from UTC, so the offsets
    // before and after a nearby clock change are both tried.
    for (const qint64 shift : {-36 * secondsPerHour, qint64(0), 36 * secondsPerHour}) {
        const int offset = zone.offsetFromUtc(wall.addSecs(shift));
        const QDateTime candidate = wall.addSecs(-offset);
        // A candidate counts only if the zone really has that offset at that moment. When clocks
        // go from +2 h to +1 h at 01:00 UTC, 2:30 gives 00:30 and 01:30 UTC; both are real, and
        // the earlier wins.
        if (zone.offsetFromUtc(candidate) == offset && (!first || candidate < *first))
            first = candidate;
    }
    if (first)
        return first->toTimeZone(zone);
    // A gap: the first moment after it is the transition that opened it.
    const int offsetBefore = zone.offsetFromUtc(wall.addSecs(-36 * secondsPerHour));
    // With clocks going from +1 h to +2 h at 01:00 UTC, 2:30 does not exist; the old offset makes
    // it 01:30 UTC, and the transition before that is 3:00 local time. The extra second matters
    // for 2:00 exactly, which would fall on the transition itself, and the search looks only at
    // earlier ones.
    const QDateTime pastTheGap = wall.addSecs(-offsetBefore).addSecs(1);
    const QTimeZone::OffsetData transition = zone.previousTransition(pastTheGap);
    // Without a transition to go by, the present moment is the fallback.
    if (!transition.atUtc.isValid())
        return now;
    return transition.atUtc.toTimeZone(zone);
}

// --- RoutineTimingChoice -------------------------------------------------------------

RoutineTimingChoice::RoutineTimingChoice()
    : date(todayAt(9, 0, QDateTime::currentDateTime(), QTimeZone::systemTimeZone()))
{
}

RoutineTimingChoice::RoutineTimingChoice(const BackendRoutineTiming &timing)
    : RoutineTimingChoice(from(timing, QDateTime::currentDateTime(), QTimeZone::systemTimeZone()))
{
}

RoutineTimingChoice RoutineTimingChoice::makeDefault(const QDateTime &now, const QTimeZone &zone)
{
    RoutineTimingChoice choice;
    // The constructor has already set a date from the system clock and zone; replacing it makes
    // the result depend on the arguments alone.
    choice.date = todayAt(9, 0, now, zone);
    return choice;
}

RoutineTimingChoice RoutineTimingChoice::from(const BackendRoutineTiming &timing, const QDateTime &now,
                                              const QTimeZone &zone)
{
    // Starting from the default leaves usable values in the fields that this timing's kind does
    // not set.
    RoutineTimingChoice choice = makeDefault(now, zone);
    if (const auto *once = timing.asOnce()) {
        choice.kind = Kind::once;
        choice.date = once->at;
    } else if (const auto *every = timing.asEvery()) {
        choice.kind = Kind::every;
        choice.anchor = every->anchor;
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(every->interval).count();
        // The largest unit that divides evenly is used: 172,800 s shows as 2 days, 7,200 s as 2
        // hours and 5,400 s as 90 minutes.
        if (seconds % secondsPerDay == 0) {
            choice.count = seconds / secondsPerDay;
            choice.unit = Unit::days;
        } else if (seconds % secondsPerHour == 0) {
            choice.count = seconds / secondsPerHour;
            choice.unit = Unit::hours;
        } else {
            choice.unit = Unit::minutes;
            // Leftover seconds are dropped from what is shown, and less than a minute shows as 1:
            // both 30 s and 90 s appear as 1 minute.
            choice.count = seconds < 60 ? 1 : seconds / 60;
        }
        // Must come after count and unit are settled, since timing() compares them with this copy
        // to tell whether the interval was changed.
        choice.read = Read{every->interval, choice.count, choice.unit};
    } else if (const auto *cron = timing.asCron()) {
        choice.timeZone = cron->timeZone;
        if (const std::optional<CronPattern> pattern = CronPattern::parse(cron->expression)) {
            choice.kind = pattern->kind() == CronPattern::Kind::daily ? Kind::daily : Kind::weekly;
            // A daily pattern has weekday 0, so this replaces the default of 1 for daily timings
            // too.
            choice.weekday = pattern->weekday();
            choice.date = todayAt(pattern->hour(), pattern->minute(), now, zone);
        } else {
            choice.kind = Kind::custom;
            choice.cron = cron->expression;
        }
    } else if (const auto *other = timing.asOther()) {
        choice.kind = Kind::custom;
        // The bot's own text goes into the cron field, so timing() gives none for it unless it
        // happens to split into five pieces.
        choice.cron = other->display;
    }
    return choice;
}

std::optional<BackendRoutineTiming> RoutineTimingChoice::timing() const
{
    return timing(QTimeZone::systemTimeZone());
}

std::optional<BackendRoutineTiming> RoutineTimingChoice::timing(const QTimeZone &zone) const
{
    switch (kind) {
    case Kind::every: {
        // An interval the user did not touch goes back exactly as the bot gave it.
        if (read && read->count == count && read->unit == unit)
            return BackendRoutineTiming::every(read->interval, anchor);
        // Also within the nanoseconds the interval is kept in.
        constexpr qint64 maximumSeconds = std::numeric_limits<qint64>::max() / 1'000'000'000;
        // Dividing the limit instead of multiplying the count keeps the check itself from
        // overflowing. For days the largest count is 106,751.
        if (count < 1 || count > maximumSeconds / secondsPerUnit(unit))
            return std::nullopt;
        return BackendRoutineTiming::every(std::chrono::seconds(count * secondsPerUnit(unit)), anchor);
    }
    case Kind::daily:
        return cronAt(date, QStringLiteral(" * * *"), timeZone, zone);
    case Kind::weekly:
        return cronAt(date, QStringLiteral(" * * ") + QString::number(weekday), timeZone, zone);
    case Kind::once:
        return BackendRoutineTiming::once(date);
    case Kind::custom: {
        const QString trimmed = trimmedOfSpacesAndTabs(cron);
        // Only the number of pieces is checked, not what they hold. The time zone may be none
        // here, whereas daily and weekly fall back to `zone`.
        if (cronPieces(trimmed).size() != 5)
            return std::nullopt;
        return BackendRoutineTiming::cron(trimmed, timeZone);
    }
    }
    return std::nullopt;
}

qint64 RoutineTimingChoice::secondsPerUnit(Unit unit)
{
    switch (unit) {
    case Unit::minutes:
        return 60;
    case Unit::hours:
        return secondsPerHour;
    case Unit::days:
        return secondsPerDay;
    }
    return 60;
}

QString RoutineTimingChoice::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::every:
        return QStringLiteral("every");
    case Kind::daily:
        return QStringLiteral("daily");
    case Kind::weekly:
        return QStringLiteral("weekly");
    case Kind::once:
        return QStringLiteral("once");
    case Kind::custom:
        return QStringLiteral("custom");
    }
    return {};
}

QString RoutineTimingChoice::rawValue(Unit unit)
{
    switch (unit) {
    case Unit::minutes:
        return QStringLiteral("minutes");
    case Unit::hours:
        return QStringLiteral("hours");
    case Unit::days:
        return QStringLiteral("days");
    }
    return {};
}

// Compares with the names rawValue gives, case included, so the two directions cannot drift apart.
// A kind left out of allKinds would be written but never read back.
std::optional<RoutineTimingChoice::Kind> RoutineTimingChoice::kindFromRaw(QStringView raw)
{
    for (const Kind kind : allKinds()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

std::optional<RoutineTimingChoice::Unit> RoutineTimingChoice::unitFromRaw(QStringView raw)
{
    for (const Unit unit : allUnits()) {
        if (rawValue(unit) == raw)
            return unit;
    }
    return std::nullopt;
}

QList<RoutineTimingChoice::Kind> RoutineTimingChoice::allKinds()
{
    return {Kind::every, Kind::daily, Kind::weekly, Kind::once, Kind::custom};
}

// unitFromRaw searches this list, so a new unit belongs here as well as in rawValue and
// secondsPerUnit.
QList<RoutineTimingChoice::Unit> RoutineTimingChoice::allUnits()
{
    return {Unit::minutes, Unit::hours, Unit::days};
}

} // namespace nemba
