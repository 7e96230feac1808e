/*
 * Converts a routine's timing between JSON, the flat API record and the back-end's four cases, and
 * words a timing for people. Reading JSON keeps the kind text unjudged; backendTiming() then picks
 * a case from the kind and the field it needs. On the way back the matching fields are filled and
 * a display text is made, which uses the helpers for dates and durations. That text is not read
 * again for once, every and cron unless their own field is missing.
 */
#include "NembaRoutineTiming.h"

#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <limits>

namespace nemba {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

// The count of milliseconds as nanoseconds, held at the ends of the range where
// it does not fit (about 292 years each way) rather than overflowing.
Nanoseconds intervalOfMilliseconds(qint64 milliseconds)
{
    // The bound is checked before multiplying, since signed overflow is undefined. The limit is
    // 9223372036854 ms; one more gives Nanoseconds::max().
    constexpr qint64 perMillisecond = 1'000'000;
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / perMillisecond;
    if (milliseconds > limit)
        return Nanoseconds::max();
    if (milliseconds < -limit)
        return Nanoseconds::min();
    return Nanoseconds(milliseconds * perMillisecond);
}

// The locale's long date without the weekday and with abbreviated month names:
// "May 1, 2024" in English, "1. Mai 2024" in German.
QString abbreviatedDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The first alternative takes a weekday with the punctuation and spaces after it, the second
    // one with those before it. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and "d MMMM yyyy,
    // dddd" loses its trailing comma too.
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*|[,.]?\\s*dddd"));
    format.remove(weekday);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    return format.trimmed();
}

// Days, hours, minutes and seconds with their abbreviated unit names, zero units
// left out and the fraction of a second rounded away: "1 day, 2 hr, 30 sec".
QString durationText(Nanoseconds interval, const QLocale &locale)
{
    // The sign is removed in floating point because the magnitude of Nanoseconds::min() does not
    // fit the integer type. 29.6 seconds round to 30.
    const double seconds = std::round(std::fabs(double(interval.count()) / 1e9));
    const auto total = quint64(seconds);
    struct Unit
    {
        quint64 seconds;
        const char *singular;
        const char *plural;
    };
    static constexpr Unit units[] = {{86400, "day", "days"}, {3600, "hr", "hr"}, {60, "min", "min"}, {1, "sec", "sec"}};
    QStringList parts;
    quint64 rest = total;
    // Units run from largest to smallest, each taking its whole count and leaving the remainder.
    // 93630 seconds give 1 day, then 7230 left give 2 hr, then 30 left give no minutes and 30 sec.
    for (const Unit &unit : units) {
        const quint64 count = rest / unit.seconds;
        rest %= unit.seconds;
        if (count == 0)
            continue;
        parts.append(locale.toString(count) + QLatin1Char(' ')
                     + QLatin1String(count == 1 ? unit.singular : unit.plural));
    }
    // Reached when the interval rounds to zero, such as 0.4 seconds, so the text is "0 sec" and
    // not empty.
    if (parts.isEmpty())
        parts.append(locale.toString(0) + QStringLiteral(" sec"));
    const QString text = parts.join(QStringLiteral(", "));
    // One sign stands before the whole text. The test on total keeps -0.4 seconds from reading as
    // minus zero.
    return interval.count() < 0 && total > 0 ? locale.negativeSign() + text : text;
}

} // namespace

BackendRoutineTiming NembaRoutineTiming::backendTiming() const
{
    // A kind without its field does not fail: "once" with no date falls through to the last return
    // and becomes other with the display text.
    if (at && kind == QLatin1String("once"))
        return BackendRoutineTiming::once(*at);
    if (everyMs && kind == QLatin1String("every"))
        return BackendRoutineTiming::every(intervalOfMilliseconds(*everyMs), anchorAt);
    if (expression && kind == QLatin1String("cron")) {
        std::optional<QTimeZone> zone;
        if (timeZone) {
            QTimeZone named(timeZone->toUtf8());
            // A zone name Qt does not know is dropped and the cron timing is kept without a zone,
            // just as if none had been given.
            if (named.isValid())
                zone = std::move(named);
        }
        return BackendRoutineTiming::cron(*expression, std::move(zone));
    }
    return BackendRoutineTiming::other(display.value_or(QString()));
}

NembaRoutineTiming NembaRoutineTiming::fromBackend(const BackendRoutineTiming &timing)
{
    NembaRoutineTiming result;
    if (const auto *once = timing.asOnce()) {
        result.kind = QStringLiteral("once");
        result.at = once->at;
        result.display = displayText(timing);
    } else if (const auto *every = timing.asEvery()) {
        // An interval that was clamped on reading does not regain its count: Nanoseconds::max() is
        // written as 9223372036854 ms.
        result.kind = QStringLiteral("every");
        // Nanoseconds always hold a whole count of milliseconds that fits.
        result.everyMs = std::chrono::duration_cast<std::chrono::milliseconds>(every->interval).count();
        result.anchorAt = every->anchor;
        // Here and in the other two cases the text uses the default locale and the system's time
        // zone, so equal timings can give unequal records on differently set up machines.
        result.display = displayText(timing);
    } else if (const auto *cron = timing.asCron()) {
        result.kind = QStringLiteral("cron");
        result.expression = cron->expression;
        if (cron->timeZone)
            result.timeZone = QString::fromUtf8(cron->timeZone->id());
        result.display = displayText(timing);
    } else if (const auto *other = timing.asOther()) {
        result.kind = QStringLiteral("other");
        result.display = other->display;
    }
    return result;
}

QString NembaRoutineTiming::displayText(const BackendRoutineTiming &timing, const QLocale &locale,
                                        const QTimeZone &zone)
{
    if (const auto *once = timing.asOnce()) {
        // Moved to the zone before the date and time are taken apart, as the day may change: 23:30
        // UTC on May 1 is 01:30 on May 2 at UTC+2.
        const QDateTime local = once->at.toTimeZone(zone);
        return QStringLiteral("once at ") + locale.toString(local.date(), abbreviatedDateFormat(locale))
            + QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat);
    }
    if (const auto *every = timing.asEvery())
        return QStringLiteral("every ") + durationText(every->interval, locale);
    if (const auto *cron = timing.asCron())
        return cron->expression;
    // Relies on the timing being one of the four cases, since the pointer is used without a check.
    return timing.asOther()->display;
}

QJsonObject NembaRoutineTiming::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("kind"), kind)
        .setOptional(QStringLiteral("at"), at)
        .setOptional(QStringLiteral("expression"), expression)
        .setOptional(QStringLiteral("display"), display)
        .setOptional(QStringLiteral("every_ms"), everyMs)
        .setOptional(QStringLiteral("anchor_at"), anchorAt)
        .setOptional(QStringLiteral("time_zone"), timeZone)
        .object();
}

NembaRoutineTiming NembaRoutineTiming::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // In member order. An unfamiliar kind is accepted here and kept, so toJson() writes it back
    // unchanged.
    return {object.required<QString>(QStringLiteral("kind")),
            object.optional<QDateTime>(QStringLiteral("at")),
            object.optional<qint64>(QStringLiteral("every_ms")),
            object.optional<QDateTime>(QStringLiteral("anchor_at")),
            object.optional<QString>(QStringLiteral("expression")),
            object.optional<QString>(QStringLiteral("time_zone")),
            object.optional<QString>(QStringLiteral("display"))};
}

} // namespace nemba
