/*
 * Checks the wording shown for routine timings, bot statuses and run times by comparing complete
 * strings. Locale, time zone and the current moment are passed in where they matter, so the
 * machine's own settings do not decide the result. Larger groups of cases sit in tables of input
 * and expected text, and plain() evens out special spaces before the comparison.
 */
#include "RoutineTexts.h"
#include "RoutineTimingChoice.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nemba::test {
namespace {

const QLocale us(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);
const QTimeZone newYork("America/New_York");

// Qt and ICU put a narrow no-break space before AM and PM in some versions.
QString plain(QString text)
{
    // The text is taken by value, so replacing in place leaves the caller's string as it was.
    return text.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
}

TEST(RoutineTextsTest, TimingSummaries)
{
    const RoutineTextPlace place{us, newYork};
    // A cron that is neither daily nor weekly, such as every 15 minutes, is shown as written.
    // 90,500 ms loses its half second and reads as 1 minute, 30 seconds. The one-time case crosses
    // zones: 14:00 UTC in December is 9:00 in New York, at UTC-5.
    const struct
    {
        BackendRoutineTiming timing;
        const char *text;
    } cases[] = {
        {BackendRoutineTiming::cron(QStringLiteral("0 9 * * *")), "Daily at 9:00 AM"},
        {BackendRoutineTiming::cron(QStringLiteral("30 8 * * 1")), "Every Monday at 8:30 AM"},
        {BackendRoutineTiming::cron(QStringLiteral("*/15 * * * *")), "*/15 * * * *"},
        {BackendRoutineTiming::every(24h), "Every 1 day"},
        {BackendRoutineTiming::every(2h), "Every 2 hours"},
        {BackendRoutineTiming::every(90min), "Every 1 hour, 30 minutes"},
        {BackendRoutineTiming::every(90500ms), "Every 1 minute, 30 seconds"},
        {BackendRoutineTiming::other(QString()), "Unknown timing"},
        {BackendRoutineTiming::other(QStringLiteral("at dawn")), "at dawn"},
        {BackendRoutineTiming::once(QDateTime(QDate(2026, 12, 12), QTime(14, 0), Qt::UTC)), "Once, Dec 12, 2026, 9:00 AM"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plain(summary(c.timing, place)), QString::fromUtf8(c.text)) << c.text;
}

TEST(RoutineTextsTest, TimesAndWeekdaysFollowTheLocale)
{
    EXPECT_EQ(plain(CronPattern::daily(9, 0).summary(us)), QStringLiteral("Daily at 9:00 AM"));
    EXPECT_EQ(CronPattern::daily(9, 0).summary(german), QStringLiteral("Daily at 09:00"));
    // Only the day name and the time follow the locale; the words around them stay English.
    // Weekday 0 is Sunday.
    EXPECT_EQ(CronPattern::weekly(0, 18, 5).summary(german), QStringLiteral("Every Sonntag at 18:05"));
    EXPECT_EQ(CronPattern::daily(9, 0).summary(QLocale::c()), QStringLiteral("Daily at 09:00")) << "no seconds";
    EXPECT_EQ(weekdayName(0, us), QStringLiteral("Sunday"));
    EXPECT_EQ(weekdayName(6, us), QStringLiteral("Saturday"));
    // Numbers outside 0 to 6 get a visible fallback instead of wrapping round, so 7 does not
    // become Sunday.
    EXPECT_EQ(weekdayName(7, us), QStringLiteral("day 7"));
    EXPECT_EQ(weekdayName(-1, us), QStringLiteral("day -1"));
    EXPECT_EQ(durationText(5400, german), QStringLiteral("1 Stunde, 30 Minuten"));
}

TEST(RoutineTextsTest, StatusTexts)
{
    Bot studio;
    studio.configuration.name = QStringLiteral("Studio");
    studio.configuration.kind = BackendKind::hermes();
    // A copy that differs in its kind alone, so the two texts for a scheduled routine can only
    // come from the kind.
    Bot builtIn = studio;
    builtIn.configuration.kind = BackendKind::nemba();
    BackendRoutine routine;
    const struct
    {
        BackendRoutineStatus status;
        const Bot &bot;
        const char *text;
    } cases[] = {
        {BackendRoutineStatus::scheduled(), builtIn, "Runs while Nemba is open"},
        {BackendRoutineStatus::scheduled(), studio, "Scheduled"},
        {BackendRoutineStatus::paused(), studio, "Paused"},
        {BackendRoutineStatus::running(), studio, "Running"},
        {BackendRoutineStatus::completed(), studio, "Done"},
        {BackendRoutineStatus::waitingForScheduler(), studio, "Waiting for Studio to run it"},
        {BackendRoutineStatus::disabledByBackend(QString()), studio, "Paused by the bot"},
        {BackendRoutineStatus::disabledByBackend(QStringLiteral("Quota reached")), studio, "Paused by the bot: Quota reached"},
    };
    for (const auto &c : cases) {
        routine.status = c.status;
        EXPECT_EQ(statusText(routine, c.bot), QString::fromLatin1(c.text));
    }
}

TEST(RoutineTextsTest, NextOrLastRun)
{
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    BackendRoutine routine;
    routine.isEnabled = true;
    // 2 hours and 5 minutes ahead, which rounds down to 2 hr.
    routine.nextRunAt = now.addSecs(2 * 3600 + 300);
    routine.lastRun = BackendRunCompletion::at(now.addSecs(-180));
    EXPECT_EQ(nextOrLastRunText(routine, now, us), QStringLiteral("Next run in 2 hr."));
    // The next run is still in the future here, but a disabled routine will not reach it, so the
    // last run is shown.
    routine.isEnabled = false;
    EXPECT_EQ(nextOrLastRunText(routine, now, us), QStringLiteral("Last run 3 min. ago"));
    routine.isEnabled = true;
    routine.nextRunAt = now.addSecs(-10);
    EXPECT_EQ(nextOrLastRunText(routine, now, us), QStringLiteral("Last run 3 min. ago")) << "the next run has passed";
    routine.lastRun = BackendRunCompletion::unreported();
    // With the next run passed and no last run reported there is nothing to say, which is no value
    // and not an empty string.
    EXPECT_EQ(nextOrLastRunText(routine, now, us), std::nullopt);

    // Rounded to the nearest whole unit, a larger unit once it is reached.
    const struct
    {
        // Rounding comes before the choice of unit: 59 min 40 s rounds to 60 minutes and so
        // becomes 1 hr, and 23 h 40 min becomes 24 hours and so 1 day. Halves round up: 89 s is 1
        // minute, 90 s is 2. Past times round by size, so 2 days 13 hours ago gives 3 days.
        qint64 seconds;
        const char *text;
    } spans[] = {
        {5 * 3600 + 59 * 60, "in 6 hr."},
        {5 * 3600 + 29 * 60, "in 5 hr."},
        {59 * 60 + 40, "in 1 hr."},
        {89, "in 1 min."},
        {90, "in 2 min."},
        {59, "in 59 sec."},
        {-(2 * 86'400 + 13 * 3600), "3 days ago"},
        {23 * 3600 + 40 * 60, "in 1 day"},
        {6 * 86'400 + 20 * 3600, "in 1 wk."},
    };
    for (const auto &span : spans)
        EXPECT_EQ(relativeText(now.addSecs(span.seconds), now, us), QString::fromUtf8(span.text)) << span.seconds;
    EXPECT_EQ(relativeText(now.addDays(-3), now, us), QStringLiteral("3 days ago"));
    // 40 days reach past a month, so the text moves on from weeks.
    EXPECT_EQ(relativeText(now.addDays(40), now, us), QStringLiteral("in 1 mo."));
}

} // namespace
} // namespace nemba::test
