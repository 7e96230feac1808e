/*
 * Checks how a bot's timing becomes the choice a user edits, how that choice becomes a timing
 * again, and how cron text is read. from() fills the fields and timing() builds the result, which
 * is empty when the fields describe nothing valid. The tests change single fields between those
 * two calls to see what is rebuilt and what is kept. Berlin stands in as the user's zone, with a
 * fixed noon as the current moment.
 */
#include "RoutineTimingChoice.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nemba::test {
namespace {

const QTimeZone berlin("Europe/Berlin");
// A Monday, and 10:00 UTC, since Berlin is at UTC+2 on this date.
const QDateTime summerNoon(QDate(2026, 6, 1), QTime(12, 0), berlin);

RoutineTimingChoice fromTiming(const BackendRoutineTiming &timing)
{
    return RoutineTimingChoice::from(timing, summerNoon, berlin);
}

TEST(RoutineTimingChoiceTest, ANewChoiceIsDailyAtNineToday)
{
    const RoutineTimingChoice choice = RoutineTimingChoice::makeDefault(summerNoon, berlin);
    EXPECT_EQ(choice.kind, RoutineTimingChoice::Kind::daily);
    // Nine o'clock is already past at noon, yet the date stays today: for a daily choice it
    // carries the time of day, not the next run.
    EXPECT_EQ(choice.date, QDateTime(QDate(2026, 6, 1), QTime(9, 0), berlin));
    EXPECT_EQ(choice.weekday, 1);
    EXPECT_EQ(choice.count, 1);
    EXPECT_EQ(choice.unit, RoutineTimingChoice::Unit::hours);
    EXPECT_TRUE(choice.cron.isEmpty());
    // These hold what a bot's own timing brought along, so a new choice has none of them.
    EXPECT_FALSE(choice.anchor || choice.timeZone || choice.read);
}

TEST(RoutineTimingChoiceTest, IntervalsShowInTheLargestWholeUnit)
{
    using Unit = RoutineTimingChoice::Unit;
    // 48 h divides by 24 and shows as 2 days, 25 h does not and stays in hours, and 90 min is no
    // whole number of hours. Below that the count is approximate: 90 s shows as 1 minute, and 30 s
    // is raised to 1 so the count is not zero.
    const struct
    {
        Duration interval;
        qint64 count;
        Unit unit;
    } cases[] = {{2h, 2, Unit::hours},     {48h, 2, Unit::days},       {25h, 25, Unit::hours},
                 {90min, 90, Unit::minutes}, {30s, 1, Unit::minutes}, {90s, 1, Unit::minutes}};
    for (const auto &c : cases) {
        const RoutineTimingChoice choice = fromTiming(BackendRoutineTiming::every(c.interval));
        EXPECT_EQ(choice.kind, RoutineTimingChoice::Kind::every);
        EXPECT_EQ(choice.count, c.count) << c.interval.count();
        EXPECT_EQ(choice.unit, c.unit) << c.interval.count();
    }
}

TEST(RoutineTimingChoiceTest, AnUntouchedIntervalGoesBackAsTheBotGaveIt)
{
    const QDateTime anchor(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // 90 s shows as a count of 1 minute. Building the timing from that count would turn it into 60
    // s, so an unchanged choice must return the interval it was read from.
    RoutineTimingChoice choice = fromTiming(BackendRoutineTiming::every(90s, anchor));
    EXPECT_EQ(choice.timing(berlin), BackendRoutineTiming::every(90s, anchor));
    // Now the count applies, 2 times 60 s, but the bot's anchor is still kept.
    choice.count = 2;
    EXPECT_EQ(choice.timing(berlin), BackendRoutineTiming::every(120s, anchor));
    choice.count = 0;
    EXPECT_EQ(choice.timing(berlin), std::nullopt);
    // As seconds this count still fits in a qint64, but as milliseconds it does not. The result is
    // no timing instead of an overflowed one.
    choice.count = std::numeric_limits<qint64>::max() / 60;
    EXPECT_EQ(choice.timing(berlin), std::nullopt) << "too long to hold";
}

TEST(RoutineTimingChoiceTest, DailyAndWeeklyCronsRoundTrip)
{
    const QTimeZone tokyo("Asia/Tokyo");
    RoutineTimingChoice daily = fromTiming(BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), tokyo));
    EXPECT_EQ(daily.kind, RoutineTimingChoice::Kind::daily);
    // The hour is taken over as a number, not converted: 9:00 in Tokyo is edited as 9:00 in
    // Berlin, and the Tokyo zone goes back with the cron.
    EXPECT_EQ(daily.date, QDateTime(QDate(2026, 6, 1), QTime(9, 0), berlin));
    EXPECT_TRUE(daily.cron.isEmpty());
    EXPECT_EQ(daily.timing(berlin), BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), tokyo));
    daily.timeZone.reset();
    EXPECT_EQ(daily.timing(berlin), BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), berlin))
        << "no zone: the user's";

    const RoutineTimingChoice weekly = fromTiming(BackendRoutineTiming::cron(QStringLiteral("30 8 * * 1")));
    EXPECT_EQ(weekly.kind, RoutineTimingChoice::Kind::weekly);
    EXPECT_EQ(weekly.weekday, 1);
    EXPECT_EQ(weekly.date.toTimeZone(berlin).time(), QTime(8, 30));
    // The bot gave no zone, so the user's is added and the result is not identical to the input.
    EXPECT_EQ(weekly.timing(berlin), BackendRoutineTiming::cron(QStringLiteral("30 8 * * 1"), berlin));

    RoutineTimingChoice changed = weekly;
    changed.date = QDateTime(QDate(2026, 6, 1), QTime(9, 5), berlin);
    // The weekday field decides, not the date, which is still a Monday. From the date only 9:05 is
    // used, giving "5 9 * * 0".
    changed.weekday = 0;
    EXPECT_EQ(changed.timing(berlin), BackendRoutineTiming::cron(QStringLiteral("5 9 * * 0"), berlin));
}

TEST(RoutineTimingChoiceTest, OtherExpressionsAndTextsAreCustom)
{
    // A 7 for Sunday, a step and a day of the month all fall outside the daily and weekly forms.
    // Their text goes back unchanged, and no zone is added to it.
    for (const QString &expression : {QStringLiteral("0 9 * * 7"), QStringLiteral("*/5 * * * *"),
                                      QStringLiteral("0 9 1 * *")}) {
        const RoutineTimingChoice choice = fromTiming(BackendRoutineTiming::cron(expression));
        EXPECT_EQ(choice.kind, RoutineTimingChoice::Kind::custom) << expression.toStdString();
        EXPECT_EQ(choice.cron, expression);
        EXPECT_EQ(choice.timing(berlin), BackendRoutineTiming::cron(expression));
    }

    RoutineTimingChoice own = fromTiming(BackendRoutineTiming::other(QStringLiteral("at sunrise")));
    EXPECT_EQ(own.kind, RoutineTimingChoice::Kind::custom);
    EXPECT_EQ(own.cron, QStringLiteral("at sunrise"));
    EXPECT_EQ(own.timing(berlin), std::nullopt);
    // Whitespace is trimmed at both ends only; the double space between the fields stays.
    own.cron = QStringLiteral(" \t0  9 * * 1-5  ");
    EXPECT_EQ(own.timing(berlin), BackendRoutineTiming::cron(QStringLiteral("0  9 * * 1-5")));
    // Four fields where a cron needs five.
    own.cron = QStringLiteral("0 9 * *");
    EXPECT_EQ(own.timing(berlin), std::nullopt);

    const RoutineTimingChoice once = fromTiming(BackendRoutineTiming::once(summerNoon));
    EXPECT_EQ(once.kind, RoutineTimingChoice::Kind::once);
    EXPECT_EQ(once.timing(berlin), BackendRoutineTiming::once(summerNoon));
}

TEST(RoutineTimingChoiceTest, CronPiecesReadAsPlainNumbersOnly)
{
    const struct
    {
        const char *expression;
        // No pattern means only that the text is not a plain daily or weekly time. "0 9 1 * *" is
        // a valid cron and still gives none. Repeated spaces, a leading zero and a plus sign are
        // accepted, while tabs, line breaks and hexadecimal are not. Minutes end at 59, hours at
        // 23 and weekdays at 6.
        std::optional<CronPattern> pattern;
    } cases[] = {
        {"05 9 * * *", CronPattern::daily(9, 5)},
        {"+5 9 * * *", CronPattern::daily(9, 5)},
        {"  0   9 * * 6 ", CronPattern::weekly(6, 9, 0)},
        {"5\t 9 * * *", std::nullopt},
        {"5 9 * * *\n", std::nullopt},
        {"60 9 * * *", std::nullopt},
        {"0 24 * * *", std::nullopt},
        {"0 9 * * 7", std::nullopt},
        {"-1 9 * * *", std::nullopt},
        {"0 9 * * * *", std::nullopt},
        {"0 9 1 * *", std::nullopt},
        {"0x1 9 * * *", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CronPattern::parse(QString::fromLatin1(c.expression)), c.pattern) << c.expression;
}

TEST(RoutineTimingChoiceTest, TodayAtAGapOrOverlapTakesTheNextOrFirstMoment)
{
    // On this day Berlin's clocks jump from 02:00 to 03:00, so 02:30 does not exist. The result is
    // the end of the gap, not 03:30.
    const QDateTime springMorning(QDate(2026, 3, 29), QTime(0, 10), berlin);
    const QDateTime gap = todayAt(2, 30, springMorning, berlin);
    EXPECT_EQ(gap.toUTC(), QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC)) << "03:00, the gap's end";

    // Clocks go back from 03:00 to 02:00 on this day, so 02:30 happens at 00:30 UTC and again at
    // 01:30 UTC.
    const QDateTime autumnMorning(QDate(2026, 10, 25), QTime(0, 10), berlin);
    const QDateTime twice = todayAt(2, 30, autumnMorning, berlin);
    EXPECT_EQ(twice.toUTC(), QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC)) << "the first 02:30, at +02:00";

    EXPECT_EQ(todayAt(9, 0, summerNoon, berlin).toUTC(), QDateTime(QDate(2026, 6, 1), QTime(7, 0), Qt::UTC));
}

TEST(RoutineTimingChoiceTest, KindsAndUnitsHaveTheirRawValues)
{
    // Comparing whole lists fixes the order of the kinds and units as well as their names.
    QStringList kinds;
    for (const auto kind : RoutineTimingChoice::allKinds())
        kinds.append(RoutineTimingChoice::rawValue(kind));
    EXPECT_EQ(kinds, (QStringList{"every", "daily", "weekly", "once", "custom"}));
    QStringList units;
    for (const auto unit : RoutineTimingChoice::allUnits())
        units.append(RoutineTimingChoice::rawValue(unit));
    EXPECT_EQ(units, (QStringList{"minutes", "hours", "days"}));
    EXPECT_EQ(RoutineTimingChoice::kindFromRaw(u"weekly"), RoutineTimingChoice::Kind::weekly);
    // Matching is case-sensitive: the raw value is "days".
    EXPECT_EQ(RoutineTimingChoice::unitFromRaw(u"Days"), std::nullopt);
}

} // namespace
} // namespace nemba::test
