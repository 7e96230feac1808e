/*
 * Turns a routine's timing, status and run moments into short texts: the surrounding words are
 * fixed English, while dates, times and durations follow the given locale through ICU. The timing
 * summary picks a branch by kind of timing and hands the details to the date, duration or cron
 * text. Absolute dates and times of day share a per-thread cache of ICU formatters; durations and
 * relative times build a formatter on each call. When ICU reports a failure, the text falls back
 * to Qt's short format or to a plain count of seconds, so callers get no error to handle.
 */
#include "RoutineTexts.h"

#include "RoutineTimingChoice.h"

#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace nemba {

namespace {

// The name holds language and territory only, such as "de_DE", so a script set on the QLocale is
// not passed on. The temporary bytes live until the ICU locale has been built from them.
icu::Locale icuLocale(const QLocale &locale)
{
    return icu::Locale(locale.name().toLatin1().constData());
}

// Both sides hold UTF-16, so the units are copied as they are. The length is passed because ICU's
// buffer need not end in a null.
QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// ICU's formatters take long to make (a list of a thousand routines made two
// per row): one per locale, time style and zone, kept for the thread.
const icu::DateFormat *cachedFormat(const QLocale &locale, icu::DateFormat::EStyle dateStyle, const QByteArray &zoneID)
{
    // One map per thread means no lock is needed. Entries are never removed, so a returned pointer
    // stays good for as long as its thread runs.
    thread_local std::map<QByteArray, std::unique_ptr<icu::DateFormat>> formats;
    // The key has to name everything that shapes the formatter, for example
    // "en_US|2|Europe/Berlin". A further setting on the formatter needs its own part here, or two
    // callers would share the wrong one.
    const QByteArray key = locale.name().toLatin1() + '|' + QByteArray::number(int(dateStyle)) + '|' + zoneID;
    auto found = formats.find(key);
    if (found == formats.end()) {
        std::unique_ptr<icu::DateFormat> made(
            dateStyle == icu::DateFormat::kNone
                ? icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale))
                : icu::DateFormat::createDateTimeInstance(dateStyle, icu::DateFormat::kShort, icuLocale(locale)));
        // The formatter takes ownership of the zone. If ICU made no formatter, the null is cached
        // too: it is not tried again, and callers must check for it.
        if (made)
            made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.constData())));
        found = formats.emplace(key, std::move(made)).first;
    }
    return found->second.get();
}

} // namespace

QString dateAndTimeText(const QDateTime &date, const RoutineTextPlace &place)
{
    // The formatter carries the place's zone and is given a bare instant, so the zone stored in
    // the date itself does not affect the text.
    const icu::DateFormat *format = cachedFormat(place.locale, icu::DateFormat::kMedium, place.zone.id());
    if (!format)
        return place.locale.toString(date.toTimeZone(place.zone), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

// Read afresh on each call, also where it serves as a default argument, so a changed locale or
// zone shows in the next text.
RoutineTextPlace RoutineTextPlace::current()
{
    return RoutineTextPlace{QLocale(), QTimeZone::systemTimeZone()};
}

QString summary(const BackendRoutineTiming &timing, const RoutineTextPlace &place)
{
    if (const auto *once = timing.asOnce())
        return QStringLiteral("Once, ") + dateAndTimeText(once->at, place);
    // Fractions of a second are cut off before formatting: 90.5 s reads as 1 minute, 30 seconds.
    if (const auto *every = timing.asEvery())
        return QStringLiteral("Every ")
            + durationText(std::chrono::duration_cast<std::chrono::seconds>(every->interval).count(), place.locale);
    if (const auto *cron = timing.asCron()) {
        if (const std::optional<CronPattern> pattern = CronPattern::parse(cron->expression))
            return pattern->summary(place.locale);
        return cron->expression;
    }
    // Whatever is left is taken to be the bot's own kind of timing, without a check. A further
    // kind of timing needs its branch above this line.
    const QString display = timing.asOther()->display;
    return display.isEmpty() ? QStringLiteral("Unknown timing") : display;
}

QString CronPattern::summary(const QLocale &locale) const
{
    if (m_kind == Kind::daily)
        return QStringLiteral("Daily at ") + timeOfDayText(m_hour, m_minute, locale);
    return QStringLiteral("Every ") + weekdayName(m_weekday, locale) + QStringLiteral(" at ")
        + timeOfDayText(m_hour, m_minute, locale);
}

QString timeOfDayText(int hour, int minute, const QLocale &locale)
{
    // ICU's short time style, as the dates use: Qt's short format keeps the
    // seconds in some locales (C among them).
    const icu::DateFormat *format = cachedFormat(locale, icu::DateFormat::kNone, QByteArrayLiteral("UTC"));
    if (!format)
        return locale.toString(QTime(hour, minute), QLocale::ShortFormat);
    // Both the moment and the formatter are in UTC, so the hour comes out as it went in, with no
    // daylight-saving shift. The day is arbitrary, as only the time is printed.
    const QDateTime moment(QDate(2001, 1, 1), QTime(hour, minute), Qt::UTC);
    icu::UnicodeString text;
    format->format(UDate(moment.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

QString weekdayName(int index, const QLocale &locale)
{
    // Without this check 7 would read as Sunday, although CronPattern::parse does not accept it as
    // a weekday.
    if (index < 0 || index > 6)
        return QStringLiteral("day ") + QString::number(index);
    // Qt numbers the days from Monday (1) to Sunday (7).
    return locale.dayName(index == 0 ? 7 : index, QLocale::LongFormat);
}

QString statusText(const BackendRoutine &routine, const Bot &bot)
{
    switch (routine.status.kind()) {
    case BackendRoutineStatus::Kind::scheduled:
        return bot.configuration.kind.rawValue == QLatin1String("nemba") ? QStringLiteral("Runs while Nemba is open")
                                                                         : QStringLiteral("Scheduled");
    case BackendRoutineStatus::Kind::paused:
        return QStringLiteral("Paused");
    case BackendRoutineStatus::Kind::running:
        return QStringLiteral("Running");
    case BackendRoutineStatus::Kind::completed:
        return QStringLiteral("Done");
    case BackendRoutineStatus::Kind::waitingForScheduler:
        return QStringLiteral("Waiting for ") + bot.configuration.name + QStringLiteral(" to run it");
    // The reason is optional, and an empty one counts as none, so the text never ends in a bare
    // colon.
    case BackendRoutineStatus::Kind::disabledByBackend: {
        const QString reason = routine.status.reason().value_or(QString());
        return reason.isEmpty() ? QStringLiteral("Paused by the bot") : QStringLiteral("Paused by the bot: ") + reason;
    }
    }
    return QString();
}

std::optional<QString> nextOrLastRunText(const BackendRoutine &routine, const QDateTime &now, const QLocale &locale)
{
    // A next run at or before `now` is passed over, as is one on a disabled routine; both fall
    // through to the last run.
    if (routine.isEnabled && routine.nextRunAt && *routine.nextRunAt > now)
        return QStringLiteral("Next run ") + relativeText(*routine.nextRunAt, now, locale);
    if (const std::optional<QDateTime> ranAt = routine.lastRun.instant())
        return QStringLiteral("Last run ") + relativeText(*ranAt, now, locale);
    return std::nullopt;
}

QString durationText(qint64 seconds, const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::MeasureFormat format(icuLocale(locale), UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status))
        return QString::number(seconds) + QStringLiteral(" s");

    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    const int sign = seconds < 0 ? -1 : 1;
    // Each part is what the larger units leave over: 5,400 s gives 0 days, 1 hour, 30 minutes and
    // 0 seconds.
    const qint64 parts[] = {magnitude / 86'400, magnitude % 86'400 / 3'600, magnitude % 3'600 / 60, magnitude % 60};
    using UnitMaker = icu::MeasureUnit *(*)(UErrorCode &);
    const UnitMaker units[] = {&icu::MeasureUnit::createDay, &icu::MeasureUnit::createHour,
                               &icu::MeasureUnit::createMinute, &icu::MeasureUnit::createSecond};
    std::vector<icu::Measure> measures;
    for (int i = 0; i < 4; ++i) {
        // Zero units are left out; nothing at all reads as zero seconds.
        if (parts[i] == 0 && !(i == 3 && measures.empty()))
            continue;
        // The measure takes ownership of the unit made here. Each part carries the sign, so -5,400
        // s becomes -1 hour and -30 minutes. A failure stays in `status` and is caught by the one
        // check after formatting.
        measures.emplace_back(icu::Formattable(int64_t(sign * parts[i])), units[i](status), status);
    }
    icu::UnicodeString text;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    format.formatMeasures(measures.data(), int32_t(measures.size()), text, position, status);
    if (U_FAILURE(status))
        return QString::number(seconds) + QStringLiteral(" s");
    return fromIcu(text);
}

QString relativeText(const QDateTime &date, const QDateTime &now, const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter format(icuLocale(locale), nullptr, UDAT_STYLE_SHORT,
                                          UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return locale.toString(date, QLocale::ShortFormat);

    // The largest unit that fits, rounded to the nearest whole one (5 h 59 min
    // is in 6 hr., 59 min 40 s is in 1 hr.); months and years as calendars count.
    const qint64 seconds = now.secsTo(date);
    // Units are chosen by size alone; the sign, positive for a date after `now`, comes back only
    // at the final formatting.
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    const int sign = seconds < 0 ? -1 : 1;
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    const QDate from = now.date();
    const QDate to = date.date();
    // Counts completed calendar months. From January 15 to March 10 the month numbers differ by 2,
    // but two months on is March 15, past the end, so the result is 1.
    const auto wholeMonths = [&] {
        const QDate earlier = std::min(from, to);
        const QDate later = std::max(from, to);
        int months = (later.year() - earlier.year()) * 12 + later.month() - earlier.month();
        if (earlier.addMonths(months) > later)
            --months;
        return months;
    };
    // Adding half a unit before dividing rounds to the nearest. The limits below test the rounded
    // value: 23 h 30 min rounds to 24 hours, fails the hour test and becomes 1 day, so "24 hr."
    // never appears.
    const auto rounded = [magnitude](qint64 unitSeconds) { return (magnitude + unitSeconds / 2) / unitSeconds; };
    if (magnitude < 60) {
        amount = double(magnitude);
    } else if (rounded(60) < 60) {
        amount = double(rounded(60));
        unit = UDAT_REL_UNIT_MINUTE;
    } else if (rounded(3'600) < 24) {
        amount = double(rounded(3'600));
        unit = UDAT_REL_UNIT_HOUR;
    } else if (rounded(86'400) < 7) {
        amount = double(rounded(86'400));
        unit = UDAT_REL_UNIT_DAY;
    } else if (const int months = wholeMonths(); months < 1) {
        amount = double(rounded(7 * 86'400));
        unit = UDAT_REL_UNIT_WEEK;
    } else if (months < 12) {
        amount = double(months);
        unit = UDAT_REL_UNIT_MONTH;
    } else {
        // Years are cut down, not rounded: 23 months read as 1 year.
        amount = double(months / 12);
        unit = UDAT_REL_UNIT_YEAR;
    }
    icu::UnicodeString text;
    // A negative amount reads as the past: -3 minutes gives "3 min. ago". Equal moments have a
    // positive sign and so read as the future form of zero seconds.
    format.formatNumeric(sign * amount, unit, text, status);
    if (U_FAILURE(status))
        return locale.toString(date, QLocale::ShortFormat);
    return fromIcu(text);
}

} // namespace nemba
